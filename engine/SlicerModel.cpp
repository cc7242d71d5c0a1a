/*
 * Holds an editable slice layout, made of ascending boundary times in seconds and one pad-settings
 * record per slice, and keeps it normalised against the model's duration. Edits go through
 * setLayout. It normalises a copy, and when the edit is undoable and an undo manager exists, it
 * hands a before/after LayoutAction to the manager; both perform and undo then go through
 * applyLayout, which stores the layout, normalises it and broadcasts a change. Marker drags need
 * the order beginMarkerDrag, moveMarker any number of times, then endMarkerDrag: positions are
 * written in place during the drag and recorded as one undo step at the end. toValueTree writes
 * the duration, the boundaries as one text string and only the non-default pads.
 */
#include "engine/SlicerModel.h"

#include "patterns/PatternDocument.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qv
{

namespace
{
namespace ids
{
// Type and property names of the tree that toValueTree builds.
const juce::Identifier slices { "Slices" };
const juce::Identifier duration { "duration" };
const juce::Identifier boundaries { "boundaries" };
const juce::Identifier slice { "Slice" };
const juce::Identifier index { "index" };
const juce::Identifier gain { "gain" };
const juce::Identifier pitch { "pitch" };
const juce::Identifier reverse { "reverse" };
const juce::Identifier choke { "choke" };
} // namespace ids
}

// toValueTree skips every pad for which this holds, so a pad with all settings at their defaults
// writes no child node.
bool SlicePad::isDefault() const noexcept
{
    // A NaN gain or pitch compares unequal to 0 and so counts as set.
    return ! (gain != 0.0f || pitch != 0.0f || reverse || choke != 0);
}

// Exact float comparison, used through SliceLayout's equality by setLayout to skip edits that
// change nothing.
bool SlicePad::operator== (const SlicePad& other) const noexcept
{
    return gain == other.gain && pitch == other.pitch && reverse == other.reverse && choke == other.choke;
}

// Element-wise vector comparison: layouts with different boundary or pad counts are unequal, and
// endMarkerDrag relies on this to tell whether a drag moved anything.
bool SliceLayout::operator== (const SliceLayout& other) const noexcept
{
    return boundaries == other.boundaries && pads == other.pads;
}

void normaliseSliceLayout (SliceLayout& layout, double duration)
{
    // Example with duration 1.0 and boundaries {0.5, 0.002, NaN, 0.503, 0.999}: the NaN is erased
    // and the rest sorted to {0.002, 0.5, 0.503, 0.999}; 0.002 is under minimumSpacing, 0.503 is
    // only 0.003 past the kept 0.5, and 0.999 is past 0.995, so {0.5} remains with two pads.
    auto& b = layout.boundaries;

    // NaN has no place in an ordering, so non-finite values go before the sort.
    b.erase (std::remove_if (b.begin(), b.end(), [] (double x) { return ! std::isfinite (x); }), b.end());
    std::sort (b.begin(), b.end());

    std::vector<double> kept;
    kept.reserve (std::min (b.size(), (size_t) SlicerModel::maximumBoundaries));

    for (auto x : b)
    {
        // The cap is tested before each value, so the first maximumBoundaries usable values in
        // ascending order are kept and every later one is dropped.
        if ((int) kept.size() >= SlicerModel::maximumBoundaries)
            break;

        // Spacing is measured from the last kept value, not the last input, so a cluster keeps its
        // first member. A duration below twice minimumSpacing, including 0, leaves no usable value
        // and therefore a single slice.
        const bool usable = x >= SlicerModel::minimumSpacing
                            && x <= duration - SlicerModel::minimumSpacing
                            && (kept.empty() || x - kept.back() >= SlicerModel::minimumSpacing);
        if (usable)
            kept.push_back (x);
    }

    b = std::move (kept);
    // resize keeps existing pads by position and appends default pads or drops pads from the end,
    // so pads stay attached to slice numbers, not to the boundaries that were removed.
    layout.pads.resize (b.size() + 1);
}

// An out-of-range index returns seconds unchanged, and a non-finite target keeps the current
// position. Example: with boundaries {0.2, 0.5, 0.8}, duration 1.0, index 1 and target 0.9, the
// range is 0.205 to 0.795, so the result is 0.795.
double clampMarkerPosition (const std::vector<double>& boundaries, int index, double seconds, double duration)
{
    const auto count = (int) boundaries.size();
    if (index < 0 || index >= count)
        return seconds;

    const double current = boundaries[(size_t) index];
    if (! std::isfinite (seconds))
        return current;

    const double lower = (index > 0 ? boundaries[(size_t) index - 1] : 0.0) + SlicerModel::minimumSpacing;
    const double upper = (index + 1 < count ? boundaries[(size_t) index + 1] : duration) - SlicerModel::minimumSpacing;
    // Neighbours closer than twice minimumSpacing leave no legal range; the boundary stays put
    // instead of calling std::clamp with inverted bounds, which it does not allow.
    if (lower > upper)
        return current;

    return std::clamp (seconds, lower, upper);
}

//==============================================================================
SlicerModel::SlicerModel (juce::UndoManager* undo) : undoManager (undo)
{
}

SlicerModel::~SlicerModel() = default;

void SlicerModel::normalise (SliceLayout& l) const
{
    // Uses this model's current duration field.
    normaliseSliceLayout (l, duration);
}

void SlicerModel::applyLayout (const SliceLayout& l)
{
    // A layout that replaces the current one ends a marker drag: the drag's snapshot no longer
    // describes what the user is moving, so the drag leaves no undo step.
    dragging = false;
    layout = l;
    // Normalised again so that a snapshot stored in a LayoutAction is fitted to the duration in
    // force when it is applied.
    normalise (layout);
    sendChangeMessage();
}

void SlicerModel::setLayout (const SliceLayout& l, bool undoable)
{
    // Normalising the copy first makes the no-change test compare normalised with normalised; an
    // edit that normalises to the current layout sends no message and adds no undo step.
    auto c = l;
    normalise (c);

    if (c == layout)
        return;

    if (undoable && undoManager != nullptr)
    {
        undoManager->beginNewTransaction ("Edit slices");
        // The manager runs the action's perform, which calls applyLayout, so the return below
        // keeps the layout from being applied twice.
        undoManager->perform (new LayoutAction (*this, layout, std::move (c)));
        return;
    }

    applyLayout (c);
}

// Removing boundary i merges slice i+1 into slice i, which keeps its own pad. Example: boundaries
// {0.2, 0.5} with pads {p0, p1, p2}, removing index 0, gives {0.5} with {p0, p2}. The size check
// covers a pads vector shorter than boundaries + 1.
void SlicerModel::removeBoundary (int index)
{
    if (index < 0 || index >= (int) layout.boundaries.size())
        return;

    auto copy = layout;
    copy.boundaries.erase (copy.boundaries.begin() + index);

    if ((size_t) index + 1 < copy.pads.size())
        copy.pads.erase (copy.pads.begin() + index + 1);

    setLayout (copy, true);
}

// Slice i starts at boundary i-1, and slice 0 or a negative index starts at 0. Indices past the
// last slice clamp to the last boundary: with {0.2, 0.5}, slice 2 and slice 5 both give 0.5.
double SlicerModel::sliceStart (int sliceIndex) const noexcept
{
    const auto count = (int) layout.boundaries.size();
    if (sliceIndex <= 0 || count == 0)
        return 0.0;

    return layout.boundaries[(size_t) std::min (sliceIndex, count) - 1];
}

int SlicerModel::sliceIndexAt (double seconds) const noexcept
{
    const auto& b = layout.boundaries;
    // upper_bound counts the boundaries at or before seconds, so a time exactly on a boundary
    // belongs to the slice that starts there. With {0.2, 0.5}: 0.1 gives 0, 0.2 gives 1, 0.7 gives
    // 2. It relies on ascending boundaries.
    return (int) (std::upper_bound (b.begin(), b.end(), seconds) - b.begin());
}

int SlicerModel::sliceCount() const noexcept
{
    return duration > 0.0 ? (int) layout.boundaries.size() + 1 : 0;
}

juce::ValueTree SlicerModel::toValueTree() const
{
    juce::ValueTree tree (ids::slices);
    tree.setProperty (ids::duration, doubleToText (duration), nullptr);

    std::string text;
    // Reserving 20 characters per value is only a capacity hint; each number is formatted by
    // doubleToChars into the 32-byte buffer and appended with the length it returns.
    text.reserve (layout.boundaries.size() * 20);
    char number[32];

    for (size_t i = 0; i < layout.boundaries.size(); ++i)
    {
        if (i > 0)
            text += ' ';
        text.append (number, (size_t) doubleToChars (number, layout.boundaries[i]));
    }

    tree.setProperty (ids::boundaries, juce::String (text), nullptr);

    for (size_t i = 0; i < layout.pads.size(); ++i)
    {
        const auto& pad = layout.pads[i];
        if (pad.isDefault())
            continue;

        // Default pads are omitted, so each written pad carries its slice index explicitly.
        juce::ValueTree slice (ids::slice);
        slice.setProperty (ids::index, (int) i, nullptr);
        slice.setProperty (ids::gain, (double) pad.gain, nullptr);
        slice.setProperty (ids::pitch, (double) pad.pitch, nullptr);
        slice.setProperty (ids::reverse, pad.reverse, nullptr);
        slice.setProperty (ids::choke, pad.choke, nullptr);
        tree.appendChild (slice, nullptr);
    }

    return tree;
}

void SlicerModel::beginMarkerDrag()
{
    dragging = true;
    // Calling this again restarts the snapshot from the current layout.
    dragStart = layout;
}

void SlicerModel::moveMarker (int boundaryIndex, double seconds)
{
    // Calls outside a drag or with an out-of-range index are ignored. Writes here bypass normalise
    // and undo, and clampMarkerPosition keeps the order and spacing intact.
    if (! dragging || boundaryIndex < 0 || boundaryIndex >= (int) layout.boundaries.size())
        return;

    layout.boundaries[(size_t) boundaryIndex] = clampMarkerPosition (layout.boundaries, boundaryIndex, seconds, duration);
    sendChangeMessage();
}

void SlicerModel::endMarkerDrag()
{
    if (! dragging)
        return;

    dragging = false;

    // A drag that ends where it began records nothing. Otherwise perform re-applies the current
    // layout, normalising it and sending one more change message.
    if (undoManager != nullptr && dragStart != layout)
    {
        undoManager->beginNewTransaction ("Move slice marker");
        undoManager->perform (new LayoutAction (*this, dragStart, layout));
    }
}

//==============================================================================
SlicerModel::LayoutAction::LayoutAction (SlicerModel& m, SliceLayout b, SliceLayout a)
    : model (&m), before (std::move (b)), after (std::move (a))
{
}

SlicerModel::LayoutAction::~LayoutAction() = default;

bool SlicerModel::LayoutAction::perform()
{
    // Both directions go through applyLayout, which also cancels any marker drag in progress.
    model->applyLayout (after);
    return true;
}

bool SlicerModel::LayoutAction::undo()
{
    model->applyLayout (before);
    return true;
}

int SlicerModel::LayoutAction::getSizeInUnits()
{
    // Grows with the boundary counts of both snapshots; the +1 keeps an action between two empty
    // layouts from counting as zero.
    return (int) (before.boundaries.size() + after.boundaries.size()) + 1;
}

} // namespace qv
