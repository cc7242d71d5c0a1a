// The delivery strip in a real window: the drag tile's fallback box when a drag cannot start or
// never left the window, its right-click menu driven by keys, the clipboard, the render settings
// call-out, and every "show" handing exactly one folder to a stand-in xdg-open, also a folder
// whose name a shell would run. Needs a display (the suite runs under Xvfb); skipped without one.

#include "app/DragCache.h"
#include "platform/Clock.h"
#include "support/ViewWindowFixture.h"
#include "support/WindowOwners.h"
#include "support/XvfbGui.h"
#include "support/RecordingOpener.h"
#include "ui/views/DeliveryStrip.h"
#include "ui/views/RenderSettingsPanel.h"
#include "views/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
using test::pumpFor;
using test::pumpUntil;

/** A folder name that a shell would expand inside double quotes. */
constexpr const char* hostileName = "a \"b\" $(touch x)";

class DeliveryWindow : public test::ViewWindowFixture
{
protected:
    void SetUp() override
    {
        ViewWindowFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        juce::Desktop::setMousePosition ({ 900, 600 });  // the pointer waits outside the strip
        strip = std::make_unique<DeliveryStrip> (*controller, controller.get());
        strip->setBounds (100, 100, 640, 34);
        showWithFocus (*strip);
    }

    void closeWindows() override  { strip.reset(); }

    void TearDown() override
    {
        ViewWindowFixture::TearDown();
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("x").exists()) << "a shell ran";
        EXPECT_FALSE (home.folder().getChildFile ("x").exists()) << "a shell ran";
    }

    /** A source on deck A and its drag file, rendered into the drag cache folder. */
    void readyDragFile()
    {
        test::giveAnalysedSource (*controller, "beat.wav", 2.0, true);
        controller->requestDragFile();
        ASSERT_TRUE (pumpUntil ([this] { return controller->dragState != DragFileState::Rendering; }, 30000));
        ASSERT_EQ (controller->dragState, DragFileState::Ready) << controller->statusText;
    }

    /** A press on the tile, `between` run, then a drag of 10 px. */
    void dragTile (const std::function<void()>& between = {})
    {
        test::pressAndDrag (strip->tile, { 20.0f, 10.0f }, { 30.0f, 10.0f }, between);
    }

    /** The fallback box once it is up. */
    static juce::AlertWindow* fallbackBox()
    {
        if (! pumpUntil ([] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) != nullptr; }, 5000))
            return nullptr;
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    /** The tile's right-click menu once it is up. */
    juce::Component* openMenu()
    {
        test::pressOn (strip->tile, { 20.0f, 10.0f }, true);
        if (! pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 5000))
            return nullptr;
        pumpFor (50);
        return juce::Component::getCurrentlyModalComponent();
    }

    std::unique_ptr<DeliveryStrip> strip;
};

TEST_F (DeliveryWindow, ARefusedDragClearsBusyAndTheFallbackShowsTheFolder)
{
    controller->dragCacheFolder = home.folder().getChildFile (hostileName);
    readyDragFile();
    test::RecordingFileDrag drag;
    drag.accept = false;
    const platform::ScopedFileDragOutOverride useDrag (drag);
    test::RecordingOpener opener;

    dragTile();
    EXPECT_EQ (drag.paths.size(), 1);
    EXPECT_FALSE (controller->dragBusy);
    EXPECT_TRUE (readDraggedIndex (controller->dragCacheFolder).contains (controller->dragFile.getFileName()))
        << "the entry written before the drag stays";

    auto* box = fallbackBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Drag to DAW");
    EXPECT_TRUE (test::isOwnedBy (*box, *strip)) << "kept above the window of the tile";
    EXPECT_EQ (box->getNumButtons(), 3);
    box->triggerButtonClick ("Show render in the file manager");
    pumpFor (100);
    EXPECT_EQ (opener.arguments(), controller->dragCacheFolder.getFullPathName() + "\n");
}

TEST_F (DeliveryWindow, AFileGoneAtDragTimeOpensTheFallbackAndRecordsNothing)
{
    readyDragFile();
    test::RecordingFileDrag drag;
    const platform::ScopedFileDragOutOverride useDrag (drag);

    dragTile ([this] { controller->dragFile.deleteFile(); });
    EXPECT_TRUE (drag.paths.isEmpty());
    EXPECT_FALSE (controller->dragBusy);
    EXPECT_FALSE (controller->dragCacheFolder.getChildFile (draggedIndexName).exists());
    auto* box = fallbackBox();
    ASSERT_NE (box, nullptr);

    // Export from the box renders into the export folder.
    box->triggerButtonClick ("Export");
    pumpFor (100);
    EXPECT_TRUE (pumpUntil ([this] { return controller->statusKind == StatusKind::Exported; }, 30000)) << controller->statusText;
}

TEST_F (DeliveryWindow, ADragThatNeverLeftIsNotDelivered)
{
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    readyDragFile();
    test::RecordingFileDrag drag;
    drag.buttonDown = true;
    const platform::ScopedFileDragOutOverride useDrag (drag);

    dragTile();
    ASSERT_TRUE (drag.ended);
    clock.advanceMilliseconds (79.0);
    drag.ended();
    EXPECT_FALSE (controller->dragBusy);
    EXPECT_EQ (controller->statusKind, StatusKind::Dragging) << "no READY status";
    ASSERT_NE (fallbackBox(), nullptr);
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpFor (30);

    // The same with the button held past 80 ms: it was dropped somewhere.
    dragTile();
    clock.advanceMilliseconds (80.0);
    drag.ended();
    EXPECT_EQ (controller->statusKind, StatusKind::Ready);
    pumpFor (50);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST_F (DeliveryWindow, MenuShowsTheFileCopiesItsPathAndRendersAgain)
{
    controller->dragCacheFolder = home.folder().getChildFile (hostileName);

    // Without a file only "Render again" and "Export..." can be chosen: Down lands on the first.
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    press (menu, juce::KeyPress::downKey);
    press (menu, juce::KeyPress::returnKey);
    pumpFor (50);
    EXPECT_EQ (controller->dragState, DragFileState::None) << "render again asked, nothing to render";
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    readyDragFile();
    const auto file = controller->dragFile;
    {
        test::RecordingOpener opener;
        menu = openMenu();
        press (menu, juce::KeyPress::downKey);
        press (menu, juce::KeyPress::returnKey);
        EXPECT_EQ (opener.arguments(), controller->dragCacheFolder.getFullPathName() + "\n");
    }

    menu = openMenu();
    press (menu, juce::KeyPress::downKey);
    press (menu, juce::KeyPress::downKey);
    press (menu, juce::KeyPress::returnKey);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), file.getFullPathName());

    // A short render may be over before the menu's key returns: the old file is marked by its
    // date, so a file without the mark is one rendered anew.
    const juce::Time marked (2001, 0, 1, 0, 0);
    ASSERT_TRUE (file.setLastModificationTime (marked));
    menu = openMenu();
    for (int i = 0; i < 3; ++i)
        press (menu, juce::KeyPress::downKey);
    press (menu, juce::KeyPress::returnKey);
    EXPECT_TRUE (pumpUntil ([&]
                            {
                                return controller->dragState == DragFileState::Ready && file.existsAsFile()
                                    && file.getLastModificationTime() != marked;
                            }, 30000)) << "deleted and rendered anew";
}

TEST_F (DeliveryWindow, OpenFolderHandsOverTheExportFolderReadFromAProject)
{
    const auto project = home.folder().getChildFile ("set.tornadisk");
    controller->exportFolder = home.folder().getChildFile (hostileName);
    ASSERT_TRUE (controller->saveProject (project));
    controller->exportFolder = home.folder().getChildFile ("Other");
    ASSERT_TRUE (controller->openProject (project)) << controller->statusText;
    ASSERT_EQ (controller->exportFolder.getFileName(), hostileName);

    test::RecordingOpener opener;
    RenderSettingsPanel panel (*controller);
    panel.openFolderButton.triggerClick();
    pumpFor (100);
    EXPECT_EQ (opener.arguments(), controller->exportFolder.getFullPathName() + "\n");
    EXPECT_TRUE (controller->exportFolder.isDirectory());
}

TEST_F (DeliveryWindow, TheTileShowsTheDraggingHand)
{
    EXPECT_EQ (strip->tile.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    EXPECT_NE (strip->tile.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

/** The render settings panel once its call-out shows; null when none shows within 5 s. */
RenderSettingsPanel* shownRenderSettings()
{
    RenderSettingsPanel* panel = nullptr;
    pumpUntil ([&panel]
    {
        panel = nullptr;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)); box != nullptr && box->isShowing())
                for (auto* child : box->getChildren())
                    if (auto* p = dynamic_cast<RenderSettingsPanel*> (child))
                        panel = p;
        return panel != nullptr && panel->isShowing();
    }, 5000);
    return panel;
}

/** The call-out boxes showing whose screen area meets the area given. */
int callOutsOver (juce::Rectangle<int> area)
{
    int found = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)); box != nullptr && box->isShowing()
                                                                                      && box->getScreenBounds().intersects (area))
            ++found;
    return found;
}

/** The call-out boxes on the desktop, shown or not. */
int callOuts()
{
    int found = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        found += dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)) != nullptr ? 1 : 0;
    return found;
}

/** The dialog window showing with that title; null when none. */
juce::DialogWindow* dialogNamed (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); window != nullptr && window->isShowing()
                                                                                           && window->getName() == title)
            return window;
    return nullptr;
}

/** The first component of that type within c (c included) that the predicate takes; null when none. */
template <typename Type, typename Predicate>
Type* childOf (juce::Component& c, Predicate&& takes)
{
    if (auto* found = dynamic_cast<Type*> (&c); found != nullptr && takes (*found))
        return found;
    for (auto* child : c.getChildren())
        if (auto* found = childOf<Type> (*child, takes))
            return found;
    return nullptr;
}

TEST_F (DeliveryWindow, TheExportFolderDialogIsNeverUnderTheRenderSettingsAndOutlivesThem)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's file dialog would open";

    const auto chosen = home.folder().getChildFile ("Exports");
    ASSERT_TRUE (chosen.createDirectory().wasOk());
    controller->setExportFolder (home.folder());
    strip->formatButton.triggerClick();
    auto* panel = shownRenderSettings();
    ASSERT_NE (panel, nullptr);

    // CHOOSE... clicked in the popup's window.
    auto* peer = panel->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->getComponent().getLocalPoint (&panel->choose, panel->choose.getLocalBounds().getCentre()).toFloat();
    test::sendMouse (*peer, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    test::sendMouse (*peer, at, {});
    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE (pumpUntil ([&dialog] { return (dialog = dialogNamed ("Export folder")) != nullptr; }, 5000));

    // A window the window manager does not stack, the popup would stay above a dialog it meets.
    EXPECT_TRUE (pumpUntil ([dialog] { return callOutsOver (dialog->getScreenBounds()) == 0; }, 5000))
        << "the popup covers the dialog";

    // Closed, not hidden: a popup closes by itself when the program loses the focus (to another
    // program, or to the system's dialog), and would take a dialog it owned with it.
    EXPECT_TRUE (pumpUntil ([] { return callOuts() == 0; }, 5000)) << "the popup is still there";
    ASSERT_EQ (dialogNamed ("Export folder"), dialog);

    // A folder chosen: the export folder, shown in the popup, which is back.
    auto* browser = childOf<juce::FileBrowserComponent> (*dialog, [] (auto&) { return true; });
    ASSERT_NE (browser, nullptr);
    browser->setFileName ("Exports");
    auto* open = childOf<juce::TextButton> (*dialog, [] (auto& b) { return b.getButtonText() == "Open"; });
    ASSERT_NE (open, nullptr);
    open->triggerClick();
    panel = shownRenderSettings();
    ASSERT_NE (panel, nullptr) << "the popup is back";
    EXPECT_EQ (controller->exportFolder, chosen);
    EXPECT_EQ (panel->folderLabel.getText(), chosen.getFullPathName());
    if (auto* callOut = panel->findParentComponentOfClass<juce::CallOutBox>())
        callOut->dismiss();
    pumpFor (50);
}

TEST_F (DeliveryWindow, TheExportFolderDialogOpensAtTheNearestFolderThatExists)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's file dialog would open";

    // A fresh install's export folder, not made yet: its list would be empty, with no way up.
    const auto documents = home.folder().getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory().wasOk());
    controller->setExportFolder (documents.getChildFile ("orvek").getChildFile ("Tornadisk"));

    // The panel's own dialog.
    {
        RenderSettingsPanel panel (*controller);
        panel.chooseFolder();
        auto* browser = panel.chooser != nullptr ? panel.chooser->ownBrowser() : nullptr;
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (browser->getRoot().getFullPathName(), documents.getFullPathName());
    }

    // CHOOSE... in the popup of the strip.
    strip->formatButton.triggerClick();
    auto* panel = shownRenderSettings();
    ASSERT_NE (panel, nullptr);
    panel->choose.triggerClick();
    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE (pumpUntil ([&dialog] { return (dialog = dialogNamed ("Export folder")) != nullptr; }, 5000));
    auto* browser = childOf<juce::FileBrowserComponent> (*dialog, [] (auto&) { return true; });
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot().getFullPathName(), documents.getFullPathName());
    EXPECT_FALSE (documents.getChildFile ("orvek").exists()) << "the dialog makes nothing";
    childOf<juce::TextButton> (*dialog, [] (auto& b) { return b.getButtonText() == "Cancel"; })->triggerClick();
    ASSERT_NE (shownRenderSettings(), nullptr) << "the popup is back";
    if (auto* callOut = shownRenderSettings()->findParentComponentOfClass<juce::CallOutBox>())
        callOut->dismiss();
    pumpFor (50);
}

TEST_F (DeliveryWindow, TheRenderSettingsShowTheExportFolderWholeInATooltip)
{
    const auto folder = home.folder().getChildFile (juce::String::repeatedString ("exports of the night ", 6) + "end");
    controller->setExportFolder (folder);
    strip->formatButton.triggerClick();
    auto* panel = shownRenderSettings();
    ASSERT_NE (panel, nullptr);

    auto& box = panel->folderLabel;
    EXPECT_GT (box.getFont().getStringWidthFloat (box.getText()), (float) box.getWidth()) << "the path is cut in its box";
    EXPECT_EQ (box.getTooltip(), folder.getFullPathName());

    // The mouse moves onto the box in the call-out's window and rests: a tip shows there.
    auto* tips = test::tooltipWindowIn (*panel);
    ASSERT_NE (tips, nullptr);
    auto* peer = panel->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto move = [&] (juce::Point<float> at)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    const auto centre = peer->getComponent().getLocalPoint (&box, box.getLocalBounds().getCentre().toFloat());
    move (centre);
    ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), &box);
    EXPECT_TRUE (pumpUntil ([tips] { return tips->isVisible(); }, 5000)) << "no tip under the mouse";
    EXPECT_TRUE (panel->getLocalBounds().contains (tips->getBounds()));
    EXPECT_GT ((float) tips->getHeight(), 2.0f * tooltipFont().getHeight()) << "the path goes on over lines, whole";

    move ({ -10.0f, -10.0f });
    if (auto* callOut = panel->findParentComponentOfClass<juce::CallOutBox>())
        callOut->dismiss();
    pumpFor (50);
}

TEST_F (DeliveryWindow, TheFormatButtonOpensTheRenderSettings)
{
    strip->formatButton.triggerClick();
    juce::CallOutBox* box = nullptr;
    ASSERT_TRUE (pumpUntil ([&box]
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* b = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
                box = b;
        return box != nullptr;
    }, 5000));
    bool hasPanel = false;
    for (auto* child : box->getChildren())
        hasPanel = hasPanel || dynamic_cast<RenderSettingsPanel*> (child) != nullptr;
    EXPECT_TRUE (hasPanel);
    box->dismiss();
    pumpFor (50);
}
} // namespace
} // namespace qv
