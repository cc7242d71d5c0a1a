#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

namespace qv::platform
{
/** One face of an installed font file: the file's path and the face's index in it (a collection
    such as a .ttc holds several faces; the index is fontconfig's, which FreeType's FT_New_Face
    takes as it is, a variable font's named instance in its upper 16 bits), with the family it
    belongs to (its first family name) and whether it is upright (neither italic nor oblique). */
struct SystemFontFace
{
    juce::String file;
    int index = 0;
    juce::String family;
    bool upright = true;

    bool operator== (const SystemFontFace&) const = default;
};

/** The installed faces as one font configuration lists them: of the faces fontconfig sorts in its
    order of preference for a sans-serif face of regular weight, the outline faces (colour bitmap
    faces such as emoji ones are passed over) whose character set has a character.

    What the configuration lists is what its cache says: a face may since have been cut short,
    replaced or removed, so a caller opens each in turn until one draws the character. Fontconfig
    sorts the faces once, on the first call, and the sorted list is kept for the list's life; each
    call scans it (callers keep the answers). Any thread: calls are serialised. */
class SystemFontList
{
public:
    /** Fontconfig's own configuration: FONTCONFIG_FILE, or the system's files. */
    SystemFontList();

    /** Only the configuration in this file: its font folders and its cache folder. */
    explicit SystemFontList (const juce::File& configuration);

    ~SystemFontList();

    SystemFontList (const SystemFontList&) = delete;
    SystemFontList& operator= (const SystemFontList&) = delete;

    /** The outline faces that have the character, most preferred first; empty when none has it
        or the configuration could not be loaded. */
    std::vector<SystemFontFace> facesFor (juce::juce_wchar character);

private:
    struct Sorted;

    std::mutex mutex;
    const juce::File configurationFile;  // empty: fontconfig's own
    std::unique_ptr<Sorted> sorted;
    bool tried = false;
};

/** The program's list of installed faces (fontconfig's own configuration), made on the first
    call and kept for the program's life. Any thread. */
SystemFontList& systemFonts();
} // namespace qv::platform
