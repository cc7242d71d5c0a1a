#pragma once

// What the bar tests share: a controller fixture, synthetic mouse presses and drags, a count of
// the commands waiting in the engine's ring, and a stand-in for the desktop's file drag.

#include "app/ControllerFixture.h"
#include "look/LookTestSupport.h"
#include "platform/FileDragOut.h"
#include "ui/look/QvLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qv::test
{
/** A left press on a component at `from`, `between` run, then a left-button drag to `to`. */
inline void pressAndDrag (juce::Component& c, juce::Point<float> from, juce::Point<float> to,
                          const std::function<void()>& between = {})
{
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    c.mouseDown (mouseEventOn (c, from, left));
    if (between)
        between();
    c.mouseDrag (mouseEventOn (c, to, left, from));
}

/** Records what a view hands over instead of starting a drag on the desktop. */
struct RecordingFileDrag : platform::FileDragOut
{
    bool start (const juce::String& path, std::function<void()> onEnded) override
    {
        paths.add (path);
        ended = std::move (onEnded);
        return accept;
    }

    bool leftButtonDown() const override  { return buttonDown; }

    juce::StringArray paths;
    std::function<void()> ended;  // the completion of the last drag started
    bool accept = true;           // false: the desktop refuses to start the drag
    bool buttonDown = false;      // the left button as the completion reads it
};

/** A left press (or right press) on a component at a point of its own. */
inline void pressOn (juce::Component& c, juce::Point<float> at = { 5.0f, 5.0f }, bool rightButton = false)
{
    c.mouseDown (mouseEventOn (c, at, juce::ModifierKeys (rightButton ? juce::ModifierKeys::rightButtonModifier
                                                                      : juce::ModifierKeys::leftButtonModifier)));
}

/** The program's look and feel as the default while it lives: views measure their labels with it. */
struct ScopedProgramLook
{
    ScopedProgramLook()   { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~ScopedProgramLook()  { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    QvLookAndFeel look;
};

/** Every button is shown whole in `bar`: not empty, inside the bar, overlapping none of the others,
    and as wide as its label needs in the look and feel's font at its height. */
inline ::testing::AssertionResult buttonsUsable (const juce::Component& bar, const std::vector<juce::TextButton*>& buttons)
{
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        auto& b = *buttons[i];
        const auto box = b.getBounds();
        const auto name = "\"" + b.getButtonText() + "\" at " + box.toString();
        if (box.isEmpty() || ! b.isVisible())
            return ::testing::AssertionFailure() << name << " is not shown";
        if (! bar.getLocalBounds().contains (box))
            return ::testing::AssertionFailure() << name << " reaches out of " << bar.getLocalBounds().toString();
        if (box.getWidth() < buttonLabelWidth (b, box.getHeight()))
            return ::testing::AssertionFailure() << name << " is narrower than its label's " << buttonLabelWidth (b, box.getHeight());
        for (size_t j = i + 1; j < buttons.size(); ++j)
            if (box.intersects (buttons[j]->getBounds()))
                return ::testing::AssertionFailure() << name << " overlaps \"" << buttons[j]->getButtonText() << "\"";
    }
    return ::testing::AssertionSuccess();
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

/** The tooltip window that shows the tips of a window's content: one among its descendants
    (a tooltip window shows tips only in the window it is in); null when there is none. */
inline juce::TooltipWindow* tooltipWindowIn (juce::Component& content)
{
    for (auto* child : content.getChildren())
    {
        if (auto* tips = dynamic_cast<juce::TooltipWindow*> (child))
            return tips;
        if (auto* tips = tooltipWindowIn (*child))
            return tips;
    }
    return nullptr;
}
} // namespace qv::test
