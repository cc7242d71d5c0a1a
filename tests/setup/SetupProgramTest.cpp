// "orvek Tornadisk Setup" as a black box: the built program with its payload, started as a
// child process with an argument list and a time limit. As root it only ever runs with an
// absolute temporary "--test-root"; the run without one drops to an unprivileged user first.

#include "installer/Engine.h"
#include "platform/Payload.h"

#include "installer/InstallerFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::setup::test
{
namespace
{
const juce::File setupProgram { juce::String (TORNADISK_BINARY_DIR) + "/setup/orvek Tornadisk Setup" };

/** Runs a program bounded in time (killed after 30 s); its exit code, or -1 when it did not start. */
int runBounded (const juce::File& program, const juce::StringArray& arguments, const juce::StringArray& before = {})
{
    juce::StringArray command { "-k", "5", "30" };
    command.addArray (before);
    command.add (program.getFullPathName());
    command.addArray (arguments);
    platform::LaunchOptions waited;
    waited.waitForExit = true;
    const auto result = platform::launchProgram ("timeout", command, waited);
    return result.started ? result.exitCode : -1;
}

class SetupProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (setupProgram.existsAsFile()) << "build the tornadisk_setup_program target";
        root.createDirectory();
        tmp.createDirectory();
        ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

        const auto payload = platform::Payload::openAppended (setupProgram);
        ASSERT_NE (payload, nullptr);
        for (int i = 0; i < payload->zip().getNumEntries(); ++i)
        {
            const auto name = payload->zip().getEntry (i)->filename;
            appFiles += name.startsWith ("App/") && ! name.endsWith ("/") ? 1 : 0;
        }
        ASSERT_GT (appFiles, 3);
    }

    void TearDown() override { ::unsetenv ("TMPDIR"); }

    /** A silent run under the test root; returns the exit code, the log in logText. */
    int silent (juce::StringArray arguments, const juce::File& program = setupProgram)
    {
        log.deleteFile();
        arguments.addArray (juce::StringArray { "--test-root", root.getFullPathName(), "--log", log.getFullPathName() });
        const int code = runBounded (program, arguments);
        logText = log.loadFileAsString();
        return code;
    }

    juce::String installLine (int written, int unchanged) const
    {
        return "OK\r\ninstalled 1.0.0: " + juce::String (written) + " files written, " + juce::String (unchanged) + " unchanged\r\n";
    }

    qv::test::TempHome home;
    TempFolder temp;
    juce::File root = temp / "root", tmp = temp / "tmp", log = temp / "setup.log";
    juce::String logText;
    int appFiles = 0;
};

TEST_F (SetupProgram, SilentRunsInstallRepeatRefuseAndUninstall)
{
    Engine engine (root);

    ASSERT_EQ (silent ({ "--silent", "install" }), 0) << logText;
    EXPECT_EQ (logText, installLine (appFiles, 0));

    const auto state = engine.readState();
    ASSERT_TRUE (state.installed);
    EXPECT_EQ (state.version, "1.0.0");
    EXPECT_EQ (state.options.dir, engine.defaultOptions().dir);
    EXPECT_TRUE (state.options.dir.getChildFile ("install.xml").existsAsFile());
    EXPECT_TRUE (state.options.dir.getChildFile ("orvek Tornadisk").existsAsFile());
    EXPECT_TRUE (state.options.dir.getChildFile ("Manual/orvek Tornadisk - User Manual.pdf").existsAsFile());
    EXPECT_EQ (modeOf (state.options.dir.getChildFile ("orvek Tornadisk")) & 0111, 0111u) << "zip kept the program's mode";
    EXPECT_TRUE (engine.keyStore().keyExists (engine.uninstallKey()));
    EXPECT_TRUE (engine.keyStore().keyExists (engine.classesRoot() + ".tornadisk"));

    EXPECT_EQ (silent ({ "--silent", "install" }), 0);
    EXPECT_EQ (logText, installLine (0, appFiles));

    EXPECT_EQ (silent ({ "--silent" }), 1) << "--silent given last names no operation";
    EXPECT_EQ (logText, "ERROR unknown operation '--test-root'\r\n\r\n");

    EXPECT_EQ (silent ({ "--silent", "Install" }), 1);
    EXPECT_EQ (logText, "ERROR unknown operation 'Install'\r\n\r\n");

    EXPECT_EQ (silent ({ "--silent", "move" }), 0);
    EXPECT_EQ (logText, "OK\r\n\r\n");
    EXPECT_EQ (engine.readState().options.dir, state.options.dir);

    const auto settings = engine.appDataFolder().getChildFile ("Tornadisk.settings");
    writeFileWithMode (settings, "<settings/>", 0644);
    EXPECT_EQ (silent ({ "--silent", "uninstall", "--user-data" }), 0) << logText;
    EXPECT_TRUE (logText.startsWith ("OK\r\n"));
    EXPECT_FALSE (engine.readState().installed);
    EXPECT_FALSE (state.options.dir.exists());
    EXPECT_FALSE (settings.exists());
    EXPECT_FALSE (engine.keyStore().keyExists (engine.uninstallKey()));
}

TEST_F (SetupProgram, SilentRunWithTheLastOptionEmpty)
{
    // Written with the option last, exactly as the command line ends.
    log.deleteFile();
    EXPECT_EQ (runBounded (setupProgram, { "--test-root", root.getFullPathName(), "--log", log.getFullPathName(), "--silent" }), 1);
    EXPECT_EQ (log.loadFileAsString(), "ERROR unknown operation ''\r\n\r\n");
}

TEST_F (SetupProgram, DesktopWithoutFileType)
{
    Engine engine (root);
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
    const auto installedSetup = engine.readState().options.dir.getChildFile (names::setupCopy);
    ASSERT_TRUE (installedSetup.existsAsFile());

    EXPECT_EQ (silent ({ "--silent", "repair" }, installedSetup), 0);
    EXPECT_EQ (logText, installLine (0, appFiles));

    EXPECT_EQ (silent ({ "--silent", "bogus" }, installedSetup), 1);
    EXPECT_EQ (logText, "ERROR unknown operation 'bogus'\r\n\r\n");

    // The copies and their folders are gone; the private folder stays, 0700.
    const auto privateFolder = tmp.getChildFile ("orvek-" + juce::String ((int) ::geteuid()));
    EXPECT_EQ (modeOf (privateFolder), 0700u);
    EXPECT_EQ (privateFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (installedSetup.existsAsFile()) << "only the temporary copy removes itself";
}

TEST_F (SetupProgram, WithoutRightsAndWithoutPkexecASilentRunFailsQuietly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";

    // The unprivileged user writes its log into a folder open to it; pkexec cannot be found.
    const auto open = temp / "open";
    open.createDirectory();
    ::chmod (temp.folder().getFullPathName().toRawUTF8(), 0755);
    ::chmod (open.getFullPathName().toRawUTF8(), 0777);
    const auto userLog = open.getChildFile ("setup.log");

    const int code = runBounded (setupProgram, { "--silent", "install", "--log", userLog.getFullPathName() },
                                 { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "env", "PATH=" + open.getFullPathName(), "HOME=" + open.getFullPathName() });
    EXPECT_EQ (code, 1);
    EXPECT_EQ (userLog.loadFileAsString(), "ERROR Administrator rights are needed to install orvek Tornadisk.\r\n\r\n");
}
} // namespace
} // namespace qv::setup::test
