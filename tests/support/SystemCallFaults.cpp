// The replacements of the C library's functions that SystemCallFaults.h arms. The build adds this
// file to every test program that includes the header. Each finds the library's own with
// dlsym (RTLD_NEXT), which is also what a sanitizer's runtime put in its way, and calls it.

#include "SystemCallFaults.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
template <typename Function>
Function next (const char* name) noexcept
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}

bool isLockSet (int command) noexcept
{
    return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}

/** Set on a thread while it runs a watch, whose own calls are not watched. */
thread_local bool inWatch = false;

/** Runs a watch, unless the calling thread is already inside one. */
template <typename Watch, typename... Arguments>
void tellWatch (const Watch& watch, Arguments&&... arguments)
{
    if (! watch || inWatch)
        return;
    const auto error = errno;
    inWatch = true;
    watch (std::forward<Arguments> (arguments)...);
    inWatch = false;
    errno = error;
}

using Fcntl = int (*) (int, int, ...);

int fcntlThrough (Fcntl real, int fd, int command, void* argument)
{
    if (qv::test::locksRefused.load() > 0 && isLockSet (command))
    {
        errno = ENOLCK;
        return -1;
    }
    if (isLockSet (command))
        tellWatch (qv::test::lockWatch, fd);
    return real (fd, command, argument);
}

using qv::test::SystemCall;

/** The absolute path of what is open at fd; empty when it cannot be read. */
juce::String pathOf (int fd)
{
    char target[4096];
    const auto link = "/proc/self/fd/" + std::to_string (fd);
    const auto length = ::readlink (link.c_str(), target, sizeof (target) - 1);
    return length <= 0 ? juce::String() : juce::String::fromUTF8 (target, (int) length);
}

/** Runs the library's call on fd, then fails it with the injected fault while one is set: the
    path is read before, as the call may close it. */
int faultedDescriptorCall (qv::test::DescriptorCall call, int fd, int (*real) (int))
{
    const auto& fault = qv::test::descriptorFault;
    const int error = qv::test::descriptorFaulted.load() && fault ? fault (call, pathOf (fd)) : 0;
    const int result = real (fd);
    if (error == 0)
        return result;
    errno = error;
    return -1;
}

/** The absolute path a call names, relative to the working folder or to a folder's descriptor. */
juce::String pathAt (int folder, const char* path)
{
    if (path == nullptr)
        return {};
    if (path[0] == '/')
        return juce::String::fromUTF8 (path);
    if (folder == AT_FDCWD)
        return juce::File::getCurrentWorkingDirectory().getFullPathName() + "/" + juce::String::fromUTF8 (path);

    const auto folderPath = pathOf (folder);
    return folderPath.isEmpty() ? juce::String() : folderPath + "/" + juce::String::fromUTF8 (path);
}

/** Counts the change (dying at the one asked for), then asks the injected fault: 0 to go on,
    else -1 with errno set. */
int beforeChange (SystemCall call, int folder, const char* path, int fromFolder = AT_FDCWD, const char* from = nullptr)
{
    if (qv::test::killAtChange > 0 && ++qv::test::changesSoFar == qv::test::killAtChange)
        ::raise (SIGKILL);
    if (const auto& fault = qv::test::systemCallFault; fault)
        if (const int error = fault (call, pathAt (folder, path), pathAt (fromFolder, from)); error != 0)
        {
            errno = error;
            return -1;
        }
    return 0;
}

/** Tells the watch of the entries placed where a rename or link succeeded; its result. */
int afterPlacing (int result, int folder, const char* path)
{
    if (result == 0 && qv::test::entryPlacedWatch)
        tellWatch (qv::test::entryPlacedWatch, pathAt (folder, path));
    return result;
}

// A file made is shown to the watch as it is before its maker sees it. The mode is read only
// when the call creates (as the C library's own does).
using OpenAt = int (*) (int, const char*, int, ...);

int openAtThrough (OpenAt real, int folder, const char* path, int flags, va_list arguments)
{
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const auto mode = creates ? (mode_t) va_arg (arguments, int) : (mode_t) 0;
    const int fd = real (folder, path, flags, mode);
    if (const auto& watch = qv::test::fileMadeWatch; fd >= 0 && (flags & O_CREAT) != 0 && watch)
    {
        const auto error = errno;
        watch (pathAt (folder, path), fd);
        errno = error;
    }
    return fd;
}
} // namespace

// openat and openat64 take the same arguments, which each hands on to its own in the C library.
// A function with C linkage and variable arguments has to be written out under its own name, so
// the one body is this macro's.
#define QV_OPEN_AT_REPLACEMENT(name)                                         \
    extern "C" int name (int folder, const char* path, int flags, ...)       \
    {                                                                        \
        static const auto real = next<OpenAt> (#name);                       \
        va_list arguments;                                                   \
        va_start (arguments, flags);                                         \
        const int fd = openAtThrough (real, folder, path, flags, arguments); \
        va_end (arguments);                                                  \
        return fd;                                                           \
    }

QV_OPEN_AT_REPLACEMENT (openat)
QV_OPEN_AT_REPLACEMENT (openat64)
#undef QV_OPEN_AT_REPLACEMENT

// Likewise fcntl and fcntl64. Every command's argument is a pointer or an int; either is passed on
// as the word it came in.
#define QV_FCNTL_REPLACEMENT(name)                              \
    extern "C" int name (int fd, int command, ...)              \
    {                                                           \
        static const auto real = next<Fcntl> (#name);           \
        va_list arguments;                                      \
        va_start (arguments, command);                          \
        auto* argument = va_arg (arguments, void*);             \
        va_end (arguments);                                     \
        return fcntlThrough (real, fd, command, argument);      \
    }

QV_FCNTL_REPLACEMENT (fcntl)
QV_FCNTL_REPLACEMENT (fcntl64)
#undef QV_FCNTL_REPLACEMENT

// Every call by which the programs change a folder's entries passes here first.
extern "C"
{
int rename (const char* from, const char* to) noexcept
{
    if (beforeChange (SystemCall::rename, AT_FDCWD, to, AT_FDCWD, from) != 0)
        return -1;
    static const auto real = next<int (*) (const char*, const char*)> ("rename");
    return afterPlacing (real (from, to), AT_FDCWD, to);
}

int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    if (beforeChange (SystemCall::rename, toFolder, to, fromFolder, from) != 0)
        return -1;
    static const auto real = next<int (*) (int, const char*, int, const char*)> ("renameat");
    static const auto realUnlinkAt = next<int (*) (int, const char*, int)> ("unlinkat");
    int expected = 1;
    if (qv::test::renamesWithSourceRemoved.compare_exchange_strong (expected, 0))
        realUnlinkAt (fromFolder, from, 0);  // another program's removal: neither counted nor faulted
    return afterPlacing (real (fromFolder, from, toFolder, to), toFolder, to);
}

// Only watched, neither counted as changes nor faulted: the tests that kill or fail a write or a
// copy at each of its changes count the same changes as before these two were seen.
int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    static const auto real = next<int (*) (int, const char*, int, const char*, unsigned int)> ("renameat2");
    return afterPlacing (real (fromFolder, from, toFolder, to, flags), toFolder, to);
}

int linkat (int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    static const auto real = next<int (*) (int, const char*, int, const char*, int)> ("linkat");
    return afterPlacing (real (fromFolder, from, toFolder, to, flags), toFolder, to);
}

int unlink (const char* path) noexcept
{
    if (beforeChange (SystemCall::remove, AT_FDCWD, path) != 0)
        return -1;
    static const auto real = next<int (*) (const char*)> ("unlink");
    return real (path);
}

int unlinkat (int folder, const char* path, int flags) noexcept
{
    if (beforeChange (SystemCall::remove, folder, path) != 0)
        return -1;
    static const auto real = next<int (*) (int, const char*, int)> ("unlinkat");
    return real (folder, path, flags);
}

int rmdir (const char* path) noexcept
{
    if (beforeChange (SystemCall::remove, AT_FDCWD, path) != 0)
        return -1;
    static const auto real = next<int (*) (const char*)> ("rmdir");
    return real (path);
}

int remove (const char* path) noexcept
{
    if (beforeChange (SystemCall::remove, AT_FDCWD, path) != 0)
        return -1;
    static const auto real = next<int (*) (const char*)> ("remove");
    return real (path);
}

int mkdir (const char* path, mode_t mode) noexcept
{
    if (beforeChange (SystemCall::makeFolder, AT_FDCWD, path) != 0)
        return -1;
    static const auto real = next<int (*) (const char*, mode_t)> ("mkdir");
    return real (path, mode);
}
}

// An access ACL given to an open file is this attribute's write (acl_set_fd).
extern "C" int fsetxattr (int fd, const char* name, const void* value, size_t size, int flags) noexcept
{
    if (const int error = qv::test::accessListRefusal.load(); error != 0 && name != nullptr
                                                             && std::strcmp (name, "system.posix_acl_access") == 0)
    {
        errno = error;
        return -1;
    }
    static const auto real = next<int (*) (int, const char*, const void*, size_t, int)> ("fsetxattr");
    return real (fd, name, value, size, flags);
}

// A change of owner or group, refused while a test asks (ScopedOwnershipRefused).
namespace
{
bool ownershipRefused() noexcept
{
    if (const int error = qv::test::ownershipRefusal.load(); error != 0)
    {
        errno = error;
        return true;
    }
    return false;
}
} // namespace

extern "C" int chown (const char* path, uid_t owner, gid_t group) noexcept
{
    static const auto real = next<int (*) (const char*, uid_t, gid_t)> ("chown");
    return ownershipRefused() ? -1 : real (path, owner, group);
}

extern "C" int lchown (const char* path, uid_t owner, gid_t group) noexcept
{
    static const auto real = next<int (*) (const char*, uid_t, gid_t)> ("lchown");
    return ownershipRefused() ? -1 : real (path, owner, group);
}

extern "C" int fchown (int fd, uid_t owner, gid_t group) noexcept
{
    static const auto real = next<int (*) (int, uid_t, gid_t)> ("fchown");
    return ownershipRefused() ? -1 : real (fd, owner, group);
}

extern "C" int fchownat (int folder, const char* path, uid_t owner, gid_t group, int flags) noexcept
{
    static const auto real = next<int (*) (int, const char*, uid_t, gid_t, int)> ("fchownat");
    return ownershipRefused() ? -1 : real (folder, path, owner, group, flags);
}

// A close or a flush that reports what the disk could not write, as a file server may at the
// close and a disk at the flush: the descriptor is closed, and the disk flushed, all the same.
extern "C" int close (int fd)
{
    static const auto real = next<int (*) (int)> ("close");
    return faultedDescriptorCall (qv::test::DescriptorCall::close, fd, real);
}

extern "C" int syncfs (int fd) noexcept
{
    static const auto real = next<int (*) (int)> ("syncfs");
    return faultedDescriptorCall (qv::test::DescriptorCall::flush, fd, real);
}

extern "C" int clock_gettime (clockid_t clock, struct timespec* time) noexcept
{
    static const auto real = next<int (*) (clockid_t, struct timespec*)> ("clock_gettime");
    const int result = real (clock, time);
    if (const auto offsetMs = qv::test::clockOffsetMs.load(); result == 0 && clock == CLOCK_REALTIME && offsetMs != 0)
    {
        const auto nanoseconds = (std::int64_t) time->tv_sec * 1000000000 + time->tv_nsec + offsetMs * 1000000;
        time->tv_sec = (time_t) (nanoseconds / 1000000000);
        time->tv_nsec = (long) (nanoseconds % 1000000000);
    }
    return result;
}
