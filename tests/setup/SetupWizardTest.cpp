// The installer's wizard: snapshots of all ten pages checked by layout and colour, and the
// wizard in a real window driven by mouse clicks through its peer (needs a display: the suite
// runs under Xvfb; those tests are skipped without one).

#include "installer/program/SetupApp.h"
#include "installer/program/SetupComponent.h"
#include "ui/look/Palette.h"

#include "art/JuceGuiEnvironment.h"
#include "installer/InstallerFixtures.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qv::setup::test
{
namespace
{
using qv::test::pumpFor;
using qv::test::pumpUntil;

// JUCE installs its X error handlers only for a standalone application; without them the
// window manager's missing atoms under Xvfb would end the process.
const bool runsAsStandaloneApp = []
{
    // Setting createInstance to anything non-null is what makes JUCE count the process as a
    // standalone app. The lambda returns nullptr, so no application object is ever made. Because
    // this is a namespace-scope constant, it is set during static initialisation, before any test
    // runs.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

// Compares red, green and blue separately and ignores alpha. For example, (10, 20, 30) is near
// (16, 20, 30) at the default tolerance of 6, but (17, 20, 30) is not.
bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Ten pages, in the order the first snapshot test visits them. Any other name, the empty one
// included, renders as welcome.
const juce::StringArray pageNames { "welcome", "licence", "options", "progress", "done",
                                    "maintenance", "reset", "move", "uninstall", "error" };

/** How far the licence text is scrolled down, in pixels; -1 without the licence editor. */
int licenceScroll (SetupComponent& wizard)
{
    // findChildWithID looks only at direct children, so the licence editor must be a child of the
    // wizard itself. Its scroll position is read from the first Viewport among the editor's
    // children.
    if (auto* editor = wizard.findChildWithID ("licenceText"))
        for (auto* child : editor->getChildren())
            if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
                return viewport->getViewPositionY();
    // Reached both when there is no licence editor and when the editor has no Viewport child.
    return -1;
}

// Renders pages of the fixture's engine to PNG files in the fixture's temp folder and loads them
// back.
class SetupSnapshots : public EngineFixture
{
protected:
    // An empty scale string goes through snapshotScale like any other. If the PNG cannot be
    // loaded, the result is an invalid image with width 0, which fails the size checks.
    juce::Image snapshot (const juce::String& page, const juce::String& scale = "")
    {
        const auto file = temp / (page + ".png");
        writeSnapshot (engine, page, snapshotScale (scale), file);
        return juce::ImageFileFormat::loadFrom (file);
    }
};

// Checks every page at scale 1 by sampling a few fixed pixels, not by comparing whole images.
TEST_F (SetupSnapshots, EveryPageHasTheSidebarStripeAndItsOwnFooter)
{
    for (const auto& name : pageNames)
    {
        // Prefixes each failure with the page being checked, since one loop covers all ten pages.
        SCOPED_TRACE (name);
        const auto image = snapshot (name);
        ASSERT_EQ (image.getWidth(), 820);
        ASSERT_EQ (image.getHeight(), 540);
        // x = 228 is the sidebar's accent stripe, and the sidebar itself is sampled at x = 100
        // with a looser tolerance of 12.
        EXPECT_TRUE (near (image.getPixelAt (228, 300), Palette::accent)) << "the accent stripe";
        EXPECT_TRUE (near (image.getPixelAt (100, 300), Palette::bar, 12)) << "the sidebar";

        // NEXT (630, 466, 150, 44) is accent filled wherever it is shown, and enabled.
        const bool hasNext = name != "progress" && name != "maintenance";
        // (636, 472) is 6 pixels inside the top-left corner of NEXT. Only progress and maintenance
        // lack an accent NEXT there, so exactly eight of the ten pages expect it.
        EXPECT_EQ (near (image.getPixelAt (636, 472), Palette::accent), hasNext);

        // The error page's red bar (270, 94, 4, 60).
        EXPECT_EQ (near (image.getPixelAt (271, 120), Palette::alertRed), name == "error");
    }
}

// The done footer, left to right: manual from 270 to 440, start from 450 to 620, next from 630 to
// 780, with 10-pixel gaps. Since start ends at 620, before next begins at 630, the two cannot
// overlap.
TEST_F (SetupSnapshots, TheDoneRowLeavesFinishFree)
{
    // The empty callback is what the wizard calls to close. These tests never expect it to run.
    SetupComponent wizard (engine, [] {});
    wizard.showPageByName ("done");
    const auto next = wizard.findChildWithID ("next")->getBounds();
    const auto start = wizard.findChildWithID ("start")->getBounds();
    const auto manual = wizard.findChildWithID ("manual")->getBounds();
    EXPECT_EQ (next, juce::Rectangle<int> (630, 466, 150, 44));
    EXPECT_EQ (manual, juce::Rectangle<int> (270, 466, 170, 44));
    EXPECT_EQ (start, juce::Rectangle<int> (450, 466, 170, 44));
    EXPECT_FALSE (start.intersects (next));
    // start keeps its bounds even while hidden, which is why its position is still checked above.
    EXPECT_FALSE (wizard.findChildWithID ("start")->isVisible()) << "never START under a test root";

    // The footer of the other pages.
    wizard.show (SetupComponent::Page::licence);
    // On the licence page, back sits at 500 to 620, directly left of next at 630.
    EXPECT_EQ (wizard.findChildWithID ("back")->getBounds(), juce::Rectangle<int> (500, 466, 120, 44));
    wizard.show (SetupComponent::Page::welcome);
    EXPECT_EQ (wizard.findChildWithID ("cancel")->getBounds(), juce::Rectangle<int> (270, 466, 120, 44));
}

// The editor must be taller in text than in box; otherwise a scroll position of 0 would prove
// nothing.
TEST_F (SetupSnapshots, TheLicenceOpensAtItsTitle)
{
    SetupComponent wizard (engine, [] {});
    wizard.showPageByName ("licence");
    auto* text = dynamic_cast<juce::TextEditor*> (wizard.findChildWithID ("licenceText"));
    ASSERT_NE (text, nullptr);
    ASSERT_TRUE (text->isVisible());
    ASSERT_GT (text->getTextHeight(), text->getHeight()) << "the agreement is longer than its box";
    EXPECT_EQ (licenceScroll (wizard), 0);
    // getTextIndexAt (1, 14) is a point just inside the editor's top-left corner. Index 0 there
    // means the very first character is what shows first.
    EXPECT_EQ (text->getTextIndexAt (1, 14), 0) << "the first visible line is the title";
}

// The snapshot's progress fraction is 0.42, as the existing arithmetic uses.
TEST_F (SetupSnapshots, ProgressBarFollowsTheFraction)
{
    const auto image = snapshot ("progress");
    // The bar runs from x = 273 over (510 - 6) * 0.42 = 211.7 pixels.
    EXPECT_TRUE (near (image.getPixelAt (280, 132), Palette::accent));
    // The bar ends near 273 + 211.7 = 484.7, so x = 480 is filled and x = 490 shows the empty
    // well.
    EXPECT_TRUE (near (image.getPixelAt (480, 132), Palette::accent));
    EXPECT_TRUE (near (image.getPixelAt (490, 132), Palette::well));
    // x = 270 lies left of the bar's start at 273, on its strong outline.
    EXPECT_TRUE (near (image.getPixelAt (270, 130), Palette::outlineStrong));
}

// Scales are clamped between 0.5 and 4: "9" gives 820 × 4 = 3280 by 540 × 4 = 2160, and "0.1"
// gives 410 by 270.
TEST_F (SetupSnapshots, ScalesAreLimitedAndUnknownPagesShowWelcome)
{
    const auto big = snapshot ("done", "9");
    EXPECT_EQ (big.getWidth(), 3280);
    EXPECT_EQ (big.getHeight(), 2160);
    // The stripe at 228 lands at 4 × 228 = 912 at scale 4, plus 2 to stay inside it. The y of 1200
    // is 300 × 4.
    EXPECT_TRUE (near (big.getPixelAt (4 * 228 + 2, 1200), Palette::accent));

    const auto small = snapshot ("done", "0.1");
    EXPECT_EQ (small.getWidth(), 410);
    EXPECT_EQ (small.getHeight(), 270);

    // Unknown and empty page names must render pixel for pixel like welcome.
    const auto welcome = snapshot ("welcome"), unknown = snapshot ("no-such-page"), empty = snapshot ("");
    // Every seventh pixel in both directions is enough to catch a different page, at a fraction of
    // the cost of comparing all of them.
    for (int y = 0; y < 540; y += 7)
        for (int x = 0; x < 820; x += 7)
        {
            ASSERT_EQ (unknown.getPixelAt (x, y), welcome.getPixelAt (x, y));
            ASSERT_EQ (empty.getPixelAt (x, y), welcome.getPixelAt (x, y));
        }
}

TEST_F (SetupSnapshots, ASnapshotReplacesOnlyARegularFile)
{
    const auto fifo = temp / "fifo.png";
    // A FIFO stands where the snapshot would go. Opening one for writing with no reader would
    // block, so this test only finishes if writeSnapshot does not write through it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    writeSnapshot (engine, "welcome", 1.0f, fifo);
    struct stat info {};
    // lstat does not follow links, so this checks that the path itself is still a FIFO afterwards.
    EXPECT_TRUE (::lstat (fifo.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode)) << "the FIFO stays";

    const auto shot = temp / "shot.png";
    // A regular file with non-image content, by contrast, must be replaced by a valid
    // 820-pixel-wide PNG.
    shot.replaceWithText ("an older file");
    writeSnapshot (engine, "welcome", 1.0f, shot);
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (shot).getWidth(), 820);
}

TEST_F (SetupSnapshots, FolderTextsAndTheMaintenanceLabels)
{
    struct Case { const char* text; bool complete; };
    // Only the two cases starting with /opt are complete. "/" and "/op" are absolute yet rejected,
    // and the spaces around "  /opt  " do not matter.
    const Case cases[] = { { "C:", false }, { "/", false }, { "/op", false }, { "  /opt  ", true }, { "Program Files", false },
                           { "relative/folder", false }, { "/opt/orvek/Tornadisk", true }, { "C:\\Apps", false } };
    for (const auto& c : cases)
        EXPECT_EQ (isCompleteFolderText (c.text), c.complete) << c.text;

    // installDefault returns an error text, empty on success, so the wizards below open on
    // maintenance.
    ASSERT_EQ (installDefault(), "");
    engine.readState().options.dir.getChildFile ("install.xml").deleteFile();  // the version comes from the keys then
    struct Labels { const char* version; bool update; const char* repair; };
    // The wizard's own version is 1.0.0. An older install (0.9.0) shows UPDATE. An equal one hides
    // it and offers REPAIR. A newer one (1.2.0) relabels repair as installing 1.0.0 again.
    const Labels labels[] = { { "0.9.0", true, "REPAIR" }, { "1.0.0", false, "REPAIR" }, { "1.2.0", false, "INSTALL 1.0.0 AGAIN" } };
    for (const auto& l : labels)
    {
        engine.keyStore().setValue (engine.productKey() + "Version", juce::String (l.version));
        // A new wizard for each version, because the page and its labels are chosen when the
        // wizard is built.
        SetupComponent wizard (engine, [] {});
        ASSERT_EQ (wizard.currentPage(), SetupComponent::Page::maintenance);
        auto* update = dynamic_cast<juce::Button*> (wizard.findChildWithID ("update"));
        auto* repair = dynamic_cast<juce::Button*> (wizard.findChildWithID ("repair"));
        EXPECT_EQ (update->isVisible(), l.update) << l.version;
        EXPECT_EQ (update->getButtonText(), "UPDATE TO 1.0.0");
        EXPECT_EQ (repair->getButtonText(), l.repair);
        // When UPDATE is shown, the grid below it moves down by 228 − 160 = 68 pixels.
        EXPECT_EQ (repair->getY(), l.update ? 228 : 160) << "the grid moves down under UPDATE";
    }
}

TEST_F (SetupSnapshots, AWorkerThatCannotStartShowsTheErrorPage)
{
    SetupComponent wizard (engine, [] {});
    // The launcher reports that the worker could not start, without running any work.
    wizard.launchWorker = [] (platform::Worker&, platform::Worker::Work) { return false; };
    wizard.show (SetupComponent::Page::options);
    dynamic_cast<juce::Button*> (wizard.findChildWithID ("next"))->triggerClick();
    // triggerClick delivers the click as a message, so the message loop must run before the page
    // changes.
    pumpFor (50);
    EXPECT_EQ (wizard.currentPage(), SetupComponent::Page::error);
    EXPECT_FALSE (wizard.isBusy());
    EXPECT_FALSE (engine.readState().installed);
}

// The close callback counts calls, so the test can show that a finished install does not close the
// wizard.
TEST_F (SetupSnapshots, AnInstallRunsOnItsWorkerWhileTheProgressRepaints)
{
    int closes = 0;
    SetupComponent wizard (engine, [&closes] { ++closes; });
    wizard.show (SetupComponent::Page::options);
    dynamic_cast<juce::Button*> (wizard.findChildWithID ("next"))->triggerClick();
    // First waits until the worker has actually taken the operation.
    ASSERT_TRUE (pumpUntil ([&] { return wizard.isBusy(); }));

    juce::Image image (juce::Image::ARGB, 820, 540, true);
    // Each poll repaints the whole wizard while the worker is still running, so painting and
    // installing overlap until the wizard is idle again.
    ASSERT_TRUE (pumpUntil ([&]
    {
        juce::Graphics g (image);
        wizard.paintEntireComponent (g, false);
        return ! wizard.isBusy();
    }));
    // On failure, the streamed error text shows why the wizard is not on done.
    EXPECT_EQ (wizard.currentPage(), SetupComponent::Page::done) << wizard.getErrorText();
    EXPECT_TRUE (engine.readState().installed);
    EXPECT_TRUE (wizard.getDoneText().startsWith ("orvek Tornadisk 1.0.0 is installed."));
    EXPECT_EQ (closes, 0);
}

TEST_F (SetupSnapshots, AnInstallWhoseShortcutCannotBeWrittenEndsOnTheErrorPage)
{
    const auto menuLink = engine.startMenuFolder().getChildFile ("orvek Tornadisk.desktop");
    menuLink.getParentDirectory().createDirectory();
    // A dangling symbolic link sits where the menu shortcut would be written. Its target,
    // elsewhere.desktop, is never created.
    ASSERT_EQ (::symlink ((temp / "elsewhere.desktop").getFullPathName().toRawUTF8(), menuLink.getFullPathName().toRawUTF8()), 0);

    SetupComponent wizard (engine, [] {});
    wizard.show (SetupComponent::Page::options);
    dynamic_cast<juce::Button*> (wizard.findChildWithID ("next"))->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return wizard.isBusy(); }));
    // Busy first, then idle, so the error page checked next is the operation's result and not the
    // options page's.
    ASSERT_TRUE (pumpUntil ([&] { return ! wizard.isBusy(); }));
    EXPECT_EQ (wizard.currentPage(), SetupComponent::Page::error);
    EXPECT_EQ (wizard.getErrorText(), "Could not write the shortcut " + menuLink.getFullPathName() + ": a symbolic link is in the way.");
    // The link in the way is left as it was.
    EXPECT_TRUE (menuLink.isSymbolicLink());
}

TEST_F (SetupSnapshots, AnOperationOnAnInstallationAnotherRunChangedDoesNothingAndSaysHowItNowIs)
{
    // The wizard shows the installation as it was when it opened; another run moves it, removes
    // it or installs it meanwhile. Whatever is clicked then does nothing but say so, and the
    // pages show the installation as it now is.
    const auto moved = root.getChildFile ("Moved/Tornadisk");
    // A click is delivered as a message: each waits for the page it leads to (an operation's
    // progress page may be gone again by then).
    const auto click = [] (SetupComponent& wizard, const char* id, SetupComponent::Page leadsTo)
    {
        // The page before the click, so a progress page that is already gone again can still be
        // noticed as a change.
        const auto from = wizard.currentPage();
        dynamic_cast<juce::Button*> (wizard.findChildWithID (id))->triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return leadsTo == SetupComponent::Page::progress ? wizard.currentPage() != from
                                                                                       : wizard.currentPage() == leadsTo; }));
    };
    using Page = SetupComponent::Page;
    struct Case
    {
        const char* what;
        // Whether the root holds a default installation before the wizard opens.
        bool installedFirst;
        // Changes the installation through the engine directly, after the wizard has read it.
        std::function<void()> otherRun;
        // The clicks that start the stale operation in the wizard.
        std::function<void (SetupComponent&)> action;
    };
    const Case cases[] = {
        { "a repair after a move", true, [&] { ASSERT_EQ (engine.move (engine.readState(), moved, {}), ""); },
          [&] (SetupComponent& w) { click (w, "repair", Page::progress); } },
        { "an uninstall after a move", true, [&] { ASSERT_EQ (engine.move (engine.readState(), moved, {}), ""); },
          [&] (SetupComponent& w) { click (w, "uninstall", Page::uninstall); click (w, "next", Page::progress); } },
        { "a move after an uninstall", true, [&] { ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), ""); },
          [&] (SetupComponent& w)
          {
              click (w, "move", Page::move);
              // The folder row's first child is its text editor. Passing false sets the text
              // without sending a change message.
              dynamic_cast<juce::TextEditor*> (w.findChildWithID ("folder")->getChildren()[0])->setText (moved.getFullPathName(), false);
              click (w, "next", Page::progress);
          } },
        { "an install after an install elsewhere", false,
          [&] { auto options = engine.defaultOptions(); options.dir = moved; ASSERT_EQ (engine.install (options, engine.readState(), {}), ""); },
          [&] (SetupComponent& w) { w.show (Page::options); click (w, "next", Page::progress); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from an empty root, so one case's leftovers cannot affect the next.
        root.deleteRecursively();
        root.createDirectory();
        if (c.installedFirst)
            ASSERT_EQ (installDefault(), "");

        // Built before otherRun, so it holds the installation as it was before the change.
        SetupComponent wizard (engine, [] {});
        c.otherRun();
        // The state after the other run. Both the expected message and the page back leads to come
        // from it.
        const auto now = engine.readState();
        { const RunLock made (engine); }  // the lock's file is there before, as after
        // Taken after the lock's file exists, so the comparison below sees only what the operation
        // itself changed.
        const auto before = snapshotRoot (root);

        c.action (wizard);
        // Waits for the error page with the worker done, not merely for the page to appear.
        ASSERT_TRUE (pumpUntil ([&] { return wizard.currentPage() == Page::error && ! wizard.isBusy(); }));
        EXPECT_EQ (wizard.getErrorText(), installationChangedMessage (now));
        // The whole tree under root is unchanged, so nothing was moved, removed or installed.
        EXPECT_EQ (snapshotRoot (root), before) << "nothing was done";

        // Back on the pages, the installation is the one there is now.
        click (wizard, "back", now.installed ? Page::maintenance : Page::options);
        // Three of the four cases leave something installed. Only the move after an uninstall goes
        // back to options.
        if (now.installed)
        {
            click (wizard, "repair", Page::progress);
            ASSERT_TRUE (pumpUntil ([&] { return wizard.currentPage() != Page::progress && ! wizard.isBusy(); }));
            EXPECT_EQ (wizard.currentPage(), Page::done) << wizard.getErrorText().toStdString();
            // The repair keeps the installation where the other run left it, for example under
            // Moved/Tornadisk.
            EXPECT_EQ (engine.readState().options.dir, now.options.dir);
        }
    }
}

TEST_F (SetupSnapshots, AnOperationWhileAnotherRunHoldsTheRecordEndsOnTheErrorPage)
{
    // Holds the run lock for the whole test, standing for another setup that is running.
    const RunLock other (engine);
    ASSERT_TRUE (other.held());

    SetupComponent wizard (engine, [] {});
    wizard.show (SetupComponent::Page::options);
    dynamic_cast<juce::Button*> (wizard.findChildWithID ("next"))->triggerClick();
    // Waits until the page has left options and no worker is running, whichever page that turns
    // out to be.
    ASSERT_TRUE (pumpUntil ([&] { return wizard.currentPage() != SetupComponent::Page::options && ! wizard.isBusy(); }));
    EXPECT_EQ (wizard.currentPage(), SetupComponent::Page::error);
    EXPECT_EQ (wizard.getErrorText(), "orvek Tornadisk Setup is already running");
    EXPECT_FALSE (engine.readState().installed);
    // Refused before anything was written: no record of an installation and no program folder.
    EXPECT_FALSE (programFolder().exists());
}

// The wizard in a window, clicked -------------------------------------------------------

class SetupWizardWindow : public EngineFixture
{
protected:
    void SetUp() override
    {
        // Without an X display no window can open, so the whole fixture is skipped.
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";
        // The path given to the engine as the installer's own file, under temp.
        engine.installerFile = temp / "bin/orvek Tornadisk Setup";
    }

    // Closes any open window, which waits for a running worker, before the fixture's engine goes
    // away.
    void TearDown() override { window.reset(); }

    // Closes the previous window first, so only one wizard window exists at a time.
    SetupComponent& open()
    {
        window.reset();
        // Puts the pointer at a fixed point before the window appears.
        juce::Desktop::setMousePosition ({ 1200, 780 });
        window = std::make_unique<SetupWindow> (engine, [this] { ++closes; });
        // EXPECT rather than ASSERT, because this function must still return a reference. It waits
        // up to 5 seconds for the window to show with a peer.
        EXPECT_TRUE (pumpUntil ([this] { return window->isShowing() && window->getPeer() != nullptr; }, 5000));
        pumpFor (50);
        // The caller gets the new window's wizard. A reference taken before an earlier open()
        // refers to a destroyed window.
        return window->wizard();
    }

    SetupComponent& wizard() { return window->wizard(); }

    // Finds direct children of the wizard only, like licenceScroll's lookup.
    juce::Component* widget (const char* id) { return wizard().findChildWithID (id); }

    // Sets the desktop pointer position and the current modifiers before the peer handles the
    // event, so global queries during handling agree with it.
    void send (juce::Point<float> position, juce::ModifierKeys mods)
    {
        auto* peer = window->getPeer();
        juce::Desktop::setMousePosition (peer->localToGlobal (position).roundToInt());
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }

    /** A left click in the middle of a widget, through the window's peer. */
    void click (const char* id)
    {
        // Fails this click only, through the ASSERT, when the widget does not exist.
        auto* target = widget (id);
        ASSERT_NE (target, nullptr) << id;
        // The widget's centre, converted from its own coordinates into the window's.
        const auto position = window->getLocalPoint (target, target->getLocalBounds().getCentre()).toFloat();
        // A move with no button, a press with the left button, then a release with none. The peer
        // turns the change in button modifiers into mouse-down and mouse-up.
        send (position, {});
        send (position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (position, {});
        // Lets the messages the click caused run before the caller checks the page.
        pumpFor (30);
    }

    // Writes into every text editor in the folder row and sends the change message, so the wizard
    // sees the new text.
    void setFolder (const juce::String& text)
    {
        auto* row = widget ("folder");
        for (auto* child : row->getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                editor->setText (text, true);
    }

    // Up to 20 seconds for the page to appear with the wizard idle. It returns false on timeout,
    // for the caller to assert.
    bool waitFor (SetupComponent::Page page)
    {
        return pumpUntil ([this, page] { return wizard().currentPage() == page && ! wizard().isBusy(); }, 20000);
    }

    std::unique_ptr<SetupWindow> window;
    // Counts calls of the window's close callback across every window this fixture opens.
    int closes = 0;
};

TEST_F (SetupWizardWindow, InstallThenMaintainMoveAndUninstall)
{
    using Page = SetupComponent::Page;
    auto& w = open();
    // The fixture's root starts empty, so the first window opens on welcome.
    ASSERT_EQ (w.currentPage(), Page::welcome);
    EXPECT_EQ (window->getWidth(), 820);
    EXPECT_EQ (window->getHeight(), 540);

    click ("next");
    ASSERT_EQ (w.currentPage(), Page::licence);
    // NEXT starts disabled on the licence page. The clicks below tick, untick and re-tick the
    // agreement.
    EXPECT_FALSE (widget ("next")->isEnabled());
    EXPECT_EQ (licenceScroll (w), 0) << "the agreement opens at its title";
    click ("next");
    EXPECT_EQ (w.currentPage(), Page::licence) << "NEXT is disabled until the agreement is ticked";
    click ("accept");
    EXPECT_TRUE (widget ("next")->isEnabled());
    click ("accept");
    EXPECT_FALSE (widget ("next")->isEnabled()) << "unticking disables NEXT again";
    click ("accept");
    click ("next");
    ASSERT_EQ (w.currentPage(), Page::options);

    setFolder ("relative/folder");
    click ("next");
    // An incomplete folder leads straight to the error page, with no worker and so no waiting.
    ASSERT_EQ (w.currentPage(), Page::error);
    EXPECT_EQ (w.getErrorText(), "Choose a complete folder path (for example /opt/orvek/Tornadisk).");
    click ("back");
    ASSERT_EQ (w.currentPage(), Page::options);

    const auto folder = root.getChildFile ("apps/Tornadisk");
    setFolder (folder.getFullPathName());
    click ("next");
    ASSERT_TRUE (waitFor (Page::done));
    EXPECT_TRUE (folder.getChildFile ("orvek Tornadisk").existsAsFile());
    EXPECT_TRUE (widget ("manual")->isVisible());
    EXPECT_FALSE (widget ("start")->isVisible()) << "never START under a test root";
    // NEXT on the done page is FINISH, which calls the close callback.
    click ("next");
    EXPECT_EQ (closes, 1) << "FINISH closes";

    // Again: the maintenance page, then a move.
    auto& again = open();
    // The installation made above is found, so the new window opens on maintenance.
    ASSERT_EQ (again.currentPage(), Page::maintenance);
    click ("move");
    ASSERT_EQ (again.currentPage(), Page::move);
    const auto moved = root.getChildFile ("moved/Tornadisk");
    setFolder (moved.getFullPathName());
    click ("next");
    ASSERT_TRUE (waitFor (Page::done)) << again.getErrorText();
    EXPECT_EQ (engine.readState().options.dir, moved);
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (again.getDoneText().startsWith ("orvek Tornadisk was moved."));

    // A move onto a link to the program folder moves nothing, and the done page says so.
    const auto link = root.getChildFile ("link to Tornadisk");
    // Creates `link`, pointing at the moved program folder, replacing anything already there.
    ASSERT_TRUE (moved.createSymbolicLink (link, true));
    auto& onto = open();
    click ("move");
    setFolder (link.getFullPathName());
    click ("next");
    ASSERT_TRUE (waitFor (Page::done)) << onto.getErrorText();
    EXPECT_EQ (engine.readState().options.dir, moved);
    EXPECT_TRUE (moved.getChildFile ("orvek Tornadisk").existsAsFile());
    EXPECT_EQ (onto.getDoneText(), "orvek Tornadisk is already in that folder: nothing was moved.\n\nProgram: " + moved.getFullPathName());
    // Second FINISH. The move's window was closed by open() without FINISH, and that does not call
    // the callback.
    click ("next");

    // And an uninstall.
    auto& last = open();
    click ("uninstall");
    ASSERT_EQ (last.currentPage(), Page::uninstall);
    // BACK shows because there is an installation to return to.
    EXPECT_TRUE (widget ("back")->isVisible());
    click ("next");
    ASSERT_TRUE (waitFor (Page::done)) << last.getErrorText();
    EXPECT_FALSE (engine.readState().installed);
    EXPECT_FALSE (moved.exists());
    click ("next");
    // Three FINISH clicks: after the install, after the move onto the link, and after the
    // uninstall.
    EXPECT_EQ (closes, 3);
}

TEST_F (SetupWizardWindow, CloseButtonsAreIgnoredWhileBusyAndClosingWaitsForTheWorker)
{
    using Page = SetupComponent::Page;
    auto& w = open();

    // The worker waits on a gate, so the operation is surely still running.
    juce::WaitableEvent gate;
    // Each operation now waits on the gate before doing its work, so it is still running while the
    // checks below are made.
    w.launchWorker = [&gate] (platform::Worker& worker, platform::Worker::Work work)
    {
        return worker.start ("gated setup", [&gate, work] (const platform::Worker::Handle& handle)
        {
            gate.wait();
            work (handle);
        });
    };

    w.show (Page::options);
    click ("next");
    // The page turns to progress as soon as the click is handled, before the worker gets past the
    // gate.
    ASSERT_EQ (w.currentPage(), Page::progress);
    ASSERT_TRUE (w.isBusy());
    // close is the window's X.
    click ("close");
    EXPECT_EQ (closes, 0) << "X is ignored while busy";
    EXPECT_FALSE (widget ("cancel")->isVisible());

    // Closing the window now waits until the worker is done with the engine.
    std::thread release ([&gate] { juce::Thread::sleep (100); gate.signal(); });
    // Blocks until the worker has finished. The gate is released about 100 ms later on another
    // thread, so the install completes first.
    window.reset();
    EXPECT_TRUE (engine.readState().installed) << "the operation finished before the wizard went";
    // The thread has signalled by now, since the reset could not return before the worker passed
    // the gate.
    release.join();
    pumpFor (20);  // the result arrives for a wizard that is gone and is dropped
}

TEST_F (SetupWizardWindow, BrowseOpensAtTheNearestFolderOfTheOneTypedThatExists)
{
    // Only JUCE's own folder dialog can be found and closed in-process, so a platform dialog skips
    // the test.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's file dialog would open";

    using Page = SetupComponent::Page;
    auto& w = open();
    click ("next");
    click ("accept");
    click ("next");
    ASSERT_EQ (w.currentPage(), Page::options);

    // A program folder not made yet, as every first install's is.
    ASSERT_TRUE (root.isDirectory());
    // Neither apps nor anything below it exists under root, so the nearest existing folder is root
    // itself.
    setFolder (root.getChildFile ("apps/orvek/Tornadisk").getFullPathName());
    // Takes the last button among the folder row's children as the browse button.
    juce::Button* browse = nullptr;
    for (auto* child : widget ("folder")->getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            browse = button;
    ASSERT_NE (browse, nullptr);
    browse->triggerClick();

    juce::FileBrowserComponent* browser = nullptr;
    // Polls desktop windows for a dialog named "Choose a folder" that holds a file browser, for up
    // to 5 seconds.
    ASSERT_TRUE (pumpUntil ([&browser]
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); dialog != nullptr && dialog->getName() == "Choose a folder")
                for (auto* child : dialog->getContentComponent()->getChildren())
                    if ((browser = dynamic_cast<juce::FileBrowserComponent*> (child)) != nullptr)
                        return true;
        return false;
    }, 5000));
    // The browser opens at root, the nearest existing parent of the typed path.
    EXPECT_EQ (browser->getRoot().getFullPathName(), root.getFullPathName());
    // Dismisses the modal dialog so the window can close in TearDown.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpFor (30);
}

TEST_F (SetupWizardWindow, UninstallOnAnEmptyRootEndsOnTheErrorPage)
{
    using Page = SetupComponent::Page;
    auto& w = open();
    // Shown directly, with nothing installed on an empty root.
    w.showUninstall();
    ASSERT_EQ (w.currentPage(), Page::uninstall);
    EXPECT_FALSE (widget ("back")->isVisible()) << "nothing installed to go back to";
    click ("next");
    ASSERT_TRUE (waitFor (Page::error));
    EXPECT_EQ (w.getErrorText(), "orvek Tornadisk is not installed.");
    // Whatever the uninstall did, the root must be empty or hold no installation.
    EXPECT_TRUE (root.findChildFiles (juce::File::findFiles, true).isEmpty() || ! engine.readState().installed);
}
} // namespace
} // namespace qv::setup::test
