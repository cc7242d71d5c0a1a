// A program that takes the system's quit signals (platform/QuitSignals.h) with a watchdog of one
// second, says "ready", and then either never lets its message thread take the quit ("stuck": the
// thread waits for good, as one a driver holds) or takes it ("quits"): it then puts the handlers
// away, waits longer than the watchdog's second, says "ended" and returns 0.

#include "platform/QuitSignals.h"
#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

int main (int argc, char** argv)
{
    const bool stuck = argc > 1 && std::strcmp (argv[1], "stuck") == 0;
    // Outside the handlers' lifetime the signals change nothing, as in the program, whose
    // handlers go last.
    std::signal (SIGTERM, SIG_IGN);
    std::signal (SIGHUP, SIG_IGN);
    juce::ScopedJuceInitialiser_GUI juce;
    bool quit = false;
    {
        qv::platform::QuitSignals signals ([&quit] { quit = true; }, 1000);
        std::printf ("ready\n");
        std::fflush (stdout);

        while (stuck)
            std::this_thread::sleep_for (std::chrono::hours (1));

        if (! qv::test::pumpUntil ([&quit] { return quit; }, 60000.0))
            return 2;
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    std::printf ("ended\n");
    std::fflush (stdout);
    return 0;
}
