// The SCRATCH panel in a real window, used as a new user would: family buttons clicked with the
// left and the right button through the window's peer (the right one opens the learn menu and
// picks nothing), and DIMENSIONS opening its editor in a call-out box whose buttons are clicked
// through the box's own peer. Needs a display (the test suite runs under Xvfb); skipped without one.

#include "support/ViewWindowFixture.h"
#include "app/AnalysedSource.h"
#include "ui/panels/ScratchPanel.h"

#include <memory>

namespace qv
{
namespace
{
using test::pumpFor;
using test::pumpUntil;
using test::sendMouse;

const juce::ModifierKeys noButtons;
const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);

/** Moves to the centre of a child of the peer's component and clicks it with a button. */
void click (juce::ComponentPeer& peer, juce::Component& target, juce::ModifierKeys button)
{
    const auto centre = peer.getComponent().getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
    sendMouse (peer, centre, noButtons);
    sendMouse (peer, centre, button);
    sendMouse (peer, centre, noButtons);
}

juce::CallOutBox* findCallOut()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
            return box;
    return nullptr;
}

DimensionsEditor* editorIn (juce::CallOutBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* editor = dynamic_cast<DimensionsEditor*> (child))
            return editor;
    return nullptr;
}

using CountingPanel = test::PaintCounting<ScratchPanel>;

class ScratchPanelWindow : public test::ViewWindowFixture
{
protected:
    void SetUp() override
    {
        ViewWindowFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        // The pointer waits outside the panel; the panel has the smallest window's size.
        juce::Desktop::setMousePosition ({ 600, 600 });
        panel = std::make_unique<CountingPanel> (*controller, controller.get());
        panel->setBounds (20, 20, 1168, 204);
        panel->addToDesktop (0);
        panel->setVisible (true);
        ASSERT_TRUE (pumpUntil ([this] { return panel->isShowing() && panel->getPeer() != nullptr; }));
        pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 1000);
        pumpFor (100);
    }

    void closeWindows() override  { panel.reset(); }

    float family() const  { return controller->parameters().get (ParamId::GenFamily); }

    std::unique_ptr<CountingPanel> panel;
};

TEST_F (ScratchPanelWindow, IdleTicksRepaintNothing)
{
    // With an analysed source on deck A, so that the lane draws a pattern and S1 can be cut.
    test::giveAnalysedSource (*controller, home.folder().getChildFile ("a.wav").getFullPathName(), 4.0, false, 1);
    ASSERT_NE (controller->engine.deckPatterns[0], nullptr);

    panel->tick();
    ASSERT_TRUE (pumpUntil ([this] { return panel->paints > 0; }, 2000));
    const auto painted = test::settlePaints (*panel);
    for (int frame = 0; frame < 20; ++frame)
    {
        panel->tick();
        pumpFor (10);
    }
    EXPECT_EQ (panel->paints, painted);

    // A family changed elsewhere repaints at the next tick.
    controller->parameters().set (ParamId::GenFamily, 3.0f);
    controller->timerCallback();  // the pattern is generated anew
    panel->tick();
    EXPECT_TRUE (pumpUntil ([this, painted] { return panel->paints > painted; }, 2000));
}

TEST_F (ScratchPanelWindow, LeftClickPicksTheFamilyRightClickOpensTheLearnMenu)
{
    auto& peer = *panel->getPeer();
    auto& chirp = *panel->familyButtons[4];
    auto& flare = *panel->familyButtons[8];

    click (peer, chirp, leftButton);
    EXPECT_EQ (family(), 5.0f);
    controller->timerCallback();
    panel->tick();
    EXPECT_TRUE (chirp.getToggleState());

    click (peer, flare, rightButton);
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 2000))
        << "the control menu opened";
    pumpFor (30);
    EXPECT_EQ (family(), 5.0f) << "the right button picks no family";
    EXPECT_FALSE (flare.getToggleState());

    // The menu's first item under its header arms learn for the family parameter.
    auto* menu = juce::Component::getCurrentlyModalComponent();
    auto* menuPeer = menu->getPeer();
    ASSERT_NE (menuPeer, nullptr);
    ASSERT_GE (menu->getNumChildComponents(), 2);
    auto* learnItem = menu->getChildComponent (1);
    pumpFor (300);  // the menu takes no click in its first 250 ms
    click (*menuPeer, *learnItem, leftButton);
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 2000));
    pumpFor (30);
    EXPECT_TRUE (controller->isLearning (MidiTarget::parameter (ParamId::GenFamily)));
    EXPECT_EQ (family(), 5.0f);

    // The open menu swallows the release; the button itself ignores the right button too, also
    // when no menu opens (a framework button clicks on the release of any button).
    flare.removeMouseListener (panel.get());
    click (peer, flare, rightButton);
    pumpFor (30);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ (family(), 5.0f);
    click (peer, flare, leftButton);
    EXPECT_EQ (family(), 6.0f) << "FLARE";
}

TEST_F (ScratchPanelWindow, DimensionsOpensItsEditorInACallOut)
{
    controller->randomDimensions = 0x7FFF;
    click (*panel->getPeer(), panel->dimensionsButton, leftButton);
    ASSERT_TRUE (pumpUntil ([] { return findCallOut() != nullptr && findCallOut()->isShowing(); }, 2000));
    auto* box = findCallOut();
    auto* editor = editorIn (*box);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 360);
    EXPECT_EQ (editor->getHeight(), 254);
    EXPECT_FALSE (editor->toggles[15]->getToggleState());
    pumpFor (50);

    auto* boxPeer = box->getPeer();
    ASSERT_NE (boxPeer, nullptr);
    click (*boxPeer, editor->noneButton, leftButton);
    EXPECT_EQ (controller->randomDimensions, 0u);
    click (*boxPeer, *editor->toggles[15], leftButton);
    EXPECT_EQ (controller->randomDimensions, 0x8000u) << "deck assignment alone";
    click (*boxPeer, editor->allButton, leftButton);
    EXPECT_EQ (controller->randomDimensions, 0xFFFFu);

    // Escape closes the box, which deletes the editor; the next click opens a new one.
    box->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (pumpUntil ([] { return findCallOut() == nullptr; }, 2000));

    click (*panel->getPeer(), panel->dimensionsButton, leftButton);
    ASSERT_TRUE (pumpUntil ([] { return findCallOut() != nullptr; }, 2000));
    auto* second = editorIn (*findCallOut());
    ASSERT_NE (second, nullptr);
    for (auto* t : second->toggles)
        EXPECT_TRUE (t->getToggleState()) << "the new editor starts from the mask";
}
} // namespace
} // namespace qv
