#include "ui/views/MainWindowLimits.h"

#include <algorithm>

namespace qv
{
int peerLengthHolding (int logical, float interfaceScale) noexcept
{
    if (! (interfaceScale > 0.0f) || logical <= 0)
        return std::max (logical, 1);

    // The framework rounds each way: component to peer as roundToInt (length * scale), peer to
    // component as roundToInt (length / scale), both in float.
    auto length = juce::roundToInt ((float) logical * interfaceScale);
    while (juce::roundToInt ((float) length / interfaceScale) < logical)
        ++length;
    while (length > 1 && juce::roundToInt ((float) (length - 1) / interfaceScale) >= logical)
        --length;
    return length;
}

platform::WindowSizeLimits peerSizeLimits (const juce::ComponentBoundsConstrainer& logical, float interfaceScale,
                                           juce::BorderSize<int> frame) noexcept
{
    return { peerLengthHolding (logical.getMinimumWidth(), interfaceScale) + frame.getLeftAndRight(),
             peerLengthHolding (logical.getMinimumHeight(), interfaceScale) + frame.getTopAndBottom(),
             peerLengthHolding (logical.getMaximumWidth(), interfaceScale) + frame.getLeftAndRight(),
             peerLengthHolding (logical.getMaximumHeight(), interfaceScale) + frame.getTopAndBottom() };
}

platform::WindowSizeLimits windowSystemSizeLimits (platform::WindowSizeLimits peer, double displayScale,
                                                   juce::BorderSize<int> frame) noexcept
{
    const auto convert = [displayScale] (int length, int frameLength)
    {
        return std::max (1, (int) (displayScale * length) - frameLength);
    };
    return { convert (peer.minWidth, frame.getLeftAndRight()), convert (peer.minHeight, frame.getTopAndBottom()),
             convert (peer.maxWidth, frame.getLeftAndRight()), convert (peer.maxHeight, frame.getTopAndBottom()) };
}

//==============================================================================
MainWindowLimits::MainWindowLimits (juce::ResizableWindow& w)
    : window (w)
{
    window.addComponentListener (this);
}

MainWindowLimits::~MainWindowLimits()
{
    window.removeComponentListener (this);
}

void MainWindowLimits::update()
{
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    const auto* logical = window.getConstrainer();
    if (peer == nullptr || logical == nullptr)
        return;

    const auto frameIfKnown = peer->getFrameSizeIfPresent();
    const auto frame = frameIfKnown ? *frameIfKnown : juce::BorderSize<int>();
    const auto limits = peerSizeLimits (*logical, juce::Desktop::getInstance().getGlobalScaleFactor(), frame);
    peerConstrainer.setSizeLimits (limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
    // The window gives its peer its own constrainer whenever it moves, resizes or shows; the
    // listeners hear of it after the window.
    peer->setConstrainer (&peerConstrainer);

    // The framework's hints for a new position and size leave the limits out until the window
    // system reports the change, which it does not for a window whose pixels stay as they were.
    platform::setWindowSizeLimits (peer->getNativeHandle(),
                                   windowSystemSizeLimits (limits, peer->getPlatformScaleFactor(), frame));
}

void MainWindowLimits::growToMinimum()
{
    const auto* logical = window.getConstrainer();
    if (growing || logical == nullptr || window.isFullScreen() || window.isMinimised() || ! window.isOnDesktop())
        return;

    const juce::Point<int> size { window.getWidth(), window.getHeight() };
    if (size.x >= logical->getMinimumWidth() && size.y >= logical->getMinimumHeight())
    {
        refusedSize.reset();
        return;
    }
    if (refusedSize == size)
        return;  // handed back after it was grown: the window system insists

    refusedSize = size;
    const juce::ScopedValueSetter<bool> whileGrowing (growing, true);
    window.setSize (std::max (size.x, logical->getMinimumWidth()), std::max (size.y, logical->getMinimumHeight()));
}

void MainWindowLimits::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    update();
    if (wasResized)
        growToMinimum();
}

void MainWindowLimits::componentVisibilityChanged (juce::Component&)
{
    // A new peer's first paint moves the window again, with hints that leave the limits out, and
    // the window system reports nothing when the window stays where it was. Paint it now, as the
    // framework does for a peer made for a window already visible, and write the hints after.
    if (auto* peer = window.isVisible() && window.isOnDesktop() ? window.getPeer() : nullptr)
        peer->performAnyPendingRepaintsNow();
    update();
}

void MainWindowLimits::componentParentHierarchyChanged (juce::Component&)
{
    update();
}
} // namespace qv
