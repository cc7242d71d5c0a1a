// The main component in a real window under Xvfb: its frames come from the display, keys arrive
// through the window's peer, the restore prompt appears after start-up and restores on its
// button, the mouse brings the tooltip window and rest lets it go, the audio and MIDI windows open
// above the main window and close with Escape, a change of the interface size
// keeps the main window at least its minimum, and an idle speed scope paints nothing. Skipped
// without a display.

#include "ui/views/MainComponent.h"

#include "ui/views/AudioSettingsPanel.h"

#include "platform/Clock.h"
#include "support/ViewWindowFixture.h"
#include "support/WindowOwners.h"
#include "views/ViewTestSupport.h"
#include "ui/look/Palette.h"
#include "ui/views/DeckComponent.h"
#include "ui/views/DeliveryStrip.h"
#include "ui/views/StatusBar.h"
#include "ui/views/TopBar.h"
#include "ui/views/TornadiskApplication.h"

#include <unistd.h>

namespace qv
{
namespace
{
using test::pumpFor;
using test::pumpUntil;

class MainComponentWindow : public test::ViewWindowFixture
{
protected:
    // The environment variable is set before the base SetUp runs, so anything that SetUp starts
    // already sees it; TearDown undoes the two steps in the opposite order.
    void SetUp() override
    {
        ::setenv ("TORNADISK_UPDATE_URL", "http://127.0.0.1:9/manifest.json", 1);  // nothing answers
        ViewWindowFixture::SetUp();
    }

    void TearDown() override
    {
        // The base teardown runs before the variable is removed, so anything it still runs sees
        // the same environment the test did.
        ViewWindowFixture::TearDown();
        ::unsetenv ("TORNADISK_UPDATE_URL");
    }

    // The dialogs go first, while the windows above which they are kept still exist. The global
    // scale is put back to 1.0 because helpMenuItemChosen and applyStoredInterfaceScale change a
    // desktop-wide factor that would otherwise carry into the next test.
    void closeWindows() override
    {
        closeDialogs();
        window.reset();
        mainWindow.reset();
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

    // Builds a document window with every title-bar button, added to the desktop at once, and
    // hands it a MainComponent it owns. The returned reference lives only as long as window:
    // window.reset in closeWindows deletes the component too.
    MainComponent& open()
    {
        window = std::make_unique<juce::DocumentWindow> ("orvek Tornadisk", Palette::window,
                                                         juce::DocumentWindow::allButtons, true);
        // The window takes ownership of this raw pointer through setContentOwned, and the second
        // argument lets the window follow the component's size.
        auto* main = new MainComponent (*controller, controller.get(), true);
        window->setContentOwned (main, true);
        window->setVisible (true);
        // Keys and mouse events in the tests go through the peer, so it must exist before open
        // returns. EXPECT rather than ASSERT, because a function returning a reference cannot use
        // ASSERT; a failure is recorded and the caller goes on.
        EXPECT_TRUE (pumpUntil ([&] { return main->isShowing() && window->getPeer() != nullptr; }, 5000));
        return *main;
    }

    // Scans the desktop's top-level components and returns the first DialogWindow with exactly
    // this name, or nullptr. Tests call it inside pumpUntil, so each poll sees a dialog as it
    // appears or goes.
    static juce::DialogWindow* dialogNamed (const juce::String& name)
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* d = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); d != nullptr && d->getName() == name)
                return d;
        return nullptr;
    }

    // Deletes only the two dialogs the top bar opens, and for each name only the first match that
    // dialogNamed finds.
    static void closeDialogs()
    {
        for (const auto* name : { "Audio Settings", "MIDI" })
            if (auto* d = dialogNamed (name))
                delete d;
    }

    // The plain window that open fills; most tests use it.
    std::unique_ptr<juce::DocumentWindow> window;
    // The application's own MainWindow. The interface-size tests use it because its constrainer
    // and bounds are what they check.
    std::unique_ptr<MainWindow> mainWindow;
};

TEST_F (MainComponentWindow, FramesComeFromTheDisplayAndKeysFromThePeer)
{
    auto& main = open();
    EXPECT_EQ (window->getName(), "orvek Tornadisk");

    // Nobody calls tickFrame here: the display's frames light the MIDI button and put it out.
    ++controller->midiRouter.messageCount;
    // The count is bumped directly, as an incoming message would bump it. The first wait sees the
    // button lit and the second sees it put out, both with no frame call from the test.
    ASSERT_TRUE (pumpUntil ([&] { return main.topBar->midi.getToggleState(); }, 3000));
    ASSERT_TRUE (pumpUntil ([&] { return ! main.topBar->midi.getToggleState(); }, 3000));

    window->toFront (true);
    main.grabKeyboardFocus();
    // Focus is asked for again on every poll, because the window may only become the active one
    // after toFront has gone through the window system.
    ASSERT_TRUE (pumpUntil ([&] { main.grabKeyboardFocus(); return main.hasKeyboardFocus (false); }, 3000));
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    // The key goes to the peer as the platform would deliver it, so it reaches the focused
    // MainComponent. Alt with '3' must select the slicer mode.
    peer->handleKeyPress (juce::KeyPress ('3', juce::ModifierKeys::altModifier, 0));
    EXPECT_EQ (controller->mode, AppMode::Slicer);
}

TEST_F (MainComponentWindow, TheMouseBringsTheTooltipWindowAndItGoesWhenTheMouseRests)
{
    // The manual clock stands in for the one the component reads while useClock is alive. Rest
    // time is advanced by hand instead of being waited for, and the override ends before the clock
    // it refers to.
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    auto& main = open();
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    pumpFor (300);  // the display's own crossing events first: they are mouse activity too

    // Sends a plain move at the given point in the peer's coordinates: no buttons or modifiers,
    // with the default pressure and orientation, stamped with the real time.
    const auto move = [&] (juce::Point<float> at)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    move ({ 300.0f, 400.0f });
    // This is checked right after the event with no pumping, so the mouse event alone must bring
    // the tooltip window.
    ASSERT_NE (main.tooltipWindow, nullptr);

    // The display's frames let it go once the mouse rested with no tip showing.
    clock.advanceMilliseconds (MainComponent::tooltipRestMs + 1.0);
    ASSERT_TRUE (pumpUntil ([&] { return main.tooltipWindow == nullptr; }, 3000));
    // A move of 10 px is new activity, so the tooltip window has to be made again.
    move ({ 310.0f, 400.0f });
    EXPECT_NE (main.tooltipWindow, nullptr);
}

/** Leaves what a crash of the session of the slot leaves: its lock file, held by nobody, and its
    autosave: the controller's session as it stands, at the tempo given. */
void leaveCrashedSession (AppController& controller, int slot, double bpm)
{
    // The lock file is written and closed again, so it exists but is held by nobody, as after a
    // crash.
    const auto appData = AppController::appDataFolder();
    const auto autosave = sessionAutosaveIn (appData, slot);
    ASSERT_TRUE (autosave.getParentDirectory().createDirectory());
    ASSERT_TRUE (sessionLockIn (appData, slot).replaceWithText ("2026-12-13T10:00:00.000Z"));
    // The tempo is swapped in only for the save and then put back. The autosave holds bpm while
    // the controller keeps its own, so a restore shows itself by the tempo changing.
    const auto before = controller.bpm;
    controller.bpm = bpm;
    ASSERT_TRUE (controller.saveProject (autosave));
    controller.bpm = before;
    // The project file is cleared so the controller is not left pointing at the autosave as its
    // project.
    controller.projectFile = juce::File();
}

/** The restore prompt, once it is the modal window. */
juce::AlertWindow* waitForRestorePrompt()
{
    // Polls the modal component for up to 5 s. It returns the alert only if it is the restore
    // prompt by name; any other modal alert yields nullptr, and the caller's ASSERT_NE fails.
    juce::AlertWindow* alert = nullptr;
    if (! pumpUntil ([&]
        {
            alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            return alert != nullptr;
        }, 5000))
        return nullptr;
    // Only the name is checked here; the description is left to the callers.
    return alert->getName() == "Restore session?" ? alert : nullptr;
}

// Clicks the first child button whose text matches exactly. If there is none, it records a
// non-fatal failure and the test carries on.
void click (juce::AlertWindow& alert, const juce::String& text)
{
    for (auto* child : alert.getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
            return b->triggerClick();
    ADD_FAILURE() << "no button " << text;
}

TEST_F (MainComponentWindow, RestorePromptAppearsAfterStartUpAndRestores)
{
    // 90 here against 127 in the autosave: after Restore the tempo can only be 127 if the saved
    // session was loaded.
    controller->bpm = 90.0;
    leaveCrashedSession (*controller, 1, 127.0);
    controller->startSession();
    // The flag is forced true after startSession; the wait below shows that answering the prompt
    // clears it.
    controller->previousSessionUnclean = true;

    open();
    auto* alert = waitForRestorePrompt();
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (test::isOwnedBy (*alert, *window)) << "kept above the main window";
    click (*alert, "Restore");
    ASSERT_TRUE (pumpUntil ([&] { return ! controller->previousSessionUnclean; }, 5000));
    EXPECT_EQ (controller->statusKind, StatusKind::Info);
    EXPECT_EQ (controller->statusText, "Recovered the last session - use SAVE to keep it");
    EXPECT_DOUBLE_EQ (controller->bpm, 127.0);
    EXPECT_FALSE (controller->previousSessionUnclean);
    // The restored session carries no project file, which matches the status text that tells the
    // user to SAVE to keep it.
    EXPECT_EQ (controller->projectFile, juce::File());
    EXPECT_EQ (window->getName(), "orvek Tornadisk");  // not named after the autosave
}

TEST_F (MainComponentWindow, EverySessionThatEndedUncleanlyIsOfferedOneAfterAnother)
{
    // Three crashed sessions, each prompt saying which one it is about: the first discarded, the
    // second restored here, the third handed to an instance of its own (a stand-in that holds
    // its lock as a started program would).
    controller->bpm = 90.0;
    // Tempos 101, 102 and 103 mark slots 1, 2 and 3, so the tempo shows which one was restored
    // here.
    leaveCrashedSession (*controller, 1, 101.0);
    leaveCrashedSession (*controller, 2, 102.0);
    leaveCrashedSession (*controller, 3, 103.0);
    std::vector<int> handed;
    // Instead of starting a program, the hook duplicates the lock's descriptor. The lock then
    // stays held after the HeldLockFile passed in is gone, and the loop at the end closes the
    // duplicates.
    controller->openSessionInNewInstance = [&handed] (int, const platform::HeldLockFile& lock)
    {
        handed.push_back (::dup (lock.descriptor()));
        return juce::String();
    };
    controller->startSession();

    open();
    auto* first = waitForRestorePrompt();
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (first->getDescription().contains ("Restore the automatically saved session?\n\nSession 1 of 3: no audio on deck A, last saved "))
        << first->getDescription();
    click (*first, "Discard");
    // The discard is done once this autosave file no longer exists. Only then is the next prompt
    // looked for.
    ASSERT_TRUE (pumpUntil ([&] { return ! AppController::autosaveFile().exists(); }, 5000));

    // The second session's offer follows the answer to the first.
    auto* second = waitForRestorePrompt();
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (second->getDescription().contains ("Session 2 of 3: ")) << second->getDescription();
    // The second offer is to restore in this window, so the text about a window of its own must be
    // absent. The third, coming after a restore here, must carry it.
    EXPECT_FALSE (second->getDescription().contains ("window of its own"));
    click (*second, "Restore");
    ASSERT_TRUE (pumpUntil ([&] { return controller->bpm == 102.0; }, 5000));

    auto* third = waitForRestorePrompt();
    ASSERT_NE (third, nullptr);
    EXPECT_TRUE (third->getDescription().contains ("Session 3 of 3: ")) << third->getDescription();
    EXPECT_TRUE (third->getDescription().endsWith ("\nRestore opens it in a window of its own.")) << third->getDescription();
    click (*third, "Restore");
    ASSERT_TRUE (pumpUntil ([&] { return ! handed.empty(); }, 5000));
    // Once the third has been handed off, nothing is offered any more. The controller keeps slot
    // 2's tempo, and its autosave is slot 2's, the session it now works in.
    EXPECT_EQ (controller->offeredSession(), std::nullopt);
    EXPECT_DOUBLE_EQ (controller->bpm, 102.0) << "the session restored here stays";
    EXPECT_EQ (controller->sessionAutosaveFile(), sessionAutosaveIn (AppController::appDataFolder(), 2));
    // The wait's result is not asserted; the EXPECT after it reports if a modal component is still
    // up.
    pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 5000);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "nothing more to offer";
    // Slot 3's lock is still held through the duplicated descriptor, so a standing claim on it
    // must report it held.
    EXPECT_EQ (platform::takeStandingLockFile (sessionLockIn (AppController::appDataFolder(), 3)).state,
               platform::LockFileClaim::State::held) << "held by its own instance";
    // Closing the duplicates releases slot 3's lock before teardown.
    for (const int fd : handed)
        ::close (fd);
}

TEST_F (MainComponentWindow, ASaveThatWouldReplaceAnotherFileAsksFirst)
{
    auto& main = open();
    const auto folder = home.folder().getChildFile ("Projects");
    ASSERT_TRUE (folder.createDirectory());
    const auto existing = folder.getChildFile ("Live set 1.tornadisk");
    const auto current = folder.getChildFile ("old.tornadisk");
    for (const auto& f : { existing, current })
        ASSERT_TRUE (f.replaceWithText ("someone's project"));

    // Waits for the modal alert, checks that it is the replace question kept above the main
    // window, clicks the named button and waits for the modal state to end. ASSERT_NE inside the
    // lambda leaves only the lambda.
    const auto answer = [this] (const juce::String& button)
    {
        juce::AlertWindow* alert = nullptr;
        EXPECT_TRUE (pumpUntil ([&]
        {
            alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            return alert != nullptr;
        }, 5000));
        if (alert == nullptr)
            return;
        EXPECT_EQ (alert->getName(), "Replace project?");
        EXPECT_TRUE (test::isOwnedBy (*alert, *window)) << "kept above the main window";
        juce::Button* chosen = nullptr;
        for (auto* child : alert->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == button)
                chosen = b;
        ASSERT_NE (chosen, nullptr) << button;
        chosen->triggerClick();
        EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 5000));
    };

    // Typed in the dialog as "Live set 1", written as "Live set 1.tornadisk": asked, and cancelled.
    main.saveProjectTo (folder.getChildFile ("Live set 1"));
    // Checked while the question is still open: saveProjectTo must not write before it has an
    // answer.
    EXPECT_EQ (existing.loadFileAsString(), "someone's project") << "nothing written before the answer";
    answer ("Cancel");
    // A short pump after Cancel, so that any write still queued would show in the checks below.
    pumpFor (100);
    EXPECT_EQ (existing.loadFileAsString(), "someone's project");
    EXPECT_EQ (controller->projectFile, juce::File());

    // SAVE of an opened early project, whose current name is taken: asked, and replaced.
    controller->projectFile = folder.getChildFile ("old.qvtornadisk");
    // SAVE under the current name: old.qvtornadisk is written as old.tornadisk, which exists, so
    // the question comes up.
    main.saveProject (false);
    answer ("Replace");
    // The file holding the project's root element shows that the other text was replaced.
    EXPECT_TRUE (pumpUntil ([&] { return current.loadFileAsString().contains ("<QVTornadiskProject "); }, 5000));
    EXPECT_EQ (controller->projectFile, current);
    EXPECT_EQ (existing.loadFileAsString(), "someone's project");
}

TEST_F (MainComponentWindow, OpenProjectOpensAtTheNearestFolderThatExists)
{
    // The platform's own dialog would block the run and leave no browser to inspect, so the test
    // needs JUCE's own.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's file dialog would open";

    // Before the first save the projects folder is not made: the dialog shows the nearest folder
    // above it that is, from which the user can go on.
    auto& main = open();
    const auto projects = AppController::documentsFolder().getChildFile ("Projects");
    ASSERT_FALSE (projects.exists());
    main.openProjectDialog();
    // ownBrowser is only there when JUCE's own browser is used; otherwise the ASSERT below stops
    // the test.
    auto* browser = main.fileChooser != nullptr ? main.fileChooser->ownBrowser() : nullptr;
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (browser->getRoot().isDirectory()) << browser->getRoot().getFullPathName();
    // The root is some existing ancestor of the projects folder, not necessarily its direct
    // parent.
    EXPECT_TRUE (projects.isAChildOf (browser->getRoot())) << browser->getRoot().getFullPathName();
    // Resetting the chooser closes it before the next step and before teardown.
    main.fileChooser.reset();
}

TEST_F (MainComponentWindow, SaveProjectOpensInTheProjectsFolderOrTheNearestFolderThatExists)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's file dialog would open";

    // The projects folder is made for the first save; where it cannot be (a file stands in the
    // way), the dialog shows the nearest folder above it that exists, never a folder that is not.
    auto& main = open();
    const auto documents = AppController::documentsFolder();
    const auto projects = documents.getChildFile ("Projects");
    for (const bool blocked : { false, true })
    {
        SCOPED_TRACE (blocked ? "a file in the way" : "made");
        // Each round starts from no documents folder. In the blocked round a file takes its name,
        // so Projects cannot be made below it.
        documents.deleteRecursively();
        if (blocked)
            ASSERT_TRUE (documents.replaceWithText ("not a folder"));

        main.saveProject (true);
        auto* browser = main.fileChooser != nullptr ? main.fileChooser->ownBrowser() : nullptr;
        ASSERT_NE (browser, nullptr);
        const auto shown = browser->getRoot();
        EXPECT_TRUE (shown.isDirectory()) << shown.getFullPathName();
        // Made: the dialog shows Projects itself. Blocked: it shows the parent of the file, the
        // nearest folder that exists.
        EXPECT_EQ (shown.getFullPathName(), (blocked ? documents.getParentDirectory() : projects).getFullPathName());
        main.fileChooser.reset();
    }
    // Removes the file the blocked round left where the documents folder belongs.
    documents.deleteFile();
}

TEST_F (MainComponentWindow, NoPromptForASessionAtWork)
{
    // Another instance's session, its lock held: it is at work, whatever its autosave holds.
    const auto autosave = AppController::autosaveFile();
    autosave.getParentDirectory().createDirectory();
    ASSERT_TRUE (controller->saveProject (autosave));
    // The test itself holds the lock, as a running instance would; taken is the state of a fresh
    // claim.
    auto atWork = platform::createLockFile (AppController::sessionLockFile(), "at work");
    ASSERT_EQ (atWork.state, platform::LockFileClaim::State::taken);
    controller->startSession();
    open();
    // 300 ms gives a prompt time to appear, so its absence below means something.
    pumpFor (300);
    EXPECT_EQ (dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()), nullptr);
}

TEST_F (MainComponentWindow, AudioAndMidiWindowsOpenFromTheTopBarAboveTheMainWindowAndCloseWithEscape)
{
    auto& main = open();
    // Each entry gives the dialog's name, the top-bar button that opens it and whether it must be
    // resizable.
    for (const auto& opened : { std::tuple { "Audio Settings", &main.topBar->audio, false },
                                std::tuple { "MIDI", &main.topBar->midi, true } })
    {
        const char* const name = std::get<0> (opened);
        auto* const button = std::get<1> (opened);
        const bool resizable = std::get<2> (opened);
        button->triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return dialogNamed (name) != nullptr && dialogNamed (name)->isShowing(); }, 5000)) << name;
        auto* dialog = dialogNamed (name);
        EXPECT_EQ (dialog->isResizable(), resizable) << name;
        EXPECT_TRUE (dialog->isUsingNativeTitleBar()) << name;
        EXPECT_TRUE (test::isOwnedBy (*dialog, *window)) << name << ": kept above the main window it blocks";
        // keyPressed is called through a Component pointer, which reaches the dialog's own
        // override whatever its access in DialogWindow.
        static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (pumpUntil ([&] { return dialogNamed (name) == nullptr; }, 5000)) << name;
    }
}
TEST_F (MainComponentWindow, AnOutputThatFailsToStartIsSaidInABoxAboveTheAudioWindow)
{
    // Two devices are defined: the first under the name the loop below looks for in the output
    // list, and a second one.
    alsa.defineWithUnopenable ({ { "tornadisk_broken", "Broken interface" } }, { { "tornadisk_desk", "Desk interface" } });
    controller->rescanAudioDevices();
    auto& main = open();
    main.topBar->audio.triggerClick();
    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (dialog = dialogNamed ("Audio Settings")) != nullptr && dialog->isShowing(); }, 5000));
    auto* panel = dynamic_cast<AudioSettingsPanel*> (dialog->getContentComponent());
    ASSERT_NE (panel, nullptr);
    auto* outputs = panel->outputList();
    ASSERT_NE (outputs, nullptr);
    // Combo-box item IDs are never 0, so 0 still here after the loop means the name was not
    // listed.
    int broken = 0;
    for (int i = 0; i < outputs->getNumItems(); ++i)
        if (outputs->getItemText (i) == "Broken interface")
            broken = outputs->getItemId (i);
    ASSERT_NE (broken, 0) << "listed";

    // A synchronous notification makes the panel act on the choice before the wait starts.
    outputs->setSelectedId (broken, juce::sendNotificationSync);
    juce::AlertWindow* box = nullptr;
    // This is the longest wait in the file, given to the attempt to open the device and report its
    // failure.
    ASSERT_TRUE (pumpUntil ([&] { return (box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent())) != nullptr; },
                            10000));
    EXPECT_EQ (box->getName(), "Error when trying to open audio device!");
    EXPECT_TRUE (test::isOwnedBy (*box, *dialog)) << "kept above the AUDIO window, never under it";
    // Ending the modal state dismisses the box, so teardown finds no modal alert.
    box->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) == nullptr; },
                            5000));
}

TEST_F (MainComponentWindow, AnInterfaceSizeKeepsTheWindowAtLeastItsMinimumAndOnTheScreen)
{
    // MainWindow takes ownership of the component; the dynamic_cast below gets it back through the
    // content pointer.
    mainWindow = std::make_unique<MainWindow> (std::make_unique<MainComponent> (*controller, controller.get(), true));
    auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent());
    ASSERT_NE (main, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return main->isShowing() && mainWindow->getPeer() != nullptr; }, 5000));
    pumpFor (200);

    auto& desktop = juce::Desktop::getInstance();
    // An id less 100 is the percentage, so 215 must give a global scale of 1.15.
    for (const int id : { 230, 215, 185, 200 })  // 130 %, 115 %, 85 %, 100 %
    {
        main->helpMenuItemChosen (id);
        pumpFor (300);  // what the window system makes of it
        // Each id goes through helpMenuItemChosen, and the desktop must end at the scale
        // interfaceScaleForMenuId gives for it.
        ASSERT_FLOAT_EQ (desktop.getGlobalScaleFactor(), interfaceScaleForMenuId (id));

        // The views get at least the window's minimum, in the new scale's pixels, and so does
        // the window's peer, which holds the physical window.
        EXPECT_GE (main->getWidth(), minimumWindowWidth) << id;
        EXPECT_GE (main->getHeight(), minimumWindowHeight) << id;
        auto* peer = mainWindow->getPeer();
        ASSERT_NE (peer, nullptr);
        EXPECT_GE (peer->getBounds().getWidth(), minimumWindowWidth) << id;
        EXPECT_GE (peer->getBounds().getHeight(), minimumWindowHeight) << id;
        // The constrainer's minimum stays at the base values at every scale; only the pixels it
        // maps to change.
        EXPECT_EQ (mainWindow->getConstrainer()->getMinimumWidth(), minimumWindowWidth);
        EXPECT_EQ (mainWindow->getConstrainer()->getMinimumHeight(), minimumWindowHeight);

        // On the screen where it fits there, else from the user area's start.
        const auto bounds = mainWindow->getBounds();
        const auto* display = desktop.getDisplays().getDisplayForRect (bounds);
        ASSERT_NE (display, nullptr);
        // Bounds after a change must be a fixed point of windowBoundsAfterScaleChange: applied
        // once more, it moves nothing.
        EXPECT_EQ (bounds, windowBoundsAfterScaleChange (bounds, display->userArea)) << id;
    }
}

TEST_F (MainComponentWindow, TheHelpMenuOffersOnlyTheSizesAtWhichTheWindowFitsItsScreen)
{
    auto& main = open();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
    ASSERT_NE (display, nullptr);
    // The screen at full size, the one against which each scale's fit is judged.
    const auto screen = screenAtFullSize (*display);

    int offered = 0;
    const auto menu = main.buildHelpMenu();
    // The iterator descends into submenus (true); only items with IDs above 100 are interface
    // sizes.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (const auto& item = it.getItem(); item.itemID > 100)
        {
            const auto fits = minimumWindowFits (interfaceScaleForMenuId (item.itemID), screen);
            // 185, the 85 % size, is enabled even where it does not fit, so at least one size is
            // always offered.
            EXPECT_EQ (item.isEnabled, fits || item.itemID == 185) << item.itemID << " on " << screen.toString();
            offered += item.isEnabled ? 1 : 0;
        }
    // On the suite's 1280 x 800 display only 85 % and 100 % may be enabled, the 130 % and 115 %
    // sizes not.
    if (screen == juce::Point<int> (1280, 800))  // the test suite's display
        EXPECT_EQ (offered, 2) << "85 % and 100 %";
}

TEST_F (MainComponentWindow, AStoredInterfaceSizeTheScreenCannotHoldFallsBackToOneItCanAndSaysSo)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto screen = screenAtFullSize (*display);

    for (const auto stored : { 1.3, 1.0 })
    {
        SCOPED_TRACE (stored);
        // Scale and status are reset each round, so the second stored value is judged on its own.
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        controller->setStatus (StatusKind::Empty, {});
        controller->settings->setValue ("uiScale", stored);

        applyStoredInterfaceScale (*controller);
        const auto used = juce::Desktop::getInstance().getGlobalScaleFactor();
        EXPECT_FLOAT_EQ (used, fittingInterfaceScale ((float) stored, screen));
        // The scale used either fits the screen or is the first of interfaceScales, the last
        // resort.
        EXPECT_TRUE (minimumWindowFits (used, screen) || juce::approximatelyEqual (used, interfaceScales.front()));
        // Status Info with the fallback text only when the stored scale could not be used;
        // otherwise the status stays empty.
        if (juce::approximatelyEqual (used, (float) stored))
        {
            EXPECT_EQ (controller->statusKind, StatusKind::Empty);
        }
        else
        {
            EXPECT_EQ (controller->statusKind, StatusKind::Info);
            EXPECT_EQ (controller->statusText, interfaceSizeFallbackText ((float) stored, used, screen));
        }
        // The setting is left as stored, so a later start on a larger screen can use it.
        EXPECT_DOUBLE_EQ (controller->settings->getDoubleValue ("uiScale"), stored) << "kept for a larger screen";
        if (screen == juce::Point<int> (1280, 800))  // the test suite's display
            EXPECT_FLOAT_EQ (used, 1.0f);
    }
}

TEST_F (MainComponentWindow, AtTheCommonSizesAndInterfaceSizesEveryBarButtonIsWhole)
{
    mainWindow = std::make_unique<MainWindow> (std::make_unique<MainComponent> (*controller, controller.get(), true));
    auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent());
    ASSERT_NE (main, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return main->isShowing() && mainWindow->getPeer() != nullptr; }, 5000));

    auto& top = *main->topBar;
    auto& bar = *main->statusBar;
    auto& strip = *main->deliveryStrip;
    // 100 % and 130 %, each with three window sizes and one or two decks: twelve layouts per
    // scale.
    for (const int id : { 200, 230 })  // 100 % and 130 %
    {
        main->helpMenuItemChosen (id);
        pumpFor (200);
        for (const auto size : { juce::Point<int> (1180, 760), { 1326, 760 }, { 1600, 980 } })
            for (const bool dual : { false, true })
            {
                // notifyChanged makes the views lay out for the deck count before the window is
                // resized.
                controller->dualDeck = dual;
                controller->notifyChanged();
                mainWindow->setContentComponentSize (size.x, size.y);
                // The loop only goes on once the content has exactly the asked size, so the checks
                // below see the settled layout.
                ASSERT_TRUE (pumpUntil ([&] { return main->getWidth() == size.x && main->getHeight() == size.y; }, 3000))
                    << main->getBounds().toString();
                const auto where = juce::String (id - 100) + " %, " + juce::String (size.x) + " x " + juce::String (size.y)
                                 + (dual ? ", two decks" : ", one deck");
                EXPECT_TRUE (test::buttonsUsable (top, { &top.autoTab, &top.scratchTab, &top.slicerTab, &top.fxTab,
                                                         &top.oneDeck, &top.twoDecks, &top.loadAudio, &top.open, &top.save,
                                                         &top.undo, &top.redo, &top.midi, &top.audio, &top.help })) << where;
                EXPECT_TRUE (test::buttonsUsable (bar, { &bar.tap, &bar.halve, &bar.doubleTempo, &bar.est })) << where;
                EXPECT_TRUE (test::buttonsUsable (strip, { &strip.rec, &strip.patternButton, &strip.takeButton,
                                                           &strip.autoButton, &strip.formatButton, &strip.exportButton })) << where;
                // At least 8 px between the end of the message area and the start of the tempo
                // area.
                EXPECT_GE (bar.tempoArea.getX() - bar.messageArea.getRight(), 8) << where;
                for (auto* c : std::initializer_list<juce::Component*> { &top, &bar })
                    EXPECT_TRUE (main->getLocalBounds().contains (c->getBounds())) << where;
            }
    }
}

TEST_F (MainComponentWindow, AnIdleSpeedScopePaintsNothingAndAMovingRecordRepaintsIt)
{
    // The scope is wrapped to count its paints; 0 is the deck it follows.
    test::PaintCounting<VelocityScope> scope (*controller, 0);
    scope.setBounds (50, 50, 480, 300);
    // Added straight to the desktop with no window style flags, so its paints come from the
    // display.
    scope.addToDesktop (0);
    scope.setVisible (true);
    // The first paint shows it is on screen before a baseline is taken.
    ASSERT_TRUE (pumpUntil ([&] { return scope.paints > 0; }, 3000));

    // Two channels of 800 frames each, the block size every process call below uses.
    std::vector<float> left (800), right (800);
    float* outputs[] = { left.data(), right.data() };
    // The baseline is taken once the paints have settled.
    const auto painted = test::settlePaints (scope);
    // Five blocks with nothing moving, each followed by a tick and 20 ms of events: the count must
    // not grow.
    for (int i = 0; i < 5; ++i)
    {
        controller->engine.host().process (outputs, 2, 800);
        scope.tick();
        pumpFor (20);
    }
    EXPECT_EQ (scope.paints, painted);

    // A touch on deck 0 is posted and one block is processed, so the scope's tick has a moving
    // record to show.
    controller->engine.host().post (EngineCommand::platterTouch (0, true));
    controller->engine.host().process (outputs, 2, 800);
    scope.tick();
    EXPECT_TRUE (pumpUntil ([&] { return scope.paints > painted; }, 2000)) << "a touch does repaint";
    // Removed from the desktop before the scope object itself goes at the end of the scope.
    scope.removeFromDesktop();
}
} // namespace
} // namespace qv
