// The preset menu, its save dialog and the waveform view in real windows, used as a new user
// would: the menu opened from its anchor and driven by keys, the dialog filled and saved with
// Return, the presets folder opened through a stand-in xdg-open, and the view's idle ticks.
// Needs a display (the test suite runs under Xvfb); skipped without one.

#include "support/ViewWindowFixture.h"
#include "support/WindowOwners.h"
#include "support/RecordingOpener.h"
#include "support/XvfbGui.h"
#include "ui/panels/PresetMenu.h"
#include "ui/panels/WaveformView.h"

#include <gtest/gtest.h>


namespace qv
{
namespace
{
using test::pumpFor;
using test::pumpUntil;

// Fixture that shows a 120 by 30 anchor window with keyboard focus, over which every test here
// opens the preset menu or the save dialog; the view test adds its own window beside it.
class PanelsWindow : public test::ViewWindowFixture
{
protected:
    void SetUp() override
    {
        // The base fixture skips the test without a display or may already have failed, so nothing
        // is created and the anchor stays null in either case.
        ViewWindowFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        // The pointer is placed at (600, 440), outside the anchor's bounds of 100 to 220 across
        // and 100 to 130 down, so that keys and not the pointer's position choose items.
        juce::Desktop::setMousePosition ({ 600, 440 });
        anchor = std::make_unique<juce::Component>();
        anchor->setBounds (100, 100, 120, 30);
        showWithFocus (*anchor);
    }

    // Destroying the anchor here removes its window from the desktop before the base fixture tears
    // down the controller.
    void closeWindows() override  { anchor.reset(); }

    /** The menu window on top (a sub-menu once one is open), after it appeared. */
    static juce::Component* topMenu()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() != "" && c->isShowing()
                                                    && dynamic_cast<juce::AlertWindow*> (c) == nullptr)
                return c;
        return juce::Component::getCurrentlyModalComponent();
    }

    // Returns the menu window once it has become modal, or nullptr if none appears within 5 s, so
    // each caller asserts on the result before pressing keys in it.
    juce::Component* openMenu()
    {
        showPresetMenu (*anchor, *controller);
        if (! pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 5000))
            return nullptr;
        // Being modal comes before the menu is fully built, so 50 ms more of message delivery lets
        // its items exist before the caller reads or presses them.
        pumpFor (50);
        return juce::Component::getCurrentlyModalComponent();
    }

    // Collects the accessibility titles of the menu's direct children in order, skipping any child
    // without a handler, so index 0 is the first titled item and the last index is the last one.
    static juce::StringArray titles (juce::Component* menu)
    {
        juce::StringArray texts;
        for (auto* item : menu->getChildren())
            if (auto* handler = item->getAccessibilityHandler())
                texts.add (handler->getTitle());
        return texts;
    }

    std::unique_ptr<juce::Component> anchor;
};

TEST_F (PanelsWindow, TheMenuShowsItsTreeAndAPickedPresetLoads)
{
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    const auto texts = titles (menu);
    EXPECT_EQ (texts[0], "Factory presets");
    for (const auto& category : presetCategories())
        EXPECT_TRUE (texts.contains (category)) << category;
    // No user presets exist in this fixture's folder, and the "My presets" header appears only
    // when some do.
    EXPECT_FALSE (texts.contains ("My presets"));
    EXPECT_TRUE (texts.contains ("Save current settings as preset..."));
    // The last item matters: an Up press with nothing highlighted lands on it, as the opener test
    // below relies on.
    EXPECT_EQ (texts[texts.size() - 1], "Open my presets folder");

    // Down to "Auto", right into it, Return on its first preset.
    press (menu, juce::KeyPress::downKey);
    press (menu, juce::KeyPress::rightKey);
    // The sub-menu opens in a window of its own; once the desktop holds three components, the
    // newest (the last index) is taken to be that sub-menu.
    ASSERT_TRUE (pumpUntil ([] { return juce::Desktop::getInstance().getNumComponents() >= 3; }, 2000));
    auto* sub = juce::Desktop::getInstance().getComponent (juce::Desktop::getInstance().getNumComponents() - 1);
    press (sub, juce::KeyPress::returnKey);
    // The choice is acted on after the menu closes, through the message loop, so the status is
    // polled instead of read right after the key press.
    ASSERT_TRUE (pumpUntil ([this] { return controller->statusKind != StatusKind::Empty; }, 3000));
    // The first preset in "Auto" is the same one that presetMenuId (0) picks in MenuChoices, with
    // AutoStyle at 2.
    EXPECT_EQ (controller->statusText, "Preset: Auto / Battle Fills");
    EXPECT_EQ (controller->parameters().get (ParamId::AutoStyle), 2.0f);
}

TEST_F (PanelsWindow, TheDialogSavesWithReturn)
{
    showSavePresetDialog (*anchor, *controller);
    ASSERT_TRUE (pumpUntil ([] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) != nullptr; }, 5000));
    auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    EXPECT_EQ (dialog->getName(), "Save preset");
    // The dialog has to stay above the anchor's window; the message is shown only when that check
    // fails.
    EXPECT_TRUE (test::isOwnedBy (*dialog, *anchor)) << "kept above the window it was opened over";
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "My Preset");
    EXPECT_EQ (dialog->getComboBoxComponent ("category")->getText(), "User");
    // Ten entries: "User" first, then the nine factory categories, which is why item index 3 below
    // is presetCategories()[2].
    EXPECT_EQ (dialog->getComboBoxComponent ("category")->getNumItems(), 10);
    EXPECT_EQ (dialog->getComboBoxComponent ("seed")->getText(), "Without seed (randomise freshly)");

    // The name keeps its spaces here: the file is named from the trimmed text ("Hook.qvpreset"),
    // while the status repeats it as typed, giving the two spaces after the slash in the expected
    // status.
    dialog->getTextEditor ("name")->setText (" Hook ");
    const auto category = presetCategories()[2];
    dialog->getComboBoxComponent ("category")->setSelectedItemIndex (3);   // after "User"
    // Item 1 saves with the seed, which is why the written file must hold a seed attribute.
    dialog->getComboBoxComponent ("seed")->setSelectedItemIndex (1);
    press (dialog, juce::KeyPress::returnKey);

    const auto file = controller->presetsFolder.getChildFile (category + "/Hook.qvpreset");
    // Saving happens after the dialog returns, through the message loop; on a timeout the status
    // and whether a modal window remains are printed.
    ASSERT_TRUE (pumpUntil ([&] { return file.existsAsFile(); }, 3000))
        << controller->statusText << " modal " << (juce::Component::getCurrentlyModalComponent() != nullptr);
    EXPECT_EQ (controller->statusText, "Preset saved: " + category + " /  Hook ");
    EXPECT_TRUE (file.loadFileAsString().contains ("seed=\""));
    EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 2000))
        << "the dialog is gone";
}

TEST_F (PanelsWindow, TheDialogsNameTakesTheKeysTyped)
{
    showSavePresetDialog (*anchor, *controller);
    ASSERT_TRUE (pumpUntil ([] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) != nullptr; }, 5000));

    // Typed over the name offered once the box is up and has the keyboard focus, as a user does
    // (a user types after the box has shown, when what its opening queued has been delivered);
    // Return saves.
    auto* dialog = juce::Component::getCurrentlyModalComponent();
    // Keys are sent through the window system, so they reach the dialog only once its window has
    // the system focus and one of its children has JUCE's keyboard focus.
    ASSERT_TRUE (pumpUntil ([dialog] { return test::focusedPeer() == dialog->getPeer()
                                              && dialog->isParentOf (juce::Component::getCurrentlyFocusedComponent()); }, 5000));
    // Messages queued while the box opened are delivered first, so typing does not race them.
    ASSERT_TRUE (test::pumpQueued());
    ASSERT_TRUE (test::typeKeys ("Hook\n"));
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 3000)) << "the dialog is gone";
    EXPECT_TRUE (controller->statusText.startsWith ("Preset saved: ")) << controller->statusText;
    // Ending in "/ Hook" shows that the typed text replaced the offered "My Preset" entirely, with
    // nothing left before or after it.
    EXPECT_TRUE (controller->statusText.endsWith ("/ Hook")) << controller->statusText;
    // The search is recursive, so exactly one match means one file in whatever category the dialog
    // offered.
    EXPECT_EQ (controller->presetsFolder.findChildFiles (juce::File::findFiles, true, "Hook.qvpreset").size(), 1);
}

TEST_F (PanelsWindow, AChoiceAfterTheAnchorDiedDoesNothing)
{
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    press (menu, juce::KeyPress::downKey);
    // The anchor is destroyed while its menu is still open and an item is highlighted.
    anchor.reset();
    pumpFor (100);
    // The menu may already have gone with its anchor, so Return is pressed only if something modal
    // is still up.
    if (auto* still = juce::Component::getCurrentlyModalComponent())
        press (still, juce::KeyPress::returnKey);
    pumpFor (100);
    // An Empty status shows that no preset was loaded and nothing else set a message.
    EXPECT_EQ (controller->statusKind, StatusKind::Empty);
}

TEST_F (PanelsWindow, OpenMyPresetsFolderStartsTheOpenerWithTheFolder)
{
    // The recorder collects what the folder opener is started with, for as long as it is in scope.
    test::RecordingOpener opener;

    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    // With no item highlighted, Up wraps to the bottom item, "Open my presets folder".
    press (menu, juce::KeyPress::upKey);   // from nothing: the last item
    press (menu, juce::KeyPress::returnKey);
    // The opener receives the folder's full path as its only argument, recorded with a trailing
    // newline.
    EXPECT_EQ (opener.arguments(), controller->presetsFolder.getFullPathName() + "\n");
    // The folder is created when the item is chosen, as it may not exist yet.
    EXPECT_TRUE (controller->presetsFolder.isDirectory());
}

//==============================================================================
using CountingView = test::PaintCounting<WaveformView>;

TEST_F (PanelsWindow, AnIdleTickRepaintsNothing)
{
    // The paint-counting wrapper increases paints on each paint of the real view, so repaints can
    // be counted without reading pixels.
    CountingView view (*controller, &controller->slicerModel);
    view.setBounds (50, 300, 700, 167);
    view.addToDesktop (0);
    view.setVisible (true);
    // The first paint comes after the window is shown; counting starts only after it.
    ASSERT_TRUE (pumpUntil ([&] { return view.paints > 0; }, 3000));

    // Follow-up paints from showing the window are allowed to finish, and the count they end at
    // becomes the baseline.
    const auto painted = test::settlePaints (view);
    // Five ticks with 20 ms of message delivery after each: if a tick asked for a repaint with
    // nothing changed, the count would rise above the baseline.
    for (int i = 0; i < 5; ++i)
    {
        view.tick();
        pumpFor (20);
    }
    EXPECT_EQ (view.paints, painted);

    // A state change followed by a tick must repaint, which shows that the ticks above stayed
    // quiet because nothing changed and not because ticks never paint.
    view.stateChanged();
    view.tick();
    EXPECT_TRUE (pumpUntil ([&] { return view.paints > painted; }, 2000)) << "a change does repaint";
    view.removeFromDesktop();
}
} // namespace
} // namespace qv
