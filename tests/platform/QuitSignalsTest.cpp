// The system's quit signals: SIGTERM and SIGHUP reach the message thread as one call, the
// handlers that were there before come back, and a program whose message thread never takes the
// quit is ended by the handlers' watchdog (a Worker of their own) at its deadline.

#include "platform/QuitSignals.h"
#include "support/ChildProgram.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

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
        EXPECT_FALSE (QuitSignals::quitAsked());

        for (const int signal : { SIGTERM, SIGHUP })
        {
            const int before = calls;
            ASSERT_EQ (::raise (signal), 0);
            EXPECT_EQ (calls, before) << "nothing runs inside the handler";
            EXPECT_TRUE (QuitSignals::quitAsked()) << "the flag work before the loop asks is set at once";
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
    {
        QuitSignals next ([] {});
        EXPECT_FALSE (QuitSignals::quitAsked()) << "a new object starts without a quit asked";
    }

    ASSERT_EQ (::raise (SIGTERM), 0);
    ASSERT_EQ (::raise (SIGHUP), 0);
    EXPECT_EQ (earlierHandlerCalls, 2) << "the earlier handlers are back";

    ::sigaction (SIGTERM, &saved[0], nullptr);
    ::sigaction (SIGHUP, &saved[1], nullptr);
}
TEST (QuitSignals, AQuitTheMessageThreadNeverTakesEndsTheProgramAtTheWatchdogsDeadline)
{
    // A child whose watchdog allows one second.
    struct Row { const char* mode; int signal; int exitCode; const char* lastLine; };
    const Row rows[] = {
        { "stuck", SIGTERM, 128 + SIGTERM, "" },
        { "stuck", SIGHUP, 128 + SIGHUP, "" },
        { "quits", SIGTERM, 0, "ended" },  // a quit in time is the program's own, and nothing ends it later
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.mode) + " " + juce::String (row.signal));
        test::ChildProgram child ("QuitSignals", { row.mode });
        ASSERT_TRUE (child.isRunning());
        ASSERT_EQ (child.readLine (30000), "ready");
        // ThreadSanitizer's runtime defers a signal to points of its own and now and then never
        // hands one on to the handler: the signal is sent again each second the program runs.
        ASSERT_TRUE (child.signal (row.signal));
        std::optional<int> exitCode;
        for (int waited = 0; ! exitCode.has_value() && waited < 30000; waited += 1000)
            if (exitCode = child.waitFor (1000); ! exitCode.has_value())
                child.signal (row.signal);
        EXPECT_EQ (exitCode, std::optional<int> (row.exitCode)) << "the program did not end";
        EXPECT_EQ (child.readLine (1000), row.lastLine);
    }
}
} // namespace
} // namespace qv::platform
