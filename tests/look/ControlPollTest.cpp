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

TEST (ControlPoll, DisplayFramesPollAndTheTimerOnlyWatchesWhileTheyKeepUp)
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
    clock.advanceMilliseconds (33.3);
    poll.frameTick();
    EXPECT_EQ (log.size(), 2u);
    EXPECT_EQ (poll.getTimerInterval(), frameWatchIntervalMs) << "30 Hz frames poll often enough";

    const auto onTime = ControlPoll::pollIntervalMs + frameJitterMs;
    clock.advanceMilliseconds (onTime - 1.0);
    poll.timerCallback();
    EXPECT_EQ (log.size(), 3u) << "a watching timer polls as well";
    EXPECT_EQ (poll.getTimerInterval(), frameWatchIntervalMs);

    clock.advanceMilliseconds (2.0);
    poll.timerCallback();
    EXPECT_EQ (poll.getTimerInterval(), ControlPoll::pollIntervalMs) << "the frames stopped";

    // Frames every 150 ms (a window being resized) poll too seldom: the timer keeps polling.
    clock.advanceMilliseconds (100.0);
    poll.frameTick();
    clock.advanceMilliseconds (150.0);
    poll.frameTick();
    EXPECT_EQ (poll.getTimerInterval(), ControlPoll::pollIntervalMs);

    // A client added while frames keep up does not wake the timer.
    Client b (2, log);
    clock.advanceMilliseconds (16.7);
    poll.frameTick();
    clock.advanceMilliseconds (16.7);
    poll.frameTick();
    poll.add (&b);
    EXPECT_EQ (poll.getTimerInterval(), frameWatchIntervalMs);
    poll.remove (&a);
    poll.remove (&b);
}
} // namespace
} // namespace qv
