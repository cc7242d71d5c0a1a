#include "platform/TemporaryFiles.h"

#include "platform/Files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv::platform::temporaries
{

namespace
{
//==============================================================================
// Who writes a temporary file: the record in its name.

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
// Clearing.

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
        const auto name = newName();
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
    const auto names = entryNamesAt (folderFd);
    if (! names)
        return;

    for (const auto& name : *names)
    {
        const int fd = openStaleTemporary (folderFd, name.c_str(), clearing, clock);
        if (fd < 0)
            continue;

        const bool more = found (name.c_str(), fd);
        ::close (fd);
        if (! more)
            break;
    }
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

//==============================================================================
// The atomic write's side (TemporaryFiles.h).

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

std::string newName()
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

bool entryIs (int folderFd, const char* name, int fd)
{
    struct stat entry {}, open {};
    return ::fstatat (folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat (fd, &open) == 0
        && isSameFile (entry, open);
}

void removeLeftovers (int folderFd, const timespec& now)
{
    FolderClock clock (folderFd, now);
    removeStaleTemporaries (folderFd, Clearing::byWrite, clock);
}

void removeLeftoversIn (const std::string& folder)
{
    removeStaleTemporariesIn (folder, Clearing::byWrite);
}

void removeFolderLeftovers (int folderFd)
{
    // Listed first, removed after: a folder's entries are not changed while it is read.
    const auto names = entryNamesAt (folderFd);
    if (! names)
        return;

    FolderClock clock (folderFd);
    for (const auto& name : *names)
    {
        struct stat info {};
        if (! isTemporaryName (name) || ::fstatat (folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
            continue;

        const auto writer = writerOf (name);
        if (writer == Writer::gone || (writer == Writer::unseen && isOld (info, clock)))
            removeOwnTreeAt (folderFd, name);
    }
}

bool holdsLeftover (int folderFd)
{
    bool found = false;
    FolderClock clock (folderFd);
    forEachStaleTemporary (folderFd, Clearing::byWrite, clock, [&found] (const char*, int) { found = true; return false; });
    return found;
}
} // namespace qv::platform::temporaries

namespace qv::platform
{

bool isTemporaryFileName (const juce::String& name)
{
    return temporaries::isTemporaryName (name.toStdString());
}

void clearReplacementLeftovers (const juce::File& folder)
{
    temporaries::removeStaleTemporariesIn (folder.getFullPathName().toStdString(), temporaries::Clearing::byWrite, O_NOFOLLOW);
}

void clearCopyLeftovers (const juce::File& folder)
{
    const int folderFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return;
    temporaries::removeFolderLeftovers (folderFd);
    ::close (folderFd);
}

void removeReplacementLeftovers (const juce::File& folder)
{
    temporaries::removeStaleTemporariesIn (folder.getFullPathName().toStdString(), temporaries::Clearing::byRemoval, O_NOFOLLOW);
}

} // namespace qv::platform
