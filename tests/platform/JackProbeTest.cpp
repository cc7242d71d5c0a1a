// JACK's device type, and ALSA's outputs into JACK, under a real server with its dummy driver,
// which the tests freeze: a server that is there but does not answer never holds a scan, nor the
// making, opening or closing of a device, and an ALSA output into it is refused at once.

#include "platform/AudioDevices.h"
#include "platform/UnfinishedWorkers.h"
#include "support/AlsaConfiguration.h"
#include "support/DummyJackServer.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace qv::platform
{
namespace
{
using namespace std::chrono_literals;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define JACK_PROBE_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(JACK_PROBE_TEST_UNDER_TSAN)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

class JackProbe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto jackd = test::findProgram ("jackd");
        if (jackd.empty())
            GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK tests are skipped";
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        ASSERT_EQ (test::DummyJackServer::startUp (server, jackd), "");
    }

    void TearDown() override
    {
        if (server != nullptr)
            server->thaw();  // what a frozen server held goes on, and ends
        EXPECT_TRUE (joinUnfinishedWorkers (10000)) << unfinishedWorkers().joinIntoString (", ");
    }

    /** Runs call on a thread of the test's own while the server is frozen, so that a call the
        server holds is seen as one instead of holding the test; then thaws the server, which lets
        such a call go on, and joins the thread. True when the call returned by itself. */
    bool returnsWhileFrozen (const std::function<void()>& call)
    {
        server->freeze();
        std::atomic<bool> returned { false };
        std::thread thread ([&] {
            call();
            returned = true;
        });
        const bool returnedFrozen = test::waitFor ([&] { return returned.load(); }, 20s);
        server->thaw();
        thread.join();
        return returnedFrozen;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<test::DummyJackServer> server;
};

TEST_F (JackProbe, AServerThatDoesNotAnswerHoldsNoScanAndIsListedAgainOnceItAnswers)
{
    auto& server = *this->server;
    auto type = makeAnsweringJackType();
    ASSERT_NE (type, nullptr);
    type->scanForDevices();
    EXPECT_EQ (type->getDeviceNames (false), juce::StringArray ("system"));

    // Hung: the scan runs on a thread of the test's, so that a scan held by the server is seen
    // as one instead of holding the test.
    server.freeze();
    std::atomic<bool> returned { false };
    std::thread scan ([&] {
        type->scanForDevices();
        returned = true;
    });
    const bool scanReturned = test::waitFor ([&] { return returned.load(); }, 20s);
    const auto listedWhileHung = type->getDeviceNames (false);
    server.thaw();  // a scan the server held goes on now
    scan.join();
    EXPECT_TRUE (scanReturned) << "the scan waited for a server that does not answer";
    EXPECT_EQ (listedWhileHung, juce::StringArray()) << "a server that does not answer offers nothing";

    // Answering again: once the probe that waited has its answer, the next scan lists it.
    EXPECT_TRUE (test::waitFor ([&] {
        type->scanForDevices();
        return type->getDeviceNames (false).contains ("system");
    }, 10s));
}

TEST_F (JackProbe, AServerThatStopsAnsweringHoldsNoDeviceMadeOpenedOrClosed)
{
    if (underThreadSanitizer)
        GTEST_SKIP() << "the framework's JACK device sets the ports it plays after it has activated its client, "
                        "while JACK's thread already reads them: a race of the framework's that ThreadSanitizer reports here";

    auto type = makeAnsweringJackType();
    type->scanForDevices();
    ASSERT_EQ (type->getDeviceNames (false), juce::StringArray ("system"));

    // Listed while it answered, made once it no longer does: the making gives up.
    test::BlockCounter counter;  // outlives the device, which may still call it when a check gives up
    std::unique_ptr<juce::AudioIODevice> device;
    EXPECT_TRUE (returnsWhileFrozen ([&] { device.reset (type->createDevice ("system", {})); }))
        << "the device was made on the calling thread, which the server held";
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getLastError(), "the device did not answer within 2 seconds");
    EXPECT_EQ (device->open ({}, 3, 48000.0, 256), "the device did not answer within 2 seconds");
    EXPECT_FALSE (device->isOpen());
    device.reset();  // its making, still under way, destroys it

    // Made and playing while it answers; closed once it no longer does: the close gives up.
    ASSERT_TRUE (test::waitFor ([&] {
        device.reset (type->createDevice ("system", {}));
        return device != nullptr && device->getLastError().isEmpty();
    }, 10s)) << "the server no longer makes clients";
    ASSERT_EQ (device->open ({}, 3, 48000.0, 256), juce::String());
    device->start (&counter);
    ASSERT_TRUE (test::pumpUntil ([&] { return counter.blocks.load() > 10; }, 10000.0))
        << "the device did not play: " << test::silentDeviceReport (*device, *server);
    EXPECT_EQ (type->getIndexOfDevice (device.get(), false), 0) << "the type finds its device";
    EXPECT_TRUE (returnsWhileFrozen ([&] { device->close(); })) << "the close waited for the server";
    EXPECT_FALSE (device->isOpen());
    EXPECT_FALSE (device->isPlaying());
    const auto blocksAfterClose = counter.blocks.load();
    device.reset();
    test::pumpFor (50);
    EXPECT_EQ (counter.blocks.load(), blocksAfterClose) << "nothing reaches the callback once the device is closed";
}

TEST_F (JackProbe, AnAlsaOutputIntoAServerThatDoesNotAnswerIsRefusedAndHoldsNoOtherOutput)
{
    if (! test::AlsaConfiguration::pluginInstalled ("jack"))
        GTEST_SKIP() << "ALSA's JACK plugin is not installed (Debian package libasound2-plugins)";
    test::AlsaConfiguration alsa;
    alsa.defineText (test::AlsaConfiguration::jackPcm ("tornadisk_jack", "JACK output")
                     + test::AlsaConfiguration::nullPcm ("tornadisk_null", "Null output"));
    auto type = makeRescanningAlsaType();
    type->scanForDevices();
    ASSERT_EQ (type->getDeviceNames (false), juce::StringArray ("JACK output", "Null output"));

    // While the server answers, the output into it plays.
    {
        test::BlockCounter counter;
        std::unique_ptr<juce::AudioIODevice> jack (type->createDevice ("JACK output", {}));
        ASSERT_NE (jack, nullptr);
        ASSERT_EQ (jack->getLastError(), juce::String());
        ASSERT_EQ (jack->open ({}, 3, 48000.0, 256), juce::String());
        jack->start (&counter);
        EXPECT_TRUE (test::waitFor ([&] { return counter.blocks.load() > 10; }, 10s))
            << "the output did not play; jackd said: " << server->lastOutput (8);
        jack->close();
    }

    // Stopped: the output into it is refused without waiting on it, and another output opens
    // while JACK's library is held by the probe the server keeps waiting.
    std::unique_ptr<juce::AudioIODevice> jack, null;
    juce::String nullOpened = "not tried";
    EXPECT_TRUE (returnsWhileFrozen ([&] {
        jack.reset (type->createDevice ("JACK output", {}));
        null.reset (type->createDevice ("Null output", {}));
        nullOpened = null != nullptr ? null->open ({}, 3, 48000.0, 256) : "not made";
    })) << "an output waited on the server";
    ASSERT_NE (jack, nullptr);
    EXPECT_EQ (jack->getLastError(), "no JACK server answers");
    EXPECT_EQ (jack->open ({}, 3, 48000.0, 256), "no JACK server answers");
    EXPECT_EQ (nullOpened, juce::String());
    jack.reset();
    null.reset();
}

TEST_F (JackProbe, AnAlsaScanThatOpensAnOutputIntoAServerThatDoesNotAnswerGivesUp)
{
    if (! test::AlsaConfiguration::pluginInstalled ("jack"))
        GTEST_SKIP() << "ALSA's JACK plugin is not installed (Debian package libasound2-plugins)";
    // ALSA's default output plays into JACK and is not in the name hints, so the framework's
    // scan opens it to see whether it is there.
    test::AlsaConfiguration alsa;
    alsa.defineText (test::AlsaConfiguration::jackPcm ("default", nullptr)
                     + test::AlsaConfiguration::nullPcm ("tornadisk_null", "Null output"));
    auto type = makeRescanningAlsaType();
    type->scanForDevices();
    ASSERT_EQ (type->getDeviceNames (false), juce::StringArray ("Default ALSA Output", "Null output"));

    EXPECT_TRUE (returnsWhileFrozen ([&] {
        type->scanForDevices();
        EXPECT_EQ (type->getDeviceNames (false), juce::StringArray()) << "a scan that did not end lists nothing";
    })) << "the scan waited on the server";

    // Answering again: once the scan that waited has ended, the next one lists it all.
    EXPECT_TRUE (test::waitFor ([&] {
        type->scanForDevices();
        return type->getDeviceNames (false).contains ("Null output");
    }, 10s));
    EXPECT_EQ (type->getDeviceNames (false), juce::StringArray ("Default ALSA Output", "Null output"));
}
} // namespace
} // namespace qv::platform
