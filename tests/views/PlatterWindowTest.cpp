// The platter's right-click menus in a real window: over a speed button the MIDI-learn menu of the
// 45 RPM parameter (no reset), anywhere else the jog wheel's menu with the record-look submenus.
// Needs a display (the test suite runs under Xvfb); skipped without one.

#include "ui/views/PlatterComponent.h"

#include "art/JuceGuiEnvironment.h"
#include "support/MessagePump.h"
#include "support/QuietController.h"
#include "support/TempHome.h"
#include "support/XvfbGui.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace qv
{
namespace
{
using test::pumpFor;
using test::pumpUntil;
using test::sendMouse;

class PlatterWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skips when DISPLAY is unset, before any window or controller is made.
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        juce::LookAndFeel::setDefaultLookAndFeel (&lnf);
        controller = test::quietController();
    }

    void TearDown() override
    {
        // The platter goes first because it was built with a reference to the controller, and the
        // default look-and-feel is cleared before lnf is destroyed.
        platter.reset();
        controller.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    juce::ComponentPeer* open()
    {
        // (700, 600) lies outside the 456 x 400 platter, so the pointer is not over it when it
        // appears.
        juce::Desktop::setMousePosition ({ 700, 600 });
        // Built for deck 1. The menus below are expected to name the deck B targets DeckBRpm45 and
        // PlatterScratchB.
        platter = std::make_unique<PlatterComponent> (*controller, 1, controller.get());
        platter->setBounds (0, 0, 456, 400);
        platter->addToDesktop (0);
        platter->setVisible (true);
        pumpUntil ([this] { return platter->isShowing(); });
        platter->toFront (true);
        // Waits up to 1000 ms to come to the front; the result is ignored.
        pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 1000);
        pumpFor (300);
        return platter->getPeer();
    }

    /** Right-clicks at a point and returns the texts of the menu that opens; then dismisses it. */
    juce::StringArray rightClickMenu (juce::ComponentPeer& peer, juce::Point<float> at)
    {
        // A plain move first, then the right-button press. Returns an empty list if no modal menu
        // opens within 5 s, which fails the contains checks.
        sendMouse (peer, at, {});
        sendMouse (peer, at, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        if (! pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 5000))
            return {};
        // The release is sent only after the menu is up.
        sendMouse (peer, at, {});

        juce::StringArray texts;
        // Item texts are read from each child's accessibility title; children without a handler
        // are skipped.
        for (auto* item : juce::Component::getCurrentlyModalComponent()->getChildren())
            if (auto* handler = item->getAccessibilityHandler())
                texts.add (handler->getTitle());

        // Waits until no modal component is left, so the next right-click starts without a menu.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 5000);
        pumpFor (30);
        return texts;
    }

    test::TempHome home;
    QvLookAndFeel lnf;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<PlatterComponent> platter;
};
} // namespace

TEST_F (PlatterWindow, RightClickMenus)
{
    auto* peer = open();
    ASSERT_NE (peer, nullptr);
    const auto& g = platter->geometry();

    const auto speed = rightClickMenu (*peer, g.speed45.getCentre());
    EXPECT_TRUE (speed.contains (midiTargetName (MidiTarget::parameter (ParamId::DeckBRpm45)))) << speed.joinIntoString (" | ").toStdString();
    EXPECT_TRUE (speed.contains ("MIDI Learn"));
    EXPECT_FALSE (speed.contains ("Reset to default"));
    EXPECT_FALSE (speed.contains ("Vinyl colour"));

    // (450, 5) is inside the 456-wide window but outside the drawn platter.
    for (const auto at : { g.centre, juce::Point<float> (450.0f, 5.0f) })  // on the record, and outside the platter
    {
        const auto jog = rightClickMenu (*peer, at);
        EXPECT_TRUE (jog.contains (midiTargetName (MidiTarget::action (MidiAction::PlatterScratchB)))) << jog.joinIntoString (" | ").toStdString();
        EXPECT_TRUE (jog.contains ("Vinyl colour"));
        EXPECT_TRUE (jog.contains ("Label"));
        EXPECT_FALSE (jog.contains ("Reset to default"));
    }
    // The speed parameter is still 0 after the right-click on the 45 button.
    EXPECT_EQ (controller->parameters().get (ParamId::DeckBRpm45), 0.0f) << "a right click sets no speed";
}
} // namespace qv
