#pragma once

namespace qv
{
/** A view the main component calls once per display frame. Message thread. */
class Animated
{
public:
    virtual ~Animated() = default;
    virtual void tick() = 0;
};
} // namespace qv
