#include "installer/Engine.h"

#include "art/Version.h"
#include "installer/FolderRefusals.h"
#include "installer/OperationSteps.h"
#include "installer/SafePaths.h"
#include "platform/Files.h"
#include "platform/Payload.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::setup
{

const juce::String runningMessage ("orvek Tornadisk is running. Close it (save your project first), then try again.");

namespace
{
const juce::String notInstalledMessage ("orvek Tornadisk is not installed.");
const juce::String damagedMessage ("This setup file is damaged. Download it again.");
const juce::String partlyUninstalledMessage ("Cannot move orvek Tornadisk: an uninstall could not remove all of it. "
                                             "Uninstall it again, or repair it, then move it.");
const juce::String stillInstalledMessage (" orvek Tornadisk stays installed with what is left; uninstall it again once that can be removed.");
constexpr juce::int64 unchangedToleranceMs = 2000;

/** The Unix mode a zip entry was made with carries an execute bit. */
bool entryIsExecutable (const juce::ZipFile::ZipEntry& entry) noexcept
{
    return ((entry.externalFileAttributes >> 16) & 0111) != 0;
}

/** True when folder holds anything but the manifest: what an installation whose manifest cannot
    be read leaves behind, and uninstall must not drop unseen. A folder that is gone holds nothing. */
bool holdsMoreThanTheManifest (const juce::File& folder)
{
    if (! folder.exists())
        return false;
    if (! folder.isDirectory())
        return true;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        if (entry.getFile().getFileName() != names::manifest)
            return true;
    return false;
}

/** The refusal of an operation on an installation whose manifest cannot be read. */
juce::String unreadableManifestMessage (const juce::File& folder, const juce::String& operation, const juce::String& again)
{
    return "Cannot " + operation + " orvek Tornadisk: its list of installed files (" + folder.getChildFile (names::manifest).getFullPathName()
         + ") cannot be read. Repair orvek Tornadisk first, which writes the list again, then " + again + ".";
}

/** Every installed entry must be a plain relative path and no link. */
bool payloadNamesAreSafe (juce::ZipFile& zip)
{
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto path = installedPathOf (*entry);
        if (path.isNotEmpty() && (! isPlainRelativePath (path) || entry->isSymbolicLink))
            return false;
    }
    return true;
}

/** A data folder "<base>/orvek/Tornadisk" when neither of its last two names is a link (an
    elevated run must not be led out of the user's folders); otherwise the empty file. */
juce::File dataFolderWithoutLinks (const juce::File& folder)
{
    if (folder == juce::File())
        return {};
    const auto base = folder.getParentDirectory().getParentDirectory();
    return childWithoutLinks (base, folder.getRelativePathFrom (base));
}

/** The user data folder and its maker folder above it go when they are empty. */
void removeFolderAndMakerFolder (const juce::File& folder)
{
    removeEmptyFolders ({ folder, folder.getParentDirectory() });
}
} // namespace

bool Engine::isRunning (const juce::File& folder) const
{
    if (folder.getFullPathName().isEmpty())
        return false;

    const auto program = folder.getChildFile (names::program);
    if (! program.existsAsFile())
        return false;

    // A running executable cannot be opened for writing (ETXTBSY), not even by root.
    juce::FileOutputStream probe (program);
    return probe.failedToOpen();
}

juce::String Engine::install (const InstallOptions& options, const InstallState& previous, const ProgressCallback& progress)
{
    const auto payload = openPayload();
    if (payload == nullptr)
        return "This setup file is damaged (its program files are missing). Download it again.";

    auto& zip = payload->zip();
    if (zip.getNumEntries() == 0 || ! payloadNamesAreSafe (zip))
        return damagedMessage;

    const auto& dir = options.dir;
    if (! dir.getFullPathName().startsWithChar ('/'))
        return "Cannot create the folder " + dir.getFullPathName() + ". Choose a folder you can write to.";
    if (! shortcutsCanName (dir))
        return unnamableFolderMessage;
    if (const auto refusal = managedFolderRefusal (*this, dir); refusal.isNotEmpty())
        return refusal;
    if (isRunning (dir))
        return runningMessage;

    // What a stopped run left ends first: the installation repaired is then the registered one,
    // and no record is written over while its work is left.
    if (const auto error = endStoppedMove (previous, false); error.isNotEmpty())
        return error;
    if (const auto error = endStoppedInstall (previous, dir); error.isNotEmpty())
        return error;

    // What an uninstall could not remove stays registered until it goes: installed elsewhere, it
    // would be known to no run.
    const bool sameFolder = previous.installed && previous.options.dir == dir;
    if (previous.installed && ! sameFolder && (previous.partlyUninstalled || previous.uninstallStopped))
        return "Cannot install orvek Tornadisk in " + dir.getFullPathName() + ": an uninstall could not remove all of it from "
             + previous.options.dir.getFullPathName() + ". Uninstall it again, or repair it, then install it.";

    std::map<juce::String, int> entries;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (const auto path = installedPathOf (*zip.getEntry (i)); path.isNotEmpty())
            entries.emplace (path, i);
    juce::StringArray paths { names::manifest, names::setupCopy };
    for (const auto& [path, index] : entries)
        paths.add (path);

    if (const auto refused = folderInTheWay (dir, paths); refused.isNotEmpty())
        return refused;

    // An install never replaces a file it did not make: what bears an installed name must be a
    // file of the installation there, or one a stopped install here recorded before it wrote it
    // (a repair of one whose manifest cannot be read writes over its own, whichever they are).
    const auto stopped = workUnderWay (previous.files);
    const auto ownRecord = stopped.kind == WorkRecord::Kind::install && stopped.to == dir ? stopped : WorkRecord();
    auto own = filesListedIn (dir);
    if (sameFolder)
    {
        own.addArray (previous.files);
        own.add (names::manifest);
    }
    if (! (sameFolder && previous.manifestUnreadable))
    {
        auto ownOrWritten = own;
        ownOrWritten.addArray (ownRecord.files);
        if (const auto foreign = firstForeignFile (dir, paths, ownOrWritten); foreign.isNotEmpty())
            return foreignFileMessage (foreign);
    }

    // The folders this install makes: those a stopped install here made, the program folder's own
    // and every folder the payload's files need. They are recorded before the first is made, so
    // that even a killed install leaves them known.
    auto made = ownRecord.foldersMade;
    if (stopped.kind == WorkRecord::Kind::uninstall && stopped.from == dir)
        made.addArray (stopped.oldFolders); // a repair takes over what a stopped uninstall had left to remove
    for (const auto& folder : ownProgramFolders (dir, defaultOptions().dir))
        made.addIfNotAlreadyThere (folder);
    for (const auto& [path, index] : entries)
        if (const auto target = childWithoutLinks (dir, path); target != juce::File())
            for (const auto& folder : missingFolders (target.getParentDirectory(), dir))
                made.addIfNotAlreadyThere (folder);
    WorkRecord record { WorkRecord::Kind::install, {}, dir, made, {}, ownRecord.files, false, {} };
    if (std::any_of (made.begin(), made.end(), [] (const juce::File& f) { return ! lstatOf (f).has_value(); })
        && ! recordWork (record))
        return registrationMessage;

    if (const int error = makeFolders (dir); error != 0)
    {
        takeBackInstall (record);
        return "Cannot create the folder " + dir.getFullPathName() + whyNotWritten (error);
    }

    // The files this install writes where nothing was, and that no installation lists: recorded
    // before the first is written, they are what a failure, or the next run after a kill, takes
    // back (a file that was there, and one the installation in this folder lists, stays).
    const auto beforeFiles = record;
    for (const auto& path : paths)
        if (const auto target = childWithoutLinks (dir, path); target != juce::File() && ! own.contains (path) && ! lstatOf (target).has_value())
            record.files.addIfNotAlreadyThere (path);
    if (record.files != ownRecord.files && ! recordWork (record))
    {
        takeBackInstall (beforeFiles);
        return registrationMessage;
    }

    // The folders this installation made: those of the one it updates in the same folder, and
    // the ones made now.
    auto createdFolders = sameFolder ? previous.createdFolders : juce::Array<juce::File>();
    for (const auto& folder : made)
        createdFolders.addIfNotAlreadyThere (folder);

    juce::StringArray installed;
    juce::int64 totalBytes = 0;
    int unchanged = 0, written = 0;
    const int n = zip.getNumEntries();

    // From here on the folder changes: every end says what was done. An install that fails
    // before its registration is written takes back the files and folders it made: they would
    // belong to no installation.
    const auto finish = [&] (const juce::String& error, bool takeBack)
    {
        auto done = juce::String (written) + " files written, " + juce::String (unchanged) + " unchanged";
        if (takeBack)
            if (const auto taken = takeBackInstall (record); taken.found > 0)
                done << "; " << takenBack (taken.found, taken.left, "new files", dir);
        log.add (error.isEmpty() ? "installed " + programVersion() + ": " + done
                                 : failedLine ("install of " + programVersion(), done, error));
        return error;
    };

    for (int i = 0; i < n; ++i)
    {
        const auto& entry = *zip.getEntry (i);
        const auto entryTimeMs = payload->entryTime (i).toMilliseconds();
        const auto path = installedPathOf (entry);
        if (path.isEmpty())
            continue;

        installed.add (path);
        report (progress, (float) i / (float) n, path);
        totalBytes += entry.uncompressedSize;

        const auto target = childWithoutLinks (dir, path);
        if (target == juce::File())
            return finish ("Could not write " + dir.getChildFile (path).getFullPathName() + ": a symbolic link is in the way.", true);

        const auto info = lstatOf (target);
        if (info.has_value() && S_ISREG (info->st_mode) && (juce::int64) info->st_size == entry.uncompressedSize
            && std::abs (platform::modificationTimeMs (target) - entryTimeMs) <= unchangedToleranceMs)
        {
            ++unchanged;
            continue;
        }

        makeFolders (target.getParentDirectory());

        const std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        const auto outcome = in == nullptr ? CopyOutcome { CopyResult::readFailed, 0 }
                                           : copyOnto (*in, entry.uncompressedSize, target, installedMode (entryIsExecutable (entry)));
        if (outcome.result == CopyResult::readFailed)
            return finish ("Could not read " + path + " from this setup file: it is damaged. Download it again.", true);
        if (outcome.result == CopyResult::writeFailed)
            return finish ("Could not write " + target.getFullPathName() + whyNotWritten (outcome.error), true);
        if (outcome.result == CopyResult::replaceFailed)
            return finish ("Could not replace " + target.getFullPathName() + ". Close orvek Tornadisk and try again.", true);

        platform::setModificationTimeMs (target, entryTimeMs);
        ++written;
    }

    const auto source = runningInstaller();
    const auto copy = dir.getChildFile (names::setupCopy);
    if (source != copy)
    {
        const auto outcome = isRegularFile (source) ? copyRegularFile (source, copy) : CopyOutcome { CopyResult::readFailed, 0 };
        if (outcome.result != CopyResult::copied)
            return finish ("Could not copy the setup to " + copy.getFullPathName()
                               + (outcome.result == CopyResult::writeFailed ? whyNotWritten (outcome.error) : juce::String (".")),
                           true);
    }

    installed.add (names::setupCopy);
    const auto installerBytes = juce::jmax<juce::int64> (0, source.getSize());

    // A repair of an installation whose manifest could not be read knows its folders as a
    // manifest without the record tells them: the folders inside that hold its files are its own.
    if (sameFolder && previous.manifestUnreadable)
        for (const auto& path : installed)
            if (const auto file = childWithoutLinks (dir, path); file != juce::File())
                for (auto folder = file.getParentDirectory(); folder.isAChildOf (dir); folder = folder.getParentDirectory())
                    createdFolders.addIfNotAlreadyThere (folder);

    // What the old version had and this one has not goes. What cannot go (an immutable file, a
    // disk that fails) stays listed, so that a repair or an uninstall removes it once it can, and
    // the update says so: the files it left are listed with the new ones, the folders it left stay
    // recorded while they are there.
    juce::StringArray listed = installed;
    FirstError notRemoved;
    const auto left = [&] (const juce::File& file)
    {
        notRemoved.add ("Could not remove " + file.getFullPathName() + ". orvek Tornadisk is updated to " + programVersion()
                        + "; what is left stays listed with it until a repair or an uninstall can remove it.");
    };
    if (sameFolder)
    {
        for (const auto& path : previous.files)
        {
            if (installed.contains (path) || path == names::manifest)
                continue;

            // A path that is not plain, or leads through a link, is never followed.
            const auto old = childWithoutLinks (dir, path);
            if (old == juce::File())
                continue;

            if (removeEntry (old))
            {
                log.add ("removed " + path);
            }
            else
            {
                listed.add (path);
                left (old);
            }
        }

        // The folders made for files this version no longer has go when nothing else is in them.
        juce::Array<juce::File> inside;
        for (const auto& folder : createdFolders)
            if (folder.isAChildOf (dir))
                inside.add (folder);
        for (const auto& folder : removeEmptyFolders (inside))
            left (folder);
    }

    // A manifest that could not be read for being a link, FIFO or the like makes way for the new.
    const auto manifest = dir.getChildFile (names::manifest);
    makeWayFor (manifest);

    if (! writeManifest (options, listed, existingFolders (createdFolders)))
        return finish ("Could not write " + manifest.getFullPathName() + ".", true);

    // The files are in place: the registration names them, and the record of what this install
    // made ends, in one change. When it fails, an installation that was not registered here is
    // taken back, as a failed move is: nothing would know it.
    const bool registered = endWork ({ {}, {}, registrationEntries (dir, totalBytes + installerBytes, programVersion()) });
    if (! registered && ! sameFolder)
        return finish (registrationMessage, true);

    // Every other step runs, and each that failed is said, in turn, in the operation's error. A
    // shortcut that cannot be made is left out of the installation, so that the next repair need
    // not fail, and the error says so; the manifest then written again lists what the update
    // could not remove, as the first one does.
    EveryError error;
    error.add (notRemoved.text);
    if (! registered)
        error.add (registrationMessage);

    if (! (options.fileType ? registerFileType (dir) : unregisterFileType()))
        error.add (fileTypeMessage);

    error.add (makeShortcuts (options, listed, existingFolders (createdFolders), programVersion(),
                             " orvek Tornadisk is installed without the desktop shortcut."));

    finish (error.text, false);
    report (progress, 1.0f, "done");
    return error.text;
}

juce::String Engine::move (const InstallState& state, const juce::File& newFolder, const ProgressCallback& progress)
{
    if (! state.installed)
        return notInstalledMessage;

    const auto oldFolder = state.options.dir;
    if (isRunning (oldFolder))
        return runningMessage;

    // What a stopped run left ends first, so that the same move run again starts afresh or finds
    // itself done, and no record is written over while its work is left.
    if (const auto error = endStoppedMove (state, false); error.isNotEmpty())
        return error;
    if (const auto error = endStoppedInstall (state, {}); error.isNotEmpty())
        return error;

    // Without the list of its files a move would take nothing along and register an empty folder,
    // and could not tell which shortcuts the installation has.
    if (state.manifestUnreadable)
        return unreadableManifestMessage (oldFolder, "move", "move it");
    if (state.partlyUninstalled)
        return partlyUninstalledMessage;

    // Compared as the file system sees them: a link to the program folder, or a path through a
    // linked parent, is the program folder, and copying onto it would copy each file onto itself.
    // The files are where they are asked to go, but the entries may not be (a move whose shortcut
    // could not be written, run again): each is made for the program folder first, or the move
    // says which could not be.
    const auto relation = folderRelation (newFolder, oldFolder);
    if (relation == FolderRelation::same)
    {
        const auto notMoved = newFolder == oldFolder ? "not moved: " + oldFolder.getFullPathName() + " is the program folder already"
                                                     : "not moved: " + newFolder.getFullPathName() + " is the program folder "
                                                           + oldFolder.getFullPathName();
        const auto error = makeEntries (*this, state, " orvek Tornadisk stays in " + oldFolder.getFullPathName() + " without the desktop shortcut.");
        log.add (error.isEmpty() ? notMoved : failedLine ("move to " + newFolder.getFullPathName(), notMoved, error));
        return error;
    }

    if (relation == FolderRelation::inside)
        return "The new program folder cannot be inside the current one.";

    if (! newFolder.getFullPathName().startsWithChar ('/'))
        return "Cannot create the folder " + newFolder.getFullPathName() + ".";
    if (! shortcutsCanName (newFolder))
        return unnamableFolderMessage;
    if (const auto refusal = managedFolderRefusal (*this, newFolder); refusal.isNotEmpty())
        return refusal;

    auto copyList = state.files;
    if (! copyList.contains (names::manifest))
        copyList.add (names::manifest);
    const int m = juce::jmax (1, copyList.size());

    if (const auto refused = folderInTheWay (newFolder, copyList); refused.isNotEmpty())
        return refused;

    // A move never replaces a file it did not make, nor one of another installation's there.
    const auto own = filesListedIn (newFolder);
    if (const auto foreign = firstForeignFile (newFolder, copyList, own); foreign.isNotEmpty())
        return foreignFileMessage (foreign);

    // The folders the move makes (the new folder's own and those its files need), and the copies
    // it makes where nothing is: recorded with the move before the first is made, so that a move
    // stopped at any point is known to the next run, which takes back what it made, and only
    // that, or finishes it.
    auto createdFolders = ownProgramFolders (newFolder, defaultOptions().dir);
    WorkRecord record { WorkRecord::Kind::move, oldFolder, newFolder, {}, state.createdFolders, {}, false, {} };
    for (const auto& path : copyList)
    {
        if (const auto destination = childWithoutLinks (newFolder, path); destination != juce::File())
        {
            for (const auto& folder : missingFolders (destination.getParentDirectory(), newFolder))
                createdFolders.addIfNotAlreadyThere (folder);
            if (! own.contains (path) && ! lstatOf (destination).has_value())
                record.files.add (path);
        }
    }
    record.foldersMade = createdFolders;
    if (! recordWork (record))
        return registrationMessage;

    if (const int error = makeFolders (newFolder); error != 0)
    {
        takeBackMove (record);
        return "Cannot create the folder " + newFolder.getFullPathName() + whyNotWritten (error);
    }

    const auto operation = "move to " + newFolder.getFullPathName();

    // A move that fails takes back the copies it recorded and the folders it made; the old
    // installation has not been touched, and a file that was there stays. What cannot be taken
    // back stays in the record, for the next run to take back.
    const auto failed = [&] (const juce::String& error)
    {
        const auto taken = takeBackMove (record);
        log.add (failedLine (operation, takenBack (taken.found, taken.left, "copies", newFolder) + ", nothing removed", error));
        return error;
    };

    for (int k = 1; k <= copyList.size(); ++k)
    {
        const auto& path = copyList[k - 1];
        report (progress, 0.9f * (float) k / (float) m, path);

        // The new folder gets a manifest of its own; only regular files inside the old folder
        // are copied, never through a link.
        const auto source = childWithoutLinks (oldFolder, path);
        if (path == names::manifest || ! isRegularFile (source))
            continue;

        const auto destination = childWithoutLinks (newFolder, path);
        juce::String why;
        if (destination == juce::File())
        {
            why = ": a symbolic link is in the way.";
        }
        else if (isSameFile (destination, source))
        {
            why = ": they are the same file.";
        }
        else
        {
            makeFolders (destination.getParentDirectory());
            const auto outcome = copyRegularFile (source, destination);
            if (outcome.result == CopyResult::writeFailed)
                why = whyNotWritten (outcome.error);
            else if (outcome.result != CopyResult::copied)
                why = ".";
        }

        if (why.isNotEmpty())
            return failed ("Could not copy " + source.getFullPathName() + " to " + newFolder.getChildFile (path).getFullPathName()
                           + why + " Nothing was removed.");

        platform::setModificationTimeMs (destination, platform::modificationTimeMs (source));
    }

    // The new installation's folders: those made now, and those the moved one made that hold
    // the new folder (a move from a/b/T to a/c/T keeps "a", made by the install, in use).
    auto newFolders = createdFolders;
    for (const auto& folder : state.createdFolders)
        if (folder == newFolder || newFolder.isAChildOf (folder))
            newFolders.addIfNotAlreadyThere (folder);

    // The new manifest is written before anything old goes, with the installed version: when it
    // fails, the copies are taken back and the old installation stays complete.
    const auto version = state.version.isNotEmpty() ? state.version : programVersion();
    auto newOptions = state.options;
    newOptions.dir = newFolder;
    if (! writeManifest (newOptions, state.files, existingFolders (newFolders), false, version))
        return failed ("Could not write the manifest in " + newFolder.getFullPathName() + ".");

    juce::int64 total = 0;
    for (const auto& path : state.files)
        if (const auto file = childWithoutLinks (newFolder, path); isRegularFile (file))
            total += file.getSize();

    // The registration names the new folder in one change with the record, before anything old
    // goes: a move stopped before it is taken back by the next run, one stopped after it finished.
    auto moved = record;
    moved.registrationMoved = true;
    if (! recordWork (moved, registrationEntries (newFolder, total, version)))
        return failed (registrationMessage);

    InstallState now;
    now.installed = true;
    now.version = version;
    now.options = newOptions;
    now.files = state.files;
    now.createdFolders = existingFolders (newFolders);
    const auto error = finishMove (moved, now, false);
    const auto movedText = oldFolder.getFullPathName() + " -> " + newFolder.getFullPathName();
    log.add (error.isEmpty() ? "moved " + movedText : failedLine (operation, "the files moved " + movedText, error));
    report (progress, 1.0f, "done");
    return error;
}

juce::String Engine::reset (bool settings, bool updateReminders)
{
    const auto folder = dataFolderWithoutLinks (appDataFolder());
    if ((settings || updateReminders) && folder == juce::File())
        return "The settings folder of orvek Tornadisk cannot be found.";

    FirstError error;
    int removed = 0;
    const auto removeOne = [&] (const char* name, const char* done)
    {
        const auto file = childWithoutLinks (folder, name);
        if (const auto failed = unlessRemoved (removeEntry (file), file); failed.isNotEmpty())
            error.add (failed);
        else
        {
            ++removed;
            log.add (done);
        }
    };

    if (settings)
        removeOne ("Tornadisk.settings", "removed the settings");
    if (updateReminders)
        removeOne ("updates.json", "removed the update reminders");

    if (error.text.isNotEmpty())
        log.add (failedLine ("reset", juce::String (removed) + " of " + juce::String ((settings ? 1 : 0) + (updateReminders ? 1 : 0))
                                          + " files removed", error.text));
    return error.text;
}

juce::String Engine::uninstall (const InstallState& state, bool removeUserData, const ProgressCallback& progress)
{
    // What key store writes killed part-way left goes, also when nothing is installed any more
    // (an uninstall killed while it removed the registration).
    clearKeyStoreLeftovers();

    const auto dir = state.options.dir;
    if (state.installed && isRunning (dir))
        return runningMessage;

    // What a stopped run left goes first; what of it cannot go keeps its record, and the
    // installation stays registered with it.
    FirstError error;
    if (const auto left = endStoppedMove (state, true); left == runningMessage)
        return left;
    else
        error.add (left);
    error.add (endStoppedInstall (state, {}));

    if (! state.installed)
        return error.text.isNotEmpty() ? error.text : notInstalledMessage;

    // Without the list of its files an uninstall would drop the registration and leave every
    // file; only a folder that is gone, or holds nothing but the manifest, can go without it (or
    // one an uninstall stopped once it had removed every file and the manifest).
    if (state.manifestUnreadable && ! state.uninstallStopped && holdsMoreThanTheManifest (dir))
        return unreadableManifestMessage (dir, "uninstall", "uninstall it");

    // Everything is tried; the first thing that stayed is the operation's error.
    const bool stoppedRunsEnded = error.text.isEmpty();
    int removed = 0;
    juce::StringArray left;
    const int m = juce::jmax (1, state.files.size());
    for (int k = 1; k <= state.files.size(); ++k)
    {
        const auto& path = state.files[k - 1];
        report (progress, (float) k / (float) m, path);

        const auto file = childWithoutLinks (dir, path);
        if (file == juce::File())
            continue;
        const auto failed = unlessRemoved (removeEntry (file), file);
        error.add (failed);
        if (failed.isEmpty())
            ++removed;
        else
            left.add (path);
    }

    removeLeftoversOfKilledWrites (dir, state.files);

    // Only the folders the installation made, and only when nothing else is in them: those
    // inside the program folder first, then, once nothing else is left, the manifest, and the
    // program folder with those above it last. A folder the system refuses to remove is said.
    juce::Array<juce::File> inside, outside;
    for (const auto& folder : state.createdFolders)
        (folder.isAChildOf (dir) ? inside : outside).add (folder);
    auto refused = removeEmptyFolders (inside);

    // The shortcuts and the file type are part of what is left while they stay.
    const auto shortcuts = removeShortcuts();
    const bool fileTypeGone = unregisterFileType();

    // Once nothing else is left, the folders left to remove are recorded before the manifest
    // goes (the manifest's own name, whatever is there: a link is removed itself), so that an
    // uninstall stopped after it still knows them.
    const auto manifest = dir.getChildFile (names::manifest);
    if (left.isEmpty() && refused.isEmpty() && shortcuts.isEmpty() && fileTypeGone && stoppedRunsEnded)
    {
        if (! recordWork ({ WorkRecord::Kind::uninstall, dir, {}, {}, existingFolders (state.createdFolders), {}, false, {} }))
            error.add ("Could not write the registration of orvek Tornadisk.");
        else if (removeEntry (manifest))
            refused.addArray (removeEmptyFolders (outside));
        else
            error.add (unlessRemoved (false, manifest));
    }
    for (const auto& folder : refused)
        error.add ("Could not remove " + folder.getFullPathName() + ".");
    error.add (shortcuts);
    if (! fileTypeGone)
        error.add ("Could not remove the .tornadisk file type.");

    // Until everything is gone the installation stays registered, with a manifest of what is
    // left (and its version), so that an uninstall run again removes the rest.
    const bool allGone = error.text.isEmpty() && ! lstatOf (manifest).has_value();
    if (! allGone && lstatOf (dir).has_value())
        writeManifest (state.options, left, existingFolders (state.createdFolders), true, state.version);

    // The registration and every record go in one change.
    if (allGone && ! removeRegistration())
        error.add ("Could not remove the registration of orvek Tornadisk.");

    if (removeUserData)
    {
        for (const auto& named : { appDataFolder(), localAppDataFolder() })
        {
            const auto folder = dataFolderWithoutLinks (named);
            if (folder == juce::File())
                continue;

            error.add (unlessRemoved (platform::removeTree (folder), folder));
            removeFolderAndMakerFolder (folder);
        }
    }

    const auto text = allGone ? error.text : error.text + stillInstalledMessage;
    log.add (text.isEmpty() ? "uninstalled " + state.version
                            : failedLine ("uninstall of " + state.version,
                                          juce::String (removed) + " of " + juce::String (state.files.size()) + " listed files removed",
                                          text));
    report (progress, 1.0f, "done");
    return text;
}

} // namespace qv::setup
