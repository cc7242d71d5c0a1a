#pragma once

namespace qv
{
/** A view that follows the engine once per display frame: the main component ticks the visible
    views, a panel the views it owns. Message thread. */
class Animated
{
public:
    virtual ~Animated() = default;

    /** One display frame: compare what is shown with the published state, repaint what changed. */
    virtual void tick() = 0;
};
} // namespace qv
