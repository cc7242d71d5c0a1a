#include "app/FrameTicks.h"

#include "platform/Clock.h"

namespace qv
{
int ownTickInterval (int intervalMs, double lastFrameMs, double nowMs) noexcept
{
    const bool framesCome = lastFrameMs >= 0.0 && nowMs - lastFrameMs < framesStopAfterMs;
    return framesCome ? frameWatchIntervalMs : intervalMs;
}

void FrameTicks::frameTick()
{
    if (! isTimerRunning())
        return;

    lastFrameMs = platform::millisecondCounterHiRes();
    tick();
    if (isTimerRunning() && getTimerInterval() != frameWatchIntervalMs)
        startTimer (frameWatchIntervalMs);
}

void FrameTicks::timerCallback()
{
    tick();
    const auto interval = ownTickInterval (ownIntervalMs, lastFrameMs, platform::millisecondCounterHiRes());
    if (isTimerRunning() && interval != getTimerInterval())
        startTimer (interval);
}

void FrameTicks::startTicking()
{
    startTimer (ownTickInterval (ownIntervalMs, lastFrameMs, platform::millisecondCounterHiRes()));
}
} // namespace qv
