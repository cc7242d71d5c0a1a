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
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

/** The entries of one tree copied into a folder of the copy, as TreeCopy.h says. */
class Copier
{
public:
    /** made: the copy's own folder, which is never copied into itself (a target inside its
        original). */
    Copier (const TreeCopyRules& copyRules, const struct stat& made) : rules (copyRules), own (made) {}

    /** True once the copy is to stop: asked of rules.shouldStop, and kept. */
    bool stopAsked()
    {
        if (! stopped && rules.shouldStop)
            stopped = rules.shouldStop();
        return stopped;
    }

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
            if (stopAsked())
                return;

            const auto copyName = level == 0 && rules.topName ? rules.topName (name) : name;
            if (! copyName.empty())
                copyEntry (from, to, name, copyName, joinPath (fromPath, name), joinPath (toPath, copyName), level);
        }
    }

private:
    void leaveOut (const std::string& original, const std::string& copy, const juce::String& reason)
    {
        if (rules.leftOut)
            rules.leftOut ({ pathText (original), pathText (copy), reason });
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
            leaveOut (original, copy, "it could not be made: " + writeErrorText (errno));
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
            leaveOut (original, copy, "it could not be made: " + writeErrorText (errno));
            if (made)  // never what stood at the name before (another entry's copy)
                ::unlinkat (to, copyName.c_str(), AT_REMOVEDIR);
            ::close (in);
            return;
        }

        copyEntries (in, out, original, copy, level + 1);

        // Its mode last, once it is filled; a stopped copy goes whole.
        if (! stopped)
        {
            if (const auto error = access::giveCopyItsAccess (pathOfDescriptor (in), info, out); error != 0)
            {
                leaveOut (original, copy, "its access control list could not be given: " + writeErrorText (error));
                removeOwnTreeAt (to, copyName);
            }
            else
            {
                const timespec times[2] { info.st_atim, info.st_mtim };
                ::futimens (out, times);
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
            leaveOut (original, copy, "it could not be written: " + writeErrorText (errno));
            ::close (in);
            return;
        }

        const auto reason = copyBytes (in, out);
        if (reason.isEmpty() && ! stopped)
        {
            if (const auto error = access::giveCopyItsAccess (pathOfDescriptor (in), info, out); error != 0)
            {
                leaveOut (original, copy, "its access control list could not be given: " + writeErrorText (error));
                ::unlinkat (to, copyName.c_str(), 0);
            }
            else
            {
                const timespec times[2] { info.st_atim, info.st_mtim };
                ::futimens (out, times);
            }
        }
        else
        {
            if (reason.isNotEmpty())
                leaveOut (original, copy, reason);
            ::unlinkat (to, copyName.c_str(), 0);
        }
        ::close (out);
        ::close (in);
    }

    /** Copies the bytes of in to out, asking for a stop between blocks; why it failed, or "". */
    juce::String copyBytes (int in, int out)
    {
        buffer.resize (blockBytes);
        for (;;)
        {
            if (stopAsked())
                return {};

            const auto got = ::read (in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return unreadText (errno);
            if (got == 0)
                return {};

            for (size_t done = 0; done < (size_t) got;)
            {
                const auto written = ::write (out, buffer.data() + done, (size_t) got - done);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    return "it could not be written: " + writeErrorText (written < 0 ? errno : ENOSPC);
                done += (size_t) written;
            }
        }
    }

    const TreeCopyRules& rules;
    const struct stat own;
    std::vector<char> buffer;
    bool stopped = false;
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
} // namespace

TreeCopyResult copyTreeWhole (const juce::File& from, const juce::File& to, const TreeCopyRules& rules)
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

    // What killed copies left goes first; a target that stands already is not copied over.
    temporaries::removeFolderLeftovers (folderFd);
    if (struct stat standing {}; ::fstatat (folderFd, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0)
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
    if (copier.stopAsked())
        return gone ({ TreeCopyEnd::stopped });

    // The top folder's own mode last, then the whole copy on the disk before it is renamed in.
    if (const auto error = access::giveCopyItsAccess (pathOfDescriptor (origin), originInfo, made); error != 0)
        return gone ({ TreeCopyEnd::failed, error, "its access control list could not be given: " + writeErrorText (error) });
    ::syncfs (made);

    if (copier.stopAsked())
        return gone ({ TreeCopyEnd::stopped });

    const auto placed = renameIntoPlace (folderFd, temporaryName, name);
    if (placed.end != TreeCopyEnd::copied)
        return gone (placed);

    // Its times once it is in place: until then its folder's time says the copy is at work.
    const timespec times[2] { originInfo.st_atim, originInfo.st_mtim };
    ::futimens (made, times);
    ::fsync (folderFd);  // the rename itself reaches the disk
    ::close (made);
    return finish (placed);
}

} // namespace qv::platform
