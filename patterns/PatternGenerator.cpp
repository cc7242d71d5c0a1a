/*
 * Generates a ScratchPattern from GeneratorSettings by running one GeneratorRun over thread-local
 * working lists. The run first resolves the settings into working values: family, dials, anchor,
 * reach and cycle layout. It then lays out candidate strokes cycle by cycle from the family's
 * shape and sends them through ten ordered passes. Each pass either edits the list in place or
 * rebuilds it into the scratch list and swaps the two. Every random choice is a hashUniform draw
 * keyed by the seed, a dimension and the candidate's cycle, variant or serial, so equal settings
 * give an equal pattern; the last step turns relative travels into absolute positions.
 */
#include "patterns/PatternGenerator.h"

#include "patterns/KeyedRandom.h"
#include "patterns/PatternMath.h"
#include "patterns/StrokeFamilies.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qv
{

// Field-by-field equality of every setting, including the sound list, transients and seed; a field
// left out here is ignored whenever settings are compared.
bool operator== (const GeneratorSettings& a, const GeneratorSettings& b) noexcept
{
    return a.family == b.family && a.scratchAmount == b.scratchAmount && a.speedChoice == b.speedChoice
           && a.acceleration == b.acceleration && a.deceleration == b.deceleration
           && a.strokeLength == b.strokeLength && a.strokeCount == b.strokeCount && a.direction == b.direction
           && a.reverse == b.reverse && a.cut == b.cut && a.density == b.density && a.humanize == b.humanize
           && a.swing == b.swing && a.pitchRange == b.pitchRange && a.startOffset == b.startOffset
           && a.lengthChoice == b.lengthChoice && a.randomAmount == b.randomAmount
           && a.targetDeck == b.targetDeck && a.seed == b.seed && a.randomDimensions == b.randomDimensions
           && a.autoStroke == b.autoStroke && a.sample == b.sample && a.bpm == b.bpm
           && a.sourceSeconds == b.sourceSeconds && a.transients == b.transients && a.sounds == b.sounds;
}

// Ranks a start by its place in the bar for density thinning. It gives 1.0 on the first beat of
// each four, 0.9 on other whole beats, 0.7 on halves, 0.5 on quarters and 0.3 elsewhere. Example:
// 4.0 gives 1.0, 5.0 gives 0.9, 5.75 gives 0.5 and 5.33 gives 0.3.
double strokePriority (double beat) noexcept
{
    // The 1e-9 nudge lets a start a hair below a whole beat count as that beat. f can then be a
    // tiny negative, which still passes the f < 1e-6 test.
    const double whole = std::floor (beat + 1e-9);
    const double f = beat - whole;

    if (f < 1e-6)
        return std::fmod (whole, 4.0) == 0.0 ? 1.0 : 0.9;

    if (std::abs (f - 0.5) < 1e-6)
        return 0.7;

    if (std::abs (f - 0.25) < 1e-6 || std::abs (f - 0.75) < 1e-6)
        return 0.5;

    return 0.3;
}

// Swings pairs of grid steps. The first step of each pair is stretched by 1 + share and the second
// squeezed by 1 - share, so the pair still spans two steps and its off-beat lands share × grid
// late. Example with grid 0.5 and share 0.2: 0.25 → 0.3, 0.5 → 0.6, 0.75 → 0.8, 1.0 → 1.0.
double swungStart (double start, double grid, double share) noexcept
{
    // A zero, negative or NaN share leaves the start where it is.
    if (! (share > 0.0))
        return start;

    // The tiny nudge keeps a start that sits on a pair boundary from flooring into the previous
    // pair.
    const double base = std::floor (start / (2.0 * grid) + 1e-12) * 2.0 * grid;
    const double f = start - base;

    if (f < grid)
        return base + f * (1.0 + share);

    return base + grid * (1.0 + share) + (f - grid) * (1.0 - share);
}

namespace
{
// Pattern lengths in beats, indexed by lengthChoice.
constexpr double lengthBeatsTable[5] = { 1, 2, 4, 8, 16 };
// Speed factors indexed by speedChoice; a cycle lasts its family's cycleUnits divided by this
// factor, in beats.
constexpr double speedFactorTable[5] = { 0.25, 0.5, 1, 2, 4 };
// The families a random pick may land on. Picks index it with floor(draw × 11), or with floor(draw
// × 12) in resolveFamily, where the twelfth slot means combo.
constexpr std::int32_t randomFamilies[11] = { 0, 1, 2, 5, 6, 7, 8, 9, 10, 4, 13 };
// The families the combo family plays in turn, one per cycle, chosen by cycle % 4.
constexpr std::int32_t comboFamilies[4] = { 0, 5, 6, 4 };
// Each row maps the four cycles of a group to variant numbers, which variantOf reduces modulo the
// variant count. With two variants, the row { 0, 1, 0, 2 } gives 0, 1, 0, 0.
constexpr int variantForms[8][4] = { { 0, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 1, 0, 1 }, { 0, 1, 0, 2 },
                                     { 0, 0, 1, 2 }, { 0, 1, 2, 1 }, { 0, 1, 2, 3 }, { 0, 1, 1, 0 } };
// The family ids that strokeFamilyFor treats as combo and random.
constexpr std::int32_t comboFamily = 11;
constexpr std::int32_t randomFamily = 12;

// The ranges the settings are held to, and the limits of the playability pass, that bound how
// many events a pattern can have (mostPatternEvents).
constexpr int mostStrokes = 8;
// Tempo is clamped to this range; a non-finite tempo uses 120.
constexpr double slowestBpm = 20.0, fastestBpm = 400.0;
constexpr double shortestTravelLimit = 0.12;  // seconds of source a stroke may always travel
// Playable record speeds, in seconds of source per second of playing. limitSpeeds clamps to this
// range and balanceRun keeps strokes under the top of it.
constexpr double slowestPlayableSpeed = 0.55, fastestPlayableSpeed = 4.5;

// Dimensions of the generator's keyed random numbers beside the randomisable ones, which draw
// under their RandomDimension.
constexpr std::uint64_t dimStrokePitch = 101;
constexpr std::uint64_t dimHumanTiming = 102;
constexpr std::uint64_t dimHumanTravel = 103;
constexpr std::uint64_t dimHumanShape = 104;
constexpr std::uint64_t dimThinningJitter = 105;
constexpr std::uint64_t dimCycleFamily = 106;
constexpr std::uint64_t dimHumanLevel = 107;

// A stroke or hold being built, before positions become absolute; travel is the signed distance
// moved, in seconds of source. cycle, variant and serial key its random draws, and holds added by
// later passes copy them from the stroke they follow.
struct StrokeCandidate
{
    double start = 0.0;
    double duration = 0.0;
    PatternEventKind kind = PatternEventKind::Stroke;
    double travel = 0.0;
    CutMode cut = CutMode::Open;
    float cutParam = 0.0f;
    float accel = 0.5f;
    float decel = 0.5f;
    float level = 1.0f;
    double pitch = 0.0;
    std::uint8_t deckMask = 3;
    // The cycle it was laid out in. Passes keep the list grouped by cycle, which forEachRun reads
    // as runs.
    std::int32_t cycle = 0;
    // Cycles with the same variant draw the same per-stroke variations, since those draws are
    // keyed by variant and serial rather than by cycle.
    std::int32_t variant = 0;
    // Counts the candidates of its cycle from 0, in layout order.
    std::int32_t serial = 0;
    // Comes from strokePriority of the unswung layout start; only thinning reads it.
    double priority = 0.0;
    // Marks a stroke that plays its whole sound. Its length and travel are later set from the
    // sound, and the passes that reshape ordinary strokes leave it alone.
    bool wholeSound = false;

    // Only strokes move the record; holds and any other kind leave its position unchanged.
    bool moves() const noexcept { return kind == PatternEventKind::Stroke; }
};

using Candidates = std::vector<StrokeCandidate>;

// A hold right after c that keeps its keys, level, pitch and deck but moves nothing.
StrokeCandidate holdAfter (const StrokeCandidate& c, double start, double duration, CutMode cut)
{
    StrokeCandidate h = c;
    h.kind = PatternEventKind::Hold;
    h.wholeSound = false;
    h.start = start;
    h.duration = duration;
    h.travel = 0.0;
    h.cut = cut;
    return h;
}

/** Visits each run: a maximal stretch of candidates of the same cycle. */
template <typename Visit>
void forEachRun (Candidates& list, Visit&& visit)
{
    for (std::size_t first = 0; first < list.size();)
    {
        std::size_t last = first;

        // Runs are contiguous only because every pass keeps the list in cycle order, inserting
        // each hold right after its stroke.
        while (last < list.size() && list[last].cycle == list[first].cycle)
            ++last;

        // visit gets the half-open range [first, last).
        visit (first, last);
        first = last;
    }
}

/** The generator's working lists. Each thread keeps one set between runs, so a regeneration
    reuses their memory rather than taking it from the system (and handing it back) every time. */
struct GeneratorBuffers
{
    Candidates candidates, scratch;
    std::vector<std::size_t> audible;
    std::vector<double> keys, starts, plainStarts;
};

GeneratorBuffers& threadBuffers() noexcept
{
    // One set per thread. Each GeneratorRun clears the set in its constructor, so only one run at
    // a time may use it on a given thread.
    thread_local GeneratorBuffers buffers;
    return buffers;
}

/** The parts a point of a family's shape is broken into at the given stroke count. */
int partsOf (const StrokeFamily& row, const StrokeShape& p, int strokeCount) noexcept
{
    // Only forward strokes (speed above zero) of a family counted in parts are broken up.
    const bool broken = row.countMode == StrokeCountMode::Parts && p.kind == PatternEventKind::Stroke && p.speed > 0.0f;
    return broken ? strokeCount : 1;
}

/** How often the shape repeats inside a cycle so that it holds about the stroke count of moving strokes. */
int repeatsOf (const StrokeFamily& row, int strokeCount) noexcept
{
    if (row.countMode != StrokeCountMode::Repeats)
        return 1;

    const auto moving = static_cast<int> (std::count_if (row.shape.begin(), row.shape.end(),
                                                         [] (const StrokeShape& p) { return p.kind == PatternEventKind::Stroke; }));

    // Repeats the shape about strokeCount divided by its moving strokes, and at least once.
    // Example: 5 strokes over a shape with 2 moving points give 2.5, rounded to 3; 1 stroke gives
    // 0.5, rounded to 1.
    return std::max (1, static_cast<int> (roundHalfAwayFromZero (static_cast<double> (strokeCount) / std::max (moving, 1))));
}

/** The candidates one cycle of the family lays out: each wobble, each part of a broken stroke
    and each pause between parts, for every repeat. */
std::size_t laidOutPerCycle (const StrokeFamily& row, int strokeCount) noexcept
{
    std::size_t perRepeat = 0;

    for (const auto& p : row.shape)
        perRepeat += static_cast<std::size_t> (std::max (p.wobbles, partsOf (row, p, strokeCount) * 2 - 1));

    return perRepeat * static_cast<std::size_t> (repeatsOf (row, strokeCount));
}

//==============================================================================
class GeneratorRun
{
public:
    // The run holds references into the buffers. candidates and scratch name the two working
    // lists, which the rebuilding passes exchange by swap.
    GeneratorRun (const GeneratorSettings& s, GeneratorBuffers& b)
        : settings (s), buffers (b), candidates (b.candidates), scratch (b.scratch)
    {
        candidates.clear();
        scratch.clear();
    }

    ScratchPattern generate()
    {
        // The passes depend on this order. Thinning runs after spacing so that the added holds are
        // not counted, and timing then resets every duration from the start gaps. Whole sounds are
        // fitted to those durations before their travel is set, and the return and playability
        // passes need those travels.
        resolveSettings();
        layOutCycles();
        humanizeAndVary();
        swapDirections();
        addSpacing();
        thinByDensity();
        applySwingAndTiming();
        fitWholeSounds();
        setWholeSoundTravel();
        returnAfterWholeSounds();
        limitPlayability();
        assignDecks();
        // Turns the relative travels into absolute from and to positions.
        return writePattern();
    }

private:
    //==============================================================================
    double u (std::uint64_t dimension, std::int64_t i, std::int64_t j) const noexcept
    {
        // Negative indexes wrap through the unsigned conversion, sign-extended as hashRandom
        // expects.
        return hashUniform (settings.seed, dimension, static_cast<std::uint64_t> (i), static_cast<std::uint64_t> (j));
    }

    /** A draw of a randomisable dimension: keyed by the dimension's bit number plus one. */
    double u (RandomDimension dimension, std::int64_t i, std::int64_t j) const noexcept
    {
        return u (static_cast<std::uint64_t> (dimension) + 1, i, j);
    }

    bool acts (RandomDimension d) const noexcept
    {
        // A randomAmount of 0 turns off every randomisable dimension. Humanizing and thinning
        // jitter, which draw under their own dimensions, still apply.
        return (settings.randomDimensions & dimensionBit (d)) != 0 && amount > 0.0;
    }

    static double unit (float x) noexcept { return clampNumber (x, 0.0f, 1.0f); }

    //==============================================================================
    void resolveSettings()
    {
        amount = unit (settings.randomAmount);
        // Example: 120 bpm gives 0.5 seconds per beat.
        secondsPerBeat = 60.0 / (std::isfinite (settings.bpm) ? std::clamp (settings.bpm, slowestBpm, fastestBpm) : 120.0);

        resolveFamily();
        resolveDials();
        resolveAnchorAndSound();
        resolveReach();
        resolveCycles();
    }

    void resolveFamily()
    {
        family = std::clamp (settings.family, 0, strokeFamilyCount - 1);

        // With the dimension on, the family is replaced with chance 0.75 × amount.
        if (acts (RandomDimension::PatternFamily) && amount * 0.75 > u (RandomDimension::PatternFamily, 1, 0))
        {
            const auto k = static_cast<int> (std::floor (u (RandomDimension::PatternFamily, 2, 0) * 12.0));
            // floor(draw × 12) is 0..11, since draws are below 1. Values 0..10 pick from
            // randomFamilies and 11 picks combo, so the random family itself is never chosen here.
            family = k < 11 ? randomFamilies[k] : comboFamily;
        }
    }

    void resolveDials()
    {
        const double a = amount;

        density = unit (settings.density);
        if (acts (RandomDimension::Density))
            density = (0.45 + 0.55 * u (RandomDimension::Density, 0, 0) - density) * a + density;

        strokeSeconds = clampNumber (settings.strokeLength, 0.01f, 2.0f);
        if (acts (RandomDimension::StrokeLength))
            strokeSeconds = strokeSeconds * std::exp2 ((2.0 * u (RandomDimension::StrokeLength, 0, 0) - 1.0) * a);

        strokeCount = std::clamp (settings.strokeCount, 1, mostStrokes);
        if (acts (RandomDimension::StrokeCount))
        {
            const double n = strokeCount;
            // Pulls the count a of the way toward a draw of 1..4, then rounds it. Example: 8
            // strokes, a 0.5 and target 2 give (2 - 8) × 0.5 + 8 = 5.
            const double moved = roundHalfAwayFromZero ((std::floor (4.0 * u (RandomDimension::StrokeCount, 0, 0)) + 1.0 - n) * a + n);
            strokeCount = static_cast<int> (clampNumber (moved, 1.0, static_cast<double> (mostStrokes)));
        }

        speedChoice = std::clamp (settings.speedChoice, 0, 4);
        if (acts (RandomDimension::Speed) && a * 0.5 > u (RandomDimension::Speed, 1, 0))
        {
            const int step = u (RandomDimension::Speed, 2, 0) < 0.5 ? -1 : 1;
            // Steps the speed choice one up or down with chance 0.5 × a, held to 1..3 unless the
            // choice already lies outside that range. So 2 goes to 1 or 3, 0 stays or rises to 1,
            // and 4 stays or falls to 3.
            speedChoice = std::clamp (speedChoice + step, std::min (speedChoice, 1), std::max (speedChoice, 3));
        }

        swing = unit (settings.swing);
        if (acts (RandomDimension::Swing))
            swing = (0.7 * u (RandomDimension::Swing, 0, 0) - swing) * a + swing;

        humanize = unit (settings.humanize);
        if (acts (RandomDimension::Humanize))
            humanize = (0.1 + 0.6 * u (RandomDimension::Humanize, 0, 0) - humanize) * a + humanize;

        double cutAmount = unit (settings.cut);
        if (acts (RandomDimension::CutPattern))
            cutAmount = (0.6 + 0.4 * u (RandomDimension::CutPattern, 0, 0) - cutAmount) * a + cutAmount;
        // A full cut amount closes the fader completely: cut 1 gives closedLevel 0, and cut 0.25
        // gives 0.75.
        closedLevel = static_cast<float> (1.0 - cutAmount);

        direction = clampNumber (settings.direction, -1.0f, 1.0f);
        if (acts (RandomDimension::Direction))
            direction = direction + a * 0.8 * (2.0 * u (RandomDimension::Direction, 0, 0) - 1.0 - direction);

        pitchOffset = 0.0;
        if (acts (RandomDimension::Pitch))
            pitchOffset = (2.0 * u (RandomDimension::Pitch, 0, 0) - 1.0) * 5.0 * a;

        pitchRange = clampNumber (settings.pitchRange, 0.0f, 12.0f);
    }

    void resolveAnchorAndSound()
    {
        const auto& sounds = settings.sounds;
        const double source = settings.sourceSeconds;
        double x = unit (settings.startOffset);
        soundSeconds = 0.0;

        if (settings.sample > 0 && ! sounds.empty() && source > 0.0)
        {
            // sample counts from 1 and is held to the last sound, so sample 5 with 3 sounds uses
            // the third. The anchor is the sound's start as a share of the source.
            const auto& sound = sounds[std::min (static_cast<std::size_t> (settings.sample), sounds.size()) - 1];
            x = sound.start / source;
            soundSeconds = sound.length;
        }

        // A random start, taken with chance 0.6 × amount, prefers a whole sound, then a transient,
        // then any point in the first 75% of the source.
        if (acts (RandomDimension::SourceOffset) && source > 0.0 && amount * 0.6 > u (RandomDimension::SourceOffset, 1, 0))
        {
            if (! sounds.empty())
            {
                const auto& sound = sounds[pickIndex (u (RandomDimension::SourceOffset, 4, 0), sounds.size())];
                x = sound.start / source;
                soundSeconds = sound.length;
            }
            else if (! settings.transients.empty())
            {
                x = settings.transients[pickIndex (u (RandomDimension::SourceOffset, 2, 0), settings.transients.size())] / source;
            }
            else
            {
                x = 0.75 * u (RandomDimension::SourceOffset, 3, 0);
            }
        }

        // The anchor is held to at most 0.95 of the source.
        anchor = clampNumber (x, 0.0, 0.95);
    }

    static std::size_t pickIndex (double draw, std::size_t count) noexcept
    {
        // The min guards against draw × count rounding up to count. count must not be 0, which the
        // callers check.
        return std::min (static_cast<std::size_t> (draw * static_cast<double> (count)), count - 1);
    }

    void resolveReach()
    {
        if (settings.autoStroke && soundSeconds > 0.0)
        {
            // Uses the same StrokeLength draw as resolveDials at half the spread, so both
            // adjustments move the same way.
            double g = 1.0;
            if (acts (RandomDimension::StrokeLength))
                g = std::exp2 ((2.0 * u (RandomDimension::StrokeLength, 0, 0) - 1.0) * amount * 0.5);

            const double y = 0.9 * soundSeconds;
            // An auto stroke follows its sound: 90% of its length, at least 0.08 s and at most 0.7
            // s, then scaled by g. Example: a 0.5 s sound gives 0.45 s before g.
            strokeSeconds = y < 0.08 ? 0.08 * g : std::min (y, 0.7) * g;
        }

        // The seconds of source a stroke of unit speed moves. It is the stroke length, scaled
        // 0.3..1 by scratchAmount and by the pitch offset as a rate. Example: 0.3 s at full
        // scratchAmount and no offset gives 0.3.
        reach = std::exp2 (pitchOffset / 12.0) * (0.3 + 0.7 * unit (settings.scratchAmount)) * strokeSeconds;
        // Direction 1 gives forward strokes 1.6 times their travel and backward strokes 0.4 times;
        // direction -1 does the reverse.
        forwardFactor = 1.0 + 0.6 * direction;
        backwardFactor = 1.0 - 0.6 * direction;
    }

    void resolveCycles()
    {
        lengthBeats = lengthBeatsTable[std::clamp (settings.lengthChoice, 0, 4)];
        speedFactor = speedFactorTable[speedChoice];

        const double cycleBeats = static_cast<double> (strokeFamily (family).cycleUnits) / speedFactor;
        // A whole number of cycles fills the pattern exactly, and a cycle longer than the pattern
        // is cut to one. Example: 4 beats with a 3-beat cycle give 1 cycle of 4 beats; a 1-unit
        // family at speed factor 2 gives 8 cycles of 0.5 beats.
        cycleCount = std::max (1, static_cast<int> (roundHalfAwayFromZero (lengthBeats / std::min (cycleBeats, lengthBeats))));
        beatsPerCycle = lengthBeats / cycleCount;

        variants = 1;
        if (acts (RandomDimension::Repetitions))
            variants = static_cast<int> (roundHalfAwayFromZero (3.0 * amount)) + 1;

        // Drawn whether or not the dimension is on; it only matters once variants exceeds 1.
        formRow = std::clamp (static_cast<int> (std::floor (8.0 * u (RandomDimension::Repetitions, 1, 0))), 0, 7);
    }

    int variantOf (int cycle) const noexcept
    {
        return variants == 1 ? 0 : variantForms[formRow][cycle % 4] % variants;
    }

    static std::int32_t randomListFamily (double draw) noexcept
    {
        return randomFamilies[std::min (static_cast<int> (std::floor (draw * 11.0)), 10)];
    }

    std::int32_t strokeFamilyFor (int cycle) const noexcept
    {
        const int v = variantOf (cycle);

        // Combo plays its four families in turn, whatever the variants.
        if (family == comboFamily)
            return comboFamilies[cycle % 4];

        // Random draws a family per variant, so cycles that share a variant share a family.
        if (family == randomFamily)
            return randomListFamily (u (dimCycleFamily, v, 0));

        // Above amount 0.55, a variant other than the first may take a random family, with chance
        // (amount - 0.55) × 1.8, which is 0.81 at full amount.
        if (acts (RandomDimension::PatternFamily) && amount > 0.55 && v > 0 && (amount - 0.55) * 1.8 > u (dimCycleFamily, v, 7))
            return randomListFamily (u (dimCycleFamily, v, 8));

        return family;
    }

    //==============================================================================
    void layOutCycles()
    {
        // Room for the layout and some holds the passes may add, in both working lists.
        const std::size_t layout = countLayout();
        // Going past this room only costs a reallocation; the extra quarter is headroom for holds.
        const std::size_t room = std::max<std::size_t> (256, layout + layout / 4);
        candidates.reserve (room);
        scratch.reserve (room);

        for (int h = 0; h < cycleCount; ++h)
            layOutCycle (h);
    }

    std::size_t countLayout() const
    {
        std::size_t count = 0;

        for (int h = 0; h < cycleCount; ++h)
            count += laidOutPerCycle (cycleRow (h), strokeCount);

        return count;
    }

    const StrokeFamily& cycleRow (int h) const
    {
        const StrokeFamily& row = strokeFamily (strokeFamilyFor (h));
        // A row without a shape lays out Baby instead.
        return row.shape.empty() ? strokeFamily (static_cast<std::int32_t> (StrokeFamilyId::Baby)) : row;
    }

    void layOutCycle (int h)
    {
        const StrokeFamily& row = cycleRow (h);
        const int n = strokeCount;
        const int repeats = repeatsOf (row, strokeCount);
        // In CutCount families, each transformer or click point asks for strokeCount × countFactor
        // cuts.
        const int cutCount = row.countMode == StrokeCountMode::CutCount ? n * row.countFactor : 0;
        const int parts = row.countMode == StrokeCountMode::Parts ? n : 1;

        // Beats per shape unit; a point's start and length also shrink by the repeat count.
        // Example: 2 beats per cycle over 4 units give 0.5 beats per unit, or 0.25 with 2 repeats.
        const double unitBeats = beatsPerCycle / static_cast<double> (row.cycleUnits);
        // Serials restart each cycle, so draws keyed by variant and serial line up between cycles
        // of the same variant.
        serial = 0;

        for (int k = 0; k < repeats; ++k)
        {
            const double cycleStart = h * beatsPerCycle + k * beatsPerCycle / repeats;

            for (const auto& p : row.shape)
            {
                const double s = cycleStart + p.start * unitBeats / repeats;
                const double d = p.length * unitBeats / repeats;
                layOutPoint (p, h, s, d, cutCount, parts);
            }
        }
    }

    void layOutPoint (const StrokeShape& p, int cycle, double s, double d, int cutCount, int parts)
    {
        StrokeCandidate base;
        base.kind = p.kind;
        base.cut = p.cut;
        base.cutParam = cutCount > 0 && (p.cut == CutMode::Transformer || p.cut == CutMode::Clicks)
                            ? static_cast<float> (cutCount)
                            : p.cutParam;
        base.cycle = cycle;
        base.variant = variantOf (cycle);
        base.wholeSound = p.wholeSound && p.kind == PatternEventKind::Stroke;

        double travel = 0.0;
        if (p.kind == PatternEventKind::Stroke)
        {
            // Negative speeds use the backward bias; reverse flips the sign after the bias is
            // applied.
            travel = p.speed * reach * (p.speed >= 0.0f ? forwardFactor : backwardFactor);
            if (settings.reverse)
                travel = -travel;
        }

        if (p.wobbles >= 1)
        {
            const int w = p.wobbles;
            for (int j = 0; j < w; ++j)
            {
                // Each of w equal slices moves travel / w, plus and minus the wobble depth
                // alternately, starting with plus. An even w nets travel and an odd w nets travel
                // plus one wobble. Example: w 3 gives travel/3 + wobble, travel/3 - wobble,
                // travel/3 + wobble.
                const double wobble = p.wobbleDepth * reach;
                addCandidate (base, s + j * d / w, d / w, j % 2 == 0 ? travel / w + wobble : travel / w - wobble);
            }
        }
        else if (parts > 1 && p.kind == PatternEventKind::Stroke && p.speed > 0.0f)
        {
            // Each gap takes 8% of the point's length. Example: d 1 with 3 parts gives parts of
            // 0.28 beats and pauses of 0.08 beats, ending exactly at 1.
            const double pause = 0.08 * d;
            const double partBeats = (d - (parts - 1) * pause) / parts;
            double t = s;

            for (int q = 0; q < parts; ++q)
            {
                addCandidate (base, t, partBeats, travel / parts);
                t += partBeats;

                if (q + 1 < parts)
                {
                    StrokeCandidate pauseBase = base;
                    pauseBase.kind = PatternEventKind::Hold;
                    pauseBase.wholeSound = false;
                    // Pauses are holds that keep the stroke's keys and cut.
                    addCandidate (pauseBase, t, pause, 0.0);
                    t += pause;
                }
            }
        }
        else
        {
            addCandidate (base, s, d, travel);
        }
    }

    void addCandidate (const StrokeCandidate& base, double start, double duration, double travel)
    {
        StrokeCandidate c = base;
        c.start = start;
        c.duration = duration;
        c.travel = travel;
        c.serial = serial++;
        // Priority comes from the unswung layout start.
        c.priority = strokePriority (start);
        candidates.push_back (c);
    }

    //==============================================================================
    // Pass 1: humanizing and per-stroke variations.
    void humanizeAndVary()
    {
        const double hz = humanize;
        const double a = amount;

        for (auto& c : candidates)
        {
            // Jitters the shape by ±0.25 × humanize around the set acceleration and deceleration,
            // clamped to 0..1. The + 1000 keeps the deceleration draw apart from the acceleration
            // draw. These values and the level apply to holds too.
            c.accel = static_cast<float> (clampNumber (settings.acceleration + (2.0 * u (dimHumanShape, c.cycle, c.serial) - 1.0) * hz * 0.25, 0.0, 1.0));
            c.decel = static_cast<float> (clampNumber (settings.deceleration + (2.0 * u (dimHumanShape, c.cycle, c.serial + 1000) - 1.0) * hz * 0.25, 0.0, 1.0));
            // The level drops by up to 20% at full humanize.
            c.level = static_cast<float> (1.0 - u (dimHumanLevel, c.cycle, c.serial) * hz * 0.2);

            if (! c.moves())
                continue;

            if (c.wholeSound)
            {
                // A whole-sound stroke gets a pitch of at most ±3 semitones, a fixed shape and no
                // travel changes, since pass 7 sets its travel from the sound and keeps only the
                // sign.
                c.pitch = pitchRange > 0.0 ? std::min (pitchRange, 3.0) * (2.0 * u (dimStrokePitch, c.variant, c.serial) - 1.0) : 0.0;
                c.accel = 1.0f;
                c.decel = 0.85f;
                continue;
            }

            // Keyed by variant, unlike humanizing, so cycles of one variant share the change,
            // which is at most a factor of 2 to the power ±0.8a.
            if (acts (RandomDimension::Speed))
                c.travel *= std::exp2 ((2.0 * u (RandomDimension::Speed, c.variant + 100, c.serial) - 1.0) * 0.8 * a);

            const double q = pitchRange > 0.0 ? (2.0 * u (dimStrokePitch, c.variant, c.serial) - 1.0) * pitchRange : 0.0;
            // A pitch of q semitones speeds the stroke as a rate, so +12 doubles the travel. The
            // recorded pitch adds pitchOffset, which has already scaled reach.
            c.travel *= std::exp2 (q / 12.0);
            c.pitch = q + pitchOffset;

            // Up to ±15% travel at full humanize, keyed by cycle.
            c.travel *= 1.0 + (2.0 * u (dimHumanTravel, c.cycle, c.serial) - 1.0) * hz * 0.15;

            // varyCut runs first so that addCrossfaderCuts sees the varied mode.
            varyCut (c);
            addCrossfaderCuts (c);
        }
    }

    void varyCut (StrokeCandidate& c) const
    {
        // With chance 0.35 × amount, the mode is redrawn from five, and y sets its parameter.
        if (! (acts (RandomDimension::CutPattern) && amount * 0.35 > u (RandomDimension::CutPattern, c.variant, c.serial)))
            return;

        const double y = u (RandomDimension::CutPattern, c.variant, c.serial + 2000);
        const int k = static_cast<int> (std::floor (5.0 * u (RandomDimension::CutPattern, c.variant, c.serial + 1000)));

        switch (k)
        {
            case 0: c.cut = CutMode::Open; break;
            case 1: c.cut = CutMode::OpenThenClosed; c.cutParam = static_cast<float> (0.4 + 0.4 * y); break;
            case 2: c.cut = CutMode::ClosedThenOpen; c.cutParam = static_cast<float> (0.2 + 0.4 * y); break;
            // Clicks ask for 1..3 cuts and the transformer for 2..4; limitCutCounts may lower both
            // later.
            case 3: c.cut = CutMode::Clicks; c.cutParam = static_cast<float> (1.0 + std::floor (3.0 * y)); break;
            default: c.cut = CutMode::Transformer; c.cutParam = static_cast<float> (2.0 + std::floor (3.0 * y)); break;
        }
    }

    void addCrossfaderCuts (StrokeCandidate& c) const
    {
        // With chance 0.3 × amount, an open stroke gets 1 or 2 clicks and a closed one opens for
        // its first 25..55%; other modes stay as they are.
        if (! (acts (RandomDimension::Crossfader) && amount * 0.3 > u (RandomDimension::Crossfader, c.variant, c.serial)))
            return;

        if (c.cut == CutMode::Open)
        {
            c.cut = CutMode::Clicks;
            c.cutParam = static_cast<float> (1.0 + std::floor (2.0 * u (RandomDimension::Crossfader, c.variant, c.serial + 1000)));
        }
        else if (c.cut == CutMode::Closed)
        {
            c.cut = CutMode::OpenThenClosed;
            c.cutParam = static_cast<float> (0.25 + 0.3 * u (RandomDimension::Crossfader, c.variant, c.serial + 2000));
        }
    }

    //==============================================================================
    // Pass 2: neighbouring opposite strokes of a cycle may exchange directions.
    void swapDirections()
    {
        if (! acts (RandomDimension::Direction))
            return;

        // After a swap the loop moves on by two, so each stroke takes part in at most one swap.
        // Durations stay, so the swapped pair changes speeds.
        for (std::size_t i = 0; i + 1 < candidates.size();)
        {
            auto& x = candidates[i];
            auto& y = candidates[i + 1];

            if (x.moves() && y.moves() && x.cycle == y.cycle && ! x.wholeSound && ! y.wholeSound
                && x.travel * y.travel < 0.0 && amount * 0.25 > u (RandomDimension::Direction, x.variant, x.serial))
            {
                std::swap (x.travel, y.travel);
                i += 2;
            }
            else
            {
                i += 1;
            }
        }
    }

    /** The second working list, emptied for a pass that rebuilds the candidates; its room is kept. */
    Candidates& freshScratch()
    {
        // clear keeps the capacity reserved in layOutCycles.
        scratch.clear();
        return scratch;
    }

    //==============================================================================
    // Pass 3: some strokes shortened to 62% and followed by a silent hold.
    void addSpacing()
    {
        if (! acts (RandomDimension::Spacing))
            return;

        auto& spaced = freshScratch();

        for (const auto& c : candidates)
        {
            // Keyed by variant. The stroke keeps its travel in 62% of the time, so it moves
            // faster, and a closed hold silences the rest. Example: a 0.5-beat stroke becomes a
            // 0.31-beat stroke and a 0.19-beat hold.
            if (c.moves() && ! c.wholeSound && amount * 0.3 > u (RandomDimension::Spacing, c.variant, c.serial))
            {
                auto stroke = c;
                stroke.duration = c.duration * 0.62;
                spaced.push_back (stroke);
                spaced.push_back (holdAfter (c, c.start + 0.62 * c.duration, c.duration - 0.62 * c.duration, CutMode::Closed));
            }
            else
            {
                spaced.push_back (c);
            }
        }

        // After the swap, scratch holds the old list until the next freshScratch clears it.
        candidates.swap (spaced);
    }

    //==============================================================================
    // Pass 4: the lowest-ranked audible strokes fall silent until the density is met.
    double strokeSortKey (std::size_t index) const noexcept
    {
        const auto& c = candidates[index];
        // The jitter of at most 0.01 breaks ties between equal priorities without crossing the
        // priority levels, which lie at least 0.1 apart. With Density on, up to 0.3 × amount more
        // can reorder levels: a quarter (0.5) outranks a half (0.7) only when 0.3 × amount nearly
        // covers the 0.2 gap.
        double key = 0.01 * u (dimThinningJitter, c.cycle, c.serial) + c.priority;

        if (acts (RandomDimension::Density))
            key += 0.3 * amount * u (RandomDimension::Density, c.variant, c.serial + 100);

        return key;
    }

    void thinByDensity()
    {
        // A density of 0.999 or more keeps every stroke.
        if (! (density < 0.999))
            return;

        auto& audible = buffers.audible;
        audible.clear();
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (candidates[i].moves() && candidates[i].cut != CutMode::Closed)
                audible.push_back (i);

        if (audible.empty())
            return;

        // At least one stroke stays. Example: 10 audible strokes at density 0.35 keep ceil(3.5) =
        // 4.
        const auto keep = std::max<std::size_t> (1, static_cast<std::size_t> (std::ceil (static_cast<double> (audible.size()) * density)));

        auto& keys = buffers.keys;
        // Keys are indexed by candidate position, so the sort below can compare indexes.
        keys.assign (candidates.size(), 0.0);
        for (const auto i : audible)
            keys[i] = strokeSortKey (i);

        // Highest key first; the stable sort keeps list order among equal keys.
        std::stable_sort (audible.begin(), audible.end(), [&keys] (std::size_t x, std::size_t y) { return keys[x] > keys[y]; });

        for (std::size_t rank = keep; rank < audible.size(); ++rank)
            candidates[audible[rank]].cut = CutMode::Closed;
    }

    //==============================================================================
    // Pass 5: swing, random timing and humanized timing; each stroke then lasts until the next.
    void applySwingAndTiming()
    {
        const std::size_t n = candidates.size();
        if (n == 0)
            return;

        // Swing acts on sixteenths at speed factor 2 or more and on eighths otherwise, and the
        // share never exceeds 0.45.
        const double grid = speedFactor >= 2.0 ? 0.25 : 0.5;
        const double share = std::clamp (0.5 * swing, 0.0, 0.45);

        auto& t = buffers.starts;
        t.assign (n + 1, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            t[i] = swungStart (candidates[i].start, grid, share);
        // The pattern's end serves as a sentinel, so the last candidate lasts until the end.
        t[n] = lengthBeats;

        auto& p = buffers.plainStarts;
        // The swung starts before jitter; each window below is measured from these.
        p.assign (t.begin(), t.end());

        // The first candidate keeps its start.
        for (std::size_t i = 1; i < n; ++i)
        {
            const auto& c = candidates[i];
            // Up to ±0.03 beats at full humanize, plus up to ±0.06 beats with Timing on at full
            // amount.
            double offset = (2.0 * u (dimHumanTiming, c.cycle, c.serial) - 1.0) * humanize * 0.03;
            if (acts (RandomDimension::Timing))
                offset += (2.0 * u (RandomDimension::Timing, c.cycle, c.serial) - 1.0) * amount * 0.06;

            // The start stays at least a quarter of the plain gap after the previous final start,
            // and a quarter of the next gap before the next plain start, so order is kept; with no
            // room it stays plain. Example: plain starts 0, 0.5 and 1 with offset +0.2 give a
            // window of 0.125..0.875 and a start of 0.7.
            const double lo = t[i - 1] + 0.25 * (p[i] - p[i - 1]);
            const double hi = p[i + 1] - 0.25 * (p[i + 1] - p[i]);
            t[i] = hi > lo ? std::clamp (p[i] + offset, lo, hi) : p[i];
        }

        for (std::size_t i = 0; i < n; ++i)
        {
            candidates[i].start = t[i];
            // Every duration is reset to the gap to the next start, at least 1e-4 beats; durations
            // set before this pass are discarded and only starts carry over.
            candidates[i].duration = std::max (t[i + 1] - t[i], 1e-4);
        }
    }

    //==============================================================================
    // Pass 6: a whole-sound stroke lasts as long as its sound; a closed hold fills the rest.
    void fitWholeSounds()
    {
        if (! settings.autoStroke)
            return;

        // Without a sound, the stroke length stands in, at least 0.12 s.
        const double soundTime = soundSeconds > 0.0 ? soundSeconds : std::max (strokeSeconds, 0.12);
        auto& fitted = freshScratch();

        for (const auto& c : candidates)
        {
            // The sound's length in beats at the stroke's pitch. Example: a 0.4 s sound at pitch 0
            // and 120 bpm gives 0.8 beats, and +12 semitones halves it.
            const double natural = soundTime / std::exp2 (c.pitch / 12.0) / secondsPerBeat;

            // Only a stroke more than 2% too long is cut; one within 2% is left whole. Example: a
            // 1-beat stroke with 0.8 beats natural becomes a 0.8-beat stroke plus a 0.2-beat
            // closed hold.
            if (c.wholeSound && c.duration > 1.02 * natural)
            {
                auto stroke = c;
                stroke.duration = natural;
                fitted.push_back (stroke);
                fitted.push_back (holdAfter (c, c.start + natural, c.duration - natural, CutMode::Closed));
            }
            else
            {
                fitted.push_back (c);
            }
        }

        candidates.swap (fitted);
    }

    // Pass 7: a whole-sound stroke's plateau plays its sound at natural speed, shifted by its pitch.
    void setWholeSoundTravel()
    {
        for (auto& c : candidates)
        {
            if (! c.wholeSound)
                continue;

            // The average ramp share of its deceleration and acceleration, as given by rampShare.
            const double ramps = (rampShare (clampNumber (c.decel, 0.0f, 1.0f)) + rampShare (clampNumber (c.accel, 0.0f, 1.0f))) * 0.5;
            // The source moved on the plateau at the pitch's rate, keeping the stroke's sign.
            // Example: pitch 0, 0.5 s per beat, 0.8 beats and ramps of 0.2 give 0.32 s.
            const double travel = std::exp2 (c.pitch / 12.0) * secondsPerBeat * c.duration * (1.0 - ramps);
            c.travel = c.travel < 0.0 ? -travel : travel;
        }
    }

    // Pass 8: the other strokes of a cycle with a whole sound bring the record back.
    void returnAfterWholeSounds()
    {
        forEachRun (candidates, [this] (std::size_t first, std::size_t last) {
            bool hasWhole = false;
            double net = 0.0;

            for (std::size_t i = first; i < last; ++i)
            {
                hasWhole = hasWhole || candidates[i].wholeSound;
                net += candidates[i].travel;
            }

            // Cycles without a whole sound are left to the playability pass.
            if (hasWhole)
                stretchOpposing (first, last, net);
        });
    }

    /** Scales the non-whole travels that oppose net so that the run's travels sum to zero. */
    void stretchOpposing (std::size_t first, std::size_t last, double net)
    {
        double opposing = 0.0;
        for (std::size_t i = first; i < last; ++i)
            if (! candidates[i].wholeSound && candidates[i].travel * net < 0.0)
                opposing += std::abs (candidates[i].travel);

        // When nothing opposes net, the run cannot be brought back and is left as it is.
        if (! (opposing > 1e-9))
            return;

        // Example: a whole sound moving +0.5 and a stroke moving -0.2 net +0.3; the opposing 0.2
        // is scaled by 2.5 to -0.5, and the run sums to zero. Strokes that move with net are
        // counted in it but not scaled.
        const double scale = (std::abs (net) + opposing) / opposing;
        for (std::size_t i = first; i < last; ++i)
            if (! candidates[i].wholeSound && candidates[i].travel * net < 0.0)
                candidates[i].travel *= scale;
    }

    //==============================================================================
    // Pass 9: speeds, travels and fader cuts a hand can play.
    double secondsOf (const StrokeCandidate& c) const noexcept { return c.duration * secondsPerBeat; }

    double speedOf (const StrokeCandidate& c) const noexcept
    {
        const double seconds = secondsOf (c);
        return seconds > 0.0 ? std::abs (c.travel) / seconds : 0.0;
    }

    void limitPlayability()
    {
        if (! settings.autoStroke || candidates.empty())
            return;

        // The farthest a single stroke may travel: 1.4 times the sound or stroke length, and never
        // under 0.12 s.
        const double maxTravel = std::max (1.4 * (soundSeconds > 0.0 ? soundSeconds : strokeSeconds), shortestTravelLimit);
        limitSpeeds (maxTravel);

        forEachRun (candidates, [this, maxTravel] (std::size_t first, std::size_t last) {
            const bool hasWhole = std::any_of (candidates.begin() + static_cast<std::ptrdiff_t> (first),
                                               candidates.begin() + static_cast<std::ptrdiff_t> (last),
                                               [] (const StrokeCandidate& c) { return c.wholeSound; });
            balanceRun (first, last, hasWhole);
            if (! hasWhole)
                limitSpan (first, last, 1.3 * maxTravel);
        });

        limitCutCounts();
    }

    void limitSpeeds (double maxTravel)
    {
        auto& limited = freshScratch();

        for (const auto& c : candidates)
        {
            // Speed in seconds of source per second of playing; for example, a travel of 0.1 over
            // 0.5 s is a speed of 0.2.
            const double w = speedOf (c);

            // Holds, whole sounds and strokes that barely move pass through unchanged.
            if (! c.moves() || c.wholeSound || ! (w > 1e-9))
            {
                limited.push_back (c);
                continue;
            }

            const double playable = std::clamp (w, slowestPlayableSpeed, fastestPlayableSpeed);
            // The duration is kept and the travel is rescaled to the clamped speed. A speed of 0.2
            // becomes 0.55, so a travel of 0.1 becomes 0.275.
            const double travel = c.travel * playable / w;
            auto stroke = c;

            // After the clamp, playable is at least 0.55, so this holds only for a stroke at the
            // slowest speed. Such a stroke that would travel too far is shortened to maxTravel at
            // that speed, and a hold carries the stroke's cut over the rest. Example: a maxTravel
            // of 0.42 at speed 0.55 takes about 0.76 s.
            if (std::abs (travel) > maxTravel && playable <= 0.550000001)
            {
                stroke.duration = maxTravel / playable / secondsPerBeat;
                stroke.travel = travel < 0.0 ? -maxTravel : maxTravel;
                limited.push_back (stroke);
                limited.push_back (holdAfter (c, c.start + stroke.duration, c.duration - stroke.duration, c.cut));
            }
            else
            {
                stroke.travel = travel;
                limited.push_back (stroke);
            }
        }

        candidates.swap (limited);
    }

    void balanceRun (std::size_t first, std::size_t last, bool hasWhole)
    {
        double net = 0.0, forwards = 0.0, backwards = 0.0;

        for (std::size_t i = first; i < last; ++i)
        {
            const auto& c = candidates[i];
            net += c.travel;

            if (! c.wholeSound)
                (c.travel > 0.0 ? forwards : backwards) += std::abs (c.travel);
        }

        // The non-whole travel against net, as in stretchOpposing; whole sounds here count only
        // toward net.
        const double opposing = net > 0.0 ? backwards : forwards;
        // A run that already sums to zero, or that has nothing opposing, is left as it is, speed
        // cap included.
        if (! (std::abs (net) > 1e-9 && opposing > 1e-9))
            return;

        const double scale = (std::abs (net) + opposing) / opposing;
        for (std::size_t i = first; i < last; ++i)
            if (! candidates[i].wholeSound && candidates[i].travel * net < 0.0)
                candidates[i].travel *= scale;

        if (hasWhole)
            return;

        // Without a whole sound, every travel is divided by how far the fastest stroke exceeds
        // 4.5, and strokes are never sped up. Dividing every travel by the same amount keeps the
        // sum at zero. Example: a stroke at speed 9 halves every travel.
        double fastest = 1.0;
        for (std::size_t i = first; i < last; ++i)
        {
            const auto& c = candidates[i];
            const double seconds = secondsOf (c);
            if (c.moves() && seconds > 0.0)
                fastest = std::max (fastest, std::abs (c.travel) / seconds / fastestPlayableSpeed);
        }

        for (std::size_t i = first; i < last; ++i)
            candidates[i].travel /= fastest;
    }

    void limitSpan (std::size_t first, std::size_t last, double maxSpan)
    {
        // Positions are relative to the run's start and begin at 0, so the span always includes
        // the start.
        double sum = 0.0, highest = 0.0, lowest = 0.0;

        for (std::size_t i = first; i < last; ++i)
        {
            sum += candidates[i].travel;
            highest = std::max (highest, sum);
            lowest = std::min (lowest, sum);
        }

        if (highest - lowest > maxSpan)
        {
            // Example: travels of +0.6, -0.2 and -0.4 reach at most 0.6 from the start; with a
            // maxSpan of 0.4, every travel is scaled by 2/3.
            const double scale = maxSpan / (highest - lowest);
            for (std::size_t i = first; i < last; ++i)
                candidates[i].travel *= scale;
        }
    }

    /** A transformer pair gets at least 36 ms; each span between clicks at least 39.6 ms. */
    void limitCutCounts()
    {
        for (auto& c : candidates)
        {
            double fits = 0.0;

            if (c.cut == CutMode::Transformer)
                fits = std::floor (secondsOf (c) / 0.036);
            else if (c.cut == CutMode::Clicks)
                fits = std::floor (secondsOf (c) / 0.0396) - 1.0;
            else
                continue;

            // Halves round to even, so 2.5 asks for 2. Anything below 1 becomes 1, and the count
            // is cut to what fits but never below 1. Example: clicks over 0.1 s fit floor(2.53) -
            // 1 = 1, so 3 asked give 1.
            const double asked = roundHalfToEven (c.cutParam);
            c.cutParam = asked < 1.0 ? 1.0f : static_cast<float> (std::min (std::max (fits, 1.0), asked));
        }
    }

    //==============================================================================
    // Pass 10: with both decks targeted, whole cycles may move to one deck.
    void assignDecks()
    {
        // Runs only when both decks are targeted (target deck 2) and the dimension is on.
        if (settings.targetDeck != 2 || ! acts (RandomDimension::DeckAssignment))
            return;

        for (auto& c : candidates)
            if (amount * 0.6 > u (RandomDimension::DeckAssignment, c.cycle, 0))
                c.deckMask = u (RandomDimension::DeckAssignment, c.cycle, 1) < 0.5 ? 1 : 2;
    }

    //==============================================================================
    ScratchPattern writePattern() const
    {
        ScratchPattern pattern;
        pattern.family = family;
        pattern.seed = settings.seed;
        pattern.lengthBeats = lengthBeats;
        pattern.anchor = anchor;
        pattern.closedLevel = closedLevel;
        pattern.events.reserve (candidates.size());

        // Positions accumulate from 0 in list order, and each event starts where the previous one
        // ended.
        double position = 0.0;

        for (const auto& c : candidates)
        {
            PatternEvent e;
            e.start = c.start;
            e.duration = c.duration;
            e.from = position;
            // A hold keeps the position whatever travel it carries.
            e.to = position + (c.kind == PatternEventKind::Hold ? 0.0 : c.travel);
            e.pitch = c.pitch;
            e.kind = c.kind;
            e.cut = c.cut;
            e.cutParam = c.cutParam;
            e.accel = c.accel;
            e.decel = c.decel;
            e.accent = c.level;
            e.deckMask = c.deckMask;
            e.drop = false;
            e.echo = 0.0f;
            pattern.events.push_back (e);
            position = e.to;
        }

        return pattern;
    }

    //==============================================================================
    const GeneratorSettings& settings;
    GeneratorBuffers& buffers;
    Candidates& candidates;
    Candidates& scratch;
    int serial = 0;

    double amount = 0.0;
    double secondsPerBeat = 0.5;
    std::int32_t family = 0;
    double density = 1.0;
    double strokeSeconds = 0.3;
    int strokeCount = 1;
    int speedChoice = 2;
    double swing = 0.0;
    double humanize = 0.0;
    float closedLevel = 0.0f;
    double direction = 0.0;
    double pitchOffset = 0.0;
    double pitchRange = 0.0;
    double anchor = 0.0;
    double soundSeconds = 0.0;
    double reach = 0.0;
    double forwardFactor = 1.0;
    double backwardFactor = 1.0;
    double lengthBeats = 4.0;
    double speedFactor = 1.0;
    int cycleCount = 1;
    double beatsPerCycle = 4.0;
    int variants = 1;
    int formRow = 0;
};
} // namespace

ScratchPattern generatePattern (const GeneratorSettings& settings)
{
    // Uses the calling thread's buffers.
    return GeneratorRun (settings, threadBuffers()).generate();
}

// An upper bound on the events of any pattern generatePattern returns, worked out from the tables
// and limits above.
std::size_t mostPatternEvents()
{
    // The most cycles: the longest pattern over the shortest cycle at the fastest speed.
    const double longest = *std::max_element (std::begin (lengthBeatsTable), std::end (lengthBeatsTable));
    const double fastest = *std::max_element (std::begin (speedFactorTable), std::end (speedFactorTable));
    double shortestCycle = longest;
    std::size_t perCycle = 0;

    for (std::int32_t id = 0; id < strokeFamilyCount; ++id)
    {
        // Combo and Random lay out other families' cycles (Baby for a row without a shape).
        const auto& row = strokeFamily (id);
        const auto& laidOut = row.shape.empty() ? strokeFamily (static_cast<std::int32_t> (StrokeFamilyId::Baby)) : row;
        // The cycle length comes from the family's own row, as in resolveCycles, while the
        // candidate count per cycle comes from the row that the cycle lays out.
        shortestCycle = std::min (shortestCycle, static_cast<double> (row.cycleUnits) / fastest);
        // perCycle is taken at the most strokes, since more strokes only add parts and repeats.
        perCycle = std::max (perCycle, laidOutPerCycle (laidOut, mostStrokes));
    }

    const auto cycles = static_cast<std::size_t> (roundHalfAwayFromZero (longest / shortestCycle));

    // Each laid-out candidate is followed by at most one hold: spacing's after a stroke, or the
    // rest after a whole sound, which is never spaced. The speed limit adds a hold after a
    // stroke only when the stroke lasts longer than the shortest travel limit takes at the
    // slowest speed; such strokes share the pattern's time, at most its length at the slowest
    // tempo, so fewer of them fit than that time over that duration.
    const double longestSeconds = longest * 60.0 / slowestBpm;
    // Example: 16 beats at 20 bpm last 48 s, and 48 × 0.55 / 0.12 gives 220 such holds.
    const auto cutShort = static_cast<std::size_t> (std::floor (longestSeconds * slowestPlayableSpeed / shortestTravelLimit));

    // Twice the laid-out candidates, to allow for their possible holds, plus the holds the speed
    // limit can add.
    return 2 * cycles * perCycle + cutShort;
}

} // namespace qv
