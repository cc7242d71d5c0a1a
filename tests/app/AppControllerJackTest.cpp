// The controller under a real audio device: a JACK server with its dummy driver, beside an ALSA
// configuration of the test's own. The first start picks the server's device before any ALSA
// output and keeps it as the user's choice, the next start restores it, and a server
// that goes away hands the engine to the timer's pump and is reported until a device runs again;
// once it is back, the AUDIO window offers its device, also one opened during the outage. JACK's
// own thread is left to finish with the dead device before any JACK client is opened again, and
// a pick says why it does not run. A first start where nothing plays keeps no choice; a saved
// output that cannot be restored has the outputs tried in the first start's order and stays the
// choice. A server that goes away while the first start opens its output has the next output
// play; one that hangs while its output plays is said to have stopped answering until it goes on.

#include "app/ControllerFixture.h"
#include "platform/AudioDevices.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <thread>
#include <utility>

namespace qv
{
namespace
{
using namespace std::chrono_literals;

/** Waits up to ten seconds for the condition, running the message loop as the program does: a
    JACK device that looked at its connections before the server had made them starts calling
    back only once it hears of them, on the message thread. */
template <typename Condition>
bool whileRunning (Condition&& condition)
{
    return test::pumpUntil (std::forward<Condition> (condition), 10000.0);
}

class AppControllerJackTest : public test::ControllerFixture
{
protected:
    void SetUp() override
    {
        jackd = test::findProgram ("jackd");
        if (jackd.empty())
            GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK tests are skipped";

        ASSERT_EQ (test::DummyJackServer::startUp (server, jackd), "");
    }

    /** A controller the test drives (its timer stopped) whose device has run ten blocks, or null
        if it did not. A callback given is added before the controller's own. */
    static std::unique_ptr<AppController> runningController (juce::AudioIODeviceCallback* addedFirst = nullptr)
    {
        auto c = std::make_unique<AppController>();
        c->stopTimer();
        if (addedFirst != nullptr)
            c->deviceManager.addAudioCallback (addedFirst);
        c->startDevices();
        auto& host = c->engine.host();
        if (! whileRunning ([&] { return host.callbackCount() >= 10; }))
            return nullptr;
        return c;
    }

    std::string jackd;
    std::unique_ptr<test::DummyJackServer> server;
};

TEST_F (AppControllerJackTest, TheFirstStartPicksJackKeepsItAndTheNextStartRestoresIt)
{
    // ALSA as on a desktop with the PulseAudio plugin and no sound server: its output listed
    // first cannot start, another could. The running server is the low-latency choice.
    alsa.defineWithUnopenable ({ { "pulse", "PulseAudio Sound Server" } }, { { "tornadisk_null", "Null output" } });
    const auto deviceLine = "INFO     Audio device: JACK / system @ 48000 Hz, 256 samples\r\n";
    {
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        c.startDevices();
        ASSERT_NE (c.deviceManager.getCurrentAudioDevice(), nullptr) << logText();
        EXPECT_TRUE (logText().contains (deviceLine)) << logText();
        EXPECT_FALSE (logText().contains ("Audio output not started")) << "JACK is tried first: " << logText();
        EXPECT_EQ (c.statusKind, StatusKind::Empty);

        const auto before = c.engine.host().sampleCounter();
        EXPECT_TRUE (whileRunning ([&] { return c.engine.host().sampleCounter() > before + 48000 / 10; }))
            << "blocks do not reach the engine host";
        EXPECT_EQ (c.engine.host().deviceSampleRate(), 48000.0);
        test::pumpFor (20);
    }

    const auto saved = readSettings()->getValue ("audioDevice");
    EXPECT_TRUE (saved.contains ("deviceType=\"JACK\"")) << saved;

    ASSERT_TRUE (logPath().replaceWithText (""));
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    c.startDevices();
    ASSERT_NE (c.deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (logText().contains (deviceLine)) << logText();
    EXPECT_FALSE (logText().contains ("ERROR")) << logText();
    test::pumpFor (20);
}

TEST_F (AppControllerJackTest, AServerThatDiesHandsTheEngineToThePump)
{
    auto cOwner = runningController();
    ASSERT_NE (cOwner, nullptr) << "the device did not run";
    auto& c = *cOwner;
    auto& host = c.engine.host();

    server->stop();
    ASSERT_TRUE (test::waitFor ([&] { return host.lastCallbackTime() == 0.0; }, 10s)) << "the device did not report its stop";

    ASSERT_TRUE (c.engine.postWithResource (ResourceKind::DeckASource, test::makeSineSource (2.0),
                                            EngineCommandType::SetDeckSource, 0));
    ASSERT_TRUE (host.post (EngineCommand::transport (0, TransportOp::Play)));
    c.timerCallback();
    EXPECT_TRUE (host.deck (0).playing.load()) << "the pump applied the command";

    std::this_thread::sleep_for (100ms);  // lets JACK's thread finish closing the device
    test::pumpFor (20);
}

/** The AUDIO window's content, made as the main window makes it when AUDIO opens: the device
    lists scanned again, then the framework's device selector over the controller's devices. */
std::unique_ptr<juce::AudioDeviceSelectorComponent> openAudioWindow (AppController& c)
{
    c.rescanAudioDevices();
    return std::make_unique<juce::AudioDeviceSelectorComponent> (c.deviceManager, 0, 0, 2, 4, false, false, true, false);
}

/** The devices a window's output list offers ("<< none >>" left out). */
juce::StringArray offeredOutputs (juce::Component& window)
{
    juce::StringArray offered;
    for (auto* child : window.getChildren())
    {
        if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->getNumItems() > 0
                                                                && box->getItemId (box->getNumItems() - 1) == -1)
            for (int i = 0; i < box->getNumItems() - 1; ++i)
                offered.add (box->getItemText (i));
        offered.addArray (offeredOutputs (*child));
    }
    return offered;
}

/** The window's output list (its last item "<< none >>"), or null. */
juce::ComboBox* outputList (juce::Component& window)
{
    for (auto* child : window.getChildren())
    {
        if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->getNumItems() > 0
                                                                && box->getItemId (box->getNumItems() - 1) == -1)
            return box;
        if (auto* box = outputList (*child))
            return box;
    }
    return nullptr;
}

/** Picks the output as the AUDIO window does. A loaded server can refuse a new client for a
    moment while it still closes the last one, so the pick is tried again for a while. */
bool pickOutput (AppController& c, const juce::String& name)
{
    juce::String error;
    const bool chosen = test::waitFor ([&] {
        error = c.chooseAudioOutput (name);
        return error.isEmpty();
    }, 10s);
    if (! chosen)
        ADD_FAILURE() << "the output could not be picked: " << error;
    return chosen;
}

/** Chooses the device as the audio settings do. A loaded server can refuse a new client for a
    moment while it still closes the last one, so the choice is tried again for a while. */
bool chooseDevice (AppController& c, const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    juce::String error;
    const bool chosen = test::waitFor ([&] {
        error = c.deviceManager.setAudioDeviceSetup (setup, true);
        return error.isEmpty();
    }, 10s);
    if (! chosen)
        ADD_FAILURE() << "the device could not be chosen: " << error;
    return chosen;
}

TEST_F (AppControllerJackTest, AServerThatGoesAwayIsReportedUntilADeviceRunsAgain)
{
    auto cOwner = runningController();
    ASSERT_NE (cOwner, nullptr) << "the device did not run";
    auto& c = *cOwner;
    auto& host = c.engine.host();
    const auto setup = c.deviceManager.getAudioDeviceSetup();

    // The user choosing no device stops it too: that is no loss to report.
    auto none = setup;
    none.outputDeviceName = {};
    none.inputDeviceName = {};
    EXPECT_EQ (c.deviceManager.setAudioDeviceSetup (none, true), juce::String());
    c.timerCallback();
    EXPECT_EQ (c.statusKind, StatusKind::Empty);
    EXPECT_FALSE (logText().contains ("ERROR")) << logText();
    ASSERT_TRUE (chooseDevice (c, setup));
    ASSERT_TRUE (whileRunning ([&] { return host.lastCallbackTime() > 0.0; }));
    c.timerCallback();

    const juce::String ready ("Ready - beat.wav  |  90.00 BPM");
    c.setStatus (StatusKind::Ready, ready);
    server->stop();
    ASSERT_TRUE (test::waitFor ([&] { return host.lastCallbackTime() == 0.0; }, 10s)) << "the device did not report its stop";
    c.timerCallback();
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, "No audio output: JACK / system stopped\nOpen AUDIO to choose a device.");
    EXPECT_TRUE (logText().contains ("ERROR    Audio output lost: JACK / system stopped\r\n")) << logText();
    ASSERT_TRUE (test::waitFor ([&] {
        c.timerCallback();
        return c.deviceManager.getCurrentAudioDevice() == nullptr;
    }, 10s)) << "the dead device was not closed";
    EXPECT_EQ (c.statusKind, StatusKind::Error) << "until a device runs again";
    EXPECT_EQ (logText().indexOf ("Audio output lost"), logText().lastIndexOf ("Audio output lost")) << "reported once";

    // AUDIO opened as the status asks, while no server runs: nothing to offer.
    auto window = openAudioWindow (c);
    test::pumpFor (20);
    EXPECT_EQ (offeredOutputs (*window), juce::StringArray()) << "no server, no device";

    // A server again: the open window offers its device within a few scans, and so does one
    // opened now.
    ASSERT_EQ (test::DummyJackServer::startUp (server, jackd), "");
    EXPECT_TRUE (test::waitFor ([&] {
        c.timerCallback();
        test::pumpFor (10);
        return offeredOutputs (*window).contains ("system");
    }, 10s)) << "the window opened during the outage still offers " << offeredOutputs (*window).joinIntoString (", ");
    window.reset();
    window = openAudioWindow (c);
    EXPECT_TRUE (offeredOutputs (*window).contains ("system")) << offeredOutputs (*window).joinIntoString (", ");
    window.reset();

    // The same device chosen in the audio settings: it runs, and the status from before the
    // loss returns.
    ASSERT_TRUE (chooseDevice (c, setup));
    ASSERT_TRUE (whileRunning ([&] { return host.lastCallbackTime() > 0.0; })) << "the device did not start again";
    c.timerCallback();
    EXPECT_EQ (c.statusKind, StatusKind::Ready);
    EXPECT_EQ (c.statusText, ready);
    const auto deviceLine = "INFO     Audio device: JACK / system @ 48000 Hz, 256 samples\r\n";
    EXPECT_NE (logText().indexOf (deviceLine), logText().lastIndexOf (deviceLine)) << "named again: " << logText();
    test::pumpFor (20);
}

/** A second audio callback whose stop takes its time on the device's thread, as any may on a
    loaded machine: it notes that thread and whether it got to the end of its work. */
struct SlowStop : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override {}
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            return;  // the program's own closing
        thread = platform::callingThreadId();
        std::this_thread::sleep_for (300ms);
        finished = true;
    }

    std::atomic<int> thread { 0 };
    std::atomic<bool> finished { false };
};

TEST_F (AppControllerJackTest, JacksThreadFinishesWithTheDeadDeviceBeforeAnyJackClientOpens)
{
    SlowStop slow;  // outlives the controller, which still holds it
    auto cOwner = runningController (&slow);  // added before the controller's own: told of a stop after it
    ASSERT_NE (cOwner, nullptr) << "the device did not run";
    auto& c = *cOwner;
    auto& host = c.engine.host();

    // The server goes: JACK's thread tells the controller, then is still busy with the stop.
    server->stop();
    ASSERT_TRUE (test::waitFor ([&] { return host.lastCallbackTime() == 0.0; }, 10s));
    c.timerCallback();
    EXPECT_EQ (c.statusText, "No audio output: JACK / system stopped\nOpen AUDIO to choose a device.");

    // AUDIO opened meanwhile: its scans (a JACK client each) wait until that thread has ended.
    auto window = openAudioWindow (c);
    EXPECT_TRUE (slow.finished) << "JACK's thread was ended in the middle of the stop";
    EXPECT_TRUE (platform::threadHasEnded (slow.thread));
    EXPECT_EQ (c.deviceManager.getCurrentAudioDevice(), nullptr) << "closed once JACK was done with it";
    EXPECT_EQ (offeredOutputs (*window), juce::StringArray()) << "no server, no device";
    window.reset();
    EXPECT_EQ (logText().indexOf ("Audio output lost"), logText().lastIndexOf ("Audio output lost")) << "reported once";

    // Picked while no server runs: the log and the status say why nothing plays.
    const auto why = juce::String ("JACK / system could not be opened: No such device: system");
    EXPECT_EQ (c.chooseAudioOutput ("system"), "No such device: system");
    EXPECT_EQ (c.statusText, noAudioOutputText (why));
    EXPECT_TRUE (logText().contains ("ERROR    Audio output not started: " + why + "\r\n")) << logText();

    // The server back and the output picked again: it runs, is named, and the loss is over.
    ASSERT_EQ (test::DummyJackServer::startUp (server, jackd), "");
    c.rescanAudioDevices();
    ASSERT_TRUE (pickOutput (c, "system"));
    EXPECT_TRUE (whileRunning ([&] { return host.lastCallbackTime() > 0.0; })) << "the device did not start";
    EXPECT_EQ (c.statusKind, StatusKind::Empty);
    const auto deviceLine = "INFO     Audio device: JACK / system @ 48000 Hz, 256 samples\r\n";
    EXPECT_NE (logText().indexOf (deviceLine), logText().lastIndexOf (deviceLine)) << "named again: " << logText();
    test::pumpFor (20);
}

TEST_F (AppControllerJackTest, AWindowOpenThroughAQuickRestartShowsTheDeadDeviceAsNotChosen)
{
    auto cOwner = runningController();
    ASSERT_NE (cOwner, nullptr) << "the device did not run";
    auto& c = *cOwner;
    auto& host = c.engine.host();
    auto window = openAudioWindow (c);
    auto* outputs = outputList (*window);
    ASSERT_NE (outputs, nullptr);
    EXPECT_EQ (outputs->getText(), "system");

    // The server restarts before the program next looks: its list reads as before.
    server->stop();
    ASSERT_TRUE (test::waitFor ([&] { return host.lastCallbackTime() == 0.0; }, 10s));
    const auto jackThread = c.deviceCallback->stoppingThread();
    ASSERT_TRUE (test::waitFor ([&] { return platform::threadHasEnded (jackThread); }, 10s));
    test::pumpFor (10);  // the window hears of the stop, the device of its ports
    ASSERT_EQ (test::DummyJackServer::startUp (server, jackd), "");
    ASSERT_TRUE (test::waitFor ([&] {
        c.timerCallback();
        return c.deviceManager.getCurrentAudioDevice() == nullptr;
    }, 10s)) << "the dead device was not closed";
    EXPECT_EQ (c.statusKind, StatusKind::Error);

    // The window shows no device chosen: picking "system" there is a change, which starts it.
    test::pumpFor (10);
    EXPECT_TRUE (offeredOutputs (*window).contains ("system"));
    EXPECT_EQ (outputs->getSelectedId(), -1) << "still shown as chosen, a pick of it would do nothing";
    window.reset();
    ASSERT_TRUE (pickOutput (c, "system"));
    EXPECT_EQ (c.statusKind, StatusKind::Empty);
    test::pumpFor (20);
}
TEST_F (AppControllerJackTest, AFirstStartWhereNoOutputPlaysKeepsNoChoiceAndTheNextStartPlaysThroughJack)
{
    // No server at the first start, and an ALSA output that cannot start.
    alsa.defineWithUnopenable ({ { "pulse", "PulseAudio Sound Server" } }, {});
    server->stop();
    {
        auto c = std::make_unique<AppController>();
        c->startDevices();
        ASSERT_EQ (c->deviceManager.getCurrentAudioDevice(), nullptr) << logText();
        EXPECT_EQ (c->statusKind, StatusKind::Error);
        EXPECT_EQ (c->chosenDeviceState(), nullptr);
    }
    EXPECT_FALSE (readSettings()->containsKey ("audioDevice")) << "an output only tried is saved as the choice: "
                                                               << readSettings()->getValue ("audioDevice");

    // The server is there at the next start: it plays, as at a first start, and becomes the choice.
    ASSERT_EQ (test::DummyJackServer::startUp (server, jackd), "");
    ASSERT_TRUE (logPath().replaceWithText (""));
    {
        auto c = std::make_unique<AppController>();
        c->startDevices();
        EXPECT_TRUE (logText().contains ("INFO     Audio device: JACK / system @ 48000 Hz, 256 samples\r\n")) << logText();
        EXPECT_FALSE (logText().contains ("Audio output not started")) << "JACK is tried first: " << logText();
        test::pumpFor (20);
    }
    EXPECT_TRUE (readSettings()->getValue ("audioDevice").contains ("deviceType=\"JACK\""));
}

TEST_F (AppControllerJackTest, ASavedOutputThatCannotBeRestoredFallsBackToJackAndStaysTheChoice)
{
    alsa.defineWithUnopenable ({ { "pulse", "PulseAudio Sound Server" } }, {});
    writeSettings ({ { "audioDevice", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"USB interface\"/>" } });
    const auto gone = juce::String ("ALSA / USB interface could not be opened: No such device: USB interface");
    const auto deviceLine = "INFO     Audio device: JACK / system @ 48000 Hz, 256 samples\r\n";
    {
        auto c = std::make_unique<AppController>();
        c->startDevices();
        auto* device = c->deviceManager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr) << "nothing plays in the saved output's place: " << logText();
        EXPECT_TRUE (device->isPlaying());
        EXPECT_TRUE (logText().contains ("WARNING  Audio output not started: " + gone + "\r\n")) << logText();
        EXPECT_TRUE (logText().contains (deviceLine)) << logText();
        EXPECT_FALSE (logText().contains ("ERROR")) << logText();
        EXPECT_EQ (c->statusKind, StatusKind::Empty);
        test::pumpFor (20);
    }
    EXPECT_TRUE (readSettings()->getValue ("audioDevice").contains ("audioOutputDeviceName=\"USB interface\""))
        << "the output that stood in replaced the choice: " << readSettings()->getValue ("audioDevice");

    // The output that stands in, picked in AUDIO: from then on it is the choice.
    {
        auto c = std::make_unique<AppController>();
        c->startDevices();
        ASSERT_NE (c->deviceManager.getCurrentAudioDevice(), nullptr);
        ASSERT_TRUE (pickOutput (*c, "system"));
        test::pumpFor (20);
    }
    const auto saved = readSettings()->getValue ("audioDevice");
    EXPECT_TRUE (saved.contains ("deviceType=\"JACK\"") && saved.contains ("audioOutputDeviceName=\"system\"")) << saved;
}

/** A callback added before the controller's own: at the last start of a JACK device that a
    first start makes (the second: the device is started again with the first start's buffer
    size), the server goes away and JACK closes the device before the start returns, as when the
    server is killed while the start opens it. */
struct ServerGoesDuringTheStart : juce::AudioIODeviceCallback
{
    explicit ServerGoesDuringTheStart (std::unique_ptr<test::DummyJackServer>& jackServer) : server (jackServer) {}

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override {}
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        if (gone || device->getTypeName() != "JACK" || ++jackStarts < 2)
            return;
        gone = true;
        server->stop();
        closed = test::waitFor ([device] { return ! device->isOpen(); }, 10s);
    }
    void audioDeviceStopped() override {}

    std::unique_ptr<test::DummyJackServer>& server;
    int jackStarts = 0;
    bool gone = false, closed = false;
};

TEST_F (AppControllerJackTest, AServerThatGoesAwayWhileTheFirstStartOpensItsOutputHasTheNextOutputPlay)
{
    alsa.defineWithUnopenable ({ { "pulse", "PulseAudio Sound Server" } }, { { "tornadisk_null", "Null output" } });
    ServerGoesDuringTheStart serverGoes (server);
    {
        auto c = std::make_unique<AppController>();
        c->stopTimer();
        c->deviceManager.addAudioCallback (&serverGoes);
        c->startDevices();
        ASSERT_TRUE (serverGoes.closed) << "JACK did not close the device of the server that went away";

        const auto log = logText();
        auto* device = c->deviceManager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr) << log;
        EXPECT_EQ (device->getTypeName(), "ALSA");
        EXPECT_TRUE (device->isPlaying());
        EXPECT_TRUE (log.contains ("WARNING  Audio output not started: JACK / system did not start\r\n")) << log;
        EXPECT_FALSE (log.contains ("Audio device: JACK")) << "named as if it played: " << log;
        EXPECT_TRUE (log.contains ("INFO     Audio device: ALSA / Null output @ ")) << log;
        EXPECT_EQ (c->statusKind, StatusKind::Empty);
        c->deviceManager.removeAudioCallback (&serverGoes);
        test::pumpFor (20);
    }
    const auto saved = readSettings()->getValue ("audioDevice");
    EXPECT_TRUE (saved.contains ("audioOutputDeviceName=\"Null output\"")) << saved;
}

TEST_F (AppControllerJackTest, AServerThatHangsIsSaidToHaveStoppedAnsweringUntilItGoesOn)
{
    auto cOwner = runningController();
    ASSERT_NE (cOwner, nullptr) << "the device did not run";
    auto& c = *cOwner;
    const auto tick = [&c] { c.timerCallback(); return true; };
    ASSERT_TRUE (whileRunning ([&] { return tick() && c.audioOutputRuns(); }));
    const juce::String ready ("Ready - loop120.wav");
    c.setStatus (StatusKind::Ready, ready);

    server->freeze();
    const auto lost = noAudioOutputText ("JACK / system stopped answering");
    EXPECT_TRUE (whileRunning ([&] { return tick() && c.statusText == lost; })) << c.statusText;
    EXPECT_FALSE (c.audioOutputRuns());
    EXPECT_TRUE (logText().contains ("ERROR    Audio output lost: JACK / system stopped answering\r\n")) << logText();
    const auto logAtLoss = logText();

    server->thaw();
    EXPECT_TRUE (whileRunning ([&] { return tick() && c.statusText == ready; })) << c.statusText;
    const auto samples = c.engine.host().sampleCounter();
    EXPECT_TRUE (whileRunning ([&] { return tick() && c.engine.host().sampleCounter() > samples + 48000 / 10; }))
        << "it does not play on";
    EXPECT_EQ (c.statusText, ready);
    EXPECT_EQ (logText(), logAtLoss) << "nothing more is said";
    test::pumpFor (20);
}
} // namespace
} // namespace qv
