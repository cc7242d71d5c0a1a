#pragma once

#include "patterns/AutoRoutines.h"
#include "patterns/AutoSettings.h"
#include "patterns/AutoStyles.h"
#include "patterns/ScratchPattern.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace qv
{

/** Which decks an AUTO performance plays, the values of AutoSettings::routing. Any other value
    plays neither deck. */
enum class AutoRouting : int32_t
{
    OverTheBeat = 0,  // the beat plays on deck A, AUTO scratches deck B
    Fills = 1,        // AUTO plays only fills on the beat deck
    BeatAndFills = 2, // scratches on deck B and fills on the beat deck
    Solo = 3          // AUTO scratches deck B without a beat
};

inline AutoRouting autoRoutingOf (const AutoSettings& settings) noexcept
{
    return static_cast<AutoRouting> (settings.routing);
}

/** Whether the routing has AUTO scratch deck B. */
constexpr bool routingScratches (AutoRouting r) noexcept
{
    return r == AutoRouting::OverTheBeat || r == AutoRouting::BeatAndFills || r == AutoRouting::Solo;
}

/** Whether the routing has AUTO plan the beat deck's part (its fills). */
constexpr bool routingPlansTheBeat (AutoRouting r) noexcept
{
    return r == AutoRouting::Fills || r == AutoRouting::BeatAndFills;
}

/** One deck's part of one AUTO phrase. */
struct AutoPlanItem
{
    ScratchPattern pattern;
    int32_t deck = 1;      // 0 deck A (the beat), 1 deck B (the scratch)
    bool resume = false;   // the deck returns to where its motor would have carried it afterwards
    int32_t bars = 1;      // bars the item covers
    int32_t barOffset = 0; // the phrase's first bar the item covers
    bool fill = false;     // the phrase contains a fill bar
    juce::StringArray labels; // what each bar plays
};

/** Chooses the routines of one phrase from the library. */
class RoutinePicker
{
public:
    explicit RoutinePicker (const AutoSettings& settings);

    /** The routine for u in [0, 1): ordinary bars or fill bars. Never fails. */
    const AutoRoutine& pick (double u, bool fill) const;

    /** The relative weight of a routine in this context (0 when it is not eligible). */
    double weight (const AutoRoutine& routine, bool fill) const;

private:
    const AutoAmountLevel& level;
    bool hasAccents;
    const AutoSettings& settings;
    int32_t styleBit;
};

/** Picks a marker, earlier ones more likely: weight 1 / (1 + 0.6 n), times a tone score when
    useScore; the marker exclude is made rare. Returns -1 only for an empty list. */
int32_t weightedPick (const std::vector<SourceMarker>& markers, double u, bool useScore, int32_t exclude);

/** The plan of one phrase from firstBar (clamped to the phrase) to its end: the scratch item
    first, then the beat item, as the routing asks. A pure function of its arguments. */
std::vector<AutoPlanItem> planAutoBar (const AutoSettings& settings, int64_t phrase, int32_t firstBar);

/** The step letter a stroke family is played as when a cut-list step is re-lettered. */
StepLetter letterForFamily (int32_t family);

/** Whether a re-lettered step may take a letter: F, C and S fit any step; W, B, R, L and E need
    at least 2 sixteenths, D, T and Z at least 3. */
bool letterFitsStep (StepLetter letter, int lengthSixteenths);

} // namespace qv
