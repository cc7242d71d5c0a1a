/*
 * Shared steps of the installer's operations. Entries are examined with lstat, so a link is judged
 * as itself and not as what it points to. Files are written into a platform::FileReplacement that
 * is committed only once the whole expected size was read. Folders are made from the highest
 * missing one down and removed deepest first. Message helpers turn outcomes into the text the log
 * and the user see.
 */
#include "installer/OperationSteps.h"

#include "installer/SafePaths.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::setup
{

const juce::String registrationMessage ("Could not write the registration of orvek Tornadisk.");
const juce::String fileTypeMessage ("Could not register the .tornadisk file type.");

mode_t installedMode (bool executable) noexcept
{
    // Chosen at 431 from the source's execute bits: any one of them gives 0755, none gives 0644.
    return executable ? 0755 : 0644;
}

std::optional<struct stat> lstatOf (const juce::File& file)
{
    struct stat info {};
    // An empty File or any lstat failure (missing entry, no permission) gives nullopt, which
    // callers here read as "not there".
    if (file == juce::File() || ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    return info;
}

bool isRegularFile (const juce::File& file)
{
    const auto info = lstatOf (file);
    return info.has_value() && S_ISREG (info->st_mode);
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    const auto infoA = lstatOf (a), infoB = lstatOf (b);
    // Either entry missing gives false, so two absent paths are never the same file.
    return infoA.has_value() && infoB.has_value() && platform::isSameFile (*infoA, *infoB);
}

bool removeEntry (const juce::File& file)
{
    const auto info = lstatOf (file);
    // Nothing there counts as removed.
    if (! info.has_value())
        return true;
    const auto& path = file.getFullPathName();
    // A folder is rmdir'd and anything else (file, link) unlinked; a failed call still counts when
    // the entry is gone by the second lstat.
    return (S_ISDIR (info->st_mode) ? ::rmdir (path.toRawUTF8()) : ::unlink (path.toRawUTF8())) == 0 || ! lstatOf (file).has_value();
}

juce::String unlessRemoved (bool removed, const juce::File& file)
{
    return removed ? juce::String() : "Could not remove " + file.getFullPathName() + ".";
}

void makeWayFor (const juce::File& file)
{
    // Only an entry that is neither a regular file nor a folder, such as a link, is unlinked, so
    // the write does not meet a link at the target; a folder stays, and the write then fails with
    // EISDIR, which 392 turns into replaceFailed.
    if (const auto info = lstatOf (file); info.has_value() && ! S_ISREG (info->st_mode) && ! S_ISDIR (info->st_mode))
        ::unlink (file.getFullPathName().toRawUTF8());
}

namespace
{
/** A write refused or failed with error: a folder in the way cannot be replaced. */
CopyOutcome notWritten (int error)
{
    return { error == EISDIR ? CopyResult::replaceFailed : CopyResult::writeFailed, error };
}
} // namespace

CopyOutcome copyOnto (juce::InputStream& in, juce::int64 size, const juce::File& target, mode_t mode)
{
    makeWayFor (target);
    platform::FileReplacement replacement (target, platform::FileMode::exactly ((int) mode), platform::TargetLink::refused);
    if (replacement.error() != 0)
        return notWritten (replacement.error());

    // A 64 KiB buffer (1 << 16 = 65536 bytes).
    std::vector<char> buffer (1 << 16);
    juce::int64 copied = 0;
    for (;;)
    {
        const int got = in.read (buffer.data(), (int) buffer.size());
        // Zero is the end of the stream and a negative count a read error; both end the loop, and
        // the size check below tells them apart from a full read.
        if (got <= 0)
            break;
        if (const auto written = replacement.write (buffer.data(), (size_t) got); ! written)
            return { CopyResult::writeFailed, written.error };
        copied += got;
    }

    // The total is checked against the size taken before reading, and the replacement is not
    // committed on a mismatch: size 100 with reads of 60 then 0 gives copied 60, so readFailed
    // with no errno.
    if (copied != size)
        return { CopyResult::readFailed, 0 };
    if (const auto committed = replacement.commit(); ! committed)
        return notWritten (committed.error);
    return {};
}

CopyOutcome copyRegularFile (const juce::File& source, const juce::File& target, std::optional<mode_t> mode)
{
    const auto info = lstatOf (source);
    // Only a regular file is copied; a link or folder as source is readFailed with EINVAL.
    if (! info.has_value() || ! S_ISREG (info->st_mode))
        return { CopyResult::readFailed, EINVAL };

    juce::FileInputStream in (source);
    if (! in.openedOk())
        return { CopyResult::readFailed, 0 };
    // Without a given mode the execute bits decide (mask 0111): source 0700 gives 0755, 0600 gives
    // 0644.
    return copyOnto (in, (juce::int64) info->st_size, target, mode.value_or (installedMode ((info->st_mode & 0111) != 0)));
}

int makeFolders (const juce::File& folder)
{
    // missing lists folders deepest first, so the loop from its end makes the highest missing one
    // first; EEXIST is accepted when the folder appeared meanwhile.
    const auto missing = missingFolders (folder, juce::File ("/"));
    for (int i = missing.size(); --i >= 0;)
        if (::mkdir (missing.getReference (i).getFullPathName().toRawUTF8(), 0777) != 0 && errno != EEXIST)
            return errno;

    struct stat info {};
    // stat, not lstat: a link to a folder counts as the folder; the result is 0, ENOTDIR, or the
    // errno of the failed step.
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return errno;
    return S_ISDIR (info.st_mode) ? 0 : ENOTDIR;
}

juce::String takenBack (int made, const juce::StringArray& left, const juce::String& what, const juce::File& folder)
{
    // With made 5 and left {a, b}: "3 of 5 files taken back, 2 left in /x: a, b".
    if (left.isEmpty())
        return juce::String (made) + " " + what + " taken back";
    return juce::String (made - left.size()) + " of " + juce::String (made) + " " + what + " taken back, "
         + juce::String (left.size()) + " left in " + folder.getFullPathName() + ": " + left.joinIntoString (", ");
}

juce::StringArray filesListedIn (const juce::File& folder)
{
    const auto xml = readManifest (folder);
    if (xml == nullptr)
        return {};
    auto files = manifestFiles (*xml);
    // The manifest is added only when it lists files, so an empty listing stays empty and a caller
    // removes nothing.
    if (! files.isEmpty())
        files.add (names::manifest);
    return files;
}

void report (const ProgressCallback& progress, float fraction, const juce::String& item)
{
    if (progress)
        progress (fraction, item);
}

void removeLeftoversOfKilledWrites (const juce::File& dir, const juce::StringArray& files)
{
    std::set<juce::String> cleared;
    const auto clear = [&cleared] (const juce::File& folder)
    {
        // Each distinct folder is cleared once: dir itself and the parent of every listed path
        // that resolves without links.
        if (cleared.insert (folder.getFullPathName()).second)
            platform::removeReplacementLeftovers (folder);
    };

    clear (dir);
    for (const auto& path : files)
        if (const auto file = childWithoutLinks (dir, path); file != juce::File())
            clear (file.getParentDirectory());
}

juce::String makeEntries (const Engine& engine, const InstallState& state, const juce::String& withoutDesktop)
{
    EveryError error;
    // The file type only when the options ask for it; shortcut errors are added in any case, and
    // both are joined by EveryError.
    if (state.options.fileType && ! engine.registerFileType (state.options.dir))
        error.add (fileTypeMessage);
    error.add (engine.makeShortcuts (state.options, state.files, state.createdFolders, state.version, withoutDesktop));
    return error.text;
}

juce::Array<juce::File> existingFolders (const juce::Array<juce::File>& folders)
{
    juce::Array<juce::File> kept;
    std::set<juce::String> seen;
    for (const auto& folder : folders)
        if (const auto info = lstatOf (folder); info.has_value() && S_ISDIR (info->st_mode) && seen.insert (folder.getFullPathName()).second)
            kept.add (folder);
    return kept;
}

juce::String failedLine (const juce::String& operation, const juce::String& done, const juce::String& error)
{
    // For example "finishing the stopped move /a -> /b failed (the files moved): " followed by the
    // error.
    return operation + " failed (" + done + "): " + error;
}

juce::Array<juce::File> missingFolders (const juce::File& folder, const juce::File& stop)
{
    juce::Array<juce::File> missing;
    // Walks up while nothing is there, stopping at stop or outside it; with /a present, /a/b/c
    // gives [/a/b/c, /a/b].
    for (auto f = folder; f != stop && f.isAChildOf (stop) && ! lstatOf (f).has_value(); f = f.getParentDirectory())
        missing.add (f);
    return missing;
}

juce::Array<juce::File> ownProgramFolders (const juce::File& programFolder, const juce::File& defaultFolder)
{
    // At the default folder the folder and its parent count as its own; elsewhere only those
    // missing now.
    if (programFolder == defaultFolder)
        return { programFolder, programFolder.getParentDirectory() };
    return missingFolders (programFolder, juce::File ("/"));
}

juce::Array<juce::File> ownRecordedFolders (const juce::File& programFolder, const juce::StringArray& paths)
{
    std::set<juce::String> named;
    for (const auto& path : paths)
        if (path.startsWithChar ('/'))
            named.insert (juce::File (path).getFullPathName());

    // True when every folder from programFolder's parent up to, not including, above is named in
    // paths and none is root; with above equal to the parent there is nothing between, so it is
    // true.
    const auto unbrokenUpTo = [&] (const juce::File& above)
    {
        for (auto f = programFolder.getParentDirectory(); f != above; f = f.getParentDirectory())
            if (named.count (f.getFullPathName()) == 0 || f.getFullPathName() == "/")
                return false;
        return true;
    };

    juce::Array<juce::File> folders;
    std::set<juce::String> added;
    const auto add = [&folders, &added] (const juce::File& folder)
    {
        if (added.insert (folder.getFullPathName()).second)
            folders.add (folder);
    };
    // Only absolute paths: a folder is kept when it is programFolder, an ancestor other than "/"
    // reached through recorded folders, or a descendant reached without links; each is added once.
    for (const auto& path : paths)
    {
        if (! path.startsWithChar ('/'))
            continue;
        const juce::File folder (path);
        if (folder == programFolder
            || (programFolder.isAChildOf (folder) && folder.getFullPathName() != "/" && unbrokenUpTo (folder)))
        {
            add (folder);
        }
        else if (folder.isAChildOf (programFolder)
                 && childWithoutLinks (programFolder, folder.getRelativePathFrom (programFolder)) == folder)
        {
            add (folder);
        }
    }
    return folders;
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
        // A full disk or quota gives only the installer's question, without the system text.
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
    // A failure with no errno, such as a short read, becomes EIO, so 0 means copied.
    return outcome.error != 0 ? outcome.error : EIO;
}

juce::Array<juce::File> removeEmptyFolders (juce::Array<juce::File> folders)
{
    // A folder's path is longer than its parent's: the longest first empties the way upwards.
    std::sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().length() > b.getFullPathName().length(); });

    juce::Array<juce::File> refused;
    // Sorted by path length, /a/b/c (6) comes before /a/b (4), so a child goes before its parent
    // can be tried.
    for (const auto& folder : folders)
    {
        if (const auto info = lstatOf (folder); info.has_value() && S_ISDIR (info->st_mode))
        {
            // Replacement leftovers are cleared first, so a folder holding only them can go; the
            // returned list holds the folders whose rmdir failed for a reason other than not being
            // empty or being gone.
            platform::removeReplacementLeftovers (folder);
            // Fails, and keeps it, when not empty; any other failure is the system's refusal.
            if (::rmdir (folder.getFullPathName().toRawUTF8()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
                refused.addIfNotAlreadyThere (folder);
        }
    }
    return refused;
}

} // namespace qv::setup
