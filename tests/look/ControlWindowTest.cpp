// A knob in a real window, used as a new user would: the mouse is driven through the window's peer
// (and the menu's), with the display's pointer moved along so that hover checks see it too.
// Needs a display (the test suite runs under Xvfb); skipped without one.

#include "app/AppController.h"
#include "app/Log.h"
#include "ui/look/ControlMenu.h"
#include "ui/look/ParamControls.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"

#include "art/JuceGuiEnvironment.h"
#include "look/CountingHost.h"
#include "look/LookTestSupport.h"
#include "support/DummyJackServer.h"
#include "support/MessagePump.h"
#include "support/TempHome.h"
#include "support/XvfbGui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>


namespace qv
{
namespace
{
using test::CountingHost;
using test::pumpFor;
using test::pumpUntil;
using test::sameColour;
using test::sendMouse;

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

    juce::ComponentPeer& open (ParameterStore& parameters, MidiLearnHost* host)
    {
        // The pointer waits outside the window.
        juce::Desktop::setMousePosition ({ 600, 440 });
        window = std::make_unique<KnobWindow> (parameters, host);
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

    // Right-clicks the knob and picks "MIDI Learn", the item under the menu's header, through the
    // menu's own peer. Returns the texts of the menu's items as the menu showed them.
    juce::StringArray rightClickAndChooseMidiLearn (juce::ComponentPeer& peer)
    {
        const auto start = knobCentre();
        sendMouse (peer, start, noButtons);
        sendMouse (peer, start, rightButton);
        if (! pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }))
            return {};
        sendMouse (peer, start, noButtons);

        auto* menu = juce::Component::getCurrentlyModalComponent();
        auto* menuPeer = menu->getPeer();
        if (menuPeer == nullptr || menu->getNumChildComponents() < 3)
            return {};

        juce::StringArray texts;
        for (auto* item : menu->getChildren())
            if (auto* handler = item->getAccessibilityHandler())
                texts.add (handler->getTitle());

        auto* learnItem = menu->getChildComponent (1);
        const auto itemCentre = menu->getLocalPoint (learnItem, learnItem->getLocalBounds().getCentre()).toFloat();
        juce::Desktop::setMousePosition (menuPeer->localToGlobal (itemCentre).roundToInt());
        pumpFor (300);  // the menu takes no click in its first 250 ms
        sendMouse (*menuPeer, itemCentre, noButtons);
        sendMouse (*menuPeer, itemCentre, leftButton);
        sendMouse (*menuPeer, itemCentre, noButtons);
        pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; });
        pumpFor (30);
        return texts;
    }

    QvLookAndFeel lnf;
    ParameterStore store;
    std::unique_ptr<KnobWindow> window;
};

const auto pitchA = MidiTarget::parameter (ParamId::DeckAPitch);
} // namespace

TEST_F (ControlWindow, HoverDragRightClickAndLearn)
{
    CountingHost host;
    auto& peer = open (store, &host);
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

    // A right click opens the control menu; "MIDI Learn" arms learn for the knob.
    const auto texts = rightClickAndChooseMidiLearn (peer);
    EXPECT_EQ (texts, juce::StringArray ({ "Pitch A", "MIDI Learn", "Clear MIDI mapping", "", "Reset to default" }));
    EXPECT_NEAR (store.get (ParamId::DeckAPitch), 0.5f, 1e-5f) << "the right click changed nothing";
    ASSERT_TRUE (pumpUntil ([&host] { return host.beginCalls == 1; }, 1000));
    EXPECT_EQ (host.armed, pitchA);

    // The knob's own poll picks up the armed learn and draws the amber outline.
    ASSERT_TRUE (pumpUntil ([&knob] { return knob.isLearning(); }, 1000));
    const auto image = test::paintComponent (knob);
    const auto edge = image.getPixelAt (1, 50);
    EXPECT_GT (edge.getAlpha(), 20);
    EXPECT_TRUE (sameColour (edge.withAlpha (1.0f), Palette::amber, 12)) << "the pulsing outline";
}

TEST_F (ControlWindow, LearnThroughTheControllerMapsPitchA)
{
    // The controller as the program builds it, in a home of its own, with no audio server started.
    test::TempHome home;
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    test::DummyJackServer::useServer (test::DummyJackServer::defaultName());
    logger() = std::make_unique<juce::FileLogger> (home.folder().getChildFile ("test.log"), "test log", 0);
    auto controller = std::make_unique<AppController>();
    controller->persistent = false;

    auto& peer = open (controller->parameters(), controller.get());
    auto& knob = window->knob;
    juce::SharedResourcePointer<ControlPoll>()->remove (&knob);  // polled by hand below, to count the polls

    rightClickAndChooseMidiLearn (peer);
    ASSERT_TRUE (controller->isLearning (pitchA));
    knob.poll();
    EXPECT_TRUE (knob.isLearning());

    // CC 7 on channel 1 reaches the router; the controller's next tick completes learn.
    controller->midiRouter.handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 7, 64));
    controller->timerCallback();
    EXPECT_FALSE (controller->isLearning (pitchA));
    EXPECT_EQ (controller->mappingSummary (pitchA), "CC 7 ch1");

    int polls = 0;
    while (! knob.isMapped() && polls < 8)
    {
        knob.poll();
        ++polls;
    }
    EXPECT_TRUE (knob.isMapped()) << "the dot within 8 polls";
    EXPECT_FALSE (knob.isLearning());
    const auto image = test::paintComponent (knob);
    EXPECT_TRUE (sameColour (image.getPixelAt (80 - 5, 3).withAlpha (1.0f), Palette::amber, 12)) << "the mapped dot";

    auto menu = buildControlMenu (controller.get(), pitchA, true, {});
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next() && it.next() && it.next());
    EXPECT_EQ (it.getItem().text, "Clear MIDI mapping (CC 7 ch1)");
    EXPECT_TRUE (it.getItem().isEnabled);

    // The mapped controller now moves the knob.
    controller->midiRouter.handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 7, 127));
    knob.poll();
    EXPECT_FLOAT_EQ (controller->parameters().get (ParamId::DeckAPitch), 1.0f);
    EXPECT_FLOAT_EQ (static_cast<float> (knob.getSlider().getValue()), 1.0f);

    window.reset();
    controller.reset();
    logger().reset();
}
} // namespace qv
