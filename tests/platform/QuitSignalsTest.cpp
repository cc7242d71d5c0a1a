// The system's quit signals: SIGTERM and SIGHUP reach the message thread as one call, and the
// handlers that were there before come back.

#include "platform/QuitSignals.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <csignal>

namespace qv::platform
{
namespace
{
volatile std::sig_atomic_t earlierHandlerCalls = 0;

void earlierHandler (int)
{
    earlierHandlerCalls = earlierHandlerCalls + 1;
}

TEST (QuitSignals, EachSignalBecomesACallOnTheMessageThreadAndTheEarlierHandlersComeBack)
{
    juce::ScopedJuceInitialiser_GUI juce;
    earlierHandlerCalls = 0;  // a repeated run starts from nothing too

    struct sigaction earlier {}, saved[2] {};
    earlier.sa_handler = earlierHandler;
    sigemptyset (&earlier.sa_mask);
    ASSERT_EQ (::sigaction (SIGTERM, &earlier, &saved[0]), 0);
    ASSERT_EQ (::sigaction (SIGHUP, &earlier, &saved[1]), 0);

    {
        int calls = 0;
        QuitSignals signals ([&] { ++calls; });
        ASSERT_TRUE (signals.isInstalled());

        for (const int signal : { SIGTERM, SIGHUP })
        {
            const int before = calls;
            ASSERT_EQ (::raise (signal), 0);
            EXPECT_EQ (calls, before) << "nothing runs inside the handler";
            EXPECT_TRUE (test::pumpUntil ([&] { return calls == before + 1; }, 5000)) << signal;
        }

        // Several signals before the loop runs: they wait, and come as one request.
        ASSERT_EQ (::raise (SIGTERM), 0);
        ASSERT_EQ (::raise (SIGHUP), 0);
        ASSERT_EQ (::raise (SIGTERM), 0);
        test::pumpFor (100);
        EXPECT_EQ (calls, 3);
        EXPECT_EQ (earlierHandlerCalls, 0);
    }

    ASSERT_EQ (::raise (SIGTERM), 0);
    ASSERT_EQ (::raise (SIGHUP), 0);
    EXPECT_EQ (earlierHandlerCalls, 2) << "the earlier handlers are back";

    ::sigaction (SIGTERM, &saved[0], nullptr);
    ::sigaction (SIGHUP, &saved[1], nullptr);
}
} // namespace
} // namespace qv::platform
