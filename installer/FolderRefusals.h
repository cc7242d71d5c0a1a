#pragma once

// The program folders an install or a move refuses before it makes anything, and why.

#include "installer/Engine.h"

namespace qv::setup
{

/** The refusal of a folder whose path no shortcut can name. */
extern const juce::String unnamableFolderMessage;

/** True when a shortcut, which is a desktop entry, can name a program in folder. */
bool shortcutsCanName (const juce::File& folder);

/** The refusal of an install or move into folder when a folder stands where one of the paths
    goes (the manifest, an installed file), which no write can replace: it names the folder and
    says to move it away. Empty when there is none. */
juce::String folderInTheWay (const juce::File& folder, const juce::StringArray& paths);

/** Of the paths, the first at which folder holds something other than a folder that is not the
    installation's: not one of own (those a manifest there lists, and those a stopped run of the
    installer recorded before it wrote them). What a file holds never makes it the installation's:
    a copy of an installed file the user keeps there is the user's. Empty when there is none:
    only then may an install or move write its files there, which replace whatever bears their
    names. */
juce::String firstForeignFile (const juce::File& folder, const juce::StringArray& paths, const juce::StringArray& own);

/** The refusal of a program folder that holds a file the installation did not make. */
juce::String foreignFileMessage (const juce::String& file);

/** The refusal of a program folder that is, holds or lies inside a folder the installer manages
    (the menu folder of its shortcuts and the applications folder around it, the desktop, the
    folders of its records): what it writes or removes there would meet the program's files.
    Compared as the file system sees them (folderRelation). Empty when there is none. */
juce::String managedFolderRefusal (const Engine& engine, const juce::File& dir);

} // namespace qv::setup
