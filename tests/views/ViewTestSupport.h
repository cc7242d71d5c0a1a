#pragma once

// What the bar tests share: a controller fixture, synthetic mouse presses and a count of the
// commands waiting in the engine's ring.

#include "app/ControllerFixture.h"
#include "look/LookTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv::test
{
/** A synthetic mouse event on a component, at a point of its own, with the given buttons and keys. */
inline juce::MouseEvent mouseEventOn (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, at, now, 1, false);
}

/** A left press (or right press) on a component at a point of its own. */
inline void pressOn (juce::Component& c, juce::Point<float> at = { 5.0f, 5.0f }, bool rightButton = false)
{
    c.mouseDown (mouseEventOn (c, at, juce::ModifierKeys (rightButton ? juce::ModifierKeys::rightButtonModifier
                                                                      : juce::ModifierKeys::leftButtonModifier)));
}

/** Applies and counts the commands queued in the engine (no audio device runs in these tests). */
inline int takeQueuedCommands (AppController& controller)
{
    auto& host = controller.engine.host();
    host.coreLock().enter();
    const auto n = host.applyQueuedCommands (100000);
    host.coreLock().exit();
    return n;
}
} // namespace qv::test
