#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qv::platform
{
/** One face of an installed font file: the file's path and the face's index in it (a collection
    such as a .ttc holds several faces; the index is fontconfig's, which FreeType's FT_New_Face
    takes as it is, a variable font's named instance in its upper 16 bits). */
struct SystemFontFace
{
    juce::String file;
    int index = 0;

    bool operator== (const SystemFontFace&) const = default;
};

/** The installed face that draws the character where the program's own faces lack it: of the
    faces fontconfig lists in its order of preference for a sans-serif face of the given weight,
    the first outline face (one FreeType can load as a path; colour bitmap faces such as emoji
    ones are passed over) whose character set has the character. Empty when no installed outline
    face has it, or fontconfig has no configuration. Fontconfig sorts its faces once per weight
    and the sorted list is kept for the program's life; each call scans that list (callers keep
    the answers). Any thread: calls are serialised. */
std::optional<SystemFontFace> systemFaceFor (juce::juce_wchar character, bool bold);
} // namespace qv::platform
