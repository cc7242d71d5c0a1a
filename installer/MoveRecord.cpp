#include "installer/Engine.h"

#include "installer/FolderRefusals.h"
#include "installer/OperationSteps.h"
#include "installer/SafePaths.h"

namespace qv::setup
{

// A move under way ---------------------------------------------------------------------------

namespace
{
constexpr const char* madeFolderPrefix = "made ";
constexpr const char* oldFolderPrefix = "old ";
constexpr const char* copyPrefix = "copy ";
constexpr const char* movedLine = "moved";

/** True when folder holds the manifest of an installation in folder. */
bool holdsItsManifest (const juce::File& folder)
{
    const auto xml = readManifest (folder);
    return xml != nullptr && xml->getStringAttribute ("appDir") == folder.getFullPathName();
}
} // namespace

std::optional<Engine::MoveRecord> Engine::moveUnderWay() const
{
    // "<from>\n<to>\n" then a line for each folder ("made <path>" or "old <path>"), each copy
    // ("copy <path>") and, once the registration moved, "moved".
    const auto lines = juce::StringArray::fromLines (keyStore().getValue (productKey() + moveRecordValue));
    if (lines.size() < 2 || ! lines[0].startsWithChar ('/') || ! lines[1].startsWithChar ('/'))
        return std::nullopt;

    MoveRecord record { juce::File (lines[0]), juce::File (lines[1]), {}, {}, {}, false };
    juce::StringArray made, old;
    for (int i = 2; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (line.startsWith (madeFolderPrefix))
            made.add (line.fromFirstOccurrenceOf (madeFolderPrefix, false, false));
        else if (line.startsWith (oldFolderPrefix))
            old.add (line.fromFirstOccurrenceOf (oldFolderPrefix, false, false));
        else if (line.startsWith (copyPrefix) && isPlainRelativePath (line.fromFirstOccurrenceOf (copyPrefix, false, false)))
            record.copies.addIfNotAlreadyThere (line.fromFirstOccurrenceOf (copyPrefix, false, false));
        else if (line == movedLine)
            record.registrationMoved = true;
    }
    // Only folders an installation in each place can have made: nothing else is ever removed.
    record.foldersMade = ownRecordedFolders (record.to, made);
    record.oldFolders = ownRecordedFolders (record.from, old);
    return record;
}

juce::String Engine::moveRecordText (const MoveRecord& record) const
{
    // Neither folder's path holds a line break, nor does an installed name: move and install
    // refuse such a folder, and the payload's names are plain.
    juce::StringArray lines { record.from.getFullPathName(), record.to.getFullPathName() };
    for (const auto& folder : record.foldersMade)
        lines.add (madeFolderPrefix + folder.getFullPathName());
    for (const auto& folder : record.oldFolders)
        lines.add (oldFolderPrefix + folder.getFullPathName());
    for (const auto& path : record.copies)
        lines.add (copyPrefix + path);
    if (record.registrationMoved)
        lines.add (movedLine);
    return lines.joinIntoString ("\n");
}

bool Engine::recordMove (const MoveRecord& record) const
{
    return keyStore().setValue (productKey() + moveRecordValue, moveRecordText (record));
}

void Engine::forgetMove() const
{
    auto keys = keyStore();
    if (keys.valueExists (productKey() + moveRecordValue))
        keys.deleteValue (productKey() + moveRecordValue);
}

bool Engine::isMoveOf (const MoveRecord& record, const InstallState& state) const
{
    // A record edited by hand may name any folder: only a move of the registered installation to
    // a folder a move could take is ended, never one that would remove a file elsewhere.
    const auto& own = record.registrationMoved ? record.to : record.from;
    const auto& other = record.registrationMoved ? record.from : record.to;
    return state.installed && state.options.dir == own
        && folderRelation (record.to, record.from) == FolderRelation::elsewhere
        && shortcutsCanName (other) && managedFolderRefusal (*this, other).isEmpty();
}

Engine::TakenBack Engine::takeBackMove (const MoveRecord& record)
{
    // Only what the record names as the move's copies: a file that was in the new folder before
    // the move stays, whatever it holds.
    TakenBack result;
    for (const auto& path : record.copies)
    {
        const auto copy = childWithoutLinks (record.to, path);
        const auto info = lstatOf (copy);
        if (! info.has_value() || ! (S_ISREG (info->st_mode) || S_ISLNK (info->st_mode)))
            continue;
        ++result.made;
        if (! removeEntry (copy))
            result.left.add (path);
    }
    removeLeftoversOfKilledWrites (record.to, record.copies);
    removeEmptyFolders (record.foldersMade);

    // What cannot go stays recorded, for the next run to take back.
    if (result.left.isEmpty())
    {
        forgetMove();
    }
    else
    {
        auto kept = record;
        kept.copies = result.left;
        recordMove (kept);
    }
    return result;
}

juce::String Engine::finishMove (const MoveRecord& record, const InstallState& state, bool uninstalling)
{
    // The old installation's files are those its manifest lists; an old file goes only when its
    // copy is a separate file with the same contents (unless the installation goes too), and the
    // manifest last, once nothing it lists is left, so that what is left stays listed.
    FirstError left, error;
    int kept = 0;
    const auto notRemoved = [&record] (const juce::File& old)
    {
        return "Could not remove " + old.getFullPathName() + ". orvek Tornadisk is moved to " + record.to.getFullPathName()
             + "; what is left in " + record.from.getFullPathName() + " goes with the next run of orvek Tornadisk Setup, once it can be removed.";
    };
    const auto paths = holdsItsManifest (record.from) ? filesListedIn (record.from) : juce::StringArray();
    for (const auto& path : paths)
    {
        const auto old = childWithoutLinks (record.from, path);
        if (path == names::manifest || ! isRegularFile (old))
            continue;

        const auto copy = childWithoutLinks (record.to, path);
        if (! uninstalling && ! isSeparateCopy (old, copy))
        {
            error.add ("Kept " + old.getFullPathName() + ": " + copy.getFullPathName() + " is not a separate copy of it.");
            ++kept;
        }
        else if (! removeEntry (old))
        {
            left.add (notRemoved (old));
        }
    }

    const auto oldManifest = record.from.getChildFile (names::manifest);
    if (! paths.isEmpty() && left.text.isEmpty() && kept == 0)
    {
        const auto newManifest = childWithoutLinks (record.to, names::manifest);
        if (! uninstalling && ! (isRegularFile (newManifest) && ! isSameFile (newManifest, oldManifest)))
            error.add ("Kept " + oldManifest.getFullPathName() + ": " + newManifest.getFullPathName() + " is not a separate copy of it.");
        else if (! removeEntry (oldManifest))
            left.add (notRemoved (oldManifest));
    }
    removeLeftoversOfKilledWrites (record.from, paths);
    for (const auto& folder : removeEmptyFolders (record.oldFolders))
        left.add (notRemoved (folder));

    // The new folder gets the file type and the shortcuts (unless it goes too, or a repair must
    // tell its options first); one that cannot be made is left out from then on.
    if (! uninstalling && ! state.manifestUnreadable)
    {
        if (state.options.fileType && ! registerFileType (record.to))
            error.add (fileTypeMessage);
        InstallOptions made;
        const auto shortcuts = createShortcuts (state.options, &made);
        if (leftOut (state.options, made))
        {
            error.add (shortcuts + " orvek Tornadisk is moved without the desktop shortcut.");
            writeManifest (made, state.files, state.createdFolders, state.partlyUninstalled, state.version);
        }
        else
        {
            error.add (shortcuts);
        }
    }

    // The record ends once nothing of the old installation it can remove is left.
    if (left.text.isEmpty())
        forgetMove();

    left.add (error.text);
    return left.text;
}

juce::String Engine::endStoppedMove (const InstallState& state, bool uninstalling)
{
    const auto record = moveUnderWay();
    if (! record.has_value())
        return {};

    const auto moved = record->from.getFullPathName() + " -> " + record->to.getFullPathName();
    if (! isMoveOf (*record, state))
    {
        forgetMove();
        log.add ("dropped the record of a move " + moved + ": it is no move of the installation in "
                 + (state.installed ? state.options.dir.getFullPathName() : juce::String ("no folder")));
        return {};
    }

    if (record->registrationMoved)
    {
        // The registration moved: what is left in the old folder goes, and the file type and
        // the shortcuts are made for the new one. What fails of those is said in the log.
        if (isRunning (record->from))
            return runningMessage;
        const auto error = finishMove (*record, state, uninstalling);
        log.add (error.isEmpty() ? "finished the stopped move " + moved
                                 : failedLine ("finishing the stopped move " + moved, "the files moved", error));
        return moveUnderWay().has_value() ? error : juce::String();
    }

    // The registration did not move: the copies the move recorded, and the folders it made for
    // them, go.
    const auto taken = takeBackMove (*record);
    log.add ("took back the stopped move " + moved + ": " + takenBack (taken.made, taken.left, "copies", record->to));
    if (taken.left.isEmpty())
        return {};
    return "Could not remove " + record->to.getFullPathName() + "/" + taken.left[0]
         + ", a copy that a move stopped part-way made. Once it can be removed, the next run of orvek Tornadisk Setup removes it.";
}

} // namespace qv::setup
