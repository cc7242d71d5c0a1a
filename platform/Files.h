#pragma once

#include <juce_core/juce_core.h>

namespace qv::platform
{

/** What replaceFileAtomically adds to the target's name for the new file it writes beside it. */
inline constexpr const char* replacementSuffix = ".new";

/** Replaces file with size bytes of data through a new file beside it, written with the given
    mode, flushed to disk and renamed over the target, so readers see the old or the new
    contents, never a part. Only a regular file is replaced, or a new one made: a target that is
    a folder, link, FIFO, device or socket is refused before anything is written, and stays. A
    link at the new file's name is never followed. A target that already holds exactly these
    bytes with this mode (and belongs to the running user) is left as it is. What an earlier
    replace cut short (the program killed) left at the new file's name is removed either way,
    unless it is a folder. False on any failure, with the target untouched. Any thread; one
    writer per file at a time. */
bool replaceFileAtomically (const juce::File& file, const void* data, size_t size, int mode);

/** The same with text, written as UTF-8. */
bool replaceFileAtomically (const juce::File& file, const juce::String& text, int mode);

/** True when replaceFileAtomically may write at file: nothing is there yet, or a regular file
    (not through a link). */
bool isReplaceableFile (const juce::File& file);

/** True when something (a file, link or folder) is at the name of the new file
    replaceFileAtomically writes beside file: what a replace cut short left there. Any thread. */
bool hasReplacementLeftover (const juce::File& file);

} // namespace qv::platform

namespace qv::platform
{

/** The most bytes one file name may take (a name in a folder, not the whole path). */
inline constexpr size_t longestFileNameBytes = 255;

/** The longest start of text whose UTF-8 form takes at most maxBytes, cut between characters.
    Any thread. */
juce::String utf8Prefix (const juce::String& text, size_t maxBytes);

/** A file name made of text a user typed: the characters juce::File::createLegalFileName takes
    out are taken out, then the name is cut between characters to at most longestFileNameBytes
    less roomBytes, the bytes the caller still adds (an extension, a suffix that keeps names
    apart). Unlike createLegalFileName, which cuts at 128 characters whatever their size, this
    keeps names of up to 255 bytes, and never makes one longer. Any thread. */
juce::String legalFileName (const juce::String& text, size_t roomBytes);

} // namespace qv::platform

namespace qv::platform
{

/** Deletes a folder with everything below it, or a single file or link, never following a
    symbolic link: a link inside is removed itself, not what it points at. True when nothing
    is left at the path. Any thread. */
bool removeTree (const juce::File& path);

} // namespace qv::platform

namespace qv::platform
{

/** The file's last modification time in milliseconds since 1970 (the file itself, not what a
    link points at), or 0 when it cannot be read. Millisecond precision, unlike juce::File on
    Linux, which keeps whole seconds. */
juce::int64 modificationTimeMs (const juce::File& file);

/** Sets the last modification time in milliseconds (the access time stays); never through a
    link. */
bool setModificationTimeMs (const juce::File& file, juce::int64 milliseconds);

} // namespace qv::platform
