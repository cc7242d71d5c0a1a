#pragma once

// Faults of the system for a test, which the programs meet only on some machines: a file system
// that keeps no locks, another program removing a file between two steps of a write, a clock of
// this machine that disagrees with the file server's, a change of a folder's entries refused (an
// immutable file, a read-only disk) or a process killed at one of them, an access ACL the file
// system will not give, a group an ordinary user may not give a file, a close or a flush that
// reports a write the disk could not make, as a tracer's injection fails or kills them. A test
// program with a file that includes this header is built with SystemCallFaults.cpp, which puts
// its own fcntl, rename, renameat, renameat2, linkat, unlink, unlinkat, rmdir, remove, mkdir,
// openat, fsetxattr, chown, lchown, fchown, fchownat, close, syncfs and clock_gettime before the C
// library's: they do as the library does unless something below is set. The programs themselves
// carry nothing for it.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>

namespace qv::test
{
inline std::atomic<int> locksRefused { 0 };
inline std::atomic<int> renamesWithSourceRemoved { 0 };
inline std::atomic<std::int64_t> clockOffsetMs { 0 };
inline std::atomic<int> accessListRefusal { 0 };
inline std::atomic<int> ownershipRefusal { 0 };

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

/** While it lives, every access ACL this process gives a file it holds open (acl_set_fd, which
    writes the attribute "system.posix_acl_access" with fsetxattr) is refused with error, as by a
    file system or file server that fails the change; the user's own attributes are written as
    ever. Any thread. */
class ScopedAccessListsRefused
{
public:
    explicit ScopedAccessListsRefused (int error) noexcept { accessListRefusal = error; }
    ~ScopedAccessListsRefused() { accessListRefusal = 0; }
    ScopedAccessListsRefused (const ScopedAccessListsRefused&) = delete;
    ScopedAccessListsRefused& operator= (const ScopedAccessListsRefused&) = delete;
};

/** While it lives, every change of a file's owner or group this process asks for (chown, lchown,
    fchown, fchownat) is refused with error (EPERM), as for an ordinary user who does not belong to
    the group asked for, also where the tests run as root. Any thread. */
class ScopedOwnershipRefused
{
public:
    explicit ScopedOwnershipRefused (int error = EPERM) noexcept { ownershipRefusal = error; }
    ~ScopedOwnershipRefused() { ownershipRefusal = 0; }
    ScopedOwnershipRefused (const ScopedOwnershipRefused&) = delete;
    ScopedOwnershipRefused& operator= (const ScopedOwnershipRefused&) = delete;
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

/** The calls that change a folder's entries, as a fault or a kill counts them: rename and
    renameat; unlink, unlinkat, rmdir and remove; mkdir. */
enum class SystemCall { rename, remove, makeFolder };

/** Given the call and the absolute path it changes (a rename's target; from is the file a rename
    moves there, empty for the other calls), an errno to fail it with, or 0 to let it run. */
using SystemCallFault = std::function<int (SystemCall, const juce::String& path, const juce::String& from)>;

/** The fault the calls ask, in this process and in the children it forks; none while empty. */
inline SystemCallFault systemCallFault;

/** The change to die at (SIGKILL), counted from 1 over the calls above, and the changes counted
    so far; 0: none. For a child that runs one operation (support/CasesInChildren.h). */
inline int killAtChange = 0;
inline int changesSoFar = 0;

/** Sets one of the hooks below (a watch or a fault: a function the stand-ins call) for its
    lifetime. */
template <typename Hook, Hook& hook>
class ScopedHook
{
public:
    explicit ScopedHook (Hook function) { hook = std::move (function); }
    ~ScopedHook() { hook = nullptr; }

    ScopedHook (const ScopedHook&) = delete;
    ScopedHook& operator= (const ScopedHook&) = delete;
};

/** Given the absolute path of a file an openat of this process asked to create (O_CREAT) and the
    descriptor it returned, right after the call and before its caller sees it: what another
    process watching the folder finds at that moment. */
using FileMadeWatch = std::function<void (const juce::String& path, int fd)>;

/** The watch the call tells, in this process; none while empty. */
inline FileMadeWatch fileMadeWatch;

/** Sets fileMadeWatch for its lifetime. */
using WatchedFilesMade = ScopedHook<FileMadeWatch, fileMadeWatch>;

/** Given a descriptor this process asks a lock on (fcntl F_SETLK, F_OFD_SETLK and their waiting
    forms), right before the call: what another process does between a file's open and its lock.
    The calls the watch itself makes are not watched. */
using LockWatch = std::function<void (int fd)>;

/** The watch the call tells, in this process; none while empty. */
inline LockWatch lockWatch;

/** Sets lockWatch for its lifetime. */
using WatchedLocks = ScopedHook<LockWatch, lockWatch>;

/** Given the absolute path at which a rename or a link of this process has just put an entry
    (rename, renameat, renameat2, linkat), right after the call and before its caller sees it:
    what another process finds at that name from the moment something appears there. The calls
    the watch itself makes are not watched. renameat2 and linkat are only watched: they are
    neither counted as changes nor faulted. */
using EntryPlacedWatch = std::function<void (const juce::String& path)>;

/** The watch the calls tell, in this process; none while empty. */
inline EntryPlacedWatch entryPlacedWatch;

/** Sets entryPlacedWatch for its lifetime. */
using WatchedEntriesPlaced = ScopedHook<EntryPlacedWatch, entryPlacedWatch>;

/** Sets systemCallFault for its lifetime. */
using InjectedFault = ScopedHook<SystemCallFault, systemCallFault>;

/** The calls on an open descriptor that report what the disk could not write: close (which
    closes the descriptor all the same) and syncfs. Neither counts as a change. */
enum class DescriptorCall { close, flush };

/** Given the call and the absolute path of what is open at the descriptor (a file, or a folder
    whose file system syncfs flushes), an errno to fail it with, or 0 to let it end as it ends. */
using DescriptorFault = std::function<int (DescriptorCall, const juce::String& path)>;

/** The fault the calls ask, in this process, while descriptorFaulted is set. */
inline DescriptorFault descriptorFault;
inline std::atomic<bool> descriptorFaulted { false };

/** Sets a fault of close and syncfs for its lifetime. */
class InjectedDescriptorFault
{
public:
    explicit InjectedDescriptorFault (DescriptorFault fault)
    {
        descriptorFault = std::move (fault);
        descriptorFaulted = true;
    }

    ~InjectedDescriptorFault()
    {
        descriptorFaulted = false;
        descriptorFault = nullptr;
    }

    InjectedDescriptorFault (const InjectedDescriptorFault&) = delete;
    InjectedDescriptorFault& operator= (const InjectedDescriptorFault&) = delete;
};

/** A fault that refuses to remove (or rename over) anything at the given files, as for
    immutable files (EPERM). */
inline SystemCallFault immutable (const juce::Array<juce::File>& files)
{
    return [files] (SystemCall call, const juce::String& path, const juce::String&)
    {
        return call != SystemCall::makeFolder && files.contains (juce::File (path)) ? EPERM : 0;
    };
}
} // namespace qv::test
