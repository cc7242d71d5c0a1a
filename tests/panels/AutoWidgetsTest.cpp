// The AUTO panel's widgets: the style list, the stepped knob and the bars cells driven by mouse
// events and checked by the values they write and the colours they paint; the AUTO button's two
// faces at a fixed clock; the ticker's tricks, lanes, progress and idle states.

#include "app/AnalysedSource.h"
#include "app/ControllerFixture.h"
#include "look/LookTestSupport.h"
#include "platform/Clock.h"
#include "ui/look/Palette.h"
#include "ui/panels/AutoWidgets.h"

#include <vector>

namespace qv
{
namespace
{
using test::paintComponent;
using test::pixelAt;
using test::sameColour;

// No buttons down, for wheel events; leftButton is the default for presses.
const juce::ModifierKeys noButtons;
const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);

// Builds a mouse event at p on c; it carries the left button unless told otherwise.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = leftButton)
{
    return test::mouseEventOn (c, p, mods);
}

// A plain vertical wheel step: not smooth, not inertial and not reversed, so only deltaY varies
// between calls.
juce::MouseWheelDetails wheel (float deltaY)
{
    juce::MouseWheelDetails w;
    w.deltaX = 0.0f;
    w.deltaY = deltaY;
    w.isReversed = false;
    w.isSmooth = false;
    w.isInertial = false;
    return w;
}

/** A component's paint over an opaque backdrop, so that untouched pixels are known. */
juce::Image paintOver (juce::Component& c, juce::Colour backdrop)
{
    // Fills the backdrop first, so any pixel the component leaves untouched reads as the backdrop
    // rather than as transparency.
    auto image = test::blankImage (c.getWidth(), c.getHeight());
    juce::Graphics g (image);
    g.fillAll (backdrop);
    c.paintEntireComponent (g, true);
    return image;
}

// Opaque, so a pixel equal to it shows that the component painted nothing there.
const juce::Colour backdrop { 0xff203040u };

class AutoWidgets : public ::testing::Test
{
protected:
    // The GUI initialiser must live while components and images are used; each test gets a fresh
    // store.
    juce::ScopedJuceInitialiser_GUI gui;
    ParameterStore store;
};

//==============================================================================
TEST_F (AutoWidgets, ChoiceListPicksTheRowUnderThePointer)
{
    // Six rows in 300 px, so each row is 50 px high.
    std::vector<ChoiceList::Item> items;
    for (int i = 0; i < 6; ++i)
        items.emplace_back ("NAME " + juce::String (i), "what it does");
    ChoiceList list (store, ParamId::AutoStyle, nullptr, items, Palette::accent);
    list.setSize (300, 300);
    EXPECT_EQ (list.getTooltip(), "Style\nClick to choose  |  Right-click: MIDI Learn");

    // The row is floor(y / 50): 299 gives 5, 0 gives 0, 50 gives 1, 149 gives 2 and 150 gives 3.
    struct { float y; float value; } clicks[] = { { 299.0f, 5.0f }, { 0.0f, 0.0f }, { 50.0f, 1.0f }, { 149.0f, 2.0f }, { 150.0f, 3.0f } };
    for (const auto& k : clicks)
    {
        // Only y picks the row; x is anywhere inside.
        list.mouseDown (mouseAt (list, { 100.0f, k.y }));
        EXPECT_EQ (store.get (ParamId::AutoStyle), k.value) << k.y;
    }

    // y 170 is row 3, already selected by the last click, so the store's revision does not move.
    const auto revision = store.revision();
    list.mouseDown (mouseAt (list, { 10.0f, 170.0f }));
    EXPECT_EQ (store.revision(), revision) << "the selected row again writes nothing new";
}

TEST_F (AutoWidgets, ChoiceListDrawsNoSeparatorAgainstTheSelectedRow)
{
    // Six 50 px rows with row 2 selected, so the selection spans y 100 to 150.
    std::vector<ChoiceList::Item> items (6, { "X", "" });
    ChoiceList list (store, ParamId::AutoStyle, nullptr, items, Palette::accent);
    list.setSize (300, 300);
    store.set (ParamId::AutoStyle, 2.0f);

    const auto image = paintOver (list, backdrop);
    const auto x = 290.0f;
    // Separators are drawn on the boundaries at y 50 and 250, which touch only plain rows.
    EXPECT_TRUE (sameColour (pixelAt (image, x, 50.0f), Palette::outline)) << "between two plain rows";
    EXPECT_TRUE (sameColour (pixelAt (image, x, 250.0f), Palette::outline));
    EXPECT_TRUE (sameColour (pixelAt (image, x, 100.0f), backdrop)) << "above the selected row";
    EXPECT_TRUE (sameColour (pixelAt (image, x, 150.0f), backdrop)) << "below the selected row";
    // The selection fill runs from y 101 to 148 inclusive.
    EXPECT_TRUE (sameColour (pixelAt (image, x, 101.0f), Palette::accent));
    EXPECT_TRUE (sameColour (pixelAt (image, x, 148.0f), Palette::accent));
    EXPECT_TRUE (sameColour (pixelAt (image, x, 149.0f), backdrop)) << "a 1 px gap under the fill";
}

TEST_F (AutoWidgets, AnEmptyChoiceListIgnoresClicks)
{
    ChoiceList list (store, ParamId::AutoStyle, nullptr, {}, Palette::accent);
    list.setSize (100, 100);
    // Set beforehand, so a click applied by mistake would show as a change.
    store.set (ParamId::AutoStyle, 4.0f);
    list.mouseDown (mouseAt (list, { 10.0f, 10.0f }));
    EXPECT_EQ (store.get (ParamId::AutoStyle), 4.0f);
    paintComponent (list);
}

//==============================================================================
TEST_F (AutoWidgets, ModeKnobStepsByNumberDragWheelAndDoubleClick)
{
    ModeKnob knob (store, ParamId::AutoAmount, nullptr, {});
    knob.setSize (196, 185);
    const auto k = knob.geometry();
    // Five steps, with the default value 2 current.
    EXPECT_EQ (k.steps, 5);
    EXPECT_EQ (k.current, 2);

    // Within 12 px of "4" sets the value 3 at once; 52 px up from there is two steps more.
    const auto four = k.numberPosition (3) + juce::Point<float> (8.0f, 8.0f);
    // The press lands 11.3 px from the number (√(8² + 8²)), inside the 12 px reach, so the value
    // jumps to 3.
    knob.mouseDown (mouseAt (knob, four));
    EXPECT_EQ (store.get (ParamId::AutoAmount), 3.0f);
    // Dragging moves 26 px per step from the step set at the press: 52 px up adds 2.
    knob.mouseDrag (mouseAt (knob, four.translated (0.0f, -52.0f)));
    EXPECT_EQ (store.get (ParamId::AutoAmount), 5.0f);
    knob.mouseDrag (mouseAt (knob, four.translated (0.0f, -400.0f)));
    EXPECT_EQ (store.get (ParamId::AutoAmount), 5.0f) << "clamped at the last step";
    // 26 px below the press point is one step under its value 3, which gives 2.
    knob.mouseDrag (mouseAt (knob, four.translated (0.0f, 26.0f)));
    EXPECT_EQ (store.get (ParamId::AutoAmount), 2.0f) << "down from where the drag began";

    // A press away from the numbers changes nothing; a drag then goes from the current step.
    knob.mouseDown (mouseAt (knob, k.centre));
    EXPECT_EQ (store.get (ParamId::AutoAmount), 2.0f);
    // The centre press wrote nothing, so the drag starts from the current 2; 30 px up is one whole
    // 26 px step.
    knob.mouseDrag (mouseAt (knob, k.centre.translated (0.0f, -30.0f)));
    EXPECT_EQ (store.get (ParamId::AutoAmount), 3.0f);

    // √(9² + 9²) is 12.7 px, just outside the 12 px reach, so the value stays 0.
    const auto farFromFour = k.numberPosition (3) + juce::Point<float> (9.0f, 9.0f);  // 12.7 px
    store.set (ParamId::AutoAmount, 0.0f);
    knob.mouseDown (mouseAt (knob, farFromFour));
    EXPECT_EQ (store.get (ParamId::AutoAmount), 0.0f);

    // One wheel event is one step, whatever its size; none at the end of the range.
    for (const auto& [delta, expected] : { std::pair { 0.01f, 1.0f }, { 9.0f, 2.0f }, { -0.5f, 1.0f }, { 0.0f, 1.0f } })
    {
        // Each event moves one step in the direction of its sign: 0.01 and 9.0 each add one, −0.5
        // subtracts one, and 0 changes nothing.
        knob.mouseWheelMove (mouseAt (knob, k.centre, noButtons), wheel (delta));
        EXPECT_EQ (store.get (ParamId::AutoAmount), expected) << delta;
    }
    store.set (ParamId::AutoAmount, 5.0f);
    knob.mouseWheelMove (mouseAt (knob, k.centre, noButtons), wheel (1.0f));
    EXPECT_EQ (store.get (ParamId::AutoAmount), 5.0f);

    // A double click restores the parameter's default of 2, away from the 5 set above.
    knob.mouseDoubleClick (mouseAt (knob, k.centre));
    EXPECT_EQ (store.get (ParamId::AutoAmount), 2.0f) << "the table default";
}

TEST_F (AutoWidgets, ModeKnobNumbersRunClockwiseFromLowerLeft)
{
    ModeKnob knob (store, ParamId::AutoAmount, nullptr, [] (int i) { return juce::String (i); });
    knob.setSize (196, 185);
    const auto k = knob.geometry();
    // At 196 × 185 the dial is 89 px across, centred at x 98, half the width.
    EXPECT_FLOAT_EQ (k.diameter, 89.0f);
    EXPECT_EQ (k.centre, (juce::Point<float> (98.0f, 60.5f)));

    // Index 0 sits lower left and 5 lower right at the same height, index 2 above the centre;
    // every number sits 13 px outside the radius.
    const auto first = k.numberPosition (0), last = k.numberPosition (5), middle = k.numberPosition (2);
    EXPECT_LT (first.x, k.centre.x);
    EXPECT_GT (first.y, k.centre.y);
    EXPECT_GT (last.x, k.centre.x);
    EXPECT_NEAR (last.y, first.y, 0.01f);
    EXPECT_LT (middle.y, k.centre.y);
    EXPECT_NEAR (first.getDistanceFrom (k.centre), k.radius + 13.0f, 0.01f);

    // The current number's box is lit.
    store.set (ParamId::AutoAmount, 4.0f);
    const auto image = paintOver (knob, backdrop);
    const auto lit = k.numberPosition (4);
    // Sampled 8 px left of and 4 px above the number's centre, inside its box.
    EXPECT_TRUE (sameColour (pixelAt (image, lit.x - 8.0f, lit.y - 4.0f), Palette::accent));
    const auto dark = k.numberPosition (1);
    // An unlit number's box is not filled, so the backdrop shows through.
    EXPECT_TRUE (sameColour (pixelAt (image, dark.x - 8.0f, dark.y - 4.0f), backdrop));
}

TEST_F (AutoWidgets, ModeKnobOfOneValueHasOneNumber)
{
    ModeKnob knob (store, ParamId::AutoAmount, nullptr, {});
    // Too small for a dial: the diameter collapses to 0, and painting must still complete.
    knob.setSize (10, 10);
    const auto k = knob.geometry();
    EXPECT_EQ (k.diameter, 0.0f);
    paintComponent (knob);
}

//==============================================================================
TEST_F (AutoWidgets, SegmentedButtonsFireOnEveryPressOfACell)
{
    // Four cells under a caption band, each 50 px across the 200 px width.
    SegmentedButtons bars ({ "4", "8", "16", "32" }, "bars");
    bars.setSize (200, 44);
    std::vector<int> calls;
    bars.onChange = [&] (int i) { calls.push_back (i); };

    // y 10 is in the caption band, so no cell fires.
    bars.mouseDown (mouseAt (bars, { 60.0f, 10.0f }));
    EXPECT_TRUE (calls.empty()) << "the caption band";

    // x 60 and x 99 both fall in cell 1, and pressing the already selected cell fires again; x 199
    // is cell 3, and x 200 is past the right edge and ignored.
    bars.mouseDown (mouseAt (bars, { 60.0f, 30.0f }));
    bars.mouseDown (mouseAt (bars, { 99.0f, 43.0f }));
    bars.mouseDown (mouseAt (bars, { 199.0f, 16.0f }));
    bars.mouseDown (mouseAt (bars, { 200.0f, 30.0f }));
    EXPECT_EQ (calls, (std::vector<int> { 1, 1, 3 }));
    EXPECT_EQ (bars.selected, 3);

    const auto image = paintOver (bars, backdrop);
    // Inside cell 3 is lit, cell 0 shows the well colour, and the left edge is outlined.
    EXPECT_TRUE (sameColour (pixelAt (image, 152.0f, 18.0f), Palette::accent)) << "the selected cell";
    EXPECT_TRUE (sameColour (pixelAt (image, 3.0f, 18.0f), Palette::well));
    EXPECT_TRUE (sameColour (pixelAt (image, 0.0f, 30.0f), Palette::outline));
    EXPECT_TRUE (sameColour (pixelAt (image, 50.0f, 30.0f), Palette::well)) << "no dividers between cells";

    // With no cells a press calls nothing, so the count stays at 3.
    SegmentedButtons empty ({}, {});
    empty.setSize (100, 20);
    empty.onChange = [&] (int i) { calls.push_back (i); };
    empty.mouseDown (mouseAt (empty, { 10.0f, 10.0f }));
    EXPECT_EQ (calls.size(), 3u);
}

//==============================================================================
class AutoButtonFaces : public test::ControllerFixture
{
protected:
    // A MIDI target for AUTO start/stop and the controller whose running state picks the face;
    // sized as on the panel.
    AutoButtonFaces() : c (quietController()), button ("AUTO", MidiTarget::action (MidiAction::AutoStartStop), nullptr, *c)
    {
        button.setSize (232, 119);
    }

    // Calls paintButton directly with the two flags on a transparent image, so the margin reads
    // with zero alpha.
    juce::Image face (bool highlighted, bool down)
    {
        auto image = test::blankImage (232, 119);
        juce::Graphics g (image);
        button.paintButton (g, highlighted, down);
        return image;
    }

    std::unique_ptr<AppController> c;
    AutoButton button;
};

TEST_F (AutoButtonFaces, StoppedFaceIsAccentBrightensAndSinks)
{
    auto image = face (false, false);
    // The stopped face is filled with accent from y 1 down through its middle.
    EXPECT_TRUE (sameColour (pixelAt (image, 4.0f, 60.0f), Palette::accent));
    EXPECT_TRUE (sameColour (pixelAt (image, 4.0f, 1.0f), Palette::accent));
    EXPECT_EQ (pixelAt (image, 4.0f, 0.0f).getAlpha(), 0) << "a 1 px margin";

    // Hovered, the face takes a fixed brighter colour.
    image = face (true, false);
    EXPECT_TRUE (sameColour (pixelAt (image, 4.0f, 60.0f), juce::Colour (0xffffdd4du)));

    // Pressed, the fill shifts down 1 px and still reaches y 117.
    image = face (false, true);
    EXPECT_EQ (pixelAt (image, 4.0f, 1.0f).getAlpha(), 0) << "pressed, the face moves down 1 px";
    EXPECT_TRUE (sameColour (pixelAt (image, 4.0f, 2.0f), Palette::accent));
    EXPECT_TRUE (sameColour (pixelAt (image, 4.0f, 117.0f), Palette::accent));
}

TEST_F (AutoButtonFaces, RunningFaceIsAnInkScreenInAPulsingFrame)
{
    // The manual clock replaces the real one while the override lives, so the pulse phase is
    // fixed.
    platform::ManualClock clock;
    platform::ScopedClockOverride use (clock);
    c->autoRunning = true;

    const auto pi = juce::MathConstants<double>::pi;
    // The four values fit 8 + sin(t / 200): 0 gives 8, 100π gives sin(π/2) and so 9, 300π gives 7,
    // and 500π gives 9.
    EXPECT_NEAR (AutoButton::pulseInset (0.0), 8.0f, 1.0e-4f);
    EXPECT_NEAR (AutoButton::pulseInset (100.0 * pi), 9.0f, 1.0e-4f);
    EXPECT_NEAR (AutoButton::pulseInset (300.0 * pi), 7.0f, 1.0e-4f);
    EXPECT_NEAR (AutoButton::pulseInset (500.0 * pi), 9.0f, 1.0e-4f) << "one period is 0.4 pi s, about 1.26 s";

    // Ticks of 100π × 10⁶ match the argument 100π above, so the button reads 10⁶ ticks per unit of
    // that argument.
    clock.setTicks ((std::int64_t) (100.0 * pi * 1.0e6));  // widest frame: 9 px
    auto image = face (false, false);
    EXPECT_TRUE (sameColour (pixelAt (image, 1.0f, 1.0f), Palette::accent));
    // With the 9 px frame, x 9 is still frame and x 11 is the ink screen.
    EXPECT_TRUE (sameColour (pixelAt (image, 9.0f, 30.0f), Palette::accent));
    EXPECT_TRUE (sameColour (pixelAt (image, 11.0f, 30.0f), Palette::ink));
    EXPECT_TRUE (sameColour (pixelAt (image, 220.0f, 12.0f), Palette::ink)) << "the top right of the screen";

    clock.setTicks ((std::int64_t) (300.0 * pi * 1.0e6));  // narrowest frame: 7 px
    image = face (false, false);
    // With the 7 px frame, the screen already begins by x 9.
    EXPECT_TRUE (sameColour (pixelAt (image, 7.0f, 30.0f), Palette::accent));
    EXPECT_TRUE (sameColour (pixelAt (image, 9.0f, 30.0f), Palette::ink));
}

//==============================================================================
AutoScheduleEntry entry (int deck, int bars, std::int64_t id, bool playing, juce::StringArray labels = {})
{
    // Builds a ticker entry; labels are optional, and missing ones read as empty.
    AutoScheduleEntry e;
    e.deck = deck;
    e.bars = bars;
    e.eventId = id;
    e.playing = playing;
    e.labels = std::move (labels);
    return e;
}

TEST (TickerRules, TricksAreFillsAndTheFourBeatTricks)
{
    // A label starting with "FILL" counts, and the other four must match exactly and in upper
    // case: "BRAKES", "brake", a leading space and extra words all fail.
    for (const auto* label : { "FILL", "FILL 2", "FILLS", "BACKSPIN", "DROP", "BRAKE", "STUTTER" })
        EXPECT_TRUE (isTickerTrick (label)) << label;
    for (const auto* label : { "BRAKES", "brake", "PLAY", "-", "", " FILL", "DROP OUT" })
        EXPECT_FALSE (isTickerTrick (label)) << label;
}

TEST (TickerRules, DeckBLaneSitsAboveDeckAAndOneLaneTakesAll)
{
    // 294 × 47: inner area 278 × 35 from (8, 6).
    const auto onlyA = layoutTicker ({ entry (0, 2, 1, false), entry (0, 1, 2, false) }, -1, 294, 47);
    // Progress −1 makes nothing current; deck A alone gives one lane, and entries of 2 and 1 bars
    // give 3 cells.
    ASSERT_EQ (onlyA.badges.size(), 1u);
    EXPECT_EQ (onlyA.badges[0].deck, 0);
    ASSERT_EQ (onlyA.cells.size(), 3u);
    // A single lane takes the 35 px inner height less 2 px above and below: y 8, height 31.
    EXPECT_EQ (onlyA.cells[0].box.getY(), 8.0f);
    EXPECT_EQ (onlyA.cells[0].box.getHeight(), 31.0f);
    // The strip starts at 8 + 22 + 6 = 36, and each box is inset 1.5 px, hence 37.5.
    EXPECT_EQ (onlyA.cells[0].box.getX(), 37.5f) << "after the 22 px badge column and a 6 px gap";
    // The 250 px strip (36 to 286) is divided among the cells, and the last box stops 1.5 px short
    // of 286.
    EXPECT_NEAR (onlyA.cells[2].box.getRight(), 286.0f - 1.5f, 0.01f) << "the strip ends at the inner right edge";

    const auto both = layoutTicker ({ entry (0, 1, 1, false), entry (1, 1, 2, false), entry (5, 1, 3, false) }, -1, 294, 47);
    ASSERT_EQ (both.badges.size(), 2u);
    EXPECT_EQ (both.badges[0].deck, 1);
    EXPECT_EQ (both.badges[1].deck, 0);
    ASSERT_EQ (both.cells.size(), 3u);
    // Cells are ordered lane by lane, deck B's lane first.
    EXPECT_EQ (both.cells[0].deck, 1);
    EXPECT_EQ (both.cells[1].deck, 1) << "deck 5 counts as deck B";
    EXPECT_EQ (both.cells[0].box.getY(), 8.0f);
    // Each lane's cells are 13 px high, and A's lane starts 17 px below B's, at 25.
    EXPECT_EQ (both.cells[0].box.getHeight(), 13.0f) << "half the height each";
    EXPECT_EQ (both.cells[2].box.getY(), 25.0f);

    const auto zeroBars = layoutTicker ({ entry (0, 0, 1, false), entry (0, 2, 2, false) }, -1, 294, 47);
    ASSERT_EQ (zeroBars.cells.size(), 2u);
    EXPECT_EQ (zeroBars.cells[0].box.getX(), 37.5f) << "draws nothing and does not move on";
    // The 0-bar entry still takes a slot: 3 slots of 250 / 3 px, so the 2-bar entry's second box
    // ends at 37.5 + 2 × 83.33 − 3 = 201.17.
    EXPECT_NEAR (zeroBars.cells[1].box.getRight(), 37.5f + 2.0f * 250.0f / 3.0f - 3.0f, 0.01f) << "but counts one cell";
}

TEST (TickerRules, OnlyThePlayingItemsStepIsCurrent)
{
    // Progress 1 is the playing item's second step; the waiting item's second step is not current.
    const auto layout = layoutTicker ({ entry (1, 2, 1, true, { "A", "-" }), entry (1, 2, 2, false, { "FILL X" }) }, 1, 294, 47);
    ASSERT_EQ (layout.cells.size(), 4u);
    EXPECT_FALSE (layout.cells[0].current);
    EXPECT_TRUE (layout.cells[1].current);
    EXPECT_EQ (layout.cells[1].label, "-");
    EXPECT_FALSE (layout.cells[3].current);
    // "FILL X" starts with FILL, so its cell is a trick.
    EXPECT_TRUE (layout.cells[2].trick);
    EXPECT_EQ (layout.cells[3].label, "") << "missing labels count as empty";
}

class TickerTest : public test::ControllerFixture
{
protected:
    TickerTest() : c (quietController()), ticker (*c)
    {
        ticker.setSize (294, 47);
    }

    std::unique_ptr<AppController> c;
    AutoTicker ticker;
};

TEST_F (TickerTest, IdleTextsFollowRunningNotTheSchedule)
{
    EXPECT_EQ (ticker.idleText(), AutoTicker::instructionsText);
    // show takes the items, the progress step and whether AUTO is running.
    ticker.show ({ entry (1, 2, 1, false) }, -1, false);
    EXPECT_EQ (ticker.idleText(), AutoTicker::instructionsText) << "stopped, whatever the schedule holds";
    // Running with an empty schedule shows the waiting text; running with items shows none.
    ticker.show ({}, -1, true);
    EXPECT_EQ (ticker.idleText(), AutoTicker::waitingText);
    ticker.show ({ entry (1, 2, 1, false) }, -1, true);
    EXPECT_EQ (ticker.idleText(), "");

    // Stopped, the controller's queue is not even read.
    c->autoQueue.push_back (entry (1, 4, 9, false));
    // The queue was filled directly while AUTO is stopped, yet the tick must leave the items
    // empty.
    ticker.tick();
    EXPECT_FALSE (ticker.isRunning());
    EXPECT_TRUE (ticker.getItems().empty());
}

TEST_F (TickerTest, EjectingTheBeatAutoPlaysShowsAutoStopped)
{
    test::giveAnalysedSource (*c, "/music/beat.wav", 4.0, false);
    c->startAuto();
    ASSERT_TRUE (c->autoRunning);
    ticker.tick();
    ASSERT_TRUE (ticker.isRunning());

    // Ejecting deck A must clear the ticker's running state on the next tick.
    c->ejectDeck (0);
    ticker.tick();
    EXPECT_FALSE (ticker.isRunning());
    EXPECT_EQ (ticker.idleText(), AutoTicker::instructionsText) << "not waiting for a bar that never comes";
}

TEST_F (TickerTest, ChangesOnlyWithEventsPlayingOrStep)
{
    // show returns whether anything drawn changed; the first call with items does.
    EXPECT_TRUE (ticker.show ({ entry (1, 2, 1, true, { "A" }), entry (1, 2, 2, false) }, 0, true));
    // Same event ids, playing flags, step and running state, so no change is reported.
    EXPECT_FALSE (ticker.show ({ entry (1, 3, 1, true, { "B" }), entry (0, 2, 2, false) }, 0, true))
        << "labels and other fields are not compared";
    // Only the step changes, from 0 to 1.
    EXPECT_TRUE (ticker.show ({ entry (1, 2, 1, true), entry (1, 2, 2, false) }, 1, true));
    // The playing flag moves to the second item.
    EXPECT_TRUE (ticker.show ({ entry (1, 2, 1, false), entry (1, 2, 2, true) }, 1, true));
    // The first item leaves the list.
    EXPECT_TRUE (ticker.show ({ entry (1, 2, 2, true) }, 1, true));
    // Only the running state changes.
    EXPECT_TRUE (ticker.show ({ entry (1, 2, 2, true) }, 1, false));
}

TEST_F (TickerTest, ProgressOfTheFirstPlayingItem)
{
    // The engine has published no pattern: length 0 makes the first step current.
    EXPECT_EQ (ticker.playingStep ({ entry (1, 4, 1, false), entry (1, 4, 2, true) }), 0);
    // With no pattern published, only the playing flag decides the step: a playing item gives 0,
    // and none gives −1.
    EXPECT_EQ (ticker.playingStep ({ entry (1, 4, 1, false) }), -1);

    c->autoRunning = true;
    // Set directly with nothing playing, so the tick finds no step.
    c->autoQueue = { entry (1, 4, 1, false), entry (1, 4, 2, false) };
    ticker.tick();
    EXPECT_TRUE (ticker.isRunning());
    EXPECT_EQ (ticker.getItems().size(), 2u);
    EXPECT_EQ (ticker.getProgress(), -1) << "nothing plays: the engine runs no event";
}

TEST_F (TickerTest, PaintsTheCurrentCellYellowAndTricksRed)
{
    // The playing item (deck B) runs step 0 with PLAY, BRAKE and BRAKES; the waiting item (deck A)
    // holds DROP.
    ticker.show ({ entry (1, 3, 1, true, { "PLAY", "BRAKE", "BRAKES" }), entry (0, 1, 2, false, { "DROP" }) }, 0, true);
    const auto image = paintOver (ticker, backdrop);
    const auto layout = layoutTicker (ticker.getItems(), 0, 294, 47);
    ASSERT_EQ (layout.cells.size(), 4u);

    // Samples each cell 1 px inside its top left corner.
    const auto corner = [&] (int i) { return pixelAt (image, layout.cells[(size_t) i].box.getX() + 1.0f, layout.cells[(size_t) i].box.getY() + 1.0f); };
    EXPECT_TRUE (sameColour (corner (0), Palette::accent)) << "current";
    // A trick of the playing item gets accentB at alpha 0x8c over the well; a waiting item's trick
    // gets the fainter 0x4c.
    EXPECT_TRUE (sameColour (corner (1), Palette::well.overlaidWith (Palette::accentB.withAlpha ((juce::uint8) 0x8c))))
        << "a trick of the playing item";
    // A plain cell of the playing item has its own fixed colour.
    EXPECT_TRUE (sameColour (corner (2), juce::Colour (0xff393938u))) << "\"BRAKES\" is no trick";
    EXPECT_TRUE (sameColour (corner (3), Palette::well.overlaidWith (Palette::accentB.withAlpha ((juce::uint8) 0x4c))))
        << "a trick of a waiting item";

    // B's badge sits above A's, and each badge is filled with its deck's colour, sampled 8 px left
    // of and 4 px above its centre.
    const auto badgeB = layout.badges[0].box.getCentre(), badgeA = layout.badges[1].box.getCentre();
    EXPECT_LT (badgeB.y, badgeA.y);
    EXPECT_TRUE (sameColour (pixelAt (image, badgeB.x - 8.0f, badgeB.y - 4.0f), Palette::accentB));
    EXPECT_TRUE (sameColour (pixelAt (image, badgeA.x - 8.0f, badgeA.y - 4.0f), Palette::accent));
}
} // namespace
} // namespace qv
