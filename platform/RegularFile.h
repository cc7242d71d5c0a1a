#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qv::platform
{
/** Opens a file for reading only when it is a regular file: a FIFO, device or socket named
    like one is refused at once instead of blocking in the open or in the first read. Null when
    the file is missing, not regular or unreadable. Any thread. */
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);

/** True when the path names an existing regular file (symbolic links followed). */
bool isRegularFile (const juce::File& file);

/** What tells one state of a path from another: its device, inode, size, and its change and
    modification times to the nanosecond (symbolic links followed, as a reader does). A file
    written since, or another file renamed over it, has another stamp; all zero when there is
    nothing at the path. */
struct FileStamp
{
    juce::uint64 device = 0, inode = 0;
    juce::int64 size = 0, changedNs = 0, modifiedNs = 0;

    bool operator== (const FileStamp&) const = default;
};

/** The path's stamp now. Any thread. */
FileStamp fileStamp (const juce::File& file);

/** The names of the regular files in a folder, not in its sub-folders (symbolic links followed,
    as juce::File::findFiles does), in no particular order. The folder is read with readdir, and
    an entry is looked up only where the file system does not give its type, so a folder of many
    files costs no stat per file. Empty when the folder cannot be read. Any thread. */
juce::StringArray regularFileNamesIn (const juce::File& folder);

/** The number of regular files in a folder as regularFileNamesIn finds them, counted up to
    enough at most: the folder is read no further once that many are found. Any thread. */
juce::int64 countRegularFilesIn (const juce::File& folder, juce::int64 enough);
} // namespace qv::platform
