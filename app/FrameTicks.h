#pragma once

// Periodic work on the message thread that the main window's display frames run while they come,
// and a timer of its own otherwise.

#include <juce_events/juce_events.h>

namespace qv
{
/** While display frames run a periodic job, its own timer only looks this often whether they
    still come. */
inline constexpr int frameWatchIntervalMs = 500;

/** Display frames further apart than this have stopped, and the job's own timer takes over. */
inline constexpr double framesStopAfterMs = 100.0;

/** The interval a periodic job's own timer runs at, at nowMs: frameWatchIntervalMs while the last
    display frame that ran the job (at lastFrameMs; negative: none yet) is under framesStopAfterMs
    old, else intervalMs. Pure. */
int ownTickInterval (int intervalMs, double lastFrameMs, double nowMs) noexcept;

/** A periodic job (tick) that the display frames run while they come (frameTick) and its own
    timer otherwise, every intervalMs; while frames come, the timer only looks every
    frameWatchIntervalMs whether they still do, so that between frames nothing wakes the message
    thread for the job. Message thread only. */
class FrameTicks : public juce::Timer
{
public:
    explicit FrameTicks (int intervalMs) noexcept : ownIntervalMs (intervalMs) {}

    /** One display frame: the job now, and the timer rests while frames come. Nothing while the
        timer is stopped. */
    void frameTick();

    /** The own timer's tick: the job, then the timer's interval by ownTickInterval. */
    void timerCallback() override;

    /** Starts the own timer at the interval ownTickInterval gives now. */
    void startTicking();

protected:
    /** The periodic job. */
    virtual void tick() = 0;

private:
    const int ownIntervalMs;
    double lastFrameMs = -1.0;  // when a display frame last ran the job; negative: never
};
} // namespace qv
