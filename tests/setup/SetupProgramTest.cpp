// "orvek Tornadisk Setup" as a black box: the built program with its payload, started as a
// child process with an argument list and a time limit. As root it only ever runs with an
// absolute temporary "--test-root"; the run without one drops to an unprivileged user first.

#include "installer/Engine.h"
#include "platform/Payload.h"

#include "installer/InstallerFixtures.h"
#include "support/RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::setup::test
{
namespace
{
// The built setup program with its payload appended; SetUp fails every fixture test with a hint to
// build the target when this file is missing.
const juce::File setupProgram { juce::String (TORNADISK_BINARY_DIR) + "/setup/orvek Tornadisk Setup" };

/** What a program run printed on standard output and error, and its exit code (-1 when it did
    not start, 124 when it ran out of time). */
struct Printed
{
    int exitCode = -1;
    juce::String output;
};

/** Runs a program bounded in time (killed after 30 s), reading what it prints; before comes
    ahead of the program, for env or setpriv. */
Printed runReading (const juce::File& program, const juce::StringArray& arguments, const juce::StringArray& before = {})
{
    // timeout sends its usual signal after 30 s and a kill 5 s later. The before words sit between
    // timeout and the program, so a wrapper like env or setpriv is bounded too. For example,
    // before {"env", "DISPLAY=x"} gives "timeout -k 5 30 env DISPLAY=x <program> <arguments>".
    juce::StringArray command { "timeout", "-k", "5", "30" };
    command.addArray (before);
    command.add (program.getFullPathName());
    command.addArray (arguments);

    Printed printed;
    juce::ChildProcess process;
    // When the process cannot be started, the result keeps exitCode -1 and empty output.
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return printed;
    // Standard output and error come back as one string. Reading to the end of the pipe returns
    // only once the child has closed it, so the 60 s wait, longer than timeout's 35 s at most,
    // mainly collects the exit code.
    printed.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    printed.exitCode = (int) process.getExitCode();
    return printed;
}

/** Runs a program bounded in time (killed after 30 s); its exit code, or -1 when it did not start. */
int runBounded (const juce::File& program, const juce::StringArray& arguments, const juce::StringArray& before = {})
{
    // The list starts with timeout's own options because launchProgram is given "timeout" as the
    // program; otherwise the command is built exactly as in runReading.
    juce::StringArray command { "-k", "5", "30" };
    command.addArray (before);
    command.add (program.getFullPathName());
    command.addArray (arguments);
    platform::LaunchOptions waited;
    waited.waitForExit = true;
    const auto result = platform::launchProgram ("timeout", command, waited);
    // Nothing is read from the child here, so callers that check what was printed use runReading
    // instead.
    return result.started ? result.exitCode : -1;
}

// What the main program links, read with the system's own tools ---------------------------

/** Every library the loader loads for a program (the ones it links and the ones those link):
    soname to file, as ldd prints it. */
std::map<juce::String, juce::File> loadedLibraries (const juce::File& program)
{
    std::map<juce::String, juce::File> files;
    // ldd lines of the form "soname => /path (address)" give a file. Lines without "=>", such as
    // the loader's own line, and lines whose third word is not an absolute path, such as "=> not
    // found", are skipped. A soname seen twice keeps its last path.
    for (const auto& line : juce::StringArray::fromLines (qv::test::runTool ({ "ldd", program.getFullPathName() })))
    {
        const auto tokens = juce::StringArray::fromTokens (line.trim(), " \t", "");
        if (tokens.size() >= 3 && tokens[1] == "=>" && tokens[2].startsWithChar ('/'))
            files[tokens[0]] = juce::File (tokens[2]);
    }
    return files;
}

/** The Debian packages that installed the files, one query for all: file to package. dpkg knows
    a file under its own or its link's path, with or without the /usr into which /lib is merged. */
std::map<juce::File, juce::String> debianPackagesOf (const std::vector<juce::File>& files)
{
    // Each file gets up to four candidate paths: its own path and its canonical path, each also
    // with "/usr" added or removed. For example, "/lib/a/libx.so.1" adds "/usr/lib/a/libx.so.1",
    // and "/usr/lib/b" adds "/lib/b" through substring (4).
    std::map<juce::File, juce::StringArray> candidates;
    juce::StringArray query { "dpkg-query", "--search" };
    for (const auto& file : files)
        for (const auto& path : { file.getFullPathName(), juce::String (std::filesystem::canonical (file.getFullPathName().toStdString()).string()) })
            for (const auto& candidate : { path, path.startsWith ("/usr/") ? path.substring (4) : "/usr" + path })
            {
                candidates[file].addIfNotAlreadyThere (candidate);
                // query holds each candidate once, so a single dpkg-query call covers all files
                // however much their candidates overlap.
                query.addIfNotAlreadyThere (candidate);
            }

    std::map<juce::String, juce::String> owners;
    // Output lines read "package: /path", or "pkg1, pkg2: /path" when several packages share a
    // path. The key is the path after ": ", and the owner is the first package before any comma.
    // Diversion lines name no owner and are skipped.
    for (const auto& line : juce::StringArray::fromLines (qv::test::runTool (query)))
        if (! line.startsWith ("diversion ") && line.contains (": /"))
            owners["/" + line.fromFirstOccurrenceOf (": /", false, false)]
                = line.upToFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf (",", false, false);

    std::map<juce::File, juce::String> packages;
    // Candidates are tried in the order they were added (given path, its /usr variant, canonical
    // path, its variant), and the first one dpkg knows wins. A file with no known candidate gets
    // no entry at all.
    for (const auto& [file, paths] : candidates)
        for (const auto& path : paths)
            if (owners.count (path) != 0 && packages.count (file) == 0)
                packages[file] = owners[path];
    return packages;
}

/** The files of /usr/share/common-licenses a text refers to, links resolved ("GPL" is GPL-3's). */
juce::StringArray commonLicencesIn (const juce::String& text)
{
    const juce::String folder ("/usr/share/common-licenses/");
    juce::StringArray names;
    // Every occurrence of the folder is examined, advancing from one past the previous match, so a
    // text naming several licences yields each of them.
    for (int at = text.indexOf (folder); at >= 0; at = text.indexOf (at + 1, folder))
    {
        // The name is the longest run of letters, digits, '.', '+' and '-' after the folder, so a
        // following space, quote or slash ends it.
        auto name = text.substring (at + folder.length()).initialSectionContainingOnly (
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.+-");
        // Dots ending a sentence are dropped: "/usr/share/common-licenses/GPL-2." gives "GPL-2".
        while (name.endsWithChar ('.'))
            name = name.dropLastCharacters (1);
        const juce::File licence (folder + name);
        // An empty name, where the folder itself is mentioned, and names with no file behind them
        // are ignored. The canonical file name makes a link count as its target, and
        // addIfNotAlreadyThere lists each target once.
        if (name.isNotEmpty() && licence.existsAsFile())
            names.addIfNotAlreadyThere (std::filesystem::canonical (licence.getFullPathName().toStdString()).filename().string());
    }
    return names;
}

class SetupProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test in this fixture depends on the built program, so nothing else runs without
        // it.
        ASSERT_TRUE (setupProgram.existsAsFile()) << "build the tornadisk_setup_program target";
        root.createDirectory();
        // TMPDIR is set in the test process so the child programs inherit it and put their
        // temporary copies under tmp, where one test later inspects them; TearDown removes the
        // variable again.
        tmp.createDirectory();
        ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

        const auto payload = platform::Payload::openAppended (setupProgram);
        ASSERT_NE (payload, nullptr);
        for (int i = 0; i < payload->zip().getNumEntries(); ++i)
        {
            const auto name = payload->zip().getEntry (i)->filename;
            // Only file entries under "App/" count, not folders, so appFiles is the number that a
            // fresh install reports as "files written".
            appFiles += name.startsWith ("App/") && ! name.endsWith ("/") ? 1 : 0;
        }
        // More than three files guards against a payload that is empty or nearly so, which would
        // make the counts below meaningless.
        ASSERT_GT (appFiles, 3);
    }

    void TearDown() override { ::unsetenv ("TMPDIR"); }

    /** A silent run under the test root; returns the exit code, the log in logText. */
    int silent (juce::StringArray arguments, const juce::File& program = setupProgram)
    {
        // The log is removed first so a missing or unwritten log reads as empty here, not as the
        // previous run's text. The fixed options go after the caller's arguments; the "--silent"
        // test relies on this order.
        log.deleteFile();
        arguments.addArray (juce::StringArray { "--test-root", root.getFullPathName(), "--log", log.getFullPathName() });
        const int code = runBounded (program, arguments);
        logText = log.loadFileAsString();
        return code;
    }

    juce::String installLine (int written, int unchanged) const
    {
        // Lines end in CRLF and the version is fixed. For example, installLine (5, 0) gives
        // "OK\r\ninstalled 1.0.0: 5 files written, 0 unchanged\r\n".
        return "OK\r\ninstalled 1.0.0: " + juce::String (written) + " files written, " + juce::String (unchanged) + " unchanged\r\n";
    }

    qv::test::TempHome home;
    TempFolder temp;
    // These initialisers use temp, so temp must stay declared before them: members are initialised
    // in declaration order.
    juce::File root = temp / "root", tmp = temp / "tmp", log = temp / "setup.log";
    juce::String logText;
    int appFiles = 0;
};

TEST_F (SetupProgram, SilentRunsInstallRepeatRefuseAndUninstall)
{
    // The Engine here reads the same test root the program writes, so it observes the child's
    // results.
    Engine engine (root);

    ASSERT_EQ (silent ({ "--silent", "install" }), 0) << logText;
    // A first install writes every payload file and reports none unchanged.
    EXPECT_EQ (logText, installLine (appFiles, 0));

    const auto state = engine.readState();
    ASSERT_TRUE (state.installed);
    EXPECT_EQ (state.version, "1.0.0");
    EXPECT_EQ (state.options.dir, engine.defaultOptions().dir);
    EXPECT_TRUE (state.options.dir.getChildFile ("install.xml").existsAsFile());
    EXPECT_TRUE (state.options.dir.getChildFile ("orvek Tornadisk").existsAsFile());
    EXPECT_TRUE (state.options.dir.getChildFile ("Manual/orvek Tornadisk - User Manual.pdf").existsAsFile());
    // Masking with 0111 checks that owner, group and others all have the execute bit.
    EXPECT_EQ (modeOf (state.options.dir.getChildFile ("orvek Tornadisk")) & 0111, 0111u) << "zip kept the program's mode";
    EXPECT_TRUE (engine.keyStore().keyExists (engine.uninstallKey()));
    EXPECT_TRUE (engine.keyStore().keyExists (engine.classesRoot() + ".tornadisk"));

    EXPECT_EQ (silent ({ "--silent", "install" }), 0);
    // A second install finds all files already equal, so it writes none and counts every one as
    // unchanged.
    EXPECT_EQ (logText, installLine (0, appFiles));

    // With "--silent" as the only argument, the first appended option becomes the operation name.
    EXPECT_EQ (silent ({ "--silent" }), 1) << "--silent given last names no operation";
    EXPECT_EQ (logText, "ERROR unknown operation '--test-root'\r\n\r\n");

    // Operation names are matched case-sensitively.
    EXPECT_EQ (silent ({ "--silent", "Install" }), 1);
    EXPECT_EQ (logText, "ERROR unknown operation 'Install'\r\n\r\n");

    // A move without "--appdir" targets the current folder and is reported as not moved, with exit
    // code 0.
    EXPECT_EQ (silent ({ "--silent", "move" }), 0);
    EXPECT_EQ (logText, "OK\r\nnot moved: " + state.options.dir.getFullPathName() + " is the program folder already\r\n");
    EXPECT_EQ (engine.readState().options.dir, state.options.dir);

    const auto settings = engine.appDataFolder().getChildFile ("Tornadisk.settings");
    // A settings file is created so the test can confirm "--user-data" removes user data along
    // with the program.
    writeFileWithMode (settings, "<settings/>", 0644);
    EXPECT_EQ (silent ({ "--silent", "uninstall", "--user-data" }), 0) << logText;
    EXPECT_TRUE (logText.startsWith ("OK\r\n"));
    EXPECT_FALSE (engine.readState().installed);
    EXPECT_FALSE (state.options.dir.exists());
    EXPECT_FALSE (settings.exists());
    EXPECT_FALSE (engine.keyStore().keyExists (engine.uninstallKey()));
}

TEST_F (SetupProgram, ThePayloadCarriesTheLicenceTextsOfWhatTheProgramLinks)
{
    const auto payload = platform::Payload::openAppended (setupProgram);
    ASSERT_NE (payload, nullptr);
    auto& zip = payload->zip();

    // Sorted names, files only, each with its source's time: equal inputs give equal archives.
    std::vector<std::string> names;
    // Entry names must be sorted, and no entry may be a folder (a name ending in '/').
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.push_back (zip.getEntry (i)->filename.toStdString());
    EXPECT_TRUE (std::is_sorted (names.begin(), names.end()));
    EXPECT_EQ (std::count_if (names.begin(), names.end(), [] (const std::string& n) { return n.back() == '/'; }), 0);

    // A missing entry yields a marker text rather than an empty string, so it cannot match an
    // empty source file by accident.
    const auto entryText = [&zip] (const juce::String& name) -> juce::String
    {
        const int index = zip.getIndexOfFileName ("App/" + name);
        if (index < 0)
            return "(not in the payload)";
        const std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        return in != nullptr ? in->readEntireStreamAsString() : juce::String();
    };
    // ASSERT_TRUE inside this lambda leaves only the lambda, so the loops below go on to check the
    // remaining files.
    const auto expectShipped = [&] (const juce::String& name, const juce::File& source)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (source.existsAsFile()) << source.getFullPathName();
        EXPECT_EQ (entryText ("licenses/" + name), source.loadFileAsString());
        const int index = zip.getIndexOfFileName ("App/licenses/" + name);
        if (index >= 0)
        {
            // The entry's time must lie within 2 s of its source's modification time, the
            // resolution of zip's stored times.
            EXPECT_LE (std::abs (payload->entryTime (index).toMilliseconds() - source.getLastModificationTime().toMilliseconds()), 2000);
        }
    };

    // JUCE's GPL 3, and the LGPL 2.1 and 2 of JACK and LAME, which the program opens at run time.
    for (const auto* text : { "GPL-3", "LGPL-2.1", "LGPL-2" })
        expectShipped (juce::String (text) + ".txt", juce::File ("/usr/share/common-licenses").getChildFile (text));

    // A copyright file for every library the loader loads for the program, and each licence text
    // that file refers to.
    const auto program = temp / "orvek Tornadisk";
    {
        // The program is copied out of the payload so ldd can read it. The block closes the output
        // stream before ldd runs.
        const std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (zip.getIndexOfFileName ("App/orvek Tornadisk")));
        ASSERT_NE (in, nullptr);
        juce::FileOutputStream out (program);
        ASSERT_TRUE (out.openedOk());
        out.writeFromInputStream (*in, -1);
    }
    const auto loaded = loadedLibraries (program);
    // libc must be present, and so must a library that only the program's own libraries link,
    // which shows the transitive loading is covered.
    EXPECT_EQ (loaded.count ("libc.so.6"), 1u);
    EXPECT_EQ (loaded.count ("libnghttp2.so.14"), 1u) << "a library that the program's libraries link";
    std::vector<juce::File> libraries;
    for (const auto& [soname, file] : loaded)
        libraries.push_back (file);
    auto packages = debianPackagesOf (libraries);
    for (const auto& [soname, file] : loaded)
    {
        SCOPED_TRACE (soname);
        // operator[] yields an empty name for a library no package owns, which the next assertion
        // turns into a failure naming the file.
        const auto package = packages[file];
        ASSERT_TRUE (package.isNotEmpty()) << file.getFullPathName();
        const juce::File copyright ("/usr/share/doc/" + package + "/copyright");
        expectShipped (package + "-copyright.txt", copyright);
        for (const auto& licence : commonLicencesIn (copyright.loadFileAsString()))
            expectShipped (licence + ".txt", juce::File ("/usr/share/common-licenses").getChildFile (licence));
    }

    // The summary and the fonts' texts stay.
    EXPECT_TRUE (entryText ("licenses/THIRD-PARTY.txt").contains ("<package>-copyright.txt"));
    EXPECT_TRUE (entryText ("licenses/bungee-OFL.txt").contains ("SIL OPEN FONT LICENSE"));
}

TEST_F (SetupProgram, SilentRunWithTheLastOptionEmpty)
{
    // Written with the option last, exactly as the command line ends.
    log.deleteFile();
    // Here "--silent" is the very last argument, so no operation follows it at all, unlike the run
    // where "--silent" was followed by the appended options.
    EXPECT_EQ (runBounded (setupProgram, { "--test-root", root.getFullPathName(), "--log", log.getFullPathName(), "--silent" }), 1);
    EXPECT_EQ (log.loadFileAsString(), "ERROR unknown operation ''\r\n\r\n");
}

TEST_F (SetupProgram, DesktopWithoutFileType)
{
    Engine engine (root);
    // "--desktop" adds the desktop shortcut and "--no-file-type" leaves out the file-type key; the
    // saved options record both choices.
    ASSERT_EQ (silent ({ "--silent", "install", "--desktop", "--no-file-type" }), 0) << logText;

    EXPECT_TRUE (engine.startMenuFolder().getChildFile ("orvek Tornadisk.desktop").existsAsFile());
    EXPECT_TRUE (engine.startMenuFolder().getChildFile ("User Manual.desktop").existsAsFile());
    EXPECT_TRUE (engine.desktopFolder().getChildFile ("orvek Tornadisk.desktop").existsAsFile());
    EXPECT_FALSE (engine.keyStore().keyExists (engine.classesRoot() + ".tornadisk"));
    const auto state = engine.readState();
    EXPECT_TRUE (state.options.desktop);
    EXPECT_FALSE (state.options.fileType);
}

TEST_F (SetupProgram, TheInstalledCopyRunsFromATemporaryCopyAndPassesItsCodeOn)
{
    Engine engine (root);
    ASSERT_EQ (silent ({ "--silent", "install" }), 0);
    // The install leaves a copy of the setup program in the program folder; running that copy is
    // what this test checks.
    const auto installedSetup = engine.readState().options.dir.getChildFile (names::setupCopy);
    ASSERT_TRUE (installedSetup.existsAsFile());

    // The installed copy runs from a temporary copy of itself, yet its exit codes 0 and 1 below
    // still reach the caller.
    EXPECT_EQ (silent ({ "--silent", "repair" }, installedSetup), 0);
    EXPECT_EQ (logText, installLine (0, appFiles));

    EXPECT_EQ (silent ({ "--silent", "bogus" }, installedSetup), 1);
    EXPECT_EQ (logText, "ERROR unknown operation 'bogus'\r\n\r\n");

    // The copies and their folders are gone; the private folder stays, 0700.
    const auto privateFolder = tmp.getChildFile ("orvek-" + juce::String ((int) ::geteuid()));
    // The private folder under TMPDIR is named with the effective user id; it must be owner-only
    // and empty after both runs.
    EXPECT_EQ (modeOf (privateFolder), 0700u);
    EXPECT_EQ (privateFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (installedSetup.existsAsFile()) << "only the temporary copy removes itself";
}

TEST_F (SetupProgram, WithoutRightsAndWithoutPkexecASilentRunFailsQuietly)
{
    // Dropping to another user with setpriv needs root; other users skip this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";

    // The unprivileged user writes its log into a folder open to it; pkexec cannot be found.
    const auto open = temp / "open";
    // temp gets mode 0755 so the dropped user can pass through it, and open gets 0777 so that user
    // can write its log there.
    open.createDirectory();
    ::chmod (temp.folder().getFullPathName().toRawUTF8(), 0755);
    ::chmod (open.getFullPathName().toRawUTF8(), 0777);
    const auto userLog = open.getChildFile ("setup.log");

    // setpriv changes user and group and clears extra groups before env. With PATH set to a folder
    // holding no programs, pkexec cannot be found.
    const int code = runBounded (setupProgram, { "--silent", "install", "--log", userLog.getFullPathName() },
                                 { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "env", "PATH=" + open.getFullPathName(), "HOME=" + open.getFullPathName() });
    EXPECT_EQ (code, 1);
    // Without rights, the install ends with exit code 1 and this one log line instead of asking
    // for rights.
    EXPECT_EQ (userLog.loadFileAsString(), "ERROR Administrator rights are needed to install orvek Tornadisk.\r\n\r\n");
}

TEST_F (SetupProgram, WithoutADisplayTheWizardSaysSoAndTheSilentRunsStillWork)
{
    // The env prefix makes the child see DISPLAY set to noDisplay for every run that uses it.
    const juce::StringArray withoutDisplay { "env", "DISPLAY=" + juce::String (qv::test::noDisplay) };
    const juce::String said = "orvek Tornadisk Setup needs a graphical display: none could be opened (is DISPLAY set?).\n";

    struct Case { const char* name; juce::StringArray arguments; };
    const Case cases[] = {
        { "the wizard", { "--test-root", root.getFullPathName() } },
        { "its uninstall page", { "--test-root", root.getFullPathName(), "--uninstall" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both the wizard and its uninstall page print the same line, exit with 1, and create
        // nothing under the root.
        const auto run = runReading (setupProgram, c.arguments, withoutDisplay);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.output, said);
        EXPECT_FALSE (root.getChildFile ("Program Files").exists());
    }

    // Without rights as well: the display is the first thing missing, before pkexec is asked.
    if (::geteuid() == 0)
    {
        const auto open = temp / "open";
        open.createDirectory();
        ::chmod (temp.folder().getFullPathName().toRawUTF8(), 0755);
        ::chmod (open.getFullPathName().toRawUTF8(), 0777);
        auto unprivileged = juce::StringArray { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                "env", "PATH=" + open.getFullPathName(), "HOME=" + open.getFullPathName() };
        // The DISPLAY setting joins env's other assignments, so the unprivileged run lacks both a
        // display and pkexec. Only the display message is expected.
        unprivileged.add ("DISPLAY=" + juce::String (qv::test::noDisplay));
        const auto run = runReading (setupProgram, {}, unprivileged);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.output, said);
    }

    // The silent operations and snapshots show nothing and need no display. Beside the log and the
    // image, another machine's save through a share is under way: its fresh temporary file,
    // whose lock this machine does not see, stays.
    const auto othersSave = temp / ".orvek-tmp-0123456789abcdef-5a5a5a5a5a5a5a5a0000123400000000000004d2";
    // The file is written to look like a save in progress; its content must survive the install
    // and the snapshot unchanged.
    ASSERT_TRUE (othersSave.replaceWithText ("<orvekInstall"));
    const auto install = runReading (setupProgram, { "--silent", "install", "--test-root", root.getFullPathName(), "--log", log.getFullPathName() },
                                     withoutDisplay);
    EXPECT_EQ (install.exitCode, 0) << install.output;
    // The silent install needs no display and reports the usual full install.
    EXPECT_EQ (log.loadFileAsString(), installLine (appFiles, 0));

    const auto snapshot = temp / "welcome.png";
    const auto shot = runReading (setupProgram, { "--test-root", root.getFullPathName(), "--snapshot", snapshot.getFullPathName() },
                                  withoutDisplay);
    // A "--snapshot" run writes the image without a display and exits with 0.
    EXPECT_EQ (shot.exitCode, 0) << shot.output;
    EXPECT_TRUE (snapshot.existsAsFile());
    EXPECT_EQ (othersSave.loadFileAsString(), "<orvekInstall");
}

TEST_F (SetupProgram, ASilentInstallOverALinkedShortcutFailsAndSaysWhich)
{
    Engine engine (root);
    const auto menuLink = engine.startMenuFolder().getChildFile ("orvek Tornadisk.desktop");
    const auto stale = temp / "stale.desktop";
    writeFileWithMode (stale, "[Desktop Entry]\nType=Application\nExec=/old/program\n", 0644);
    menuLink.getParentDirectory().createDirectory();
    // The shortcut's path is made a symbolic link to a stale entry before any install.
    ASSERT_EQ (::symlink (stale.getFullPathName().toRawUTF8(), menuLink.getFullPathName().toRawUTF8()), 0);

    // The first line and the last say that the run failed; the last says what was done.
    const auto error = "Could not write the shortcut " + menuLink.getFullPathName() + ": a symbolic link is in the way.";
    EXPECT_EQ (silent ({ "--silent", "install" }), 1);
    // The log's first line is the error, and its last line sums up the failed install with the
    // counts of files already written.
    EXPECT_EQ (logText, "ERROR " + error + "\r\n"
                        "install of 1.0.0 failed (" + juce::String (appFiles) + " files written, 0 unchanged): " + error + "\r\n");
    EXPECT_TRUE (menuLink.isSymbolicLink());
    // Neither the link nor the file it points to is changed by the failed run.
    EXPECT_EQ (stale.loadFileAsString(), "[Desktop Entry]\nType=Application\nExec=/old/program\n");

    // With the link gone, a repair makes the shortcut and says OK.
    menuLink.deleteFile();
    // After the link is removed, repair writes no app files because all are unchanged, and it
    // creates the shortcut as a regular file.
    EXPECT_EQ (silent ({ "--silent", "repair" }), 0);
    EXPECT_EQ (logText, installLine (0, appFiles));
    EXPECT_TRUE (menuLink.existsAsFile() && ! menuLink.isSymbolicLink());
}

TEST_F (SetupProgram, ASilentUninstallKeepsTheEmptyFolderTheUserInstalledInto)
{
    const auto mine = temp / "My Programs";
    mine.createDirectory();

    // "--appdir" installs into a folder the user made before the install.
    ASSERT_EQ (silent ({ "--silent", "install", "--appdir", mine.getFullPathName() }), 0) << logText;
    ASSERT_TRUE (mine.getChildFile ("orvek Tornadisk").existsAsFile());
    ASSERT_EQ (silent ({ "--silent", "uninstall" }), 0) << logText;
    EXPECT_EQ (logText, "OK\r\nuninstalled 1.0.0\r\n");

    // The uninstall removes the contents but keeps the folder itself, left empty.
    EXPECT_TRUE (mine.isDirectory());
    EXPECT_EQ (mine.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (SetupProgram, ASilentMoveOntoALinkedParentKeepsEveryFile)
{
    Engine engine (root);
    ASSERT_EQ (silent ({ "--silent", "install" }), 0) << logText;
    const auto state = engine.readState();
    const auto before = snapshotTree (root);

    // "apps2" leads to the folder above the program folder: "apps2/Tornadisk" is the program folder.
    const auto apps2 = temp / "apps2";
    // The link points at the program folder's parent, so "apps2/Tornadisk" reaches the same folder
    // by another path.
    ASSERT_EQ (::symlink (state.options.dir.getParentDirectory().getFullPathName().toRawUTF8(), apps2.getFullPathName().toRawUTF8()), 0);
    const auto throughLink = apps2.getChildFile ("Tornadisk");

    EXPECT_EQ (silent ({ "--silent", "move", "--appdir", throughLink.getFullPathName() }), 0);
    // The run reports the given path and the real folder it resolves to, and exits with 0.
    EXPECT_EQ (logText, "OK\r\nnot moved: " + throughLink.getFullPathName() + " is the program folder " + state.options.dir.getFullPathName() + "\r\n");
    EXPECT_EQ (snapshotTree (root), before);
    EXPECT_EQ (engine.readState().options.dir, state.options.dir);
    // The recorded files are the payload's app files plus the setup copy, one more than appFiles.
    EXPECT_EQ ((int) engine.readState().files.size(), appFiles + 1) << "the program's files and the setup's copy";
}

TEST_F (SetupProgram, ASilentUninstallOfAnUnreadableManifestFailsUntilARepair)
{
    Engine engine (root);
    ASSERT_EQ (silent ({ "--silent", "install" }), 0) << logText;
    const auto dir = engine.readState().options.dir;
    const auto manifest = dir.getChildFile ("install.xml");
    const auto text = manifest.loadFileAsString();
    // Cutting the manifest to half its length makes it unreadable while the install is otherwise
    // intact.
    ASSERT_TRUE (manifest.replaceWithText (text.substring (0, text.length() / 2)));
    const auto before = snapshotTree (root);

    // Both refusals share one text, differing only in the operation named and the advice at its
    // end.
    const auto refusal = [&] (const juce::String& operation, const juce::String& again)
    {
        return "ERROR Cannot " + operation + " orvek Tornadisk: its list of installed files (" + manifest.getFullPathName()
             + ") cannot be read. Repair orvek Tornadisk first, which writes the list again, then " + again + ".\r\n\r\n";
    };
    EXPECT_EQ (silent ({ "--silent", "uninstall" }), 1);
    EXPECT_EQ (logText, refusal ("uninstall", "uninstall it"));
    EXPECT_EQ (silent ({ "--silent", "move", "--appdir", (temp / "Moved").getFullPathName() }), 1);
    EXPECT_EQ (logText, refusal ("move", "move it"));
    // The refused runs change no file under the root, and the install stays recorded.
    EXPECT_EQ (snapshotTree (root), before);
    EXPECT_TRUE (engine.readState().installed);

    // Repair writes the manifest again; the uninstall that follows then succeeds and removes the
    // folder.
    EXPECT_EQ (silent ({ "--silent", "repair" }), 0) << logText;
    EXPECT_EQ (silent ({ "--silent", "uninstall" }), 0) << logText;
    EXPECT_EQ (logText, "OK\r\nuninstalled 1.0.0\r\n");
    EXPECT_FALSE (dir.exists());
    EXPECT_FALSE (engine.readState().installed);
}

TEST_F (SetupProgram, TheKeyStoresWarningsReachTheSilentLogNotStandardError)
{
    // damageKeyStore takes an Engine on the same root; keptHives later finds exactly one kept copy
    // of the damaged store.
    const auto hive = damageKeyStore (Engine (root));
    const auto run = runReading (setupProgram, { "--silent", "install", "--test-root", root.getFullPathName(), "--log", log.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;

    const auto kept = keptHives (hive);
    ASSERT_EQ (kept.size(), 1);
    // The warning sits between "OK" and the summary line in the log, and standard error stays free
    // of it.
    EXPECT_EQ (log.loadFileAsString(), "OK\r\nWARNING  Key store damaged: kept as " + kept[0].getFullPathName() + "; starting it afresh\r\n"
                                       "installed 1.0.0: " + juce::String (appFiles) + " files written, 0 unchanged\r\n");
    EXPECT_FALSE (run.output.contains ("Key store")) << run.output;
}

TEST_F (SetupProgram, ALogThatCannotBeEmptiedIsSaidToHoldAnEarlierResult)
{
    // The log's folder is read-only (a read-only disk): the earlier run's "OK" cannot go, and the
    // run says so on standard error, besides that the log could not be written.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a folder read-only";
    const auto folder = temp / "logs";
    const auto file = folder.getChildFile ("setup.log");
    // The earlier log holds a successful result that this run cannot overwrite or clear.
    ASSERT_TRUE (writeFileWithMode (file, "OK\r\ninstalled 1.0.0: 6 files written, 0 unchanged\r\n", 0644));
    const BindMount readOnly (folder, folder, true);
    // Where the bind mount fails, the test is skipped rather than failed.
    if (! readOnly.mounted)
        GTEST_SKIP() << "cannot mount here";

    const auto path = file.getFullPathName();
    const auto run = runReading (setupProgram, { "--silent", "install", "--test-root", root.getFullPathName(), "--log", path });
    EXPECT_EQ (run.exitCode, 1);
    // Standard error gets two lines: why the log could not be written, using the text
    // writeErrorText gives for EROFS, then that the log still shows an earlier run.
    EXPECT_EQ (run.output, "Could not write the log " + path + ": " + platform::writeErrorText (EROFS) + ".\n"
                           "The log " + path + " still holds the result of an earlier run, not of this one.\n");
    // The program does not install when it cannot write its log.
    EXPECT_FALSE (Engine (root).readState().installed);
}

TEST_F (SetupProgram, ALogOrSnapshotThatCannotBeWrittenIsSaidOnStandardErrorAndTheRunFails)
{
    Engine engine (root);
    const auto folder = temp / "a folder", fifo = temp / "fifo", link = temp / "link", kept = temp / "kept.txt";
    folder.createDirectory();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    writeFileWithMode (kept, "kept", 0644);
    // The link points to kept, so a program that followed the link would overwrite "kept".
    ASSERT_TRUE (kept.createSymbolicLink (link, true));

    struct Case { const char* what; juce::File file; const char* why; };
    // Each case puts something other than a writable regular file at the log or snapshot path,
    // each with its own reason.
    const Case cases[] = {
        { "a folder", folder, "a folder is in its place" },
        { "a FIFO", fifo, "something other than a file is in its place" },
        { "a link", link, "a symbolic link is in its place" },
        { "a missing folder", temp / "no such folder/setup.log", "its folder does not exist" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto path = c.file.getFullPathName();
        const auto install = runReading (setupProgram, { "--silent", "install", "--test-root", root.getFullPathName(), "--log", path });
        EXPECT_EQ (install.exitCode, 1);
        EXPECT_EQ (install.output, "Could not write the log " + path + ": " + c.why + ".\n");
        // The install is refused before anything is written, so the state stays uninstalled in
        // every case.
        EXPECT_FALSE (engine.readState().installed) << "a run that cannot report does nothing";

        const auto shot = runReading (setupProgram, { "--test-root", root.getFullPathName(), "--snapshot", path });
        EXPECT_EQ (shot.exitCode, 1);
        EXPECT_EQ (shot.output, "Could not write the snapshot " + path + ": " + c.why + ".\n");
    }
    // After all cases, the folder, the link and the link's target are unchanged.
    EXPECT_EQ (kept.loadFileAsString(), "kept");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (folder.isDirectory());
}

TEST (SetupPayloadZip, TheSameFilesGiveTheSameArchiveInEveryTimeZone)
{
    qv::test::TempHome home;
    TempFolder temp;
    const juce::File source (TORNADISK_SOURCE_DIR);
    // /bin/true links only the C library, which keeps this staging small.
    const juce::File program ("/bin/true");   // a program that links only the C library

    std::vector<juce::File> archives;
    // The same inputs are staged under three time zones, one of them with summer-time rules.
    for (const auto* zone : { "UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0" })
    {
        SCOPED_TRACE (zone);
        const auto out = temp / ("payload-" + juce::String (archives.size()) + ".zip");
        platform::LaunchOptions waited;
        waited.waitForExit = true;
        // The StagePayload.cmake script is run with cmake -P, given the program, an empty STRIP,
        // the payload and font licence folders, a stage folder per run and the output zip, all
        // under a 120 s limit.
        const auto result = platform::launchProgram ("timeout", {
            "-k", "5", "120", "env", juce::String ("TZ=") + zone, "cmake",
            "-DPROGRAM=" + program.getFullPathName(), "-DSTRIP=",
            "-DPAYLOAD=" + source.getChildFile ("installer/program/payload").getFullPathName(),
            "-DFONT_LICENCES=" + source.getChildFile ("resources/fonts/licences").getFullPathName(),
            "-DSTAGE=" + (temp / ("stage-" + juce::String (archives.size()))).getFullPathName(),
            "-DOUT=" + out.getFullPathName(),
            "-P", source.getChildFile ("installer/program/tools/StagePayload.cmake").getFullPathName() }, waited);
        ASSERT_TRUE (result.started && result.exitCode == 0);
        archives.push_back (out);
    }

    // Byte-identical archives show that no zone-dependent time reached the zip.
    EXPECT_TRUE (archives[0].hasIdenticalContentTo (archives[1]));
    EXPECT_TRUE (archives[0].hasIdenticalContentTo (archives[2]));

    // The entries hold their files' times in UTC.
    const auto payload = platform::Payload::openZip (archives[1]);
    ASSERT_NE (payload, nullptr);
    const int index = payload->zip().getIndexOfFileName ("App/orvek Tornadisk");
    ASSERT_GE (index, 0);
    // archives[1] was made under a zone nine hours from UTC, so an entry time stored as local time
    // would miss the file's UTC modification time by hours, not by the allowed 2 s.
    EXPECT_LE (std::abs (payload->entryTime (index).toMilliseconds() - platform::modificationTimeMs (program)), 2000);
}
} // namespace
} // namespace qv::setup::test
