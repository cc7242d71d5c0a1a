// JACK's device type under a real server with its dummy driver, which the test freezes: a server
// that is there but does not answer never holds a scan.

#include "platform/AudioDevices.h"
#include "platform/UnfinishedWorkers.h"
#include "support/DummyJackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv::platform
{
namespace
{
using namespace std::chrono_literals;

TEST (JackProbe, AServerThatDoesNotAnswerHoldsNoScanAndIsListedAgainOnceItAnswers)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto jackd = test::findProgram ("jackd");
    if (jackd.empty())
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK tests are skipped";
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    test::DummyJackServer server (jackd);
    ASSERT_TRUE (server.started());
    ASSERT_TRUE (test::DummyJackServer::waitUntilUp (10s)) << "the JACK server did not come up";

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
    EXPECT_TRUE (joinUnfinishedWorkers (10000)) << unfinishedWorkers().joinIntoString (", ");
}
} // namespace
} // namespace qv::platform
