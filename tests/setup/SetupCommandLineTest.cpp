// The installer program's command line: options, argument joining, the silent log file, and
// the two relaunch roads (administrator rights through pkexec, the temporary copy) with the
// system's rights and process start replaced by tables.

#include "installer/program/CommandLine.h"
#include "installer/program/SetupApp.h"
#include "installer/program/SetupComponent.h"

#include "installer/InstallerFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::setup::test
{
namespace
{
// optionValue returns the argument after the first exact, case-sensitive match of the option, so a
// repeated option keeps its first value.
TEST (SetupOptions, ValuesAreTheArgumentAfterTheFirstExactMatch)
{
    // The list repeats "--log" to show the first-match rule and capitalises "--Appdir" to show
    // case. It ends with "--scale", which has no argument after it.
    const juce::StringArray arguments { "--silent", "install", "--log", "a.log", "--log", "b.log", "--Appdir", "x", "--scale" };
    EXPECT_EQ (optionValue (arguments, "--silent"), "install");
    EXPECT_EQ (optionValue (arguments, "--log"), "a.log");
    EXPECT_EQ (optionValue (arguments, "--appdir"), "") << "letter case counts";
    EXPECT_EQ (optionValue (arguments, "--scale"), "") << "an option given last has no value";
    EXPECT_EQ (optionValue (arguments, "--page"), "");

    // testRootFrom accepts only an absolute POSIX path. A relative path, a backslash form or a
    // missing value all give a default juce::File.
    EXPECT_EQ (testRootFrom ({ "--test-root", "/tmp/t" }), juce::File ("/tmp/t"));
    EXPECT_EQ (testRootFrom ({ "--test-root", "relative/t" }), juce::File());
    EXPECT_EQ (testRootFrom ({ "--test-root", "C:\\t" }), juce::File());
    EXPECT_EQ (testRootFrom ({ "--test-root" }), juce::File());
}

TEST (SetupOptions, AFileOptionIsAPathBelowTheWorkingFolderNeverTheHomeFolder)
{
    // A shell expands "~" before the program sees it: one that reaches it is part of a name.
    const auto cwd = juce::File::getCurrentWorkingDirectory().getFullPathName();
    // Each row pairs the given text with the full path expected. A "~" stays a name, "logs/.."
    // collapses to the working folder itself, and an absolute path is kept as given.
    const std::pair<const char*, juce::String> rows[] = {
        { "setup.log", cwd + "/setup.log" },
        { "~setup.log", cwd + "/~setup.log" },
        { "~/apps", cwd + "/~/apps" },
        { "logs/../~x", cwd + "/~x" },
        { "/tmp/~x.log", "/tmp/~x.log" },
    };
    for (const auto& [given, file] : rows)
        EXPECT_EQ (optionFile ({ "--log", given }, "--log").getFullPathName(), file) << given;
    // A file option with no value gives a default File, not the working folder.
    EXPECT_EQ (optionFile ({ "--log" }, "--log"), juce::File());
}

// pathAsTheSystemReadsIt resolves a ".." after a symlink the way the kernel does: from the parent
// of the link's target, not by dropping the text step before it.
TEST (SetupOptions, ADotDotAfterALinkGoesUpFromWhereTheLinkLeads)
{
    const qv::test::TempFolder temp;
    char resolved[PATH_MAX];
    // The temporary folder is resolved first, so the expected strings compare equal to resolved
    // ones even when its own path passes through a link.
    ASSERT_NE (::realpath (temp.folder().getFullPathName().toRawUTF8(), resolved), nullptr);
    const juce::File real (juce::String::fromUTF8 (resolved));
    real.getChildFile ("a/b/c").createDirectory();
    ::symlink (real.getChildFile ("a/b/c").getFullPathName().toRawUTF8(), real.getChildFile ("link").getFullPathName().toRawUTF8());
    const auto x = real.getFullPathName();

    // Trace of the third row: link leads to a/b/c, and ".." gives a/b. The next ".." gives a, then
    // b and "." leave a/b, and T ends it, giving a/b/T.
    const std::pair<juce::String, juce::String> rows[] = {
        { x + "/link/..", x + "/a/b" },                   // the system's parent of the link's target
        { x + "/link/../T", x + "/a/b/T" },
        { x + "/link/../../b/./T", x + "/a/b/T" },
        { x + "/link/T", x + "/link/T" },                 // no "..": the path as written
        { x + "/missing/../T", x + "/T" },                // below a missing step, steps are names
        { x + "/link/missing/../../T", x + "/a/b/T" },
        { "link/../T", x + "/a/b/T" },                    // relative: below the base
    };
    // Relative inputs are resolved below real, the base passed in.
    for (const auto& [given, file] : rows)
        EXPECT_EQ (pathAsTheSystemReadsIt (real, given).getFullPathName(), file) << given;
}

// The link leads to the program folder's Manual, so link/.. is the program folder itself. A
// textual reading would instead give Elsewhere as the target.
TEST_F (EngineFixture, ASilentMoveToALinksParentIsReadAsTheSystemReadsIt)
{
    // "<elsewhere>/link/.." where the link leads into the program folder is the program folder.
    ASSERT_EQ (installDefault(), "");
    const auto link = root.getChildFile ("Elsewhere/link");
    link.getParentDirectory().createDirectory();
    ::symlink (programFolder().getChildFile ("Manual").getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8());
    // The snapshot taken here lets the final comparison show that no file in the program folder
    // changed.
    const auto before = snapshotTree (programFolder());

    // The log is cleared so that the one line checked comes from this run alone.
    engine.log.clear();
    EXPECT_EQ (runSilent (engine, { "--silent", "move", "--appdir", link.getFullPathName() + "/.." }), 0);
    ASSERT_EQ (engine.log.size(), 1);
    // The move is refused and the recorded folder is unchanged. Elsewhere still holds only the
    // link, so nothing was moved beside it as a textual reading would have done.
    EXPECT_TRUE (engine.log[0].startsWith ("not moved: ")) << engine.log[0];
    EXPECT_EQ (engine.readState().options.dir, programFolder());
    EXPECT_EQ (snapshotTree (programFolder()), before);
    EXPECT_EQ (namesBelow (root.getChildFile ("Elsewhere")), juce::StringArray ({ "link" }));
}

TEST (SetupOptions, JoinArgumentsQuotesBlanksAndNothingElse)
{
    // Each case gives the arguments, an extra argument appended after them, and the joined string
    // expected.
    struct Case { juce::StringArray arguments; juce::String extra, expected; };
    // Only an argument with a blank is wrapped in double quotes; embedded quote marks pass
    // unchanged. An empty extra adds nothing, not even a blank.
    const Case cases[] = {
        { {}, "", "" },
        { { "--silent", "install" }, "", "--silent install" },
        { { "--appdir", "/opt/my apps" }, "--from-temp", "--appdir \"/opt/my apps\" --from-temp" },
        { { "say\"hi\"" }, "", "say\"hi\"" },
        { {}, "--from-temp", "--from-temp" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (joinArguments (c.arguments, c.extra), c.expected);
}

TEST (SetupOptions, SnapshotScaleIsLimited)
{
    // An empty value gives 1, and other values are clamped to the range 0.5 to 4: "9" gives 4,
    // "0.1" gives 0.5, and "2" passes unchanged.
    EXPECT_EQ (snapshotScale (""), 1.0f);
    EXPECT_EQ (snapshotScale ("9"), 4.0f);
    EXPECT_EQ (snapshotScale ("0.1"), 0.5f);
    EXPECT_EQ (snapshotScale ("2"), 2.0f);
}

TEST (SetupLog, LinesEndInCrLfAndReplaceTheFile)
{
    TempFolder temp;
    const auto log = temp / "setup.log";
    // The older file is longer than anything written next, so a leftover tail would show if the
    // file were written over in place instead of replaced.
    writeFileWithMode (log, "an older and much longer log file\n", 0644);

    writeSilentLog (log, "", { "installed 1.0.0: 3 files written, 0 unchanged" });
    // A success writes "OK" and then each line, each ending in CRLF.
    EXPECT_EQ (log.loadFileAsString(), "OK\r\ninstalled 1.0.0: 3 files written, 0 unchanged\r\n");

    writeSilentLog (log, "unknown operation ''", {});
    // A failure writes "ERROR" with its message; with no further lines it still ends in an empty
    // CRLF line.
    EXPECT_EQ (log.loadFileAsString(), "ERROR unknown operation ''\r\n\r\n");
}

TEST (SetupProgramUser, TheProgramAndTheManualNeverRunAsRoot)
{
    // Without root the program runs as this user, so no uid is given.
    if (::geteuid() != 0)
    {
        const auto user = programUser();
        EXPECT_TRUE (user.allowed);
        EXPECT_FALSE (user.uid.has_value()) << "unprivileged: as this user";
        return;
    }

    ::unsetenv ("PKEXEC_UID");
    EXPECT_FALSE (programUser().allowed) << "root without an invoking user starts nothing";

    ::setenv ("PKEXEC_UID", "65534", 1);
    const auto invoker = programUser();
    EXPECT_TRUE (invoker.allowed);
    EXPECT_EQ (invoker.uid, std::optional<uid_t> (65534));

    ::setenv ("PKEXEC_UID", "0", 1);
    EXPECT_FALSE (programUser().allowed);
    ::unsetenv ("PKEXEC_UID");
}

/** The system with its rights and process start replaced: each start is recorded and answered
    from a table. */
struct FakeSystem
{
    // One recorded launch: what was run, with which arguments, whether the caller waited, and
    // facts about the program file taken at launch time.
    struct Start
    {
        juce::String program;
        juce::StringArray arguments;
        bool waited = false;
        // Mode and existence are read inside launch because the relaunched copy's folder is
        // removed once the launch returns.
        mode_t folderMode = 0;
        bool programExisted = false;
    };

    // The answer every launch gets. It defaults to a successful start with exit code 0, and tests
    // set it per case.
    platform::LaunchResult answer { true, 0, {} };
    std::vector<Start> starts;

    // The returned launch captures this FakeSystem, so the fake must outlive the SystemAccess; the
    // fixture member does.
    SystemAccess access (bool elevated, const juce::File& executable, const juce::File& temporaryBase = {})
    {
        SystemAccess system;
        system.isElevated = [elevated] { return elevated; };
        system.executable = executable;
        system.temporaryBase = temporaryBase;
        system.launch = [this] (const juce::String& program, const juce::StringArray& arguments, const platform::LaunchOptions& options)
        {
            Start start { program, arguments, options.waitForExit };
            const juce::File file (program);
            // Only an absolute path to an existing file counts, which the temporary copy is and
            // "pkexec" is not.
            start.programExisted = program.startsWithChar ('/') && file.existsAsFile();
            if (start.programExisted)
                start.folderMode = modeOf (file.getParentDirectory());
            starts.push_back (start);
            return answer;
        };
        return system;
    }
};

class SetupRelaunch : public EngineFixture
{
protected:
    juce::File log() const { return temp / "setup.log"; }
    FakeSystem fake;
};

TEST_F (SetupRelaunch, WithoutRightsTheSetupRunsAgainThroughPkexecAndPassesItsCodeOn)
{
    // XAUTHORITY is removed so the environment passed through env holds DISPLAY alone.
    home.set ("DISPLAY", ":7");
    home.unset ("XAUTHORITY");
    // The blank in the folder name shows that the relaunch passes an argument list, not a command
    // string.
    const juce::File setup ("/opt/setup dir/orvek Tornadisk Setup");
    Engine real;  // no test root: the rights are checked

    struct Case
    {
        platform::LaunchResult child;
        bool silent;
        int exitCode;
        juce::String warning, log;
    };
    const juce::String refused = "ERROR " + adminRightsMessage + "\r\n\r\n";
    // Exit codes 126 and 127 and a failed start all become exit code 1 with the rights message. It
    // goes in the log when silent and as a warning otherwise; other child codes pass on unchanged.
    const Case cases[] = {
        { { true, 0, {} },   true,  0, "", "" },
        { { true, 1, {} },   true,  1, "", "" },
        { { true, 3, {} },   false, 3, "", "" },
        { { true, 126, {} }, true,  1, "", refused },
        { { true, 127, {} }, true,  1, "", refused },
        { { false, -1, "no such program" }, true, 1, "", refused },
        { { true, 126, {} }, false, 1, adminRightsMessage, "" },
        { { false, -1, "no such program" }, false, 1, adminRightsMessage, "" },
    };

    for (const auto& c : cases)
    {
        // The log is deleted each round, so an expected empty log means this case wrote none.
        log().deleteFile();
        fake.answer = c.child;
        fake.starts.clear();
        juce::StringArray arguments { "--appdir", "/opt/my apps" };
        if (c.silent)
            arguments.addArray (juce::StringArray { "--silent", "install", "--log", log().getFullPathName() });

        const auto decision = decideStart (real, arguments, fake.access (false, setup));
        SCOPED_TRACE (c.child.exitCode);
        EXPECT_TRUE (decision.quit);
        EXPECT_EQ (decision.exitCode, c.exitCode);
        EXPECT_EQ (decision.warning, c.warning) << "an unattended run shows no box";
        EXPECT_EQ (log().existsAsFile() ? log().loadFileAsString() : juce::String(), c.log);

        ASSERT_EQ (fake.starts.size(), 1u);
        // pkexec runs /usr/bin/env with DISPLAY set, then the setup, then the original arguments
        // unchanged.
        auto expected = juce::StringArray { "/usr/bin/env", "DISPLAY=:7", setup.getFullPathName() };
        expected.addArray (arguments);
        EXPECT_EQ (fake.starts[0].program, "pkexec");
        EXPECT_EQ (fake.starts[0].arguments, expected) << "an argument list: the blank in the folder stays inside one argument";
        EXPECT_TRUE (fake.starts[0].waited);
    }
}

TEST_F (SetupRelaunch, ATestRootOrRightsSkipTheRelaunch)
{
    // A test root skips the relaunch even without rights.
    const auto withRoot = decideStart (engine, { "--test-root", root.getFullPathName(), "--silent", "reset" },
                                       fake.access (false, temp / "bin/setup"));
    EXPECT_TRUE (fake.starts.empty());
    EXPECT_EQ (withRoot.exitCode, 0);

    // An elevated start opens the uninstall page instead of quitting or relaunching.
    const auto window = decideStart (engine, { "--uninstall" }, fake.access (true, temp / "bin/setup"));
    EXPECT_TRUE (fake.starts.empty());
    EXPECT_FALSE (window.quit);
    EXPECT_TRUE (window.showUninstall);
}

// The installed setup is copied into a folder named for the effective uid under the temporary
// base. That folder is private (mode 0700), the copy runs with "--from-temp" added and is waited
// for, and the folder is removed afterwards.
TEST_F (SetupRelaunch, TheInstalledCopyRunsFromAPrivateFolderThatIsGoneAfterwards)
{
    ASSERT_EQ (installDefault(), "");
    const auto state = engine.readState();
    const auto installedSetup = state.options.dir.getChildFile (names::setupCopy);
    ASSERT_TRUE (installedSetup.existsAsFile());
    const auto tmp = temp / "tmp";
    tmp.createDirectory();

    // Exit code 5 is distinct, so passing it on is visible.
    fake.answer = { true, 5, {} };
    const juce::StringArray arguments { "--test-root", root.getFullPathName(), "--silent", "repair" };
    const auto decision = decideStart (engine, arguments, fake.access (false, installedSetup, tmp));

    ASSERT_EQ (fake.starts.size(), 1u);
    const auto& start = fake.starts[0];
    auto expected = arguments;
    expected.add ("--from-temp");
    EXPECT_EQ (start.arguments, expected);
    EXPECT_TRUE (start.waited);
    EXPECT_TRUE (start.programExisted);
    EXPECT_EQ (start.folderMode, 0700u);
    EXPECT_TRUE (juce::File (start.program).isAChildOf (tmp.getChildFile ("orvek-" + juce::String ((int) ::geteuid()))));
    EXPECT_FALSE (juce::File (start.program).getParentDirectory().exists()) << "the copy's folder is removed";
    EXPECT_TRUE (decision.quit);
    EXPECT_EQ (decision.exitCode, 5) << "the copy's exit code is passed on";
}

TEST_F (SetupRelaunch, AFailedCopyStartGoesOnInThisProcess)
{
    ASSERT_EQ (installDefault(), "");
    const auto installedSetup = engine.readState().options.dir.getChildFile (names::setupCopy);
    const auto tmp = temp / "tmp";
    tmp.createDirectory();

    // When the copy fails to start, this process runs the operation itself; "bogus" then fails
    // with its own log line.
    fake.answer = { false, -1, "exec failed" };
    engine.log.clear();
    const auto decision = decideStart (engine, { "--test-root", root.getFullPathName(), "--silent", "bogus", "--log", log().getFullPathName() },
                                       fake.access (false, installedSetup, tmp));
    EXPECT_EQ (fake.starts.size(), 1u);
    EXPECT_EQ (decision.exitCode, 1);
    EXPECT_EQ (log().loadFileAsString(), "ERROR unknown operation 'bogus'\r\n\r\n");

    // A shared folder another user made under the private name is refused: no copy at all.
    fake.starts.clear();
    const auto shared = temp / "shared";
    shared.createDirectory();
    shared.getChildFile ("orvek-" + juce::String ((int) ::geteuid())).createDirectory();
    ::chmod (shared.getChildFile ("orvek-" + juce::String ((int) ::geteuid())).getFullPathName().toRawUTF8(), 0777);
    decideStart (engine, { "--test-root", root.getFullPathName(), "--silent", "bogus" }, fake.access (false, installedSetup, shared));
    EXPECT_TRUE (fake.starts.empty());
}

TEST_F (SetupRelaunch, ASecondRunIsRefusedWhileOneHoldsTheInstallationsRecord)
{
    const auto system = fake.access (true, temp / "bin/setup");
    const auto silentRun = [&] (const char* operation)
    {
        log().deleteFile();
        return decideStart (engine, { "--test-root", root.getFullPathName(), "--silent", operation, "--log", log().getFullPathName() },
                            system).exitCode;
    };

    {
        // While this lock is held, every silent operation stops at once with exit code 1, installs
        // nothing and writes the "already running" error.
        const RunLock other (engine);
        ASSERT_TRUE (other.held());
        for (const auto* operation : { "install", "repair", "move", "reset", "uninstall" })
        {
            SCOPED_TRACE (operation);
            EXPECT_EQ (silentRun (operation), 1);
            EXPECT_EQ (log().loadFileAsString(), "ERROR orvek Tornadisk Setup is already running\r\n\r\n");
            EXPECT_FALSE (engine.readState().installed);
            EXPECT_FALSE (programFolder().exists());
        }
    }

    // Once the other run is done, the next one runs, and holds the lock no longer when it ends.
    EXPECT_EQ (silentRun ("install"), 0) << log().loadFileAsString();
    EXPECT_TRUE (engine.readState().installed);
    // A fresh RunLock can be taken, so the finished run released its own.
    EXPECT_TRUE (RunLock (engine).held());
}

TEST_F (SetupRelaunch, ARunThatCannotWriteItsLogFailsAndLeavesNoEarlierOkStanding)
{
    // A limit on the size of the files written stands for a full disk: the short log that says
    // the run has not finished fits, the run's own log does not.
    const auto system = fake.access (true, temp / "bin/setup");
    const auto silentRun = [&] (const char* operation, bool diskFull, rlim_t room = 100)
    {
        // The limit stays in force only during this one decideStart call; runs with diskFull false
        // write without it.
        std::optional<FileSizeLimit> limit;
        if (diskFull)
            limit.emplace (room);
        return decideStart (engine, { "--test-root", root.getFullPathName(), "--silent", operation, "--log", log().getFullPathName() },
                            system).exitCode;
    };
    const auto unfinished = "ERROR " + unfinishedLogMessage + "\r\n\r\n";
    // The short "unfinished" log must fit in the default room of 100 while the full log does not.
    ASSERT_LT (unfinished.length(), 100);

    ASSERT_EQ (silentRun ("install", false), 0);
    ASSERT_TRUE (log().loadFileAsString().startsWith ("OK\r\n"));

    // A move onto the program folder changes nothing and succeeds; its log cannot be written.
    EXPECT_EQ (silentRun ("move", true), 1);
    // The earlier OK log is replaced by the unfinished error, even though the move itself
    // succeeded.
    EXPECT_EQ (log().loadFileAsString(), unfinished);

    // An install that fails for want of room, and cannot write its log either.
    ASSERT_EQ (silentRun ("uninstall", false), 0);
    ASSERT_TRUE (log().loadFileAsString().startsWith ("OK\r\n"));
    EXPECT_EQ (silentRun ("install", true), 1);
    EXPECT_EQ (log().loadFileAsString(), unfinished);
    EXPECT_FALSE (engine.readState().installed);

    // A disk too full for even the short log: the earlier log is emptied, which frees its room,
    // and the run does nothing.
    ASSERT_EQ (silentRun ("install", false), 0);
    ASSERT_TRUE (log().loadFileAsString().startsWith ("OK\r\n"));
    // A room of 10 is smaller than the short log, so even that cannot be written.
    ASSERT_EQ (silentRun ("uninstall", true, 10), 1);
    // The earlier log ends empty rather than still saying OK.
    EXPECT_EQ (log().loadFileAsString(), "");
    // The installation stays in place because the uninstall stopped before doing anything.
    EXPECT_TRUE (engine.readState().installed);
}
} // namespace
} // namespace qv::setup::test
