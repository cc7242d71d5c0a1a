// "orvek Tornadisk" started interactively as a black box, on an Xvfb display of its own (1920 ×
// 1080, no window manager) with a JACK dummy server for its audio device, in a temporary home,
// reading an ALSA configuration of the test's own: as on a desktop with the PulseAudio plugin and
// no sound server, its first output cannot start; a null output after it could. A JACK server
// that is stopped holds neither its window nor its quit.

#include "program/ProgramProcess.h"
#include "support/AlsaConfiguration.h"
#include "support/DummyJackServer.h"
#include "support/TempHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "program/XWindows.h"
#include "platform/TemporaryFiles.h"

namespace qv::test
{
namespace
{
float sine (int i)
{
    return 0.3f * std::sin ((float) i * 0.05f);
}

class ProgramWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (mainProgram.existsAsFile()) << "build the tornadisk_main target";
        ASSERT_FALSE (xvfb.display().empty()) << "Xvfb did not start";
        alsa.defineWithUnopenable ({ { "pulse", "PulseAudio Sound Server" } }, { { "tornadisk_null", "Null output" } });
        const auto jackd = findProgram ("jackd");
        ASSERT_FALSE (jackd.empty()) << "jackd is missing";
        const auto name = DummyJackServer::sharedName();
        DummyJackServer::useServer (name);
        jack = std::make_unique<DummyJackServer> (jackd, name);
        // JACK refuses a ninth server on a machine whose server registry is full of stale
        // entries; the window does not need sound, so the program then runs without a device.
        const auto jackFailure = jack->waitUntilUp (std::chrono::seconds (10));
        jackUp = jackFailure.empty();
        if (! jackUp)
            std::cerr << "note: " << jackFailure << "; the program runs without an audio device\n";
        x = std::make_unique<XConnection> (xvfb.display());
        ASSERT_TRUE (x->isOpen());
        x->createWindowManagerAtoms();
    }

    void TearDown() override
    {
        program.reset();
        jack.reset();
    }

    /** Starts the program on the test's display, or on the display the changes name. */
    void start (const juce::StringArray& arguments, const juce::File& workingFolder, EnvironmentChanges changes = {})
    {
        program = launch (arguments, workingFolder, std::move (changes));
    }

    /** Starts another instance of the program, as start does. */
    std::unique_ptr<RunningProgram> launch (const juce::StringArray& arguments, const juce::File& workingFolder, EnvironmentChanges changes = {})
    {
        if (std::none_of (changes.begin(), changes.end(), [] (const auto& change) { return change.first == "DISPLAY"; }))
            changes.push_back ({ "DISPLAY", xvfb.display() });
        changes.push_back ({ "ALSA_CONFIG_PATH", alsa.path().toStdString() });
        return std::make_unique<RunningProgram> (mainProgram, arguments, workingFolder, changes);
    }

    /** Waits up to timeoutMs for a window of the name other than those given. */
    std::optional<Window> waitForNewWindow (const juce::String& name, const std::vector<Window>& others, int timeoutMs = 30000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20)
        {
            for (const auto window : x->windowsNamed (name))
                if (std::find (others.begin(), others.end(), window) == others.end())
                    return window;
            juce::Thread::sleep (20);
        }
        return std::nullopt;
    }

    juce::File appData() const  { return home.folder().getChildFile (".config/orvek/Tornadisk"); }
    juce::String log() const    { return appData().getChildFile ("Logs/Tornadisk.log").loadFileAsString(); }

    /** The session of the slot's autosave and lock file, by the names instances give them. */
    juce::File autosave (int slot) const
    {
        return appData().getChildFile ("Autosave").getChildFile (slot == 1 ? juce::String ("autosave.tornadisk") : "autosave-" + juce::String (slot) + ".tornadisk");
    }
    juce::File lock (int slot) const
    {
        return appData().getChildFile (slot == 1 ? juce::String ("session.lock") : "session-" + juce::String (slot) + ".lock");
    }

    /** Waits up to timeoutMs for the condition to hold. */
    static bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 30000)
    {
        for (int waited = 0;; waited += 20)
        {
            if (condition())
                return true;
            if (waited >= timeoutMs)
                return false;
            juce::Thread::sleep (20);
        }
    }

    /** Waits up to timeoutMs for the file to hold the text. */
    static bool holds (const juce::File& file, const juce::String& text, int timeoutMs = 30000)
    {
        return waitUntil ([&] { return file.loadFileAsString().contains (text); }, timeoutMs);
    }

    /** Waits up to timeoutMs for the log to hold the text. */
    bool waitForLog (const juce::String& text, int timeoutMs = 20000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20)
        {
            if (log().contains (text))
                return true;
            juce::Thread::sleep (20);
        }
        return false;
    }

    /** Runs xdotool on the test's display with the arguments, and expects it to succeed. */
    void xdotool (const juce::StringArray& arguments)
    {
        RunningProgram tool (juce::File ("/usr/bin/xdotool"), arguments, temp.folder(),
                             EnvironmentChanges { { "DISPLAY", xvfb.display() } });
        EXPECT_EQ (tool.wait (10000), 0) << arguments.joinIntoString (" ") << ": " << tool.err();
    }

    /** Closes the window as a window manager would and waits for a clean end, which removes the
        session's own lock file (the first session's, unless another is named). */
    void closeAndExpectCleanEnd (Window window, const juce::String& ownLock = "session.lock")
    {
        x->requestClose (window);
        EXPECT_EQ (program->wait (20000), 0) << program->err();
        EXPECT_TRUE (log().trimEnd().endsWith ("Session ended")) << log();
        EXPECT_FALSE (appData().getChildFile (ownLock).exists());
    }

    TempHome home;
    TempFolder temp;
    AlsaConfiguration alsa;
    XvfbServer xvfb;
    std::unique_ptr<DummyJackServer> jack;
    bool jackUp = false;
    std::unique_ptr<XConnection> x;
    std::unique_ptr<RunningProgram> program;
};

TEST_F (ProgramWindow, OpensSizedLoadsTheArgumentOnDeckAAndEndsCleanlyWhenClosed)
{
    // The audio file is named relative to a working folder of its own.
    const auto folder = temp / "music";
    const auto wav = folder.getChildFile ("beat one.wav");
    folder.createDirectory();
    ASSERT_TRUE (writeTestWav (wav, 1.0, sine));

    start ({ "beat one.wav" }, folder);
    ASSERT_TRUE (x->waitForWindow ("orvek Tornadisk", 30000).has_value()) << program->err();

    EXPECT_TRUE (waitForLog ("Loading " + wav.getFullPathName() + " into deck A")) << log();
    EXPECT_TRUE (waitForLog ("Decoded beat one")) << log();
    if (jackUp)
    {
        EXPECT_TRUE (log().contains ("Audio device: JACK / system @ 48000 Hz")) << log();
    }
    EXPECT_TRUE (appData().getChildFile ("session.lock").existsAsFile());

    const auto windows = x->windowsNamed ("orvek Tornadisk");
    ASSERT_EQ (windows.size(), 1u) << "one window, made once";
    const auto window = windows.front();
    EXPECT_EQ (x->bounds (window), juce::Rectangle<int> (160, 50, 1600, 980)) << "centred on a 1920 x 1080 screen";

    closeAndExpectCleanEnd (window);
}

TEST_F (ProgramWindow, KeysReachTheMainComponent)
{
    const auto wav = temp / "long beat.wav";
    ASSERT_TRUE (writeTestWav (wav, 20.0, sine));

    start ({ wav.getFullPathName() }, temp.folder());
    ASSERT_TRUE (x->waitForWindow ("orvek Tornadisk", 30000).has_value()) << program->err();
    ASSERT_TRUE (waitForLog ("Analysis of long beat")) << log();
    const auto window = x->windowsNamed ("orvek Tornadisk").front();
    ASSERT_TRUE (x->focus (window, 10000)) << "the window never took the keyboard focus";

    // Deck A (one deck at 1600 x 980: x 6, y 243, 1315 x 443) moves while it plays. A busy
    // machine paints late, so every wait below is generous and ends as soon as it is met.
    const juce::Rectangle<int> deckA (6, 243, 1315, 443);
    const auto moving = [&]
    {
        const auto before = x->areaHash (window, deckA);
        juce::Thread::sleep (400);
        return x->areaHash (window, deckA) != before;
    };
    const auto within = [] (int attempts, auto&& condition)
    {
        for (int i = 0; i < attempts; ++i)
            if (condition())
                return true;
        return false;
    };
    if (jackUp)
    {
        // Without an audio device nothing plays, and nothing moves.
        EXPECT_TRUE (within (10, moving)) << "a loaded file plays at once\n" << log();
        xdotool ({ "key", "space" });
        // The platter runs down over its stop time; the deck's displays settle after it.
        EXPECT_TRUE (within (40, [&] { return ! moving(); })) << "Space stopped deck A\n" << log();
        xdotool ({ "key", "space" });
        EXPECT_TRUE (within (40, moving)) << "Space started deck A again\n" << log();
    }

    // The mode tabs: AUTO lit at start, SCRATCH after Alt+2.
    const auto tabLit = [&] (int i) { return x->pixel (window, 274 + 130 * i + 120, 3) == 0xffd21fu; };
    EXPECT_TRUE (tabLit (0));
    EXPECT_FALSE (tabLit (1));
    xdotool ({ "key", "alt+2" });
    const auto switched = within (300, [&] { juce::Thread::sleep (50); return tabLit (1); });
    EXPECT_TRUE (switched) << "Alt+2 lit SCRATCH\n" << log();
    EXPECT_FALSE (tabLit (0));

    closeAndExpectCleanEnd (window);
}

TEST_F (ProgramWindow, TheSystemsQuitSignalsEndItCleanly)
{
    // A logout or kill (SIGTERM), a closed terminal (SIGHUP), and both at once as a logout may
    // send them: each is the program's own quit, settings saved and the lock gone.
    const std::vector<std::vector<int>> rows = { { SIGTERM }, { SIGHUP }, { SIGTERM, SIGHUP } };
    for (const auto& signals : rows)
    {
        SCOPED_TRACE (signals.size() == 2 ? "SIGTERM and SIGHUP" : signals[0] == SIGTERM ? "SIGTERM" : "SIGHUP");
        appData().getChildFile ("Logs/Tornadisk.log").deleteFile();
        appData().getChildFile ("Tornadisk.settings").deleteFile();

        start ({}, temp.folder());
        ASSERT_TRUE (x->waitForWindow ("orvek Tornadisk", 30000).has_value()) << program->err();
        ASSERT_TRUE (appData().getChildFile ("session.lock").existsAsFile());
        ASSERT_FALSE (appData().getChildFile ("Tornadisk.settings").exists()) << "nothing saved before the end";

        for (const auto signal : signals)
            ASSERT_EQ (::kill (program->processId(), signal), 0);

        EXPECT_EQ (program->wait (20000), 0) << program->err();
        EXPECT_TRUE (log().trimEnd().endsWith ("Session ended")) << log();
        EXPECT_FALSE (appData().getChildFile ("session.lock").exists());
        EXPECT_TRUE (appData().getChildFile ("Tornadisk.settings").existsAsFile());
        program.reset();
    }
}

TEST_F (ProgramWindow, AQuitWithTheAudioWindowOpenClosesItBeforeWhatItShows)
{
    // The AUDIO window shows and uses the controller's devices: a quit by the window manager's
    // close of the main window or by a logout's SIGTERM closes it first. Deleted after the
    // controller, it would read freed memory, which AddressSanitizer ends the program for.
    for (const bool bySignal : { false, true })
    {
        SCOPED_TRACE (bySignal ? "SIGTERM" : "closed by the window manager");
        appData().getChildFile ("Logs/Tornadisk.log").deleteFile();

        start ({}, temp.folder());
        const auto window = x->waitForWindow ("orvek Tornadisk", 30000);
        ASSERT_TRUE (window.has_value()) << program->err();
        // AUDIO on the top bar at 1600 x 980: x 1490, y 11, 62 x 28.
        xdotool ({ "mousemove", "--window", juce::String ((juce::int64) *window), "1521", "25", "click", "1" });
        ASSERT_TRUE (x->waitForWindow ("Audio Settings", 20000).has_value()) << log() << program->err();

        if (bySignal)
            ASSERT_EQ (::kill (program->processId(), SIGTERM), 0);
        else
            x->requestClose (*window);
        EXPECT_EQ (program->wait (20000), 0) << program->err();
        EXPECT_TRUE (log().trimEnd().endsWith ("Session ended")) << log();
        program.reset();
    }
}

TEST_F (ProgramWindow, ASavedJackDeviceWithoutItsServerIsNamedAndAnotherOutputStandsIn)
{
    test::writeFileWithMode (appData().getChildFile ("Tornadisk.settings"),
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                             "  <VALUE name=\"audioDevice\" val=\"&lt;DEVICESETUP deviceType=&quot;JACK&quot; "
                             "audioOutputDeviceName=&quot;system&quot; audioInputDeviceName=&quot;&quot; "
                             "audioDeviceRate=&quot;48000.0&quot; audioDeviceBufferSize=&quot;256&quot;/&gt;\"/>\n</PROPERTIES>\n",
                             0644);

    // A server name nothing answers to, and no server started in its place.
    start ({}, temp.folder(), { { "JACK_DEFAULT_SERVER", DummyJackServer::defaultName() + "-absent" },
                                { "JACK_NO_START_SERVER", "1" } });
    const auto window = x->waitForWindow ("orvek Tornadisk", 30000);
    ASSERT_TRUE (window.has_value()) << program->err();

    // The saved device is named with why; the outputs are tried as at a first start, and ALSA's
    // null output plays in its place.
    EXPECT_TRUE (waitForLog ("INFO     Audio device: ")) << log();
    EXPECT_TRUE (log().contains ("WARNING  Audio output not started: JACK / system could not be opened: No such device: system\r\n")) << log();
    EXPECT_TRUE (log().contains ("INFO     Audio device: ALSA / Null output @ ")) << log();
    EXPECT_FALSE (log().contains ("ERROR")) << log();

    closeAndExpectCleanEnd (*window);
    const auto settings = appData().getChildFile ("Tornadisk.settings").loadFileAsString();
    EXPECT_TRUE (settings.contains ("deviceType=\"JACK\" audioOutputDeviceName=\"system\"")) << "still the choice: " << settings;
}

TEST_F (ProgramWindow, AJackServerThatDoesNotAnswerHoldsNeitherTheWindowNorTheQuit)
{
    if (! jackUp)
        GTEST_SKIP() << "the JACK dummy server did not start";
    if (! AlsaConfiguration::pluginInstalled ("jack"))
        GTEST_SKIP() << "ALSA's JACK plugin is not installed (Debian package libasound2-plugins)";

    // As on a desktop with ALSA's plugins and a JACK server that was stopped (a debugger, a
    // suspended session): ALSA lists an output into it, and one that cannot start.
    alsa.defineText ("pcm.pulse { type empty slave.pcm \"tornadisk_nowhere\" hint { show on description \"PulseAudio Sound Server\" } }\n"
                     + AlsaConfiguration::jackPcm ("jack", "JACK Audio Connection Kit"));
    jack->freeze();

    start ({}, temp.folder());
    const auto window = x->waitForWindow ("orvek Tornadisk", 30000);
    ASSERT_TRUE (window.has_value()) << "no window while the server is stopped\n" << log() << program->err();
    EXPECT_TRUE (waitForLog ("ERROR    Audio device initialisation failed: ")) << log();
    EXPECT_TRUE (log().contains ("WARNING  Audio output not started: ALSA / JACK Audio Connection Kit could not be opened: "
                                 "no JACK server answers\r\n")) << log();

    // Asked to quit, it ends as its own quit does, leaving behind the probe the server holds.
    ASSERT_EQ (::kill (program->processId(), SIGTERM), 0);
    EXPECT_EQ (program->wait (20000), 0) << "the quit was held\n" << log() << program->err();
    EXPECT_TRUE (log().trimEnd().endsWith ("Session ended")) << log();
    EXPECT_FALSE (appData().getChildFile ("session.lock").exists());
    EXPECT_FALSE (appData().getChildFile ("Tornadisk.settings").loadFileAsString().contains ("audioDevice"))
        << "an output only tried is no choice";
}

TEST_F (ProgramWindow, AStoredInterfaceSizeTooLargeForTheScreenFallsBackToOneThatFitsAndSaysSo)
{
    // 130 % stored, a 1,366 x 768 screen: the window's minimum (1,534 x 988 at 130 %) would not fit.
    test::writeFileWithMode (appData().getChildFile ("Tornadisk.settings"),
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                             "  <VALUE name=\"uiScale\" val=\"1.3\"/>\n</PROPERTIES>\n",
                             0644);
    XvfbServer small ("1366x768x24");
    ASSERT_FALSE (small.display().empty()) << "Xvfb did not start";
    XConnection smallX (small.display());
    ASSERT_TRUE (smallX.isOpen());
    smallX.createWindowManagerAtoms();

    start ({}, temp.folder(), { { "DISPLAY", small.display() } });
    const auto window = smallX.waitForWindow ("orvek Tornadisk", 30000);
    ASSERT_TRUE (window.has_value()) << program->err();

    // At 100 %, the largest that fits: the whole window on the screen, at least its minimum.
    EXPECT_TRUE (waitForLog ("WARNING  Interface size 130% does not fit this screen (1366 x 768): 100% is used.")) << log();
    const auto bounds = smallX.bounds (*window);
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 1366, 768).contains (bounds)) << bounds.toString();
    EXPECT_GE (bounds.getWidth(), 1180);
    EXPECT_GE (bounds.getHeight(), 760);

    // The stored size stays, for a larger screen.
    smallX.requestClose (*window);
    EXPECT_EQ (program->wait (20000), 0) << program->err();
    EXPECT_TRUE (appData().getChildFile ("Tornadisk.settings").loadFileAsString().contains ("name=\"uiScale\" val=\"1.3\""))
        << appData().getChildFile ("Tornadisk.settings").loadFileAsString();
}

TEST_F (ProgramWindow, AStaleLockWithAnAutosaveBringsTheRestorePrompt)
{
    test::writeFileWithMode (appData().getChildFile ("session.lock"), "2026-12-13T10:00:00.000Z", 0644);
    test::writeFileWithMode (appData().getChildFile ("Autosave/autosave.tornadisk"), "<QVTornadiskProject/>", 0644);

    start ({}, temp.folder());
    EXPECT_TRUE (x->waitForWindow ("Restore session?", 30000).has_value()) << program->err();
    EXPECT_TRUE (log().contains ("The previous session did not shut down cleanly")) << log();
}
TEST_F (ProgramWindow, TheSessionTheRestoreOfferIsAboutStaysUntilTheOfferIsAnswered)
{
    // A session killed once it has autosaved; the next start is given another file, as a file
    // manager's "Open with" starts it, and autosaves that while its offer is open.
    const auto folder = temp / "music";
    folder.createDirectory();
    for (const auto* name : { "crashed.wav", "opened.wav" })
        ASSERT_TRUE (writeTestWav (folder.getChildFile (name), 1.0, sine));
    const auto crashed = appData().getChildFile ("Autosave/autosave.tornadisk");
    const auto own = appData().getChildFile ("Autosave/autosave-2.tornadisk");
    const auto crashedLock = appData().getChildFile ("session.lock");

    start ({ "crashed.wav" }, folder);
    ASSERT_TRUE (holds (crashed, "crashed.wav")) << log();
    program->kill();
    program.reset();

    // A quit with the offer open answers nothing: the crashed session stays for the next start.
    start ({ "opened.wav" }, folder);
    auto window = x->waitForWindow ("orvek Tornadisk", 30000);
    ASSERT_TRUE (window.has_value()) << program->err();
    ASSERT_TRUE (x->waitForWindow ("Restore session?", 30000).has_value()) << log();
    ASSERT_TRUE (holds (own, "opened.wav")) << "this session autosaves to its own file meanwhile\n" << log();
    EXPECT_TRUE (holds (crashed, "crashed.wav", 0));
    closeAndExpectCleanEnd (*window, "session-2.lock");
    EXPECT_TRUE (holds (crashed, "crashed.wav", 0));
    EXPECT_TRUE (crashedLock.existsAsFile());
    program.reset();

    // Offered again, while this start autosaves its own file anew: Restore brings back the
    // crashed session, and this session goes on as that one, in its slot; its own lock goes.
    ASSERT_TRUE (own.deleteFile());
    start ({ "opened.wav" }, folder);
    window = x->waitForWindow ("orvek Tornadisk", 30000);
    ASSERT_TRUE (window.has_value()) << program->err();
    const auto offer = x->waitForWindow ("Restore session?", 30000);
    ASSERT_TRUE (offer.has_value()) << log();
    ASSERT_TRUE (holds (own, "opened.wav")) << log();
    EXPECT_TRUE (holds (crashed, "crashed.wav", 0));
    ASSERT_TRUE (x->focus (*offer, 10000));
    xdotool ({ "key", "Return" });  // its first button, Restore
    EXPECT_TRUE (waitUntil ([&] { return ! appData().getChildFile ("session-2.lock").exists(); })) << log();
    EXPECT_TRUE (crashedLock.existsAsFile());
    EXPECT_TRUE (holds (crashed, "crashed.wav", 0));
    EXPECT_TRUE (holds (own, "opened.wav", 0)) << "nothing replaced this session's own autosave";
    closeAndExpectCleanEnd (*window, "session.lock");
}

TEST_F (ProgramWindow, EachInstanceKeepsItsOwnSessionAndTheNextStartOffersWhatTheCrashedOnesLastSaved)
{
    const auto folder = temp / "music";
    folder.createDirectory();
    for (const auto* name : { "first.wav", "second.wav" })
        ASSERT_TRUE (writeTestWav (folder.getChildFile (name), 1.0, sine));
    const auto noOffer = [this] { return x->windowsNamed ("Restore session?").empty(); };
    // The mode tabs of a window of 1600 x 980: SCRATCH lit once Alt+2 reached it.
    const auto scratchLit = [this] (Window window) { return x->pixel (window, 274 + 130 + 120, 3) == 0xffd21fu; };

    // The first instance, given a file, autosaves it.
    auto first = launch ({ "first.wav" }, folder);
    const auto firstWindow = x->waitForWindow ("orvek Tornadisk", 30000);
    ASSERT_TRUE (firstWindow.has_value()) << first->err();
    ASSERT_TRUE (holds (autosave (1), "first.wav")) << log();
    ASSERT_TRUE (holds (autosave (1), " mode=\"2\"", 0)) << "AUTO at the start";

    // A second, given a file while the first runs: no offer, and a session of its own.
    {
        auto second = launch ({ "second.wav" }, folder);
        const auto window = waitForNewWindow ("orvek Tornadisk", { *firstWindow });
        ASSERT_TRUE (window.has_value()) << second->err();
        ASSERT_TRUE (holds (autosave (2), "second.wav")) << log();
        EXPECT_TRUE (noOffer());
        EXPECT_TRUE (holds (autosave (1), "first.wav", 0)) << "the first's autosave is its own";
        x->requestClose (*window);
        EXPECT_EQ (second->wait (20000), 0) << second->err();
        EXPECT_FALSE (lock (2).exists());
        EXPECT_TRUE (lock (1).existsAsFile()) << "a clean end removes only its own lock";
    }

    // A third, without a file: no offer either (the keys reach its window, which a modal offer
    // would hold), and its clean end leaves the first's lock.
    {
        auto third = launch ({}, folder);
        const auto window = waitForNewWindow ("orvek Tornadisk", { *firstWindow });
        ASSERT_TRUE (window.has_value()) << third->err();
        ASSERT_TRUE (x->focus (*window, 10000));
        xdotool ({ "key", "alt+2" });
        EXPECT_TRUE (waitUntil ([&] { return scratchLit (*window); })) << "Alt+2 lit SCRATCH\n" << log();
        EXPECT_TRUE (noOffer());
        x->requestClose (*window);
        EXPECT_EQ (third->wait (20000), 0) << third->err();
        EXPECT_TRUE (lock (1).existsAsFile());
    }

    // Further work in the first (SCRATCH, mode 0, autosaved at its next turn, 30 s after its last) while
    // another runs beside it, then both crash.
    ASSERT_TRUE (x->focus (*firstWindow, 10000));
    xdotool ({ "key", "alt+2" });
    EXPECT_TRUE (waitUntil ([&] { return scratchLit (*firstWindow); })) << "Alt+2 lit SCRATCH\n" << log();
    auto fourth = launch ({ "second.wav" }, folder);
    ASSERT_TRUE (waitForNewWindow ("orvek Tornadisk", { *firstWindow }).has_value()) << fourth->err();
    ASSERT_TRUE (holds (autosave (2), "second.wav")) << log();
    ASSERT_TRUE (holds (autosave (1), " mode=\"0\"", 60000)) << autosave (1).loadFileAsString() << log();
    first->kill();
    fourth->kill();
    EXPECT_TRUE (lock (1).existsAsFile());
    EXPECT_TRUE (lock (2).existsAsFile());

    // The next start offers the first's latest session, then the other's: Restore brings the
    // first's back, and this session goes on in its slot; Discard lets the other's go.
    start ({}, folder);
    const auto window = x->waitForWindow ("orvek Tornadisk", 30000);
    ASSERT_TRUE (window.has_value()) << program->err();
    const auto offer = x->waitForWindow ("Restore session?", 30000);
    ASSERT_TRUE (offer.has_value()) << log();
    ASSERT_TRUE (x->focus (*offer, 10000));
    xdotool ({ "key", "Return" });  // Restore
    EXPECT_TRUE (waitUntil ([&] { return ! lock (3).exists(); })) << log();
    EXPECT_TRUE (lock (1).existsAsFile());
    EXPECT_TRUE (holds (autosave (1), " mode=\"0\"", 0));
    EXPECT_TRUE (holds (autosave (1), "first.wav", 0));

    const auto nextOffer = waitForNewWindow ("Restore session?", { *offer });
    ASSERT_TRUE (nextOffer.has_value()) << log();
    ASSERT_TRUE (x->focus (*nextOffer, 10000));
    xdotool ({ "key", "Escape" });  // Discard
    EXPECT_TRUE (waitUntil ([&] { return ! autosave (2).exists() && ! lock (2).exists(); })) << log();
    EXPECT_TRUE (holds (autosave (1), "first.wav", 0));
    closeAndExpectCleanEnd (*window, "session.lock");
}

TEST_F (ProgramWindow, RestoreToEveryOfferKeepsEverySessionAndAStartKilledWhileItAnswersLosesNone)
{
    const auto folder = temp / "music";
    folder.createDirectory();
    for (const auto* name : { "first.wav", "second.wav" })
        ASSERT_TRUE (writeTestWav (folder.getChildFile (name), 1.0, sine));
    const auto scratchLit = [this] (Window window) { return x->pixel (window, 274 + 130 + 120, 3) == 0xffd21fu; };
    // Both sessions as they were last saved: the first's in SCRATCH (mode 0), the second's in AUTO.
    const auto bothKept = [&]
    {
        return holds (autosave (1), "first.wav", 0) && holds (autosave (1), " mode=\"0\"", 0)
            && holds (autosave (2), "second.wav", 0) && holds (autosave (2), " mode=\"2\"", 0);
    };
    // Answers the offer that is open, other than those given, with a key; the offer answered.
    const auto answer = [&] (std::vector<Window>& answered, const char* key) -> bool
    {
        const auto offer = waitForNewWindow ("Restore session?", answered);
        if (! offer.has_value() || ! x->focus (*offer, 10000))
            return false;
        answered.push_back (*offer);
        xdotool ({ "key", key });
        return true;
    };

    // Two instances at work, then both killed, as a power cut leaves them.
    {
        auto first = launch ({ "first.wav" }, folder);
        const auto firstWindow = x->waitForWindow ("orvek Tornadisk", 30000);
        ASSERT_TRUE (firstWindow.has_value()) << first->err();
        ASSERT_TRUE (holds (autosave (1), "first.wav")) << log();
        auto second = launch ({ "second.wav" }, folder);
        ASSERT_TRUE (waitForNewWindow ("orvek Tornadisk", { *firstWindow }).has_value()) << second->err();
        ASSERT_TRUE (holds (autosave (2), "second.wav")) << log();
        ASSERT_TRUE (x->focus (*firstWindow, 10000));
        xdotool ({ "key", "alt+2" });
        ASSERT_TRUE (waitUntil ([&] { return scratchLit (*firstWindow); })) << log();
        ASSERT_TRUE (holds (autosave (1), " mode=\"0\"", 60000)) << log();
        first->kill();
        second->kill();
    }
    ASSERT_TRUE (bothKept());

    // A start restores the first, then is killed with the second's offer open.
    {
        start ({}, folder);
        ASSERT_TRUE (x->waitForWindow ("orvek Tornadisk", 30000).has_value()) << program->err();
        std::vector<Window> answered;
        ASSERT_TRUE (answer (answered, "Return")) << log();
        ASSERT_TRUE (waitForNewWindow ("Restore session?", answered).has_value()) << log();
        EXPECT_FALSE (lock (3).exists()) << "the restoring start went on in the first's slot";
        program->kill();
        program.reset();
        EXPECT_TRUE (bothKept());
    }

    // Twice: a start that answers Restore to every offer keeps both sessions, the second in an
    // instance of its own; the first time both are killed, the second both end cleanly.
    for (const bool killed : { true, false })
    {
        SCOPED_TRACE (killed ? "killed" : "ended");
        start ({}, folder);
        const auto window = x->waitForWindow ("orvek Tornadisk", 30000);
        ASSERT_TRUE (window.has_value()) << program->err();
        std::vector<Window> answered;
        ASSERT_TRUE (answer (answered, "Return")) << log();
        ASSERT_TRUE (answer (answered, "Return")) << log();
        const auto other = waitForNewWindow ("orvek Tornadisk", { *window });
        ASSERT_TRUE (other.has_value()) << log();
        const auto otherProcess = x->processOf (*other);
        ASSERT_GT (otherProcess, 0);
        EXPECT_NE (otherProcess, (long) program->processId());
        EXPECT_TRUE (waitUntil ([&] { return x->windowsNamed ("Restore session?").empty(); })) << "nothing more to offer";
        EXPECT_TRUE (waitUntil ([&] { return ! lock (3).exists(); })) << "each went on in its session's slot\n" << log();
        EXPECT_TRUE (lock (1).existsAsFile());
        EXPECT_TRUE (lock (2).existsAsFile());
        EXPECT_TRUE (bothKept()) << log();

        if (killed)
        {
            ::kill ((pid_t) otherProcess, SIGKILL);
            EXPECT_TRUE (waitUntil ([&] { return x->windowsNamed ("orvek Tornadisk").size() == 1; })) << "its window went";
            program->kill();
            program.reset();
            EXPECT_TRUE (bothKept());
            continue;
        }

        // The new instance's session and this one's each end cleanly: nothing is left to offer.
        x->requestClose (*other);
        EXPECT_TRUE (waitUntil ([&] { return ! lock (2).exists(); })) << log();
        closeAndExpectCleanEnd (*window, "session.lock");
        EXPECT_TRUE (bothKept());
    }
}

/** Writes a small file at path (its folder already made). */
bool writeSmallFile (const std::string& path, const std::string& text)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
    if (fd >= 0)
        ::close (fd);
    return written;
}

TEST_F (ProgramWindow, TheEarlierSettingsFolderIsMovedAtTheStartAndWhatItLeavesOutIsInTheLog)
{
    const auto old = home.folder().getChildFile (".config/orvek/QVTornadisk");
    ASSERT_TRUE (old.getChildFile ("Presets").createDirectory());
    ASSERT_TRUE (old.getChildFile ("Presets/cut.qvpreset").replaceWithText ("cut"));
    ASSERT_TRUE (old.getChildFile ("QVTornadisk.settings").replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES/>\n"));
    ASSERT_EQ (::mkfifo (old.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);

    start ({}, temp.folder());
    const auto window = x->waitForWindow ("orvek Tornadisk", 30000);
    ASSERT_TRUE (window.has_value()) << program->err();
    EXPECT_TRUE (waitForLog ("WARNING  Settings migration: " + old.getChildFile ("pipe").getFullPathName() + " was not copied to "
                             + appData().getChildFile ("pipe").getFullPathName() + ": it is not a file, folder or link (a FIFO, socket or device)"))
        << log();
    EXPECT_EQ (appData().getChildFile ("Presets/cut.qvpreset").loadFileAsString(), "cut");
    closeAndExpectCleanEnd (*window);
}

TEST_F (ProgramWindow, AQuitOrAKillWhileTheSettingsFolderIsMovedLeavesNoHalfCopyAndTheNextStartMovesItWhole)
{
    // An old folder of many presets, so that the move takes a while. The temporary folder of the
    // move is watched for; once it is there, the start is asked to quit (as by a logout) or killed.
    const auto old = home.folder().getChildFile (".config/orvek/QVTornadisk");
    constexpr int banks = 20, presetsPerBank = 500;
    ASSERT_TRUE (old.getChildFile ("Presets").createDirectory());
    ASSERT_TRUE (old.getChildFile ("QVTornadisk.settings").replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES/>\n"));
    for (int b = 0; b < banks; ++b)
    {
        const auto bank = old.getChildFile ("Presets/Bank " + juce::String (b));
        ASSERT_TRUE (bank.createDirectory());
        for (int p = 0; p < presetsPerBank; ++p)
            ASSERT_TRUE (writeSmallFile (bank.getFullPathName().toStdString() + "/" + std::to_string (p) + ".qvpreset", "preset " + std::to_string (p)));
    }

    const auto orvek = appData().getParentDirectory();
    const auto temporaries = [&orvek]
    {
        juce::StringArray names;
        for (const auto& name : entryNames (orvek))
            if (platform::isTemporaryFileName (name))
                names.add (name);
        return names;
    };
    const auto startAndWaitForTheMove = [&]
    {
        start ({}, temp.folder());
        for (int waited = 0; waited < 30000 && temporaries().isEmpty() && program->running(); waited += 1)
            juce::Thread::sleep (1);
        return ! temporaries().isEmpty() && ! appData().exists();
    };

    {
        SCOPED_TRACE ("asked to quit");
        ASSERT_TRUE (startAndWaitForTheMove()) << program->err();
        const auto asked = juce::Time::getMillisecondCounterHiRes();
        ASSERT_EQ (::kill (program->processId(), SIGTERM), 0);
        EXPECT_EQ (program->wait (20000), 0) << program->err();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - asked, 8000.0) << "ended by its quit, not by the watchdog 10 s later";
        EXPECT_FALSE (program->err().contains ("did not end within its time")) << program->err();
        EXPECT_TRUE (x->windowsNamed ("orvek Tornadisk").empty()) << "no window opens";
        EXPECT_FALSE (appData().exists()) << "nothing moved";
        EXPECT_EQ (temporaries(), juce::StringArray()) << "its temporary folder removed";
        program.reset();
    }
    {
        SCOPED_TRACE ("killed");
        ASSERT_TRUE (startAndWaitForTheMove()) << program->err();
        program->kill();
        EXPECT_FALSE (appData().exists()) << "no half copy";
        EXPECT_EQ (temporaries().size(), 1);
        program.reset();
    }

    // The next start clears what the killed one left and moves the whole folder.
    start ({}, temp.folder());
    const auto window = x->waitForWindow ("orvek Tornadisk", 60000);
    ASSERT_TRUE (window.has_value()) << program->err();
    EXPECT_EQ (temporaries(), juce::StringArray());
    int presets = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (appData().getChildFile ("Presets"), true, "*.qvpreset"))
        presets += entry.getFile().loadFileAsString().startsWith ("preset ") ? 1 : 0;
    EXPECT_EQ (presets, banks * presetsPerBank);
    closeAndExpectCleanEnd (*window);
}
} // namespace
} // namespace qv::test
