// Lock files held for a process's life: made whole and held before they appear, told held while
// their process runs, taken once it has ended without removing them, and handed to a program
// started to go on with a session without being let go in between.

#include "platform/LockFiles.h"

#include "platform/Launcher.h"
#include "platform/TemporaryFiles.h"
#include "support/CasesInChildren.h"
#include "support/FileModes.h"
#include "support/LockFileStates.h"
#include "support/SystemCallFaults.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/capability.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
using State = LockFileClaim::State;

constexpr uid_t nobody = 65534;

/** Runs the case in a child process as an ordinary user, whom file modes bind (root reads and
    writes whatever the mode): "nobody" where the tests run as root. Its code, 199 when the user
    could not be taken. */
int asOrdinaryUser (const std::function<int()>& runCase)
{
    return test::runCaseInChild ([&runCase]
    {
        if (::geteuid() == 0 && (::setgroups (0, nullptr) != 0 || ::setresgid (nobody, nobody, nobody) != 0
                                 || ::setresuid (nobody, nobody, nobody) != 0))
            return 199;
        return runCase();
    });
}

/** A folder the ordinary user of asOrdinaryUser may make files in. */
bool openToOrdinaryUser (const juce::File& folder)
{
    return ::geteuid() != 0 || ::chown (folder.getFullPathName().toRawUTF8(), nobody, nobody) == 0;
}

std::string nameOf (State state)
{
    return test::lockStateName (state);
}

/** What a child's code says: a claim's state, or how the child ended. */
std::string endName (int code)
{
    return code >= 0 && code <= (int) State::failed ? nameOf ((State) code) : test::caseEndName (code);
}

struct stat statusOf (const juce::File& file)
{
    struct stat info {};
    ::lstat (file.getFullPathName().toRawUTF8(), &info);
    return info;
}

TEST (LockFiles, AMadeLockIsHeldUntilItsProcessEndsAndThenTakenByTheNextAlone)
{
    test::TempFolder temp;
    const auto file = temp / "session.lock";

    // Held by a descriptor of its own, as another process holds it; the system lets it go when
    // that process ends, however it ends, as letGo does here.
    auto made = createLockFile (file, "2026-12-16T10:00:00.000Z");
    ASSERT_EQ (made.state, State::taken);
    EXPECT_EQ (made.error, 0);
    EXPECT_EQ (file.loadFileAsString(), "2026-12-16T10:00:00.000Z");
    EXPECT_EQ (takeStandingLockFile (file).state, State::held) << "its process runs";
    EXPECT_EQ (createLockFile (file, "x").state, State::standing);
    made.lock.letGo();
    EXPECT_EQ (file.loadFileAsString(), "2026-12-16T10:00:00.000Z") << "left where it stands";

    auto taken = takeStandingLockFile (file);
    ASSERT_EQ (taken.state, State::taken);
    EXPECT_TRUE (taken.lock.isHeld());
    EXPECT_EQ (takeStandingLockFile (file).state, State::held) << "one taker at a time";

    EXPECT_EQ (taken.lock.removeAndLetGo(), 0);
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (takeStandingLockFile (file).state, State::absent);
    EXPECT_EQ (test::entryNames (temp.folder()), juce::StringArray()) << "no temporary file left";
}

TEST (LockFiles, ALockIsMadeAsAnyNewFileAndOnlyARegularFileIsTaken)
{
    test::TempFolder temp;
    const auto old = ::umask (027);
    auto made = createLockFile (temp / "a.lock", "text");
    ::umask (old);
    ASSERT_EQ (made.state, State::taken);
    EXPECT_EQ (test::modeOf (temp / "a.lock"), 0640);

    // What stands at a name and is no lock file of ours is neither taken nor replaced.
    ASSERT_TRUE ((temp / "folder.lock").createDirectory());
    ASSERT_TRUE ((temp / "target").replaceWithText ("someone's"));
    ASSERT_TRUE ((temp / "target").createSymbolicLink (temp / "link.lock", true));
    ASSERT_EQ (::mkfifo ((temp / "fifo.lock").getFullPathName().toRawUTF8(), 0600), 0);
    for (const auto* name : { "folder.lock", "link.lock", "fifo.lock" })
    {
        EXPECT_EQ (takeStandingLockFile (temp / name).state, State::notALockFile) << name;
        EXPECT_EQ (createLockFile (temp / name, "x").state, State::standing) << name;
    }
    EXPECT_EQ ((temp / "target").loadFileAsString(), "someone's");
    EXPECT_EQ (takeStandingLockFile (temp / "missing/a.lock").state, State::absent);
}

TEST (LockFiles, ALockFileRemovedAtACleanEndIsNotTakenForAnother)
{
    // A clean end removes the file while it still holds it: the next start finds nothing, or the
    // lock another start made there since, held.
    test::TempFolder temp;
    const auto file = temp / "session.lock";
    auto first = createLockFile (file, "first");
    ASSERT_EQ (first.state, State::taken);
    EXPECT_EQ (first.lock.removeAndLetGo(), 0);
    EXPECT_EQ (takeStandingLockFile (file).state, State::absent);

    auto second = createLockFile (file, "second");
    ASSERT_EQ (second.state, State::taken);
    EXPECT_EQ (takeStandingLockFile (file).state, State::held);

    // A holder whose file another removed and replaced leaves the new one where it stands.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.replaceWithText ("another's"));
    EXPECT_EQ (second.lock.removeAndLetGo(), 0);
    EXPECT_EQ (file.loadFileAsString(), "another's");
}

TEST (LockFiles, ALockFileIsOpenToItsOwnerWhateverTheUmaskAndTakenByItsNextStart)
{
    // Made under a umask that takes its owner's write, by a process that then ends without
    // removing it: the next start of the same user must still open it to write, to take it.
    test::TempFolder temp;
    ASSERT_TRUE (openToOrdinaryUser (temp.folder()));
    const auto file = temp / "session.lock";

    const auto made = asOrdinaryUser ([&file]
    {
        const test::ScopedUmask mask (0222);
        return (int) createLockFile (file, "text").state;
    });
    ASSERT_EQ (endName (made), "taken");
    EXPECT_EQ (test::modeOf (file), 0644) << "0666 less the umask, with its owner's read and write";

    const auto taken = asOrdinaryUser ([&file] { return (int) takeStandingLockFile (file).state; });
    EXPECT_EQ (endName (taken), "taken");
    EXPECT_EQ (test::modeOf (file), 0644);
}

TEST (LockFiles, AStandingLockFileItsOwnerMayNotWriteIsOpenedToItAndTaken)
{
    // As earlier versions left them: any new file's mode, under whatever umask the user had.
    const mode_t modes[] = { 0444, 0440, 0400, 0200, 0000, 0640 };
    for (const auto mode : modes)
    {
        char octal[8];
        std::snprintf (octal, sizeof (octal), "0%03o", (unsigned) mode);
        SCOPED_TRACE (std::string ("left ") + octal);
        test::TempFolder temp;
        ASSERT_TRUE (openToOrdinaryUser (temp.folder()));
        const auto file = temp / "session.lock";
        const auto left = asOrdinaryUser ([&file, mode]
        {
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const bool written = fd >= 0 && ::write (fd, "earlier", 7) == 7 && ::fchmod (fd, mode) == 0;
            return fd >= 0 && ::close (fd) == 0 && written ? 0 : 1;
        });
        ASSERT_EQ (left, 0) << test::caseEndName (left);

        const auto taken = asOrdinaryUser ([&file]
        {
            auto claim = takeStandingLockFile (file);
            // Held by this process now: another start finds it so.
            const auto again = takeStandingLockFile (file);
            return claim.state == State::taken && again.state != State::held ? 100 : (int) claim.state;
        });
        EXPECT_EQ (endName (taken), "taken");
        EXPECT_EQ (test::modeOf (file), (int) (mode | 0600));
        EXPECT_EQ (file.loadFileAsString(), "earlier");
    }
}

/** Takes from this process, for the time it lives, the right to read and write any file whatever
    its mode (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) and leaves it the right to change any
    file's mode (CAP_FOWNER): a process that could change another user's lock file, were it not
    for the owner's check. */
bool dropRightToOverrideModes()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall (SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall (SYS_capset, &header, data) == 0 && (data[0].effective & (1u << CAP_FOWNER)) != 0;
}

TEST (LockFiles, AStandingLockFileOfAnotherOwnerIsNeverChanged)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not run: only root can make a file of another owner (run the tests as root for this case)";

    // Another user's lock file that its taker may not write: by an ordinary user, and by a
    // process that may change any file's mode (and would, were the file's owner not looked at).
    struct Case
    {
        const char* taker;
        uid_t owner;
        std::function<bool()> become;
    };
    const Case cases[] = {
        { "an ordinary user", 0, [] { return ::setgroups (0, nullptr) == 0 && ::setresgid (nobody, nobody, nobody) == 0
                                             && ::setresuid (nobody, nobody, nobody) == 0; } },
        { "root that may change modes but not override them", nobody, dropRightToOverrideModes },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.taker);
        test::TempFolder temp;
        ASSERT_TRUE (openToOrdinaryUser (temp.folder()));
        const auto file = temp / "session.lock";
        ASSERT_TRUE (test::writeFileWithMode (file, "another's", 0444));
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), c.owner, c.owner), 0);

        const auto taken = test::runCaseInChild ([&]
        {
            if (! c.become())
                return 199;
            const auto claim = takeStandingLockFile (file);
            return claim.state == State::failed && claim.error != EACCES ? 100 : (int) claim.state;
        });
        EXPECT_EQ (endName (taken), "failed") << "with EACCES";
        EXPECT_EQ (test::modeOf (file), 0444);
        EXPECT_EQ (statusOf (file).st_uid, c.owner);
    }
}

TEST (LockFiles, ALockIsWholeAndHeldFromTheMomentItAppearsAtItsName)
{
    // What another start finds at the name when the lock's file is made, and right after the
    // rename (or link) that puts it at its name: a take's verdict and what a reader reads.
    test::TempFolder temp;
    const auto file = temp / "session.lock";
    const auto found = [&file]
    {
        const auto claim = takeStandingLockFile (file);
        return juce::String (nameOf (claim.state)) + " \"" + file.loadFileAsString() + "\"";
    };

    juce::StringArray seen;
    {
        const test::WatchedFilesMade made ([&] (const juce::String&, int) { seen.add ("made: " + found()); });
        const test::WatchedEntriesPlaced placed ([&] (const juce::String&) { seen.add ("placed: " + found()); });
        const auto claim = createLockFile (file, "2026-12-16T10:00:00.000Z");
        ASSERT_EQ (claim.state, State::taken);
    }
    EXPECT_EQ (seen.joinIntoString ("\n").toStdString(), "made: absent \"\"\n"
                                                          "placed: held \"2026-12-16T10:00:00.000Z\"");
}

TEST (LockFiles, ATakeHoldsOnlyTheFileThatIsStillAtItsName)
{
    // The holder ends cleanly (removes its file while it holds it, then lets it go) between a
    // take's open and its lock: the take then holds a file that is no longer the lock file.
    struct Case
    {
        const char* meanwhile;
        bool anotherStartMakesOne;
        State taken;
        const char* standing;
    };
    const Case cases[] = {
        { "its holder ends cleanly", false, State::absent, "" },
        { "its holder ends cleanly and another start makes its own", true, State::held, "second" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meanwhile);
        test::TempFolder temp;
        const auto file = temp / "session.lock";
        auto first = createLockFile (file, "first");
        ASSERT_EQ (first.state, State::taken);

        LockFileClaim second;
        int locks = 0;
        LockFileClaim claim;
        {
            const test::WatchedLocks betweenOpenAndLock ([&] (int)
            {
                if (locks++ > 0)
                    return;
                first.lock.removeAndLetGo();
                if (c.anotherStartMakesOne)
                    second = createLockFile (file, "second");
            });
            claim = takeStandingLockFile (file);
        }
        EXPECT_GE (locks, 1);
        EXPECT_EQ (nameOf (claim.state), nameOf (c.taken));
        EXPECT_EQ (file.loadFileAsString(), c.standing);
        if (c.anotherStartMakesOne)
            EXPECT_TRUE (second.lock.isHeld());
    }
}

TEST (LockFiles, NoTakeEverHoldsALockAProcessMakesAndRemovesOverAndOver)
{
    // One process makes a lock and removes it at a clean end, over and over, while another tries
    // to take a standing one all the while: none may ever be taken, neither while its maker
    // holds it nor once it has removed it. The tests above show each step that keeps it so at
    // its moment; this one shows them all at once, between two processes and with no watch.
    // The maker stops after its rounds or its time, whichever comes first: a busy machine
    // makes fewer rounds, and no round may ever let a take through.
    test::TempFolder temp;
    const auto file = temp / "session.lock";
    void* shared = ::mmap (nullptr, sizeof (std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (shared, MAP_FAILED);
    auto* makerDone = new (shared) std::atomic<int> (0);

    constexpr int rounds = 10000;
    constexpr juce::uint32 makerTimeMs = 3000;
    const auto codes = test::runCasesInChildren (2, [&] (size_t which)
    {
        if (which == 0)
        {
            const auto end = juce::Time::getMillisecondCounter() + makerTimeMs;
            int code = 0;
            for (int round = 0; round < rounds && code == 0 && juce::Time::getMillisecondCounter() < end; ++round)
            {
                auto made = createLockFile (file, "text");
                code = made.state != State::taken ? 1 : made.lock.removeAndLetGo() != 0 ? 2 : 0;
            }
            makerDone->store (1);
            return code;
        }

        int taken = 0;
        while (makerDone->load() == 0)
        {
            auto claim = takeStandingLockFile (file);
            if (claim.state == State::taken)
            {
                ++taken;
                claim.lock.removeAndLetGo();
            }
        }
        return std::min (taken, 199);
    });
    ::munmap (shared, sizeof (std::atomic<int>));

    EXPECT_EQ (test::caseEndName (codes[0]), "0") << "1: a lock could not be made (a take held its name); 2: nor removed";
    EXPECT_EQ (test::caseEndName (codes[1]), "0") << "locks taken";
}

/** The helper program that takes a lock handed to it (tests/platform/HandedDescriptorChild.cpp). */
juce::File handedDescriptorChild()
{
    return juce::File (TORNADISK_CHILD_DIR).getChildFile ("tornadisk_child_HandedDescriptor");
}

/** Takes the lock file once its holder has ended: polled for a minute at most, as long as it is
    held. */
LockFileClaim takeOnceLetGo (const juce::File& file)
{
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    auto claim = takeStandingLockFile (file);
    while (claim.state == State::held && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep (5);
        claim = takeStandingLockFile (file);
    }
    return claim;
}

TEST (LockFiles, ALockHandedToAStartedProgramIsHeldAllAlong)
{
    // A crashed session's lock, taken by this process and handed to the program it starts to
    // go on with that session, which holds it from its start, however soon this process lets it
    // go, until it ends.
    test::TempFolder temp;
    const auto file = temp / "session.lock";
    const auto ready = temp / "ready", go = temp / "go";
    auto made = createLockFile (file, "crashed");
    ASSERT_EQ (made.state, State::taken);
    made.lock.letGo();
    auto crashed = takeStandingLockFile (file);
    ASSERT_EQ (crashed.state, State::taken);

    // The program goes however the test ends, so that none outlives it.
    struct LetGo
    {
        juce::File go;
        ~LetGo() { go.create(); }
    } letGo { go };

    LaunchOptions options;
    options.handedDescriptor = crashed.lock.descriptor();
    const auto started = launchProgram (handedDescriptorChild().getFullPathName(),
                                        { "lock", file.getFullPathName(), ready.getFullPathName(), go.getFullPathName() },
                                        options);
    ASSERT_TRUE (started.started) << started.error;
    crashed.lock.letGo();
    EXPECT_EQ (nameOf (takeStandingLockFile (file).state), "held") << "from the program's start";

    ASSERT_TRUE (test::waitForFile (ready, 60000));
    EXPECT_EQ (ready.loadFileAsString().toStdString(), "taken\n") << "what the program made of the descriptor handed to it";
    EXPECT_EQ (nameOf (takeStandingLockFile (file).state), "held") << "while the program runs";

    ASSERT_TRUE (go.create());
    auto taken = takeOnceLetGo (file);
    EXPECT_EQ (nameOf (taken.state), "taken") << "once the program has ended";
    EXPECT_EQ (file.loadFileAsString(), "crashed");
    EXPECT_EQ (taken.lock.removeAndLetGo(), 0);
}

/** True while fd is open. */
bool isOpen (int fd)
{
    return ::fcntl (fd, F_GETFD) >= 0;
}

/** True when some description holds a lock on the file open at fd (fd's own included). */
bool isLocked (int fd)
{
    const int other = ::open (("/proc/self/fd/" + std::to_string (fd)).c_str(), O_RDONLY | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool locked = other >= 0 && ::fcntl (other, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (other >= 0)
        ::close (other);
    return locked;
}

TEST (LockFiles, AHandedDescriptorIsTakenOnlyOnTheLockFileAtItsNameThatNobodyElseHolds)
{
    // What the program that starts this one may hand over, and what this one finds there.
    struct Handed
    {
        int fd = -1;
        HeldLockFile holder;  // the lock another description holds meanwhile, if any
    };

    const auto openOn = [] (const juce::File& f, int flags = O_RDWR) { return ::open (f.getFullPathName().toRawUTF8(), flags); };

    struct Case
    {
        const char* handed;
        std::function<Handed (const juce::File& lock, const test::TempFolder&)> hand;
        const char* state;
        int error;
        bool leftOpen;
    };
    const Case cases[] = {
        { "the descriptor that holds it, as the program that starts this one hands it",
          [] (const juce::File& lock, const test::TempFolder&)
          {
              auto made = createLockFile (lock, "text");
              const int fd = ::fcntl (made.lock.descriptor(), F_DUPFD, 3);  // the same description, not close-on-exec
              return Handed { fd, {} };
          },
          "taken", 0, true },
        { "a descriptor on a lock file nobody holds",
          [openOn] (const juce::File& lock, const test::TempFolder&)
          {
              createLockFile (lock, "text");
              return Handed { openOn (lock), {} };
          },
          "taken", 0, true },
        { "a descriptor on a lock file another description holds",
          [openOn] (const juce::File& lock, const test::TempFolder&)
          {
              auto made = createLockFile (lock, "text");
              return Handed { openOn (lock), std::move (made.lock) };
          },
          "held", EAGAIN, false },
        { "a descriptor on another file",
          [openOn] (const juce::File& lock, const test::TempFolder& temp)
          {
              createLockFile (lock, "text");
              test::writeFileWithMode (temp / "other", "other", 0644);
              return Handed { openOn (temp / "other"), {} };
          },
          "absent", 0, true },
        { "a descriptor on a lock file no longer at its name (removed at a clean end)",
          [openOn] (const juce::File& lock, const test::TempFolder&)
          {
              auto made = createLockFile (lock, "text");
              const int fd = openOn (lock);
              made.lock.removeAndLetGo();
              return Handed { fd, {} };
          },
          "absent", 0, true },
        { "a descriptor on a lock file another start has replaced since",
          [openOn] (const juce::File& lock, const test::TempFolder&)
          {
              auto made = createLockFile (lock, "text");
              const int fd = openOn (lock);
              made.lock.removeAndLetGo();
              return Handed { fd, createLockFile (lock, "another's").lock };
          },
          "absent", 0, true },
        { "a descriptor on a folder",
          [openOn] (const juce::File& lock, const test::TempFolder&)
          {
              createLockFile (lock, "text");
              return Handed { openOn (lock.getParentDirectory(), O_RDONLY | O_DIRECTORY), {} };
          },
          "notALockFile", 0, true },
        { "a descriptor that is not open",
          [openOn] (const juce::File& lock, const test::TempFolder&)
          {
              createLockFile (lock, "text");
              const int fd = openOn (lock);
              ::close (fd);
              return Handed { fd, {} };
          },
          "failed", EBADF, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.handed);
        test::TempFolder temp;
        const auto lock = temp / "session.lock";
        auto handed = c.hand (lock, temp);
        ASSERT_GE (handed.fd, 0);

        auto claim = takeHandedLockFile (lock, handed.fd);
        EXPECT_EQ (nameOf (claim.state), c.state);
        EXPECT_EQ (claim.error, c.error);
        EXPECT_EQ (isOpen (handed.fd), c.leftOpen);
        if (claim.state == State::taken)
        {
            EXPECT_EQ (claim.lock.descriptor(), handed.fd);
            EXPECT_EQ (::fcntl (handed.fd, F_GETFD), FD_CLOEXEC);
            EXPECT_EQ (nameOf (takeStandingLockFile (lock).state), "held");
            claim.lock.letGo();
            EXPECT_FALSE (isOpen (handed.fd));
        }
        else if (c.leftOpen)
        {
            EXPECT_FALSE (isLocked (handed.fd)) << "a descriptor not taken gets no lock";
            ::close (handed.fd);
        }
    }
}
} // namespace
} // namespace qv::platform
