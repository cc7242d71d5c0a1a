#include "platform/Files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{

namespace
{
/** True when path is a regular file (not a link) holding exactly these bytes with this mode. */
bool alreadyHolds (const juce::String& path, const char* bytes, size_t size, int mode)
{
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    bool same = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (mode < 0 || (int) (info.st_mode & 07777) == mode)
             && info.st_uid == ::geteuid() && (size_t) info.st_size == size;

    std::string existing (same ? size : 0, '\0');
    for (size_t done = 0; same && done < existing.size();)
    {
        const auto got = ::read (fd, existing.data() + done, existing.size() - done);
        if (got < 0 && errno == EINTR) continue;
        same = got > 0;
        if (same) done += (size_t) got;
    }
    ::close (fd);
    return same && (size == 0 || std::memcmp (existing.data(), bytes, size) == 0);
}

/** Why what stands at path may not be replaced by a file (0: nothing is there, or a regular file). */
int replaceRefusal (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return EINVAL;

    struct stat info {};
    if (::lstat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISREG (info.st_mode))
        return 0;
    return S_ISDIR (info.st_mode) ? EISDIR : S_ISLNK (info.st_mode) ? ELOOP : EINVAL;
}

/** The file a write at file replaces, and why it may not (0: it may). A link written through is
    followed link by link, each relative one from the real folder that holds it, until a regular
    file; the result is that file's name in its real folder (realpath), so its temporary file and
    its rename are in the folder that really holds it. */
struct WriteTarget
{
    juce::File file;
    int refusal = 0;
};

/** The real path (realpath) of the folder holding the entry at path, ready for "/" and a name to
    follow: empty for the root; none when it cannot be resolved. */
std::optional<std::string> realFolderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    char folder[PATH_MAX];
    if (slash == std::string::npos || ::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), folder) == nullptr)
        return std::nullopt;
    return std::strcmp (folder, "/") == 0 ? std::string() : std::string (folder);
}

WriteTarget resolveWriteTarget (const juce::File& file, TargetLink link)
{
    const auto path = file.getFullPathName();
    if (const auto refusal = replaceRefusal (path); refusal != ELOOP || link == TargetLink::refused)
        return { file, refusal };

    std::string current = path.toStdString();
    for (int followed = 0;; ++followed)
    {
        struct stat info {};
        if (::lstat (current.c_str(), &info) != 0)
            return { file, errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ENOLINK : errno };
        if (S_ISREG (info.st_mode))
            break;
        if (! S_ISLNK (info.st_mode) || followed == maxLinksFollowed)
            return { file, ENOLINK };

        std::string to (PATH_MAX, '\0');
        const auto length = ::readlink (current.c_str(), to.data(), to.size());
        if (length <= 0 || (size_t) length >= to.size())
            return { file, length < 0 ? errno : ENAMETOOLONG };
        to.resize ((size_t) length);

        if (to.front() != '/')
        {
            const auto folder = realFolderOf (current);
            if (! folder.has_value())
                return { file, ENOLINK };
            to = *folder + "/" + to;
        }
        current = std::move (to);
    }

    // A regular file: its name in the folder that really holds it.
    const auto name = current.substr (current.rfind ('/') + 1);
    const auto folder = realFolderOf (current);
    if (name.empty() || name == "." || name == ".." || ! folder.has_value())
        return { file, ENOLINK };

    const auto resolved = childFile (juce::File::createFileWithoutCheckingPath (juce::String::fromUTF8 (folder->empty() ? "/" : folder->c_str())),
                                     juce::String::fromUTF8 (name.c_str()));
    // A name that does not come back as the same bytes (not UTF-8) cannot be written by its path.
    if (resolved == juce::File() || resolved.getFullPathName().toStdString() != *folder + "/" + name)
        return { file, ENOLINK };
    return { resolved, replaceRefusal (resolved.getFullPathName()) };
}

std::atomic<bool> locksRefused { false };

/** Takes or tests the advisory lock a writer holds on its temporary file: an open file
    description lock, so it belongs to the descriptor (not the process, as a POSIX record lock
    does: a writer closing another descriptor of the file keeps it) and conflicts with the lock
    of any other descriptor, in this process or another, also over NFS. 0, or the errno: EAGAIN
    or EACCES while another holds it, others where the file system keeps no locks. */
int lockWhole (int fd, short type)
{
    if (locksRefused.load())
        return ENOLCK;

    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl (fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool heldByAnother (int lockError)
{
    return lockError == EAGAIN || lockError == EACCES;
}

/** True when the folder's entry name is the file open at fd (not a link, nor another file since). */
bool entryIs (int folderFd, const char* name, int fd)
{
    struct stat entry {}, open {};
    return ::fstatat (folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat (fd, &open) == 0
        && isSameFile (entry, open);
}

/** Which temporary files of ours count as leftovers: for a write into the folder, those no writer
    holds that are old enough that no write of another machine (whose lock is not seen here) can
    still own them; for a removal of the folder, every one no writer holds. Where the file system
    refuses locks, only age tells, for both. */
enum class Clearing
{
    byWrite,
    byRemoval
};

/** The clearing a write does first: the installer's writes (into folders it owns, one run at a
    time) clear as a removal does; every other write waits for a leftover's age. */
Clearing clearingOf (TargetLink link) noexcept
{
    return link == TargetLink::refused ? Clearing::byRemoval : Clearing::byWrite;
}

/** How long ago the file was last changed, in ms (negative when its time is ahead of the clock). */
juce::int64 ageMs (const struct stat& info)
{
    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    return ((juce::int64) now.tv_sec - (juce::int64) info.st_mtim.tv_sec) * 1000
         + ((juce::int64) now.tv_nsec - (juce::int64) info.st_mtim.tv_nsec) / 1000000;
}

/** Opens the folder's entry name when it is a temporary file a killed writer left: a regular file
    of the running user with a temporary name that no writer holds, old enough for clearing. The
    descriptor returned holds a lock where the file system keeps them, so no writer takes the file
    up meanwhile; -1 otherwise. */
int openStaleTemporary (int folderFd, const char* name, Clearing clearing)
{
    if (std::strncmp (name, temporaryNamePrefix, std::strlen (temporaryNamePrefix)) != 0
        || ! isTemporaryFileName (juce::String::fromUTF8 (name)))
        return -1;

    const int fd = ::openat (folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;

    struct stat info {};
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
    {
        // A writer takes its lock right after it made the file: a file found unlocked in that
        // moment is taken from it, and the writer, finding its lock refused or its name gone,
        // draws another. A fresh file is never taken by a write, which cannot tell a writer
        // of another mount from a killed one.
        const auto lock = lockWhole (fd, F_RDLCK);
        const bool old = ageMs (info) >= leftoverAgeMs;
        if (! heldByAnother (lock) && (old || (lock == 0 && clearing == Clearing::byRemoval)))
            return fd;
    }

    ::close (fd);
    return -1;
}

/** Calls found with the descriptor of each stale temporary file in the open folder (the
    descriptor is closed after); stops when found returns false. */
template <typename Found>
void forEachStaleTemporary (int folderFd, Clearing clearing, Found&& found)
{
    const int listed = ::dup (folderFd);
    DIR* dir = listed >= 0 ? ::fdopendir (listed) : nullptr;
    if (dir == nullptr)
    {
        if (listed >= 0)
            ::close (listed);
        return;
    }

    ::rewinddir (dir);
    bool more = true;
    while (more)
    {
        const auto* entry = ::readdir (dir);
        if (entry == nullptr)
            break;

        const int fd = openStaleTemporary (folderFd, entry->d_name, clearing);
        if (fd < 0)
            continue;

        more = found (entry->d_name, fd);
        ::close (fd);
    }
    ::closedir (dir);
}

void removeStaleTemporaries (int folderFd, Clearing clearing)
{
    forEachStaleTemporary (folderFd, clearing, [folderFd] (const char* name, int fd)
    {
        if (entryIs (folderFd, name, fd))
            ::unlinkat (folderFd, name, 0);
        return true;
    });
}

/** A fresh temporary name: the prefix and random digits. */
juce::String randomTemporaryName()
{
    std::uint64_t bits = 0;
    if (::getrandom (&bits, sizeof (bits), 0) != (ssize_t) sizeof (bits))
    {
        // No entropy to be had: the time, the process and a count keep names apart all the same.
        static std::atomic<std::uint64_t> count { 0 };
        bits = (std::uint64_t) juce::Time::getHighResolutionTicks() * 0x9E3779B97F4A7C15ull
             ^ ((std::uint64_t) ::getpid() << 32) ^ count.fetch_add (1);
    }
    return juce::String (temporaryNamePrefix)
         + juce::String::toHexString ((juce::int64) bits).paddedLeft ('0', (int) temporaryNameDigits);
}

int openFolderOf (const juce::File& file)
{
    return ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/** Removes the stale temporary files of the folder open at folderFd, which it closes. */
void removeStaleTemporariesAndClose (int folderFd, Clearing clearing)
{
    if (folderFd < 0)
        return;
    removeStaleTemporaries (folderFd, clearing);
    ::close (folderFd);
}
} // namespace

bool isTemporaryFileName (const juce::String& name)
{
    const juce::String prefix (temporaryNamePrefix);
    return name.length() == prefix.length() + (int) temporaryNameDigits && name.startsWith (prefix)
        && name.substring (prefix.length()).containsOnly ("0123456789abcdef");
}

juce::String writeErrorText (int error)
{
    switch (error)
    {
        case 0:            return {};
        case ENOSPC:
        case EDQUOT:       return "the disk is full";
        case EFBIG:        return "the file is larger than the disk or the system lets it be";
        case ENAMETOOLONG: return "the name or the path is longer than the file system allows";
        case EACCES:
        case EPERM:        return "the folder is not writable";
        case EROFS:        return "the disk is read-only";
        case ENOENT:       return "its folder does not exist";
        case ENOTDIR:      return "a part of its path is a file, not a folder";
        case EISDIR:       return "a folder is in its place";
        case ELOOP:        return "a symbolic link is in its place";
        case EINVAL:       return "something other than a file is in its place";
        case ENOLINK:      return "it is a symbolic link that does not lead to a file";
        case ESTALE:       return "its temporary file was removed while it was written";
        case ECANCELED:    return "the write was given up";
        default:           return juce::String (std::strerror (error));
    }
}

bool isSameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int writeRefusal (const juce::File& file, TargetLink link)
{
    return resolveWriteTarget (file, link).refusal;
}

bool isReplaceableFile (const juce::File& file, TargetLink link)
{
    return writeRefusal (file, link) == 0;
}

ScopedLocksRefused::ScopedLocksRefused() noexcept { locksRefused = true; }
ScopedLocksRefused::~ScopedLocksRefused() { locksRefused = false; }

bool hasReplacementLeftover (const juce::File& file)
{
    const int folderFd = openFolderOf (file);
    if (folderFd < 0)
        return false;

    bool found = false;
    forEachStaleTemporary (folderFd, Clearing::byRemoval, [&found] (const char*, int) { found = true; return false; });
    ::close (folderFd);
    return found;
}

void removeReplacementLeftovers (const juce::File& folder)
{
    removeStaleTemporariesAndClose (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                                    Clearing::byRemoval);
}

//==============================================================================
FileReplacement::FileReplacement (const juce::File& targetFile, int targetMode, TargetLink link)
    : target (targetFile), mode (targetMode)
{
    const auto resolved = resolveWriteTarget (targetFile, link);
    target = resolved.file;
    if ((failure = resolved.refusal) != 0)
        return;

    folderFd = openFolderOf (target);
    if (folderFd < 0)
    {
        failure = errno;
        return;
    }

    removeStaleTemporaries (folderFd, clearingOf (link));

    // A name taken, or one a clean-up took from under us before our lock held: another name.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = randomTemporaryName();
        fd = ::openat (folderFd, name.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode == newFileMode ? 0666 : 0600);
        if (fd < 0)
        {
            failure = errno;
            if (failure == EEXIST)
                continue;
            return;
        }

        // Where the file system keeps no locks the file is written unheld (and never taken for a
        // killed writer's, since no clean-up can lock it either).
        if (! heldByAnother (lockWhole (fd, F_WRLCK)) && entryIs (folderFd, name.toRawUTF8(), fd))
        {
            temporary = childFile (target.getParentDirectory(), name);
            failure = 0;
            return;
        }

        failure = EAGAIN;
        ::close (fd);
        fd = -1;
    }
}

FileReplacement::~FileReplacement()
{
    if (! committed)
        removeTemporary();
    if (fd >= 0)
        ::close (fd);
    if (folderFd >= 0)
        ::close (folderFd);
}

bool FileReplacement::holdsItsName() const
{
    return fd >= 0 && entryIs (folderFd, temporary.getFileName().toRawUTF8(), fd);
}

void FileReplacement::removeTemporary()
{
    if (holdsItsName())
        ::unlinkat (folderFd, temporary.getFileName().toRawUTF8(), 0);
}

void FileReplacement::abandon()
{
    if (committed)
        return;
    removeTemporary();
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    failure = ECANCELED;
}

WriteResult FileReplacement::write (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    while (failure == 0 && size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failure = written < 0 ? errno : ENOSPC;
        else
        {
            bytes += written;
            size -= (size_t) written;
        }
    }
    return { failure };
}

WriteResult FileReplacement::commit()
{
    if (failure != 0 || committed)
        return { failure };

    if ((mode != newFileMode && ::fchmod (fd, (mode_t) mode) != 0) || ::fsync (fd) != 0)
        failure = errno;
    else if (! holdsItsName())
        failure = ESTALE; // taken from under us: whatever has its name now is not ours to rename
    else if ((failure = replaceRefusal (target.getFullPathName())) == 0
             && ::renameat (folderFd, temporary.getFileName().toRawUTF8(), folderFd, target.getFileName().toRawUTF8()) != 0)
        failure = errno;

    if (failure != 0)
    {
        removeTemporary();
        return { failure };
    }

    committed = true;
    ::fsync (folderFd); // the rename itself reaches the disk
    ::close (fd);
    fd = -1;
    return {};
}

WriteResult replaceFileAtomically (const juce::File& file, const void* data, size_t size, int mode, TargetLink link)
{
    const auto* bytes = static_cast<const char*> (data);

    // Contents that are already in place are not written again (nor flushed to disk); what a
    // killed writer left in the folder goes all the same.
    if (const auto target = resolveWriteTarget (file, link);
        target.refusal == 0 && alreadyHolds (target.file.getFullPathName(), bytes, size, mode))
    {
        removeStaleTemporariesAndClose (openFolderOf (target.file), clearingOf (link));
        return {};
    }

    const auto result = [&]
    {
        FileReplacement replacement (file, mode, link);
        if (const auto written = replacement.write (bytes, size); ! written)
            return written;
        return replacement.commit();
    }();

    // For callers that explain a failure from errno.
    if (! result)
        errno = result.error;
    return result;
}

WriteResult replaceFileAtomically (const juce::File& file, const juce::String& text, int mode, TargetLink link)
{
    const auto utf8 = text.toStdString();
    return replaceFileAtomically (file, utf8.data(), utf8.size(), mode, link);
}

juce::String utf8Prefix (const juce::String& text, size_t maxBytes)
{
    const auto start = text.getCharPointer();
    auto end = start;
    size_t bytes = 0;

    for (; ! end.isEmpty(); ++end)
    {
        const auto next = bytes + juce::CharPointer_UTF8::getBytesRequiredFor (*end);
        if (next > maxBytes)
            break;
        bytes = next;
    }

    return juce::String (start, end);
}

juce::String legalFileName (const juce::String& text, size_t roomBytes)
{
    const auto limit = roomBytes < longestFileNameBytes ? longestFileNameBytes - roomBytes : 0;
    return utf8Prefix (text.removeCharacters ("\"#@,;:<>*^|?\\/"), limit);
}

juce::File childFile (const juce::File& folder, const juce::String& name)
{
    const auto path = folder.getFullPathName();
    if (! path.startsWithChar ('/') || name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return {};

    // Made as it is: juce::File's own constructor would read a leading "~" as a home folder.
    return juce::File::createFileWithoutCheckingPath (path.endsWithChar ('/') ? path + name : path + "/" + name);
}

juce::File nonexistentChildFile (const juce::File& folder, const juce::String& base, const juce::String& extension)
{
    const auto separator = juce::CharacterFunctions::isDigit (base.getLastCharacter()) ? "_" : "";
    auto file = childFile (folder, base + extension);

    for (int number = 2; file != juce::File(); ++number)
    {
        // A name that cannot even be looked at (too long, no folder) is as good as free: the
        // write there says why it fails.
        struct stat info {};
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
            break;
        file = childFile (folder, base + separator + juce::String (number) + extension);
    }
    return file;
}

juce::File fileAtPath (const juce::File& base, const juce::String& path)
{
    auto file = path.startsWithChar ('/') ? juce::File ("/") : base;
    juce::StringArray steps;
    steps.addTokens (path, "/", {});

    for (const auto& step : steps)
    {
        if (step.isEmpty() || step == ".")
            continue;
        file = step == ".." ? file.getParentDirectory() : childFile (file, step);
    }
    return file;
}

namespace
{
/** Empties the open folder fd (which it closes), removing links rather than following them. */
bool emptyFolder (int fd)
{
    DIR* dir = ::fdopendir (fd);
    if (dir == nullptr)
    {
        ::close (fd);
        return false;
    }

    bool ok = true;
    while (auto* entry = ::readdir (dir))
    {
        const char* name = entry->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        struct stat info {};
        if (::fstatat (fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;

        if (S_ISDIR (info.st_mode))
        {
            const int child = ::openat (fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = child >= 0 && emptyFolder (child) && ok;
            ok = ::unlinkat (fd, name, AT_REMOVEDIR) == 0 && ok;
        }
        else
        {
            ok = ::unlinkat (fd, name, 0) == 0 && ok;
        }
    }

    ::closedir (dir);
    return ok;
}
} // namespace

bool removeTree (const juce::File& path)
{
    const auto text = path.getFullPathName();
    if (! text.startsWithChar ('/') || text == "/")
        return false;

    struct stat info {};
    if (::lstat (text.toRawUTF8(), &info) != 0)
        return errno == ENOENT;

    if (! S_ISDIR (info.st_mode))
        return ::unlink (text.toRawUTF8()) == 0;

    const int fd = ::open (text.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;

    emptyFolder (fd);
    return ::rmdir (text.toRawUTF8()) == 0;
}

juce::int64 modificationTimeMs (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
}

bool setModificationTimeMs (const juce::File& file, juce::int64 milliseconds)
{
    // Floor division, so times before 1970 keep a non-negative nanosecond part.
    const auto seconds = milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t) seconds;
    times[1].tv_nsec = (long) (milliseconds - seconds * 1000) * 1000000L;
    return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace qv::platform
