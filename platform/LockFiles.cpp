#include "platform/LockFiles.h"

#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/TemporaryFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qv::platform
{

/** The lock files' own access to the descriptors of HeldLockFile. */
struct LockFiles
{
    static HeldLockFile held (const juce::File& file, int fd) { return { file, fd }; }
};

namespace
{
/** The open folder of file, or -1. */
int openFolderOf (const juce::File& file)
{
    return ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string nameOf (const juce::File& file)
{
    return file.getFileName().toStdString();
}

LockFileClaim failure (LockFileClaim::State state, int error = 0)
{
    LockFileClaim claim;
    claim.state = state;
    claim.error = error;
    return claim;
}

/** Puts the temporary file in place at name without replacing anything: EEXIST when something
    stands there. A file system without RENAME_NOREPLACE gets a hard link, which never replaces
    either, and the temporary name goes. */
int linkInWithoutReplacing (int folderFd, const std::string& temporary, const std::string& name)
{
    if (::renameat2 (folderFd, temporary.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat (folderFd, temporary.c_str(), folderFd, name.c_str(), 0) != 0)
        return errno;
    ::unlinkat (folderFd, temporary.c_str(), 0);
    return 0;
}

/** A lock file is opened to write by whoever takes it: its owner may always read and write it,
    whatever the umask leaves of a new file's mode (0222 would leave it 0444). */
constexpr mode_t ownerReadWrite = S_IRUSR | S_IWUSR;

/** Gives the regular file at name owner read and write when it belongs to this process's
    effective user (one an earlier version made without them, under a umask that took them): the
    file is reached through a descriptor that only names it, without following a link, so what
    is changed is the file looked at, whatever its mode lets this process read. True when it was
    changed; a file of another owner, or of another kind, is never touched. */
bool openToItsOwner (int folderFd, const std::string& name)
{
    const int named = ::openat (folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (named < 0)
        return false;

    struct stat info {};
    bool changed = false;
    if (::fstat (named, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & ownerReadWrite) != ownerReadWrite)
    {
        // fchmod refuses a descriptor that only names its file; its entry in /proc leads to
        // that very file, wherever its name has gone since.
        const auto path = "/proc/self/fd/" + std::to_string (named);
        changed = ::chmod (path.c_str(), (info.st_mode & 07777) | ownerReadWrite) == 0;
    }
    ::close (named);
    return changed;
}
} // namespace

//==============================================================================
HeldLockFile::~HeldLockFile()
{
    letGo();
}

HeldLockFile::HeldLockFile (HeldLockFile&& other) noexcept
    : path (std::move (other.path)), fd (std::exchange (other.fd, -1))
{
}

HeldLockFile& HeldLockFile::operator= (HeldLockFile&& other) noexcept
{
    if (this != &other)
    {
        letGo();
        path = std::move (other.path);
        fd = std::exchange (other.fd, -1);
    }
    return *this;
}

void HeldLockFile::letGo()
{
    if (fd >= 0)
        ::close (std::exchange (fd, -1));
}

int HeldLockFile::removeAndLetGo()
{
    if (fd < 0)
        return 0;

    int error = 0;
    if (const int folderFd = openFolderOf (path); folderFd >= 0)
    {
        const auto name = nameOf (path);
        if (temporaries::entryIs (folderFd, name.c_str(), fd) && ::unlinkat (folderFd, name.c_str(), 0) != 0)
            error = errno;
        ::close (folderFd);
    }
    else
    {
        error = errno;
    }
    letGo();
    return error;
}

//==============================================================================
LockFileClaim takeStandingLockFile (const juce::File& file)
{
    const int folderFd = openFolderOf (file);
    if (folderFd < 0)
        return failure (errno == ENOENT ? LockFileClaim::State::absent : LockFileClaim::State::failed, errno);

    const auto name = nameOf (file);
    LockFileClaim claim;
    bool openedToOwner = false;
    for (;;)
    {
        // Opened to write, as the lock that keeps every other start out is a write lock (nothing
        // is written). A file of another kind never blocks the open (O_NONBLOCK for a FIFO) and
        // is refused by its type after it.
        const int fd = ::openat (folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
        {
            const int error = errno;
            // An earlier version made its lock files as any new file, so under a umask that
            // takes the owner's write (0222) its owner cannot open one to write: its own is
            // opened to it first, once.
            if (error == EACCES && ! openedToOwner && openToItsOwner (folderFd, name))
            {
                openedToOwner = true;
                continue;
            }
            claim = failure (error == ENOENT ? LockFileClaim::State::absent
                                             : error == ELOOP || error == EISDIR ? LockFileClaim::State::notALockFile
                                                              : LockFileClaim::State::failed,
                             error);
            break;
        }

        struct stat info {};
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            ::close (fd);
            claim = failure (LockFileClaim::State::notALockFile);
            break;
        }

        if (const int error = temporaries::lockWhole (fd, F_WRLCK); error != 0)
        {
            ::close (fd);
            // A file system that keeps no locks cannot tell a process at work from one that is
            // gone: the file is taken for a live one's, which is never harmed.
            claim = failure (LockFileClaim::State::held, error);
            break;
        }

        // Held; unless the file went from its name meanwhile (a clean end removes it while it
        // still holds it, and another start may have made a new one there since).
        if (temporaries::entryIs (folderFd, name.c_str(), fd))
        {
            claim.state = LockFileClaim::State::taken;
            claim.lock = LockFiles::held (file, fd);
            break;
        }
        ::close (fd);
    }
    ::close (folderFd);
    return claim;
}

LockFileClaim createLockFile (const juce::File& file, const juce::String& text)
{
    const int folderFd = openFolderOf (file);
    if (folderFd < 0)
        return failure (LockFileClaim::State::failed, errno);

    const auto temporary = temporaries::newName();
    const int fd = ::openat (folderFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        const int error = errno;
        ::close (folderFd);
        return failure (LockFileClaim::State::failed, error);
    }

    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    // A file system that keeps no locks still gets the file, so that no other start takes its
    // name; it tells nobody that this process is at work (the claim's error says so).
    const int lockError = temporaries::lockWhole (fd, F_WRLCK);
    int error = temporaries::heldByAnother (lockError) ? lockError : 0;
    if (error == 0 && ::write (fd, bytes, size) != (ssize_t) size)
        error = errno != 0 ? errno : EIO;
    if (error == 0 && ::fchmod (fd, (mode_t) newFileBitsIn (folderFd) | ownerReadWrite) != 0)
        error = errno;
    if (error == 0)
        error = linkInWithoutReplacing (folderFd, temporary, nameOf (file));

    LockFileClaim claim;
    if (error == 0)
    {
        claim.state = LockFileClaim::State::taken;
        claim.lock = LockFiles::held (file, fd);
        claim.error = lockError;
    }
    else
    {
        ::unlinkat (folderFd, temporary.c_str(), 0);
        ::close (fd);
        claim = failure (error == EEXIST ? LockFileClaim::State::standing : LockFileClaim::State::failed, error);
    }
    ::close (folderFd);
    return claim;
}

LockFileClaim takeHandedLockFile (const juce::File& file, int fd)
{
    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return failure (LockFileClaim::State::failed, errno);
    if (! S_ISREG (info.st_mode))
        return failure (LockFileClaim::State::notALockFile);

    const int folderFd = openFolderOf (file);
    if (folderFd < 0)
        return failure (errno == ENOENT ? LockFileClaim::State::absent : LockFileClaim::State::failed, errno);

    // Looked at before the lock, so that a descriptor on another file never gets one, and after
    // it, as a lock file that was let go meanwhile may have gone from its name at a clean end.
    const auto name = nameOf (file);
    LockFileClaim claim;
    if (! temporaries::entryIs (folderFd, name.c_str(), fd))
    {
        claim = failure (LockFileClaim::State::absent);
    }
    else if (const int error = temporaries::lockWhole (fd, F_WRLCK); error != 0)
    {
        // Another description holds it (or the file system keeps no locks, where a lock file is
        // never taken: takeStandingLockFile); a descriptor open to read only cannot hold it.
        ::close (fd);
        claim = failure (error == EBADF ? LockFileClaim::State::failed : LockFileClaim::State::held, error);
    }
    else if (! temporaries::entryIs (folderFd, name.c_str(), fd))
    {
        ::close (fd);  // the lock file it was, gone from its name: nobody's any more
        claim = failure (LockFileClaim::State::absent);
    }
    else if (::fcntl (fd, F_SETFD, FD_CLOEXEC) != 0)
    {
        const int error = errno;
        ::close (fd);
        claim = failure (LockFileClaim::State::failed, error);
    }
    else
    {
        claim.state = LockFileClaim::State::taken;
        claim.lock = LockFiles::held (file, fd);
    }
    ::close (folderFd);
    return claim;
}

} // namespace qv::platform
