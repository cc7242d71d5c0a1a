// The AUTO panel on a real controller: its layout read from the children's bounds, the texts it
// derives (bar counter, seed, cuts row) by table, the render cells and buttons writing the render
// settings, NEW TAKE, and the cuts row's chips by colour.

#include "app/ControllerFixture.h"
#include "look/LookTestSupport.h"
#include "support/MessagePump.h"
#include "ui/look/Palette.h"
#include "ui/panels/AutoPanel.h"

#include <vector>

namespace qv
{
namespace
{
using test::pixelAt;

// Each case fits beats = (position − offset) × bpm / 60, floored, then bar = floor(beats / 4) + 1
// and beat = beats mod 4 + 1 with a non-negative remainder. For 4.74 s at 120 BPM: 9.48 beats,
// floored to 9, gives bar 3, beat 2. For offset 2.1: −4.2 beats floors to −5, giving bar −1, beat
// 4.
TEST (AutoPanelTexts, BarCounterCountsFromTheGridOffset)
{
    // Position and offset are in seconds; text is the exact counter string expected.
    struct { double position, offset, bpm; const char* text; } cases[] = {
        { 0.0, 0.5, 120.0, "BAR 0.4" },   // half a second before the offset: beat -1 of bar -1
        { 0.5, 0.5, 120.0, "BAR 1.1" },
        { 1.0, 0.0, 120.0, "BAR 1.3" },
        { 2.0, 0.0, 120.0, "BAR 2.1" },
        { 4.74, 0.0, 120.0, "BAR 3.2" },
        { 0.0, 2.1, 120.0, "BAR -1.4" },  // beats -5: bar -2
        { 0.0, 2.0, 120.0, "BAR 0.1" },
        { 10.0, 0.0, 90.0, "BAR 4.4" },
    };
    // Streams position and offset on failure, so a broken row can be found in the table.
    for (const auto& k : cases)
        EXPECT_EQ (autoBarCounterText (k.position, k.offset, k.bpm), k.text) << k.position << " " << k.offset;
}

TEST (AutoPanelTexts, SeedBarsAndLines)
{
    // The seed prints as eight upper-case hex digits, zero-padded on the left as the 0x1A case
    // shows.
    EXPECT_EQ (seedText (0xC0FFEE11u), "C0FFEE11");
    EXPECT_EQ (seedText (0x1Au), "0000001A");
    EXPECT_EQ (seedText (0xFFFFFFFFu), "FFFFFFFF");

    // Only 4, 8, 16 and 32 bars have their own cell; any other count, larger, smaller or zero,
    // falls back to cell 1, the 8-bar cell.
    for (const auto& [bars, cell] : { std::pair { 4, 0 }, { 8, 1 }, { 16, 2 }, { 32, 3 }, { 64, 1 }, { 1, 1 }, { 0, 1 } })
        EXPECT_EQ (autoBarsCell (bars), cell) << bars;
    // The reverse mapping clamps: a cell below 0 reads as 4 bars and one above 3 reads as 32.
    for (const auto& [cell, bars] : { std::pair { -1, 4 }, { 0, 4 }, { 1, 8 }, { 2, 16 }, { 3, 32 }, { 9, 32 } })
        EXPECT_EQ (autoBarsOfCell (cell), bars) << cell;

    // Routing lines and amount texts are tables looked up by index; these rows check one entry
    // each.
    EXPECT_EQ (autoRoutingLine (1), "A cuts its own break, lands on the one");
    EXPECT_EQ (autoRoutingLine (7), "only the cuts - a clean stem");
    EXPECT_EQ (autoAmountLevelText (-3), "one cut at the end of every 4 bars");
    EXPECT_EQ (autoAmountLevelText (5), "all-out: flares, crabs, scribbles");

    // Each style is a name paired with a one-line description, in a fixed order.
    const auto styles = autoStyleChoices();
    ASSERT_EQ (styles.size(), 6u);
    EXPECT_EQ (styles[0].first, "HOOK CUT-UP");
    EXPECT_EQ (styles[5].first, "CUT & CHOP");
    EXPECT_EQ (styles[3].second, "lazy strokes, swing, dub space");
}

// Builds count identical markers that differ only in length; the row's total time is their summed
// length, e.g. 3 × 0.5 s = 1.5 s.
std::vector<SourceMarker> markers (int count, double length)
{
    return std::vector<SourceMarker> ((size_t) count, SourceMarker { 0.0, length, 0.0f, 0.0f });
}

TEST (AutoPanelTexts, CutsRowByRoutingAndChops)
{
    const auto cuts = markers (3, 0.5), sounds = markers (9, 0.25);

    // Routing 1 ignores the markers: a text row of its own kind with no chips.
    const auto fills = autoCutsRow (1, 0, cuts, sounds, 600);
    EXPECT_EQ (fills.kind, AutoCutsRow::Kind::musicInPlace);
    EXPECT_EQ (fills.text, "cuts the music in place");
    EXPECT_TRUE (fills.chips.empty());

    // With chops 0 the row states the cut count and summed length instead of showing chips.
    const auto inOrder = autoCutsRow (0, 0, cuts, sounds, 600);
    EXPECT_EQ (inOrder.kind, AutoCutsRow::Kind::chopsLine);
    EXPECT_EQ (inOrder.text, "3 CHOPS  /  1.5 s  -  the whole sample");
    // Routing 3 with chops 1 also gives a line, not chips.
    EXPECT_EQ (autoCutsRow (3, 1, cuts, sounds, 600).kind, AutoCutsRow::Kind::chopsLine);

    // Chips fill the width after an 84 px label at 44 px each, capped at 8: 294 gives (294 − 84) /
    // 44 = 4, 127 leaves 43 px for none, 128 leaves exactly 44 for one, and 600 would fit 11 but
    // is capped. The count follows the sounds, not the cuts: 3 cuts and 9 sounds give 8, and no
    // sounds gives the waiting text even with cuts present.
    struct { int chops; int cuts; int sounds; int width; size_t chips; bool waiting; } cases[] = {
        { 2, 3, 9, 600, 8, false },   // best cuts: chips, at most 8
        { 2, 3, 9, 294, 4, false },   // as many whole 44 px chips as fit after the label
        { 2, 3, 9, 127, 0, false },
        { 2, 3, 9, 128, 1, false },
        { 0, 0, 5, 600, 5, false },   // no cuts: the sounds
        { 2, 3, 0, 600, 0, true },
        { 2, 0, 3, 20, 0, false },
    };
    for (const auto& k : cases)
    {
        const auto row = autoCutsRow (0, k.chops, markers (k.cuts, 0.5), markers (k.sounds, 0.25), k.width);
        EXPECT_EQ (row.kind, AutoCutsRow::Kind::chips);
        EXPECT_EQ (row.chips.size(), k.chips) << k.width;
        // The waiting text appears only in the case with no sounds.
        EXPECT_EQ (row.text == "(waiting for the analysis)", k.waiting);
    }
}

//==============================================================================
class AutoPanelTest : public test::ControllerFixture
{
protected:
    // The panel is sized to 1428 × 223, the size the layout test's bounds belong to.
    AutoPanelTest()
    {
        c = quietController();
        panel = std::make_unique<AutoPanel> (*c, nullptr);
        panel->setSize (1428, 223);
    }

    // The panel is built on *c, so it is destroyed here, before the base fixture's destructor
    // runs.
    ~AutoPanelTest() override
    {
        panel.reset();
    }

    // Puts an 8 s analysed source on deck A, which the bar counter and the cuts row need.
    void giveSource()  { giveAnalysedSource (*c, "/music/beat.wav", 8.0, true); }

    // Deck A's analysis is dereferenced without a check, so call this only after giveSource.
    AnalysisResult& analysisA()  { return *c->deckSlot (0).analysis; }

    // Appends count regions starting 0.1 s apart, each of the given length.
    static void addRegions (std::vector<AnalysisResult::Region>& regions, int count, double length)
    {
        for (int i = 0; i < count; ++i)
            regions.push_back ({ 0.1 * i, length, 1.0f, 1.0f, 0.0f, 0.0f });
    }

    std::unique_ptr<AppController> c;
    std::unique_ptr<AutoPanel> panel;
};

TEST_F (AutoPanelTest, LayoutOfTheNominalPanel)
{
    auto& p = *panel;
    EXPECT_EQ (p.autoButton.getBounds(), (juce::Rectangle<int> (12, 34, 232, 119)));
    EXPECT_EQ (p.newTakeButton.getBounds(), (juce::Rectangle<int> (12, 159, 232, 32)));
    EXPECT_EQ (p.takeStrip, (juce::Rectangle<int> (12, 195, 232, 20)));
    EXPECT_EQ (p.presetsButton.getBounds(), (juce::Rectangle<int> (1026, 8, 78, 19)));
    EXPECT_EQ (p.amountKnob.getBounds(), (juce::Rectangle<int> (262, 30, 196, 185)));
    EXPECT_EQ (p.styleList.getBounds(), (juce::Rectangle<int> (476, 34, 300, 181)));

    // Four 77 px knobs side by side at x 794, 871, 948 and 1025, ending at 1102.
    int x = 794;
    for (auto* knob : { &p.energyKnob, &p.varietyKnob, &p.spaceKnob, &p.fxKnob })
    {
        EXPECT_EQ (knob->getBounds(), (juce::Rectangle<int> (x, 32, 77, 71)));
        x += 77;
    }
    EXPECT_EQ (p.routingSelector.getBounds(), (juce::Rectangle<int> (794, 105, 310, 44)));
    EXPECT_EQ (p.routingLine, (juce::Rectangle<int> (794, 149, 310, 18)));
    EXPECT_EQ (p.phraseSelector.getBounds(), (juce::Rectangle<int> (794, 169, 147, 44)));
    EXPECT_EQ (p.fillSelector.getBounds(), (juce::Rectangle<int> (949, 169, 155, 44)));

    EXPECT_EQ (p.ticker.getBounds(), (juce::Rectangle<int> (1122, 34, 294, 47)));
    EXPECT_EQ (p.chopsRow, (juce::Rectangle<int> (1122, 85, 294, 26)));
    // The selector fills the chops row after a 62 px label (1122 + 62 = 1184), with 1 px above and
    // below.
    EXPECT_EQ (p.chopsSelector.getBounds(), (juce::Rectangle<int> (1184, 86, 232, 24)));
    EXPECT_EQ (p.cutsRow, (juce::Rectangle<int> (1122, 111, 294, 26)));
    EXPECT_EQ (p.homeSection, (juce::Rectangle<int> (1122, 141, 294, 74)));
    // Three buttons share one line with 6 px gaps: 1122 + 98 + 6 = 1226, 1226 + 95 + 6 = 1327, and
    // 1327 + 89 = 1416, the row's right edge.
    EXPECT_EQ (p.barsSelector.getBounds(), (juce::Rectangle<int> (1122, 165, 98, 28)));
    EXPECT_EQ (p.cutsOnlyButton.getBounds(), (juce::Rectangle<int> (1226, 165, 95, 28)));
    EXPECT_EQ (p.renderThisButton.getBounds(), (juce::Rectangle<int> (1327, 165, 89, 28)));
}

TEST_F (AutoPanelTest, ALowPanelGivesTheKnobsNoHeightAndMovesTheRestUp)
{
    panel->setSize (1428, 150);   // vibe content 110 px: 2 px short of the knob row
    for (auto* knob : { &panel->energyKnob, &panel->varietyKnob, &panel->spaceKnob, &panel->fxKnob })
        EXPECT_EQ (knob->getHeight(), 0);
    // With the knobs at zero height the routing selector takes their top, 32; the phrase selector
    // follows the 44 px selector, the 18 px routing line and a 2 px gap, landing at 96.
    EXPECT_EQ (panel->routingSelector.getY(), 32);
    EXPECT_EQ (panel->phraseSelector.getY(), 32 + 44 + 18 + 2);

    panel->setSize (1428, 152);
    EXPECT_EQ (panel->routingSelector.getY(), 34);
}

// Includes 0 × 0; every child and every painted rectangle must keep non-negative sizes, and
// painting must complete at each size.
TEST_F (AutoPanelTest, ATinyPanelHasNoNegativeSizes)
{
    for (const auto& size : { juce::Point<int> (1, 1), juce::Point<int> (30, 12), juce::Point<int> (300, 40), juce::Point<int> (0, 0) })
    {
        panel->setSize (size.x, size.y);
        for (auto* child : panel->getChildren())
            EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0) << size.toString();
        for (const auto& r : { panel->autoColumn, panel->amountColumn, panel->styleColumn, panel->vibeColumn, panel->cuttingColumn,
                               panel->homeSection, panel->cutsRow, panel->chopsRow, panel->takeStrip, panel->routingLine })
            EXPECT_TRUE (r.getWidth() >= 0 && r.getHeight() >= 0) << size.toString() << " " << r.toString();
        test::paintComponent (*panel);
    }
}

TEST_F (AutoPanelTest, BarCounterFollowsDeckAUnlessSolo)
{
    panel->tick();
    EXPECT_EQ (panel->getBarText(), "") << "no source on deck A";

    giveSource();
    // Deck A's synchronised tempo and offset drive the counter: at position 0, 120 BPM and 0.5 s
    // give −1 beat, as in the table.
    c->sentTempo[0] = 120.0;
    c->sentGridOffset[0] = 0.5;
    panel->tick();
    EXPECT_EQ (panel->getBarText(), "BAR 0.4");

    c->parameters().set (ParamId::AutoRouting, 3.0f);
    panel->tick();
    EXPECT_EQ (panel->getBarText(), "") << "SOLO has no beat";

    // Before the first synchronisation the session's tempo and offset count.
    c->parameters().set (ParamId::AutoRouting, 0.0f);
    // −1 marks the synchronised values as unset, so the session's tempo and offset apply: (0 − 3)
    // × 60 / 60 = −3 beats, which is bar 0, beat 2.
    c->sentTempo[0] = -1.0;
    c->sentGridOffset[0] = -1.0;
    c->bpm = 60.0;
    c->gridOffset = 3.0;
    panel->tick();
    EXPECT_EQ (panel->getBarText(), "BAR 0.2");
}

TEST_F (AutoPanelTest, TheSeedIsTheControllers)
{
    EXPECT_EQ (seedText (c->autoSeed), "C0FFEE11");
}

TEST_F (AutoPanelTest, BarsCellsWriteTheAutoRender)
{
    // Cell 1 (8 bars) is selected before any render setting is written.
    EXPECT_EQ (panel->barsSelector.selected, 1);
    EXPECT_EQ (panel->renderThisButton.getButtonText(), "RENDER THIS");
    EXPECT_FALSE (panel->renderThisButton.getToggleState());

    // Counts state notifications, so the test can see that a write notifies once.
    test::CountingListener counts;
    c->addListener (&counts);
    // onChange is called directly, as the selector does on a press.
    panel->barsSelector.onChange (1);
    EXPECT_EQ (c->renderSettings.autoBars, 8) << "even the selected cell writes";
    EXPECT_EQ (c->renderSettings.source, RenderSource::Auto);
    EXPECT_EQ (counts.states, 1);
    EXPECT_EQ (panel->renderThisButton.getButtonText(), "RENDERING AUTO");
    EXPECT_TRUE (panel->renderThisButton.getToggleState());

    panel->barsSelector.onChange (3);
    EXPECT_EQ (c->renderSettings.autoBars, 32);
    EXPECT_EQ (panel->barsSelector.selected, 3);

    // Written behind the panel's back and then notified: the panel reselects through autoBarsCell,
    // which maps 64 to cell 1.
    c->renderSettings.autoBars = 64;
    c->notifyChanged();
    EXPECT_EQ (panel->barsSelector.selected, 1) << "64 shows the 8 cell";

    // The delivery strip switches to PATTERN: the next tick relights the button.
    c->renderSettings.source = RenderSource::Pattern;
    // The source was changed without a notification, so only the tick can refresh the button.
    panel->tick();
    EXPECT_EQ (panel->renderThisButton.getButtonText(), "RENDER THIS");
    EXPECT_FALSE (panel->renderThisButton.getToggleState());

    // triggerClick is delivered through the message loop, which is pumped before checking.
    panel->renderThisButton.triggerClick();
    test::pumpFor (20);
    EXPECT_EQ (c->renderSettings.source, RenderSource::Auto);
    EXPECT_TRUE (panel->renderThisButton.getToggleState()) << "set by the panel, not flipped by the click";
    // A second click leaves it lit: the click sets Auto rather than toggling.
    panel->renderThisButton.triggerClick();
    test::pumpFor (20);
    EXPECT_TRUE (panel->renderThisButton.getToggleState());

    // From Take, CUTS ONLY both toggles the stem flag and switches the source to Auto.
    c->renderSettings.source = RenderSource::Take;
    panel->cutsOnlyButton.triggerClick();
    test::pumpFor (20);
    EXPECT_TRUE (c->renderSettings.autoStem);
    EXPECT_EQ (c->renderSettings.source, RenderSource::Auto);
    panel->cutsOnlyButton.triggerClick();
    test::pumpFor (20);
    EXPECT_FALSE (c->renderSettings.autoStem);
    c->removeListener (&counts);
}

TEST_F (AutoPanelTest, RenderChoicesAreSaved)
{
    // With persistence on, a bars choice is written to the stored settings: cell 2 stores 16, and
    // the source stores Auto's value.
    c->persistent = true;
    panel->barsSelector.onChange (2);
    EXPECT_EQ (readSettings()->getIntValue ("renderAutoBars"), 16);
    EXPECT_EQ (readSettings()->getIntValue ("renderSource"), (int) RenderSource::Auto);
    c->persistent = false;
}

TEST_F (AutoPanelTest, NewTakeWhileRunningChangesOnlyTheSeed)
{
    // Pressed with no source, AUTO cannot start; the seed still changes and an error status is
    // set.
    panel->newTakeButton.onPress();
    EXPECT_FALSE (c->autoRunning) << "nothing to play";
    EXPECT_NE (c->autoSeed, 0xC0FFEE11u) << "the seed rolls anyway";
    EXPECT_EQ (c->statusKind, StatusKind::Error);

    giveSource();
    const auto before = c->autoSeed;
    panel->newTakeButton.onPress();
    ASSERT_TRUE (c->autoRunning) << "a stopped AUTO starts";
    EXPECT_NE (c->autoSeed, before);

    // Snapshots the status, queue size and seed, then overwrites the status with a marker so that
    // a restart would show.
    const auto status = c->statusText;
    const auto queued = c->autoQueue.size();
    const auto seed = c->autoSeed;
    c->setStatus (StatusKind::Info, "marker");
    panel->newTakeButton.onPress();
    EXPECT_TRUE (c->autoRunning);
    EXPECT_NE (c->autoSeed, seed);
    EXPECT_EQ (c->statusText, "marker") << "not started again";
    EXPECT_EQ (c->autoQueue.size(), queued) << "the plan changes on the next phrase, not now";
    // The status saved from the start began with "AUTO ".
    EXPECT_TRUE (status.startsWith ("AUTO "));

    panel->autoButton.onPress();
    EXPECT_FALSE (c->autoRunning);
    EXPECT_EQ (c->statusText, "AUTO stopped");
}

TEST_F (AutoPanelTest, CutsRowSignatureFollowsRoutingChopsAndAnalysis)
{
    giveSource();
    // A source with no regions gives 0.
    EXPECT_EQ (panel->cutsSignature(), 0);
    addRegions (analysisA().sounds, 9, 0.25);
    addRegions (analysisA().cuts, 3, 0.5);
    // The expected values fit sounds × 1000 + cuts + chops × 100000: 9 × 1000 + 3 = 9003, plus
    // 200000 for chops 2.
    EXPECT_EQ (panel->cutsSignature(), 9003);
    c->parameters().set (ParamId::AutoChops, 2.0f);
    EXPECT_EQ (panel->cutsSignature(), 209003);
    c->parameters().set (ParamId::AutoRouting, 1.0f);
    // Routing 1 replaces the signature with −2, whatever the counts.
    EXPECT_EQ (panel->cutsSignature(), -2);
}

TEST_F (AutoPanelTest, CutsRowShowsAtMostEightWholeChips)
{
    giveSource();
    addRegions (analysisA().sounds, 9, 0.25);
    // Chops 2 puts the row in chip mode, and the sounds supply the chips.
    c->parameters().set (ParamId::AutoChops, 2.0f);

    // Chip i sits at cutsRow.x + 84 + 44 i + 2; a pixel inside it near its top left is accentB.
    const auto chipPixelIsRed = [] (const juce::Image& image, juce::Rectangle<int> row, int i)
    {
        // Samples 3 px inside chip i's left edge and 3 px below the row's top; a pixel counts as
        // red when red exceeds green by more than 50.
        const auto colour = pixelAt (image, (float) (row.getX() + cutsLabelWidth + cutsChipStep * i + 3), (float) (row.getY() + 3));
        return colour.getRed() > colour.getGreen() + 50;
    };

    // Wide enough for more than 8 chips, so the cap decides.
    panel->setSize (1700, 223);
    auto image = test::paintComponent (*panel);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE (chipPixelIsRed (image, panel->cutsRow, i)) << i;
    EXPECT_FALSE (chipPixelIsRed (image, panel->cutsRow, 8)) << "9 sounds still give 8 chips";

    // At the nominal width the 294 px row fits (294 − 84) / 44 = 4 whole chips.
    panel->setSize (1428, 223);
    image = test::paintComponent (*panel);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (chipPixelIsRed (image, panel->cutsRow, i)) << i;
    EXPECT_FALSE (chipPixelIsRed (image, panel->cutsRow, 4)) << "only whole chips";

    // Routing 1 turns the row into text, so no chip is drawn.
    c->parameters().set (ParamId::AutoRouting, 1.0f);
    image = test::paintComponent (*panel);
    EXPECT_FALSE (chipPixelIsRed (image, panel->cutsRow, 0)) << "FILLS cuts the music in place";
}

TEST_F (AutoPanelTest, TheBackgroundIsCachedAtThePixelScale)
{
    const auto image = test::paintComponent (*panel);
    EXPECT_TRUE (test::sameColour (pixelAt (image, 700.0f, 215.0f), Palette::panel)) << "under the style list";
    EXPECT_TRUE (test::sameColour (pixelAt (image, 1123.0f, 10.0f), Palette::accent)) << "the badge of \"Now cutting\"";

    // At twice the scale the cache is drawn anew at that size and the picture is the same.
    juce::Image big (juce::Image::ARGB, 2856, 446, true);
    {
        juce::Graphics g (big);
        // Drawing at twice the scale makes the cache rebuild at that size.
        g.addTransform (juce::AffineTransform::scale (2.0f));
        panel->paintEntireComponent (g, true);
    }
    // The same points doubled: (700, 215) becomes (1400, 430), and (2247, 21) lies inside the
    // doubled pixel at (1123, 10).
    EXPECT_TRUE (test::sameColour (pixelAt (big, 1400.0f, 430.0f), Palette::panel));
    EXPECT_TRUE (test::sameColour (pixelAt (big, 2247.0f, 21.0f), Palette::accent));
}
} // namespace
} // namespace qv
