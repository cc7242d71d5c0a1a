/*
 * Tests the parameter-bound controls by driving them with synthetic mouse and wheel events and
 * reading the results back from a ParameterStore. Most tests build a store and a control with a
 * null host, size the control so its layout runs, then click, drag or poll and check the stored
 * value. The store's revision counter shows whether a write happened at all. A value set on the
 * store from outside reaches a control only when poll() is called. Painted pixels are compared
 * with Palette colours at zero tolerance, and only the ActionButton tests use a CountingHost.
 */
#include "ui/look/ParamControls.h"

#include "ui/look/ControlMenu.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"

#include "art/JuceGuiEnvironment.h"
#include "look/CountingHost.h"
#include "look/LookTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>

namespace qv
{
namespace
{
using test::CountingHost;
using test::paintComponent;
using test::sameColour;

// Left button alone, right button alone, and left with Shift or with Ctrl; the last two are the
// fine-drag modifiers.
const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
const auto leftShift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
const auto leftCtrl = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);

// A synthetic mouse event on a component, at a position in its own coordinates; a drag event
// names where the button went down.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods,
                          std::optional<juce::Point<float>> downAt = {})
{
    // The event time is reused as the press time with a click count of one. The final flag marks
    // the event as dragged only when a press position is given, so without one the event claims to
    // be an undragged press at its own position.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, downAt.value_or (position), now, 1,
                             downAt.has_value());
}

// A press and release at one point with nothing between them, so buttons see a plain click and no
// drag.
void click (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods)
{
    c.mouseDown (mouseAt (c, position, mods));
    c.mouseUp (mouseAt (c, position, mods));
}

// Drags a knob's slider by (dx, dy) with the given buttons and keys.
void dragKnob (ParamKnob& knob, float dx, float dy, juce::ModifierKeys mods)
{
    // Starts at (30, 30) inside a 60 x 80 knob and moves halfway, then the full way, so the slider
    // sees two drag steps. The end points are not clamped, so a (+100, -100) drag ends at (130,
    // -70), outside the component.
    auto& slider = knob.getSlider();
    const juce::Point<float> start (30.0f, 30.0f);
    slider.mouseDown (mouseAt (slider, start, mods));
    slider.mouseDrag (mouseAt (slider, start + juce::Point<float> (dx * 0.5f, dy * 0.5f), mods));
    slider.mouseDrag (mouseAt (slider, start + juce::Point<float> (dx, dy), mods));
    slider.mouseUp (mouseAt (slider, start + juce::Point<float> (dx, dy), mods));
}

// The span of the table row, used to scale the fine-drag expectation; for SlicerVelSens (0..1) it
// is 1.
float range (ParamId id)
{
    return paramInfo (id).maxValue - paramInfo (id).minValue;
}
} // namespace

//==============================================================================
TEST (QvSlider, SkewsIntervalsAndDoubleClickValuesFromTheTable)
{
    ParameterStore store;
    // Each row gives the value the slider must show at half its length; the skew is derived from
    // it.
    struct Case { ParamId id; float mid; };
    const Case skewed[] = {
        { ParamId::DeckAStartTime, 0.35f }, { ParamId::DeckBStartTime, 0.35f }, { ParamId::DeckAStopTime, 0.7f },
        { ParamId::DeckBStopTime, 0.7f },   { ParamId::DeckABrakeTime, 2.0f },  { ParamId::DeckBBrakeTime, 2.0f },
        { ParamId::GenStrokeLength, 0.25f }, { ParamId::SlicerAttack, 12.0f },  { ParamId::SlicerRelease, 120.0f },
    };
    for (const auto& c : skewed)
    {
        const auto& row = paramInfo (c.id);
        QvSlider slider;
        slider.setupForParam (c.id);
        // The midpoint formula: a skew s with min + (max - min) * 0.5^(1/s) = mid. For a row whose
        // mid sits at 12% of its span, this gives s ≈ log 0.5 / log 0.12 ≈ 0.327.
        const auto expected = std::log (0.5) / std::log ((c.mid - row.minValue) / (double) (row.maxValue - row.minValue));
        EXPECT_NEAR (slider.getSkewFactor(), expected, 1e-5) << row.idText;
        // Converting the proportion back checks the round trip: half the length must give exactly
        // the table's midpoint.
        EXPECT_NEAR (slider.proportionOfLengthToValue (0.5), c.mid, 1e-4) << row.idText;
        // The skew is applied from the minimum end and is not mirrored around the centre.
        EXPECT_FALSE (slider.isSymmetricSkew());
    }

    QvSlider release;
    release.setupForParam (ParamId::SlicerRelease);
    // Pins one exact skew, so a change to the SlicerRelease row's min, max or midpoint fails here
    // too, not only through the formula above.
    EXPECT_NEAR (release.getSkewFactor(), 0.325784, 1e-6);

    struct Plain { ParamId id; double interval; };
    // Unskewed rows: pitch is continuous (interval 0), while bend range, mode and reverse step in
    // whole units.
    for (const auto& p : { Plain { ParamId::DeckAPitch, 0.0 }, Plain { ParamId::SlicerBendRange, 1.0 },
                           Plain { ParamId::SlicerMode, 1.0 }, Plain { ParamId::DeckAReverse, 1.0 } })
    {
        const auto& row = paramInfo (p.id);
        QvSlider slider;
        slider.setupForParam (p.id);
        EXPECT_EQ (slider.getSkewFactor(), 1.0) << row.idText;
        EXPECT_EQ (slider.getInterval(), p.interval) << row.idText;
        EXPECT_EQ (slider.getMinimum(), row.minValue);
        EXPECT_EQ (slider.getMaximum(), row.maxValue);
        // The shown value and the double-click return value both equal the table default, so a
        // double-click resets the control.
        EXPECT_EQ (slider.getValue(), row.defaultValue);
        EXPECT_EQ (slider.getDoubleClickReturnValue(), row.defaultValue);
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
    }
}

TEST (ParamKnob, BipolarOnlyForRangesSymmetricAroundZero)
{
    ParameterStore store;
    const auto bipolar = [&store] (ParamId id)
    {
        ParamKnob knob (store, id, nullptr, {});
        // The flag is read from the slider's properties; a property that was never set converts to
        // false.
        return static_cast<bool> (knob.getSlider().getProperties()["bipolar"]);
    };
    // Only ranges where min equals -max count. Ranges that cross zero unevenly, such as -26..6, do
    // not.
    EXPECT_TRUE (bipolar (ParamId::DeckAPitch));      // -1..1
    EXPECT_TRUE (bipolar (ParamId::DeckATrim));       // -12..12
    EXPECT_FALSE (bipolar (ParamId::DeckAEqHigh));    // -26..6
    EXPECT_FALSE (bipolar (ParamId::SlicerGain));     // -24..12
    EXPECT_FALSE (bipolar (ParamId::DeckALevel));     // 0..1
}

TEST (ParamKnob, DragCoversTheRangeAndFineDragASeventh)
{
    ParameterStore store;
    constexpr auto id = ParamId::SlicerVelSens;  // 0..1, linear
    ParamKnob knob (store, id, nullptr, {});
    knob.setSize (60, 80);

    // The stored 0 is pulled into the slider by the poll, so the drag starts at the bottom of the
    // range.
    store.set (id, 0.0f);
    knob.poll();
    const auto before = store.revision();
    // Right and up both increase the value, and a 100 px move on each axis spans the whole 0..1
    // range.
    dragKnob (knob, 100.0f, -100.0f, left);
    EXPECT_FLOAT_EQ (store.get (id), 1.0f) << "(+100, -100) covers the whole range";
    // Every real write bumps the revision.
    EXPECT_GT (store.revision(), before);

    dragKnob (knob, -100.0f, 100.0f, left);
    EXPECT_FLOAT_EQ (store.get (id), 0.0f) << "left and down decrease";

    // Shift scales the same drag to a seventh: from 0 it lands at 1 / 7 ≈ 0.142857.
    dragKnob (knob, 100.0f, -100.0f, leftShift);
    EXPECT_NEAR (store.get (id), range (id) / 7.0f, 1e-6) << "Shift: 1/7";
    // Ctrl behaves like Shift, so the opposite drag moves back exactly the same seventh.
    dragKnob (knob, -100.0f, 100.0f, leftCtrl);
    EXPECT_NEAR (store.get (id), 0.0f, 1e-6) << "Ctrl: 1/7 back";

    // A skewed knob moves through its proportion of length.
    constexpr auto release = ParamId::SlicerRelease;
    ParamKnob releaseKnob (store, release, nullptr, {});
    releaseKnob.setSize (60, 80);
    // A 200 px rightward drag is more than the full proportion of length, so the value stops at
    // the maximum of 1000.
    dragKnob (releaseKnob, 200.0f, 0.0f, left);
    EXPECT_FLOAT_EQ (store.get (release), 1000.0f) << "clamped at the top";
}

TEST (ParamKnob, RightDragsAndDisabledKnobsChangeNothing)
{
    ParameterStore store;
    constexpr auto id = ParamId::DeckAPitch;
    ParamKnob knob (store, id, nullptr, {});
    knob.setSize (60, 80);
    int rightClicks = 0;
    // The counter shows that the right drag reaches the right-click handler exactly once.
    knob.getSlider().onRightClick = [&rightClicks] { ++rightClicks; };

    const auto revision = store.revision();
    dragKnob (knob, 100.0f, -100.0f, right);
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (store.get (id), 0.0f);
    // The right drag must write nothing, not even an unchanged value.
    EXPECT_EQ (store.revision(), revision);

    // With the knob disabled, the left drag that moved the value before must now leave both the
    // value and the revision alone.
    knob.setEnabled (false);
    dragKnob (knob, 100.0f, -100.0f, left);
    EXPECT_EQ (store.get (id), 0.0f);
    EXPECT_EQ (store.revision(), revision);
}

TEST (ParamKnob, ValueWrittenElsewhereShowsAtTheNextTickWithoutWriteBack)
{
    ParameterStore store;
    constexpr auto id = ParamId::DeckAFilter;
    ParamKnob knob (store, id, nullptr, {});
    EXPECT_EQ (knob.getSlider().getValue(), 0.0);

    // The write comes from another thread, as a MIDI write would. The join makes it complete
    // before any check runs.
    std::thread midi ([&store] { store.set (id, 0.5f); });
    midi.join();

    const auto revision = store.revision();
    // Setting the store does not update the slider; only poll() pulls the new value in.
    EXPECT_EQ (knob.getSlider().getValue(), 0.0) << "not before the tick";
    knob.poll();
    EXPECT_FLOAT_EQ (static_cast<float> (knob.getSlider().getValue()), 0.5f);
    // The poll pushes 0.5 into the slider, and that must not trigger the slider's own write to the
    // store.
    EXPECT_EQ (store.revision(), revision) << "showing a value never writes it back";
    EXPECT_FLOAT_EQ (store.get (id), 0.5f);
}

TEST (ParamKnob, LabelStripAndTooltip)
{
    ParameterStore store;
    ParamKnob small (store, ParamId::DeckAPitch, nullptr, {});
    small.setSize (50, 60);
    // With an empty label, a 50 x 60 knob leaves 17 px below the slider. The tooltip's first line
    // is the parameter's display name, and its second is the fixed help line.
    EXPECT_EQ (small.getSlider().getBounds(), juce::Rectangle<int> (0, 0, 50, 43));
    EXPECT_EQ (small.getSlider().getTooltip(),
               "Pitch A\nDrag up/down  |  SHIFT: fine  |  Double-click: reset  |  Right-click: MIDI Learn");

    // With a label, a 70 x 100 knob gives the slider 68 px and leaves 32. setDescription replaces
    // only the tooltip's first line.
    ParamKnob tall (store, ParamId::DeckAPitch, nullptr, "pitch");
    tall.setSize (70, 100);
    EXPECT_EQ (tall.getSlider().getBounds(), juce::Rectangle<int> (0, 0, 70, 68));
    tall.setDescription ("Speed of deck A");
    EXPECT_EQ (tall.getSlider().getTooltip(),
               "Speed of deck A\nDrag up/down  |  SHIFT: fine  |  Double-click: reset  |  Right-click: MIDI Learn");

    tall.setAccent (Palette::accentB);
    // The accent is stored as an ARGB integer in the slider's properties, so both sides are
    // compared as ints.
    EXPECT_EQ (static_cast<int> (tall.getSlider().getProperties()["accent"]), static_cast<int> (Palette::accentB.getARGB()));
}

//==============================================================================
TEST (ParamFader, InvertedFaderWritesTheMirroredValue)
{
    ParameterStore store;
    constexpr auto id = ParamId::DeckAPitch;  // -1..1, default 0
    store.set (id, 0.25f);
    // Passing false gives a vertical fader (the horizontal fader below passes true). With a label,
    // a 40 x 200 fader gives its slider 185 px.
    ParamFader fader (store, id, nullptr, false, "pitch");
    fader.setSize (40, 200);
    EXPECT_EQ (fader.getSlider().getBounds(), juce::Rectangle<int> (0, 0, 40, 185));
    // A click on the track does not jump the value to the pointer.
    EXPECT_FALSE (fader.getSlider().getSliderSnapsToMousePosition());

    // Inversion is switched on after construction. Re-pushing the stored 0.25 then shows min + max
    // - value = -1 + 1 - 0.25 = -0.25.
    fader.inverted = true;
    fader.valueChanged (store.get (id));
    EXPECT_FLOAT_EQ (static_cast<float> (fader.getSlider().getValue()), -0.25f);

    // The top of a vertical fader is the slider's maximum, which an inverted fader shows as the minimum.
    fader.getSlider().setValue (1.0, juce::sendNotificationSync);
    // Going the other way, slider value 1 is written as -1 + 1 - 1 = -1.
    EXPECT_FLOAT_EQ (store.get (id), -1.0f);

    // Double-click returns the slider to the default, written mirrored: min + max - default.
    store.set (id, 0.5f);
    // The poll first shows the stored 0.5 as -0.5. The double-click then resets to the default 0,
    // which is written as -1 + 1 - 0 = 0.
    fader.poll();
    fader.getSlider().mouseDoubleClick (mouseAt (fader.getSlider(), { 20.0f, 50.0f }, left));
    EXPECT_FLOAT_EQ (store.get (id), 0.0f);

    // A right drag on the fader opens the menu and moves nothing.
    int rightClicks = 0;
    fader.getSlider().onRightClick = [&rightClicks] { ++rightClicks; };
    const auto revision = store.revision();
    auto& slider = fader.getSlider();
    // These drag events carry the press position, so they are flagged as dragged. Even so, a
    // right-button drag only fires the menu callback and leaves the slider with no button held.
    slider.mouseDown (mouseAt (slider, { 20.0f, 90.0f }, right));
    slider.mouseDrag (mouseAt (slider, { 20.0f, 10.0f }, right, juce::Point<float> (20.0f, 90.0f)));
    slider.mouseUp (mouseAt (slider, { 20.0f, 10.0f }, right, juce::Point<float> (20.0f, 90.0f)));
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (store.revision(), revision);
    EXPECT_FALSE (slider.isMouseButtonDown());

    // Passing true gives a horizontal fader; with no label, the slider fills the whole component.
    ParamFader unlabelled (store, ParamId::MixCrossfader, nullptr, true, {});
    unlabelled.setSize (200, 30);
    EXPECT_EQ (unlabelled.getSlider().getBounds(), unlabelled.getLocalBounds());
    EXPECT_EQ (unlabelled.getSlider().getSliderStyle(), juce::Slider::LinearHorizontal);
}

//==============================================================================
TEST (ParamToggle, ClickTogglesAndRightClickNeverDoes)
{
    ParameterStore store;
    constexpr auto id = ParamId::DeckALoop;
    ParamToggle toggle (store, id, nullptr, "LOOP", Palette::accentB);
    toggle.setSize (60, 24);
    auto& button = toggle.getButton();
    EXPECT_EQ (button.getBounds(), toggle.getLocalBounds());
    // The LED colour is read from the button's properties, with Palette::accent as the fallback
    // when it is unset.
    EXPECT_EQ (colourProperty (button, "led", Palette::accent), Palette::accentB);
    EXPECT_EQ (button.getTooltip(),
               "Loop A\nDrag up/down  |  SHIFT: fine  |  Double-click: reset  |  Right-click: MIDI Learn");

    int rightClicks = 0;
    button.onRightClick = [&rightClicks] { ++rightClicks; };

    // A right click fires the callback once and leaves both the toggle state and the store
    // untouched.
    click (button, { 10.0f, 10.0f }, right);
    EXPECT_EQ (rightClicks, 1);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (store.get (id), 0.0f);

    // A left click turns the toggle on and writes 1.
    click (button, { 10.0f, 10.0f }, left);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (store.get (id), 1.0f);

    // A 0 written from outside shows only after the poll.
    store.set (id, 0.0f);
    toggle.poll();
    EXPECT_FALSE (button.getToggleState());
}

//==============================================================================
TEST (ParamChoiceButton, ClickStepsAndWrapsMenuIdsFromHundred)
{
    ParameterStore store;
    constexpr auto id = ParamId::SlicerMode;  // Grid, Transient, Manual, Hybrid; default 3
    ParamChoiceButton choice (store, id, nullptr, "MODE: ");
    auto& button = choice.getButton();
    choice.setSize (120, 24);
    // The button text is the prefix followed by the current choice's label; the default 3 is
    // Hybrid.
    EXPECT_EQ (button.getButtonText(), "MODE: Hybrid");
    EXPECT_EQ (button.getTooltip(), "Slice Mode\nClick: next  |  Right-click: choose / MIDI Learn");

    // Clicking steps the index up by one, and from the last index 3 it wraps to 0.
    click (button, { 10.0f, 10.0f }, left);
    EXPECT_EQ (store.get (id), 0.0f) << "the last choice wraps to the first";
    EXPECT_EQ (button.getButtonText(), "MODE: Grid");
    click (button, { 10.0f, 10.0f }, left);
    EXPECT_EQ (store.get (id), 1.0f);

    int rightClicks = 0;
    button.onRightClick = [&rightClicks] { ++rightClicks; };
    click (button, { 10.0f, 10.0f }, right);
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (store.get (id), 1.0f);

    juce::PopupMenu menu;
    choice.addChoiceItems (menu);
    const juce::StringArray labels { "Grid", "Transient", "Manual", "Hybrid" };
    int i = 0;
    // Menu IDs are 100 plus the choice index. After the two clicks above, only index 1 (Transient)
    // is ticked, and there are exactly four items.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++i)
    {
        const auto& item = it.getItem();
        EXPECT_EQ (item.itemID, 100 + i);
        EXPECT_EQ (item.text, labels[i]);
        EXPECT_TRUE (item.isEnabled);
        EXPECT_EQ (item.isTicked, i == 1);
    }
    EXPECT_EQ (i, 4);

    // pickChoice takes a menu ID, not an index: 102 selects index 2, Manual.
    choice.pickChoice (102);
    EXPECT_EQ (store.get (id), 2.0f);
    EXPECT_EQ (button.getButtonText(), "MODE: Manual");
}

//==============================================================================
TEST (ParamSegmented, CellsLimitAndCaptionBand)
{
    ParameterStore store;
    constexpr auto id = ParamId::SlicerResolution;  // 7 choices, default 4
    ParamSegmented segmented (store, id, nullptr, {}, Palette::accentB);
    segmented.setSize (140, 40);
    ASSERT_EQ (segmented.getLabels().size(), 7);
    // Without a caption the cells fill the component; a caption takes a 16 px band at the top.
    EXPECT_EQ (segmented.cellsArea(), juce::Rectangle<int> (0, 0, 140, 40));

    segmented.setCaption ("Grid");
    EXPECT_EQ (segmented.cellsArea(), juce::Rectangle<int> (0, 16, 140, 24));

    // A click at y = 10 falls inside the caption band, so the value stays at the default 4.
    click (segmented, { 45.0f, 10.0f }, left);
    EXPECT_EQ (store.get (id), 4.0f) << "clicks in the caption band are ignored";
    // The cell index is x * count / width, truncated, so each cell is 20 px wide.
    click (segmented, { 45.0f, 30.0f }, left);
    EXPECT_EQ (store.get (id), 2.0f) << "cell 45 * 7 / 140 = 2";

    // With a limit of 3, only cells 0 to 2 take clicks; x = 65 falls in cell 3.
    segmented.cellLimit = 3;
    click (segmented, { 65.0f, 30.0f }, left);
    EXPECT_EQ (store.get (id), 2.0f) << "the fourth cell is beyond the limit";
    click (segmented, { 5.0f, 30.0f }, left);
    EXPECT_EQ (store.get (id), 0.0f);

    // Selected cell filled in the accent; beyond the limit the selected cell is dim.
    auto image = paintComponent (segmented);
    // Pixel (3, 20) lies in the selected cell 0 and shows the accent; (50, 20) lies in the
    // unselected cell 2 and shows the well colour.
    EXPECT_TRUE (sameColour (image.getPixelAt (3, 20), Palette::accentB, 0));
    EXPECT_TRUE (sameColour (image.getPixelAt (50, 20), Palette::well, 0));

    // Value 5 is beyond the limit, so its cell (x from 100) is drawn textDim instead of the
    // accent, and cell 0 goes back to the well colour.
    store.set (id, 5.0f);
    image = paintComponent (segmented);
    EXPECT_TRUE (sameColour (image.getPixelAt (5 * 20 + 3, 20), Palette::textDim, 0));
    EXPECT_TRUE (sameColour (image.getPixelAt (3, 20), Palette::well, 0));

    segmented.setEnabled (false);
    // The limit is lifted far above seven, so only the disabled state can block this click on cell
    // 0.
    segmented.cellLimit = 1 << 20;
    click (segmented, { 5.0f, 30.0f }, left);
    EXPECT_EQ (store.get (id), 5.0f) << "a disabled control ignores clicks";
}

TEST (ParamSegmented, FallbackLabelsAndSingleCell)
{
    ParameterStore store;
    ParamSegmented numbers (store, ParamId::SlicerBendRange, nullptr, {}, Palette::accent);  // 0..24, integer
    // With no labels given, the integer range 0..24 gets one label per step, 25 in all.
    EXPECT_EQ (numbers.getLabels().size(), 25);
    EXPECT_EQ (numbers.getTooltip(), "Bend Range\nClick a cell  |  Right-click: MIDI Learn");

    constexpr auto id = ParamId::SlicerBaseNote;
    store.set (id, 0.0f);
    ParamSegmented single (store, id, nullptr, { "ONE" }, Palette::accent);
    single.setSize (90, 20);
    const auto image = paintComponent (single);
    // A single cell spans the full 90 px width, so pixels near both edges show the accent of the
    // selected value 0.
    EXPECT_TRUE (sameColour (image.getPixelAt (2, 10), Palette::accent, 0));
    EXPECT_TRUE (sameColour (image.getPixelAt (87, 3), Palette::accent, 0)) << "one label spans the whole width";
}

//==============================================================================
TEST (ParamStepper, StepsStayInsideTheRange)
{
    ParameterStore store;
    constexpr auto id = ParamId::SlicerBendRange;  // 0..24, default 2
    ParamStepper stepper (store, id, nullptr, "bend");
    // The box runs from y = 16 to 40. The minus button covers x 0..24, the plus button x 66..90,
    // and the value sits between them.
    stepper.setSize (90, 40);  // caption 16, box 24 high, buttons 24 wide
    EXPECT_EQ (stepper.getTooltip(), "Bend Range\nClick - / +  or use the wheel  |  Right-click: MIDI Learn");

    // x = 70 hits plus (2 → 3), x = 10 hits minus twice (3 → 1), and x = 45 hits the value area.
    click (stepper, { 70.0f, 30.0f }, left);
    EXPECT_EQ (store.get (id), 3.0f);
    click (stepper, { 10.0f, 30.0f }, left);
    click (stepper, { 10.0f, 30.0f }, left);
    EXPECT_EQ (store.get (id), 1.0f);
    click (stepper, { 45.0f, 30.0f }, left);
    EXPECT_EQ (store.get (id), 1.0f) << "the middle does nothing";

    // At the maximum of 24, neither the plus click nor an upward wheel turn may bump the revision.
    store.set (id, 24.0f);
    const auto revision = store.revision();
    click (stepper, { 80.0f, 30.0f }, left);
    juce::MouseWheelDetails up {};
    up.deltaY = 0.2f;
    stepper.mouseWheelMove (mouseAt (stepper, { 45.0f, 30.0f }, {}), up);
    EXPECT_EQ (store.get (id), 24.0f);
    EXPECT_EQ (store.revision(), revision) << "the write at the maximum changes nothing";

    // A small negative wheel delta still steps the value down by a whole unit.
    juce::MouseWheelDetails down {};
    down.deltaY = -0.2f;
    stepper.mouseWheelMove (mouseAt (stepper, { 45.0f, 30.0f }, {}), down);
    EXPECT_EQ (store.get (id), 23.0f);

    const auto image = paintComponent (stepper);
    // The buttons near each edge are filled with the button colour, and a point in the middle area
    // shows the well colour.
    EXPECT_TRUE (sameColour (image.getPixelAt (2, 20), Palette::button, 0)) << "minus button";
    EXPECT_TRUE (sameColour (image.getPixelAt (87, 20), Palette::button, 0)) << "plus button";
    EXPECT_TRUE (sameColour (image.getPixelAt (30, 19), Palette::well, 0));
}

//==============================================================================
TEST (ActionButton, PressAndRelease)
{
    ActionButton button ("PLAY", MidiTarget::action (MidiAction::PlayStopA), nullptr);
    button.setSize (80, 30);
    // SharedResourcePointer gives the one shared poll registry, so both checks look at the same
    // list.
    const juce::SharedResourcePointer<ControlPoll> controlPoll;
    EXPECT_FALSE (controlPoll->contains (&button)) << "no poll without a host";

    int presses = 0, releases = 0;
    button.onPress = [&presses] { ++presses; };
    button.onRelease = [&releases] { ++releases; };

    // A click presses once. Release callbacks are off until releaseEnabled is set.
    click (button, { 10.0f, 10.0f }, left);
    EXPECT_EQ (presses, 1);
    EXPECT_EQ (releases, 0) << "release callbacks are off by default";

    // With releases enabled, the press fires on mouse down and the release fires on mouse up. A
    // second up with no new down fires nothing.
    button.releaseEnabled = true;
    button.mouseDown (mouseAt (button, { 10.0f, 10.0f }, left));
    EXPECT_EQ (presses, 2);
    EXPECT_EQ (releases, 0);
    button.mouseUp (mouseAt (button, { 10.0f, 10.0f }, left));
    EXPECT_EQ (releases, 1);
    button.mouseUp (mouseAt (button, { 10.0f, 10.0f }, left));
    EXPECT_EQ (releases, 1) << "one release per press";

    // With a target of kind none the right click opens nothing and presses nothing.
    ActionButton plain ("X", MidiTarget {}, nullptr);
    plain.onPress = [&presses] { ++presses; };
    click (plain, { 2.0f, 2.0f }, right);
    EXPECT_EQ (presses, 2);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    // Only a button constructed with a host registers itself with the shared poll.
    CountingHost host;
    ActionButton learnable ("REC", MidiTarget::action (MidiAction::RecordTake), &host);
    EXPECT_TRUE (controlPoll->contains (&learnable));
}

TEST (ActionButton, FollowsLearnAndMappingOnEveryPoll)
{
    CountingHost host;
    const auto target = MidiTarget::action (MidiAction::RecordTake);
    ActionButton button ("REC", target, &host);
    button.setSize (80, 30);

    // Each poll asks the host for the mapping summary once.
    button.poll();
    EXPECT_EQ (host.summaryCalls, 1);
    EXPECT_FALSE (button.isLearning());

    // Arming the host with this button's target puts the button into learning on the next poll.
    // Clearing the arm and giving the target a summary turns learning off and marks the button as
    // mapped.
    host.armed = target;
    button.poll();
    EXPECT_TRUE (button.isLearning());

    host.armed = {};
    host.setSummary (target, "Note C1 ch1");
    button.poll();
    EXPECT_FALSE (button.isLearning());
    EXPECT_TRUE (button.isMapped());
}
} // namespace qv
