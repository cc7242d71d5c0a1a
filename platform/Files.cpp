#include "platform/Files.h"

#include "platform/JsonText.h"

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
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{

namespace
{
//==============================================================================
// Paths as the bytes they are: a link may lead into a folder whose name is not UTF-8, which no
// juce::String holds as it is.

std::string joinPath (const std::string& folder, const std::string& name)
{
    return ! folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

/** The file at a path when its bytes are UTF-8; none otherwise. */
std::optional<juce::File> fileOfBytes (const std::string& path)
{
    const auto text = decodeUtf8Text (path.data(), path.size());
    if (! text.has_value())
        return std::nullopt;
    return juce::File::createFileWithoutCheckingPath (*text);
}

/** A path for a message: its text when it is UTF-8, else with every byte outside printable ASCII
    (and the backslash) written as \xHH. */
juce::String pathText (const std::string& path)
{
    if (const auto text = decodeUtf8Text (path.data(), path.size()))
        return *text;

    juce::String text;
    for (const auto c : path)
    {
        const auto byte = (unsigned char) c;
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            text << (char) byte;
        else
            text << "\\x" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }
    return text;
}

/** True when path is a regular file (not a link) holding exactly these bytes, with the mode the
    write would give it, and of the running user. */
bool alreadyHolds (const std::string& path, const char* bytes, size_t size, FileMode mode)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    bool same = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
             && (mode.replacedKeepsItsOwn || (int) (info.st_mode & 07777) == mode.mode)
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
int refusalOf (const struct stat& info)
{
    if (S_ISREG (info.st_mode))
        return 0;
    return S_ISDIR (info.st_mode) ? EISDIR : S_ISLNK (info.st_mode) ? ELOOP : EINVAL;
}

int replaceRefusal (const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return EINVAL;

    struct stat info {};
    if (::lstat (path.c_str(), &info) != 0)
        return errno == ENOENT ? 0 : errno;
    return refusalOf (info);
}

/** The real path (realpath) of the folder holding the entry at path; none when it cannot be
    resolved. */
std::optional<std::string> realFolderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    char folder[PATH_MAX];
    if (slash == std::string::npos || ::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), folder) == nullptr)
        return std::nullopt;
    return std::string (folder);
}

/** Where a write at a file goes, and why it may not (refusal 0: it may): the folder and the name
    in it. A link written through is followed link by link, each relative one from the real folder
    that holds it, until a regular file, whose folder is then its real one (realpath), so its
    temporary file and its rename are in the folder that really holds it. */
struct WriteTarget
{
    std::string folder, name;
    bool throughLink = false;
    int refusal = 0;
};

WriteTarget resolveWriteTarget (const juce::File& file, TargetLink link)
{
    const auto path = file.getFullPathName().toStdString();
    const auto slash = path.rfind ('/');
    if (path.empty() || path.front() != '/')
        return { {}, {}, false, EINVAL };

    WriteTarget given { slash == 0 ? std::string ("/") : path.substr (0, slash), path.substr (slash + 1), false, replaceRefusal (path) };
    if (given.refusal != ELOOP || link == TargetLink::refused)
        return given;

    std::string current = path;
    for (int followed = 0;; ++followed)
    {
        struct stat info {};
        if (::lstat (current.c_str(), &info) != 0)
            return { {}, {}, true, errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ENOLINK : errno };
        if (S_ISREG (info.st_mode))
            break;
        if (! S_ISLNK (info.st_mode) || followed == maxLinksFollowed)
            return { {}, {}, true, ENOLINK };

        std::string to (PATH_MAX, '\0');
        const auto length = ::readlink (current.c_str(), to.data(), to.size());
        if (length <= 0 || (size_t) length >= to.size())
            return { {}, {}, true, length < 0 ? errno : ENAMETOOLONG };
        to.resize ((size_t) length);

        if (to.front() != '/')
        {
            const auto folder = realFolderOf (current);
            if (! folder.has_value())
                return { {}, {}, true, ENOLINK };
            to = joinPath (*folder, to);
        }
        current = std::move (to);
    }

    // A regular file: its name in the folder that really holds it.
    const auto name = current.substr (current.rfind ('/') + 1);
    const auto folder = realFolderOf (current);
    if (name.empty() || name == "." || name == ".." || ! folder.has_value())
        return { {}, {}, true, ENOLINK };
    return { *folder, name, true, replaceRefusal (joinPath (*folder, name)) };
}

/** The parent folder's path of a file, as its bytes. */
std::string folderOf (const juce::File& file)
{
    return file.getParentDirectory().getFullPathName().toStdString();
}

//==============================================================================
// Who writes a temporary file: the record in its name.

/** A small file of the proc file system, read whole; nothing when it cannot be read (errno then
    says why). */
std::optional<std::string> readProcFile (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::string text;
    char buffer[512];
    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            const auto error = errno;
            ::close (fd);
            errno = error;
            return std::nullopt;
        }
        if (got == 0 || text.size() > 16384)
            break;
        text.append (buffer, (size_t) got);
    }
    ::close (fd);
    return text;
}

/** What the system says of a process number now. */
struct ProcessNow
{
    enum State { running, gone, unknown } state = unknown;
    std::uint64_t started = 0;  // clock ticks after the boot
};

ProcessNow processNow (std::int64_t process)
{
    const auto stat = readProcFile ("/proc/" + std::to_string (process) + "/stat");
    if (! stat.has_value())
        return { errno == ENOENT || errno == ESRCH ? ProcessNow::gone : ProcessNow::unknown };

    // "pid (name) state ppid ...": the name may hold anything, so the fields are counted from its
    // last ")": the state is the third field of the line, the start time the twenty-second.
    auto at = stat->rfind (')');
    if (at == std::string::npos)
        return {};
    for (int field = 2; field < 22; ++field)
    {
        at = stat->find (' ', at + 1);
        if (at == std::string::npos)
            return {};
    }
    char* end = nullptr;
    const auto started = std::strtoull (stat->c_str() + at + 1, &end, 10);
    if (end == stat->c_str() + at + 1)
        return {};
    return { ProcessNow::running, (std::uint64_t) started };
}

/** This machine as its running system and process numbers: a hash of the kernel's boot id and of
    the process-number namespace, never 0; 0 when either could not be read. */
std::uint64_t thisMachine()
{
    static std::atomic<std::uint64_t> known { 0 };
    if (const auto machine = known.load (std::memory_order_relaxed); machine != 0)
        return machine;

    // A proc file system of another process-number namespace than this process's (where its
    // "self" is not this process) says nothing of this one's processes.
    char self[32] {};
    const auto boot = readProcFile ("/proc/sys/kernel/random/boot_id");
    struct stat space {};
    if (! boot.has_value() || boot->size() < 32 || ::stat ("/proc/self/ns/pid", &space) != 0
        || ::readlink ("/proc/self", self, sizeof (self) - 1) <= 0 || std::to_string (::getpid()) != self)
        return 0;

    // FNV-1a: the boot id is random, so any fair mix keeps machines apart.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto mix = [&hash] (const void* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ static_cast<const unsigned char*> (data)[i]) * 0x100000001b3ull;
    };
    mix (boot->data(), boot->size());
    mix (&space.st_dev, sizeof (space.st_dev));
    mix (&space.st_ino, sizeof (space.st_ino));
    const auto machine = hash == 0 ? 1 : hash;
    known.store (machine, std::memory_order_relaxed);
    return machine;
}

constexpr size_t prefixLength = std::char_traits<char>::length (temporaryNamePrefix);
constexpr size_t earlierNameLength = prefixLength + temporaryNameDigits;
constexpr size_t nameLength = earlierNameLength + 1 + temporaryWriterDigits;

std::string hexDigits (std::uint64_t value, int digits)
{
    std::string text ((size_t) digits, '0');
    for (int i = digits; --i >= 0; value >>= 4)
        text[(size_t) i] = "0123456789abcdef"[value & 15];
    return text;
}

bool areHexDigits (std::string_view text)
{
    return text.find_first_not_of ("0123456789abcdef") == std::string_view::npos;
}

std::uint64_t hexValue (std::string_view digits)
{
    std::uint64_t value = 0;
    for (const auto c : digits)
        value = (value << 4) | (std::uint64_t) (c <= '9' ? c - '0' : c - 'a' + 10);
    return value;
}

bool isTemporaryName (std::string_view name)
{
    if (name.substr (0, prefixLength) != temporaryNamePrefix)
        return false;
    if (name.size() == earlierNameLength)
        return areHexDigits (name.substr (prefixLength));
    return name.size() == nameLength && name[earlierNameLength] == '-'
        && areHexDigits (name.substr (prefixLength, temporaryNameDigits))
        && areHexDigits (name.substr (earlierNameLength + 1));
}

/** The writer a temporary file's name records: its machine (0 when it records none), its
    process and when that started. */
struct TemporaryWriter
{
    std::uint64_t machine = 0;
    std::int64_t process = 0;
    std::uint64_t started = 0;
};

TemporaryWriter writerRecordedIn (std::string_view name)
{
    if (! isTemporaryName (name) || name.size() != nameLength)
        return {};
    const auto record = name.substr (earlierNameLength + 1);
    return { hexValue (record.substr (0, 16)), (std::int64_t) hexValue (record.substr (16, 8)), hexValue (record.substr (24, 16)) };
}

/** A fresh temporary name: the prefix, random digits and the record of this process. */
std::string newTemporaryName()
{
    std::uint64_t bits = 0;
    if (::getrandom (&bits, sizeof (bits), 0) != (ssize_t) sizeof (bits))
    {
        // No entropy to be had: the time, the process and a count keep names apart all the same.
        static std::atomic<std::uint64_t> count { 0 };
        bits = (std::uint64_t) juce::Time::getHighResolutionTicks() * 0x9E3779B97F4A7C15ull
             ^ ((std::uint64_t) ::getpid() << 32) ^ count.fetch_add (1);
    }

    // Read at every write, never kept: a process forked from this one is another writer.
    const auto process = (std::int64_t) ::getpid();
    const auto now = processNow (process);
    const auto machine = now.state == ProcessNow::running ? thisMachine() : 0;
    return temporaryNamePrefix + hexDigits (bits, (int) temporaryNameDigits) + "-" + hexDigits (machine, 16)
         + hexDigits ((std::uint64_t) process, 8) + hexDigits (machine != 0 ? now.started : 0, 16);
}

/** Whether the writer of a temporary file is still at work, as far as this machine can tell. */
enum class Writer
{
    gone,     // of this machine, and its process has ended (or its number is another's now)
    running,  // of this machine, and its process still runs
    unseen    // another machine's, or a name that records no writer
};

Writer writerOf (std::string_view name)
{
    const auto writer = writerRecordedIn (name);
    if (writer.machine == 0 || writer.process <= 0 || writer.machine != thisMachine())
        return Writer::unseen;

    const auto now = processNow (writer.process);
    if (now.state == ProcessNow::unknown)
        return Writer::unseen;
    return now.state == ProcessNow::running && now.started == writer.started ? Writer::running : Writer::gone;
}

//==============================================================================
// Locks and clearing.

/** Takes or tests the advisory lock a writer holds on its temporary file: an open file
    description lock, so it belongs to the descriptor (not the process, as a POSIX record lock
    does: a writer closing another descriptor of the file keeps it) and conflicts with the lock
    of any other descriptor, in this process or another, also over NFS. 0, or the errno: EAGAIN
    or EACCES while another holds it, others where the file system keeps no locks. */
int lockWhole (int fd, short type)
{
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

/** The file system's own time now in a folder: the modification time it gives a file made there
    now. A writer reads it from its own new temporary file; a clean-up without one makes a file
    for it (only when a file's age is to be judged), and removes it at once. */
class FolderClock
{
public:
    explicit FolderClock (int folder) noexcept : folderFd (folder) {}
    FolderClock (int folder, const timespec& now) noexcept : folderFd (folder), time (now), read (true) {}

    /** The time, or nothing when no file can be made in the folder. */
    const std::optional<timespec>& now()
    {
        if (! read)
        {
            read = true;
            time = probe();
        }
        return time;
    }

private:
    std::optional<timespec> probe() const
    {
        const auto name = newTemporaryName();
        const int fd = ::openat (folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return std::nullopt;

        struct stat info {};
        const bool known = ::fstat (fd, &info) == 0;
        if (entryIs (folderFd, name.c_str(), fd))
            ::unlinkat (folderFd, name.c_str(), 0);
        ::close (fd);
        return known ? std::optional<timespec> (info.st_mtim) : std::nullopt;
    }

    int folderFd;
    std::optional<timespec> time;
    bool read = false;
};

/** True when the file was last changed leftoverAgeMs or more before the folder's time now (never
    for a file dated after it). */
bool isOld (const struct stat& info, FolderClock& clock)
{
    const auto& now = clock.now();
    if (! now.has_value())
        return false;
    const auto ageMs = ((juce::int64) now->tv_sec - (juce::int64) info.st_mtim.tv_sec) * 1000
                     + ((juce::int64) now->tv_nsec - (juce::int64) info.st_mtim.tv_nsec) / 1000000;
    return ageMs >= leftoverAgeMs;
}

/** Which temporary files of ours count as leftovers (none that a writer holds by its lock):
    for a write into the folder (and a program's start in its own), those whose writer is gone
    and, of writers this machine cannot see, those old enough that none can still be at work; for
    a removal of the folder also every one no lock holds. Where the file system refuses locks, a
    removal goes by the writer and the age too. */
enum class Clearing
{
    byWrite,
    byRemoval
};

/** Opens the folder's entry name when it is a temporary file a killed writer left: a regular file
    of the running user with a temporary name that no writer holds, stale for the clearing. The
    descriptor returned holds a lock where the file system keeps them, so no writer takes the file
    up meanwhile; -1 otherwise. */
int openStaleTemporary (int folderFd, const char* name, Clearing clearing, FolderClock& clock)
{
    if (! isTemporaryName (name))
        return -1;

    const int fd = ::openat (folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;

    struct stat info {};
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
    {
        // A writer takes its lock right after it made the file: a file found unlocked in that
        // moment is taken from it only when its writer is gone (the writer, finding its lock
        // refused or its name gone, draws another).
        const auto lock = lockWhole (fd, F_RDLCK);
        if (! heldByAnother (lock))
        {
            const bool unheldGoesWithTheFolder = lock == 0 && clearing == Clearing::byRemoval;
            const auto writer = writerOf (name);
            if (writer == Writer::gone || unheldGoesWithTheFolder || (writer == Writer::unseen && isOld (info, clock)))
                return fd;
        }
    }

    ::close (fd);
    return -1;
}

/** Calls found with the descriptor of each stale temporary file in the open folder (the
    descriptor is closed after); stops when found returns false. */
template <typename Found>
void forEachStaleTemporary (int folderFd, Clearing clearing, FolderClock& clock, Found&& found)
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

        const int fd = openStaleTemporary (folderFd, entry->d_name, clearing, clock);
        if (fd < 0)
            continue;

        more = found (entry->d_name, fd);
        ::close (fd);
    }
    ::closedir (dir);
}

void removeStaleTemporaries (int folderFd, Clearing clearing, FolderClock& clock)
{
    forEachStaleTemporary (folderFd, clearing, clock, [folderFd] (const char* name, int fd)
    {
        if (entryIs (folderFd, name, fd))
            ::unlinkat (folderFd, name, 0);
        return true;
    });
}

/** Removes the stale temporary files of the folder at path (a link there is not looked into). */
void removeStaleTemporariesIn (const std::string& folder, Clearing clearing, int openFlags = 0)
{
    const int folderFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | openFlags);
    if (folderFd < 0)
        return;
    FolderClock clock (folderFd);
    removeStaleTemporaries (folderFd, clearing, clock);
    ::close (folderFd);
}
} // namespace

bool isTemporaryFileName (const juce::String& name)
{
    return isTemporaryName (name.toStdString());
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

juce::String writeErrorText (const WriteResult& result)
{
    const auto text = writeErrorText (result.error);
    if (result.error == 0 || result.linkedFolder == juce::File())
        return text;
    return text + " (it is a link into " + result.linkedFolder.getFullPathName() + ")";
}

bool isSameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int writeRefusal (const juce::File& file, TargetLink link)
{
    return resolveWriteTarget (file, link).refusal;
}

bool hasReplacementLeftover (const juce::File& file)
{
    const auto target = resolveWriteTarget (file, TargetLink::writtenThrough);
    const int folderFd = ::open ((target.refusal == 0 ? target.folder : folderOf (file)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;

    bool found = false;
    FolderClock clock (folderFd);
    forEachStaleTemporary (folderFd, Clearing::byWrite, clock, [&found] (const char*, int) { found = true; return false; });
    ::close (folderFd);
    return found;
}

void clearReplacementLeftovers (const juce::File& folder)
{
    removeStaleTemporariesIn (folder.getFullPathName().toStdString(), Clearing::byWrite, O_NOFOLLOW);
}

void removeReplacementLeftovers (const juce::File& folder)
{
    removeStaleTemporariesIn (folder.getFullPathName().toStdString(), Clearing::byRemoval, O_NOFOLLOW);
}

//==============================================================================
FileReplacement::FileReplacement (const juce::File& targetFile, FileMode targetMode, TargetLink link)
    : target (targetFile), mode (targetMode)
{
    const auto resolved = resolveWriteTarget (targetFile, link);
    if ((failure = resolved.refusal) != 0)
        return;

    targetName = resolved.name;
    target = fileOfBytes (joinPath (resolved.folder, resolved.name)).value_or (targetFile);
    if (struct stat named {}, real {}; resolved.throughLink
        && ! (::stat (folderOf (targetFile).c_str(), &named) == 0 && ::stat (resolved.folder.c_str(), &real) == 0 && isSameFile (named, real)))
        linkedFolder = juce::File::createFileWithoutCheckingPath (pathText (resolved.folder));

    folderFd = ::open (resolved.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
    {
        failure = errno;
        return;
    }

    // A name taken, or one a clean-up took from under us before our lock held: another name.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = newTemporaryName();
        fd = ::openat (folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode.mode == newFileMode ? 0666 : 0600);
        if (fd < 0)
        {
            failure = errno;
            if (failure == EEXIST)
                continue;
            return;
        }

        // Where the file system keeps no locks the file is written unheld: its name says whose
        // it is, and a clean-up of this machine leaves it while this process runs.
        if (! heldByAnother (lockWhole (fd, F_WRLCK)) && entryIs (folderFd, name.c_str(), fd))
        {
            temporaryName = name;
            failure = 0;
            break;
        }

        failure = EAGAIN;
        ::close (fd);
        fd = -1;
    }
    if (failure != 0)
        return;

    // The mode a new file gets (0666 less the umask, when it is not given), read from the file as
    // made; meanwhile the file is its writer's alone. A file system without modes refuses the
    // change (EPERM): its files are as open as its mount says, whatever is asked.
    struct stat made {};
    if (::fstat (fd, &made) != 0 || (mode.mode == newFileMode && ::fchmod (fd, 0600) != 0 && errno != EPERM))
    {
        failure = errno;
        removeTemporary();
        ::close (fd);
        fd = -1;
        return;
    }
    newFileBits = mode.mode == newFileMode ? (int) (made.st_mode & 07777) : mode.mode;

    const auto through = fileOfBytes (resolved.folder);
    temporary = through.has_value() ? childFile (*through, juce::String (temporaryName))
                                    : juce::File ("/proc/self/fd/" + juce::String (folderFd) + "/" + juce::String (temporaryName));

    // What killed writers left goes, judged by the time the file system gave the file just made.
    FolderClock clock (folderFd, made.st_mtim);
    removeStaleTemporaries (folderFd, Clearing::byWrite, clock);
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
    return fd >= 0 && entryIs (folderFd, temporaryName.c_str(), fd);
}

void FileReplacement::removeTemporary()
{
    if (holdsItsName())
        ::unlinkat (folderFd, temporaryName.c_str(), 0);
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

WriteResult FileReplacement::seek (juce::int64 position)
{
    if (failure == 0 && ::lseek (fd, (off_t) position, SEEK_SET) < 0)
        failure = errno;
    return { failure };
}

int FileReplacement::giveItsMode()
{
    auto bits = newFileBits;

    struct stat replaced {};
    if (mode.replacedKeepsItsOwn && ::fstatat (folderFd, targetName.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG (replaced.st_mode))
    {
        // The owner and group of the file replaced where this process may give them (root may);
        // else at least its group, where the writer belongs to it.
        struct stat own {};
        if (::fstat (fd, &own) == 0 && (own.st_uid != replaced.st_uid || own.st_gid != replaced.st_gid)
            && ::fchown (fd, replaced.st_uid, replaced.st_gid) != 0)
            [[maybe_unused]] const auto grouped = ::fchown (fd, (uid_t) -1, replaced.st_gid);

        // Its mode, but no set-user or set-group bit for an owner or group it no longer has.
        bits = (int) (replaced.st_mode & 07777);
        if (::fstat (fd, &own) != 0 || own.st_uid != replaced.st_uid)
            bits &= ~S_ISUID;
        if (own.st_gid != replaced.st_gid)
            bits &= ~S_ISGID;
    }

    // A file system without modes refuses the change (EPERM), and takes the file as it is.
    return ::fchmod (fd, (mode_t) bits) == 0 || errno == EPERM ? 0 : errno;
}

WriteResult FileReplacement::commit()
{
    if (failure != 0 || committed)
        return result();

    failure = giveItsMode();
    if (failure == 0 && ::fsync (fd) != 0)
        failure = errno;
    if (failure == 0 && ! holdsItsName())
        failure = ESTALE; // taken from under us: whatever has its name now is not ours to rename

    // Only a regular file is replaced, whatever came to stand at its name meanwhile.
    if (struct stat standing {}; failure == 0 && ::fstatat (folderFd, targetName.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0)
        failure = refusalOf (standing);
    else if (failure == 0 && errno != ENOENT)
        failure = errno;

    // Gone between the check and the rename, the temporary file was taken all the same.
    if (failure == 0 && ::renameat (folderFd, temporaryName.c_str(), folderFd, targetName.c_str()) != 0)
        failure = errno == ENOENT ? ESTALE : errno;

    if (failure != 0)
    {
        removeTemporary();
        return result();
    }

    committed = true;
    ::fsync (folderFd); // the rename itself reaches the disk
    ::close (fd);
    fd = -1;
    return {};
}

WriteResult replaceFileAtomically (const juce::File& file, const void* data, size_t size, FileMode mode, TargetLink link)
{
    const auto* bytes = static_cast<const char*> (data);

    // Contents that are already in place are not written again (nor flushed to disk); what a
    // killed writer left in the folder goes all the same.
    if (const auto target = resolveWriteTarget (file, link);
        target.refusal == 0 && alreadyHolds (joinPath (target.folder, target.name), bytes, size, mode))
    {
        removeStaleTemporariesIn (target.folder, Clearing::byWrite);
        return {};
    }

    const auto result = [&]
    {
        FileReplacement replacement (file, mode, link);
        if (const auto written = replacement.write (bytes, size); ! written)
            return replacement.result();
        return replacement.commit();
    }();

    // For callers that explain a failure from errno.
    if (! result)
        errno = result.error;
    return result;
}

WriteResult replaceFileAtomically (const juce::File& file, const juce::String& text, FileMode mode, TargetLink link)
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
