/*
 * Tests the control context menu in two halves: buildControlMenu, whose items follow the host's
 * learn and mapping state, and applyControlMenuResult, which acts on a chosen item id using the
 * state at the moment the result arrives. It also tests drawLearnOverlay, whose outline alpha
 * follows the platform clock, and the polling of controls. With a host, each poll asks whether
 * learn is armed, while the mapping summary is read only on every eighth idle poll or on every
 * poll during learn. CountingHost stands in for the host and counts each of these queries.
 */
#include "ui/look/ControlMenu.h"

#include "platform/Clock.h"
#include "ui/look/ParamControls.h"
#include "ui/look/Palette.h"

#include "art/JuceGuiEnvironment.h"
#include "look/CountingHost.h"
#include "look/LookTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qv
{
namespace
{
using test::blankImage;
using test::CountingHost;
using test::sameColour;

// One popup item reduced to the fields the tests compare.
struct MenuLine
{
    int id;
    juce::String text;
    bool enabled;
    bool header;
    bool separator;
};

// The iterator visits section headers and separators as items too, so the line counts below
// include them.
std::vector<MenuLine> linesOf (juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back ({ item.itemID, item.text, item.isEnabled, item.isSectionHeader, item.isSeparator });
    }
    return lines;
}

// Deck A's pitch parameter, the target used by most tests below.
const auto pitchA = MidiTarget::parameter (ParamId::DeckAPitch);

// Draws the overlay alone into a transparent 60 x 40 image, so every painted pixel comes from
// drawLearnOverlay.
juce::Image overlayImage (bool learning, bool mapped)
{
    auto image = blankImage (60, 40);
    juce::Graphics g (image);
    drawLearnOverlay (g, { 0.0f, 0.0f, 60.0f, 40.0f }, learning, mapped);
    return image;
}
} // namespace

//==============================================================================
TEST (ControlMenu, ItemsFollowTheHostState)
{
    CountingHost host;

    // Nothing armed and nothing mapped: a header, learn, a disabled clear, then, because the third
    // argument is true, a separator and reset with id 3.
    auto menu = buildControlMenu (&host, pitchA, true, {});
    auto lines = linesOf (menu);
    ASSERT_EQ (lines.size(), 5u);
    EXPECT_TRUE (lines[0].header);
    EXPECT_EQ (lines[0].text, "Pitch A");
    EXPECT_EQ (lines[1].id, 1);
    EXPECT_EQ (lines[1].text, "MIDI Learn");
    EXPECT_TRUE (lines[1].enabled);
    EXPECT_EQ (lines[2].id, 2);
    EXPECT_EQ (lines[2].text, "Clear MIDI mapping");
    EXPECT_FALSE (lines[2].enabled) << "nothing to clear";
    EXPECT_TRUE (lines[3].separator);
    EXPECT_EQ (lines[4].id, 3);
    EXPECT_EQ (lines[4].text, "Reset to default");

    host.armed = pitchA;
    host.setSummary (pitchA, "CC 7 ch1, Note C1 (any ch)");
    // Armed for this very target and mapped: learn turns into cancel, clear is enabled and shows
    // the summary in brackets, and with the third argument false the callback's items follow the
    // separator in place of reset.
    menu = buildControlMenu (&host, pitchA, false,
                             [] (juce::PopupMenu& m) { m.addItem (100, "Grid"); m.addItem (101, "Hybrid", true, true); });
    lines = linesOf (menu);
    ASSERT_EQ (lines.size(), 6u);
    EXPECT_EQ (lines[1].text, "Cancel MIDI Learn");
    EXPECT_EQ (lines[2].text, "Clear MIDI mapping (CC 7 ch1, Note C1 (any ch))");
    EXPECT_TRUE (lines[2].enabled);
    EXPECT_TRUE (lines[3].separator);
    EXPECT_EQ (lines[4].id, 100);
    EXPECT_EQ (lines[5].id, 101);

    // An action button's menu: header, learn and clear only.
    const auto record = MidiTarget::action (MidiAction::RecordTake);
    // With no reset and no extra items there is no separator either; the host is still armed for
    // pitchA, which does not count as learning for this target.
    menu = buildControlMenu (&host, record, false, {});
    lines = linesOf (menu);
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_EQ (lines[0].text, "Record Take");
    EXPECT_EQ (lines[1].text, "MIDI Learn") << "learn is armed for another target";
    EXPECT_EQ (lines[2].text, "Clear MIDI mapping");

    // Without a host: the header and the owner's reset.
    menu = buildControlMenu (nullptr, pitchA, true, {});
    lines = linesOf (menu);
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_TRUE (lines[0].header);
    EXPECT_EQ (lines[2].id, 3);
}

TEST (ControlMenu, ResultsActOnTheStateWhenTheyArrive)
{
    CountingHost host;
    auto owner = std::make_unique<juce::Component>();
    juce::Component::SafePointer<juce::Component> safe (owner.get());
    int resets = 0;
    std::vector<int> items;
    const std::function<void()> reset = [&resets] { ++resets; };
    const std::function<void (int)> onItem = [&items] (int id) { items.push_back (id); };

    // Id 1 with nothing armed begins learn for the target.
    applyControlMenuResult (safe, &host, pitchA, reset, onItem, 1);
    EXPECT_EQ (host.beginCalls, 1);
    EXPECT_EQ (host.armed, pitchA);

    // Armed from elsewhere between opening and choosing: choosing "MIDI Learn" cancels.
    applyControlMenuResult (safe, &host, pitchA, reset, onItem, 1);
    EXPECT_EQ (host.cancelCalls, 1);
    EXPECT_EQ (host.beginCalls, 1);

    // Id 2 clears the mapping, id 3 calls reset, and an id past the fixed ones, such as 104, is
    // passed to onItem unchanged.
    applyControlMenuResult (safe, &host, pitchA, reset, onItem, 2);
    EXPECT_EQ (host.clearCalls, 1);
    applyControlMenuResult (safe, &host, pitchA, reset, onItem, 3);
    EXPECT_EQ (resets, 1);
    applyControlMenuResult (safe, &host, pitchA, reset, onItem, 104);
    EXPECT_EQ (items, std::vector<int> { 104 });

    // Ids 0, 4, 99 and -1 match no action and change nothing.
    for (const auto ignored : { 0, 4, 99, -1 })
        applyControlMenuResult (safe, &host, pitchA, reset, onItem, ignored);
    // A null host and empty callbacks must be tolerated: calling an empty std::function would
    // throw std::bad_function_call.
    applyControlMenuResult (safe, nullptr, pitchA, {}, {}, 1);
    applyControlMenuResult (safe, nullptr, pitchA, {}, {}, 3);
    applyControlMenuResult (safe, nullptr, pitchA, {}, {}, 100);
    // Only the begin, the cancel and the clear made earlier have reached the host.
    EXPECT_EQ (host.beginCalls + host.cancelCalls + host.clearCalls, 3);
    EXPECT_EQ (resets, 1);
    EXPECT_EQ (items.size(), 1u);

    // A result for a deleted owner does nothing.
    owner.reset();
    // Once the owner is deleted, the SafePointer reads null and every result, reset and extra ids
    // included, is dropped.
    for (const auto result : { 1, 2, 3, 100 })
        applyControlMenuResult (safe, &host, pitchA, reset, onItem, result);
    EXPECT_EQ (host.beginCalls + host.cancelCalls + host.clearCalls, 3);
    EXPECT_EQ (resets, 1);
    EXPECT_EQ (items.size(), 1u);
}

//==============================================================================
TEST (LearnOverlay, OutlinePulsesWithTheClock)
{
    // The alpha follows a sine of 0.004 rad per ms. 392.7 ms is a quarter turn (pi / 2 / 0.004)
    // and gives the peak 255, three quarter turns give the trough 0.1 * 255 rounded to 26, and
    // time 0 gives 140, about halfway between the two.
    EXPECT_EQ (learnOutlineAlpha (0.0), 140);
    EXPECT_EQ (learnOutlineAlpha (392.7), 255);
    EXPECT_EQ (learnOutlineAlpha (3.0 * 392.7), static_cast<juce::uint8> (juce::roundToInt (0.1 * 255.0)));
    EXPECT_EQ (learnOutlineAlpha (2.0 * juce::MathConstants<double>::pi / 0.004), 140) << "one period";

    // The overlay reads the overridden clock, so fixing it at tick 0 fixes the outline at alpha
    // 140.
    platform::ManualClock clock;
    platform::ScopedClockOverride fixed (clock);
    clock.setTicks (0);

    auto image = overlayImage (true, true);
    EXPECT_TRUE (sameColour (image.getPixelAt (1, 20), Palette::amber.withAlpha (static_cast<juce::uint8> (140)), 3));
    // The outline stays at the edge: the centre is transparent, and the mapped dot's corner is
    // empty while learning.
    EXPECT_EQ (image.getPixelAt (30, 20).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (55, 3).getAlpha(), 0) << "no dot while learning";

    // A quarter period later the outline is at its peak, full amber.
    clock.advanceMilliseconds (392.7);
    image = overlayImage (true, false);
    EXPECT_TRUE (sameColour (image.getPixelAt (1, 20), Palette::amber, 0));
}

TEST (LearnOverlay, DotOnlyWhenMappedAndNotLearning)
{
    // Mapped and not learning: only the dot in the upper right, amber at alpha 0xe6, with no
    // outline at the edge.
    auto image = overlayImage (false, true);
    EXPECT_TRUE (sameColour (image.getPixelAt (55, 3), Palette::amber.withAlpha (static_cast<juce::uint8> (0xe6)), 3));
    EXPECT_EQ (image.getPixelAt (1, 20).getAlpha(), 0);

    // Neither learning nor mapped: the overlay paints nothing at all.
    image = overlayImage (false, false);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

//==============================================================================
TEST (LearnPolling, SummaryEveryEighthPollWhileIdleAndEveryPollWhileLearning)
{
    ParameterStore store;
    CountingHost host;
    // Constructing the knob registers it with the shared ControlPoll, as the next check confirms.
    ParamKnob knob (store, ParamId::DeckAPitch, &host, {});
    knob.setSize (60, 80);
    EXPECT_TRUE (juce::SharedResourcePointer<ControlPoll>()->contains (&knob));

    // Sixteen idle polls ask about learn every time but read the summary only on the 8th and 16th.
    for (int i = 0; i < 16; ++i)
        knob.poll();
    EXPECT_EQ (host.learningCalls, 16);
    EXPECT_EQ (host.summaryCalls, 2) << "polls 8 and 16";

    // While armed, each of the 3 polls reads the summary: 2 + 3 = 5.
    host.armed = pitchA;
    for (int i = 0; i < 3; ++i)
        knob.poll();
    EXPECT_EQ (host.summaryCalls, 5);
    EXPECT_TRUE (knob.isLearning());

    // Learn completes with a mapping: the poll after it still reads the summary and drops the outline.
    host.armed = {};
    host.setSummary (pitchA, "CC 7 ch1");
    knob.poll();
    EXPECT_EQ (host.summaryCalls, 6);
    EXPECT_FALSE (knob.isLearning());
    EXPECT_TRUE (knob.isMapped());

    const auto before = host.summaryCalls;
    // The idle count restarts from the poll that saw learn end: seven more polls read nothing and
    // the eighth reads again.
    for (int i = 0; i < 7; ++i)
        knob.poll();
    EXPECT_EQ (host.summaryCalls, before) << "back to every 8th poll";
    knob.poll();
    EXPECT_EQ (host.summaryCalls, before + 1);

    // A mapping cleared elsewhere is noticed within 8 polls.
    host.setSummary (pitchA, {});
    // Eight idle polls are enough to include one summary read.
    for (int i = 0; i < 8; ++i)
        knob.poll();
    EXPECT_FALSE (knob.isMapped());
}

TEST (LearnPolling, NoHostNoQueriesNoOverlay)
{
    ParameterStore store;
    CountingHost unused;
    // A null host means polls query nothing, and both flags stay false.
    ParamStepper stepper (store, ParamId::SlicerBendRange, nullptr, {});
    stepper.setSize (90, 24);
    for (int i = 0; i < 20; ++i)
        stepper.poll();
    EXPECT_FALSE (stepper.isLearning());
    EXPECT_FALSE (stepper.isMapped());
    EXPECT_EQ (unused.totalQueries(), 0);

    const auto image = test::paintComponent (stepper);
    // No amber dot in the upper right corner, even with a loose tolerance of 60.
    EXPECT_FALSE (sameColour (image.getPixelAt (86, 3), Palette::amber, 60));
}

TEST (LearnPolling, MarksAreDrawnOverTheControls)
{
    ParameterStore store;
    CountingHost host;
    const auto cutTarget = MidiTarget::parameter (ParamId::SlicerMode);
    host.setSummary (cutTarget, "CC 20 ch2");

    ParamSegmented segmented (store, ParamId::SlicerMode, &host, {}, Palette::accent);
    segmented.setCaption ("mode");
    segmented.setSize (120, 40);
    // Eight idle polls include one summary read, which marks the control as mapped.
    for (int i = 0; i < 8; ++i)
        segmented.poll();
    ASSERT_TRUE (segmented.isMapped());

    // The segmented control's dot sits on its cells, below the caption band.
    store.set (ParamId::SlicerMode, 0.0f);
    const auto image = test::paintComponent (segmented);
    // The dot is amber at alpha 0xe6 composited over the cell's well colour; it is probed at y =
    // 19, below the caption band.
    const auto dot = Palette::well.overlaidWith (Palette::amber.withAlpha (static_cast<juce::uint8> (0xe6)));
    EXPECT_TRUE (sameColour (image.getPixelAt (115, 19), dot, 3));
    EXPECT_EQ (image.getPixelAt (115, 3).getAlpha(), 0) << "nothing in the caption band's corner";
}
} // namespace qv
