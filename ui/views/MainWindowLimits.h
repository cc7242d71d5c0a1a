#pragma once

#include "platform/WindowSizeHints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace qv
{
/** The shortest length in a window peer's pixels (logical pixels times the interface scale) that
    comes back as at least `logical` logical pixels, rounded as the framework converts between
    the two. Pure. */
int peerLengthHolding (int logical, float interfaceScale) noexcept;

/** A window's size limits (held by its constrainer in logical pixels) in its peer's pixels at an
    interface scale, with the frame the framework takes off the limits it gives the window system
    added back (the limits are for the window's content, which the frame does not cover). Pure. */
platform::WindowSizeLimits peerSizeLimits (const juce::ComponentBoundsConstrainer& logical, float interfaceScale,
                                           juce::BorderSize<int> frame) noexcept;

/** What the window system is told for peer limits: the framework's own conversion, at the
    display's scale and less the frame. Pure. */
platform::WindowSizeLimits windowSystemSizeLimits (platform::WindowSizeLimits peer, double displayScale,
                                                   juce::BorderSize<int> frame) noexcept;

/** Keeps a resizable top-level window at least its minimum size at every interface scale.

    The framework gives the window manager the constrainer's limits as if they were in the
    display's pixels, leaving out the interface scale: at 130 % the user could shrink the window
    to three quarters of its minimum. This gives the window's peer a constrainer of its own in the
    peer's pixels (the framework rewrites the hints from the peer's constrainer on every change
    of the window), writes the hints itself whenever the window changes (the framework's hints for
    a new position and size leave the limits out until the window system reports back), and
    grows the window back when the window system hands it a size below its minimum anyway; a
    window system that hands back the same refused size again keeps it, rather than the two
    trading sizes for good. Message thread. */
class MainWindowLimits final : private juce::ComponentListener
{
public:
    explicit MainWindowLimits (juce::ResizableWindow& window);
    ~MainWindowLimits() override;

    /** Gives the window's peer and the window system the limits at the current interface scale. */
    void update();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentParentHierarchyChanged (juce::Component&) override;
    void growToMinimum();

    juce::ResizableWindow& window;
    juce::ComponentBoundsConstrainer peerConstrainer;
    std::optional<juce::Point<int>> refusedSize;  // the last size below the minimum grown back
    bool growing = false;
};
} // namespace qv
