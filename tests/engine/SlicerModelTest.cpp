/*
 * Exercises the slice model: normalise turns raw boundary lists into sorted, spaced, bounded ones
 * with one pad per slice, setLayout and removeBoundary record named undo steps and post change
 * messages, and a marker drag gathers its moves into one step. The fixture gives the model a 10 s
 * duration, an undo manager and a counting change listener, and deliveredChanges flushes the
 * pending message and reads the count since its previous call. Later tests cover slice lookups,
 * the value tree form, the marker clamp and the undo action's size.
 */
#include "engine/SlicerModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using qv::SliceLayout;
using qv::SlicePad;
using qv::SlicerModel;

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Leaves every other layout field at its default, so each test sees only what normalise or the
// model adds.
SliceLayout boundariesOnly (std::vector<double> b)
{
    SliceLayout l;
    l.boundaries = std::move (b);
    return l;
}

class SlicerModelTest : public ::testing::Test
{
protected:
    SlicerModelTest()
    {
        model.duration = 10.0;
        model.addChangeListener (&changes);
    }

    ~SlicerModelTest() override { model.removeChangeListener (&changes); }

    // Change messages are posted rather than delivered at once, so they are dispatched before
    // counting; std::exchange returns the count and zeroes it, so each call reports only what
    // happened since the previous call.
    int deliveredChanges()
    {
        model.dispatchPendingMessages();
        return std::exchange (changes.count, 0);
    }

    // Declared first so the message system exists before the model is built. The undo manager also
    // comes before the model, so it outlives the model that points at it.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::UndoManager undo;
    SlicerModel model { &undo };
    ChangeCounter changes;
};

struct NormaliseCase
{
    const char* name;
    double duration;
    std::vector<double> in;
    std::vector<double> expected;
};

TEST_F (SlicerModelTest, NormaliseSortsFiltersAndSpaces)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // With duration 2.0 a boundary is kept only if finite and from 0.005 to 1.995 inclusive, so
    // 0.0 and 2.0 go. It must also clear the last kept one: 1.004 is 4 ms after 1.0 and goes,
    // while 1.008 is 8 ms after that same kept 1.0 and stays.
    const NormaliseCase cases[] = {
        { "too close, at the start, at the end", 2.0, { 0.5, 0.502, 0.3, 0.0, 2.0 }, { 0.3, 0.5 } },
        { "non-finite values dropped", 2.0, { nan, 1.0, inf, -inf, 0.25 }, { 0.25, 1.0 } },
        { "limits are inclusive", 2.0, { 0.005, 1.995, 1.99501 }, { 0.005, 1.995 } },
        { "spacing measured from the last kept", 2.0, { 1.0, 1.004, 1.008 }, { 1.0, 1.008 } },
        { "no source keeps nothing", 0.0, { 0.5, 1.0 }, {} },
        { "negative values dropped", 2.0, { -1.0, 0.1 }, { 0.1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        model.duration = c.duration;
        auto l = boundariesOnly (c.in);
        model.normalise (l);
        EXPECT_EQ (l.boundaries, c.expected);
        // Every result has one pad per slice, one more than the boundaries, all default since none
        // were given.
        ASSERT_EQ (l.pads.size(), c.expected.size() + 1);
        for (const auto& p : l.pads)
            EXPECT_TRUE (p.isDefault());
    }
}

TEST_F (SlicerModelTest, NormaliseKeepsAtMost511BoundariesAndResizesPads)
{
    // 600 boundaries at 10 ms spacing, 0.01 to 6.0. Only the first 511 survive, ending at 5.11,
    // with 512 pads.
    std::vector<double> many;
    for (int i = 1; i <= 600; ++i)
        many.push_back (i * 0.01);

    auto l = boundariesOnly (many);
    model.normalise (l);
    ASSERT_EQ (l.boundaries.size(), 511u);
    EXPECT_DOUBLE_EQ (l.boundaries.front(), 0.01);
    EXPECT_DOUBLE_EQ (l.boundaries.back(), 5.11);
    EXPECT_EQ (l.pads.size(), 512u);

    // Existing pads keep their index; extra ones are dropped.
    SliceLayout withPads = boundariesOnly ({ 1.0 });
    // Three pads for one boundary, which makes two slices: the third pad is cut and the second
    // keeps gain 2.
    withPads.pads = { { 1.0f, 0, false, 0 }, { 2.0f, 0, false, 0 }, { 3.0f, 0, false, 0 } };
    model.normalise (withPads);
    ASSERT_EQ (withPads.pads.size(), 2u);
    EXPECT_EQ (withPads.pads[1].gain, 2.0f);
}

TEST_F (SlicerModelTest, SetLayoutMakesOneNamedUndoStepAndAnnouncesIt)
{
    // The reversed input comes back sorted, and the step carries the label the undo manager
    // reports.
    model.setLayout (boundariesOnly ({ 3.0, 1.0 }), true);
    EXPECT_EQ (model.layout.boundaries, (std::vector<double> { 1.0, 3.0 }));
    EXPECT_EQ (deliveredChanges(), 1);
    EXPECT_EQ (undo.getUndoDescription(), "Edit slices");

    // Equal after normalisation: no step, no message.
    undo.beginNewTransaction();
    // 3.001 is only 1 ms after 3.0 and is dropped, so the normalised layout equals the current
    // one.
    model.setLayout (boundariesOnly ({ 1.0, 3.0, 3.001 }), true);
    EXPECT_EQ (deliveredChanges(), 0);
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);

    // Undo returns to the starting layout of no boundaries and one pad for the single slice. It is
    // announced like any other change.
    ASSERT_TRUE (undo.undo());
    EXPECT_TRUE (model.layout.boundaries.empty());
    EXPECT_EQ (model.layout.pads.size(), 1u);
    EXPECT_EQ (deliveredChanges(), 1);
    EXPECT_EQ (undo.getRedoDescription(), "Edit slices");

    ASSERT_TRUE (undo.redo());
    EXPECT_EQ (model.layout.boundaries, (std::vector<double> { 1.0, 3.0 }));
}

TEST_F (SlicerModelTest, NonUndoableEditsAndMissingUndoManagerApplyDirectly)
{
    // With undoable false the layout is set but nothing is recorded. A model made with a null undo
    // manager applies even undoable edits directly.
    model.setLayout (boundariesOnly ({ 2.0 }), false);
    EXPECT_EQ (model.layout.boundaries, (std::vector<double> { 2.0 }));
    EXPECT_FALSE (undo.canUndo());

    SlicerModel plain (nullptr);
    plain.duration = 5.0;
    plain.setLayout (boundariesOnly ({ 1.0 }), true);
    EXPECT_EQ (plain.layout.boundaries, (std::vector<double> { 1.0 }));
}

TEST_F (SlicerModelTest, RemoveBoundaryMergesIntoTheSliceBefore)
{
    // Pads carry their slice number in pitch (1 to 4) so the merge can be traced.
    SliceLayout l = boundariesOnly ({ 1.0, 2.0, 3.0 });
    l.pads = { { 0.0f, 1.0f, false, 0 }, { 0.0f, 2.0f, false, 0 }, { 0.0f, 3.0f, false, 0 }, { 0.0f, 4.0f, false, 0 } };
    model.setLayout (l, false);
    deliveredChanges();

    // Removing boundary 1 (2.0) joins slices 1 and 2, and the merged slice keeps pad 1. Pitch 3
    // disappears, leaving 1, 2, 4.
    model.removeBoundary (1);
    EXPECT_EQ (model.layout.boundaries, (std::vector<double> { 1.0, 3.0 }));
    ASSERT_EQ (model.layout.pads.size(), 3u);
    EXPECT_EQ (model.layout.pads[0].pitch, 1.0f);
    EXPECT_EQ (model.layout.pads[1].pitch, 2.0f);
    EXPECT_EQ (model.layout.pads[2].pitch, 4.0f);
    EXPECT_EQ (undo.getUndoDescription(), "Edit slices");
    EXPECT_EQ (deliveredChanges(), 1);

    ASSERT_TRUE (undo.undo());
    // Undo restores pads as well as boundaries, since the whole layout compares equal.
    EXPECT_EQ (model.layout, l);

    undo.clearUndoHistory();
    // Indexes below zero, or at or past the boundary count, change nothing and leave no undo step.
    for (int bad : { -1, 3, 100 })
        model.removeBoundary (bad);
    EXPECT_FALSE (undo.canUndo());
    EXPECT_EQ (model.layout, l);
}

TEST_F (SlicerModelTest, SliceLookups)
{
    model.setLayout (boundariesOnly ({ 1.0, 2.0 }), false);

    // A time on a boundary belongs to the slice that starts there. Times before zero map to slice
    // 0, and times past the last boundary map to the last slice.
    struct { double t; int slice; } at[] = { { 0.5, 0 }, { 1.0, 1 }, { 1.5, 1 }, { 2.0, 2 }, { 9.0, 2 }, { -1.0, 0 } };
    for (auto c : at)
        EXPECT_EQ (model.sliceIndexAt (c.t), c.slice) << c.t;

    // Slice indexes are clamped: -3 reads as slice 0, and 7 as the last slice, starting at 2.0.
    struct { int slice; double start; } starts[] = { { -3, 0.0 }, { 0, 0.0 }, { 1, 1.0 }, { 2, 2.0 }, { 7, 2.0 } };
    for (auto c : starts)
        EXPECT_EQ (model.sliceStart (c.slice), c.start) << c.slice;

    EXPECT_EQ (model.sliceCount(), 3);
    // Without a duration the count drops to zero even though two boundaries remain.
    model.duration = 0.0;
    EXPECT_EQ (model.sliceCount(), 0);

    SlicerModel empty;
    EXPECT_EQ (empty.sliceStart (3), 0.0);
}

TEST_F (SlicerModelTest, ValueTreeHoldsExactNumbersAndOnlySetPads)
{
    model.duration = 2.5;
    SliceLayout l = boundariesOnly ({ 0.1, 1.0 / 3.0, 1.5, 2.0 });
    l.pads.resize (5);
    l.pads[3].choke = 2;
    model.setLayout (l, false);

    // Boundaries are written space-separated with enough digits to read back the exact doubles, as
    // the 1/3 entry shows. Only pads that differ from the default get a Slice child, tagged with
    // their index.
    const auto tree = model.toValueTree();
    EXPECT_EQ (tree.getType().toString(), "Slices");
    EXPECT_EQ (tree["duration"].toString(), "2.5");
    EXPECT_EQ (tree["boundaries"].toString(), "0.10000000000000001 0.33333333333333331 1.5 2");
    ASSERT_EQ (tree.getNumChildren(), 1);

    const auto slice = tree.getChild (0);
    EXPECT_EQ (slice.getType().toString(), "Slice");
    EXPECT_EQ ((int) slice["index"], 3);
    EXPECT_EQ ((int) slice["choke"], 2);
    EXPECT_EQ ((double) slice["gain"], 0.0);
    EXPECT_FALSE ((bool) slice["reverse"]);

    SlicerModel none;
    EXPECT_EQ (none.toValueTree()["boundaries"].toString(), "");

    // A NaN gain counts as set.
    SliceLayout odd;
    odd.pads.resize (1);
    odd.pads[0].gain = std::numeric_limits<float>::quiet_NaN();
    // NaN never equals the default gain, so this pad is written.
    none.applyLayout (odd);
    EXPECT_EQ (none.toValueTree().getNumChildren(), 1);
}

TEST_F (SlicerModelTest, NaNPadsNeverCompareEqual)
{
    SliceLayout a;
    a.pads.resize (1);
    a.pads[0].pitch = std::numeric_limits<float>::quiet_NaN();
    // Layout equality compares pad floats directly, so a NaN makes a layout unequal even to
    // itself.
    EXPECT_NE (a, a);
}

TEST_F (SlicerModelTest, MarkerDragIsOneUndoStep)
{
    model.setLayout (boundariesOnly ({ 1.0, 2.0, 3.0 }), false);
    deliveredChanges();

    // During a drag, moveMarker changes and announces the layout but records nothing;
    // endMarkerDrag then adds a single step for the whole drag.
    model.beginMarkerDrag();
    model.moveMarker (1, 2.4);
    model.moveMarker (1, 0.5);  // stops 5 ms after the boundary before it
    EXPECT_DOUBLE_EQ (model.layout.boundaries[1], 1.005);
    model.moveMarker (1, 99.0); // and 5 ms before the one after it
    EXPECT_DOUBLE_EQ (model.layout.boundaries[1], 2.995);
    EXPECT_FALSE (undo.canUndo());
    EXPECT_EQ (deliveredChanges(), 1); // coalesced

    model.endMarkerDrag();
    EXPECT_FALSE (model.dragging);
    EXPECT_EQ (undo.getUndoDescription(), "Move slice marker");

    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (model.layout.boundaries, (std::vector<double> { 1.0, 2.0, 3.0 }));

    // A drag that ends where it began leaves no step.
    undo.clearUndoHistory();
    model.beginMarkerDrag();
    model.moveMarker (0, 1.0);
    model.endMarkerDrag();
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (SlicerModelTest, ALayoutAppliedDuringADragEndsItWithoutAStep)
{
    model.setLayout (boundariesOnly ({ 1.0, 2.0, 3.0 }), false);

    // A re-slice (an undoable edit) and a plain replacement, each arriving mid-drag.
    for (bool undoable : { true, false })
    {
        undo.clearUndoHistory();
        // A setLayout arriving mid-drag ends the drag. Later moveMarker calls leave the new layout
        // alone, endMarkerDrag adds nothing, and only the setLayout itself may leave a step.
        model.beginMarkerDrag();
        model.moveMarker (1, 2.4);
        model.setLayout (boundariesOnly ({ 0.5, 4.0 }), undoable);
        EXPECT_FALSE (model.dragging);

        model.moveMarker (1, 4.5);
        model.endMarkerDrag();
        EXPECT_EQ (model.layout.boundaries, (std::vector<double> { 0.5, 4.0 })) << "the drag no longer writes";
        EXPECT_EQ (undo.canUndo(), undoable);
        if (undoable)
        {
            EXPECT_EQ (undo.getUndoDescription(), "Edit slices") << "no \"Move slice marker\" step";
        }
        // Restores the starting layout without a step, so the next pass begins from the same
        // boundaries.
        model.setLayout (boundariesOnly ({ 1.0, 2.0, 3.0 }), false);
    }
}

TEST (SlicerMarkerClamp, EndsBoundTheFirstAndLastMarker)
{
    const std::vector<double> b { 1.0, 2.0 };
    // The marker keeps 5 ms from its neighbours, with 0 and the duration (3.0) acting as
    // neighbours at the ends: -4.0 becomes 0.005, and 10.0 becomes 2.995. A NaN position leaves
    // the marker where it is, at 2.0.
    EXPECT_DOUBLE_EQ (qv::clampMarkerPosition (b, 0, -4.0, 3.0), 0.005);
    EXPECT_DOUBLE_EQ (qv::clampMarkerPosition (b, 1, 10.0, 3.0), 2.995);
    EXPECT_DOUBLE_EQ (qv::clampMarkerPosition (b, 1, std::nan (""), 3.0), 2.0);
}

TEST (SlicerLayoutAction, SizeCountsBothLayouts)
{
    SlicerModel model;
    SliceLayout four = boundariesOnly ({ 1, 2, 3, 4 });
    SliceLayout five = boundariesOnly ({ 1, 2, 3, 4, 5 });
    // The action holds both layouts, and the size it reports to the undo manager (10 for four and
    // five boundaries) depends on both.
    SlicerModel::LayoutAction action (model, four, five);
    EXPECT_EQ (action.getSizeInUnits(), 10);
}

} // namespace
