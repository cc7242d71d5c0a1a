#pragma once

// A font configuration of a test's own: a configuration file, a font folder and a cache folder in
// a temporary folder, so that fontconfig (given that file) sees only the faces the test puts
// there, and prefers the families the test names for sans-serif, in that order.

#include "support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <unistd.h>

namespace qv::test
{
/** The folder the set-up's fonts are installed in. */
inline juce::File installedFont (const juce::String& relativePath)
{
    return juce::File ("/usr/share/fonts/truetype").getChildFile (relativePath);
}

class PrivateFontConfig
{
public:
    explicit PrivateFontConfig (const juce::StringArray& preferredFamilies)
    {
        fontFolder().createDirectory();
        juce::String prefer;
        for (const auto& family : preferredFamilies)
            prefer << "<family>" << family << "</family>";  // plain names only

        config.replaceWithText (
            "<?xml version=\"1.0\"?>\n<fontconfig>\n"
            "  <dir>" + fontFolder().getFullPathName() + "</dir>\n"
            "  <cachedir>" + (folder / "cache").getFullPathName() + "</cachedir>\n"
            "  <alias><family>sans-serif</family><prefer>" + prefer + "</prefer></alias>\n"
            "</fontconfig>\n");
    }

    const juce::File& file() const { return config; }
    juce::File fontFolder() const { return folder / "fonts"; }

    /** Copies a font file into the font folder under the given name. */
    juce::File add (const juce::File& font, const juce::String& name) const
    {
        const auto copy = fontFolder().getChildFile (name);
        return font.copyFileTo (copy) ? copy : juce::File();
    }

    /** Writes font bytes into the font folder under the given name. */
    juce::File add (const juce::MemoryBlock& bytes, const juce::String& name) const
    {
        const auto file = fontFolder().getChildFile (name);
        return file.replaceWithData (bytes.getData(), bytes.getSize()) ? file : juce::File();
    }

private:
    TempFolder folder;
    const juce::File config = folder / "fonts.conf";
};

/** Cuts a file short where it is: its folder stays as it was, so fontconfig's cache of the folder
    still counts and still lists the file's faces as they were. */
inline bool truncateInPlace (const juce::File& file, off_t size)
{
    return ::truncate (file.getFullPathName().toRawUTF8(), size) == 0;
}

/** Overwrites bytes of a file where it is (its folder stays as it was, as above). */
inline bool overwriteInPlace (const juce::File& file, off_t offset, const juce::MemoryBlock& bytes)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
    if (fd < 0)
        return false;
    const auto written = ::pwrite (fd, bytes.getData(), bytes.getSize(), offset);
    ::close (fd);
    return written == static_cast<ssize_t> (bytes.getSize());
}
} // namespace qv::test
