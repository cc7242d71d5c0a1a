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

/** Where folder lies against programFolder, as the file system sees them, before any text: each
    path resolved name by name as the system does ("." and ".." taken as the system takes them,
    links followed), a name that is missing taken for the folder the installer would make there
    (so "a/missing/.." is "a", as it is once "missing" is made); then the part of programFolder
    that exists compared by device and inode with each folder of folder's that exists (so a link
    to the program folder, a path through a linked parent, a bind mount of it, "p/." and "p/x/.."
    count as the program folder), and only where a folder cannot be looked at, the resolved paths
    as text. A path whose links loop, which names nothing, is compared as written. Any thread. */
FolderRelation folderRelation (const juce::File& folder, const juce::File& programFolder);

/** True when copy is a regular file (not a link) other than original, by device and inode, and
    holds the same bytes as original, itself a regular file: only then may original go once it is
    copied. Any thread. */
bool isSeparateCopy (const juce::File& original, const juce::File& copy);

} // namespace qv::setup
