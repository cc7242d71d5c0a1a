#include "platform/TreeCopy.h"

#include "platform/FileAccess.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/TemporaryFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv::platform
{
namespace
{
constexpr size_t blockBytes = 1 << 20;

std::string joinPath (const std::string& folder, const std::string& name)
{
    return ! folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

/** A path that reaches the file open at fd, whatever its mode lets this process read. */
std::string pathOfDescriptor (int fd)
{
    return "/proc/self/fd/" + std::to_string (fd);
}

/** Why something could not be read, as the end of a sentence that begins with its path. */
juce::String unreadText (int error)
{
    switch (error)
    {
        case EACCES:
        case EPERM:  return "it could not be read: reading it is not permitted";
        case EIO:    return "it could not be read: the disk could not read it";
        default:     return "it could not be read: " + juce::String (std::strerror (error));
    }
}

/** A copy that failed at reading its original, or at making its copy or putting it in place. */
TreeCopyResult failedReading (int error)
{
    return { TreeCopyEnd::failed, error, unreadText (error) };
}

TreeCopyResult failedMaking (int error)
{
    return { TreeCopyEnd::failed, error, "its copy could not be made: " + writeErrorText (error) };
}

/** A copy that failed at the entry whose copy is at path (where it will be once in place): what
    could not be done to it ("made", "written") and why. */
TreeCopyResult failedAt (const std::string& path, const char* what, int error)
{
    return { TreeCopyEnd::failed, error, pathText (path) + " could not be " + what + ": " + writeErrorText (error) };
}

/** True for the error of an ACL the copy's file system refuses to hold (ENOTSUP, the same number
    as EOPNOTSUPP; EPERM): the original's access cannot be kept there, so its entry is left out.
    Any other error of giving an ACL is the disk failing the copy. */
bool accessListRefused (int error)
{
    return error == ENOTSUP || error == EPERM;
}

/** Why an entry whose ACL was refused is left out. */
juce::String accessListText (int error)
{
    return "its access control list could not be given: " + writeErrorText (error);
}

/** Gives the folder or file open at fd the times of info. */
void giveTimes (int fd, const struct stat& info)
{
    const timespec times[2] { info.st_atim, info.st_mtim };
    ::futimens (fd, times);
}

/** What a copy or its merge tells as it goes: the entries it leaves out, told to rules.leftOut,
    and the first step that failed, which ends it. */
class CopyReport
{
public:
    explicit CopyReport (const TreeCopyRules& copyRules) : rules (copyRules) {}

    /** Why it could not go on, once a step of it failed. */
    const std::optional<TreeCopyResult>& failure() const noexcept { return failed; }

protected:
    void leaveOut (const std::string& original, const std::string& copy, const juce::String& reason)
    {
        if (rules.leftOut)
            rules.leftOut ({ pathText (original), pathText (copy), reason });
    }

    void fail (TreeCopyResult result)
    {
        if (! failed)
            failed = std::move (result);
    }

    const TreeCopyRules& rules;
    std::optional<TreeCopyResult> failed;
};

/** The entries of one tree copied into a folder of the copy, as TreeCopy.h says. */
class Copier : public CopyReport
{
public:
    /** made: the copy's own folder, which is never copied into itself (a target inside its
        original). */
    Copier (const TreeCopyRules& copyRules, const struct stat& made) : CopyReport (copyRules), own (made) {}

    /** True once the copy is to stop: asked of rules.shouldStop, and kept. */
    bool stopAsked()
    {
        if (! stopped && rules.shouldStop)
            stopped = rules.shouldStop();
        return stopped;
    }

    /** The original name of each entry at the top of the copy, by its name in the copy. */
    const std::map<std::string, std::string>& topOriginals() const noexcept { return originals; }

    /** Copies the entries of the open folder from (its path fromPath) into the open folder to (the
        path toPath its copy will have), level folders below the top. */
    void copyEntries (int from, int to, const std::string& fromPath, const std::string& toPath, int level)
    {
        const auto names = entryNamesAt (from);
        if (! names.has_value())
        {
            leaveOut (fromPath, toPath, unreadText (errno));
            return;
        }

        for (const auto& name : *names)
        {
            if (failed || stopAsked())
                return;

            const auto copyName = level == 0 && rules.topName ? rules.topName (name) : name;
            if (copyName.empty())
                continue;
            if (level == 0)
                originals.emplace (copyName, name);
            copyEntry (from, to, name, copyName, joinPath (fromPath, name), joinPath (toPath, copyName), level);
        }
    }

private:
    /** An entry of the copy that could not be made (error, from the call that made it): where
        another entry's copy took its name (EEXIST), it is left out; else the copy fails. */
    void notMade (const std::string& original, const std::string& copy, int error)
    {
        if (error == EEXIST)
            leaveOut (original, copy, "it could not be made: " + writeErrorText (error));
        else
            fail (failedAt (copy, "made", error));
    }

    /** An entry whose access could not be given: refused, it is left out; else the copy fails.
        Its caller removes it either way. */
    void accessNotGiven (const std::string& original, const std::string& copy, int error)
    {
        if (accessListRefused (error))
            leaveOut (original, copy, accessListText (error));
        else
            fail (failedAt (copy, "given its access control list", error));
    }

    void copyEntry (int from, int to, const std::string& name, const std::string& copyName, const std::string& original,
                    const std::string& copy, int level)
    {
        struct stat info {};
        if (::fstatat (from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (errno != ENOENT)  // gone since it was listed: nothing to copy
                leaveOut (original, copy, unreadText (errno));
            return;
        }
        if (isSameFile (info, own))
            return;

        if (S_ISLNK (info.st_mode))
            copyLink (from, to, name, copyName, info, original, copy);
        else if (S_ISDIR (info.st_mode))
            copyFolder (from, to, name, copyName, info, original, copy, level);
        else if (S_ISREG (info.st_mode))
            copyFile (from, to, name, copyName, original, copy);
        else
            leaveOut (original, copy, "it is not a file, folder or link (a FIFO, socket or device)");
    }

    void copyLink (int from, int to, const std::string& name, const std::string& copyName, const struct stat& info,
                   const std::string& original, const std::string& copy)
    {
        std::string text (PATH_MAX, '\0');
        const auto length = ::readlinkat (from, name.c_str(), text.data(), text.size());
        if (length <= 0 || (size_t) length >= text.size())
        {
            leaveOut (original, copy, unreadText (length < 0 ? errno : ENAMETOOLONG));
            return;
        }
        text.resize ((size_t) length);

        if (::symlinkat (text.c_str(), to, copyName.c_str()) != 0)
        {
            notMade (original, copy, errno);
            return;
        }

        // Its owner and group where they may be given (else at least its group), and its times.
        if (::fchownat (to, copyName.c_str(), info.st_uid, info.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
            [[maybe_unused]] const auto grouped = ::fchownat (to, copyName.c_str(), (uid_t) -1, info.st_gid, AT_SYMLINK_NOFOLLOW);
        const timespec times[2] { info.st_atim, info.st_mtim };
        ::utimensat (to, copyName.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    void copyFolder (int from, int to, const std::string& name, const std::string& copyName, const struct stat& info,
                     const std::string& original, const std::string& copy, int level)
    {
        if (level + 1 > deepestCopiedLevel)
        {
            leaveOut (original, copy, "it lies more than " + juce::String (deepestCopiedLevel) + " folders deep");
            return;
        }

        const int in = ::openat (from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
        {
            leaveOut (original, copy, unreadText (errno));
            return;
        }

        // Open to its maker alone while it is filled, whatever its original's mode.
        const bool made = ::mkdirat (to, copyName.c_str(), 0700) == 0;
        const int out = made ? ::openat (to, copyName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (out < 0)
        {
            notMade (original, copy, errno);
            if (made)  // never what stood at the name before (another entry's copy)
                ::unlinkat (to, copyName.c_str(), AT_REMOVEDIR);
            ::close (in);
            return;
        }

        copyEntries (in, out, original, copy, level + 1);

        // Its mode last, once it is filled; a stopped or failed copy goes whole.
        if (! stopped && ! failed)
        {
            if (const auto error = access::giveCopyItsAccess (pathOfDescriptor (in), info, out); error != 0)
            {
                accessNotGiven (original, copy, error);
                removeOwnTreeAt (to, copyName);
            }
            else
            {
                giveTimes (out, info);
            }
        }
        ::close (out);
        ::close (in);
    }

    void copyFile (int from, int to, const std::string& name, const std::string& copyName, const std::string& original,
                   const std::string& copy)
    {
        // Never blocking on what came to stand at the name since it was looked at (a FIFO).
        const int in = ::openat (from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (in < 0 || ::fstat (in, &info) != 0)
        {
            leaveOut (original, copy, unreadText (errno));
            if (in >= 0)
                ::close (in);
            return;
        }
        if (! S_ISREG (info.st_mode))
        {
            leaveOut (original, copy, "it is not a file, folder or link (a FIFO, socket or device)");
            ::close (in);
            return;
        }

        // Open to its writer alone from its first byte (a folder's default ACL masked to 0600).
        const int out = ::openat (to, copyName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0)
        {
            notMade (original, copy, errno);
            ::close (in);
            return;
        }

        bool kept = copyBytes (in, out, original, copy);
        if (kept)
        {
            if (const auto error = access::giveCopyItsAccess (pathOfDescriptor (in), info, out); error != 0)
            {
                accessNotGiven (original, copy, error);
                kept = false;
            }
            else
            {
                giveTimes (out, info);
            }
        }
        // A file server may report a write that failed only at the close.
        if (::close (out) != 0 && errno != EINTR && kept)
        {
            fail (failedAt (copy, "written", errno));
            kept = false;
        }
        if (! kept)
            ::unlinkat (to, copyName.c_str(), 0);
        ::close (in);
    }

    /** Copies the bytes of in to out, asking for a stop between blocks; true when they are all
        copied. An original that cannot be read is left out; a write that fails fails the copy. */
    bool copyBytes (int in, int out, const std::string& original, const std::string& copy)
    {
        buffer.resize (blockBytes);
        for (;;)
        {
            if (stopAsked())
                return false;

            const auto got = ::read (in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                leaveOut (original, copy, unreadText (errno));
                return false;
            }
            if (got == 0)
                return true;

            for (size_t done = 0; done < (size_t) got;)
            {
                const auto written = ::write (out, buffer.data() + done, (size_t) got - done);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                {
                    fail (failedAt (copy, "written", written < 0 ? errno : ENOSPC));
                    return false;
                }
                done += (size_t) written;
            }
        }
    }

    const struct stat own;
    std::vector<char> buffer;
    bool stopped = false;
    std::map<std::string, std::string> originals;
};

/** What a folder that stands where a copy merges (standing, granting its group and others what
    grantedBefore holds: access::grantedToGroupAndOthers) grants its group and others (mode bits
    077) once it is given its original's access: what the original grants, never more than the
    folder granted before, and to a group the folder did not have, no more than it granted
    others. */
int grantedOnceMerged (const struct stat& original, const struct stat& standing, int grantedBefore)
{
    const auto group = standing.st_gid == original.st_gid ? (grantedBefore >> 3) & 7 : grantedBefore & 7;
    return (int) original.st_mode & ((group << 3) | (grantedBefore & 7));
}

/** True for the error of a move into a place that refuses it: another file system, which no
    rename reaches (EXDEV), a read-only disk, a folder this user may not write or an entry it may
    not change. Not a disk that fails (full, a quota, an I/O error). */
bool placeRefuses (int error)
{
    return error == EXDEV || error == EROFS || error == EACCES || error == EPERM;
}

/** Why nothing could be merged through a link into a place that refuses it (error), as the end of
    a sentence. */
juce::String refusedThroughLinkText (int error)
{
    return "a link stands at its place into a folder it cannot be moved into: "
         + (error == EXDEV ? juce::String ("that folder is on another file system") : writeErrorText (error));
}

/** Moves the entries of a whole copy into a folder that stands at its target, as copyTreeInto
    says: renames only, never asked to stop. */
class Merger : public CopyReport
{
public:
    /** originals: the original name of each entry at the top of the copy, by its copy's name. */
    Merger (const TreeCopyRules& copyRules, const std::map<std::string, std::string>& topOriginals)
        : CopyReport (copyRules), originals (topOriginals) {}

    /** Moves the entries of the copy's folder open at copy into the standing folder open at into
        (the path toPath; the original's fromPath), then gives into what copy holds beside them:
        its owner, group, ACLs, attributes and mode, and its times, granting its group and others
        no more than it did (grantedOnceMerged). */
    void mergeFolder (int copy, int into, const std::string& fromPath, const std::string& toPath, int level)
    {
        struct stat ours {}, standing {};
        const auto names = ::fstat (copy, &ours) == 0 && ::fstat (into, &standing) == 0 ? entryNamesAt (copy) : std::nullopt;
        if (! names.has_value())
        {
            fail (failedAt (toPath, "merged", errno));
            return;
        }

        // Open to its owner while it is emptied (a move out of it writes it); the mode it had is
        // what into takes.
        if ((ours.st_mode & 0300) != 0300)
            ::fchmod (copy, (ours.st_mode | 0300) & 07777);

        // Into too, whatever its mode (a read-only folder a killed merge moved in), granting the
        // others already no more than it will once merged: a merge that ends part-way leaves no
        // entry open to more than it was. (With an ACL, the mode's group bits are its mask.)
        const auto granted = grantedOnceMerged (ours, standing, access::grantedToGroupAndOthers (into, standing));
        if (const auto open = (mode_t) (S_IRWXU | granted); (standing.st_mode & 07777) != open)
            ::fchmod (into, open);

        const auto movedBefore = moves;
        for (const auto& name : *names)
        {
            const auto original = level == 0 && originals.count (name) != 0 ? originals.at (name) : name;
            mergeEntry (copy, into, name, joinPath (fromPath, original), joinPath (toPath, name), level);
            if (failed || refusal != 0)
            {
                // Its owner's own bits back, for the merge done again; a place that refused the
                // merge before anything moved in keeps the mode it had.
                ::fchmod (into, refusal != 0 && moves == movedBefore ? standing.st_mode & 07777 : (standing.st_mode & 07700) | (mode_t) granted);
                return;
            }
        }

        const auto error = access::giveCopyItsAccess (pathOfDescriptor (copy), ours, into, granted);
        if (error != 0 && ! accessListRefused (error))
        {
            notMoved (toPath, "given its access control list", error);
            return;
        }
        if (error != 0)
            leaveOut (fromPath, toPath, accessListText (error));
        giveTimes (into, ours);
    }

private:
    /** A step at path that failed (what could not be done, and error): in a place a link the user
        keeps leads to, a refusal of that place (placeRefuses) ends the merge into it, which the
        link's own merge tells and passes over; anything else fails the merge. */
    void notMoved (const std::string& path, const char* what, int error)
    {
        if (throughLinks > 0 && placeRefuses (error))
        {
            if (refusal == 0)
                refusal = error;
        }
        else
        {
            fail (failedAt (path, what, error));
        }
    }

    void mergeEntry (int copy, int into, const std::string& name, const std::string& original, const std::string& path, int level)
    {
        // A link the user keeps at the name stands for what it leads to, as the programs' writers
        // take it: a folder there is merged into, a file written through.
        struct stat ours {}, standing {}, reached {};
        if (::fstatat (copy, name.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0)
        {
            fail (failedAt (path, "moved into place", errno));
            return;
        }
        const bool stands = ::fstatat (into, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0;
        if (! stands && errno != ENOENT)
        {
            notMoved (path, "moved into place", errno);
            return;
        }
        const bool linked = stands && S_ISLNK (standing.st_mode);
        const bool folderStands = stands && (linked ? ::fstatat (into, name.c_str(), &reached, 0) == 0 && S_ISDIR (reached.st_mode)
                                                    : S_ISDIR (standing.st_mode));
        const bool folder = S_ISDIR (ours.st_mode);
        if (linked && S_ISREG (ours.st_mode))
            writeThroughLink (copy, name, original, path);
        else if (stands && folder != folderStands)
            leaveOut (original, path, folder ? "a file or link stands at its place" : "a folder stands at its place");
        else if (folder)
            moveFolder (copy, into, name, ours, stands, linked, original, path, level);
        else if (::renameat (copy, name.c_str(), into, name.c_str()) != 0)  // replaces what stands
            notMoved (path, "moved into place", errno);
        else
            ++moves;
    }

    /** A file of the copy where the user keeps a link: written through it to the file it leads to
        as the programs' writers write (FileReplacement: that file keeps its mode, owner, ACL and
        attributes), and the link stays. Where the writers would not write (a link that leads to
        no file, a place not writable) the link and what it leads to stay as they are, and are
        told. */
    void writeThroughLink (int copy, const std::string& name, const std::string& original, const std::string& path)
    {
        const auto target = fileOfBytes (path);
        if (! target.has_value())
        {
            leaveOut (original, path, "a link stands at its place, and its path is not UTF-8");
            return;
        }

        juce::MemoryBlock bytes;
        const int in = ::openat (copy, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool read = in >= 0 && juce::File (pathOfDescriptor (in)).loadFileAsData (bytes);
        const auto readError = in < 0 ? errno : EIO;
        if (in >= 0)
            ::close (in);
        if (! read)
        {
            fail (failedAt (path, "moved into place", readError));
            return;
        }

        const auto written = replaceFileAtomically (*target, bytes.getData(), bytes.getSize(), newFileMode, TargetLink::writtenThrough);
        switch (written.error)
        {
            case 0:
                break;
            case ENOLINK: case ELOOP: case EISDIR: case EINVAL: case EACCES: case EPERM: case EROFS:
                leaveOut (original, path, "it could not be written through the link at its place: " + writeErrorText (written));
                break;
            default:
                fail ({ TreeCopyEnd::failed, written.error, pathText (path) + " could not be written: " + writeErrorText (written) });
        }
    }

    /** A folder of the copy: merged into the one that stands at its name (linked: the one a link
        there leads to), else moved in whole. A link into a place that refuses the merge (another
        file system, a read-only or shared folder: placeRefuses) stays as it is, with what it
        leads to, and is told: the merge goes on without it, as it does past a file link such a
        place refuses. */
    void moveFolder (int copy, int into, const std::string& name, const struct stat& ours, bool stands, bool linked,
                     const std::string& original, const std::string& path, int level)
    {
        const int from = ::openat (copy, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (from < 0)
        {
            fail (failedAt (path, "moved into place", errno));
            return;
        }

        if (stands)
        {
            throughLinks += linked ? 1 : 0;
            const int to = ::openat (into, name.c_str(), O_RDONLY | O_DIRECTORY | (linked ? 0 : O_NOFOLLOW) | O_CLOEXEC);
            if (to < 0)
                notMoved (path, "moved into place", errno);
            else
                mergeFolder (from, to, original, path, level + 1);
            if (linked)
            {
                --throughLinks;
                if (refusal != 0)
                    leaveOut (original, path, refusedThroughLinkText (std::exchange (refusal, 0)));
            }
            if (to >= 0)
                ::close (to);
        }
        else
        {
            // A folder moved to another folder has its ".." written: open to its owner while it
            // moves, then its mode and times as they were.
            const bool locked = (ours.st_mode & S_IWUSR) == 0;
            if (locked)
                ::fchmod (from, (ours.st_mode | S_IWUSR) & 07777);
            if (::renameat (copy, name.c_str(), into, name.c_str()) != 0)
                notMoved (path, "moved into place", errno);
            else
                ++moves;
            if (locked)
                ::fchmod (from, ours.st_mode & 07777);
            giveTimes (from, ours);
        }
        ::close (from);
    }

    const std::map<std::string, std::string>& originals;
    int throughLinks = 0;  // the links the user keeps that the merge is in, one in another
    int refusal = 0;       // the error a place a link leads to refused the merge with, until told
    size_t moves = 0;      // the entries moved in so far
};

/** Puts the whole copy (temporaryName in the open folder) at name, never over anything that
    stands there. */
TreeCopyResult renameIntoPlace (int folderFd, const std::string& temporaryName, const std::string& name)
{
    if (::renameat2 (folderFd, temporaryName.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) == 0)
        return { TreeCopyEnd::copied };

    auto error = errno;
    if (error == EINVAL || error == ENOSYS)
    {
        // A file system that cannot rename without replacing: only where nothing stands just
        // before (a rename of a folder fails over anything but an empty folder).
        struct stat standing {};
        if (::fstatat (folderFd, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0)
            return { TreeCopyEnd::targetExists };
        error = ::renameat (folderFd, temporaryName.c_str(), folderFd, name.c_str()) == 0 ? 0 : errno;
        if (error == 0)
            return { TreeCopyEnd::copied };
    }
    if (error == EEXIST || error == ENOTEMPTY)
        return { TreeCopyEnd::targetExists };
    return failedMaking (error);
}

/** Whether a copy may go into a folder that stands at its target. */
enum class Standing { refused, mergedInto };

/** copyTreeWhole, and copyTreeInto where a folder stands at to (TreeCopy.h). */
TreeCopyResult copyTree (const juce::File& from, const juce::File& to, const TreeCopyRules& rules, Standing standing)
{
    const auto fromPath = from.getFullPathName().toStdString();
    const auto toPath = to.getFullPathName().toStdString();
    const auto name = to.getFileName().toStdString();
    if (fromPath.empty() || fromPath.front() != '/' || toPath.empty() || toPath.front() != '/' || name.empty()
        || name == "." || name == "..")
        return failedMaking (EINVAL);

    const int origin = ::open (fromPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat originInfo {};
    if (origin < 0 || ::fstat (origin, &originInfo) != 0)
    {
        const auto error = errno;
        if (origin >= 0)
            ::close (origin);
        return failedReading (error);
    }

    const auto parent = to.getParentDirectory();
    [[maybe_unused]] const auto madeParent = parent.createDirectory();
    const int folderFd = ::open (parent.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
    {
        const auto error = errno;
        ::close (origin);
        return failedMaking (error);
    }

    const auto finish = [origin, folderFd] (TreeCopyResult result)
    {
        ::close (origin);
        ::close (folderFd);
        return result;
    };

    // What killed copies left goes first; a target that stands already is not copied over (nor,
    // for a merge, anything but a folder or a link to one).
    temporaries::removeFolderLeftovers (folderFd);
    if (struct stat target {}; ::fstatat (folderFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0
        && (standing == Standing::refused || ::fstatat (folderFd, name.c_str(), &target, 0) != 0 || ! S_ISDIR (target.st_mode)))
        return finish ({ TreeCopyEnd::targetExists });

    // The copy's own folder, open to its maker alone from the start.
    std::string temporaryName;
    for (int attempt = 0; attempt < 16 && temporaryName.empty(); ++attempt)
    {
        const auto candidate = temporaries::newName();
        if (::mkdirat (folderFd, candidate.c_str(), 0700) == 0)
            temporaryName = candidate;
        else if (errno != EEXIST)
            return finish (failedMaking (errno));
    }
    if (temporaryName.empty())
        return finish (failedMaking (EEXIST));

    const int made = ::openat (folderFd, temporaryName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat madeInfo {};
    if (made < 0 || ::fstat (made, &madeInfo) != 0
        || ((madeInfo.st_mode & 07777) != 0700 && ::fchmod (made, 0700) != 0 && errno != EPERM))
    {
        const auto error = errno;
        if (made >= 0)
            ::close (made);
        removeOwnTreeAt (folderFd, temporaryName);
        return finish (failedMaking (error));
    }

    const auto gone = [&] (TreeCopyResult result)
    {
        ::close (made);
        removeOwnTreeAt (folderFd, temporaryName);
        return finish (result);
    };

    Copier copier (rules, madeInfo);
    copier.copyEntries (origin, made, fromPath, toPath, 0);
    if (copier.failure())
        return gone (*copier.failure());
    if (copier.stopAsked())
        return gone ({ TreeCopyEnd::stopped });

    // The top folder's own mode last, then the whole copy on the disk before it is renamed in.
    if (const auto error = access::giveCopyItsAccess (pathOfDescriptor (origin), originInfo, made); error != 0)
        return gone ({ TreeCopyEnd::failed, error, "its access control list could not be given: " + writeErrorText (error) });
    if (::syncfs (made) != 0)
        return gone (failedAt (toPath, "written to the disk", errno));

    if (copier.stopAsked())
        return gone ({ TreeCopyEnd::stopped });

    const auto placed = renameIntoPlace (folderFd, temporaryName, name);
    if (placed.end == TreeCopyEnd::copied)
    {
        // Its times once it is in place: until then its folder's time says the copy is at work.
        giveTimes (made, originInfo);
        ::fsync (folderFd);  // the rename itself reaches the disk
        ::close (made);
        return finish (placed);
    }
    if (placed.end != TreeCopyEnd::targetExists || standing == Standing::refused)
        return gone (placed);

    // A folder stands at to (or came there meanwhile): the copy's entries go into it, which is
    // then on the disk before the copy's own folder goes.
    const int into = ::openat (folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (into < 0)
        return gone (placed);
    giveTimes (made, originInfo);
    Merger merger (rules, copier.topOriginals());
    merger.mergeFolder (made, into, fromPath, toPath, 0);
    auto merged = merger.failure().value_or (TreeCopyResult { TreeCopyEnd::copied });
    if (::syncfs (into) != 0 && merged.end == TreeCopyEnd::copied)
        merged = failedAt (toPath, "written to the disk", errno);
    ::close (into);
    return gone (merged);
}
} // namespace

TreeCopyResult copyTreeWhole (const juce::File& from, const juce::File& to, const TreeCopyRules& rules)
{
    return copyTree (from, to, rules, Standing::refused);
}

TreeCopyResult copyTreeInto (const juce::File& from, const juce::File& to, const TreeCopyRules& rules)
{
    return copyTree (from, to, rules, Standing::mergedInto);
}

} // namespace qv::platform
