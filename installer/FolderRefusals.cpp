/*
 * Builds the refusals an install or a move checks before it makes anything: a path no shortcut can
 * name, a folder standing where a file must go, a file the installation does not own, and a folder
 * the installer manages. Each check returns an empty string when nothing is refused, so a caller
 * can return the first that is not empty. managedFolderRefusal gets the menu, desktop and record
 * folders from the engine and compares them through folderRelation.
 */
#include "installer/FolderRefusals.h"

#include "installer/OperationSteps.h"
#include "installer/SafePaths.h"
#include "platform/ShellLink.h"

#include <sys/stat.h>

namespace qv::setup
{

const juce::String unnamableFolderMessage ("This folder cannot be used: its path holds a line break or another control character, "
                                           "which a shortcut cannot name. Choose another folder.");

bool shortcutsCanName (const juce::File& folder)
{
    // The setup copy's path is the one tested, since that is the program a shortcut runs; an empty
    // optional means no shortcut argument can express it.
    return platform::desktopExecArgument (folder.getChildFile (names::setupCopy).getFullPathName()).has_value();
}

juce::String folderInTheWay (const juce::File& folder, const juce::StringArray& paths)
{
    for (const auto& path : paths)
    {
        const auto file = childWithoutLinks (folder, path);
        // lstat does not follow links, so a link to a folder is not reported here; only a real
        // directory blocks the write.
        if (const auto info = lstatOf (file); info.has_value() && S_ISDIR (info->st_mode))
            return "Could not write " + file.getFullPathName() + ": a folder is in its place. Move that folder away, then try again.";
    }
    return {};
}

juce::String firstForeignFile (const juce::File& folder, const juce::StringArray& paths, const juce::StringArray& own)
{
    for (const auto& path : paths)
    {
        // Files the installation owns are never foreign, and a path that is not plain and relative
        // is skipped rather than joined onto folder.
        if (own.contains (path) || ! isPlainRelativePath (path))
            continue;
        const juce::File file (folder.getFullPathName() + "/" + path);
        // Anything but a directory counts, links and FIFOs included.
        if (const auto info = lstatOf (file); info.has_value() && ! S_ISDIR (info->st_mode))
            return file.getFullPathName();
    }
    return {};
}

juce::String foreignFileMessage (const juce::String& file)
{
    return "This folder cannot be used: it holds " + file + ", which is not a file of orvek Tornadisk and would be replaced. "
           "Move it elsewhere or choose another folder.";
}

juce::String managedFolderRefusal (const Engine& engine, const juce::File& dir)
{
    const auto keys = engine.keyStore();
    const auto menu = engine.startMenuFolder();
    const auto folderOfHive = [&keys] (const char* hive)
    {
        const auto file = keys.hiveFile (hive);
        // A hive with no file gives the empty file, which both loops skip, instead of the parent
        // of an empty path.
        return file == juce::File() ? juce::File() : file.getParentDirectory();
    };

    const std::pair<juce::File, const char*> managed[] = {
        { menu, "the menu folder of the shortcuts" },
        { menu == juce::File() ? juce::File() : menu.getParentDirectory(), "the folder of the applications menu" },
        { engine.desktopFolder(), "the desktop" },
        { folderOfHive ("HKEY_LOCAL_MACHINE"), "the folder of the setup's records" },
        { folderOfHive ("HKEY_CURRENT_USER"), "the folder of the setup's records" },
    };

    const auto refusal = [] (const char* verb, const juce::File& folder, const char* what)
    {
        return "This folder cannot be used: it " + juce::String (verb) + " " + what + " (" + folder.getFullPathName()
             + "), which orvek Tornadisk Setup manages. Choose another folder.";
    };

    // What the folder is or lies inside says the most; what it holds only after.
    for (const auto& [folder, what] : managed)
        if (folder != juce::File())
            if (const auto relation = folderRelation (dir, folder); relation != FolderRelation::elsewhere)
                return refusal (relation == FolderRelation::same ? "is" : "lies inside", folder, what);
    // The arguments are swapped, so this pass finds a dir that holds a managed folder: dir /home/u
    // with the desktop at /home/u/Desktop is refused as one that "holds the desktop".
    for (const auto& [folder, what] : managed)
        if (folder != juce::File() && folderRelation (folder, dir) == FolderRelation::inside)
            return refusal ("holds", folder, what);
    return {};
}

} // namespace qv::setup
