#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <vector>

namespace qv
{

/** Per-slice settings: gain in dB, pitch in semitones, reverse, choke group (0 = none). */
struct SlicePad
{
    float gain = 0.0f;
    float pitch = 0.0f;
    bool reverse = false;
    int choke = 0;

    bool isDefault() const noexcept;
    bool operator== (const SlicePad& other) const noexcept;
    bool operator!= (const SlicePad& other) const noexcept { return ! (*this == other); }
};

/** Slice boundaries in seconds (ascending) and one pad per slice. NaNs never compare equal. */
struct SliceLayout
{
    std::vector<double> boundaries;
    std::vector<SlicePad> pads;

    bool operator== (const SliceLayout& other) const noexcept;
    bool operator!= (const SliceLayout& other) const noexcept { return ! (*this == other); }
};

/** Keeps a layout sorted, finite, at least minimumSpacing apart and clear of both ends,
    with at most maximumBoundaries boundaries and exactly one pad per slice. */
void normaliseSliceLayout (SliceLayout& layout, double duration);

/** Where a dragged boundary may sit: at least minimumSpacing after the boundary before it
    (or 0) and before the boundary after it (or the duration). */
double clampMarkerPosition (const std::vector<double>& boundaries, int index, double seconds, double duration);

/** The editable slice layout of deck A's source. Message thread only. */
class SlicerModel : public juce::ChangeBroadcaster
{
public:
    static constexpr double minimumSpacing = 0.005;
    static constexpr int maximumBoundaries = 511;

    explicit SlicerModel (juce::UndoManager* undo = nullptr);
    ~SlicerModel() override;

    void normalise (SliceLayout& l) const;
    void applyLayout (const SliceLayout& l);
    void setLayout (const SliceLayout& l, bool undoable);
    void removeBoundary (int index);

    double sliceStart (int sliceIndex) const noexcept;
    int sliceIndexAt (double seconds) const noexcept;

    /** Boundaries + 1 while there is a source, else 0. */
    int sliceCount() const noexcept;

    juce::ValueTree toValueTree() const;

    /** Marker drags: the whole drag becomes one undo step when it ends. While dragging, the
        boundary is written in place, kept minimumSpacing clear of its neighbours and the ends. */
    void beginMarkerDrag();
    void moveMarker (int boundaryIndex, double seconds);
    void endMarkerDrag();

    /** The whole of one edit, kept by the undo history. */
    class LayoutAction : public juce::UndoableAction
    {
    public:
        LayoutAction (SlicerModel& model, SliceLayout before, SliceLayout after);
        ~LayoutAction() override;

        bool perform() override;
        bool undo() override;
        int getSizeInUnits() override;

    private:
        SlicerModel* model;
        SliceLayout before;
        SliceLayout after;
    };

    juce::UndoManager* undoManager = nullptr;
    SliceLayout layout;
    SliceLayout dragStart;
    double duration = 0.0;
    bool dragging = false;

private:
    JUCE_DECLARE_NON_COPYABLE (SlicerModel)
};

} // namespace qv
