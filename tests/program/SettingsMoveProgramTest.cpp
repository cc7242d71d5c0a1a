// "orvek Tornadisk" started as a black box, on an Xvfb display of its own, in a temporary home
// whose orvek settings folder is a small disk of its own (a tmpfs in a mount namespace of the
// test's child, which starts the program so that it sees the mount): the earlier product's
// settings folder lies there too, and its copy finds no room. The program still shows its window
// and says the failed move on its standard error; a later start, once the disk has room, moves
// the settings into the folder the first one made.

#include "program/ProgramProcess.h"
#include "program/XWindows.h"
#include "support/AlsaConfiguration.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>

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
} // namespace
} // namespace qv::test
