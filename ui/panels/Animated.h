#pragma once

namespace qv
{
/** A view that follows playback: the main component calls tick once per display frame. */
class Animated
{
public:
    virtual ~Animated() = default;

    /** Message thread: compare what is shown with the controller and repaint what changed. */
    virtual void tick() = 0;
};
} // namespace qv
