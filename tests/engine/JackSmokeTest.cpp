// Runs the engine host under a real audio device: a JACK server with its dummy driver, opened
// through JUCE's JACK device type, feeding EngineHost::process.

#include "engine/AudioEngine.h"

#include "engine/ParameterStore.h"
#include "support/DummyJackServer.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qv
{
namespace
{
using namespace std::chrono_literals;
using test::DummyJackServer;
using test::findProgram;
using test::waitFor;

/** What the controller's device callback does, reduced to the engine. */
class HostCallback : public juce::AudioIODeviceCallback
{
public:
    explicit HostCallback (EngineHost& h) : host (h) {}

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        host.process (outputs, numOutputs, numSamples);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        host.prepareForDevice (device->getCurrentSampleRate());
        stopped = false;
    }

    void audioDeviceStopped() override
    {
        host.deviceStopped();
        stopped = true;
    }

    std::atomic<bool> stopped { false };

private:
    EngineHost& host;
};

TEST (JackSmoke, TheHostRunsUnderAJackDeviceAndThePumpTakesOverWhenTheServerStops)
{
    const auto jackd = findProgram ("jackd");
    if (jackd.empty())
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK smoke test is skipped";

    // The device hands the port changes its connections bring to the message thread, which must
    // be this one, as in the program: one made by a JACK thread would take them there, racing
    // this thread's start (a start lost to them leaves the device silent). The loop runs while
    // the test waits for the callbacks.
    juce::ScopedJuceInitialiser_GUI juce;

    const auto serverName = DummyJackServer::sharedName();
    DummyJackServer::useServer (serverName);

    DummyJackServer server (jackd, serverName);
    ASSERT_TRUE (server.started()) << "could not start " << jackd;
    ASSERT_EQ (server.waitUntilUp (10s), "");

    std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    ASSERT_NE (type, nullptr);
    type->scanForDevices();

    ParameterStore store;
    AudioEngine engine { store.valueData() };
    auto& host = engine.host();
    ASSERT_TRUE (engine.postWithResource (ResourceKind::DeckASource, test::makeSineSource (30.0),
                                          EngineCommandType::SetDeckSource, 0));
    ASSERT_TRUE (host.post (EngineCommand::transport (0, TransportOp::Play)));

    // The callback outlives the device, which may still be calling it when a check below gives up.
    HostCallback callback (host);
    std::unique_ptr<juce::AudioIODevice> device (type->createDevice ("system", {}));
    ASSERT_NE (device, nullptr);
    juce::BigInteger outputs;
    outputs.setRange (0, 2, true);
    ASSERT_EQ (device->open ({}, outputs, 48000.0, 256), juce::String());
    device->start (&callback);

    ASSERT_TRUE (test::pumpUntil ([&] { return host.callbackCount() >= 20; }, 10000.0))
        << "no audio callbacks arrived: " << test::silentDeviceReport (*device, server);
    EXPECT_EQ (host.deviceSampleRate(), 48000.0);
    EXPECT_TRUE (host.deck (0).playing.load());
    const double before = host.deck (0).position.load();
    ASSERT_TRUE (test::pumpUntil ([&] { return host.deck (0).position.load() > before + 0.05; }, 10000.0))
        << "the published position does not move";

    // Without its server the device stops; the pump then applies commands itself. The device
    // must not be closed before it has seen the server go: JACK would still call into it.
    server.stop();
    ASSERT_TRUE (waitFor ([&] { return callback.stopped.load(); }, 10s)) << "the device did not report its stop";
    EXPECT_TRUE (callbackIsStale (host.lastCallbackTime(), highResolutionMilliseconds()));
    ASSERT_TRUE (host.post (EngineCommand::transport (0, TransportOp::Stop)));
    engine.pump();
    EXPECT_FALSE (host.deck (0).playing.load());

    std::this_thread::sleep_for (100ms);  // lets JACK's thread finish closing the device
    device.reset();
}

TEST (JackSmoke, AServerThatDoesNotComeUpIsReportedInJackdsOwnWords)
{
    // A jackd that gives up at once, as one does where JACK's table of servers is full.
    test::TempFolder temp;
    const auto standIn = temp / "jackd";
    ASSERT_TRUE (test::writeFileWithMode (standIn, "#!/bin/sh\n"
                                                   "echo 'jackdmp 1.9.21'\n"
                                                   "echo 'no access to shm registry' >&2\n"
                                                   "echo 'Failed to open server' >&2\n"
                                                   "exit 1\n", 0755));
    std::unique_ptr<DummyJackServer> server;
    EXPECT_EQ (DummyJackServer::startUp (server, standIn.getFullPathName().toStdString(), DummyJackServer::defaultName()),
               "the JACK server did not come up: jackdmp 1.9.21 | no access to shm registry | Failed to open server "
               "(jackd ended with status 1)");
    juce::MessageManager::deleteInstance();
}
} // namespace
} // namespace qv
