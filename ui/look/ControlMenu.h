#pragma once

#include "app/MidiLearnHost.h"
#include "app/MidiMapping.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qv
{
/** The item ids of the control menu. Owners add their own items from firstOwnerItem on. */
enum ControlMenuItem : int
{
    controlMenuLearn = 1,
    controlMenuClearMapping = 2,
    controlMenuReset = 3,
    controlMenuFirstOwnerItem = 100
};

/** The right-click menu of every control that MIDI can drive: a header with the target's name; with a
    host "MIDI Learn" (or "Cancel MIDI Learn" while armed) and "Clear MIDI mapping" (with the mapped
    sources, enabled only when there are some); "Reset to default" when reset is given; then the
    owner's own items. Shown asynchronously at the owner; returns at once. The result is applied only
    while the owner still exists, and learn is toggled by the state at that moment. Message thread. */
void showControlMenu (juce::Component& owner, MidiLearnHost* host, MidiTarget target, std::function<void()> reset,
                      std::function<void (juce::PopupMenu&)> addItems, std::function<void (int)> onItem);

/** The menu showControlMenu shows, built from the host's state now. */
juce::PopupMenu buildControlMenu (MidiLearnHost* host, MidiTarget target, bool withReset,
                                  const std::function<void (juce::PopupMenu&)>& addItems);

/** What showControlMenu does with a result: nothing when the owner is gone or the menu was dismissed (0). */
void applyControlMenuResult (const juce::Component::SafePointer<juce::Component>& owner, MidiLearnHost* host,
                             MidiTarget target, const std::function<void()>& reset,
                             const std::function<void (int)>& onItem, int result);

/** The learn marks over a control: a pulsing amber outline while learning, else a small amber dot
    while mapped, else nothing. The pulse follows the high-resolution clock; the control repaints on
    its poll ticks to animate it. */
void drawLearnOverlay (juce::Graphics&, juce::Rectangle<float> area, bool learning, bool mapped);

/** The alpha of the learn outline at a time in milliseconds: pulses between 0.1 and 1 every 2 pi / 0.004 ms. */
juce::uint8 learnOutlineAlpha (double milliseconds);
} // namespace qv
