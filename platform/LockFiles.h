#pragma once

#include <juce_core/juce_core.h>

namespace qv::platform
{

/** A lock file held for as long as this object lives: the mark of a process at work. The hold is
    the advisory lock of an open file description (as the atomic write's temporary files hold
    theirs, TemporaryFiles.h), which the system drops when the process ends, however it ends. So
    a lock file that stands with nobody holding it is the mark of a process that ended without
    removing it, and one that is held belongs to a process that runs (in this process too: two
    descriptors' locks conflict). Any thread; one object on one thread. */
class HeldLockFile
{
public:
    HeldLockFile() = default;

    /** Lets the file go and leaves it where it stands (an end that did not finish its work). */
    ~HeldLockFile();

    HeldLockFile (HeldLockFile&& other) noexcept;
    HeldLockFile& operator= (HeldLockFile&& other) noexcept;
    HeldLockFile (const HeldLockFile&) = delete;
    HeldLockFile& operator= (const HeldLockFile&) = delete;

    bool isHeld() const noexcept { return fd >= 0; }
    const juce::File& file() const noexcept { return path; }

    /** The descriptor that holds the lock (close-on-exec), -1 when none: for handing the hold to
        a program this one starts (LaunchOptions::handedDescriptor), which then holds it too, so
        that it is held all along however soon this object lets it go. Any thread. */
    int descriptor() const noexcept { return fd; }

    /** Removes the file while it is still held, then lets it go: the end of the work it marks.
        0, or the errno of a removal that failed (it is let go all the same, and stays). A file
        that is no longer the one held (removed or replaced by another) is left as it is. */
    int removeAndLetGo();

    /** Lets the file go, leaving it. */
    void letGo();

private:
    friend struct LockFiles;
    HeldLockFile (const juce::File& file, int descriptor) : path (file), fd (descriptor) {}

    juce::File path;
    int fd = -1;
};

/** What became of an attempt to take or make a lock file. */
struct LockFileClaim
{
    enum class State
    {
        taken,         // held by this object now
        absent,        // nothing stands at the name (takeStandingLockFile), or another file
                       // than the one handed over (takeHandedLockFile)
        held,          // another holds it: its process runs (or the file system keeps no locks)
        standing,      // something stands at the name already (createLockFile)
        notALockFile,  // a folder, a link or another kind of file stands at the name
        failed         // error says why
    };

    State state = State::failed;
    HeldLockFile lock;
    int error = 0;
};

/** Takes the lock file that stands at file when nobody holds it (its process ended without
    removing it). Creates nothing, follows no link, and takes only a regular file that is still at
    its name once it is held (one its process removed meanwhile at a clean end is absent). A lock
    file of this process's user that its owner may not write (an earlier version made them as any
    new file, so a umask of 0222 left them 0444) is first given its owner's read and write; one of
    another owner is never changed (`failed`, EACCES). Any thread. */
LockFileClaim takeStandingLockFile (const juce::File& file);

/** Makes a lock file holding text at file, held from before it appears (written under a hidden
    temporary name, 0600 from its first byte, then given the mode of any new file with its
    owner's read and write, whatever the umask, so that its owner's next start can take it, and
    linked in without replacing anything), so nobody ever sees it unheld or half written.
    `standing` when something stands at the name already. Where the file system keeps no locks,
    the file is made all the same and taken, with the lock's errno as the claim's error: nobody
    can tell then whether its process is at work, so nobody takes it (takeStandingLockFile says
    `held`). Any thread. */
LockFileClaim createLockFile (const juce::File& file, const juce::String& text);

/** Takes the hold of a lock file that the program which started this one handed over as its
    descriptor fd (LaunchOptions::handedDescriptor: 3), so that the lock is never let go between
    the two: taken only when fd is open on a regular file that is still the one at file's name and
    whose lock is this open file description's own or nobody's. The descriptor is then made
    close-on-exec and held by the claim. Otherwise nothing is taken: `held` when another holds the
    lock (or the file system keeps none, as takeStandingLockFile says), `absent` when nothing or
    another file stands at the name, `notALockFile` when fd is open on something other than a
    regular file, `failed` (EBADF) when fd is not open or open to read only, which holds no write
    lock; fd is closed only when it was open on that very lock file, and any other descriptor is
    left as it is, without a lock. Any thread; at a program's start. */
LockFileClaim takeHandedLockFile (const juce::File& file, int fd);

} // namespace qv::platform
