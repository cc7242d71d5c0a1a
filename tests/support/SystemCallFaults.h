#pragma once

// Faults of the system for a test, which the programs meet only on some machines: a file system
// that keeps no locks, another program removing a file between two steps of a write, a clock of
// this machine that disagrees with the file server's. A test program with a file that includes
// this header is built with SystemCallFaults.cpp, which puts its own fcntl, renameat and
// clock_gettime before the C library's: they do as the library does unless an object below
// lives. The programs themselves carry nothing for it.

#include <atomic>
#include <cstdint>

namespace qv::test
{
inline std::atomic<int> locksRefused { 0 };
inline std::atomic<int> renamesWithSourceRemoved { 0 };
inline std::atomic<std::int64_t> clockOffsetMs { 0 };

/** While it lives, every file lock this process asks for (fcntl F_SETLK, F_OFD_SETLK and their
    waiting forms) is refused with ENOLCK, as on a file system that keeps none. Any thread. */
class ScopedLocksRefused
{
public:
    ScopedLocksRefused() noexcept { ++locksRefused; }
    ~ScopedLocksRefused() { --locksRefused; }
    ScopedLocksRefused (const ScopedLocksRefused&) = delete;
    ScopedLocksRefused& operator= (const ScopedLocksRefused&) = delete;
};

/** While it lives, the next rename (renameat) of this process finds its source removed, as if
    another program had removed it just before. */
class ScopedSourceRemovedBeforeRename
{
public:
    ScopedSourceRemovedBeforeRename() noexcept { renamesWithSourceRemoved = 1; }
    ~ScopedSourceRemovedBeforeRename() { renamesWithSourceRemoved = 0; }
    ScopedSourceRemovedBeforeRename (const ScopedSourceRemovedBeforeRename&) = delete;
    ScopedSourceRemovedBeforeRename& operator= (const ScopedSourceRemovedBeforeRename&) = delete;
};

/** While it lives, this machine's clock (clock_gettime of CLOCK_REALTIME) reads offsetMs later
    than it is; the file system still dates files by the true time, as a file server whose clock
    is behind this machine's does. Not for tests that also wait on the clock. */
class ScopedClockOffset
{
public:
    explicit ScopedClockOffset (std::int64_t offsetMs) noexcept { clockOffsetMs = offsetMs; }
    ~ScopedClockOffset() { clockOffsetMs = 0; }
    ScopedClockOffset (const ScopedClockOffset&) = delete;
    ScopedClockOffset& operator= (const ScopedClockOffset&) = delete;
};
} // namespace qv::test
