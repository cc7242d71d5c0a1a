#pragma once

#include "platform/FileReplacement.h"
#include "platform/TemporaryFiles.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>

namespace qv::platform
{

/** True when two stat results are of one file: the same device and inode. The one comparison
    of file identity. Pure. */
bool isSameFile (const struct stat& a, const struct stat& b) noexcept;

/** Bytes for a message: each byte outside printable ASCII, and the backslash, written as \xHH.
    Pure. */
juce::String escapedBytes (std::string_view bytes);

/** A path given as its bytes, for a message: its text when it is UTF-8, else with every byte
    outside printable ASCII (and the backslash) written as \xHH. Pure. */
juce::String pathText (const std::string& path);

/** The file at a path given as its bytes, when they are UTF-8; none otherwise (no juce::File
    names it). Pure. */
std::optional<juce::File> fileOfBytes (const std::string& path);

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

/** The file called name in folder, the name taken whole as one name: "~mix" is a file of that
    name, never the home folder, and no "." or ".." step is taken. Every name a folder can hold
    is made so, never through juce::File::getChildFile, which reads a leading "~" as a home
    folder. None (juce::File()) for what no folder can hold as a name: empty, ".", ".." or a name
    holding '/'; and when folder is none. Any thread. */
juce::File childFile (const juce::File& folder, const juce::String& name);

/** The first of base + extension, base + "2" + extension, base + "3" + extension ... (with "_"
    before the number when base ends in a digit: "take_5EED1234_2.wav") at which nothing is in
    folder yet, each made by childFile. None when base and extension make no name. Any thread. */
juce::File nonexistentChildFile (const juce::File& folder, const juce::String& base, const juce::String& extension);

/** The file a path handed to the program names (an argument, a path stored in a document): an
    absolute path as it is, a relative one below base, with "." and ".." taken as steps. A
    leading "~" is part of a name like any other character: a shell expands it before a program
    sees the path. An empty path is base itself. Any thread. */
juce::File fileAtPath (const juce::File& base, const juce::String& path);

} // namespace qv::platform

namespace qv::platform
{

/** Deletes a folder with everything below it, or a single file or link, never following a
    symbolic link: a link inside is removed itself, not what it points at. True when nothing
    is left at the path. Any thread. */
bool removeTree (const juce::File& path);

/** Deletes the entry name of the open folder folderFd with everything below it, as removeTree
    does, for a copy's own temporary folder (TreeCopy.h): a folder of the running user whose mode
    keeps its maker out (a read-only folder copied with its mode) is opened to it (0700) before it
    is emptied; no other folder's mode is changed. True when nothing is left at the name. Any
    thread. */
bool removeOwnTreeAt (int folderFd, const std::string& name);

/** The entry names of the open folder folderFd (without "." and ".."), as their bytes, read
    through a descriptor of its own (folderFd stays open and unread); none, with errno set, when
    it cannot be listed. Any thread. */
std::optional<std::vector<std::string>> entryNamesAt (int folderFd);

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
