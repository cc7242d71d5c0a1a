// "orvek Tornadisk" started as a black box, on an Xvfb display of its own, in a temporary home
// whose orvek settings folder is a small disk of its own (a tmpfs in a mount namespace of the
// test's child, which starts the program so that it sees the mount): the earlier product's
// settings folder lies there too, and its copy finds no room. The program still shows its window
// and says the failed move on its standard error; a later start, once the disk has room, moves
// the settings into the folder the first one made. A start that moves them while another
// instance runs leaves that instance's session as it is.

#include "platform/Files.h"
#include "platform/LockFiles.h"
#include "program/ProgramProcess.h"
#include "program/XWindows.h"
#include "support/AlsaConfiguration.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sys/stat.h>

namespace qv::test
{
namespace
{
TEST (SettingsMoveProgram, AStartOnAFullDiskShowsItsWindowSaysTheFailedMoveAndALaterStartWithRoomMoves)
{
    ASSERT_TRUE (mainProgram.existsAsFile()) << "build the tornadisk_main target";
    XvfbServer xvfb;
    ASSERT_FALSE (xvfb.display().empty()) << "Xvfb did not start";
    TempHome home;
    TempFolder temp;
    AlsaConfiguration alsa;
    alsa.define ({ { "tornadisk_null", "Null output" } });

    const auto orvek = home.folder().getChildFile (".config/orvek");
    const auto old = orvek.getChildFile ("QVTornadisk");
    const auto fresh = orvek.getChildFile ("Tornadisk");
    const auto presetAt = [] (const juce::File& folder, int i)
    {
        return folder.getChildFile ("Presets/Bank " + juce::String (i / 50) + "/" + juce::String (i) + ".qvpreset");
    };
    constexpr int presets = 301;
    const juce::String settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                  "  <VALUE name=\"movedFrom\" val=\"QVTornadisk\"/>\n</PROPERTIES>\n";
    const auto record = orvek.getChildFile (".Tornadisk-settings-move");
    const auto failureSaid = "Settings migration: " + old.getFullPathName() + " was not copied to " + fresh.getFullPathName() + ": "
                           + fresh.getFullPathName() + "/";

    const auto code = runCaseWithOwnMounts ([&]
    {
        // Each preset takes a page of the disk: the old folder fits, and its copy does not.
        if (! mountSmallDisk (orvek, "size=1400k"))
            return cannotMount;
        for (int i = 0; i < presets; ++i)
            if (! writeFileWithMode (presetAt (old, i), "preset " + juce::String (i), 0644))
                return cannotMount;
        if (! writeFileWithMode (old.getChildFile ("QVTornadisk.settings"), settings, 0600))
            return cannotMount;

        XConnection x (xvfb.display());
        EXPECT_TRUE (x.isOpen());
        if (! x.isOpen())
            return 1;
        x.createWindowManagerAtoms();

        // Starts the program, lets the check look while its window shows, closes it as a window
        // manager would, and gives what it wrote on its standard error.
        const auto runShown = [&] (const std::function<void()>& whileShown)
        {
            RunningProgram program (mainProgram, {}, temp.folder(),
                                    { { "DISPLAY", xvfb.display() }, { "ALSA_CONFIG_PATH", alsa.path().toStdString() },
                                      { "JACK_NO_START_SERVER", "1" } });
            const auto window = x.waitForWindow ("orvek Tornadisk", 60000);
            EXPECT_TRUE (window.has_value()) << "no window\n" << program.err();
            if (window.has_value())
            {
                whileShown();
                x.requestClose (*window);
            }
            EXPECT_EQ (program.wait (30000), 0) << program.err();
            return program.err();
        };
        const auto log = [&] { return fresh.getChildFile ("Logs/Tornadisk.log").loadFileAsString(); };

        const auto failedStart = runShown ([&]
        {
            EXPECT_TRUE (record.existsAsFile()) << "the move is still to be done";
            EXPECT_FALSE (presetAt (fresh, 0).exists()) << "nothing moved";
        });
        EXPECT_TRUE (failedStart.contains (failureSaid)) << failedStart;
        EXPECT_TRUE (failedStart.contains (" could not be written: the disk is full")) << failedStart;
        EXPECT_TRUE (log().contains (failureSaid)) << log();

        EXPECT_TRUE (resizeSmallDisk (orvek, "size=16m"));
        const auto movingStart = runShown ([&]
        {
            for (int i = 0; i < presets; ++i)
                EXPECT_EQ (presetAt (fresh, i).loadFileAsString(), "preset " + juce::String (i));
            EXPECT_EQ (fresh.getChildFile ("Tornadisk.settings").loadFileAsString(), settings);
            EXPECT_FALSE (record.exists()) << "the move is done";
        });
        EXPECT_FALSE (movingStart.contains ("Settings migration")) << movingStart;
        EXPECT_TRUE (log().contains (failureSaid)) << "the first session's log stays\n" << log();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }, { underSanitizer ? 300000 : 150000 });
    if (code == cannotMount)
        GTEST_SKIP() << "a small disk of its own cannot be mounted here";
    EXPECT_EQ (code, 0) << "the run in the child failed (" << caseEndName (code) << "): its failures are printed above";
}
TEST (SettingsMoveProgram, AMoveDoneAgainWhileAnotherInstanceRunsLeavesThatInstancesSessionAsItIs)
{
    // An earlier version crashed and left its "session.lock" in its settings folder, and the move
    // of that folder failed once. A start does the move again while another instance runs: that
    // instance's lock stays the file it holds at its name, nothing of its session is offered
    // (its live autosave would go with a Discard), and its clean end removes its lock.
    ASSERT_TRUE (mainProgram.existsAsFile()) << "build the tornadisk_main target";
    XvfbServer xvfb;
    ASSERT_FALSE (xvfb.display().empty()) << "Xvfb did not start";
    XConnection x (xvfb.display());
    ASSERT_TRUE (x.isOpen());
    x.createWindowManagerAtoms();
    TempHome home;
    TempFolder temp;
    AlsaConfiguration alsa;
    alsa.define ({ { "tornadisk_null", "Null output" } });
    for (const auto* name : { "first.wav", "second.wav" })
        ASSERT_TRUE (writeTestWav (temp / name, 1.0, [] (int i) { return 0.3f * std::sin ((float) i * 0.05f); }));

    const auto orvek = home.folder().getChildFile (".config/orvek");
    const auto old = orvek.getChildFile ("QVTornadisk");
    const auto fresh = orvek.getChildFile ("Tornadisk");
    const auto record = orvek.getChildFile (".Tornadisk-settings-move");
    const auto lock = fresh.getChildFile ("session.lock");
    const auto autosave = [&fresh] (const char* name) { return fresh.getChildFile ("Autosave").getChildFile (name); };
    const auto log = [&fresh] { return fresh.getChildFile ("Logs/Tornadisk.log").loadFileAsString(); };
    const auto launch = [&] (const char* file)
    {
        return std::make_unique<RunningProgram> (mainProgram, juce::StringArray (file), temp.folder(),
                                                 EnvironmentChanges { { "DISPLAY", xvfb.display() }, { "ALSA_CONFIG_PATH", alsa.path().toStdString() },
                                                                      { "JACK_NO_START_SERVER", "1" } });
    };
    const auto waitUntil = [] (const std::function<bool()>& condition)
    {
        for (int waited = 0; ! condition(); waited += 20)
        {
            if (waited >= 60000)
                return false;
            juce::Thread::sleep (20);
        }
        return true;
    };

    auto first = launch ("first.wav");
    const auto firstWindow = x.waitForWindow ("orvek Tornadisk", 60000);
    ASSERT_TRUE (firstWindow.has_value()) << first->err();
    ASSERT_TRUE (waitUntil ([&] { return autosave ("autosave.tornadisk").loadFileAsString().contains ("first.wav"); })) << log();
    struct stat held {}, after {};
    ASSERT_EQ (::lstat (lock.getFullPathName().toRawUTF8(), &held), 0);

    ASSERT_TRUE (writeFileWithMode (old.getChildFile ("session.lock"), "2024-05-01T09:00:00.000Z", 0644));
    ASSERT_TRUE (writeFileWithMode (old.getChildFile ("Presets/moved.qvpreset"), "moved", 0644));
    ASSERT_TRUE (record.create());

    {
        auto second = launch ("second.wav");
        std::optional<Window> window;
        ASSERT_TRUE (waitUntil ([&]
        {
            const auto windows = x.windowsNamed ("orvek Tornadisk");
            const auto other = std::find_if (windows.begin(), windows.end(), [&] (Window w) { return w != *firstWindow; });
            if (other != windows.end())
                window = *other;
            return window.has_value();
        })) << second->err();
        ASSERT_TRUE (waitUntil ([&] { return autosave ("autosave-2.tornadisk").loadFileAsString().contains ("second.wav"); }))
            << "the second instance keeps a session of its own\n" << log();

        EXPECT_FALSE (record.exists()) << "the move is done";
        EXPECT_EQ (fresh.getChildFile ("Presets/moved.qvpreset").loadFileAsString(), "moved");
        EXPECT_TRUE (x.windowsNamed ("Restore session?").empty()) << "nothing of the running instance's session is offered";
        EXPECT_FALSE (log().contains ("The previous session did not shut down cleanly")) << log();
        ASSERT_EQ (::lstat (lock.getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_TRUE (platform::isSameFile (held, after)) << "the first instance's lock stays at its name";
        EXPECT_EQ (platform::takeStandingLockFile (lock).state, platform::LockFileClaim::State::held);
        EXPECT_TRUE (autosave ("autosave.tornadisk").loadFileAsString().contains ("first.wav")) << "the first instance's autosave stays";

        x.requestClose (*window);
        EXPECT_EQ (second->wait (30000), 0) << second->err();
    }

    x.requestClose (*firstWindow);
    EXPECT_EQ (first->wait (30000), 0) << first->err();
    EXPECT_FALSE (lock.exists()) << "the first instance's clean end removes its lock";
    EXPECT_FALSE (fresh.getChildFile ("session-2.lock").exists());
}
} // namespace
} // namespace qv::test
