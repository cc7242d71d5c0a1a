// The programs' message boxes and boxes of their own: each is owned (WM_TRANSIENT_FOR) by the
// window it was opened over, else by the active window, so that a click on another window of
// the program never puts a box under it. Needs a display (the suite runs under Xvfb); skipped
// without one.

#include "platform/AlertBoxes.h"

#include "art/JuceGuiEnvironment.h"
#include "support/MessagePump.h"
#include "support/WindowOwners.h"
#include "support/XvfbGui.h"

#include <gtest/gtest.h>

#include <optional>

namespace qv
{
namespace
{
TEST (AlertBoxes, EveryBoxIsOwnedByTheWindowItWasOpenedOverElseTheActiveOne)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    // A second window of the program (a settings window, say), and the main window, which the
    // user works in.
    juce::DocumentWindow other ("other", juce::Colours::black, 0, true);
    juce::Component inOther;
    inOther.setSize (200, 100);
    other.setContentNonOwned (&inOther, true);
    other.setTopLeftPosition (600, 100);
    other.setVisible (true);
    juce::DocumentWindow main ("main", juce::Colours::black, 0, true);
    main.setBounds (100, 100, 400, 300);
    main.setVisible (true);

    struct Case
    {
        const char* title;
        juce::Component* over;
        bool ownBox;  // a box the caller made, else the look and feel's for the options
        juce::Component& owner;
    };
    const Case cases[] = {
        { "over a component of the other window", &inOther, false, other },
        { "over nothing", nullptr, false, main },
        { "a box of its own over the other window", &other, true, other },
        { "a box of its own over nothing", nullptr, true, main },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        main.toFront (true);
        ASSERT_TRUE (test::pumpUntil ([&main] { return juce::TopLevelWindow::getActiveTopLevelWindow() == &main; }, 5000));
        std::optional<int> answer;
        const auto onAnswer = [&answer] (int result) { answer = result; };
        if (c.ownBox)
        {
            auto* box = new juce::AlertWindow (c.title, "Name?", juce::MessageBoxIconType::NoIcon, c.over);
            box->addTextEditor ("name", {});
            box->addButton ("OK", 1);
            platform::showAlertBox (box, c.over, onAnswer);
        }
        else
        {
            platform::showAlertBox (juce::MessageBoxOptions()
                                        .withTitle (c.title)
                                        .withMessage ("Something happened.")
                                        .withButton ("OK")
                                        .withButton ("Cancel")
                                        .withAssociatedComponent (c.over),
                                    onAnswer);
        }

        juce::AlertWindow* box = nullptr;
        ASSERT_TRUE (test::pumpUntil ([&] { return (box = test::alertNamed (c.title)) != nullptr; }, 5000));
        EXPECT_TRUE (test::isOwnedBy (*box, c.owner));
        EXPECT_TRUE (box->isCurrentlyModal());
        box->exitModalState (1);
        ASSERT_TRUE (test::pumpUntil ([&] { return answer.has_value() && test::alertNamed (c.title) == nullptr; }, 5000));
        EXPECT_EQ (*answer, 1);
    }
}
} // namespace
} // namespace qv
