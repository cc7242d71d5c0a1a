// The controller under a real audio device: a JACK server with its dummy driver. The first start
// picks the device and keeps it as the user's choice, the next start restores it, and a server
// that goes away hands the engine to the timer's pump and is reported until a device runs again;
// once it is back, the AUDIO window offers its device, also one opened during the outage.

#include "app/ControllerFixture.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <thread>

namespace qv
{
namespace
{
using namespace std::chrono_literals;

class AppControllerJackTest : public test::ControllerFixture
{
protected:
    void SetUp() override
    {
        jackd = test::findProgram ("jackd");
        if (jackd.empty())
            GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK tests are skipped";

        server = std::make_unique<test::DummyJackServer> (jackd);
        ASSERT_TRUE (server->started());
        ASSERT_TRUE (test::DummyJackServer::waitUntilUp (10s)) << "the JACK server did not come up";
    }

    std::string jackd;
    std::unique_ptr<test::DummyJackServer> server;
};

TEST_F (AppControllerJackTest, TheFirstStartPicksJackKeepsItAndTheNextStartRestoresIt)
{
    const auto deviceLine = "INFO     Audio device: JACK / system @ 48000 Hz, 256 samples\r\n";
    {
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        c.startDevices();
        ASSERT_NE (c.deviceManager.getCurrentAudioDevice(), nullptr) << logText();
        EXPECT_TRUE (logText().contains (deviceLine)) << logText();
        EXPECT_EQ (c.statusKind, StatusKind::Empty);

        const auto before = c.engine.host().sampleCounter();
        EXPECT_TRUE (test::waitFor ([&] { return c.engine.host().sampleCounter() > before + 48000 / 10; }, 10s))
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
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    c.stopTimer();
    c.startDevices();
    auto& host = c.engine.host();
    ASSERT_TRUE (test::waitFor ([&] { return host.callbackCount() >= 10; }, 10s));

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
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    c.stopTimer();
    c.startDevices();
    auto& host = c.engine.host();
    ASSERT_TRUE (test::waitFor ([&] { return host.callbackCount() >= 10; }, 10s));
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
    ASSERT_TRUE (test::waitFor ([&] { return host.lastCallbackTime() > 0.0; }, 10s));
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
    server = std::make_unique<test::DummyJackServer> (jackd);
    ASSERT_TRUE (server->started());
    ASSERT_TRUE (test::DummyJackServer::waitUntilUp (10s));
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
    ASSERT_TRUE (test::waitFor ([&] { return host.lastCallbackTime() > 0.0; }, 10s)) << "the device did not start again";
    c.timerCallback();
    EXPECT_EQ (c.statusKind, StatusKind::Ready);
    EXPECT_EQ (c.statusText, ready);
    const auto deviceLine = "INFO     Audio device: JACK / system @ 48000 Hz, 256 samples\r\n";
    EXPECT_NE (logText().indexOf (deviceLine), logText().lastIndexOf (deviceLine)) << "named again: " << logText();
    test::pumpFor (20);
}
} // namespace
} // namespace qv
