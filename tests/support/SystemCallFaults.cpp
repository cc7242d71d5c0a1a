// The replacements of the C library's functions that SystemCallFaults.h arms. The build adds this
// file to every test program that includes the header. Each finds the library's own with
// dlsym (RTLD_NEXT), which is also what a sanitizer's runtime put in its way, and calls it.

#include "SystemCallFaults.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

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

using Fcntl = int (*) (int, int, ...);

int fcntlThrough (Fcntl real, int fd, int command, void* argument)
{
    if (qv::test::locksRefused.load() > 0 && isLockSet (command))
    {
        errno = ENOLCK;
        return -1;
    }
    return real (fd, command, argument);
}
} // namespace

// Every command's argument is a pointer or an int; either is passed on as the word it came in.
extern "C" int fcntl (int fd, int command, ...)
{
    static const auto real = next<Fcntl> ("fcntl");
    va_list arguments;
    va_start (arguments, command);
    auto* argument = va_arg (arguments, void*);
    va_end (arguments);
    return fcntlThrough (real, fd, command, argument);
}

extern "C" int fcntl64 (int fd, int command, ...)
{
    static const auto real = next<Fcntl> ("fcntl64");
    va_list arguments;
    va_start (arguments, command);
    auto* argument = va_arg (arguments, void*);
    va_end (arguments);
    return fcntlThrough (real, fd, command, argument);
}

extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    static const auto real = next<int (*) (int, const char*, int, const char*)> ("renameat");
    int expected = 1;
    if (qv::test::renamesWithSourceRemoved.compare_exchange_strong (expected, 0))
        ::unlinkat (fromFolder, from, 0);
    return real (fromFolder, from, toFolder, to);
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
