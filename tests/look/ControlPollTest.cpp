// The shared poll of the controls: its clients, and its timer, which rests while display frames
// poll and takes over when they stop.

#include "ui/look/ControlPoll.h"

#include "app/FrameTicks.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv
{
namespace
{
struct Client final : ControlPoll::Client
{
    Client (int i, std::vector<int>& l) : id (i), log (l) {}
    void poll() override  { log.push_back (id); }
    int id;
    std::vector<int>& log;
};

TEST (ControlPoll, PollsItsClientsInOrderAndItsTimerRunsWhileItHasAny)
{
    const juce::ScopedJuceInitialiser_GUI juceServices;
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    std::vector<int> log;
    Client a (1, log), b (2, log);
    ControlPoll poll;
    EXPECT_FALSE (poll.isTimerRunning());

    poll.add (&a);
    poll.add (&b);
    poll.add (&a);  // once only
    EXPECT_EQ (poll.getTimerInterval(), ControlPoll::pollIntervalMs);
    poll.pollAll();
    EXPECT_EQ (log, (std::vector<int> { 1, 2 }));

    poll.remove (&a);
    EXPECT_FALSE (poll.contains (&a));
    EXPECT_TRUE (poll.isTimerRunning());
    poll.remove (&b);
    EXPECT_FALSE (poll.isTimerRunning());
    poll.pollAll();
    EXPECT_EQ (log.size(), 2u);
}

TEST (ControlPoll, DisplayFramesPollAndTheTimerOnlyWatchesUntilTheyStop)
{
    const juce::ScopedJuceInitialiser_GUI juceServices;
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    std::vector<int> log;
    Client a (1, log);
    ControlPoll poll;
    poll.add (&a);

    poll.frameTick();
    EXPECT_EQ (log.size(), 1u);
    EXPECT_EQ (poll.getTimerInterval(), frameWatchIntervalMs);

    clock.advanceMilliseconds (framesStopAfterMs - 1.0);
    poll.timerCallback();
    EXPECT_EQ (log.size(), 2u) << "a watching timer polls as well";
    EXPECT_EQ (poll.getTimerInterval(), frameWatchIntervalMs);

    clock.advanceMilliseconds (1.0);
    poll.timerCallback();
    EXPECT_EQ (poll.getTimerInterval(), ControlPoll::pollIntervalMs) << "the frames stopped";

    // A client added while frames come does not wake the timer.
    Client b (2, log);
    poll.frameTick();
    poll.add (&b);
    EXPECT_EQ (poll.getTimerInterval(), frameWatchIntervalMs);
    poll.remove (&a);
    poll.remove (&b);
}
} // namespace
} // namespace qv
