// A knob in a real window, used as a new user would: the mouse is driven through the window's peer
// (and the menu's), with the display's pointer moved along so that hover checks see it too.
// Needs a display (the test suite runs under Xvfb); skipped without one.

#include "ui/look/ControlMenu.h"
#include "ui/look/ParamControls.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"

#include "art/JuceGuiEnvironment.h"
#include "look/CountingHost.h"
#include "look/LookTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>

namespace qv
{
namespace
{
using test::CountingHost;
using test::pumpFor;
using test::pumpUntil;
using test::sameColour;

/** Sends one mouse event to a peer at a position inside it, as the windowing layer would. */
void sendMouse (juce::ComponentPeer& peer, juce::Point<float> position, juce::ModifierKeys mods)
{
    const auto screen = peer.localToGlobal (position);
    juce::Desktop::setMousePosition (screen.roundToInt());
    juce::ModifierKeys::currentModifiers = mods;
    peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
}

// Runs JUCE as the program itself runs it, a standalone application: only then does it install its
// X error handlers, which ignore the errors that the window manager's missing atoms cause under Xvfb
// (Xlib's default handler would end the process). Set before the GUI environment starts.
const bool runsAsStandaloneApp = []
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

const juce::ModifierKeys noButtons;
const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);

// Pixels of a colour in an area of an image.
int countColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += sameColour (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return count;
}

class KnobWindow : public juce::Component
{
public:
    KnobWindow (ParameterStore& store, MidiLearnHost* host) : knob (store, ParamId::DeckAPitch, host, {})
    {
        setWantsKeyboardFocus (true);
        addAndMakeVisible (knob);
        knob.setBounds (40, 40, 80, 100);
        setBounds (0, 0, 320, 220);
    }

    void paint (juce::Graphics& g) override  { g.fillAll (Palette::window); }

    ParamKnob knob;
};

class ControlWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";

        juce::LookAndFeel::setDefaultLookAndFeel (&lnf);
    }

    void TearDown() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    juce::ComponentPeer& open (MidiLearnHost* host)
    {
        // The pointer waits outside the window.
        juce::Desktop::setMousePosition ({ 600, 440 });
        window = std::make_unique<KnobWindow> (store, host);
        window->addToDesktop (0);
        window->setVisible (true);
        auto* peer = window->getPeer();
        EXPECT_NE (peer, nullptr);
        pumpUntil ([this] { return window->isShowing(); });
        window->grabKeyboardFocus();
        pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 1000);
        pumpFor (100);
        return *peer;
    }

    juce::Point<float> knobCentre() const  { return window->knob.getBounds().toFloat().withHeight (68.0f).getCentre(); }

    // The knob's value band (below its label) as painted now.
    int accentPixelsInValueBand()
    {
        const auto image = test::paintComponent (window->knob);
        return countColour (image, { 0, 100 - 15, 80, 15 }, Palette::accent, 40);
    }

    QvLookAndFeel lnf;
    ParameterStore store;
    std::unique_ptr<KnobWindow> window;
};
} // namespace

TEST_F (ControlWindow, HoverDragRightClickAndLearn)
{
    CountingHost host;
    auto& peer = open (&host);
    auto& knob = window->knob;

    // Hovering the dial shows the value in the accent colour; leaving hides it again.
    EXPECT_EQ (accentPixelsInValueBand(), 0);
    sendMouse (peer, knobCentre(), noButtons);
    pumpFor (120);
    EXPECT_TRUE (knob.getSlider().isMouseOver());
    EXPECT_GT (accentPixelsInValueBand(), 0);

    sendMouse (peer, { 250.0f, 180.0f }, noButtons);
    pumpFor (120);
    EXPECT_EQ (accentPixelsInValueBand(), 0);

    // Dragging 25 px right and 25 px up moves the pitch by a quarter of its range.
    const auto revision = store.revision();
    const auto start = knobCentre();
    sendMouse (peer, start, noButtons);
    sendMouse (peer, start, leftButton);
    sendMouse (peer, start + juce::Point<float> (10.0f, -10.0f), leftButton);
    sendMouse (peer, start + juce::Point<float> (25.0f, -25.0f), leftButton);
    sendMouse (peer, start + juce::Point<float> (25.0f, -25.0f), noButtons);
    EXPECT_NEAR (store.get (ParamId::DeckAPitch), 0.5f, 1e-5f);
    EXPECT_GT (store.revision(), revision);
    pumpFor (60);

    // A right click opens the control menu.
    sendMouse (peer, start, noButtons);
    sendMouse (peer, start, rightButton);
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
    sendMouse (peer, start, noButtons);
    EXPECT_NEAR (store.get (ParamId::DeckAPitch), 0.5f, 1e-5f) << "the right click changed nothing";

    auto* menu = juce::Component::getCurrentlyModalComponent();
    auto* menuPeer = menu->getPeer();
    ASSERT_NE (menuPeer, nullptr);
    ASSERT_GE (menu->getNumChildComponents(), 3) << "header, MIDI Learn, Clear MIDI mapping, reset";

    // "MIDI Learn" is the item under the header.
    auto* learnItem = menu->getChildComponent (1);
    const auto itemCentre = menu->getLocalPoint (learnItem, learnItem->getLocalBounds().getCentre()).toFloat();
    juce::Desktop::setMousePosition (menuPeer->localToGlobal (itemCentre).roundToInt());
    pumpFor (300);
    sendMouse (*menuPeer, itemCentre, noButtons);
    sendMouse (*menuPeer, itemCentre, leftButton);
    sendMouse (*menuPeer, itemCentre, noButtons);

    ASSERT_TRUE (pumpUntil ([&host] { return host.beginCalls == 1; }));
    EXPECT_EQ (host.armed, MidiTarget::parameter (ParamId::DeckAPitch));
    EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));

    // The knob's own poll picks up the armed learn and draws the amber outline.
    ASSERT_TRUE (pumpUntil ([&knob] { return knob.isLearning(); }, 1000));
    const auto image = test::paintComponent (knob);
    const auto edge = image.getPixelAt (1, 50);
    EXPECT_GT (edge.getAlpha(), 20);
    EXPECT_TRUE (sameColour (edge.withAlpha (1.0f), Palette::amber, 12)) << "the pulsing outline";
}
} // namespace qv
