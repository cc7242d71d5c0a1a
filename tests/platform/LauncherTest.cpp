#include "platform/Launcher.h"

#include "support/ProcessThreads.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
using test::TempFolder;
using test::writeFileWithMode;

LaunchOptions waited()
{
    LaunchOptions options;
    options.waitForExit = true;
    return options;
}

LaunchOptions asUser (uid_t user)
{
    auto options = waited();
    options.runAsUser = user;
    return options;
}

juce::File makeRecorder (const TempFolder& temp, const juce::File& record)
{
    const auto script = temp / "bin/recorder";
    test::writeArgumentRecorder (script, record);
    return script;
}

TEST (Launcher, ArgumentsArriveOneByOneAndNothingIsInterpreted)
{
    TempFolder temp;
    const auto record = temp / "record.txt";
    const auto script = makeRecorder (temp, record);

    const juce::StringArray arguments { "a \"b\" $(touch x)", "; touch y", "`touch z`", "", "--flag", "two\nlines" };
    const auto result = launchProgram (script.getFullPathName(), arguments, waited());

    ASSERT_TRUE (result.started) << result.error;
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (record.loadFileAsString(), "a \"b\" $(touch x)\n; touch y\n`touch z`\n\n--flag\ntwo\nlines\n");
    for (auto name : { "x", "y", "z" })
    {
        EXPECT_FALSE ((temp / name).exists()) << name;
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile (name).exists()) << name;
    }
}

TEST (Launcher, ExitCodesAreReported)
{
    struct Case { const char* script; int exitCode; };
    const Case cases[] = {
        { "exit 0", 0 },
        { "exit 1", 1 },
        { "exit 42", 42 },
        { "exit 255", 255 },
        { "kill -TERM $$", 128 + SIGTERM },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        const auto result = launchProgram ("/bin/sh", { "-c", c.script }, waited());
        ASSERT_TRUE (result.started) << result.error;
        EXPECT_EQ (result.exitCode, c.exitCode);
    }
}

TEST (Launcher, ProgramsThatCannotBeExecutedAreFailures)
{
    TempFolder temp;
    writeFileWithMode (temp / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
    writeFileWithMode (temp / "no-interpreter", "just text, no #! line\n", 0755);
    writeFileWithMode (temp / "bad-interpreter", "#!/nowhere/sh\nexit 0\n", 0755);
    (temp / "folder").createDirectory();

    const juce::String programs[] = {
        (temp / "missing").getFullPathName(),
        (temp / "not-executable").getFullPathName(),
        (temp / "no-interpreter").getFullPathName(),
        (temp / "bad-interpreter").getFullPathName(),
        (temp / "folder").getFullPathName(),
        "tornadisk-no-such-program-on-path",
        "",
    };

    for (const auto& program : programs)
    {
        for (const bool wait : { false, true })
        {
            SCOPED_TRACE (program + (wait ? " (waited)" : ""));
            const auto result = launchProgram (program, {}, wait ? waited() : LaunchOptions {});
            EXPECT_FALSE (result.started);
            EXPECT_TRUE (result.error.isNotEmpty());
            EXPECT_EQ (result.exitCode, -1);
        }
    }
}

TEST (Launcher, BareNamesAreFoundOnPathButNeverInTheWorkingFolder)
{
    TempFolder temp;
    const auto record = temp / "record.txt";
    const auto script = makeRecorder (temp, record);

    {
        test::ScopedEnvironment path ("PATH", "relative/bin::" + script.getParentDirectory().getFullPathName() + ":/usr/bin:/bin");
        EXPECT_EQ (findProgram ("recorder"), script);

        const auto result = launchProgram ("recorder", { "one" }, waited());
        ASSERT_TRUE (result.started) << result.error;
        EXPECT_EQ (record.loadFileAsString(), "one\n");
    }

    const auto previous = juce::File::getCurrentWorkingDirectory();
    script.getParentDirectory().setAsCurrentWorkingDirectory();
    test::ScopedEnvironment path ("PATH", "::.");
    EXPECT_EQ (findProgram ("recorder"), juce::File());
    EXPECT_FALSE (launchProgram ("recorder", {}).started);
    previous.setAsCurrentWorkingDirectory();
}

TEST (Launcher, ProgramsNotWaitedForRunOnTheirOwn)
{
    TempFolder temp;
    const auto record = temp / "record.txt";
    const auto script = makeRecorder (temp, record);

    const auto result = launchProgram (script.getFullPathName(), { "later" });
    ASSERT_TRUE (result.started) << result.error;
    EXPECT_EQ (result.exitCode, -1);
    ASSERT_TRUE (test::waitForFile (record));
    EXPECT_EQ (record.loadFileAsString(), "later\n");
}

/** The thread that waits for the programs nobody waits for. */
constexpr const char* reaperThread = "orvek reaper";

/** The children of this process started from a file of the given name (as the system keeps it:
    its first 15 bytes), running or ended and not reaped yet. */
int childrenNamed (const juce::String& name)
{
    const auto kept = name.substring (0, 15);
    const auto self = (int) ::getpid();
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // "pid (name) state parent ...": the name may hold spaces and parentheses.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const int open = stat.indexOfChar ('('), close = stat.lastIndexOfChar (')');
        if (open < 0 || close < open || stat.substring (open + 1, close) != kept)
            continue;

        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 1).trim(), " ", "");
        if (fields.size() > 1 && fields[1].getIntValue() == self)
            ++count;
    }

    return count;
}

/** Waits up to 5 s for none of this test's programs to be left, running or as a zombie, and for
    the waiting thread to have ended. */
bool settles (const juce::String& programName)
{
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (! (childrenNamed (programName) == 0 && test::threadsNamed (reaperThread) == 0))
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

// These two look only at the programs they start (by their file's name) and at the one waiting
// thread (by its name): children that other tests of the program fork and leave, and threads
// that others leave or end late, count for nothing, whatever order the tests run in.
TEST (Launcher, ProgramsNotWaitedForAreReapedAndTheWaitingThreadEnds)
{
    TempFolder temp;
    const auto program = temp / "orvek-quick";
    ASSERT_TRUE (writeFileWithMode (program, "#!/bin/sh\nexit 0\n", 0755));

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (launchProgram (program.getFullPathName(), {}).started);

    EXPECT_TRUE (settles ("orvek-quick"));
    EXPECT_EQ (childrenNamed ("orvek-quick"), 0) << "no ended program lingers as a zombie";
    EXPECT_EQ (test::threadsNamed (reaperThread), 0) << "the thread that waited for them has ended";
}

TEST (Launcher, ProgramsNotWaitedForAreWaitedForByOneThreadHoweverManyRun)
{
    // Each program runs until the test lets it end (or for 20 s at most).
    TempFolder temp;
    const auto go = temp / "go";
    const auto program = temp / "orvek-waiting";
    ASSERT_TRUE (writeFileWithMode (program, "#!/bin/sh\ni=0; while [ ! -e \"$1\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n", 0755));

    // Let go however the test ends, so that no program outlives it.
    struct LetGo
    {
        juce::File go;
        ~LetGo()
        {
            go.create();
            settles ("orvek-waiting");
        }
    } letGo { go };

    constexpr int programs = 8;
    for (int i = 0; i < programs; ++i)
        ASSERT_TRUE (launchProgram (program.getFullPathName(), { go.getFullPathName() }).started);

    EXPECT_EQ (childrenNamed ("orvek-waiting"), programs);
    EXPECT_EQ (test::threadsNamed (reaperThread), 1) << "one thread waits for all " << programs << " programs";

    ASSERT_TRUE (go.create());
    EXPECT_TRUE (settles ("orvek-waiting")) << "every program is reaped and the waiting thread has ended";
}

TEST (Launcher, OpenFilesDoNotLeakIntoThePrograms)
{
    TempFolder temp;
    const auto kept = temp / "kept.txt";
    writeFileWithMode (kept, "x", 0644);
    const int fd = ::open (kept.getFullPathName().toRawUTF8(), O_RDONLY); // deliberately not close-on-exec
    ASSERT_GE (fd, 3);

    const auto check = "test ! -e /proc/self/fd/" + juce::String (fd);
    EXPECT_EQ (launchProgram ("/bin/sh", { "-c", check }, waited()).exitCode, 0);
    ::close (fd);
}

/** The helper program that lists the descriptors it started with (tests/platform/HandedDescriptorChild.cpp). */
juce::String handedDescriptorChild()
{
    return juce::File (TORNADISK_CHILD_DIR).getChildFile ("tornadisk_child_HandedDescriptor").getFullPathName();
}

/** Puts a copy of a descriptor above 3 at 3 for the object's life (close-on-exec, as the
    programs open every file), keeping whatever this process had there aside and putting it back
    after. */
class AtDescriptor3
{
public:
    explicit AtDescriptor3 (int fd)
    {
        const int flags = ::fcntl (3, F_GETFD);
        if (flags >= 0)
        {
            keptAside = ::fcntl (3, F_DUPFD_CLOEXEC, 10);
            keptFlags = flags;
        }
        placed = ::dup3 (fd, 3, O_CLOEXEC) == 3;
    }

    ~AtDescriptor3()
    {
        if (keptAside >= 0)
        {
            ::dup3 (keptAside, 3, (keptFlags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0);
            ::close (keptAside);
        }
        else
        {
            ::close (3);
        }
    }

    AtDescriptor3 (const AtDescriptor3&) = delete;
    AtDescriptor3& operator= (const AtDescriptor3&) = delete;

    bool placed = false;

private:
    int keptAside = -1, keptFlags = 0;
};

TEST (Launcher, AHandedDescriptorIsTheProgramsDescriptor3AndNothingElseLeaks)
{
    TempFolder temp;
    const auto handed = temp / "handed.lock";
    const auto other = temp / "other.txt";
    ASSERT_TRUE (writeFileWithMode (handed, "handed", 0644));
    ASSERT_TRUE (writeFileWithMode (other, "other", 0644));

    // Both above 3, whatever this process has open: the handed file, close-on-exec as the
    // programs open every file, and another descriptor, deliberately not, that must not leak.
    const auto openAbove3 = [] (const juce::File& file, int flags)
    {
        const int opened = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
        const int fd = opened >= 0 ? ::fcntl (opened, flags, 4) : -1;
        ::close (opened);
        return fd;
    };
    const int otherFd = openAbove3 (other, F_DUPFD);
    const int fd = openAbove3 (handed, F_DUPFD_CLOEXEC);
    ASSERT_GE (otherFd, 4);
    ASSERT_GE (fd, 4);

    for (const bool alreadyAt3 : { false, true })
    {
        SCOPED_TRACE (alreadyAt3 ? "handed from descriptor 3" : "handed from another descriptor");
        std::optional<AtDescriptor3> at3;
        if (alreadyAt3)
        {
            at3.emplace (fd);
            ASSERT_TRUE (at3->placed);
        }

        auto options = waited();
        options.handedDescriptor = alreadyAt3 ? 3 : fd;
        const auto report = temp / (alreadyAt3 ? "from-3.txt" : "from-other.txt");
        const auto result = launchProgram (handedDescriptorChild(), { "descriptors", report.getFullPathName() }, options);
        ASSERT_TRUE (result.started) << result.error;
        EXPECT_EQ (result.exitCode, 0);
        EXPECT_EQ (report.loadFileAsString().toStdString(), "3 " + handed.getFullPathName().toStdString() + "\n");
    }
    ::close (fd);
    ::close (otherFd);
}

TEST (Launcher, ADescriptorThatCannotBeHandedIsAFailure)
{
    TempFolder temp;
    const auto record = temp / "record.txt";
    const auto script = makeRecorder (temp, record);
    const int fd = ::open (script.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    const int closed = ::fcntl (fd, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE (closed, 0);
    ::close (closed);

    // A program run as another user is started by a road that hands nothing over; refused
    // before any account is looked at.
    auto asAnother = asUser (65534);
    asAnother.handedDescriptor = fd;
    auto notOpen = waited();
    notOpen.handedDescriptor = closed;

    for (const auto& options : { asAnother, notOpen })
    {
        const auto result = launchProgram (script.getFullPathName(), { "never" }, options);
        EXPECT_FALSE (result.started);
        EXPECT_TRUE (result.error.isNotEmpty());
        EXPECT_FALSE (record.exists());
    }
    ::close (fd);
}

TEST (Launcher, RunsAsAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start programs as another user";

    // "nobody" exists on every Debian system.
    const uid_t nobody = 65534;
    const auto check = juce::String ("test \"$(id -u)\" = 65534 && test \"$(id -g)\" = 65534"
                                     " && test \"$USER\" = nobody && test \"$LOGNAME\" = nobody && test \"$HOME\" = /nonexistent");

    const auto result = launchProgram ("/bin/sh", { "-c", check }, asUser (nobody));
    ASSERT_TRUE (result.started) << result.error;
    EXPECT_EQ (result.exitCode, 0);

    const auto missing = launchProgram ("/nowhere/program", {}, asUser (nobody));
    EXPECT_FALSE (missing.started);

    TempFolder temp;
    writeFileWithMode (temp / "root-only", "#!/bin/sh\nexit 0\n", 0700);
    ::chmod (temp.folder().getFullPathName().toRawUTF8(), 0755);
    const auto refused = launchProgram ((temp / "root-only").getFullPathName(), {}, asUser (nobody));
    EXPECT_FALSE (refused.started);
    EXPECT_TRUE (refused.error.isNotEmpty());

    EXPECT_FALSE (launchProgram ("/bin/true", {}, asUser ((uid_t) 4000000000u)).started);
}
} // namespace
} // namespace qv::platform
