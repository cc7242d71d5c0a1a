#include "installer/Engine.h"

#include "installer/OperationSteps.h"
#include "installer/SafePaths.h"
#include "platform/Files.h"

#include <set>

namespace qv::setup
{

// What an install makes, recorded before it makes it ---------------------------------------------

namespace
{
/** The files of a record, each at its place in the record's folder (none through a link). */
std::set<juce::String> recordedFilePaths (const juce::File& dir, const juce::StringArray& files)
{
    std::set<juce::String> paths;
    for (const auto& path : files)
        if (const auto file = childWithoutLinks (dir, path); file != juce::File())
            paths.insert (file.getFullPathName());
    return paths;
}

/** True when folder holds nothing but what the recorded run made: the folders it recorded that
    hold the same, the files it recorded, and what its writes killed part-way left. A folder at a
    recorded path that holds anything else (a file the user put there) was not the run's to make. */
bool holdsOnlyWhatTheRunMade (const juce::File& folder, const juce::Array<juce::File>& folders, const std::set<juce::String>& files)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();
        const auto info = lstatOf (file);
        if (! info.has_value())
            continue;
        if (S_ISDIR (info->st_mode) && folders.contains (file) && holdsOnlyWhatTheRunMade (file, folders, files))
            continue;
        if (S_ISREG (info->st_mode) && (files.count (file.getFullPathName()) > 0 || platform::isTemporaryFileName (file.getFileName())))
            continue;
        return false;
    }
    return true;
}

/** Of the recorded folders, those the run can have made: folders that exist and hold nothing
    but what it made. */
juce::Array<juce::File> foldersTheRunMade (const juce::Array<juce::File>& folders, const std::set<juce::String>& files)
{
    juce::Array<juce::File> made;
    for (const auto& folder : folders)
        if (const auto info = lstatOf (folder); info.has_value() && S_ISDIR (info->st_mode) && holdsOnlyWhatTheRunMade (folder, folders, files))
            made.add (folder);
    return made;
}
} // namespace

Engine::TakenBack Engine::takeBackInstall (const WorkRecord& record)
{
    // The files the record names that are there, and the folders it names that hold nothing else.
    TakenBack result;
    juce::StringArray files;
    for (const auto& path : record.files)
    {
        const auto file = childWithoutLinks (record.to, path);
        const auto info = lstatOf (file);
        if (! info.has_value() || ! (S_ISREG (info->st_mode) || S_ISLNK (info->st_mode)))
            continue;
        files.add (path);
        if (! removeEntry (file))
            result.left.add (path);
    }
    result.found = files.size();
    removeLeftoversOfKilledWrites (record.to, record.files);
    removeEmptyFolders (foldersTheRunMade (record.foldersMade, recordedFilePaths (record.to, files)));

    // What stays is still the run's: the files that could not go and the folders that hold them.
    result.foldersLeft = foldersTheRunMade (record.foldersMade, recordedFilePaths (record.to, result.left));
    auto kept = record;
    kept.files = result.left;
    kept.foldersMade = result.foldersLeft;
    result.recorded = recordWork (kept);
    return result;
}

juce::String Engine::endStoppedInstall (const InstallState& state, const juce::File& installingInto)
{
    const auto record = workUnderWay (state.files);
    if (! dropRefused (record))
        return registrationMessage;
    if (record.kind != WorkRecord::Kind::install)
        return {};

    // What the installation registered in the record's folder lists (a repair stopped once its
    // manifest was written) is the installation's now.
    auto files = record.files;
    auto folders = record.foldersMade;
    if (state.installed && ! state.manifestUnreadable && state.options.dir == record.to)
    {
        files.strings.removeIf ([&state] (const juce::String& path) { return path == names::manifest || state.files.contains (path); });
        folders.removeIf ([&state] (const juce::File& folder) { return state.createdFolders.contains (folder); });
    }

    // An install into the same folder takes over the files that are there, and the folders that
    // are made and hold nothing else: they are its own. A folder the record names that is not
    // made, or that holds what the run did not write, is not.
    auto kept = record;
    kept.refused.clear();
    if (installingInto != juce::File() && installingInto == record.to)
    {
        files.strings.removeIf ([&record] (const juce::String& path)
        {
            const auto info = lstatOf (childWithoutLinks (record.to, path));
            return ! info.has_value() || ! (S_ISREG (info->st_mode) || S_ISLNK (info->st_mode));
        });
        kept.files = files;
        kept.foldersMade = foldersTheRunMade (folders, recordedFilePaths (record.to, files));
        if ((kept.files != record.files || kept.foldersMade != record.foldersMade || ! record.refused.isEmpty()) && ! recordWork (kept))
            return registrationMessage;
        return {};
    }

    // Anything else takes them back: they belong to no installation.
    kept.files = files;
    kept.foldersMade = folders;
    const auto taken = takeBackInstall (kept);
    if (taken.found > 0)
        log.add ("took back the stopped install in " + record.to.getFullPathName() + ": "
                 + takenBack (taken.found, taken.left, "files", record.to));
    if (taken.left.isEmpty() && taken.foldersLeft.isEmpty())
        return taken.recorded ? juce::String() : registrationMessage;
    return "Could not remove "
         + (taken.left.isEmpty() ? taken.foldersLeft.getFirst().getFullPathName() : record.to.getFullPathName() + "/" + taken.left[0])
         + ", which an install that was stopped part-way left. Once it can be removed, the next run of orvek Tornadisk Setup removes it.";
}

} // namespace qv::setup
