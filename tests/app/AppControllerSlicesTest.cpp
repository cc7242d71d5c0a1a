// Slice synchronisation: the boundary rules by table, the slice map, and the controller keeping
// deck A's layout in step with undo steps where the user's choices change it and the pads'
// settings kept while the source stays.

#include "app/ControllerFixture.h"
#include "engine/SlicerVoices.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"

namespace qv
{
namespace
{
// Builds slice inputs from a tempo in BPM, a division in beats, and a grid offset and source
// length in seconds.
SliceInputs inputs (int mode, double tempo, double division, double offset, double length, std::vector<double> onsets = {})
{
    SliceInputs in;
    in.mode = mode;
    in.tempo = tempo;
    in.division = division;
    in.gridOffset = offset;
    in.sourceLength = length;
    in.onsets = std::move (onsets);
    return in;
}

TEST (SliceRules, Boundaries)
{
    using V = std::vector<double>;
    // At 120 BPM with a division of 1, the step is 0.5 s. An offset of -0.2 starts the grid at
    // 0.3, and points at 0 or at the end are left out. Transient onsets are sorted, and 0.004, 2.0
    // and 2.5 are dropped. Hybrid snaps a grid point to the nearer onset: 1.03125 beats 0.9375,
    // and on a tie the earlier one wins. With a division of 0.5, the onset at 1.0625 moves
    // nothing.
    struct { SliceInputs in; V boundaries; } cases[] = {
        { inputs (SliceMode::grid, 120.0, 1.0, 0.1, 2.05), V { 0.1, 0.6, 1.1, 1.6 } },
        { inputs (SliceMode::grid, 120.0, 1.0, -0.2, 1.4), V { 0.3, 0.8, 1.3 } },
        { inputs (SliceMode::grid, 120.0, 1.0, 0.0, 1.2), V { 0.5, 1.0 } },
        { inputs (SliceMode::grid, 120.0, 1.0, 0.0, 0.0), V {} },
        { inputs (SliceMode::transient, 120.0, 1.0, 0.0, 2.0, { 0.004, 1.5, 0.5, 2.0, 2.5 }), V { 0.5, 1.5 } },
        { inputs (SliceMode::transient, 120.0, 1.0, 0.0, 2.0), V {} },
        { inputs (SliceMode::hybrid, 120.0, 1.0, 0.0, 1.2, { 1.03125, 0.9375 }), V { 0.5, 1.03125 } },
        { inputs (SliceMode::hybrid, 120.0, 1.0, 0.0, 1.2, { 1.03125, 0.96875 }), V { 0.5, 0.96875 } },
        { inputs (SliceMode::hybrid, 120.0, 0.5, 0.0, 1.1, { 1.0625 }), V { 0.25, 0.5, 0.75, 1.0 } },
        { inputs (SliceMode::hybrid, 120.0, 1.0, 0.0, 1.2), V { 0.5, 1.0 } },
    };
    for (const auto& k : cases)
        EXPECT_EQ (sliceBoundaries (k.in), k.boundaries) << k.in.mode << " offset " << k.in.gridOffset;

    // The step's limits: the tempo clamps to 20..400 BPM, at most 2048 grid points.
    EXPECT_EQ (sliceBoundaries (inputs (SliceMode::grid, 1000.0, 1.0, 0.0, 0.4)), (V { 0.15, 0.3 }));
    // A 0.03125 s step over 1000 s would give 32000 points; the grid stops at 2048.
    EXPECT_EQ (sliceBoundaries (inputs (SliceMode::grid, 120.0, 0.0625, 0.0, 1000.0)).size(), 2048u);
}

TEST (SliceRules, NearestOnsetIsStrictlyInsideTheWindow)
{
    const std::vector<double> onsets { 0.9, 0.96, 1.04, 1.5 };
    // With a window of 0.08, 0.96 and 1.04 are both 0.04 away from 1.0.
    EXPECT_EQ (nearestOnsetWithin (onsets, 1.0, 0.08), 0.96) << "equal distance: the earlier";
    // When no onset lies strictly inside the window, the target itself is returned; the empty list
    // below gives the same result.
    EXPECT_EQ (nearestOnsetWithin (onsets, 1.0, 0.04), 1.0) << "exactly the window away does not count";
    EXPECT_EQ (nearestOnsetWithin (onsets, 1.45, 0.08), 1.5);
    EXPECT_EQ (nearestOnsetWithin ({}, 1.0, 0.08), 1.0);
}

TEST (SliceRules, AMapHasOneSlicePerSliceOfTheLayout)
{
    // Three boundaries make four slices. Each pad holds a gain, a pitch, a reverse flag and a
    // choke group, and empty braces mean default pads.
    SliceLayout layout { { 0.5, 1.0, 1.5 }, { {}, { 3.0f, -2.0f, true, 4 }, {}, { -6.0f, 0.0f, false, 1 } } };
    const auto map = buildSliceMap (layout, 2.0);
    ASSERT_EQ (map->slices.size(), 4u);
    EXPECT_EQ (map->slices[0].start, 0.0);
    EXPECT_EQ (map->slices[0].end, 0.5);
    EXPECT_EQ (map->slices[1].gain, 3.0f);
    EXPECT_EQ (map->slices[1].pitch, -2.0f);
    EXPECT_TRUE (map->slices[1].reverse);
    EXPECT_EQ (map->slices[1].chokeGroup, 4);
    EXPECT_EQ (map->slices[3].start, 1.5);
    EXPECT_EQ (map->slices[3].end, 2.0);
    EXPECT_EQ (map->slices[3].chokeGroup, 1);
    // A source length of 0 gives an empty map.
    EXPECT_TRUE (buildSliceMap (layout, 0.0)->slices.empty());
}

//==============================================================================
class AppControllerSlicesTest : public test::ControllerFixture
{
protected:
    // Grid mode at one beat and 120 BPM gives 0.5 s slices to start from.
    AppControllerSlicesTest()
    {
        c = quietController();
        c->parameters().set (ParamId::SlicerMode, (float) SliceMode::grid);
        c->parameters().set (ParamId::SlicerResolution, 4.0f);  // one beat
        c->bpm = 120.0;
    }

    void giveSource (double seconds)  { giveAnalysedSource (*c, "/music/loop.wav", seconds, true); }

    const std::vector<double>& boundaries() const  { return c->slicerModel.layout.boundaries; }

    std::unique_ptr<AppController> c;
};

TEST_F (AppControllerSlicesTest, TheLayoutFollowsTheSourceAndTheEngineGetsItsMap)
{
    giveSource (2.05);
    c->gridOffset = 0.1;
    // The first argument of syncSlices is false here; in the manual-mode test, true re-slices.
    c->syncSlices (false, true);
    EXPECT_EQ (boundaries(), (std::vector<double> { 0.1, 0.6, 1.1, 1.6 }));
    EXPECT_FALSE (c->undoManager.canUndo()) << "a tempo or offset change makes no undo step";

    const auto changes = c->changeCounter;
    // The engine receives the map through message pumping. Four boundaries give five slices, and
    // the last one ends at the source's length.
    ASSERT_TRUE (test::pumpUntil ([&] { return c->engine.sliceMap != nullptr && c->engine.sliceMap->slices.size() == 5; }));
    EXPECT_EQ (c->engine.sliceMap->slices.back().end, 2.05);
    EXPECT_GT (c->changeCounter, changes);

    const auto before = boundaries();
    c->syncSlices (false, true);
    EXPECT_EQ (boundaries(), before) << "no input changed";
}

TEST_F (AppControllerSlicesTest, ResolutionAndModeChangesAreUndoStepsAndANewSourceIsNot)
{
    giveSource (4.0);
    c->undoManager.clearUndoHistory();
    const auto oneBeat = boundaries();

    // Two beats at 120 BPM is 1 s, so a 4 s source gets 1, 2 and 3.
    c->parameters().set (ParamId::SlicerResolution, 5.0f);  // two beats
    c->syncSlices (false, true);
    EXPECT_EQ (boundaries(), (std::vector<double> { 1.0, 2.0, 3.0 }));
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Edit slices");
    c->undoManager.undo();
    EXPECT_EQ (boundaries(), oneBeat);

    c->undoManager.clearUndoHistory();
    // Loading a new source rebuilds the layout without adding an undo step.
    giveSource (3.0);
    EXPECT_FALSE (c->undoManager.canUndo());
}

TEST_F (AppControllerSlicesTest, PadSettingsSurviveARebuildWhileTheSourceStays)
{
    giveSource (4.0);
    auto layout = c->slicerModel.layout;
    ASSERT_GE (layout.pads.size(), 3u);
    layout.pads[2].gain = -9.0f;
    layout.pads[2].choke = 3;
    // Pad settings are changed through setLayout with false, so this edit adds no undo step.
    c->slicerModel.setLayout (layout, false);

    // At 96 BPM one beat is 0.625 s.
    c->setTempo (96.0);  // every boundary moves
    c->syncSlices (false, true);
    EXPECT_NE (boundaries(), layout.boundaries);
    EXPECT_EQ (c->slicerModel.layout.pads[2].gain, -9.0f);
    EXPECT_EQ (c->slicerModel.layout.pads[2].choke, 3);

    // Two beats at 96 BPM is 1.25 s: boundaries at 1.25, 2.5 and 3.75 in the 4 s source.
    c->parameters().set (ParamId::SlicerResolution, 5.0f);  // two beats: 1.25 s slices
    c->syncSlices (false, true);
    ASSERT_EQ (boundaries().size(), 3u);
    EXPECT_EQ (c->slicerModel.layout.pads[2].gain, -9.0f) << "kept by slice index";

    // Only a new source resets the pads to their defaults.
    giveSource (5.0);
    EXPECT_TRUE (c->slicerModel.layout.pads[2].isDefault()) << "a new source starts from default pads";
}

TEST_F (AppControllerSlicesTest, ManualModeKeepsTheUsersBoundariesUntilAReslice)
{
    giveSource (4.0);
    c->parameters().set (ParamId::SlicerMode, (float) SliceMode::manual);
    c->syncSlices (false, true);
    // In manual mode, the boundaries set by hand here survive a tempo change and a normal sync.
    c->slicerModel.setLayout (SliceLayout { { 0.7, 3.3 }, {} }, false);

    c->setTempo (100.0);
    c->syncSlices (false, true);
    EXPECT_EQ (boundaries(), (std::vector<double> { 0.7, 3.3 }));

    c->undoManager.clearUndoHistory();
    // A re-slice at 100 BPM uses 0.6 s beats, giving 0.6 to 3.6 in the 4 s source. The mode stays
    // manual afterwards.
    c->syncSlices (true, true);
    ASSERT_EQ (boundaries().size(), 6u) << "a Hybrid layout without onsets: the plain grid";
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR (boundaries()[i], 0.6 * (double) (i + 1), 1.0e-9);
    EXPECT_EQ (c->parameters().get (ParamId::SlicerMode), (float) SliceMode::manual);
    EXPECT_TRUE (c->undoManager.canUndo()) << "a re-slice is one undo step";
}
} // namespace
} // namespace qv
