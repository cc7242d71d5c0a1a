#include "installer/Engine.h"

#include "installer/FolderRefusals.h"
#include "installer/OperationSteps.h"
#include "installer/SafePaths.h"
#include "platform/Files.h"

namespace qv::setup
{

// A move under way ---------------------------------------------------------------------------

namespace
{
/** Makes copy again from old, as a move makes it, when it was changed or removed since: true when
    it is then a separate copy of old. A link or a folder in its way stays, and so does old. */
bool copiedAgain (const juce::File& old, const juce::File& copy)
{
    if (copy == juce::File() || isSameFile (old, copy))
        return false;
    makeFolders (copy.getParentDirectory());
    if (copyRegularFile (old, copy).result != CopyResult::copied)
        return false;
    platform::setModificationTimeMs (copy, platform::modificationTimeMs (old));
    return isSeparateCopy (old, copy);
}

/** True when folder holds the manifest of an installation in folder. */
bool holdsItsManifest (const juce::File& folder)
{
    const auto xml = readManifest (folder);
    return xml != nullptr && xml->getStringAttribute ("appDir") == folder.getFullPathName();
}
} // namespace

bool Engine::isMoveOf (const WorkRecord& record, const InstallState& state) const
{
    // A record edited by hand may name any installation's folders: only a move of the registered
    // one is ended, never one that would remove a file of another.
    return state.installed && state.options.dir == (record.registrationMoved ? record.to : record.from);
}

Engine::TakenBack Engine::takeBackMove (const WorkRecord& record)
{
    // Only what the record names as the move's copies: a file that was in the new folder before
    // the move stays, whatever it holds.
    TakenBack result;
    for (const auto& path : record.files)
    {
        const auto copy = childWithoutLinks (record.to, path);
        const auto info = lstatOf (copy);
        if (! info.has_value() || ! (S_ISREG (info->st_mode) || S_ISLNK (info->st_mode)))
            continue;
        ++result.found;
        if (! removeEntry (copy))
            result.left.add (path);
    }
    removeLeftoversOfKilledWrites (record.to, record.files);
    removeEmptyFolders (record.foldersMade);

    // What cannot go stays recorded, for the next run to take back.
    auto kept = record;
    kept.files = result.left;
    result.recorded = result.left.isEmpty() ? endWork() : recordWork (kept);
    return result;
}

juce::String Engine::finishMove (const WorkRecord& record, const InstallState& state, bool uninstalling)
{
    // The old installation's files are those its manifest lists; an old file goes only when its
    // copy is a separate file with the same contents (unless the installation goes too), made
    // again when it was changed or removed since, and the manifest last, once nothing it lists is
    // left, so that what is left stays listed.
    FirstError left, error;
    int kept = 0;
    const auto notRemoved = [&record] (const juce::File& old)
    {
        return "Could not remove " + old.getFullPathName() + ". orvek Tornadisk is moved to " + record.to.getFullPathName()
             + "; what is left in " + record.from.getFullPathName() + " goes with the next run of orvek Tornadisk Setup, once it can be removed.";
    };
    const auto oldManifest = record.from.getChildFile (names::manifest);
    const auto paths = holdsItsManifest (record.from) ? filesListedIn (record.from) : juce::StringArray();
    const auto own = ownNames (state.files);
    for (const auto& path : paths)
    {
        const auto old = childWithoutLinks (record.from, path);
        if (path == names::manifest || ! isRegularFile (old))
            continue;

        // A manifest made there by hand may list anything: only the installer's own names go.
        if (own.count (path) == 0)
        {
            log.add ("kept " + old.getFullPathName() + ": it is no file of orvek Tornadisk's, though " + oldManifest.getFullPathName() + " lists it");
            continue;
        }

        const auto copy = childWithoutLinks (record.to, path);
        if (! uninstalling && ! isSeparateCopy (old, copy) && ! copiedAgain (old, copy))
        {
            error.add ("Kept " + old.getFullPathName() + ": " + copy.getFullPathName() + " is not a separate copy of it.");
            ++kept;
        }
        else if (! removeEntry (old))
        {
            left.add (notRemoved (old));
        }
    }

    if (! paths.isEmpty() && left.text.isEmpty() && kept == 0)
    {
        const auto newManifest = childWithoutLinks (record.to, names::manifest);
        if (! uninstalling && ! (isRegularFile (newManifest) && ! isSameFile (newManifest, oldManifest)))
        {
            error.add ("Kept " + oldManifest.getFullPathName() + ": " + newManifest.getFullPathName() + " is not a separate copy of it.");
            ++kept;
        }
        else if (! removeEntry (oldManifest))
            left.add (notRemoved (oldManifest));
    }
    removeLeftoversOfKilledWrites (record.from, paths);
    for (const auto& folder : removeEmptyFolders (record.oldFolders))
        left.add (notRemoved (folder));

    // The new folder gets the file type and the shortcuts (unless it goes too, or a repair must
    // tell its options first); one that cannot be made is left out from then on, and said.
    juce::String entries;
    if (! uninstalling && ! state.manifestUnreadable)
        entries = makeEntries (*this, state, " orvek Tornadisk is moved without the desktop shortcut.");

    // The record ends once nothing of the old installation is left: both folders are then as a
    // finished move leaves them.
    if (left.text.isEmpty() && kept == 0 && ! endWork())
        left.add (registrationMessage);

    // What is left first, then what was kept, then the entries that could not be made: each said.
    EveryError every;
    every.add (left.text);
    every.add (error.text);
    every.add (entries);
    return every.text;
}

juce::String Engine::endStoppedMove (const InstallState& state, bool uninstalling)
{
    const auto record = workUnderWay (state.files);
    if (! dropRefused (record))
        return registrationMessage;
    if (record.kind != WorkRecord::Kind::move)
        return {};

    const auto moved = record.from.getFullPathName() + " -> " + record.to.getFullPathName();
    if (! isMoveOf (record, state))
    {
        if (! endWork())
            return registrationMessage;
        log.add ("dropped the record of a move " + moved + ": it is no move of the installation in "
                 + (state.installed ? state.options.dir.getFullPathName() : juce::String ("no folder")));
        return {};
    }

    if (record.registrationMoved)
    {
        // The registration moved: what is left in the old folder goes, and the file type and
        // the shortcuts are made for the new one. What fails of those is said in the log.
        if (isRunning (record.from))
            return runningMessage;
        const auto error = finishMove (record, state, uninstalling);
        log.add (error.isEmpty() ? "finished the stopped move " + moved
                                 : failedLine ("finishing the stopped move " + moved, "the files moved", error));
        return workUnderWay (state.files).kind == WorkRecord::Kind::move ? error : juce::String();
    }

    // The registration did not move: the copies the move recorded, and the folders it made for
    // them, go.
    const auto taken = takeBackMove (record);
    log.add ("took back the stopped move " + moved + ": " + takenBack (taken.found, taken.left, "copies", record.to));
    if (taken.left.isEmpty())
        return taken.recorded ? juce::String() : registrationMessage;
    return "Could not remove " + record.to.getFullPathName() + "/" + taken.left[0]
         + ", a copy that a move stopped part-way made. Once it can be removed, the next run of orvek Tornadisk Setup removes it.";
}

} // namespace qv::setup
