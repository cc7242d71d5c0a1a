#pragma once

// Periodic work on the message thread that the main window's display frames run while they come
// often enough, and a timer of its own otherwise.

#include <juce_events/juce_events.h>

namespace qv
{
/** While display frames run a periodic job, its own timer only looks this often whether they
    still do. */
inline constexpr int frameWatchIntervalMs = 500;

/** How much later than a job's interval a display frame may come and still count as on time:
    the jitter of a 60 Hz display, so that its steady frames run a 16 ms job. */
inline constexpr double frameJitterMs = 8.0;

/** The interval a periodic job's own timer runs at, at nowMs, given the two latest display
    frames that ran the job (at previousFrameMs and lastFrameMs; negative: none). Frames keep up
    with the job when both came, no further apart than intervalMs + frameJitterMs, and the last is
    no older than that: then frameWatchIntervalMs, else intervalMs. Frames that come less often
    than the job (a window being dragged or resized draws every few hundred milliseconds) leave
    the job to its own timer. Pure. */
int ownTickInterval (int intervalMs, double previousFrameMs, double lastFrameMs, double nowMs) noexcept;

/** A periodic job (tick) that the display frames run while they come (frameTick) and its own
    timer every intervalMs whenever frames come less often than that; while frames keep up, the
    timer only looks every frameWatchIntervalMs whether they still do, so that between frames
    nothing wakes the message thread for the job. Message thread only. */
class FrameTicks : public juce::Timer
{
public:
    explicit FrameTicks (int intervalMs) noexcept : ownIntervalMs (intervalMs) {}

    /** One display frame: the job now, and the timer's interval by ownTickInterval (it rests
        while frames keep up). Nothing while the timer is stopped. */
    void frameTick();

    /** The own timer's tick: the job, then the timer's interval by ownTickInterval. */
    void timerCallback() override;

    /** Starts the own timer at the interval ownTickInterval gives now. */
    void startTicking();

protected:
    /** The periodic job. */
    virtual void tick() = 0;

private:
    /** Restarts a running timer when ownTickInterval gives another interval at nowMs. */
    void followFrames (double nowMs);

    const int ownIntervalMs;
    double previousFrameMs = -1.0;  // the display frame before the last that ran the job; negative: none
    double lastFrameMs = -1.0;      // when a display frame last ran the job; negative: never
};
} // namespace qv
