/*
 * Builds and runs the right-click menu of MIDI-drivable controls and draws their learn marks.
 * showControlMenu builds the menu from the host's current state and shows it asynchronously. Its
 * callback goes through applyControlMenuResult, which reads the host's state again at the moment
 * of choice.
 */
#include "ui/look/ControlMenu.h"

#include "platform/Clock.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
juce::PopupMenu buildControlMenu (MidiLearnHost* host, MidiTarget target, bool withReset,
                                  const std::function<void (juce::PopupMenu&)>& addItems)
{
    juce::PopupMenu menu;
    menu.addSectionHeader (midiTargetName (target));

    if (host != nullptr)
    {
        const auto summary = host->mappingSummary (target);
        // The label reflects the learn state when the menu opens; the action further on checks it
        // again when the item is chosen.
        menu.addItem (controlMenuLearn, host->isLearning (target) ? "Cancel MIDI Learn" : "MIDI Learn");
        menu.addItem (controlMenuClearMapping,
                      summary.isNotEmpty() ? "Clear MIDI mapping (" + summary + ")" : juce::String ("Clear MIDI mapping"),
                      summary.isNotEmpty());
    }

    if (withReset)
    {
        menu.addSeparator();
        menu.addItem (controlMenuReset, "Reset to default");
    }

    if (addItems)
    {
        menu.addSeparator();
        addItems (menu);
    }

    return menu;
}

void applyControlMenuResult (const juce::Component::SafePointer<juce::Component>& owner, MidiLearnHost* host,
                             MidiTarget target, const std::function<void()>& reset,
                             const std::function<void (int)>& onItem, int result)
{
    // 0 means the menu was dismissed. The SafePointer turns null if the owner was deleted while
    // the menu was open.
    if (owner == nullptr || result == 0)
        return;

    if (result == controlMenuLearn)
    {
        if (host != nullptr)
        {
            // Toggles by the state at choice time, so a learn that ended meanwhile is begun again
            // rather than cancelled.
            if (host->isLearning (target))
                host->cancelLearn();
            else
                host->beginLearn (target);
        }
    }
    else if (result == controlMenuClearMapping)
    {
        if (host != nullptr)
            host->clearMapping (target);
    }
    else if (result == controlMenuReset)
    {
        if (reset)
            reset();
    }
    else if (result >= controlMenuFirstOwnerItem)
    {
        if (onItem)
            onItem (result);
    }
}

void showControlMenu (juce::Component& owner, MidiLearnHost* host, MidiTarget target, std::function<void()> reset,
                      std::function<void (juce::PopupMenu&)> addItems, std::function<void (int)> onItem)
{
    // The reset item appears only when a reset function is given.
    auto menu = buildControlMenu (host, target, static_cast<bool> (reset), addItems);

    // reset and onItem are moved into the callback so they outlive this call until the menu
    // closes.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&owner),
                        [safeOwner = juce::Component::SafePointer<juce::Component> (&owner), host, target,
                         reset = std::move (reset), onItem = std::move (onItem)] (int result)
                        { applyControlMenuResult (safeOwner, host, target, reset, onItem, result); });
}

juce::uint8 learnOutlineAlpha (double milliseconds)
{
    // Wrapping the phase keeps the sine argument small for large clock values. One pulse lasts 2
    // pi / 0.004 ≈ 1571 ms.
    const auto phase = std::fmod (milliseconds * 0.004, juce::MathConstants<double>::twoPi);
    // Ranges from 0.1 to 1. At t = 0 it is 0.55, which maps to 140.
    const auto a = std::clamp (0.55 + 0.45 * std::sin (phase), 0.0, 1.0);
    if (a <= 0.0)
        return 0;
    if (a >= 1.0)
        return 255;
    return static_cast<juce::uint8> (juce::roundToInt (a * 255.0));
}

void drawLearnOverlay (juce::Graphics& g, juce::Rectangle<float> area, bool learning, bool mapped)
{
    if (learning)
    {
        g.setColour (Palette::amber.withAlpha (learnOutlineAlpha (platform::millisecondCounterHiRes())));
        // Inset 1 px so the 2 px stroke stays inside the area.
        g.drawRoundedRectangle ({ area.getX() + 1.0f, area.getY() + 1.0f, std::max (area.getWidth() - 2.0f, 0.0f),
                                  std::max (area.getHeight() - 2.0f, 0.0f) },
                                4.0f, 2.0f);
    }
    else if (mapped)
    {
        g.setColour (Palette::amber.withAlpha (static_cast<juce::uint8> (0xe6)));
        // A 4 px dot whose right edge sits 2 px inside the area's right edge and whose top is 2 px
        // below the area's top.
        g.fillEllipse (area.getX() + area.getWidth() - 6.0f, area.getY() + 2.0f, 4.0f, 4.0f);
    }
}
} // namespace qv
