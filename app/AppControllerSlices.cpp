// The slice layout of deck A's source: rebuilt from the beat grid and the onsets when its inputs
// change, and handed to the engine as a slice map after every change of the slicer model.

#include "app/AppController.h"

#include "engine/SlicerVoices.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
constexpr double collectAfter = 0.005;   // grid points and onsets closer to 0 are no boundaries
// Caps the grid at 2048 points, so a tiny step on a long source cannot grow the list without
// bound.
constexpr int maxGridPoints = 2048;

// The first point is the grid offset folded into [0, step). With step 0.5, an offset of 1.3 starts
// at 0.3, and so does an offset of -0.2. Points at or below 5 ms are skipped, so 0 itself is never
// a boundary.
std::vector<double> gridPoints (const SliceInputs& in, double step)
{
    std::vector<double> points;
    double t = in.gridOffset - std::floor (in.gridOffset / step) * step;
    while (t < in.sourceLength && (int) points.size() < maxGridPoints)
    {
        if (t > collectAfter)
            points.push_back (t);
        t += step;
    }
    return points;
}
} // namespace

// lower_bound finds the first onset at or after g. The onset before g is checked first, then that
// one. With onsets {1.00, 1.06}, g = 1.03 and window 0.05, both are 0.03 away, and 1.00 is kept.
// When no onset is within the window, g itself is returned.
double nearestOnsetWithin (const std::vector<double>& sortedOnsets, double g, double window) noexcept
{
    const auto after = std::lower_bound (sortedOnsets.begin(), sortedOnsets.end(), g);
    double best = g, bestDistance = window;  // only a distance strictly below the window counts
    if (after != sortedOnsets.begin() && g - *(after - 1) < bestDistance)
    {
        best = *(after - 1);
        bestDistance = g - best;
    }
    if (after != sortedOnsets.end() && *after - g < bestDistance)  // equal distance: the earlier stays
        best = *after;
    return best;
}

std::vector<double> sliceBoundaries (const SliceInputs& in)
{
    // The negated test also returns nothing for a NaN length.
    if (! (in.sourceLength > 0.0))
        return {};

    // The step in seconds is division × 60 / tempo, with tempo clamped to 20..400. For example,
    // 0.25 beats at 120 bpm gives 0.125 s. The step is never below 1 ms.
    const double step = std::max (in.division * 60.0 / juce::jlimit (20.0, 400.0, in.tempo), 0.001);
    std::vector<double> boundaries;

    switch (in.mode)
    {
        case SliceMode::transient:
            // Only onsets inside (5 ms, length) count. They are taken as they come and sorted at
            // the end.
            for (auto u : in.onsets)
                if (u > collectAfter && u < in.sourceLength)
                    boundaries.push_back (u);
            break;

        case SliceMode::hybrid:
        {
            auto onsets = in.onsets;
            std::sort (onsets.begin(), onsets.end());
            // For example, a 0.125 s step gives a window of 0.03125 s. Longer steps cap the window
            // at 80 ms.
            const double window = std::min (0.08, step * 0.25);
            for (auto g : gridPoints (in, step))
                boundaries.push_back (nearestOnsetWithin (onsets, g, window));
            break;
        }

        default:
            boundaries = gridPoints (in, step);
            break;
    }

    // buildSliceMap reads the boundaries as ascending slice ends, so they are sorted here.
    std::sort (boundaries.begin(), boundaries.end());
    return boundaries;
}

// n boundaries make n + 1 slices covering 0 to duration. Pad i's settings go to slice i, and
// slices beyond the pads keep Slice's defaults. A duration of 0 or less gives an empty map.
std::shared_ptr<const SliceMap> buildSliceMap (const SliceLayout& layout, double duration)
{
    auto map = std::make_shared<SliceMap>();
    if (duration > 0.0)
    {
        const auto& b = layout.boundaries;
        const auto n = b.size();
        map->slices.reserve (n + 1);
        for (std::size_t i = 0; i <= n; ++i)
        {
            Slice s;
            s.start = i == 0 ? 0.0 : b[i - 1];
            s.end = i < n ? b[i] : duration;
            if (i < layout.pads.size())
            {
                const auto& pad = layout.pads[i];
                s.gain = pad.gain;
                s.pitch = pad.pitch;
                s.reverse = pad.reverse;
                s.chokeGroup = pad.choke;
            }
            map->slices.push_back (s);
        }
    }
    return map;
}

//==============================================================================
void AppController::syncSlices (bool force, bool undoable)
{
    const auto& deckA = decks[0];
    const double length = deckA.source != nullptr ? deckA.source->duration : 0.0;
    const int resolution = (int) std::lround (store.get (ParamId::SlicerResolution));
    const int modeChoice = juce::jlimit (0, 3, (int) std::lround (store.get (ParamId::SlicerMode)));
    const float sensitivity = store.get (ParamId::SlicerSensitivity);
    auto& last = lastSliceInputs;

    // Returns early when every input matches the last run. The analysis is compared by pointer, so
    // a new analysis object counts as a change.
    if (! force && length == last.sourceLength && bpm == last.tempo && gridOffset == last.gridOffset
        && resolution == last.resolution && modeChoice == last.mode && sensitivity == last.sensitivity
        && deckA.analysis == last.analysis)
        return;

    // Written with negation so that a NaN length also counts as a change.
    const bool sourceChanged = ! (length == last.sourceLength) || deckA.analysis != last.analysis;
    const bool gridChanged = resolution != last.resolution || modeChoice != last.mode;
    // Recorded before the manual-mode return below, so that path does not repeat on the next
    // unforced call.
    last = { length, bpm, gridOffset, resolution, modeChoice, sensitivity, deckA.analysis };

    SliceInputs in;
    in.sourceLength = length;
    in.tempo = bpm;
    in.gridOffset = gridOffset;
    in.division = gridDivisionBeats (resolution);
    in.mode = modeChoice;
    if (deckA.analysis != nullptr)
        in.onsets = onsetTimesAbove (*deckA.analysis, sensitivity);

    // In Manual mode, an unforced call keeps the user's boundaries and only updates the duration
    // and normalises the layout. A forced call re-slices as hybrid.
    if (in.mode == SliceMode::manual)
    {
        if (! force)
        {
            slicerModel.duration = std::max (length, 0.0);
            slicerModel.normalise (slicerModel.layout);
            slicerModel.sendChangeMessage();
            return;
        }
        in.mode = SliceMode::hybrid;  // a re-slice; "slicer.mode" stays Manual
    }

    // A tempo or offset change alone adds no undo step. A step is added only for a forced
    // re-slice, or a change of resolution or mode, on an unchanged source.
    const bool makeUndoStep = undoable && ! sourceChanged && (force || gridChanged);
    slicerModel.duration = std::max (length, 0.0);

    // The pads' settings stay with their slices while the source stays; a new source starts afresh.
    SliceLayout layout;
    layout.boundaries = sliceBoundaries (in);
    if (! sourceChanged)
        layout.pads = slicerModel.layout.pads;

    slicerModel.setLayout (layout, makeUndoStep);
    // juce's ChangeBroadcaster delivers this asynchronously to changeListenerCallback, which sends
    // the map to the engine.
    slicerModel.sendChangeMessage();
}

// Only the slicer model's changes count here. Each change rebuilds the whole map, hands it to the
// engine, and bumps changeCounter, which autosaveIfDue compares against.
void AppController::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &slicerModel)
        return;

    auto map = buildSliceMap (slicerModel.layout, slicerModel.duration);
    engine.sliceMap = map;
    engine.postWithResource (ResourceKind::SliceMap, map, EngineCommandType::SetSliceMap, 0);
    ++changeCounter;
}
} // namespace qv
