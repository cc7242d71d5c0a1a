#pragma once

#include <juce_core/juce_core.h>

namespace qv::setup
{

/** True for a relative path made of plain names joined by "/": no "..", ".", empty name,
    backslash or leading "/". Paths from "install.xml" and payload entry names must be plain
    before they reach a copy or a delete. */
bool isPlainRelativePath (const juce::String& path);

/** folder joined with path when path is plain and nothing that exists on the way below folder
    (the end included) is a symbolic link; otherwise the empty file. */
juce::File childWithoutLinks (const juce::File& folder, const juce::String& path);

/** Where a folder lies against the program folder. */
enum class FolderRelation
{
    elsewhere,  ///< neither the program folder nor inside it
    same,       ///< the program folder itself
    inside      ///< a folder inside the program folder, at any depth
};

/** Where folder lies against programFolder, as the file system sees it: the paths compared as
    written, then the part of folder that exists followed through symbolic links, and it and
    each folder above it compared with programFolder by device and inode (so a link to the
    program folder, a path through a linked parent or a bind mount of it count as the program
    folder). Any thread. */
FolderRelation folderRelation (const juce::File& folder, const juce::File& programFolder);

/** True when copy is a regular file (not a link) other than original, by device and inode, and
    holds the same bytes as original, itself a regular file: only then may original go once it is
    copied. Any thread. */
bool isSeparateCopy (const juce::File& original, const juce::File& copy);

} // namespace qv::setup
