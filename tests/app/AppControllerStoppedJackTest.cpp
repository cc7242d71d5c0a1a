// The controller's start under a JACK server that is there but does not answer (stopped, as a
// debugger or a suspended session leaves it), with ALSA's plugins as on a desktop: the start is
// held by no output, and the ALSA output into that server is passed over. The start runs on the
// message thread while a thread of the test's own lets the server go on after a while, so that a
// held start fails the test instead of hanging it.

#include "app/ControllerFixture.h"
#include "platform/UnfinishedWorkers.h"
#include "support/AlsaConfiguration.h"

#include <atomic>
#include <thread>

namespace qv
{
namespace
{
using namespace std::chrono_literals;

class AppControllerStoppedJackTest : public test::ControllerFixture
{
protected:
    void SetUp() override
    {
        const auto jackd = test::findProgram ("jackd");
        if (jackd.empty())
            GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK tests are skipped";
        if (! test::AlsaConfiguration::pluginInstalled ("jack"))
            GTEST_SKIP() << "ALSA's JACK plugin is not installed (Debian package libasound2-plugins)";

        ASSERT_EQ (test::DummyJackServer::startUp (server, jackd), "");
    }

    std::unique_ptr<test::DummyJackServer> server;
};

TEST_F (AppControllerStoppedJackTest, AServerThatDoesNotAnswerHoldsNoStartAndItsAlsaOutputIsPassedOver)
{
    // As on a desktop with ALSA's plugins: an ALSA output into the JACK server, listed first.
    alsa.defineText (test::AlsaConfiguration::jackPcm ("jack", "JACK Audio Connection Kit")
                     + test::AlsaConfiguration::nullPcm ("tornadisk_null", "Null output"));
    server->freeze();

    std::atomic<bool> started { false }, held { false };
    std::thread release ([&] {
        if (! test::waitFor ([&] { return started.load(); }, 60s))
            held = true;
        server->thaw();
    });
    auto c = std::make_unique<AppController>();
    c->stopTimer();
    c->startDevices();
    started = true;
    release.join();
    EXPECT_FALSE (held) << "the start waited on the server";

    auto* device = c->deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr) << logText();
    EXPECT_TRUE (device->isPlaying());
    EXPECT_TRUE (logText().contains ("WARNING  Audio output not started: ALSA / JACK Audio Connection Kit could not be opened: "
                                     "no JACK server answers\r\n")) << logText();
    EXPECT_TRUE (logText().contains ("INFO     Audio device: ALSA / Null output @ ")) << logText();
    c.reset();
    EXPECT_TRUE (platform::joinUnfinishedWorkers (10000)) << platform::unfinishedWorkers().joinIntoString (", ");
}
} // namespace
} // namespace qv
