#include "installer/Engine.h"

#include "art/Version.h"
#include "installer/SafePaths.h"
#include "platform/Files.h"
#include "platform/Payload.h"
#include "platform/SafeDocument.h"
#include "platform/ShellLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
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
const juce::String unnamableFolderMessage ("This folder cannot be used: its path holds a line break or another control character, "
                                           "which a shortcut cannot name. Choose another folder.");
const juce::String partlyUninstalledMessage ("Cannot move orvek Tornadisk: an uninstall could not remove all of it. "
                                             "Uninstall it again, or repair it, then move it.");
const juce::String stillInstalledMessage (" orvek Tornadisk stays installed with what is left; uninstall it again once that can be removed.");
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

/** True when both names lead to one file (device and inode, links not followed). */
bool isSameFile (const juce::File& a, const juce::File& b)
{
    const auto infoA = lstatOf (a), infoB = lstatOf (b);
    return infoA.has_value() && infoB.has_value() && platform::isSameFile (*infoA, *infoB);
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

/** Makes way at file's name for a file of the installer's: a link, FIFO or other entry that is
    neither a file nor a folder is removed itself, never followed. A folder stays. */
void makeWayFor (const juce::File& file)
{
    if (const auto info = lstatOf (file); info.has_value() && ! S_ISREG (info->st_mode) && ! S_ISDIR (info->st_mode))
        ::unlink (file.getFullPathName().toRawUTF8());
}

enum class CopyResult { copied, readFailed, writeFailed, replaceFailed };

/** How a copy ended, with the error number of the call that failed (0 when none said). */
struct CopyOutcome
{
    CopyResult result = CopyResult::copied;
    int error = 0;
};

/** A write refused or failed with error: a folder in the way cannot be replaced. */
CopyOutcome notWritten (int error)
{
    return { error == EISDIR ? CopyResult::replaceFailed : CopyResult::writeFailed, error };
}

/** Copies exactly size bytes from in onto target through the programs' one atomic write, to
    become a file of the given mode; the temporary file goes on any failure. What is neither a
    file nor a folder at target's name makes way first (makeWayFor). */
CopyOutcome copyOnto (juce::InputStream& in, juce::int64 size, const juce::File& target, mode_t mode)
{
    makeWayFor (target);
    platform::FileReplacement replacement (target, platform::FileMode::exactly ((int) mode), platform::TargetLink::refused);
    if (replacement.error() != 0)
        return notWritten (replacement.error());

    std::vector<char> buffer (1 << 16);
    juce::int64 copied = 0;
    for (;;)
    {
        const int got = in.read (buffer.data(), (int) buffer.size());
        if (got <= 0)
            break;
        if (const auto written = replacement.write (buffer.data(), (size_t) got); ! written)
            return { CopyResult::writeFailed, written.error };
        copied += got;
    }

    if (copied != size)
        return { CopyResult::readFailed, 0 };
    if (const auto committed = replacement.commit(); ! committed)
        return notWritten (committed.error);
    return {};
}

/** Copies a regular file (not a link) onto target, as a file of the given mode, or else keeping
    its execute bit as 0755 or 0644. */
CopyOutcome copyRegularFile (const juce::File& source, const juce::File& target, std::optional<mode_t> mode = {})
{
    const auto info = lstatOf (source);
    if (! info.has_value() || ! S_ISREG (info->st_mode))
        return { CopyResult::readFailed, EINVAL };

    juce::FileInputStream in (source);
    if (! in.openedOk())
        return { CopyResult::readFailed, 0 };
    return copyOnto (in, (juce::int64) info->st_size, target, mode.value_or (installedMode ((info->st_mode & 0111) != 0)));
}

/** Makes folder with the folders above it that are missing: 0, or the error number of the first
    that could not be made. */
int makeFolders (const juce::File& folder)
{
    const auto missing = missingFolders (folder, juce::File ("/"));
    for (int i = missing.size(); --i >= 0;)
        if (::mkdir (missing.getReference (i).getFullPathName().toRawUTF8(), 0777) != 0 && errno != EEXIST)
            return errno;

    struct stat info {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return errno;
    return S_ISDIR (info.st_mode) ? 0 : ENOTDIR;
}

/** True when a shortcut, which is a desktop entry, can name a program in folder. */
bool shortcutsCanName (const juce::File& folder)
{
    return platform::desktopExecArgument (folder.getChildFile (names::setupCopy).getFullPathName()).has_value();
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

/** The refusal of an install or move into folder when a folder stands where its manifest goes,
    which no write can replace; empty when there is none. */
juce::String folderAtManifest (const juce::File& folder)
{
    const auto manifest = folder.getChildFile (names::manifest);
    if (const auto info = lstatOf (manifest); ! info.has_value() || ! S_ISDIR (info->st_mode))
        return {};
    return "Could not write " + manifest.getFullPathName() + ": a folder is in its place. Remove that folder, then try again.";
}

/** True when folder holds the manifest of an installation in folder: what a move wrote there. */
bool holdsItsManifest (const juce::File& folder)
{
    const auto xml = readManifest (folder);
    return xml != nullptr && xml->getStringAttribute ("appDir") == folder.getFullPathName();
}

/** The refusal of an operation on an installation whose manifest cannot be read. */
juce::String unreadableManifestMessage (const juce::File& folder, const juce::String& operation, const juce::String& again)
{
    return "Cannot " + operation + " orvek Tornadisk: its list of installed files (" + folder.getChildFile (names::manifest).getFullPathName()
         + ") cannot be read. Repair orvek Tornadisk first, which writes the list again, then " + again + ".";
}

/** What taking back the files an operation made left: "<n> <what> taken back", or how many of
    them were, and which are left where. */
juce::String takenBack (int made, const juce::StringArray& left, const juce::String& what, const juce::File& folder)
{
    if (left.isEmpty())
        return juce::String (made) + " " + what + " taken back";
    return juce::String (made - left.size()) + " of " + juce::String (made) + " " + what + " taken back, "
         + juce::String (left.size()) + " left in " + folder.getFullPathName() + ": " + left.joinIntoString (", ");
}

/** The paths the manifest in folder lists when it is an installation's (an "orvekInstall"
    document the checks of platform/SafeDocument.h take, read without following a link), with the
    manifest's own name; else none. */
juce::StringArray filesListedIn (const juce::File& folder)
{
    const auto xml = readManifest (folder);
    if (xml == nullptr)
        return {};
    auto files = manifestFiles (*xml);
    if (! files.isEmpty())
        files.add (names::manifest);
    return files;
}

/** True when both streams hold the same bytes, read to their ends. */
bool sameBytes (juce::InputStream& a, juce::InputStream& b)
{
    if (a.getTotalLength() >= 0 && b.getTotalLength() >= 0 && a.getTotalLength() != b.getTotalLength())
        return false;

    std::vector<char> bufferA (1 << 16), bufferB (1 << 16);
    for (;;)
    {
        const int gotA = a.read (bufferA.data(), (int) bufferA.size());
        const int gotB = b.read (bufferB.data(), (int) bufferB.size());
        if (gotA != gotB || (gotA > 0 && std::memcmp (bufferA.data(), bufferB.data(), (size_t) gotA) != 0))
            return false;
        if (gotA <= 0)
            return true;
    }
}

/** Whether the regular file at a path holds exactly what an install or move would write there. */
using HoldsWhatGoesThere = std::function<bool (const juce::String& path, const juce::File& file)>;

/** Of the paths, the first at which folder holds something other than a folder that is not the
    installation's: not one of own, not inside a folder an install killed part-way was making (all
    it holds that install made), and not a regular file that holds exactly the bytes that go there
    (what a run killed part-way wrote; writing it again changes nothing). Empty when there is none:
    only then may an install or move write its files there, which replace whatever bears their
    names. */
juce::String firstForeignFile (const juce::File& folder, const juce::StringArray& paths, const juce::StringArray& own,
                               const juce::Array<juce::File>& beingMade, const HoldsWhatGoesThere& holdsWhatGoesThere)
{
    for (const auto& path : paths)
    {
        if (own.contains (path) || ! isPlainRelativePath (path))
            continue;
        const juce::File file (folder.getFullPathName() + "/" + path);
        const auto info = lstatOf (file);
        if (! info.has_value() || S_ISDIR (info->st_mode))
            continue;
        if (std::any_of (beingMade.begin(), beingMade.end(), [&file] (const juce::File& made) { return file.isAChildOf (made); }))
            continue;
        if (S_ISREG (info->st_mode) && holdsWhatGoesThere (path, file))
            continue;
        return file.getFullPathName();
    }
    return {};
}

/** The refusal of a program folder that holds a file the installation did not make. */
juce::String foreignFileMessage (const juce::String& file)
{
    return "This folder cannot be used: it holds " + file + ", which is not a file of orvek Tornadisk and would be replaced. "
           "Move it elsewhere or choose another folder.";
}

/** The refusal of a program folder that is, holds or lies inside a folder the installer manages
    (the menu folder of its shortcuts and the applications folder around it, the desktop, the
    folders of its records): what it writes or removes there would meet the program's files.
    Compared as the file system sees them (folderRelation). Empty when there is none. */
juce::String managedFolderRefusal (const Engine& engine, const juce::File& dir)
{
    const auto keys = engine.keyStore();
    const auto menu = engine.startMenuFolder();
    const auto folderOfHive = [&keys] (const char* hive)
    {
        const auto file = keys.hiveFile (hive);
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
    for (const auto& [folder, what] : managed)
        if (folder != juce::File() && folderRelation (folder, dir) == FolderRelation::inside)
            return refusal ("holds", folder, what);
    return {};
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

/** Clears the program folder, and the folder of each listed file in it, of the temporary files
    writes killed part-way left there (platform::removeReplacementLeftovers): an uninstall or a
    move leaves nothing of the installation's behind, not even in a folder of the user's, which
    stays. */
void removeLeftoversOfKilledWrites (const juce::File& dir, const juce::StringArray& files)
{
    std::set<juce::String> cleared;
    const auto clear = [&cleared] (const juce::File& folder)
    {
        if (cleared.insert (folder.getFullPathName()).second)
            platform::removeReplacementLeftovers (folder);
    };

    clear (dir);
    for (const auto& path : files)
        if (const auto file = childWithoutLinks (dir, path); file != juce::File())
            clear (file.getParentDirectory());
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
    return missingFolders (programFolder, juce::File ("/"));
}

juce::String whyNotWritten (int error)
{
    // The system error's text is the programs' one (platform::writeErrorText); the installer adds
    // what the user can do about it, and a full disk keeps the installer's own question.
    if (error == 0)
        return ".";
    const auto text = ": " + platform::writeErrorText (error) + ".";
    switch (error)
    {
        case ENOSPC:
        case EDQUOT:       return ". Is the disk full?";
        case ENAMETOOLONG: return text + " Choose a shorter folder.";
        case EROFS:
        case EACCES:
        case EPERM:        return text + " Choose a folder you can write to.";
        default:           return text;
    }
}

int copyFileAtomically (const juce::File& source, const juce::File& target, int mode)
{
    const auto outcome = copyRegularFile (source, target, (mode_t) mode);
    if (outcome.result == CopyResult::copied)
        return 0;
    return outcome.error != 0 ? outcome.error : EIO;
}

juce::Array<juce::File> removeEmptyFolders (juce::Array<juce::File> folders)
{
    // A folder's path is longer than its parent's: the longest first empties the way upwards.
    std::sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().length() > b.getFullPathName().length(); });

    juce::Array<juce::File> refused;
    for (const auto& folder : folders)
    {
        if (const auto info = lstatOf (folder); info.has_value() && S_ISDIR (info->st_mode))
        {
            platform::removeReplacementLeftovers (folder);
            // Fails, and keeps it, when not empty; any other failure is the system's refusal.
            if (::rmdir (folder.getFullPathName().toRawUTF8()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
                refused.addIfNotAlreadyThere (folder);
        }
    }
    return refused;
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

    // A move stopped part-way ends first: the installation repaired is then the registered one.
    if (const auto error = endStoppedMove (previous); error.isNotEmpty())
        return error;
    if (const auto refused = folderAtManifest (dir); refused.isNotEmpty())
        return refused;

    // An install never replaces a file it did not make: what bears an installed name must be a
    // file of the installation there (a repair of one whose manifest cannot be read writes over
    // its own, whichever they are).
    const bool sameFolder = previous.installed && previous.options.dir == dir;
    if (! (sameFolder && previous.manifestUnreadable))
    {
        auto own = filesListedIn (dir);
        if (sameFolder)
        {
            own.addArray (previous.files);
            own.add (names::manifest);
        }

        std::map<juce::String, int> entries;
        for (int i = 0; i < zip.getNumEntries(); ++i)
            if (const auto path = installedPathOf (*zip.getEntry (i)); path.isNotEmpty())
                entries.emplace (path, i);
        juce::StringArray paths { names::manifest, names::setupCopy };
        for (const auto& [path, index] : entries)
            paths.add (path);

        const auto holdsWhatGoesThere = [&] (const juce::String& path, const juce::File& file)
        {
            std::unique_ptr<juce::InputStream> wanted;
            if (path == names::setupCopy && isRegularFile (runningInstaller()))
                wanted = std::make_unique<juce::FileInputStream> (runningInstaller());
            else if (const auto entry = entries.find (path); entry != entries.end())
                wanted.reset (zip.createStreamForEntry (entry->second));
            juce::FileInputStream there (file);
            return wanted != nullptr && there.openedOk() && sameBytes (*wanted, there);
        };
        if (const auto foreign = firstForeignFile (dir, paths, own, foldersBeingMade (dir), holdsWhatGoesThere); foreign.isNotEmpty())
            return foreignFileMessage (foreign);
    }

    // The folders this install makes: those an install killed part-way was making here, the
    // program folder's own and every folder the payload's files need. They are recorded before
    // the first is made, so that even a killed install leaves them known.
    auto made = foldersBeingMade (dir);
    for (const auto& folder : ownProgramFolders (dir, defaultOptions().dir))
        made.addIfNotAlreadyThere (folder);
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (const auto path = installedPathOf (*zip.getEntry (i)); path.isNotEmpty())
            if (const auto target = childWithoutLinks (dir, path); target != juce::File())
                for (const auto& folder : missingFolders (target.getParentDirectory(), dir))
                    made.addIfNotAlreadyThere (folder);
    if (std::any_of (made.begin(), made.end(), [] (const juce::File& f) { return ! lstatOf (f).has_value(); }))
        recordFoldersBeingMade (made);

    if (const int error = makeFolders (dir); error != 0)
    {
        removeEmptyFolders (made);
        forgetFoldersBeingMade();
        return "Cannot create the folder " + dir.getFullPathName() + whyNotWritten (error);
    }

    // The folders this installation made: those of the one it updates in the same folder, and
    // the ones made now.
    auto createdFolders = sameFolder ? previous.createdFolders : juce::Array<juce::File>();
    for (const auto& folder : made)
        createdFolders.addIfNotAlreadyThere (folder);

    // The files this install made where nothing was, and that no installation lists: what a
    // failure takes back (a file the installation in this folder lists stays with it).
    juce::StringArray installed;
    juce::Array<juce::File> newFiles;
    const auto isNew = [&] (const juce::String& path, bool existed)
    {
        return ! existed && ! (sameFolder && previous.files.contains (path));
    };
    juce::int64 totalBytes = 0;
    int unchanged = 0, written = 0;
    const int n = zip.getNumEntries();

    // From here on the folder changes: every end says what was done. An install that fails
    // before its manifest is written takes back the files and folders it made: they would
    // belong to no installation.
    const auto finish = [&] (const juce::String& error, bool takeBack)
    {
        auto done = juce::String (written) + " files written, " + juce::String (unchanged) + " unchanged";
        if (takeBack)
        {
            juce::StringArray left;
            for (const auto& file : newFiles)
                if (! removeEntry (file))
                    left.add (file.getRelativePathFrom (dir));
            removeEmptyFolders (made);
            if (left.isEmpty())
                forgetFoldersBeingMade();
            if (! newFiles.isEmpty())
                done << "; " << takenBack (newFiles.size(), left, "new files", dir);
        }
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

        createdFolders.addArray (missingFolders (target.getParentDirectory(), dir));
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

        if (isNew (path, info.has_value()))
            newFiles.add (target);
        platform::setModificationTimeMs (target, entryTimeMs);
        ++written;
    }

    const auto source = runningInstaller();
    const auto copy = dir.getChildFile (names::setupCopy);
    if (source != copy)
    {
        const bool existed = lstatOf (copy).has_value();
        const auto outcome = isRegularFile (source) ? copyRegularFile (source, copy) : CopyOutcome { CopyResult::readFailed, 0 };
        if (outcome.result != CopyResult::copied)
            return finish ("Could not copy the setup to " + copy.getFullPathName()
                               + (outcome.result == CopyResult::writeFailed ? whyNotWritten (outcome.error) : juce::String (".")),
                           true);
        if (isNew (names::setupCopy, existed))
            newFiles.add (copy);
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

    // A manifest that could not be read for being a link, FIFO or the like makes way for the new.
    const auto manifest = dir.getChildFile (names::manifest);
    makeWayFor (manifest);

    if (! writeManifest (options, installed, existingFolders (createdFolders)))
        return finish ("Could not write " + manifest.getFullPathName() + ".", true);

    // The files are in place: every registration step runs, and the first that failed is the
    // operation's error.
    FirstError error;
    if (! writeRegistration (dir, totalBytes + installerBytes))
        error.add (registrationMessage);
    else
        forgetFoldersBeingMade(); // the manifest has them now

    if (! (options.fileType ? registerFileType (dir) : unregisterFileType()))
        error.add (fileTypeMessage);

    error.add (createShortcuts (options));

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

    // A move stopped part-way ends first, so that the same move run again starts afresh or finds
    // itself done.
    if (const auto error = endStoppedMove (state); error.isNotEmpty())
        return error;

    // Compared as the file system sees them: a link to the program folder, or a path through a
    // linked parent, is the program folder, and copying onto it would copy each file onto itself.
    const auto relation = folderRelation (newFolder, oldFolder);
    if (relation == FolderRelation::same)
    {
        log.add (newFolder == oldFolder ? "not moved: " + oldFolder.getFullPathName() + " is the program folder already"
                                        : "not moved: " + newFolder.getFullPathName() + " is the program folder "
                                              + oldFolder.getFullPathName());
        return {};
    }

    if (relation == FolderRelation::inside)
        return "The new program folder cannot be inside the current one.";

    // Without the list of its files a move would take nothing along and register an empty folder.
    if (state.manifestUnreadable)
        return unreadableManifestMessage (oldFolder, "move", "move it");
    if (state.partlyUninstalled)
        return partlyUninstalledMessage;

    if (! newFolder.getFullPathName().startsWithChar ('/'))
        return "Cannot create the folder " + newFolder.getFullPathName() + ".";
    if (! shortcutsCanName (newFolder))
        return unnamableFolderMessage;
    if (const auto refusal = managedFolderRefusal (*this, newFolder); refusal.isNotEmpty())
        return refusal;
    if (const auto refused = folderAtManifest (newFolder); refused.isNotEmpty())
        return refused;

    auto copyList = state.files;
    if (! copyList.contains (names::manifest))
        copyList.add (names::manifest);
    const int m = juce::jmax (1, copyList.size());

    // A move never replaces a file it did not make, nor one of another installation's there.
    const auto holdsItsCopy = [&oldFolder] (const juce::String& path, const juce::File& file)
    {
        const auto source = childWithoutLinks (oldFolder, path);
        return isRegularFile (source) && file.hasIdenticalContentTo (source);
    };
    if (const auto foreign = firstForeignFile (newFolder, copyList, filesListedIn (newFolder), foldersBeingMade (newFolder), holdsItsCopy);
        foreign.isNotEmpty())
        return foreignFileMessage (foreign);

    // The folders the move makes: the new folder's own and those its files need. They are
    // recorded with the move before the first is made, so that a move stopped at any point is
    // known to the next run, which takes it back or finishes it.
    auto createdFolders = ownProgramFolders (newFolder, defaultOptions().dir);
    for (const auto& path : copyList)
        if (const auto destination = childWithoutLinks (newFolder, path); destination != juce::File())
            for (const auto& folder : missingFolders (destination.getParentDirectory(), newFolder))
                createdFolders.addIfNotAlreadyThere (folder);

    const MoveRecord record { oldFolder, newFolder, createdFolders, state.createdFolders };
    if (! recordMove (record))
        return registrationMessage;

    if (const int error = makeFolders (newFolder); error != 0)
    {
        removeEmptyFolders (createdFolders);
        forgetMove();
        return "Cannot create the folder " + newFolder.getFullPathName() + whyNotWritten (error);
    }

    const auto operation = "move to " + newFolder.getFullPathName();

    // A move that fails takes back the copies it made where nothing was, its manifest and the
    // folders it made; the old installation has not been touched, and a file that was there
    // stays. What cannot be taken back stays in the record, for the next run to take back.
    juce::Array<juce::File> copies;
    bool manifestWritten = false;
    const auto takeBackCopies = [&]
    {
        juce::StringArray left;
        for (const auto& c : copies)
            if (! removeEntry (c))
                left.add (c.getRelativePathFrom (newFolder));
        if (manifestWritten && ! removeEntry (newFolder.getChildFile (names::manifest)))
            left.add (names::manifest);
        removeEmptyFolders (createdFolders);
        if (left.isEmpty())
            forgetMove();
        return takenBack (copies.size() + (manifestWritten ? 1 : 0), left, "copies", newFolder) + ", nothing removed";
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
            createdFolders.addArray (missingFolders (destination.getParentDirectory(), newFolder));
            makeFolders (destination.getParentDirectory());
            const bool existed = lstatOf (destination).has_value();
            const auto outcome = copyRegularFile (source, destination);
            if (outcome.result == CopyResult::writeFailed)
                why = whyNotWritten (outcome.error);
            else if (outcome.result != CopyResult::copied)
                why = ".";
            else if (! existed)
                copies.add (destination);
        }

        if (why.isNotEmpty())
        {
            const auto error = "Could not copy " + source.getFullPathName() + " to " + newFolder.getChildFile (path).getFullPathName()
                             + why + " Nothing was removed.";
            log.add (failedLine (operation, takeBackCopies(), error));
            return error;
        }

        platform::setModificationTimeMs (destination, platform::modificationTimeMs (source));
    }

    // The new installation's folders: those made now, and those the moved one made that hold
    // the new folder (a move from a/b/T to a/c/T keeps "a", made by the install, in use).
    auto newFolders = createdFolders;
    for (const auto& folder : state.createdFolders)
        if (folder == newFolder || newFolder.isAChildOf (folder))
            newFolders.addIfNotAlreadyThere (folder);

    // The new manifest is written before anything old goes: when it fails, the copies are
    // taken back and the old installation stays complete.
    auto newOptions = state.options;
    newOptions.dir = newFolder;
    if (! writeManifest (newOptions, state.files, existingFolders (newFolders)))
    {
        const auto error = "Could not write the manifest in " + newFolder.getFullPathName() + ".";
        log.add (failedLine (operation, takeBackCopies(), error));
        return error;
    }
    manifestWritten = true;

    juce::int64 total = 0;
    for (const auto& path : state.files)
        if (const auto file = childWithoutLinks (newFolder, path); isRegularFile (file))
            total += file.getSize();

    // The registration names the new folder in one change, before anything old goes: a move
    // stopped before it is taken back by the next run, one stopped after it finished.
    if (! writeRegistration (newFolder, total))
    {
        log.add (failedLine (operation, takeBackCopies(), registrationMessage));
        return registrationMessage;
    }

    const auto error = finishMove (record, newOptions, state.files);
    const auto moved = oldFolder.getFullPathName() + " -> " + newFolder.getFullPathName();
    log.add (error.isEmpty() ? "moved " + moved : failedLine (operation, "the files moved " + moved, error));
    report (progress, 1.0f, "done");
    return error;
}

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

    if (! state.installed)
        return notInstalledMessage;

    const auto dir = state.options.dir;
    if (isRunning (dir))
        return runningMessage;

    if (const auto error = endStoppedMove (state); error.isNotEmpty())
        return error;

    // Without the list of its files an uninstall would drop the registration and leave every
    // file; only a folder that is gone, or holds nothing but the manifest, can go without it.
    if (state.manifestUnreadable && holdsMoreThanTheManifest (dir))
        return unreadableManifestMessage (dir, "uninstall", "uninstall it");

    // Everything is tried; the first thing that stayed is the operation's error.
    FirstError error;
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
    // inside the program folder first, then, once nothing listed is left, the manifest, and the
    // program folder with those above it last. A folder the system refuses to remove is said.
    juce::Array<juce::File> inside, outside;
    for (const auto& folder : state.createdFolders)
        (folder.isAChildOf (dir) ? inside : outside).add (folder);
    auto refused = removeEmptyFolders (inside);

    // The manifest's own name, whatever is there (a link is removed itself).
    const auto manifest = dir.getChildFile (names::manifest);
    if (left.isEmpty() && refused.isEmpty())
    {
        if (removeEntry (manifest))
            refused.addArray (removeEmptyFolders (outside));
        else
            error.add (unlessRemoved (false, manifest));
    }
    for (const auto& folder : refused)
        error.add ("Could not remove " + folder.getFullPathName() + ".");

    // Until everything is gone the installation stays registered, with a manifest of what is
    // left, so that an uninstall run again removes the rest.
    const bool allGone = left.isEmpty() && refused.isEmpty() && ! lstatOf (manifest).has_value();
    if (! allGone && lstatOf (dir).has_value())
        writeManifest (state.options, left, existingFolders (state.createdFolders), true);

    error.add (removeShortcuts());
    if (! unregisterFileType())
        error.add ("Could not remove the .tornadisk file type.");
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
