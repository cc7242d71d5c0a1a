#pragma once

// Periodic work on the message thread that the main window's display frames run while they come,
// and a timer of its own otherwise.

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
} // namespace qv
