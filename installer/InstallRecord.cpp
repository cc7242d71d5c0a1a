#include "installer/Engine.h"

#include "installer/OperationSteps.h"
#include "installer/SafePaths.h"
#include "platform/Files.h"

#include <set>

namespace qv::setup
{

// What an install makes, recorded before it makes it ---------------------------------------------

Engine::InstallRecord Engine::installUnderWay() const
{
    // The folders: a line each. The files: the program folder, then a line for each path in it.
    const auto keys = keyStore();
    InstallRecord record;
    for (const auto& line : juce::StringArray::fromLines (keys.getValue (productKey() + foldersRecordValue)))
        if (line.startsWithChar ('/'))
            record.folders.addIfNotAlreadyThere (juce::File (line));

    const auto files = juce::StringArray::fromLines (keys.getValue (productKey() + filesRecordValue));
    if (files.size() > 1 && files[0].startsWithChar ('/'))
    {
        record.dir = juce::File (files[0]);
        for (int i = 1; i < files.size(); ++i)
            if (isPlainRelativePath (files[i]))
                record.files.addIfNotAlreadyThere (files[i]);
    }
    return record;
}

bool Engine::recordInstall (const InstallRecord& record) const
{
    // Neither a program folder's path nor an installed name holds a line break: install refuses
    // such a folder, and the payload's names are plain.
    platform::KeyStore::Change change;
    juce::StringArray folders;
    for (const auto& folder : record.folders)
        folders.add (folder.getFullPathName());
    if (folders.isEmpty())
        change.deletedValues.add (productKey() + foldersRecordValue);
    else
        change.values.push_back ({ productKey() + foldersRecordValue, folders.joinIntoString ("\n") });

    if (record.files.isEmpty() || record.dir == juce::File())
        change.deletedValues.add (productKey() + filesRecordValue);
    else
        change.values.push_back ({ productKey() + filesRecordValue, record.dir.getFullPathName() + "\n" + record.files.joinIntoString ("\n") });

    // With nothing registered and no other record, an ended record leaves no product key behind.
    const auto keys = keyStore();
    if (record.isEmpty() && ! keys.valueExists (productKey() + "InstallDir") && ! keys.valueExists (productKey() + moveRecordValue)
        && ! keys.valueExists (productKey() + uninstallRecordValue))
        change = { { productKey().trimCharactersAtEnd ("\\") }, {}, {} };

    return keyStore().apply (change);
}

juce::StringArray Engine::installRecordPaths() const
{
    return { productKey() + foldersRecordValue, productKey() + filesRecordValue, productKey() + uninstallRecordValue };
}

bool Engine::recordUninstall (const juce::File& programFolder, const juce::Array<juce::File>& folders) const
{
    juce::StringArray lines { programFolder.getFullPathName() };
    for (const auto& folder : folders)
        lines.add (folder.getFullPathName());
    return keyStore().setValue (productKey() + uninstallRecordValue, lines.joinIntoString ("\n"));
}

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

Engine::TakenBack Engine::takeBackInstall (const InstallRecord& record)
{
    // The files the record names that are there, and the folders it names that hold nothing else.
    TakenBack result;
    juce::StringArray files;
    for (const auto& path : record.files)
    {
        const auto file = childWithoutLinks (record.dir, path);
        const auto info = lstatOf (file);
        if (! info.has_value() || ! (S_ISREG (info->st_mode) || S_ISLNK (info->st_mode)))
            continue;
        files.add (path);
        if (! removeEntry (file))
            result.left.add (path);
    }
    result.made = files.size();
    if (record.dir != juce::File())
        removeLeftoversOfKilledWrites (record.dir, record.files);
    removeEmptyFolders (foldersTheRunMade (record.folders, recordedFilePaths (record.dir, files)));

    // What stays is still the run's: the files that could not go and the folders that hold them.
    result.foldersLeft = foldersTheRunMade (record.folders, recordedFilePaths (record.dir, result.left));
    recordInstall ({ record.dir, result.left, result.foldersLeft });
    return result;
}

juce::String Engine::endStoppedInstall (const InstallState& state, const juce::File& installingInto)
{
    const auto record = installUnderWay();
    if (record.isEmpty())
        return {};

    // What the installation registered in the record's folder lists (a repair stopped once its
    // manifest was written) is the installation's now.
    auto files = record.files;
    auto folders = record.folders;
    if (state.installed && ! state.manifestUnreadable && record.dir != juce::File() && state.options.dir == record.dir)
    {
        files.strings.removeIf ([&state] (const juce::String& path) { return path == names::manifest || state.files.contains (path); });
        folders.removeIf ([&state] (const juce::File& folder) { return state.createdFolders.contains (folder); });
    }

    // An install into the same folder takes over the files that are there, and the folders that
    // are made and hold nothing else: they are its own. A folder the record names that is not
    // made, or that holds what the run did not write, is not.
    if (installingInto != juce::File() && installingInto == record.dir)
    {
        files.strings.removeIf ([&record] (const juce::String& path)
        {
            const auto info = lstatOf (childWithoutLinks (record.dir, path));
            return ! info.has_value() || ! (S_ISREG (info->st_mode) || S_ISLNK (info->st_mode));
        });
        folders = foldersTheRunMade (folders, recordedFilePaths (record.dir, files));
        if (files != record.files || folders != record.folders)
            recordInstall ({ record.dir, files, folders });
        return {};
    }

    // Anything else takes them back: they belong to no installation.
    const auto taken = takeBackInstall ({ record.dir, files, folders });
    if (taken.made > 0)
        log.add ("took back the stopped install in " + record.dir.getFullPathName() + ": "
                 + takenBack (taken.made, taken.left, "files", record.dir));
    if (taken.left.isEmpty() && taken.foldersLeft.isEmpty())
        return {};
    return "Could not remove "
         + (taken.left.isEmpty() ? taken.foldersLeft.getFirst().getFullPathName() : record.dir.getFullPathName() + "/" + taken.left[0])
         + ", which an install that was stopped part-way left. Once it can be removed, the next run of orvek Tornadisk Setup removes it.";
}

} // namespace qv::setup
