/*
 * Runs a periodic job from display frames while they keep pace, and from its own timer otherwise.
 * After every tick the timer interval is chosen again, so the timer rests at 500 ms while frames
 * carry the job.
 */
#include "app/FrameTicks.h"

#include "platform/Clock.h"

namespace qv
{
int ownTickInterval (int intervalMs, double previousFrameMs, double lastFrameMs, double nowMs) noexcept
{
    const auto onTime = intervalMs + frameJitterMs;
    // Example with intervalMs 16, so onTime is 24: frames at 100 and 116 with now at 130 are 16
    // and 14 apart, both within 24, so the result is 500.
    const bool framesKeepUp = previousFrameMs >= 0.0 && lastFrameMs >= previousFrameMs
                           && lastFrameMs - previousFrameMs <= onTime && nowMs - lastFrameMs <= onTime;
    return framesKeepUp ? frameWatchIntervalMs : intervalMs;
}

void FrameTicks::frameTick()
{
    // A stopped timer means the job is off, and frames alone never restart it.
    if (! isTimerRunning())
        return;

    const auto now = platform::millisecondCounterHiRes();
    // Shifted before tick so that followFrames judges this frame against the one before it.
    previousFrameMs = lastFrameMs;
    lastFrameMs = now;
    tick();
    followFrames (now);
}

void FrameTicks::timerCallback()
{
    tick();
    followFrames (platform::millisecondCounterHiRes());
}

void FrameTicks::startTicking()
{
    startTimer (ownTickInterval (ownIntervalMs, previousFrameMs, lastFrameMs, platform::millisecondCounterHiRes()));
}

void FrameTicks::followFrames (double nowMs)
{
    const auto interval = ownTickInterval (ownIntervalMs, previousFrameMs, lastFrameMs, nowMs);
    if (isTimerRunning() && interval != getTimerInterval())
        startTimer (interval);
}
} // namespace qv
