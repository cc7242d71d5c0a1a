#include "app/FrameTicks.h"

namespace qv
{
int ownTickInterval (int intervalMs, double lastFrameMs, double nowMs) noexcept
{
    const bool framesCome = lastFrameMs >= 0.0 && nowMs - lastFrameMs < framesStopAfterMs;
    return framesCome ? frameWatchIntervalMs : intervalMs;
}
} // namespace qv
