#include "installer/Engine.h"

#include "installer/OperationSteps.h"
#include "installer/SafePaths.h"

namespace qv::setup
{

// A move under way ---------------------------------------------------------------------------

namespace
{
constexpr const char* moveValue = "MoveUnderWay";
constexpr const char* madeFolderPrefix = "made ";
constexpr const char* oldFolderPrefix = "old ";
}

std::optional<Engine::MoveRecord> Engine::moveUnderWay() const
{
    // "<from>\n<to>\n" then a line for each folder: "made <path>" or "old <path>".
    const auto lines = juce::StringArray::fromLines (keyStore().getValue (productKey() + moveValue));
    if (lines.size() < 2 || ! lines[0].startsWithChar ('/') || ! lines[1].startsWithChar ('/'))
        return std::nullopt;

    MoveRecord record { juce::File (lines[0]), juce::File (lines[1]), {}, {} };
    juce::StringArray made, old;
    for (int i = 2; i < lines.size(); ++i)
    {
        if (lines[i].startsWith (madeFolderPrefix))
            made.add (lines[i].fromFirstOccurrenceOf (madeFolderPrefix, false, false));
        else if (lines[i].startsWith (oldFolderPrefix))
            old.add (lines[i].fromFirstOccurrenceOf (oldFolderPrefix, false, false));
    }
    // Only folders an installation in each place can have made: nothing else is ever removed.
    record.foldersMade = ownRecordedFolders (record.to, made);
    record.oldFolders = ownRecordedFolders (record.from, old);
    return record;
}

bool Engine::recordMove (const MoveRecord& record) const
{
    // Neither folder's path holds a line break: move and install refuse one.
    juce::StringArray lines { record.from.getFullPathName(), record.to.getFullPathName() };
    for (const auto& folder : record.foldersMade)
        lines.add (madeFolderPrefix + folder.getFullPathName());
    for (const auto& folder : record.oldFolders)
        lines.add (oldFolderPrefix + folder.getFullPathName());
    return keyStore().setValue (productKey() + moveValue, lines.joinIntoString ("\n"));
}

void Engine::forgetMove() const
{
    auto keys = keyStore();
    if (keys.valueExists (productKey() + moveValue))
        keys.deleteValue (productKey() + moveValue);
}

namespace
{
/** True when folder holds the manifest of an installation in folder: what a move wrote there. */
bool holdsItsManifest (const juce::File& folder)
{
    const auto xml = readManifest (folder);
    return xml != nullptr && xml->getStringAttribute ("appDir") == folder.getFullPathName();
}
} // namespace

juce::String Engine::finishMove (const MoveRecord& record, const InstallOptions& options, const juce::StringArray& files)
{
    auto paths = files;
    if (! paths.contains (names::manifest))
        paths.add (names::manifest);

    // An old file goes only when its copy is a separate file with the same contents (the old
    // manifest when the new one is a file of its own); anything else stays and is reported.
    FirstError error;
    for (const auto& path : paths)
    {
        const auto old = childWithoutLinks (record.from, path);
        if (! isRegularFile (old))
            continue;

        const auto copy = childWithoutLinks (record.to, path);
        const bool copied = path == names::manifest ? isRegularFile (copy) && ! isSameFile (copy, old)
                                                    : isSeparateCopy (old, copy);
        if (copied)
            removeEntry (old);
        else
            error.add ("Kept " + old.getFullPathName() + ": " + copy.getFullPathName() + " is not a separate copy of it.");
    }
    removeLeftoversOfKilledWrites (record.from, paths);
    removeEmptyFolders (record.oldFolders);

    if (options.fileType && ! registerFileType (record.to))
        error.add (fileTypeMessage);
    error.add (createShortcuts (options));
    forgetMove();
    return error.text;
}

juce::String Engine::endStoppedMove (const InstallState& state)
{
    const auto record = moveUnderWay();
    if (! record.has_value() || ! state.installed)
        return {};

    // Without the list of the installation's files nothing can be told apart: the record stays
    // until a repair has written the list again.
    if (state.manifestUnreadable)
        return {};

    const auto moved = record->from.getFullPathName() + " -> " + record->to.getFullPathName();
    if (state.options.dir == record->to)
    {
        // The registration moved: what is left in the old folder goes, and the file type and
        // the shortcuts are made for the new one. What fails is said again by the operation.
        if (isRunning (record->from))
            return runningMessage;
        const auto error = finishMove (*record, state.options, state.files);
        log.add (error.isEmpty() ? "finished the stopped move " + moved
                                 : failedLine ("finishing the stopped move " + moved, "the files moved", error));
        return {};
    }

    // The registration did not move: the copies made so far, the new manifest and the folders
    // made for them go. Only a copy that holds what the installed file holds is taken for one.
    auto paths = state.files;
    int removed = 0;
    juce::StringArray left;
    for (const auto& path : paths)
    {
        const auto copy = childWithoutLinks (record->to, path);
        if (copy == juce::File() || ! isSeparateCopy (childWithoutLinks (record->from, path), copy))
            continue;
        if (removeEntry (copy))
            ++removed;
        else
            left.add (path);
    }
    if (holdsItsManifest (record->to))
    {
        if (removeEntry (record->to.getChildFile (names::manifest)))
            ++removed;
        else
            left.add (names::manifest);
    }
    paths.add (names::manifest);
    removeLeftoversOfKilledWrites (record->to, paths);
    removeEmptyFolders (record->foldersMade);
    if (left.isEmpty())
        forgetMove();

    log.add ("took back the stopped move " + moved + ": " + takenBack (removed + left.size(), left, "copies", record->to));
    return {};
}
} // namespace qv::setup
