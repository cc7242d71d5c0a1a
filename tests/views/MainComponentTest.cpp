/*
 * Tests the main window in two layers. First, table-driven cases cover the free rule functions:
 * key shortcuts, the window's areas, titles, interface sizes and how they fit a screen, window
 * placement after a scale change, when an update is announced, and which deck a drop lands on.
 * Then the fixture builds a headless MainComponent on a quiet controller, after whatever
 * controller setup each test needs. The tests drive the controller or the component and read back
 * views, status, log and files. Text checks record the glyphs a view's own paint draws and compare
 * their ink with the layout's areas.
 */
#include "ui/views/MainComponent.h"

#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"
#include "ui/panels/AutoPanel.h"
#include "ui/panels/ScratchPanel.h"
#include "ui/panels/SlicerPanel.h"
#include "ui/panels/WaveformView.h"
#include "ui/views/AboutPanel.h"
#include "ui/views/DeckComponent.h"
#include "ui/views/DeliveryStrip.h"
#include "ui/views/FxPanel.h"
#include "ui/views/MidiPanel.h"
#include "ui/views/MixerComponent.h"
#include "ui/views/PlatterComponent.h"
#include "ui/views/RenderSettingsPanel.h"
#include "ui/views/StatusBar.h"
#include "ui/views/TopBar.h"
#include "update/UpdateManager.h"
#include "update/UpdateOverlay.h"
#include "app/AnalysedSource.h"
#include "app/FrameTicks.h"
#include "engine/ParamTable.h"
#include "platform/Clock.h"
#include "art/Typefaces.h"
#include "views/GlyphRecorder.h"
#include "support/MessagePump.h"
#include "views/ViewTestSupport.h"
#include "support/RepaintRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv
{
namespace
{
using R = juce::Rectangle<int>;
using K = juce::ModifierKeys;

//==============================================================================
// Pure rules.

TEST (MainRules, ShortcutTable)
{
    // The flags are ORed into a plain int so each row stays compact; K (c.mods) turns it back into
    // ModifierKeys. Mouse-button flags share that int, which is how the leftButtonModifier row is
    // expressed.
    const int ctrl = K::commandModifier, shift = K::shiftModifier, alt = K::altModifier;
    // Each row pairs a key code and a set of flags with the action expected. The KeyPress is built
    // with a zero text character, so only the code and the flags reach shortcutFor.
    struct Case { int key; int mods; ShortcutAction action; };
    const Case cases[] = {
        { juce::KeyPress::spaceKey, 0, ShortcutAction::transportToggle },
        { juce::KeyPress::spaceKey, ctrl, ShortcutAction::none },
        { juce::KeyPress::spaceKey, shift, ShortcutAction::none },
        { juce::KeyPress::spaceKey, K::leftButtonModifier, ShortcutAction::transportToggle },  // a held mouse button is no modifier
        { juce::KeyPress::escapeKey, 0, ShortcutAction::cancelLearn },
        { juce::KeyPress::escapeKey, alt, ShortcutAction::none },
        { 'z', ctrl, ShortcutAction::undo },
        { 'Z', ctrl, ShortcutAction::undo },
        { 'y', ctrl, ShortcutAction::redo },
        { 'z', ctrl | shift, ShortcutAction::redo },
        { 'y', ctrl | shift, ShortcutAction::none },
        { 'z', 0, ShortcutAction::none },
        { 'l', ctrl, ShortcutAction::chooseAudio },
        { 'o', ctrl, ShortcutAction::openProject },
        { 's', ctrl, ShortcutAction::save },
        { 's', ctrl | shift, ShortcutAction::saveAs },
        { 's', 0, ShortcutAction::none },
        { 'r', 0, ShortcutAction::randomize },
        { 'R', 0, ShortcutAction::randomize },
        { 'r', ctrl, ShortcutAction::toggleRecording },
        { 'r', shift, ShortcutAction::none },
        { 'r', ctrl | alt, ShortcutAction::none },
        { 'e', ctrl, ShortcutAction::exportNow },
        { 'e', 0, ShortcutAction::none },
        { 'p', 0, ShortcutAction::togglePattern },
        { 'a', 0, ShortcutAction::toggleAuto },
        { 'n', 0, ShortcutAction::newAutoTake },
        { '1', alt, ShortcutAction::modeAuto },
        { '2', alt, ShortcutAction::modeScratch },
        { '3', alt, ShortcutAction::modeSlicer },
        { '4', alt, ShortcutAction::modeFx },
        { '5', alt, ShortcutAction::none },
        { '1', 0, ShortcutAction::none },
        { '1', alt | shift, ShortcutAction::none },
        { juce::KeyPress::F1Key, 0, ShortcutAction::none },
    };
    // The table has no row labels, so the key and mods are streamed to name a failing row. The
    // rows show several rules: letters match in either case ('z' and 'Z' both undo), Ctrl+Shift+Z
    // is redo while Ctrl+Shift+Y is nothing, and an extra modifier on a shortcut cancels it
    // (Shift+Space, Shift+R, Alt+Shift+1) instead of being ignored.
    for (const auto& c : cases)
        EXPECT_EQ (shortcutFor (juce::KeyPress (c.key, K (c.mods), 0)), c.action) << c.key << " mods " << c.mods;

    // modeForShortcut returns AppMode's numeric value, in the order Scratch 0, Slicer 1, Auto 2,
    // Fx 3. This is the order the mode-panel test indexes its panels by. A non-mode action such as
    // undo gives -1.
    EXPECT_EQ (modeForShortcut (ShortcutAction::modeAuto), 2);
    EXPECT_EQ (modeForShortcut (ShortcutAction::modeScratch), 0);
    EXPECT_EQ (modeForShortcut (ShortcutAction::modeSlicer), 1);
    EXPECT_EQ (modeForShortcut (ShortcutAction::modeFx), 3);
    EXPECT_EQ (modeForShortcut (ShortcutAction::undo), -1);
}

// Every rectangle of mainLayout is compared for fixed sizes. At 1440 x 900 with two decks, deck A
// spans 6 + 535 = 541, then a 6 px gap to the mixer at 547, then 547 + 346 = 893, another 6 to
// deck B at 899, and 899 + 535 = 1434, which leaves the same 6 px margin on the right. Vertically
// the decks end at 228 + 398 = 626, and the panels start 6 lower at 632, ending at 855 just above
// the status bar at 858.
TEST (MainRules, LayoutTable)
{
    struct Case { int w, h; bool two; MainLayout expected; };
    const Case cases[] = {
        { 1440, 900, true, { R (0, 0, 1440, 54), R (0, 858, 1440, 42), R (6, 56, 1428, 167), R (6, 632, 1428, 223),
                             R (6, 228, 535, 398), R (899, 228, 535, 398), R (547, 228, 346, 398) } },
        { 1440, 900, false, { R (0, 0, 1440, 54), R (0, 858, 1440, 42), R (6, 56, 1428, 167), R (6, 632, 1428, 223),
                              R (6, 228, 1181, 398), R(), R (1193, 228, 241, 398) } },
        // The floors: 760 * 0.19 is 144, raised to 150; 1180 * 0.17 is 200, raised to a 220 mixer.
        { 1180, 760, false, { R (0, 0, 1180, 54), R (0, 718, 1180, 42), R (6, 56, 1168, 146), R (6, 511, 1168, 204),
                              R (6, 207, 945, 298), R(), R (957, 207, 217, 298) } },
        // Too low for anything but the bars: the status bar takes what the top bar leaves.
        { 1440, 80, true, { R (0, 0, 1440, 54), R (0, 54, 1440, 26), R (6, 56, 1428, 0), R (6, 57, 1428, 0),
                            R (6, 57, 535, 0), R (899, 57, 535, 0), R (547, 57, 346, 0) } },
        { 1440, 40, false, { R (0, 0, 1440, 40), R (0, 40, 1440, 0), R (6, 42, 1428, 0), R (6, 43, 1428, 0),
                             R (6, 43, 1181, 0), R(), R (1193, 43, 241, 0) } },
    };
    // Each row is checked field by field, so a failure names the one rectangle that moved rather
    // than the whole layout.
    for (const auto& c : cases)
    {
        const auto l = mainLayout (c.w, c.h, c.two);
        const auto& e = c.expected;
        // The trace labels every failure in this iteration with the size and deck count, for
        // example "1180x760 one".
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h) + (c.two ? " two" : " one"));
        EXPECT_EQ (l.topBar, e.topBar);
        EXPECT_EQ (l.statusBar, e.statusBar);
        EXPECT_EQ (l.waveform, e.waveform);
        EXPECT_EQ (l.panels, e.panels);
        EXPECT_EQ (l.deckA, e.deckA);
        EXPECT_EQ (l.mixer, e.mixer);
        // deckB is compared only in two-deck rows. One-deck rows carry an empty R() that is not
        // read, so mainLayout's deckB is unconstrained there.
        if (c.two)
        {
            EXPECT_EQ (l.deckB, e.deckB);
        }
    }

    // Degenerate sizes never give a negative width or height.
    for (const auto& [w, h] : { std::pair { 0, 0 }, { 10, 95 }, { 100, 60 }, { -5, -5 }, { 300, 2000 } })
        for (const bool two : { false, true })
        {
            // The inputs include zero, negative sizes, a width far under the minimum, and a tall
            // narrow window, each with both deck counts. All seven rectangles, deckB included,
            // must come out with width and height of zero or more, so the layout has to clamp at
            // zero for such sizes.
            const auto l = mainLayout (w, h, two);
            for (const auto& r : { l.topBar, l.statusBar, l.waveform, l.panels, l.deckA, l.deckB, l.mixer })
            {
                EXPECT_GE (r.getWidth(), 0) << w << "x" << h;
                EXPECT_GE (r.getHeight(), 0) << w << "x" << h;
            }
        }
}

// windowTitleFor takes a File. An empty path maps to a default juce::File, which gives the bare
// title with no separator. Only the last extension of the file's own name is dropped:
// "live.set.tornadisk" keeps "live.set", a name with no extension stays whole, a name that is
// nothing but a dot-extension is kept as it is, and a backslash stays an ordinary character.
TEST (MainRules, WindowTitles)
{
    const std::pair<const char*, const char*> cases[] = {
        { "", "orvek Tornadisk" },
        { "/home/u/Projects/myset.tornadisk", "orvek Tornadisk  -  myset" },
        { "/home/u/Projects/myset", "orvek Tornadisk  -  myset" },
        { "/home/u/my.sets/live.set.tornadisk", "orvek Tornadisk  -  live.set" },
        { "/home/u/.tornadisk", "orvek Tornadisk  -  .tornadisk" },
        { "/home/u/back\\slash.tornadisk", "orvek Tornadisk  -  back\\slash" },
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ (windowTitleFor (juce::String (path).isEmpty() ? juce::File() : juce::File (path)), title) << path;
}

// Menu ids are 100 plus the percentage, so 85 % is 185 and 130 % is 230, listed in ascending size.
// The 3840 x 2160 screen fits every size, so here only the tick depends on the stored scale.
TEST (MainRules, InterfaceSizeTicks)
{
    const juce::Point<int> large (3840, 2160);
    const auto items = interfaceSizeItems (1.0, large);
    const int ids[] = { 185, 200, 215, 230 };
    const char* labels[] = { "85%", "100%", "115%", "130%" };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (items[i].id, ids[i]);
        EXPECT_EQ (items[i].label, labels[i]);
    }

    struct Case { double stored; int tickedId; };  // 0: nothing ticked
    // A stored scale ticks the item it matches within a small tolerance (1.305 still ticks 230).
    // Values between or outside the offered sizes (0.9, 0.75, 3.0, 0.1) tick nothing. A NaN stored
    // value is read as 100 % and ticks 200.
    const Case cases[] = { { 1.0, 200 }, { 0.85, 185 }, { 1.15, 215 }, { 1.3, 230 }, { 1.305, 230 },
                           { 0.9, 0 }, { 0.75, 0 }, { 3.0, 0 }, { 0.1, 0 },
                           { std::numeric_limits<double>::quiet_NaN(), 200 } };
    // Each item's ticked flag must equal whether its id is the expected one. So at most one item
    // is ticked, and a 0 expectation requires that none is.
    for (const auto& c : cases)
        for (const auto& item : interfaceSizeItems (c.stored, large))
            EXPECT_EQ (item.ticked, item.id == c.tickedId) << c.stored << " item " << item.id;

    // Converting back, 230 gives 1.3 and 185 gives 0.85. Ids outside the menu are limited: 400
    // (300 %) comes out as 1.5 and 101 (1 %) as 0.75, so these cases fix 0.75 and 1.5 as the
    // bounds.
    EXPECT_FLOAT_EQ (interfaceScaleForMenuId (230), 1.3f);
    EXPECT_FLOAT_EQ (interfaceScaleForMenuId (185), 0.85f);
    EXPECT_FLOAT_EQ (interfaceScaleForMenuId (400), 1.5f);
    EXPECT_FLOAT_EQ (interfaceScaleForMenuId (101), 0.75f);
}

// A size fits when the minimum window scaled by it fits the screen in both directions, edges
// included. For example, 1366 x 768 takes 100 % (1180 x 760) but not 115 % (874 high), so 185 and
// 200 are enabled. With only 741 px of height even 100 % fails, leaving 85 % (646 high).
TEST (MainRules, AnInterfaceSizeIsOfferedAndUsedOnlyWhereTheMinimumWindowFitsTheScreen)
{
    // The minimum window (1180 x 760) is 1003 x 646 at 85 %, 1357 x 874 at 115 %, 1534 x 988 at
    // 130 % and 1770 x 1140 at 150 %.
    using P = juce::Point<int>;
    struct Case
    {
        P screen;
        std::vector<int> offered;                      // the menu's ids enabled
        std::vector<std::pair<float, float>> used;     // wanted, used
    };
    // fittingInterfaceScale keeps a wanted scale that fits even when it is not on the menu: 0.9 on
    // the 741 px screen, 1.25 on 1920 x 1080. Otherwise it falls to the largest offered size that
    // fits; for example 1.5 on 1920 x 1080 needs 1140 px of height and becomes 1.3. The 1534 x 988
    // rows show the bound is inclusive: one pixel less in either direction drops 130 %.
    const Case cases[] = {
        { { 1366, 768 }, { 185, 200 }, { { 1.3f, 1.0f }, { 1.15f, 1.0f }, { 1.0f, 1.0f }, { 0.85f, 0.85f }, { 1.25f, 1.0f } } },
        { { 1366, 741 }, { 185 }, { { 1.3f, 0.85f }, { 1.0f, 0.85f }, { 0.9f, 0.9f } } },  // a 27 px panel
        { { 1280, 800 }, { 185, 200 }, { { 1.3f, 1.0f }, { 1.0f, 1.0f } } },
        { { 1600, 900 }, { 185, 200, 215 }, { { 1.3f, 1.15f }, { 1.15f, 1.15f } } },
        { { 1920, 1080 }, { 185, 200, 215, 230 }, { { 1.3f, 1.3f }, { 1.5f, 1.3f }, { 1.25f, 1.25f } } },
        { { 1534, 988 }, { 185, 200, 215, 230 }, { { 1.3f, 1.3f } } },  // exactly
        { { 1533, 988 }, { 185, 200, 215 }, { { 1.3f, 1.15f } } },
        { { 1534, 987 }, { 185, 200, 215 }, { { 1.3f, 1.15f } } },
        { { 1180, 760 }, { 185, 200 }, { { 1.0f, 1.0f } } },
        { { 1179, 760 }, { 185 }, { { 1.0f, 0.85f } } },
        // Smaller than the window at any size offered: the smallest, and nothing larger than asked.
        { { 1024, 600 }, { 185 }, { { 1.0f, 0.85f }, { 0.85f, 0.85f }, { 0.75f, 0.75f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.screen.toString());
        std::vector<int> offered;
        // The stored scale of 1.0 does not affect the enabled flags, which depend only on the
        // screen.
        for (const auto& item : interfaceSizeItems (1.0, c.screen))
            if (item.enabled)
                offered.push_back (item.id);
        EXPECT_EQ (offered, c.offered);
        // The 1024 x 600 row shows the case where nothing fits. A larger wish falls to the
        // smallest size, 0.85. A wish already below it (0.75) is kept, not raised.
        for (const auto& [wanted, used] : c.used)
            EXPECT_FLOAT_EQ (fittingInterfaceScale (wanted, c.screen), used) << wanted;
    }

    // The text gives the wanted and used scales as whole percentages and the screen as width x
    // height.
    EXPECT_EQ (interfaceSizeFallbackText (1.3f, 1.0f, { 1366, 768 }),
               "Interface size 130% does not fit this screen (1366 x 768): 100% is used.");
}

// windowBoundsAfterScaleChange grows the window to at least 1180 x 760, then moves it back into
// the user area where it fits. Traced: 954 x 585 at (400, 300) becomes 1180 x 760. Since 400 +
// 1180 = 1580 passes the 1477 px screen, x becomes 1477 - 1180 = 297. Since 300 + 760 = 1060
// passes 923, y becomes 923 - 760 = 163.
TEST (MainRules, WindowAfterAScaleChangeGrowsToTheMinimumAndStaysOnTheScreenWhereItFits)
{
    const R screen (0, 0, 1477, 923);  // 1920 x 1200 at 130 %, with no panel
    const R narrow (0, 0, 984, 615);   // 1280 x 800 at 130 %
    struct Case
    {
        R window, userArea, expected;
    };
    // More traces. A window wider than the screen starts at the screen's left edge but keeps its
    // y, since 10 + 900 = 910 still fits. A window off the top left is pulled to 0, 0. (200, 100,
    // 1400, 850) moves to x = 1477 - 1400 = 77 and y = 923 - 850 = 73. A window already at least
    // the minimum and inside a user area with its own origin keeps its bounds exactly.
    const Case cases[] = {
        { { 100, 50, 1231, 754 }, screen, { 100, 50, 1231, 760 } },    // 1600 x 980 at 130 %: grown in height
        { { 140, 80, 954, 585 }, screen, { 140, 80, 1180, 760 } },     // grown on both sides, still inside
        { { 400, 300, 954, 585 }, screen, { 297, 163, 1180, 760 } },   // moved back inside
        { { 10, 10, 1500, 900 }, screen, { 0, 10, 1500, 900 } },       // wider than the screen: from its left
        { { 30, 20, 954, 585 }, narrow, { 0, 0, 1180, 760 } },         // fits nowhere: from the top left
        { { -50, -20, 1300, 800 }, screen, { 0, 0, 1300, 800 } },      // was partly off the screen
        { { 200, 100, 1400, 850 }, screen, { 77, 73, 1400, 850 } },
        { { 300, 100, 1600, 900 }, R (100, 40, 1900, 1000), { 300, 100, 1600, 900 } },  // large enough already: unchanged
    };
    // Both rectangles are streamed, so a failure shows the input as well as the wrong result.
    for (const auto& c : cases)
        EXPECT_EQ (windowBoundsAfterScaleChange (c.window, c.userArea), c.expected) << c.window.toString() << " in " << c.userArea.toString();
}

// The arguments are, in order: whether the program is interactive, the manager's state, whether
// this check was already announced, whether the user started the check, the skipped version, and
// the offered version ("1.0.1" in every row). Only updateAvailable can be announced. A skipped
// version equal to the offered one blocks an automatic check but not a manual one; a different
// skipped version ("1.0.0") blocks nothing.
TEST (MainRules, WhenAnUpdateIsAnnounced)
{
    struct Case { bool interactive; int state; bool announced, manual; const char* skipped; bool expected; };
    const Case cases[] = {
        { true, UpdateManager::updateAvailable, false, false, "", true },
        { true, UpdateManager::updateAvailable, false, false, "1.0.1", false },  // skipped, automatic check
        { true, UpdateManager::updateAvailable, false, true, "1.0.1", true },    // skipped, but the user asked
        { true, UpdateManager::updateAvailable, false, false, "1.0.0", true },
        { true, UpdateManager::updateAvailable, true, true, "", false },         // once per check
        { false, UpdateManager::updateAvailable, false, true, "", false },       // never headless
        { true, UpdateManager::upToDate, false, true, "", false },
        { true, UpdateManager::downloading, false, true, "", false },
        { true, UpdateManager::failed, false, true, "", false },
    };
    // The state and flags are streamed so a failing row can be found without labels.
    for (const auto& c : cases)
        EXPECT_EQ (shouldAnnounceUpdate (c.interactive, c.state, c.announced, c.manual, c.skipped, "1.0.1"), c.expected)
            << c.state << " " << c.announced << c.manual << " " << c.skipped;
}

// isProjectFileName compares the extension without regard to case and also accepts .qvTornadisk.
// Only the final extension of the file's own name counts, so a trailing ".wav" or a dotted folder
// name does not make a project file.
TEST (MainRules, ProjectFilesAndDropDecks)
{
    EXPECT_TRUE (isProjectFileName ("/a/set.tornadisk"));
    EXPECT_TRUE (isProjectFileName ("/a/set.TORNADISK"));
    EXPECT_TRUE (isProjectFileName ("/a/old.qvTornadisk"));
    EXPECT_FALSE (isProjectFileName ("/a/set.tornadisk.wav"));
    EXPECT_FALSE (isProjectFileName ("/a.tornadisk/set"));

    // These are deck B's bounds in the two-deck layout at 1440 x 900. Right and bottom edges are
    // exclusive: (1433, 625) is the last pixel inside and gives deck 1, while (1434, 300) is just
    // outside and falls back to deck 0. With the second deck off, any point gives 0.
    const R deckB (899, 228, 535, 398);
    EXPECT_EQ (dropDeckAt ({ 899, 228 }, true, deckB), 1);
    EXPECT_EQ (dropDeckAt ({ 1433, 625 }, true, deckB), 1);
    EXPECT_EQ (dropDeckAt ({ 1434, 300 }, true, deckB), 0);
    EXPECT_EQ (dropDeckAt ({ 898, 300 }, true, deckB), 0);
    EXPECT_EQ (dropDeckAt ({ 1000, 300 }, false, deckB), 0);
}

//==============================================================================
// The component, headless.

class MainComponentTest : public test::ControllerFixture
{
protected:
    // Before any component exists, the update check is pointed at a local port where nothing
    // answers, so every check the component starts ends in failure. The fixture's look and feel is
    // also made the default here, so every view built in a test paints with it.
    MainComponentTest()
    {
        ::setenv ("TORNADISK_UPDATE_URL", "http://127.0.0.1:9/manifest.json", 1);  // nothing answers
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
    }

    // Teardown order matters. The component is built from *controller, so it goes first. The
    // default look and feel is cleared before the member look is destroyed, since JUCE expects no
    // default to refer to a LookAndFeel being deleted. The environment variable is removed so
    // later fixtures start without it.
    ~MainComponentTest() override
    {
        main.reset();
        controller.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        ::unsetenv ("TORNADISK_UPDATE_URL");
    }

    // Replaces any previous component, passing interactive through. The update tests show that an
    // interactive component starts an automatic check, while a headless one never shows the update
    // card in them. The returned reference lives until the next make() or main.reset().
    MainComponent& make (bool interactive = false)
    {
        main = std::make_unique<MainComponent> (*controller, controller.get(), interactive);
        return *main;
    }

    // The field is written, then notifyChanged is called. The tests read the views right after
    // these calls, as they would after a change made in the program.
    void setMode (AppMode mode)
    {
        controller->mode = mode;
        controller->notifyChanged();
    }

    // Same pattern as setMode: the deck count changes, then the controller notifies, so layout and
    // visibility can be read at once.
    void setDual (bool dual)
    {
        controller->dualDeck = dual;
        controller->notifyChanged();
    }

    /** Leaves what a crash of the first session leaves: its lock file, held by nobody, and its
        autosave, with the given text or else the controller's session as it stands. */
    void leaveCrashedSession (const char* text = nullptr)
    {
        // The autosave folder may not exist yet in the fixture's home. The lock file is written
        // with a timestamp that no running session holds. After startSession, this makes
        // offeredSession report the autosave.
        const auto autosave = AppController::autosaveFile();
        ASSERT_TRUE (autosave.getParentDirectory().createDirectory());
        ASSERT_TRUE (AppController::sessionLockFile().replaceWithText ("2026-12-13T10:00:00.000Z"));
        // With text, the autosave holds exactly those bytes; one test uses this to leave a file
        // that is not a project. Without text, the controller saves its current session there, so
        // a restore brings back its tempo. An ASSERT failure here returns from this helper only,
        // and the calling test goes on.
        if (text != nullptr)
            ASSERT_TRUE (autosave.replaceWithText (text));
        else
            ASSERT_TRUE (controller->saveProject (autosave));
    }

    // Declared first, so it is destroyed after controller and main. The destructor has already
    // removed it as the default before that happens.
    QvLookAndFeel look;
    // Each test starts with a fresh quiet controller. Tests that simulate a restart replace it,
    // after resetting main, which refers to it.
    std::unique_ptr<AppController> controller = quietController();
    std::unique_ptr<MainComponent> main;
};

// On construction the component takes the 1440 x 900 default and lays out at once. The update card
// and the About panel cover the whole window but start hidden. The delivery strip is a child of
// the status bar, which also holds a pointer to it.
TEST_F (MainComponentTest, BuildsTheViewTreeAtTheDefaultSize)
{
    auto& m = make();
    EXPECT_EQ (m.getWidth(), 1440);
    EXPECT_EQ (m.getHeight(), 900);
    EXPECT_TRUE (m.isOpaque());
    EXPECT_TRUE (m.getWantsKeyboardFocus());
    // getUpdateCard hands out the same card the component owns, not a copy.
    EXPECT_EQ (m.getUpdateCard(), m.updateCard.get());
    EXPECT_FALSE (m.updateCard->isVisible());
    EXPECT_FALSE (m.aboutPanel->isVisible());
    EXPECT_EQ (m.updateCard->getBounds(), R (0, 0, 1440, 900));
    EXPECT_EQ (m.aboutPanel->getBounds(), R (0, 0, 1440, 900));
    EXPECT_EQ (m.deliveryStrip->getParentComponent(), m.statusBar.get());
    EXPECT_EQ (m.statusBar->deliveryStrip, m.deliveryStrip.get());

    // One deck by default: the one-deck layout, deck B hidden.
    EXPECT_EQ (m.topBar->getBounds(), R (0, 0, 1440, 54));
    // These are the one-deck rows of the layout table at 1440 x 900, so the component uses
    // mainLayout for its children.
    EXPECT_EQ (m.statusBar->getBounds(), R (0, 858, 1440, 42));
    EXPECT_EQ (m.waveformView->getBounds(), R (6, 56, 1428, 167));
    EXPECT_EQ (m.decks[0]->getBounds(), R (6, 228, 1181, 398));
    EXPECT_EQ (m.mixer->getBounds(), R (1193, 228, 241, 398));
    EXPECT_FALSE (m.decks[1]->isVisible());

    // The background is the window colour where no view covers it.
    const auto image = test::paintComponent (m);
    // x = 2 lies in the 6 px margin left of the waveform and decks, so this pixel shows only the
    // component's own background.
    EXPECT_TRUE (test::sameColour (image.getPixelAt (2, 400), Palette::window));
}

TEST_F (MainComponentTest, ExactlyOneModePanelFollowsTheMode)
{
    auto& m = make();
    // The array follows AppMode's values (Scratch, Slicer, Auto, Fx), so index i is the panel for
    // mode i. All four share the one panel rectangle of the one-deck layout.
    juce::Component* panels[] = { m.scratchPanel.get(), m.slicerPanel.get(), m.autoPanel.get(), m.fxPanel.get() };
    for (auto* p : panels)
        EXPECT_EQ (p->getBounds(), R (6, 632, 1428, 223));

    EXPECT_TRUE (m.autoPanel->isVisible());  // the controller starts in AUTO
    for (const auto mode : { AppMode::Scratch, AppMode::Slicer, AppMode::Fx, AppMode::Auto })
    {
        setMode (mode);
        // For each mode, exactly the panel at the mode's index is visible. The loop ends on Auto,
        // so switching back to the starting mode is checked too.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (panels[i]->isVisible(), i == (int) mode) << (int) mode << " panel " << i;
    }
}

TEST_F (MainComponentTest, SecondDeckAndItsMixerChannelFollowDualDeck)
{
    auto& m = make();
    // Deck B's bounds are recorded while it is still hidden in the one-deck layout, before it has
    // ever been shown.
    const auto oneDeckB = m.decks[1]->getBounds();
    for (auto* child : m.mixer->channel (1).children())
        EXPECT_FALSE (child->isVisible());

    // When the deck count changes, every child of the mixer's second channel follows it, along
    // with deck B and the two-deck layout.
    setDual (true);
    EXPECT_TRUE (m.decks[1]->isVisible());
    EXPECT_TRUE (m.mixer->twoDecks);
    for (auto* child : m.mixer->channel (1).children())
        EXPECT_TRUE (child->isVisible());
    EXPECT_EQ (m.decks[0]->getBounds(), R (6, 228, 535, 398));
    EXPECT_EQ (m.mixer->getBounds(), R (547, 228, 346, 398));
    EXPECT_EQ (m.decks[1]->getBounds(), R (899, 228, 535, 398));

    setDual (false);
    EXPECT_FALSE (m.decks[1]->isVisible());
    EXPECT_FALSE (m.mixer->twoDecks);
    EXPECT_EQ (m.decks[1]->getBounds(), R (899, 228, 535, 398));  // keeps its last bounds while hidden
    // The bounds after switching back differ from those recorded before deck B was first shown. So
    // setDual (false) hides deck B without laying it out again.
    EXPECT_NE (oneDeckB, R (899, 228, 535, 398));
    EXPECT_EQ (m.decks[0]->getBounds(), R (6, 228, 1181, 398));
}

TEST_F (MainComponentTest, FrameTicksOnlyShownViews)
{
    auto& m = make();
    using V = std::vector<juce::Component*>;
    // frameViews lists, in a fixed order, the waveform, the shown decks, the mixer, the status bar
    // and the one visible mode panel. Hidden deck B and the hidden panels are left out.
    EXPECT_EQ (m.frameViews(), (V { m.waveformView.get(), m.decks[0].get(), m.mixer.get(), m.statusBar.get(), m.autoPanel.get() }));

    setDual (true);
    setMode (AppMode::Slicer);
    EXPECT_EQ (m.frameViews(), (V { m.waveformView.get(), m.decks[0].get(), m.decks[1].get(), m.mixer.get(),
                                    m.statusBar.get(), m.slicerPanel.get() }));
    m.tickFrame();  // every view's tick runs headless
}

// Counting only counts its polls. A ManualClock replaces the platform clock for the whole test, so
// frame timing moves only through advanceMilliseconds.
TEST_F (MainComponentTest, ADisplayFrameRunsTheControllerTicksTheViewsAndPollsTheControls)
{
    struct Counting final : ControlPoll::Client
    {
        void poll() override  { ++polls; }
        int polls = 0;
    } client;
    platform::ManualClock clock;
    // The override must outlive every frame the component runs in this test, so it is declared
    // before make().
    const platform::ScopedClockOverride useClock (clock);
    auto& m = make();
    // SharedResourcePointer shares one ControlPoll among all live pointers, so this is the
    // instance the component polls through. The stack client is removed at the end so nothing
    // polls it after it is gone.
    const juce::SharedResourcePointer<ControlPoll> controlPoll;
    controlPoll->add (&client);
    // The controller's timer is started at its usual interval so the test can see it re-armed once
    // display frames take over.
    controller->startTimer (AppController::tickIntervalMs);

    // A MIDI action shows on the frame after it: the controller performs it, the views follow.
    controller->triggerAction (midiActionId (MidiAction::SlicerMode), true);
    // The MIDI light reads the router's message count, so bumping it makes this frame show input.
    ++controller->midiRouter.messageCount;
    // One frame runs the controller's pending work, ticks the shown views and polls the controls
    // once. The queued SlicerMode action switches the mode, the Slicer panel appears, the MIDI
    // button lights, and the client counts one poll.
    m.displayFrame();
    EXPECT_EQ (controller->mode, AppMode::Slicer);
    EXPECT_TRUE (m.slicerPanel->isVisible());
    EXPECT_TRUE (m.topBar->midi.getToggleState());
    EXPECT_EQ (client.polls, 1);

    // While frames keep coming, neither the controller's timer nor the controls' wakes in between.
    clock.advanceMilliseconds (16.7);
    m.displayFrame();
    EXPECT_EQ (client.polls, 2);
    // The controller's timer, started at tickIntervalMs, now runs at frameWatchIntervalMs, and so
    // does the control poll's. A second frame 16.7 ms later polled exactly once more.
    EXPECT_EQ (controller->getTimerInterval(), frameWatchIntervalMs);
    EXPECT_EQ (controlPoll->getTimerInterval(), frameWatchIntervalMs);
    // Undone by hand because the shared poll and the controller's timer outlive this test's
    // locals.
    controller->stopTimer();
    controlPoll->remove (&client);
}

// The tooltip window is created by mouseActive and removed on a display frame once the mouse has
// rested and no tip shows. Exactly tooltipRestMs of rest is not enough to remove it. A shown tip
// keeps it even after ten times that. Once the tip hides, the very next frame removes it.
TEST_F (MainComponentTest, TheTooltipWindowLivesWhileTheMouseMovesOrATipShows)
{
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    auto& m = make();
    EXPECT_EQ (m.tooltipWindow, nullptr) << "none before the mouse moves";

    m.mouseActive();
    ASSERT_NE (m.tooltipWindow, nullptr);
    // The window is a child of the component, not a desktop window, so it exists headless.
    EXPECT_EQ (m.tooltipWindow->getParentComponent(), &m);
    clock.advanceMilliseconds (MainComponent::tooltipRestMs);
    m.displayFrame();
    EXPECT_NE (m.tooltipWindow, nullptr) << "the mouse has not rested long enough";

    m.tooltipWindow->displayTip ({ 200, 200 }, "a tip");
    clock.advanceMilliseconds (10.0 * MainComponent::tooltipRestMs);
    m.displayFrame();
    ASSERT_NE (m.tooltipWindow, nullptr) << "a tip shows";

    m.tooltipWindow->hideTip();
    m.displayFrame();
    EXPECT_EQ (m.tooltipWindow, nullptr);

    m.mouseActive();
    EXPECT_NE (m.tooltipWindow, nullptr);
}

using test::RepaintRecorder;

// Auto-play is off, so the loaded 4 s source stays stopped until the test sends Play. Until then,
// nothing but settling should repaint.
TEST_F (MainComponentTest, AnIdleFrameRepaintsNothingInOneOrTwoDecksAndPlayingRepaints)
{
    controller->autoPlayOnLoad = false;
    test::giveSource (*controller, 0, "/music/beat.wav", 4.0);
    auto& m = make();
    juce::RectangleList<int> dirty;
    m.setVisible (true);  // so that repaints reach the recorder
    // The recorder set as the cached image receives the component's repaints, and their areas
    // build up in dirty. It is removed at the end so the component keeps no pointer to the local
    // list.
    m.setCachedComponentImage (new RepaintRecorder (dirty));

    // Two 800-sample channel buffers are the host's output for each simulated frame.
    std::vector<float> left (800), right (800);
    float* outputs[] = { left.data(), right.data() };
    juce::Image image (juce::Image::ARGB, 1440, 900, true);
    // frame returns true when the tick repainted nothing outside the status bar's DSP readout.
    // Otherwise it paints just the dirty region into a scratch image, so views that build caches
    // while painting have them before the next tick, and returns false.
    const auto frame = [&]
    {
        controller->engine.host().process (outputs, 2, 800);  // one 60 Hz frame of audio
        dirty.clear();
        m.tickFrame();
        // The DSP readout follows the measured load, which moves on its own.
        dirty.subtract (m.statusBar->dspArea + m.statusBar->getPosition());
        // The readout's area is taken in the component's coordinates by adding the bar's position,
        // since dirty is in those coordinates.
        if (dirty.isEmpty())
            return true;
        // As the window would: what was repainted is painted (views keep caches made in paint).
        juce::Graphics g (image);
        g.reduceClipRegion (dirty);
        m.paintEntireComponent (g, true);
        return false;
    };

    // All four modes with one and two decks. Each switch starts repaints, so every combination
    // first has to settle.
    for (const auto mode : { AppMode::Auto, AppMode::Scratch, AppMode::Slicer, AppMode::Fx })
        for (const bool dual : { false, true })
        {
            setMode (mode);
            setDual (dual);
            // With one deck, deck A's scope must be visible, so the quiet check covers a shown
            // scope. With two decks it may be hidden.
            ASSERT_TRUE (m.decks[0]->getScope().isVisible() || dual);
            // What the load and the change started settles (meters fall to zero), then stays still.
            int quiet = 0;
            // quiet counts consecutive repaint-free frames and resets on any repaint. The loop
            // stops at ten such frames or after 600 frames, which is ten seconds at 60 frames a
            // second.
            for (int i = 0; i < 600 && quiet < 10; ++i)
                quiet = frame() ? quiet + 1 : 0;
            ASSERT_EQ (quiet, 10) << "mode " << (int) mode << (dual ? ", two decks" : ", one deck") << ": "
                                  << dirty.getBounds().toString() << " never stops repainting";
            // Once settled, a further 60 frames must all be quiet. This catches periodic repaints
            // that fall outside the ten-frame window.
            for (int i = 0; i < 60; ++i)
                ASSERT_TRUE (frame()) << "frame " << i << " repainted " << dirty.getBounds().toString();
        }

    // Play goes to deck 0 through sendTransport. The next frame and the one after must both
    // repaint, and the second must include deck A, where the record turns.
    controller->sendTransport (0, TransportOp::Play);
    EXPECT_FALSE (frame());
    EXPECT_FALSE (frame()) << "a turning record repaints";
    EXPECT_TRUE (dirty.intersectsRectangle (m.decks[0]->getBounds()));
    // The recorder is detached before dirty and the image go out of scope.
    m.setCachedComponentImage (nullptr);
}

/** The glyphs drawn in one font. */
std::vector<test::DrawnGlyph> inFont (const std::vector<test::DrawnGlyph>& glyphs, const juce::Font& font)
{
    // Requires exact font equality, face and height. Fitted text drawn smaller is not matched;
    // inFontDownTo covers that case.
    std::vector<test::DrawnGlyph> found;
    for (const auto& g : glyphs)
        if (g.font == font)
            found.push_back (g);
    return found;
}

/** The glyphs drawn in a font's face at its height or smaller, down to `smallest`: a fitted text. */
std::vector<test::DrawnGlyph> inFontDownTo (const std::vector<test::DrawnGlyph>& glyphs, const juce::Font& font, float smallest)
{
    // Matches on the typeface pointer and a height from smallest up to the font's own, both
    // inclusive, so text shrunk to fit its area is still found. For example, with nameFont at
    // 15.66 px and a smallest of 12, uiBold glyphs from 12 to 15.66 px high are kept.
    std::vector<test::DrawnGlyph> found;
    for (const auto& g : glyphs)
        if (g.font.getTypefacePtr() == font.getTypefacePtr() && g.font.getHeight() <= font.getHeight()
            && g.font.getHeight() >= smallest)
            found.push_back (g);
    return found;
}

/** A line drawn whole (a glyph for every character but blanks), or cut with dots at its end. */
::testing::AssertionResult wholeOrCutWithDots (const std::vector<test::DrawnGlyph>& glyphs, const juce::String& text)
{
    // Blanks draw no glyph, so the count is compared with the text less its spaces: "94.00 BPM"
    // needs 8 glyphs. A shorter run passes only when endsWithEllipsis finds dots at its end.
    if (glyphs.size() == (size_t) text.removeCharacters (" ").length() || test::endsWithEllipsis (glyphs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << glyphs.size() << " glyphs of \"" << text << "\" without dots at the end";
}

/** What a view's own paint draws, children aside. */
std::vector<test::DrawnGlyph> glyphsOf (juce::Component& view)
{
    // Calls paint directly into a recorder sized to the view. Children are not drawn, so their
    // text cannot be taken for this view's.
    return test::recordGlyphs (view.getWidth(), view.getHeight(), [&view] (juce::Graphics& g) { view.paint (g); });
}

// The longest texts the bars face are set before any view is built: a very long file name for the
// status and deck A's header, the Failed drag state, and a stopped source. Each size and deck
// count then gets a fresh component.
TEST_F (MainComponentTest, BarTextsStayInTheirOwnAreasAtTheWindowsSizes)
{
    controller->autoPlayOnLoad = false;
    const juce::String name ("Breakbeat from the crate, side B, track 7 (dusty 45 edit, pitched down, mono)");
    test::giveSource (*controller, 0, "/music/" + name + ".wav", 4.0);
    controller->setStatus (StatusKind::Ready, "Loaded " + name + " - 94.00 BPM");
    controller->dragState = DragFileState::Failed;  // the longest state line
    const auto statusFont = makeFont (TypefaceSlot::uiSemiBold, 16.74f);
    const auto nameFont = makeFont (TypefaceSlot::uiBold, 15.66f);
    const auto timeFont = makeFont (TypefaceSlot::mono, 15.0f);
    const auto tempoFont = makeFont (TypefaceSlot::mono, 13.0f);
    const auto tileTitleFont = makeFont (TypefaceSlot::display, 12.5f);
    const auto stateFont = makeFont (TypefaceSlot::mono, 11.5f);

    // The sizes run from the minimum window to 1920 x 1160. setDual comes before make(), so each
    // new component starts with that deck count.
    for (const auto size : { juce::Point<int> (1180, 760), { 1440, 900 }, { 1600, 980 }, { 1920, 1160 } })
        for (const bool dual : { false, true })
        {
            setDual (dual);
            auto& m = make();
            m.setSize (size.x, size.y);
            const auto where = juce::String (size.x) + " x " + juce::String (size.y) + (dual ? ", two decks" : ", one deck");

            // The status text ends with dots in its own area, left of the tempo caption.
            auto& bar = *m.statusBar;
            // The text area must lie between the badge and the tempo caption before its glyphs are
            // checked against it.
            EXPECT_LE (bar.textArea().getRight(), bar.tempoArea.getX()) << where;
            EXPECT_GE (bar.textArea().getX(), bar.badgeArea().getRight()) << where;
            // Glyphs are matched by face and a height range, so a status line shrunk toward
            // smallestMessageHeight still counts. It must not be empty, must stay in the text
            // area, and must be whole or end in dots.
            const auto status = inFontDownTo (glyphsOf (bar), statusFont, StatusBar::smallestMessageHeight);
            EXPECT_TRUE (test::allInside (status, bar.textArea())) << where;
            EXPECT_FALSE (status.empty()) << where;
            EXPECT_TRUE (wholeOrCutWithDots (status, controller->statusText)) << where;

            // The deck headers: the record's name cut with dots, the time and the tempo in theirs.
            for (int d = 0; d < (dual ? 2 : 1); ++d)
            {
                auto& deck = *m.decks[(size_t) d];
                // The layout is recomputed from the deck's own size, side and button needs, the
                // inputs the deck lays out with, to get the name, time and tempo areas.
                const auto l = deckLayout (deck.getWidth(), deck.getHeight(), d == 1, deck.buttonNeeds());
                const auto glyphs = glyphsOf (deck);
                const auto title = inFontDownTo (glyphs, nameFont, DeckComponent::smallestNameHeight);
                EXPECT_TRUE (test::allInside (title, l.name)) << where << ", deck " << d;
                // Deck B has no source in this test, so its title may draw nothing. When a name
                // shows, it is whole or cut with dots.
                EXPECT_TRUE (title.empty() || wholeOrCutWithDots (title, deck.recordName())) << where << ", deck " << d;
                EXPECT_TRUE (test::allInside (inFont (glyphs, timeFont), l.time)) << where << ", deck " << d;
                EXPECT_TRUE (test::allInside (inFont (glyphs, tempoFont), l.tempo)) << where << ", deck " << d;
            }

            // The drag tile's title and state line.
            auto& tile = m.deliveryStrip->tile;
            // The tile's areas are float rectangles. getSmallestIntegerContainer rounds them
            // outwards so the glyph checks work in whole pixels.
            const auto tileGlyphs = glyphsOf (tile);
            EXPECT_TRUE (test::allInside (inFont (tileGlyphs, tileTitleFont), tile.titleArea().getSmallestIntegerContainer())) << where;
            const auto state = inFontDownTo (tileGlyphs, stateFont, DragToDawButton::smallestStateHeight);
            EXPECT_TRUE (test::allInside (state, tile.stateLineArea().getSmallestIntegerContainer())) << where;
            EXPECT_FALSE (state.empty()) << where;
        }
}

/** The window's sizes the texts are checked at: the minimum, 1366 x 768 less the desktop's
    panels, the default size, and a 1920 x 1080 screen at 130 %. */
const juce::Point<int> windowSizes[] = { { 1180, 760 }, { 1326, 760 }, { 1600, 980 }, { 1477, 830 } };

// Builds the failure label, for example "1326 x 760, two decks".
juce::String sizeText (juce::Point<int> size, bool dual)
{
    return juce::String (size.x) + " x " + juce::String (size.y) + (dual ? ", two decks" : ", one deck");
}

// Each message is set as an Error status at each window size. Its shown glyphs are read back as
// lines and must keep every word unbroken. The full text is the tooltip over the text area, while
// the caption has none.
TEST_F (MainComponentTest, StatusMessagesKeepTheirWordsAndTheWholeTextIsTheStatusTooltip)
{
    const juce::String messages[] = {
        noAudioOutputText (stoppedDeviceText ("JACK", "system")),
        damagedFileMessage ("/music/take.wav"),
        unsupportedFileMessage,
        folderMessage,
        "Ready - acapella take 3 (dry, no reverb) 120.wav  |  120.00 BPM (estimated, low confidence - please check)",
    };
    // Only the one-deck component is built, since the status bar's width does not depend on the
    // decks.
    for (const auto size : windowSizes)
    {
        auto& m = make();
        m.setSize (size.x, size.y);
        auto& bar = *m.statusBar;
        for (const auto& message : messages)
        {
            controller->setStatus (StatusKind::Error, message);
            const auto where = sizeText (size, false) + ": " + message;
            // Takes the glyphs that start in the text area; allInside then fails any that reach
            // past it.
            const auto shown = test::glyphsStartingIn (glyphsOf (bar), bar.textArea());
            EXPECT_TRUE (test::allInside (shown, bar.textArea())) << where;
            auto whole = false;
            // keepsItsWords sets whole when the complete message was read back. The size check
            // below makes that mandatory from 1326 px wide.
            EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (shown, message), message, &whole)) << where;
            // From 1326 px on every message is shown whole; below, its start, with its whole text
            // over it as the tooltip.
            if (size.x >= 1326)
                EXPECT_TRUE (whole) << where;
            // The text area's centre gives the full message whether or not the bar had to cut it.
            EXPECT_EQ (bar.tooltipAt (bar.textArea().getCentre()), message) << where;
            EXPECT_EQ (bar.tooltipAt (bar.captionArea.getCentre()), juce::String()) << where;
        }
    }
}

// Both decks get a source with each name in turn, then every window size and deck count builds a
// component. The header's buttons, title and time are checked against deckLayout, and the name
// against its own area.
TEST_F (MainComponentTest, DeckTitlesKeepRoomForTheRecordsNameBesideTheHeadersButtons)
{
    controller->autoPlayOnLoad = false;
    const auto nameFont = makeFont (TypefaceSlot::uiBold, 15.66f);
    const auto timeFont = makeFont (TypefaceSlot::mono, 15.0f);
    // The second name is non-ASCII UTF-8 text. Only its glyph count and area are checked, not its
    // words; word checks are made for the name starting with "Moscow" alone.
    const juce::String names[] = { "Moscow nights extended club version 124",
                                   juce::CharPointer_UTF8 ("\xe5\x8c\x97\xe4\xba\xac\xe7\x9a\x84\xe5\xa4\x9c\xe6\x99\x9a-"
                                                           "\xe4\xb8\x80\xe9\xa6\x96\xe5\xbe\x88\xe9\x95\xbf\xe7\x9a\x84\xe6\xad\x8c-120") };
    for (const auto& name : names)
    {
        for (int d = 0; d < 2; ++d)
        {
            // A decoded result is handed straight to handleSourceDecoded, so no file is read. The
            // source is a silent 2-channel buffer of 4800 frames at 48000 Hz, which is 0.1 s.
            SourceLoader::Result r;
            r.deck = d;
            r.path = "/music/" + name + ".wav";
            r.source = SourceAudio::build (juce::AudioBuffer<float> (2, 4800), 48000.0, name, r.path).source;
            controller->handleSourceDecoded (r);
        }
        controller->setDeckBMode (1);

        for (const auto size : windowSizes)
            for (const bool dual : { false, true })
            {
                setDual (dual);
                auto& m = make();
                m.setSize (size.x, size.y);
                // Deck B is checked only when two decks show. Its header has a mirror button,
                // which is placed first in its row.
                for (int d = 0; d < (dual ? 2 : 1); ++d)
                {
                    auto& deck = *m.decks[(size_t) d];
                    const auto where = sizeText (size, dual) + ", deck " + juce::String (d) + ": " + name;
                    const auto l = deckLayout (deck.getWidth(), deck.getHeight(), d == 1, deck.buttonNeeds());

                    // The header's buttons whole and apart, between the title and the time.
                    std::vector<juce::TextButton*> buttons { &deck.getVinylButton(), &deck.getLoadButton(), &deck.getEjectButton() };
                    if (d == 1)
                        buttons.insert (buttons.begin(), &deck.getMirrorButton());
                    EXPECT_TRUE (test::buttonsUsable (deck, buttons)) << where;
                    // The buttons sit strictly between the title's right edge and the time area:
                    // the first at or after the title, the last ending by the time's start.
                    EXPECT_LE (l.title.getRight(), buttons.front()->getX()) << where;
                    EXPECT_LE (buttons.back()->getRight(), l.time.getX()) << where;

                    // The title keeps its least width; the name shows at least its first ten
                    // characters, in its own area, its words whole.
                    EXPECT_GE (l.title.getWidth(), deckTitleLeast) << where;
                    const auto glyphs = glyphsOf (deck);
                    const auto title = inFontDownTo (glyphs, nameFont, DeckComponent::smallestNameHeight);
                    EXPECT_TRUE (test::allInside (title, l.name)) << where;
                    // At least ten glyphs of the name show, however narrow the deck gets.
                    EXPECT_GE (title.size(), 10u) << where;
                    if (name.startsWith ("Moscow"))
                        EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (title, name), name)) << where;
                    EXPECT_TRUE (test::allInside (inFont (glyphs, timeFont), l.time)) << where;
                }
            }
    }
}

/** The glyphs of a child's own paint, in its parent's coordinates. */
std::vector<test::DrawnGlyph> glyphsInParent (juce::Component& child)
{
    // glyphsOf records in the child's own coordinates. Shifting each ink box by the child's
    // position makes glyphs of siblings comparable.
    auto glyphs = glyphsOf (child);
    for (auto& g : glyphs)
        g.ink = g.ink.translated ((float) child.getX(), (float) child.getY());
    return glyphs;
}

/** The least horizontal room between the ink of two runs of glyphs, the first left of the second. */
float inkGap (const std::vector<test::DrawnGlyph>& left, const std::vector<test::DrawnGlyph>& right)
{
    // Starting values of minus and plus 1e9 make an empty run give a very large gap, so an empty
    // side does not fail the gap check. For example, left ink ending at 100.5 and right ink
    // starting at 103 gives 2.5.
    auto leftEnd = -1.0e9f, rightStart = 1.0e9f;
    for (const auto& g : left)
        leftEnd = std::max (leftEnd, g.ink.getRight());
    for (const auto& g : right)
        rightStart = std::min (rightStart, g.ink.getX());
    return rightStart - leftEnd;
}

// At each window size, with one deck, the AUTO ticker gets three schedule entries and each cell's
// label is checked. Then come the "cuts from" row, every Scratch knob's name, and the note of the
// empty lane.
TEST_F (MainComponentTest, PanelTextsKeepTheirWordsAndStayClearOfEachOther)
{
    for (const auto size : windowSizes)
    {
        auto& m = make();
        m.setSize (size.x, size.y);
        const auto where = sizeText (size, false);

        // NOW CUTTING: the cells' labels broken at blanks only.
        auto& ticker = m.autoPanel->ticker;
        // Makes an entry with one bar per label, so a two-label entry spans two bars.
        const auto entry = [] (int deck, std::int64_t id, juce::StringArray labels)
        {
            AutoScheduleEntry e;
            e.deck = deck;
            e.bars = labels.size();
            e.eventId = id;
            e.labels = std::move (labels);
            return e;
        };
        // Three entries, on decks 1, 1 and 0 with ids 1 to 3. Their labels mix long names, digits
        // after '#', a colon, a '>' and a "-" rest.
        ticker.show ({ entry (1, 1, { "SYNC ANSWER", "ANSWER" }), entry (1, 2, { "FORWARD FOUR #3,4", "FILL: TURN #7,8 >ECHO" }),
                       entry (0, 3, { "THREE-THREE-TWO #1,2", "FORWARD FOUR #5,6", "-", "BACKSPIN" }) },
                     0, true);
        const auto tickerGlyphs = glyphsOf (ticker);
        // The cells are laid out from the ticker's own items, progress and size, the inputs it
        // paints from, so each cell's box and text area match what was drawn.
        for (const auto& cell : layoutTicker (ticker.getItems(), ticker.getProgress(), ticker.getWidth(), ticker.getHeight()).cells)
        {
            // A "-" label is checked as the word "rest", which is what the ticker draws for it.
            const auto label = cell.label == "-" ? juce::String ("rest") : cell.label;
            const auto shown = test::glyphsStartingIn (tickerGlyphs, cell.box.getSmallestIntegerContainer());
            EXPECT_TRUE (test::allInside (shown, cell.textArea)) << where << ": " << label;
            EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (shown, label), label)) << where;
        }

        // CUTS FROM: the label and the waiting note whole, apart.
        auto& panel = *m.autoPanel;
        // Glyphs starting up to 2 px beside the row are picked up, then held to a 1 px widening.
        // Ink more than a pixel outside the row fails.
        const auto panelGlyphs = test::glyphsStartingIn (glyphsOf (panel), panel.cutsRow.expanded (2, 0));
        EXPECT_TRUE (test::allInside (panelGlyphs, panel.cutsRow.expanded (1, 0))) << where;  // a letter's ink may lean out by a hair
        auto whole = false;
        EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (panelGlyphs, "cuts from: (waiting for the analysis)"),
                                          "cuts from: (waiting for the analysis)", &whole)) << where;
        EXPECT_TRUE (whole) << where;
        // cutsLabelWidth marks where the label's part of the row ends. Glyphs starting left of it
        // are the label and the rest are the note; their inks must be at least 2 px apart.
        const auto labelEnd = panel.cutsRow.getX() + cutsLabelWidth;
        EXPECT_GE (inkGap (test::glyphsStartingIn (panelGlyphs, panel.cutsRow.withRight (labelEnd)),
                           test::glyphsStartingIn (panelGlyphs, panel.cutsRow.withLeft (labelEnd))), 2.0f) << where;

        // FEEL: every knob's name whole under its dial, 2 px or more from its neighbours'.
        auto& scratch = *m.scratchPanel;
        // Holds the previous knob's name glyphs, in panel coordinates, for the gap check.
        std::vector<test::DrawnGlyph> previous;
        for (int i = 0; i < scratch.knobs.size(); ++i)
        {
            auto& knob = *scratch.knobs[i];
            const auto label = knob.getLabel().toLowerCase();
            // strip().name is in the knob's coordinates; translating it by the knob's position
            // matches glyphsInParent.
            const auto nameArea = knob.strip().name.translated (knob.getX(), knob.getY());
            const auto name = test::glyphsStartingIn (glyphsInParent (knob), nameArea.expanded (2, 0));
            EXPECT_TRUE (test::allInside (name, nameArea.expanded (1, 0))) << where << ": " << label;
            EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (name, label), label, &whole)) << where;
            EXPECT_TRUE (whole) << where << ": " << label;
            // The gap to the previous name is skipped at i = 0, 6, 12 and so on, the first knob of
            // each group of six.
            if (i % 6 != 0)
                EXPECT_GE (inkGap (previous, name), 2.0f) << where << ": " << label;
            previous = name;
        }

        // The lane without a performance: its note inside the lane, its words whole or cut with dots.
        auto& lane = scratch.lane;
        // drawLane is called alone with the lane's size, so only the note of a lane without a
        // performance is recorded.
        const auto note = test::recordGlyphs (lane.getWidth(), lane.getHeight(),
                                              [&lane] (juce::Graphics& g) { lane.drawLane (g, lane.getWidth(), lane.getHeight()); });
        const juce::String noteText ("LOAD AUDIO TO GENERATE A PERFORMANCE");
        EXPECT_FALSE (note.empty()) << where;
        EXPECT_TRUE (test::allInside (note, lane.getLocalBounds())) << where;
        EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (note, noteText), noteText)) << where;
    }
}

/** The glyphs drawn in a font's face at its height or smaller, down to `smallest`, whose ink starts in an area. */
std::vector<test::DrawnGlyph> fittedIn (const std::vector<test::DrawnGlyph>& glyphs, const juce::Font& font, float smallest,
                                        juce::Rectangle<float> area)
{
    // Narrows inFontDownTo's result to the glyphs starting in area, rounded outwards to whole
    // pixels.
    return test::glyphsStartingIn (inFontDownTo (glyphs, font, smallest), area.getSmallestIntegerContainer());
}

/** A pattern on deck A's source whose start is at `anchor` seconds of it. */
CompiledPatternPtr patternAt (double anchor, double sourceSeconds)
{
    // Builds a stroke pattern at 120 BPM over the source, stores its start as a fraction of the
    // source, and compiles it again. For example, an anchor of 7.99 s in an 8 s source is stored
    // as 7.99 / 8 = 0.99875.
    auto pattern = test::makeStrokePattern (120.0, sourceSeconds)->pattern;
    pattern.anchor = anchor / sourceSeconds;
    return compilePattern (pattern, 120.0, sourceSeconds);
}

// An analysed 8 s source at 120 BPM gets a slice layout of its own. At each window size and deck
// count the test checks the drag tile's states, slice labels beside the PATTERN tag, the hover
// read-out, and the marks printed on each plinth.
TEST_F (MainComponentTest, TextsThatComeFromOutsideOrGrowKeepTheirWordsInTheirOwnAreas)
{
    controller->autoPlayOnLoad = false;
    constexpr double seconds = 8.0;
    test::giveAnalysedSource (*controller, "/music/loop.wav", seconds, true);
    controller->setTempo (120.0);
    // Sixteen slices from 0.18 to 0.36 s long, whose labels the lane has to fit, from note 1
    // (C#-2) on, then slices too narrow for a label.
    SliceLayout layout;
    // Boundaries are running sums. The first slice ends at 0.18 and the second 0.192 later at
    // 0.372. The sixteenth is 0.18 + 0.012 * 15 = 0.36 long, and the sixteen together end at 2.88
    // + 1.44 = 4.32 s.
    auto start = 0.0;
    for (int i = 0; i < 16; ++i)
        layout.boundaries.push_back (start += 0.18 + 0.012 * i);
    // Slices of 0.1 s follow until the last boundary reaches 7.8 s (seconds - 0.2). These are the
    // narrow slices that get no label.
    while (layout.boundaries.back() < seconds - 0.2)
        layout.boundaries.push_back (layout.boundaries.back() + 0.1);
    controller->slicerModel.setLayout (layout, false);
    // With a base note of 1, slice i is note 1 + i, which the expected labels spell as
    // midiNoteName (1 + i).
    controller->parameters().set (ParamId::SlicerBaseNote, 1.0f);

    const auto stateFont = makeFont (TypefaceSlot::mono, 11.5f);
    const auto sliceFont = makeFont (TypefaceSlot::mono, 10.5f);
    const auto tagFont = makeFont (TypefaceSlot::uiBold, 11.34f);
    const auto hoverFont = makeFont (TypefaceSlot::mono, 11.0f);
    const auto readout = juce::String ("19:59.99   1500.4.00");  // twenty minutes at 300 BPM

    for (const auto size : windowSizes)
        for (const bool dual : { false, true })
        {
            setDual (dual);
            auto& m = make();
            m.setSize (size.x, size.y);
            const auto where = sizeText (size, dual);

            // The drag tile's state line, in each of its longer states.
            auto& tile = m.deliveryStrip->tile;
            // The tile's text for each state depends on this format, so it is set before the
            // expected lines are built.
            controller->renderSettings.exportFormat = { ExportFileType::Wav, 32 };
            for (const auto state : { DragFileState::Failed, DragFileState::Ready, DragFileState::Rendering })
            {
                controller->dragState = state;
                // The expected line comes from dragStateLine with the same state, progress and
                // format the tile reads, so the check does not depend on the wording.
                const auto line = dragStateLine (state, controller->dragProgress(), controller->renderSettings.exportFormat);
                const auto shown = fittedIn (glyphsOf (tile), stateFont, DragToDawButton::smallestStateHeight, tile.stateLineArea());
                EXPECT_FALSE (shown.empty()) << where << ": " << line;
                EXPECT_TRUE (test::allInside (shown, tile.stateLineArea().getSmallestIntegerContainer())) << where << ": " << line;
                EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (shown, line), line)) << where;
            }

            // The lane in SCRATCH: each slice's label within its slice and clear of the PATTERN
            // tag, which stays whole inside the lane beside its line, at a slice's start or at the end.
            setMode (AppMode::Scratch);
            auto& view = *m.waveformView;
            // The view is reset before positions are read, so xOf works on a known view state for
            // each new component.
            view.resetView();
            const auto lane = view.laneArea();
            // The pattern starts first at the end of slice 8 (boundaries[7]), then 10 ms before
            // the source's end. This puts the tag beside a slice start and against the lane's
            // right end.
            for (const auto anchor : { layout.boundaries[7], seconds - 0.01 })
            {
                // Setting deck 0's compiled pattern on the engine directly is enough for
                // drawStaticLayer to draw its tag.
                controller->engine.deckPatterns[0] = patternAt (anchor, seconds);
                const auto glyphs = test::recordGlyphs (view.getWidth(), view.getHeight(), [&view] (juce::Graphics& g) { view.drawStaticLayer (g); });
                const auto tag = view.patternTagArea();
                const auto tagShown = test::glyphsStartingIn (inFont (glyphs, tagFont), lane.getSmallestIntegerContainer());
                // All seven glyphs of the tag, one per letter of PATTERN, must show inside the
                // lane.
                EXPECT_EQ (tagShown.size(), 7u) << where << ", pattern at " << anchor;
                EXPECT_TRUE (test::allInside (tagShown, tag.getSmallestIntegerContainer())) << where << ", pattern at " << anchor;
                EXPECT_TRUE (lane.contains (tag)) << where << ", pattern at " << anchor;

                for (int i = 0; i < 16; ++i)
                {
                    // Slice i runs from sliceStart (i) to boundaries[i]; xOf maps both to x. The
                    // label area must end by xe and stay clear of the tag.
                    const auto xs = view.xOf (controller->slicerModel.sliceStart (i)), xe = view.xOf (layout.boundaries[(size_t) i]);
                    // The expected label is the slice number, two blanks, then the note name.
                    const auto label = juce::String (i + 1) + "  " + midiNoteName (1 + i);
                    const auto area = view.sliceLabelArea (xs, xe, tag);
                    EXPECT_LE (area.getRight(), xe) << where << ", " << label;
                    EXPECT_FALSE (area.intersects (tag)) << where << ", " << label;
                    const auto shown = fittedIn (glyphs, sliceFont, WaveformView::smallestSliceLabelHeight, area);
                    EXPECT_TRUE (test::allInside (shown, area.getSmallestIntegerContainer())) << where << ", " << label;
                    // Where the tag leaves no room for "...", the label is left out.
                    if (area.getWidth() < (float) textWidth (sliceFont.withHeight (WaveformView::smallestSliceLabelHeight), "..."))
                        EXPECT_TRUE (shown.empty()) << where << ", " << label;
                    else
                        EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (shown, label), label)) << where << ", pattern at " << anchor;
                }
                // Whatever the per-slice areas say, no glyph of any slice label, at any fitted
                // height, may overlap the tag's box.
                for (const auto& g : inFontDownTo (glyphs, sliceFont, WaveformView::smallestSliceLabelHeight))
                    EXPECT_FALSE (g.ink.intersects (tag)) << where << ": a label's glyph at " << g.ink.toString() << " under the tag";
            }
            // Cleared so the hover check and the next component draw without a pattern.
            controller->engine.deckPatterns[0] = nullptr;

            // The hover read-out, whole inside the lane, at its right end too.
            view.hoverX = lane.getRight() - 4.0f;
            // The expected read-out is built from the time under the hover line and the
            // controller's tempo and grid offset, the values the overlay draws from.
            const auto text = hoverText (view.timeAt (view.hoverX), controller->bpm, controller->gridOffset);
            const auto hover = inFont (test::recordGlyphs (view.getWidth(), view.getHeight(), [&view] (juce::Graphics& g) { view.drawOverlay (g); }),
                                       hoverFont);
            // The glyph count must equal the read-out's non-blank characters, so nothing is cut
            // even 4 px from the lane's right end.
            EXPECT_EQ (hover.size(), (size_t) text.removeCharacters (" ").length()) << where << ": " << text;
            EXPECT_TRUE (test::allInside (hover, lane.getSmallestIntegerContainer())) << where << ": " << text;
            for (const auto x : { lane.getX() + 10.0f, lane.getRight() - 4.0f })
            {
                view.hoverX = x;
                // The box is measured for readout, the widest case (twenty minutes at 300 BPM). It
                // must stay in the lane, give the text 6 px of room, and not cover the line at x.
                // Near the right end, that puts it left of the line.
                const auto box = view.hoverBox (readout);
                EXPECT_TRUE (lane.contains (box)) << where << ": " << box.toString();
                EXPECT_GE (box.getWidth(), (float) textWidth (hoverFont, readout) + 6.0f) << where;
                EXPECT_FALSE (box.contains (x, box.getCentreY())) << where << ": the box over its line";
            }
            view.hoverX = -1.0f;

            // The marks on each plinth, in their boxes and clear of the resting arm.
            for (int d = 0; d < (dual ? 2 : 1); ++d)
            {
                auto& platter = m.decks[(size_t) d]->getPlatter();
                const auto& geo = platter.geometry();
                // The mark font comes from the platter's radius, the same geometry the platter
                // draws with.
                const auto markFont = platterMarkFont (geo.radius);
                const auto marks = test::recordGlyphs (platter.getWidth(), platter.getHeight(), [&platter] (juce::Graphics& g) { platter.drawBase (g); });
                // The arm is drawn alone on a transparent image at least 1 x 1, since a JUCE Image
                // needs a positive size. Its pixels are then compared with the marks' ink.
                juce::Image arm (juce::Image::ARGB, std::max (platter.getWidth(), 1), std::max (platter.getHeight(), 1), true, juce::SoftwareImageType());
                {
                    juce::Graphics g (arm);
                    platter.drawTonearm (g, false, false, 0.0, 0.0);
                }
                const std::pair<const char*, juce::Rectangle<float>> printed[] = { { antiSkateMarkText, geo.antiSkateMark }, { "SPEED", geo.speedMark } };
                for (const auto& [mark, box] : printed)
                {
                    // A mark may shrink to 75 % of the radius-derived font's height and still
                    // count as shown.
                    const auto shown = fittedIn (marks, markFont, 0.75f * markFont.getHeight(), box);
                    EXPECT_FALSE (shown.empty()) << where << ", deck " << d << ": " << mark;
                    EXPECT_TRUE (test::allInside (shown, box.getSmallestIntegerContainer())) << where << ", deck " << d << ": " << mark;
                    EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (shown, mark), mark)) << where << ", deck " << d;
                    auto underTheArm = 0;
                    for (const auto& g : shown)
                    {
                        // Each glyph's ink is rounded outwards and clipped to the arm image so
                        // getPixelAt stays in range. A pixel counts as under the arm at alpha 0x20
                        // (32 of 255) or more, so faint edges of the arm are ignored.
                        const auto ink = g.ink.getSmallestIntegerContainer().getIntersection (arm.getBounds());
                        for (int y = ink.getY(); y < ink.getBottom(); ++y)
                            for (int x = ink.getX(); x < ink.getRight(); ++x)
                                underTheArm += arm.getPixelAt (x, y).getAlpha() >= 0x20 ? 1 : 0;
                    }
                    EXPECT_EQ (underTheArm, 0) << where << ", deck " << d << ": pixels of " << mark << " under the resting arm";
                }
            }
        }
}

/** The glyphs of a label or toggle button inside its text area, the words of its text whole on their lines. */
::testing::AssertionResult fittedInside (juce::Component& view, juce::Rectangle<float> area, const juce::String& text)
{
    // Fails when nothing is drawn, then when any glyph leaves the area (passing on allInside's own
    // message), then when a word is broken across lines.
    const auto glyphs = glyphsOf (view);
    if (glyphs.empty())
        return ::testing::AssertionFailure() << "nothing drawn of \"" << text << "\"";
    if (auto inside = test::allInside (glyphs, area.getSmallestIntegerContainer()); ! inside)
        return inside;
    return test::keepsItsWords (test::readGlyphLines (glyphs, text), text);
}

// MidiPanel and RenderSettingsPanel are built on their own, apart from the main component, and the
// About card is painted through its free function. Long names and paths from outside must fit
// their areas with their words whole.
TEST_F (MainComponentTest, TextsFromOutsideInTheSettingsWindowsAndTheAboutCardKeepTheirWordsInTheirAreas)
{
    // The MIDI window at the size it opens at and narrowed, without devices and with one whose
    // name is long: the captions, the note, the device's name and the read-out.
    const juce::String device ("USB MIDI Interface With A Rather Long Name And Its Port MIDI 1 (hw:2,0,0)");
    const auto reading = "IN: " + describeMidiMessage (juce::MidiMessage::programChange (16, 127));
    for (const auto width : { 700, 460 })
        for (const bool withDevice : { false, true })
        {
            // The lister returns either no devices or the one long-named device. MidiPanel builds
            // its toggles from this list when constructed below.
            controller->midiInputLister = [withDevice, device]
            { return withDevice ? juce::Array<juce::MidiDeviceInfo> { { device, "a" } } : juce::Array<juce::MidiDeviceInfo>(); };
            // Built at 700 and 460 px wide and 620 high, then the indicator gets a program-change
            // read-out on channel 16 as its text.
            MidiPanel panel (*controller);
            panel.setSize (width, 620);
            panel.indicator.setText (reading, juce::dontSendNotification);
            const auto where = juce::String (width) + (withDevice ? " px, a device" : " px, no device");

            const auto glyphs = glyphsOf (panel);
            const std::pair<juce::String, juce::Rectangle<int>> captions[] = {
                { "MIDI inputs", panel.inputsArea }, { "Settings", panel.settingsArea }, { MidiPanel::mappingsCaption, panel.mappingsArea } };
            // Captions are drawn in upper case, so the read-back is compared with
            // caption.toUpperCase().
            for (const auto& [caption, section] : captions)
            {
                const auto area = panel.captionArea (section);
                const auto shown = test::glyphsStartingIn (glyphs, area);
                EXPECT_FALSE (shown.empty()) << where << ": " << caption;
                EXPECT_TRUE (test::allInside (shown, area)) << where << ": " << caption;
                EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (shown, caption.toUpperCase()), caption.toUpperCase())) << where;
            }
            // With a device, exactly one toggle must exist and its text must fit its text area.
            // Without one, the no-devices note is checked in its own area.
            if (withDevice)
            {
                ASSERT_EQ (panel.deviceToggles.size(), 1) << where;
                auto& toggle = *panel.deviceToggles[0];
                EXPECT_TRUE (fittedInside (toggle, toggleTextArea (toggle), device)) << where;
            }
            else
            {
                const auto note = test::glyphsStartingIn (glyphs, panel.noDevicesArea());
                EXPECT_TRUE (test::allInside (note, panel.noDevicesArea())) << where;
                EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (note, MidiPanel::noDevicesText), MidiPanel::noDevicesText)) << where;
            }
            auto& indicator = panel.indicator;
            // The indicator's text area is its local bounds less the look and feel's label border,
            // the inset a JUCE label draws inside.
            EXPECT_TRUE (fittedInside (indicator, look.getLabelBorderSize (indicator).subtractedFrom (indicator.getLocalBounds()).toFloat(),
                                       reading)) << where;
        }

    // The export folder in the render settings, and the log's path on the About card, from a
    // user's folders that are deep.
    const auto deep = home.folder().getChildFile ("a rather long folder name/with another one inside it/and a third for good measure");
    // The export folder sits three long folder names below the home folder, so its full path is
    // far wider than a short name. It must fit the label with its words whole, and it is also the
    // label's tooltip.
    controller->exportFolder = deep.getChildFile ("Renders of the scratch sessions");
    RenderSettingsPanel renderSettings (*controller);
    auto& folder = renderSettings.folderLabel;
    EXPECT_TRUE (fittedInside (folder, look.getLabelBorderSize (folder).subtractedFrom (folder.getLocalBounds()).toFloat(),
                               controller->exportFolder.getFullPathName()));
    EXPECT_EQ (folder.getTooltip(), controller->exportFolder.getFullPathName());

    ::setenv ("XDG_CONFIG_HOME", deep.getFullPathName().toRawUTF8(), 1);
    // The card is laid out for the minimum window. XDG_CONFIG_HOME is set to the deep folder
    // before painting, for the path the log line shows.
    const auto card = aboutGeometry (1180, 760).card;
    const auto logFont = aboutLogFont();
    const auto log = inFontDownTo (test::recordGlyphs (1180, 760, [card] (juce::Graphics& g) { paintAboutCard (g, card); }), logFont,
                                   smallestAboutLogHeight);
    // The right column starts 38 % of the card's width in, plus 20 px, and ends 60 px short of the
    // card's right edge. For a 1000 px card: left = 380, the column starts 400 px in, and its
    // width is 1000 - 380 - 80 = 540.
    const auto left = card.getWidth() * 38 / 100;
    const juce::Rectangle<int> rightColumn (card.getX() + left + 20, card.getY(), card.getWidth() - left - 80, card.getHeight());
    EXPECT_FALSE (log.empty());
    EXPECT_TRUE (test::allInside (log, rightColumn));
    EXPECT_TRUE (test::keepsItsWords (test::readGlyphLines (log, aboutLogLine()), aboutLogLine())) << aboutLogLine();
}

/** The visible children of a view whose bounds overlap, named by their bounds; empty when none do. */
juce::String overlappingChildren (juce::Component& view)
{
    // Only visible children with non-empty bounds count, so hidden or zero-size controls are not
    // reported as overlaps.
    juce::Array<juce::Component*> shown;
    for (auto* child : view.getChildren())
        if (child->isVisible() && ! child->getBounds().isEmpty())
            shown.add (child);
    // Pairs are tried in child order. The first overlap found is returned, named by both bounds,
    // so a failure shows one pair at a time.
    for (int i = 0; i < shown.size(); ++i)
        for (int j = i + 1; j < shown.size(); ++j)
            if (shown[i]->getBounds().intersects (shown[j]->getBounds()))
                return shown[i]->getBounds().toString() + " and " + shown[j]->getBounds().toString();
    return {};
}

// Checks three window sizes with both deck counts. Bar buttons must be whole and wide enough, each
// deck's transport row must be in order, mixer controls must not overlap and must keep least
// sizes, and the AUTO panel's idle lines and rows must stack.
TEST_F (MainComponentTest, AtTheWindowsSizesEveryButtonKnobAndLineKeepsItsPlace)
{
    for (const auto size : { juce::Point<int> (1180, 760), { 1326, 760 }, { 1600, 980 } })
        for (const bool dual : { false, true })
        {
            setDual (dual);
            auto& m = make();
            m.setSize (size.x, size.y);
            const auto where = juce::String (size.x) + " x " + juce::String (size.y) + (dual ? ", two decks" : ", one deck");

            // Every button of the bars is whole, and as wide as its label.
            auto& top = *m.topBar;
            // buttonsUsable is asked about every button of the top bar at once, so one failure
            // message covers the whole row.
            EXPECT_TRUE (test::buttonsUsable (top, { &top.autoTab, &top.scratchTab, &top.slicerTab, &top.fxTab, &top.oneDeck,
                                                     &top.twoDecks, &top.loadAudio, &top.open, &top.save, &top.undo,
                                                     &top.redo, &top.midi, &top.audio, &top.help })) << where;
            // Each mode tab must be at least as wide as it needs at its own height.
            for (const auto* tab : { &top.autoTab, &top.scratchTab, &top.slicerTab, &top.fxTab })
                EXPECT_GE (tab->getWidth(), tab->neededWidth (tab->getHeight())) << where;
            auto& bar = *m.statusBar;
            EXPECT_TRUE (test::buttonsUsable (bar, { &bar.tap, &bar.halve, &bar.doubleTempo, &bar.est })) << where;
            auto& strip = *m.deliveryStrip;
            EXPECT_TRUE (test::buttonsUsable (strip, { &strip.rec, &strip.patternButton, &strip.takeButton, &strip.autoButton,
                                                       &strip.formatButton, &strip.exportButton })) << where;
            // The message area must end at least 8 px before the tempo caption starts.
            EXPECT_GE (bar.tempoArea.getX() - bar.messageArea.getRight(), 8) << where;

            // Each deck's transport buttons: side by side, each as wide as its label.
            for (int d = 0; d < (dual ? 2 : 1); ++d)
            {
                auto& deck = *m.decks[(size_t) d];
                const auto l = deckLayout (deck.getWidth(), deck.getHeight(), d == 1, deck.buttonNeeds());
                // The same needs the layout was computed with; only the first six entries, play to
                // brake, are compared.
                const auto needs = deck.buttonNeeds();
                const juce::Rectangle<int> row[] = { l.play, l.cue, l.restart, l.rev, l.loop, l.brake, l.start, l.stop, l.brakeTime };
                for (size_t i = 0; i < std::size (row); ++i)
                {
                    if (i < 6)  // the buttons are 2 px narrower than their part of the row at either side
                        EXPECT_GE (row[i].getWidth() + 4, needs.buttons[i]) << where << ", deck " << d << ", button " << i;
                    // Parts must follow left to right without overlap, and the last one,
                    // brakeTime, must end within the deck.
                    if (i > 0)
                        EXPECT_LE (row[i - 1].getRight(), row[i].getX()) << where << ", deck " << d << ", part " << i;
                }
                EXPECT_LE (l.brakeTime.getRight(), deck.getWidth()) << where;
            }

            // The mixer: no control over another, every knob's dial at least 60 % of the 42 px
            // a channel knob has at 1600 x 980.
            EXPECT_EQ (overlappingChildren (*m.mixer), juce::String()) << where;
            // dynamic_cast keeps only the ParamKnob children that are shown; other mixer children
            // are skipped.
            for (auto* child : m.mixer->getChildren())
                if (auto* knob = dynamic_cast<ParamKnob*> (child); knob != nullptr && knob->isVisible())
                {
                    const auto& dial = knob->getSlider();
                    // 26 px is the floor for the smaller side of each dial.
                    EXPECT_GE (std::min (dial.getWidth(), dial.getHeight()), 26) << where << ", knob at " << knob->getBounds().toString();
                }
            for (int d = 0; d < (dual ? 2 : 1); ++d)
            {
                auto& channel = m.mixer->channel (d);
                EXPECT_GE (channel.fader->getHeight(), 184) << where;  // 60 % of its 307 px at 1600 x 980
                // The cue button of every shown channel must be at least 32 px wide.
                EXPECT_GE (channel.cue->getWidth(), 32) << where;
            }

            // NOW CUTTING: the instructions in lines one below the other inside the ticker, drawn
            // in their lines, and the ticker clear of the rows under it.
            auto& panel = *m.autoPanel;
            auto& ticker = panel.ticker;
            // idleLines gives the instruction lines the ticker draws when nothing is scheduled, as
            // boxes in the ticker's coordinates; there must be at least two.
            const auto fitted = ticker.idleLines();
            ASSERT_GE (fitted.lines.size(), 2u) << where;
            // Lines must lie inside the ticker less 8 px at the sides and 6 px at top and bottom.
            const auto inside = ticker.getLocalBounds().reduced (8, 6).toFloat();
            for (size_t i = 0; i < fitted.lines.size(); ++i)
            {
                EXPECT_TRUE (inside.contains (fitted.lines[i].box)) << where << ", line " << i;
                if (i > 0)
                    EXPECT_LE (fitted.lines[i - 1].box.getBottom(), fitted.lines[i].box.getY()) << where << ", line " << i;
            }
            const auto glyphs = glyphsOf (ticker);
            EXPECT_FALSE (glyphs.empty()) << where;
            // Every glyph must sit within half a pixel of some line's box, so nothing is drawn
            // outside the fitted lines.
            for (const auto& glyph : glyphs)
                EXPECT_TRUE (std::any_of (fitted.lines.begin(), fitted.lines.end(), [&glyph] (const auto& line)
                                          { return line.box.expanded (0.5f).contains (glyph.ink); }))
                    << where << ": a glyph at " << glyph.ink.toString() << " outside its line";
            // Ticker, chops row, cuts row and home section must stack top to bottom without
            // overlapping.
            const juce::Rectangle<int> rows[] = { ticker.getBounds(), panel.chopsRow, panel.cutsRow, panel.homeSection };
            for (size_t i = 1; i < std::size (rows); ++i)
                EXPECT_LE (rows[i - 1].getBottom(), rows[i].getY()) << where << ", row " << i;
        }
}

TEST_F (MainComponentTest, MidiLightStaysOnWhileInputArrivesAndGoesOutSixFramesLater)
{
    auto& m = make();
    auto& count = controller->midiRouter.messageCount;
    const auto lit = [&] { return m.topBar->midi.getToggleState(); };

    // With no message counted yet, the light starts off.
    m.tickFrame();
    EXPECT_FALSE (lit());
    // Ten frames, each with a new message. The light is on for every one, so it does not blink
    // while input keeps arriving.
    for (int frame = 0; frame < 10; ++frame)
    {
        ++count;
        m.tickFrame();
        EXPECT_TRUE (lit()) << frame;
    }
    // After input stops, frames 1 to 5 stay lit and frame 6 is the first dark one.
    for (int frame = 1; frame <= 6; ++frame)
    {
        m.tickFrame();
        EXPECT_EQ (lit(), frame < 6) << frame;
    }
    // With no further input, the light stays off.
    m.tickFrame();
    EXPECT_FALSE (lit());
}

TEST_F (MainComponentTest, UndoAndRedoButtonsFollowTheUndoManager)
{
    auto& m = make();
    EXPECT_FALSE (m.topBar->undo.isEnabled());
    EXPECT_FALSE (m.topBar->redo.isEnabled());

    // The buttons follow the undo manager only after the message loop runs, so the test pumps for
    // up to 2000 ms until undo becomes enabled.
    controller->setSeed (77, true);
    ASSERT_TRUE (test::pumpUntil ([&] { return m.topBar->undo.isEnabled(); }, 2000));
    EXPECT_FALSE (m.topBar->redo.isEnabled());

    EXPECT_TRUE (m.keyPressed (juce::KeyPress ('z', K::commandModifier, 0)));
    // Undo returns the seed to the value it had before setSeed.
    EXPECT_EQ (controller->seed, 0x5EED1234u);
    ASSERT_TRUE (test::pumpUntil ([&] { return m.topBar->redo.isEnabled(); }, 2000));
    EXPECT_FALSE (m.topBar->undo.isEnabled());

    // Ctrl+Shift+Z is redo; the key's upper-case character does not change the mapping.
    EXPECT_TRUE (m.keyPressed (juce::KeyPress ('Z', K::commandModifier | K::shiftModifier, 0)));
    EXPECT_EQ (controller->seed, 77u);
    // Ctrl+Shift+Y maps to no action, so keyPressed returns false and the key is not consumed.
    EXPECT_FALSE (m.keyPressed (juce::KeyPress ('y', K::commandModifier | K::shiftModifier, 0)));
}

TEST_F (MainComponentTest, KeysActOnTheControllerAndModeKeysOnlyNotifyOnAChange)
{
    auto& m = make();
    // The listener counts state notifications, to show that a mode key notifies only when the mode
    // really changes.
    test::CountingListener counter;
    controller->addListener (&counter);

    EXPECT_TRUE (m.keyPressed (juce::KeyPress ('2', K::altModifier, 0)));
    EXPECT_EQ (controller->mode, AppMode::Scratch);
    EXPECT_EQ (counter.states, 1);
    EXPECT_TRUE (m.scratchPanel->isVisible());
    // The repeated Alt+2 is still consumed because it maps to a mode shortcut, but the mode is
    // already Scratch, so no notification follows.
    EXPECT_TRUE (m.keyPressed (juce::KeyPress ('2', K::altModifier, 0)));  // consumed, nothing changes
    EXPECT_EQ (counter.states, 1);
    // Alt+5 is not a shortcut, so it is not consumed.
    EXPECT_FALSE (m.keyPressed (juce::KeyPress ('5', K::altModifier, 0)));

    // Drains commands queued earlier, so the next count is only what the space key queued.
    test::takeQueuedCommands (*controller);
    EXPECT_TRUE (m.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (test::takeQueuedCommands (*controller), 1);
    // Ctrl+Space maps to no action: it is not consumed and queues nothing.
    EXPECT_FALSE (m.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, K::commandModifier, 0)));
    EXPECT_EQ (test::takeQueuedCommands (*controller), 0);

    EXPECT_TRUE (m.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));  // no learn running: nothing visible
    // Ctrl+R toggles recording. With no audio loaded, the controller answers with an error status
    // instead of starting.
    EXPECT_TRUE (m.keyPressed (juce::KeyPress ('r', K::commandModifier, 0)));
    EXPECT_EQ (controller->statusKind, StatusKind::Error);  // nothing loaded to record from
    EXPECT_EQ (controller->statusText, "Load audio before recording a take.");
    EXPECT_FALSE (m.keyPressed (juce::KeyPress ('r', K::shiftModifier, 0)));
    controller->removeListener (&counter);
}

TEST_F (MainComponentTest, DropsLoadTheFirstUsableFileOnTheDeckUnderThePointer)
{
    auto& m = make();
    const auto text = home.folder().getChildFile ("notes.txt");
    text.replaceWithText ("hello");
    const auto wav = writeWav ("beat.wav", 0.5);

    // A drag is taken when its list holds something usable, even after a text file. A project file
    // is recognised by its extension alone; this path does not exist.
    EXPECT_TRUE (m.isInterestedInFileDrag ({ text.getFullPathName(), wav.getFullPathName() }));
    EXPECT_TRUE (m.isInterestedInFileDrag ({ "/x/set.TORNADISK" }));

    setDual (true);
    // In the two-deck layout, x = 1000 falls in deck B (899 to 1433), so the drop target is 1.
    m.fileDragEnter ({ wav.getFullPathName() }, 1000, 300);
    EXPECT_EQ (m.dropTarget, 1);
    // The text file is passed over and the wav loads on deck 1. The drop clears the target back to
    // -1 and the status turns to Loading.
    m.filesDropped ({ text.getFullPathName(), wav.getFullPathName() }, 1000, 300);
    EXPECT_EQ (m.dropTarget, -1);
    EXPECT_EQ (controller->deckSlot (1).path, wav.getFullPathName());
    EXPECT_EQ (controller->statusKind, StatusKind::Loading);

    // x = 100 is in deck A, so the same file goes to deck 0.
    m.filesDropped ({ wav.getFullPathName() }, 100, 300);
    EXPECT_EQ (controller->deckSlot (0).path, wav.getFullPathName());
}

TEST_F (MainComponentTest, ADropWithNothingToLoadIsAnsweredWithTheReason)
{
    auto& m = make();
    const auto text = home.folder().getChildFile ("notes.txt");
    text.replaceWithText ("hello");
    const auto folder = home.folder().getChildFile ("Beats");
    ASSERT_TRUE (folder.createDirectory());
    const auto wav = writeWav ("beat.wav", 0.5);
    const juce::String refusedFile ("Could not decode this file.\nTry WAV, AIFF, FLAC or MP3.");
    const juce::String refusedFolder ("This is a folder, not an audio file.\nChoose an audio file inside it.");

    // The log names the first dropped item and adds "(and N more)" for the rest; three items give
    // "and 2 more". The status text follows the first item's kind: a folder or an unsupported
    // file.
    const struct { juce::StringArray dropped; juce::String logged, status; } cases[] {
        { { text.getFullPathName() }, "WARNING  Rejected unsupported file: " + text.getFullPathName() + "\r\n", refusedFile },
        { { folder.getFullPathName() }, "WARNING  Rejected folder: " + folder.getFullPathName() + "\r\n", refusedFolder },
        { { folder.getFullPathName(), text.getFullPathName(), "/x/cover.jpg" },
          "WARNING  Rejected folder: " + folder.getFullPathName() + " (and 2 more)\r\n", refusedFolder },
        { { text.getFullPathName(), folder.getFullPathName() },
          "WARNING  Rejected unsupported file: " + text.getFullPathName() + " (and 1 more)\r\n", refusedFile },
    };
    for (const auto& k : cases)
    {
        controller->setStatus (StatusKind::Ready, "Ready");
        // The drag is accepted although nothing would load, so that the drop can answer with the
        // reason.
        EXPECT_TRUE (m.isInterestedInFileDrag (k.dropped)) << "taken, so that it is answered";
        m.fileDragEnter (k.dropped, 100, 300);
        EXPECT_EQ (m.dropTarget, -1) << "nothing would load: no highlight";
        m.fileDragMove (k.dropped, 120, 320);
        EXPECT_EQ (m.dropTarget, -1);

        // Dropped at the same point, each case sets an Error status and appends its warning line
        // to the log.
        m.filesDropped (k.dropped, 100, 300);
        EXPECT_EQ (controller->statusKind, StatusKind::Error) << k.logged;
        EXPECT_EQ (controller->statusText, k.status);
        EXPECT_TRUE (logText().contains (k.logged)) << logText();
    }
    // After all four cases deck A is still empty.
    EXPECT_EQ (controller->deckSlot (0).state, DeckLoadState::Empty);

    // A usable drag that follows is highlighted again.
    m.fileDragEnter ({ wav.getFullPathName() }, 100, 300);
    // After the refused cases, a drag with a wav lights deck A again.
    EXPECT_EQ (m.dropTarget, 0);
    m.fileDragExit ({});
}

TEST_F (MainComponentTest, DroppedProjectIsOpenedBeforeAudio)
{
    auto& m = make();
    giveAnalysedSource (*controller, writeWav ("loop.wav", 0.5).getFullPathName(), 0.5, true);
    controller->setTempo (133.0);
    const auto project = home.folder().getChildFile ("set.TORNADISK");
    // Saved at 133 BPM. The tempo is then changed and projectFile cleared, so opening the project
    // is visible in both.
    ASSERT_TRUE (controller->saveProject (project));
    controller->setTempo (90.0);
    controller->projectFile = juce::File();

    // The project comes first in the list and a wav after it. The tempo is back at 133 and
    // projectFile names the project, so the project was opened.
    m.filesDropped ({ project.getFullPathName(), writeWav ("other.wav", 0.5).getFullPathName() }, 100, 300);
    EXPECT_DOUBLE_EQ (controller->bpm, 133.0);
    EXPECT_EQ (controller->projectFile, project);
}

TEST_F (MainComponentTest, DropHighlightCoversTheTargetDeck)
{
    auto& m = make();
    const auto wav = writeWav ("beat.wav", 0.5);
    // Paints the whole component afresh on each call and returns the one pixel asked for.
    const auto outlineAt = [&] (int x, int y) { return test::paintComponent (m).getPixelAt (x, y); };

    // One deck: the whole area below the top bar, in deck A's colour, wherever the pointer is.
    m.fileDragEnter ({ wav.getFullPathName() }, 1300, 300);
    // With one deck the target is 0 even at x = 1300, right of deck A's 6 to 1187, and the outline
    // reaches from the left margin up to just under the top bar.
    EXPECT_EQ (m.dropTarget, 0);
    EXPECT_TRUE (test::sameColour (outlineAt (2, 500), Palette::accent));
    EXPECT_TRUE (test::sameColour (outlineAt (700, 56), Palette::accent));
    m.fileDragExit ({});
    EXPECT_EQ (m.dropTarget, -1);
    // Leaving the drag clears the target, and the outline's colour is gone from the margin.
    EXPECT_FALSE (test::sameColour (outlineAt (2, 500), Palette::accent));

    setDual (true);
    m.fileDragEnter ({ wav.getFullPathName() }, 100, 300);
    // Moving onto deck B changes the target without a new enter. The outline is drawn inside deck
    // B's bounds in its own colour, and none is left at deck A's margin.
    m.fileDragMove ({ wav.getFullPathName() }, 1000, 300);
    EXPECT_EQ (m.dropTarget, 1);
    const auto b = m.decks[1]->getBounds();
    EXPECT_TRUE (test::sameColour (outlineAt (b.getX() + 2, b.getCentreY()), Palette::accentB));
    EXPECT_TRUE (test::sameColour (outlineAt (b.getRight() - 3, b.getY() + 10), Palette::accentB));
    EXPECT_FALSE (test::sameColour (outlineAt (2, 500), Palette::accent));
}

TEST_F (MainComponentTest, TheAnswerToTheRestoreOfferRestoresOrLetsGoTheCrashedSession)
{
    // A crashed session (121 BPM) beside this session's own autosave: Discard lets it go and
    // keeps this session; Restore brings it back, unnamed, and this session goes on as that one,
    // in its slot.
    const auto crashed = AppController::autosaveFile();
    // The lock and the autosave are fixed paths, read once for both answers.
    const auto crashedLock = AppController::sessionLockFile();
    // Answer 0 is Discard and 1 is Restore. Each starts from a fresh controller; main is reset
    // first because it refers to the old one.
    for (const int answer : { 0, 1 })
    {
        SCOPED_TRACE (answer == 1 ? "Restore" : "Discard");
        main.reset();
        controller = test::quietController();
        giveAnalysedSource (*controller, writeWav ("loop.wav", 0.5).getFullPathName(), 0.5, true);
        controller->setTempo (121.0);
        // The 121 BPM session is saved as the crashed autosave, and its lock file is left behind.
        leaveCrashedSession();
        // startSession finds the lock and offers the crashed autosave, and gives this session an
        // autosave file of its own.
        controller->startSession();
        ASSERT_EQ (controller->offeredSession(), std::optional<juce::File> (crashed));
        const auto own = controller->sessionAutosaveFile();
        ASSERT_NE (own, crashed);
        controller->setTempo (90.0);
        // This session's own autosave is written at 90 BPM, so the answer's outcome shows in the
        // tempo read back.
        ASSERT_TRUE (controller->saveProject (own));
        controller->projectFile = juce::File();
        controller->previousSessionUnclean = true;

        // Discard keeps this session's autosave and tempo, and removes the crashed file and its
        // lock. Restore loads 121 BPM, makes the crashed file this session's autosave, and keeps
        // its lock as this session's. In both cases the project stays unnamed.
        make().sessionRecoveryAnswered (answer);
        EXPECT_FALSE (controller->previousSessionUnclean) << "not asked again";
        EXPECT_EQ (controller->offeredSession(), std::nullopt);
        EXPECT_EQ (controller->sessionAutosaveFile(), answer == 1 ? crashed : own);
        EXPECT_EQ (crashed.exists(), answer == 1);
        EXPECT_EQ (crashedLock.exists(), answer == 1) << "the restored session's lock is this session's";
        ProjectDocument kept;
        juce::String error;
        juce::StringArray warnings;
        // The autosave now in use is read back from disk to confirm what it holds, not just the
        // controller's state.
        ASSERT_TRUE (readProjectFile (controller->sessionAutosaveFile(), kept, error, warnings)) << error;
        EXPECT_DOUBLE_EQ (kept.bpm, answer == 1 ? 121.0 : 90.0);
        EXPECT_DOUBLE_EQ (controller->bpm, answer == 1 ? 121.0 : 90.0);
        EXPECT_EQ (controller->projectFile, juce::File());
    }
    // The loop ends with Restore, whose status is an Info line asking the user to save.
    EXPECT_EQ (controller->statusKind, StatusKind::Info);
    EXPECT_EQ (controller->statusText, "Recovered the last session - use SAVE to keep it");
}

TEST_F (MainComponentTest, TheRestoredSessionsHintOutlastsTheLoadsOfItsAudio)
{
    giveAnalysedSource (*controller, writeWav ("loop.wav", 0.5).getFullPathName(), 0.5, true);
    leaveCrashedSession();
    controller->startSession();

    auto& m = make();
    controller->previousSessionUnclean = true;
    const auto& deckA = controller->deckSlot (0);
    const auto given = deckA.source;  // the deck's source until the recovery's own load replaces it
    // Restore starts a load of the session's audio into deck A.
    m.sessionRecoveryAnswered (1);

    // The recovery's load of its audio ends: decoded into a source of its own, then analysed.
    ASSERT_TRUE (test::pumpUntil ([&]
    {
        // Waits up to 15 s for a new source, an analysis, no analysis running, and no path still
        // loading.
        return deckA.source != given && deckA.analysis != nullptr && ! deckA.analysing && deckA.loading.isEmpty();
    }, 15000)) << controller->statusText;
    EXPECT_EQ (controller->statusKind, StatusKind::Info) << "not READY";
    EXPECT_EQ (controller->statusText, "Recovered the last session - use SAVE to keep it");

    // What the user does next speaks: a new load shows its own progress to READY.
    ASSERT_TRUE (controller->loadFile (writeWav ("other.wav", 0.5), 0));
    // A load the user starts replaces the hint with its own Loading status and then Ready.
    EXPECT_EQ (controller->statusKind, StatusKind::Loading);
    ASSERT_TRUE (test::pumpUntil ([&] { return controller->statusKind == StatusKind::Ready; }, 15000)) << controller->statusText;
    EXPECT_TRUE (controller->statusText.startsWith ("Ready - other.wav")) << controller->statusText;
}

TEST_F (MainComponentTest, ASaveUnderAnotherNameThanTheOneGivenReplacesOnlyOnceTheUserSaysSo)
{
    auto& m = make();
    const auto folder = home.folder().getChildFile ("Projects");
    ASSERT_TRUE (folder.createDirectory());
    const auto existing = folder.getChildFile ("Live set 1.tornadisk");
    ASSERT_TRUE (existing.replaceWithText ("someone's project"));

    // The typed name keeps its dot: another file is written, the existing one left.
    m.saveProjectTo (folder.getChildFile ("Live set 1.5"));
    // "Live set 1.5" has no project extension, so ".tornadisk" is added after ".5" instead of
    // replacing it.
    EXPECT_EQ (controller->projectFile, folder.getChildFile ("Live set 1.5.tornadisk"));
    EXPECT_EQ (existing.loadFileAsString(), "someone's project");

    // The dialog asked about "Live set 1", which was not there; the answer decides for the file
    // written. Cancel leaves it.
    m.replaceProjectAnswered (existing, 0);
    // Answer 0 cancels, and the existing file keeps its text.
    EXPECT_EQ (existing.loadFileAsString(), "someone's project");
    // Answer 1 writes over the existing file with a project document and makes it the project
    // file.
    m.replaceProjectAnswered (existing, 1);
    EXPECT_TRUE (existing.loadFileAsString().contains ("<QVTornadiskProject "));
    EXPECT_EQ (controller->projectFile, existing);

    // SAVE of an opened early project writes its current name as a new file.
    const auto early = folder.getChildFile ("old.qvtornadisk");
    // A project file with the .qvtornadisk extension is set as current; this test never writes
    // that file.
    controller->projectFile = early;
    m.saveProject (false);
    // SAVE writes under the same name with .tornadisk, and no file is made under the .qvtornadisk
    // name.
    EXPECT_EQ (controller->projectFile, folder.getChildFile ("old.tornadisk"));
    EXPECT_FALSE (early.exists());
}

TEST_F (MainComponentTest, AFailedRestoreLeavesTheControllersReportAndTheCrashedSessionForTheNextStart)
{
    auto& m = make();
    const auto crashed = AppController::autosaveFile();
    // The autosave holds text that is not a project, so the restore fails.
    leaveCrashedSession ("not a project");
    controller->startSession();
    controller->previousSessionUnclean = true;
    // The failed restore clears the question and sets an Error status, but keeps the crashed file
    // as it was.
    m.sessionRecoveryAnswered (1);
    EXPECT_FALSE (controller->previousSessionUnclean);
    EXPECT_EQ (controller->statusKind, StatusKind::Error);
    EXPECT_EQ (controller->offeredSession(), std::nullopt) << "asked once in this session";
    EXPECT_EQ (crashed.loadFileAsString(), "not a project") << "kept, and offered again at the next start";
    // No autosave of this session is written after the failure.
    EXPECT_FALSE (controller->sessionAutosaveFile().exists());

    // A fresh controller stands for the next start. It finds the crashed autosave again and offers
    // it.
    main.reset();
    controller = test::quietController();
    controller->startSession();
    EXPECT_EQ (controller->offeredSession(), std::optional<juce::File> (crashed));
}

TEST_F (MainComponentTest, TitleFollowsTheProjectFileInsideAWindow)
{
    juce::DocumentWindow window ("orvek Tornadisk", Palette::window, juce::DocumentWindow::allButtons, false);
    // The window does not own the component; passing true resizes the window to the content.
    window.setContentNonOwned (&make(), true);
    EXPECT_EQ (window.getName(), "orvek Tornadisk");
    controller->projectFile = home.folder().getChildFile ("myset.tornadisk");
    controller->notifyChanged();
    EXPECT_EQ (window.getName(), "orvek Tornadisk  -  myset");
    // The content is cleared while main still exists, since the window does not own it.
    window.clearContentComponent();
}

TEST_F (MainComponentTest, HelpMenuTicksAndStoresTheInterfaceSize)
{
    // persistent makes the controller write its settings. The stored uiScale of 1.0 is set before
    // make(), so the menu starts with 100 % ticked.
    controller->persistent = true;
    controller->settings->setValue ("uiScale", 1.0);
    auto& m = make();

    // Walks the help menu with MenuItemIterator, searching submenus too, and collects ticked ids
    // above 100, the size items.
    const auto tickedSizes = [&]
    {
        juce::Array<int> ticked;
        const auto menu = m.buildHelpMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().itemID > 100 && it.getItem().isTicked)
                ticked.add (it.getItem().itemID);
        return ticked;
    };
    EXPECT_EQ (tickedSizes(), juce::Array<int> { 200 });

    // Choosing 230 sets the desktop's global scale to 1.3 and stores 1.3 under uiScale.
    m.helpMenuItemChosen (230);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.3f);
    // The stored value is compared with the float 1.3 widened to double, the precision the scale
    // passes through.
    EXPECT_DOUBLE_EQ (readSettings()->getDoubleValue ("uiScale"), (double) 1.3f);
    EXPECT_EQ (tickedSizes(), juce::Array<int> { 230 });

    // The size in use is ticked (the stored one may not fit this screen).
    juce::Desktop::getInstance().setGlobalScaleFactor (0.9f);
    // The tick follows the scale in use, 0.9, which is not an offered size, so nothing is ticked.
    EXPECT_TRUE (tickedSizes().isEmpty());

    // Auto-play on load toggles and is kept.
    const bool before = controller->autoPlayOnLoad;
    // Item 2 toggles auto-play on load; item 0 is what a dismissed menu returns.
    m.helpMenuItemChosen (2);
    EXPECT_NE (controller->autoPlayOnLoad, before);
    m.helpMenuItemChosen (0);  // a dismissed menu does nothing
    // The desktop's scale is shared by every test in the process, so it is put back to 1.0.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
}

TEST_F (MainComponentTest, AboutPageShowsInFrontWithAFreshCard)
{
    auto& m = make();
    // Painting the panel once draws and keeps a card image.
    test::paintComponent (*m.aboutPanel);  // a card drawn earlier
    ASSERT_TRUE (m.aboutPanel->card.image().isValid());
    // Showing the page drops the kept image, so the next paint draws the card anew.
    m.showAbout();
    EXPECT_TRUE (m.aboutPanel->isVisible());
    EXPECT_FALSE (m.aboutPanel->card.image().isValid());
    // In front of every view (only the always-on-top tooltip window stays above it).
    for (auto* view : { (juce::Component*) m.updateCard.get(), (juce::Component*) m.statusBar.get(),
                        (juce::Component*) m.topBar.get() })
        EXPECT_GT (m.getIndexOfChildComponent (m.aboutPanel.get()), m.getIndexOfChildComponent (view));

    // Item 1 shows the About page too.
    m.helpMenuItemChosen (1);
    EXPECT_TRUE (m.aboutPanel->isVisible());
}

TEST_F (MainComponentTest, ManualUpdateCheckReportsInTheStatusBar)
{
    auto& m = make();
    // Item 6 starts a manual check. Against the port where nothing answers it fails, and the
    // status turns to Error with a message, with no update card shown.
    m.helpMenuItemChosen (6);
    EXPECT_EQ (controller->statusKind, StatusKind::Info);
    EXPECT_EQ (controller->statusText, "Checking for updates...");
    ASSERT_TRUE (test::pumpUntil ([&] { return controller->statusKind == StatusKind::Error; }, 15000));
    EXPECT_TRUE (controller->statusText.isNotEmpty());
    EXPECT_FALSE (m.updateCard->isVisible());
}

TEST_F (MainComponentTest, OfferedUpdateShowsTheCardOnlyInTheInteractiveProgram)
{
    // Sets release 1.0.1, clears announced and manual, then sets updateAvailable. These are the
    // inputs shouldAnnounceUpdate reads.
    const auto offer = [] (UpdateManager& manager)
    {
        UpdateRelease release;
        release.version = "1.0.1";
        manager.setRelease (release);
        manager.announced = false;
        manager.manual = false;
        manager.setState (UpdateManager::updateAvailable);
    };

    {
        // Headless: even after 50 ms of message pumping the card stays hidden.
        auto& headless = make (false);
        offer (*headless.updateManager);
        test::pumpFor (50);
        EXPECT_FALSE (headless.updateCard->isVisible());
        // Reset inside the block so the interactive component below is the only one alive.
        main.reset();
    }

    auto& m = make (true);  // starts the automatic check, which fails against the closed port
    EXPECT_TRUE (m.updateManager->checkedThisRun);
    EXPECT_FALSE (m.updateManager->manual);
    // Waits for the automatic check to leave checking before any release is offered.
    ASSERT_TRUE (test::pumpUntil ([&] { return m.updateManager->getState() != UpdateManager::checking; }, 15000));
    EXPECT_FALSE (m.updateCard->isVisible());

    // The skipped version equals the offered one and the check is automatic, so no card appears.
    m.updateManager->writeSkippedVersion ("1.0.1");
    offer (*m.updateManager);
    test::pumpFor (50);
    EXPECT_FALSE (m.updateCard->isVisible());  // skipped, after an automatic check

    // With the skip cleared the card shows, and the manager marks the check as announced.
    m.updateManager->writeSkippedVersion ("");
    offer (*m.updateManager);
    ASSERT_TRUE (test::pumpUntil ([&] { return m.updateCard->isVisible(); }, 2000));
    EXPECT_TRUE (m.updateManager->announced);
}
} // namespace
} // namespace qv
