#include "installer/Engine.h"

#include "art/Version.h"
#include "installer/SafePaths.h"
#include "platform/Files.h"
#include "platform/Payload.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::setup
{

const juce::String runningMessage ("orvek Tornadisk is running. Close it (save your project first), then try again.");

namespace
{
const juce::String notInstalledMessage ("orvek Tornadisk is not installed.");
const juce::String damagedMessage ("This setup file is damaged. Download it again.");
const juce::String registrationMessage ("Could not write the registration of orvek Tornadisk.");
const juce::String fileTypeMessage ("Could not register the .tornadisk file type.");
constexpr const char* newSuffix = ".orvek-new";
constexpr juce::int64 unchangedToleranceMs = 2000;

mode_t installedMode (bool executable) noexcept
{
    return executable ? 0755 : 0644;
}

/** The Unix mode a zip entry was made with carries an execute bit. */
bool entryIsExecutable (const juce::ZipFile::ZipEntry& entry) noexcept
{
    return ((entry.externalFileAttributes >> 16) & 0111) != 0;
}

std::optional<struct stat> lstatOf (const juce::File& file)
{
    struct stat info {};
    if (file == juce::File() || ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    return info;
}

bool isRegularFile (const juce::File& file)
{
    const auto info = lstatOf (file);
    return info.has_value() && S_ISREG (info->st_mode);
}

/** Deletes a file or link, or an empty folder, at path; never what a link points at. True when
    nothing is left at the path. */
bool removeEntry (const juce::File& file)
{
    const auto info = lstatOf (file);
    if (! info.has_value())
        return true;
    const auto& path = file.getFullPathName();
    return (S_ISDIR (info->st_mode) ? ::rmdir (path.toRawUTF8()) : ::unlink (path.toRawUTF8())) == 0 || ! lstatOf (file).has_value();
}

/** The error text of a file that could not be removed, else empty. */
juce::String unlessRemoved (bool removed, const juce::File& file)
{
    return removed ? juce::String() : "Could not remove " + file.getFullPathName() + ".";
}

enum class WriteResult { written, writeFailed, replaceFailed };

/** Copies exactly size bytes from in to target + ".orvek-new" (created fresh, never through a
    link), then renames it over target; the new file is removed on any failure. */
WriteResult writeThroughNewFile (juce::InputStream& in, juce::int64 size, const juce::File& target, mode_t mode)
{
    const auto newFile = target.getSiblingFile (target.getFileName() + newSuffix);
    const auto newPath = newFile.getFullPathName();
    ::unlink (newPath.toRawUTF8());

    const int fd = ::open (newPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return WriteResult::writeFailed;

    std::vector<char> buffer (1 << 16);
    juce::int64 copied = 0;
    bool ok = true;
    while (ok)
    {
        const int got = in.read (buffer.data(), (int) buffer.size());
        if (got <= 0)
            break;
        for (int done = 0; ok && done < got;)
        {
            const auto written = ::write (fd, buffer.data() + done, (size_t) (got - done));
            if (written < 0 && errno == EINTR) continue;
            ok = written > 0;
            if (ok) done += (int) written;
        }
        copied += got;
    }

    ok = ok && copied == size && ::fchmod (fd, mode) == 0;
    ok = ::close (fd) == 0 && ok;

    if (! ok)
    {
        ::unlink (newPath.toRawUTF8());
        return WriteResult::writeFailed;
    }

    if (::rename (newPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (newPath.toRawUTF8());
        return WriteResult::replaceFailed;
    }
    return WriteResult::written;
}

/** Copies a regular file (not a link) onto target, keeping its execute bit as 0755 or 0644. */
bool copyRegularFile (const juce::File& source, const juce::File& target)
{
    const auto info = lstatOf (source);
    if (! info.has_value() || ! S_ISREG (info->st_mode))
        return false;

    juce::FileInputStream in (source);
    return in.openedOk()
        && writeThroughNewFile (in, (juce::int64) info->st_size, target,
                                installedMode ((info->st_mode & 0111) != 0)) == WriteResult::written;
}

/** The entry name as a path below "App/", or empty for entries that are not installed. */
juce::String installedPathOf (const juce::ZipFile::ZipEntry& entry)
{
    const auto name = entry.filename.replaceCharacter ('\\', '/');
    if ((name.isNotEmpty() && name.endsWithChar ('/')) || ! name.startsWith ("App/"))
        return {};
    return name.substring (4);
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

void report (const ProgressCallback& progress, float fraction, const juce::String& item)
{
    if (progress)
        progress (fraction, item);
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

/** Keeps of the folders those that exist as folders (not links), each once. */
juce::Array<juce::File> existingFolders (const juce::Array<juce::File>& folders)
{
    juce::Array<juce::File> kept;
    std::set<juce::String> seen;
    for (const auto& folder : folders)
        if (const auto info = lstatOf (folder); info.has_value() && S_ISDIR (info->st_mode) && seen.insert (folder.getFullPathName()).second)
            kept.add (folder);
    return kept;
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

juce::String failedLine (const juce::String& operation, const juce::String& done, const juce::String& error)
{
    return operation + " failed (" + done + "): " + error;
}

juce::Array<juce::File> missingFolders (const juce::File& folder, const juce::File& stop)
{
    juce::Array<juce::File> missing;
    for (auto f = folder; f != stop && f.isAChildOf (stop) && ! lstatOf (f).has_value(); f = f.getParentDirectory())
        missing.add (f);
    return missing;
}

juce::Array<juce::File> ownProgramFolders (const juce::File& programFolder, const juce::File& defaultFolder)
{
    if (programFolder == defaultFolder)
        return { programFolder, programFolder.getParentDirectory() };
    return missingFolders (programFolder, programFolder.getParentDirectory().getParentDirectory());
}

void removeEmptyFolders (juce::Array<juce::File> folders)
{
    // A folder's path is longer than its parent's: the longest first empties the way upwards.
    std::sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().length() > b.getFullPathName().length(); });

    for (const auto& folder : folders)
        if (const auto info = lstatOf (folder); info.has_value() && S_ISDIR (info->st_mode))
            ::rmdir (folder.getFullPathName().toRawUTF8()); // fails, and keeps it, when not empty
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
    const bool absolute = dir.getFullPathName().startsWithChar ('/');
    const auto made = absolute ? ownProgramFolders (dir, defaultOptions().dir) : juce::Array<juce::File>();
    if (! absolute || ! dir.createDirectory().wasOk())
        return "Cannot create the folder " + dir.getFullPathName() + ". Choose a folder you can write to.";

    if (isRunning (dir))
        return runningMessage;

    // The folders this installation made: those of the one it updates in the same folder, and
    // the ones made now.
    const bool sameFolder = previous.installed && previous.options.dir == dir;
    auto createdFolders = sameFolder ? previous.createdFolders : juce::Array<juce::File>();
    for (const auto& folder : made)
        createdFolders.addIfNotAlreadyThere (folder);

    juce::StringArray installed;
    juce::int64 totalBytes = 0;
    int unchanged = 0, written = 0;
    const int n = zip.getNumEntries();

    // From here on the folder changes: every end says what was done.
    const auto finish = [&] (const juce::String& error)
    {
        const auto counts = juce::String (written) + " files written, " + juce::String (unchanged) + " unchanged";
        log.add (error.isEmpty() ? "installed " + programVersion() + ": " + counts
                                 : failedLine ("install of " + programVersion(), counts, error));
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
            return finish ("Could not write " + dir.getChildFile (path).getFullPathName() + ": a symbolic link is in the way.");

        if (const auto info = lstatOf (target);
            info.has_value() && S_ISREG (info->st_mode) && (juce::int64) info->st_size == entry.uncompressedSize
            && std::abs (platform::modificationTimeMs (target) - entryTimeMs) <= unchangedToleranceMs)
        {
            ++unchanged;
            continue;
        }

        createdFolders.addArray (missingFolders (target.getParentDirectory(), dir));
        target.getParentDirectory().createDirectory();

        const std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        const auto result = in == nullptr ? WriteResult::writeFailed
                                          : writeThroughNewFile (*in, entry.uncompressedSize, target,
                                                                 installedMode (entryIsExecutable (entry)));
        if (result == WriteResult::writeFailed)
            return finish ("Could not write " + target.getFullPathName() + ". Is the disk full?");
        if (result == WriteResult::replaceFailed)
            return finish ("Could not replace " + target.getFullPathName() + ". Close orvek Tornadisk and try again.");

        platform::setModificationTimeMs (target, entryTimeMs);
        ++written;
    }

    const auto source = runningInstaller();
    const auto copy = dir.getChildFile (names::setupCopy);
    if (source != copy)
    {
        if (! isRegularFile (source) || ! copyRegularFile (source, copy))
            return finish ("Could not copy the setup to " + copy.getFullPathName() + ".");
    }

    installed.add (names::setupCopy);
    const auto installerBytes = juce::jmax<juce::int64> (0, source.getSize());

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

            removeEntry (old);
            log.add ("removed " + path);
        }

        // The folders made for files this version no longer has go when nothing else is in them.
        juce::Array<juce::File> inside;
        for (const auto& folder : createdFolders)
            if (folder.isAChildOf (dir))
                inside.add (folder);
        removeEmptyFolders (inside);
    }

    if (! writeManifest (options, installed, existingFolders (createdFolders)))
        return finish ("Could not write " + dir.getChildFile (names::manifest).getFullPathName() + ".");

    // The files are in place: every registration step runs, and the first that failed is the
    // operation's error.
    FirstError error;
    if (! writeRegistration (dir, totalBytes + installerBytes))
        error.add (registrationMessage);

    if (! (options.fileType ? registerFileType (dir) : unregisterFileType()))
        error.add (fileTypeMessage);

    error.add (createShortcuts (options));

    finish (error.text);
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

    if (newFolder == oldFolder)
        return {};

    if (newFolder.isAChildOf (oldFolder))
        return "The new program folder cannot be inside the current one.";

    const bool absolute = newFolder.getFullPathName().startsWithChar ('/');
    auto createdFolders = absolute ? ownProgramFolders (newFolder, defaultOptions().dir) : juce::Array<juce::File>();
    if (! absolute || ! newFolder.createDirectory().wasOk())
        return "Cannot create the folder " + newFolder.getFullPathName() + ".";

    const auto operation = "move to " + newFolder.getFullPathName();
    auto copyList = state.files;
    if (! copyList.contains (names::manifest))
        copyList.add (names::manifest);
    const int m = juce::jmax (1, copyList.size());

    juce::Array<juce::File> copies;
    const auto removeCopies = [&]
    {
        for (const auto& c : copies)
            removeEntry (c);
        removeEmptyFolders (createdFolders);
    };

    for (int k = 1; k <= copyList.size(); ++k)
    {
        const auto& path = copyList[k - 1];
        report (progress, 0.9f * (float) k / (float) m, path);

        // Only regular files inside the old folder are copied, never through a link.
        const auto source = childWithoutLinks (oldFolder, path);
        if (! isRegularFile (source))
            continue;

        const auto destination = childWithoutLinks (newFolder, path);
        if (destination != juce::File())
        {
            createdFolders.addArray (missingFolders (destination.getParentDirectory(), newFolder));
            destination.getParentDirectory().createDirectory();
        }

        if (destination == juce::File() || ! copyRegularFile (source, destination))
        {
            const auto error = "Could not copy " + source.getFullPathName() + " to " + newFolder.getChildFile (path).getFullPathName()
                             + ". Nothing was removed.";
            log.add (failedLine (operation, juce::String (copies.size()) + " files copied, nothing removed", error));
            return error;
        }

        copies.add (destination);
        platform::setModificationTimeMs (destination, platform::modificationTimeMs (source));
    }

    // The new manifest is written before anything old goes: when it fails, the copies are
    // taken back and the old installation stays complete.
    auto newOptions = state.options;
    newOptions.dir = newFolder;
    if (! writeManifest (newOptions, state.files, existingFolders (createdFolders)))
    {
        removeCopies();
        const auto error = "Could not write the manifest in " + newFolder.getFullPathName() + ".";
        log.add (failedLine (operation, "the copies taken back, nothing removed", error));
        return error;
    }

    for (const auto& path : copyList)
    {
        const auto old = childWithoutLinks (oldFolder, path);
        if (old == juce::File())
            continue;
        removeEntry (old);
    }
    removeEmptyFolders (state.createdFolders);

    juce::int64 total = 0;
    for (const auto& path : state.files)
        if (const auto file = childWithoutLinks (newFolder, path); isRegularFile (file))
            total += file.getSize();

    FirstError error;
    if (! writeRegistration (newFolder, total))
        error.add (registrationMessage);
    if (newOptions.fileType && ! registerFileType (newFolder))
        error.add (fileTypeMessage);
    error.add (createShortcuts (newOptions));

    const auto moved = oldFolder.getFullPathName() + " -> " + newFolder.getFullPathName();
    log.add (error.text.isEmpty() ? "moved " + moved : failedLine (operation, "the files moved " + moved, error.text));
    report (progress, 1.0f, "done");
    return error.text;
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
    if (! state.installed)
        return notInstalledMessage;

    const auto dir = state.options.dir;
    if (isRunning (dir))
        return runningMessage;

    // Everything is tried; the first thing that stayed is the operation's error.
    FirstError error;
    int removed = 0;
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
        removed += failed.isEmpty() ? 1 : 0;
    }

    const auto manifest = childWithoutLinks (dir, names::manifest);
    error.add (unlessRemoved (removeEntry (manifest), manifest));

    // Only the folders the installation made, and only when nothing else is in them.
    removeEmptyFolders (state.createdFolders);

    error.add (removeShortcuts());
    if (! unregisterFileType())
        error.add ("Could not remove the .tornadisk file type.");
    if (! removeRegistration())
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

    log.add (error.text.isEmpty() ? "uninstalled " + state.version
                                  : failedLine ("uninstall of " + state.version,
                                                juce::String (removed) + " of " + juce::String (state.files.size()) + " listed files removed",
                                                error.text));
    report (progress, 1.0f, "done");
    return error.text;
}

} // namespace qv::setup
