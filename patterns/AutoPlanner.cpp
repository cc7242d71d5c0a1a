/*
 * Plans one phrase of the automatic performance as up to two AutoPlanItems: a scratch item on deck
 * 1 and a beat item on deck 0, as the routing asks. Phrase resolves and clamps the settings once,
 * and both planners read it. ScratchPlanner walks the bars and gives each a rest or a routine from
 * RoutinePicker, voiced with sound slots or with chopped cuts, then may add an echo-out.
 * BeatPlanner plays the beat on and puts an effect in each fill bar. Every choice is drawn from
 * hashRandom or hashUniform, keyed by the seed, a dimension and positions, not from a running
 * generator; startFromBar then trims items that start mid-phrase.
 */
#include "patterns/AutoPlanner.h"

#include "patterns/AutoRealiser.h"
#include "patterns/KeyedRandom.h"
#include "patterns/PatternMath.h"
#include "patterns/PatternGenerator.h"
#include "patterns/StrokeFamilies.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace qv
{

namespace
{

// Dimensions of the planner's keyed random numbers.
constexpr uint64_t dimRoutine = 2;
// Each purpose has its own dimension, so draws made with the same keys for different purposes
// differ; changing a value changes what every existing seed plans.
constexpr uint64_t dimOtherSound = 3;
constexpr uint64_t dimRest = 4;
constexpr uint64_t dimLayer = 6;
constexpr uint64_t dimMainSound = 1003;
constexpr uint64_t dimEchoOut = 1005;
constexpr uint64_t dimBeatFill = 1007;
constexpr uint64_t dimTailSeed = 1008;
constexpr uint64_t dimEchoLevel = 1009;
constexpr uint64_t dimFillLength = 1010;
constexpr uint64_t dimBarKey = 1011;
constexpr uint64_t dimReletter = 1013;
constexpr uint64_t dimReletterFamily = 1014;
constexpr uint64_t dimChopSpeed = 1015;
constexpr uint64_t dimChopLevel = 1016;

// Events that start up to this many beats before the cut are still kept, so an event meant to
// start exactly on the first kept bar survives rounding in its start.
constexpr double midPhraseTolerance = 1e-9;

// Rounds toward negative infinity, unlike C++ division: floorDivide (-1, 4) gives q = 0 and a
// nonzero remainder with differing signs, so it returns -1. Bar -1 thus falls in group -1 at place
// 3. d must not be 0.
int64_t floorDivide (int64_t n, int64_t d)
{
    const int64_t q = n / d;
    return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
}

// Negative values wrap to large unsigned keys, so they stay distinct from positive ones.
uint64_t key (int64_t value) { return (uint64_t) value; }

/** Everything one phrase's planning shares, resolved and clamped once. */
struct Phrase
{
    const AutoSettings& settings;
    const AutoStyle& profile;
    int64_t number;
    int32_t bars;     // P
    int32_t firstBar; // f
    float energy, variety, space, fx;
    double effectiveTempo;
    double nominalTempo;
    uint64_t seed;
    bool containsFill;

    // firstBar is clamped to 0..bars - 1, which needs phraseLengthBars to give at least 1. The
    // beat uses nominalTempo, clamped to 20..400 BPM, for seconds per beat; routines and the tail
    // generator use effectiveTempo.
    Phrase (const AutoSettings& s, int64_t phrase, int32_t first)
        : settings (s),
          profile (autoStyleProfile (s.style)),
          number (phrase),
          bars (phraseLengthBars (s)),
          firstBar (std::clamp (first, 0, bars - 1)),
          energy (std::clamp (s.energy, 0.0f, 1.0f)),
          variety (std::clamp (s.variety, 0.0f, 1.0f)),
          space (std::clamp (s.space, 0.0f, 1.0f)),
          fx (std::clamp (s.fx, 0.0f, 1.0f)),
          effectiveTempo (s.effectiveBpm()),
          nominalTempo (std::clamp (s.bpm, 20.0, 400.0)),
          seed ((uint64_t) s.seed),
          containsFill (s.isFillBar (phrase))
    {
    }
};

/** Where bar i of a phrase lies in the performance. */
struct BarPlace
{
    int64_t bar;    // absolute bar number b
    bool fill;      // the last bar of a block of fillEvery bars
    int64_t group;  // four-bar group G
    int32_t place;  // k, 0..3 within the group
    int64_t group8; // eight-bar group
};

// Example: 8-bar phrases, phrase 3, i = 5 gives bar 29, group 7, place 1 and group8 3; fill
// follows from the absolute bar and fillEvery.
BarPlace placeOfBar (const Phrase& phrase, int32_t i)
{
    BarPlace p;
    p.bar = phrase.bars * phrase.number + i;
    p.fill = isFillBarNumber (p.bar, phrase.settings.fillEvery);
    p.group = floorDivide (p.bar, 4);
    p.place = (int32_t) (p.bar - 4 * p.group);
    p.group8 = floorDivide (p.group, 2);
    return p;
}

// Each item starts as a Combo pattern of 4 beats per bar over the whole phrase, anchored at 0 with
// barOffset 0; startFromBar moves these later.
AutoPlanItem makeItem (const Phrase& phrase, int32_t deck, bool resume, float closedLevel)
{
    AutoPlanItem item;
    item.pattern.family = (int32_t) StrokeFamilyId::Combo;
    item.pattern.seed = phrase.settings.seed;
    item.pattern.lengthBeats = 4.0 * phrase.bars;
    item.pattern.anchor = 0.0;
    item.pattern.closedLevel = closedLevel;
    item.deck = deck;
    item.resume = resume;
    item.bars = phrase.bars;
    item.barOffset = 0;
    item.fill = phrase.containsFill;
    return item;
}

//==============================================================================
// The scratch item

// Per place in a four-bar group, which variation a bar plays: bars with the same variation
// (in the same group) replay the same routine. More variety picks a later row.
constexpr int variationRows[5][4] = { { 0, 0, 0, 0 }, { 0, 1, 0, 1 }, { 0, 1, 0, 2 }, { 0, 1, 2, 1 }, { 0, 1, 2, 3 } };

/** Plans deck B's part of a phrase: a routine or a rest per bar, then perhaps an echo-out. */
class ScratchPlanner
{
public:
    // Chops are used when chopOrder is not 2 and cuts exist, so cutMode implies at least one cut.
    // Rests by chance need amount 2 or more: energy 0.5, restBias 1 and space 1 give 0.75 × 0.45 =
    // 0.3375. Closed strokes sit at 1 − cutDepth.
    explicit ScratchPlanner (const Phrase& p)
        : phrase (p),
          settings (p.settings),
          amount (autoAmountLevel (p.settings.amount)),
          picker (p.settings),
          cutMode (p.settings.chopOrder != 2 && ! p.settings.cuts.empty()),
          restChance (p.settings.amount >= 2
                          ? (1.0 - 0.5 * p.energy) * (double) p.profile.restBias * (double) p.space * 0.45
                          : 0.0),
          item (makeItem (p, 1, false, 1.0f - p.profile.cutDepth))
    {
        // Without sound markers one marker is built from sourceSeconds clamped to 0.06..0.6, so
        // weightedPick always has at least one to choose from.
        if (settings.sounds.empty())
            sounds.push_back ({ 0.0, std::clamp (settings.sourceSeconds, 0.06, 0.6), 0.5f, 0.5f });
        else
            sounds = settings.sounds;

        // Variety 0 gives floor (0.6) = 0 and row 0, all one variation; variety 0.5 gives floor
        // (2.8) = 2 and row { 0, 1, 0, 2 }; variety 1 gives 5, clamped to row 4.
        variationRow = variationRows[std::clamp ((int) std::floor (4.4 * (double) p.variety + 0.6), 0, 4)];
    }

    // Bars go in order because position and lastPlayed carry from bar to bar; the echo-out comes
    // last because it rewrites the last played bar.
    AutoPlanItem plan()
    {
        for (int32_t i = 0; i < phrase.bars; ++i)
            planBar (i);

        addEchoOut();
        return std::move (item);
    }

private:
    void planBar (int32_t i)
    {
        const BarPlace where = placeOfBar (phrase, i);
        const int variation = variationRow[where.place];
        // Fill bars are keyed by their absolute bar, so each fill draws anew. Other bars are keyed
        // by group and variation, so bars that share a variation in a group replay the same
        // routine; below variety 0.5 the key is the eight-bar group, so two adjacent groups repeat
        // each other.
        const uint64_t barKey = where.fill
            ? hashRandom (phrase.seed, dimBarKey, key (where.bar), 99)
            : hashRandom (phrase.seed, dimBarKey, key (phrase.variety < 0.5f ? where.group8 : where.group), (uint64_t) variation);

        // barMask holds one bit per place: with mask 0b0101, places 0 and 2 play and places 1 and
        // 3 hold.
        const bool maskedOut = ((amount.barMask >> where.place) & 1) == 0;
        // Chance rests happen only with sounds, never in a fill, at place 0 or on variation 0.
        const bool restsByChance = ! cutMode && ! where.fill && where.place != 0 && variation != 0
                                   && restChance > hashUniform (barKey, dimRest, 0, 0);
        if (maskedOut || restsByChance)
        {
            // A rest holds the record for the whole bar at the current position and leaves
            // lastPlayed alone, so an echo-out never lands on it.
            RoutineWriter (4.0 * i, item.pattern.events, position).addHold (0.0, 4.0);
            item.labels.add ("-");
            return;
        }

        const AutoRoutine& routine = picker.pick (hashUniform (barKey, dimRoutine, 0, 0), where.fill);
        RoutineContext context;
        context.bpm = phrase.effectiveTempo;
        context.energy = phrase.energy;
        context.swing = phrase.profile.swing;
        context.humanize = phrase.profile.humanize;

        if (cutMode)
            playChops (routine, context, where, i);
        else
            playSounds (routine, context, where, barKey, i);

        lastPlayed = i;
    }

    void playSounds (const AutoRoutine& routine, RoutineContext& context, const BarPlace& where, uint64_t barKey, int32_t i)
    {
        context.seed = barKey;
        context.cutMode = false;

        // The main sound is keyed by the phrase seed and the eight-bar group, not barKey, so it
        // stays the same across the group. Slots 1..3 each switch to another sound, weighted away
        // from the main one, when layerChance beats their draw; layerBias 0.5 and variety 1 give
        // 0.85, and values at 1 or more always layer.
        const int32_t main = weightedPick (sounds, hashUniform (phrase.seed, dimMainSound, key (where.group8), 0), true, -1);
        context.slots[0] = sounds[(size_t) main];

        const double layerChance = (double) phrase.profile.layerBias * (0.6 * (double) phrase.variety + 0.4) + 0.35;
        for (uint64_t t = 1; t < 4; ++t)
        {
            int32_t chosen = main;
            if (layerChance > hashUniform (barKey, dimLayer, t, 0))
                chosen = weightedPick (sounds, hashUniform (barKey, dimOtherSound, t, 0), false, main);
            context.slots[t] = sounds[(size_t) chosen];
        }

        realiseRoutine (routine, context, 4.0 * i, item.pattern.events, position);
        item.labels.add (routine.name);
    }

    void playChops (const AutoRoutine& routine, RoutineContext& context, const BarPlace& where, int32_t i)
    {
        const int32_t chops = std::clamp (amount.chopsPerBar, 1, 4);
        const auto playingBars = (int64_t) std::bitset<4> (amount.barMask & 0x0F).count();
        const auto earlierBars = (int64_t) std::bitset<4> (amount.barMask & ((1u << where.place) - 1u)).count();
        // base counts the chops played before this bar, taking the group's playing bars as at
        // least 1. Example: mask 0b1011, 2 chops, group 5, place 3: three playing bars, two
        // earlier in the group, so base = 2 × (3 × 5 + 2) = 34 and the bar plays chops 34 and 35.
        const int64_t base = chops * (std::max<int64_t> (playingBars, 1) * where.group + earlierBars);
        const auto cutCount = (int64_t) settings.cuts.size();

        context.seed = hashRandom (phrase.seed, dimBarKey, key (where.bar), 7);
        context.cutMode = true;
        context.space = phrase.space;

        int32_t cutOf[4] {};
        int64_t cycleOf[4] {};
        juce::StringArray chopLabels;
        for (int32_t t = 0; t < chops; ++t)
        {
            const int64_t n = base + t;
            const int32_t q = settings.chopIndex (n);
            // The cycle counts passes through the cuts; negative chop numbers all share cycle -1.
            // cutCount is at least 1 because cut mode needs cuts.
            const int64_t cycle = n < 0 ? -1 : n / cutCount;
            cutOf[t] = q;
            cycleOf[t] = cycle;

            // Speed and level are keyed by cut and cycle, so a cut keeps both within one pass.
            // Speed is 2.2 raised to spread × (2u − 1), spread 0.25..1 by variety, times
            // 0.82..1.18 by energy: variety 1, u near 1 and energy 0 give about 2.2 × 0.82 = 1.8.
            // Level lies in 0.74..1.0.
            const double u = hashUniform (phrase.seed, dimChopSpeed, (uint64_t) q, key (cycle));
            context.slots[(size_t) t] = settings.cuts[(size_t) q];
            context.slotSpeed[(size_t) t] = (float) (std::exp (std::log (2.2) * (0.75 * (double) phrase.variety + 0.25) * (2.0 * u - 1.0))
                                                     * (0.36 * (double) phrase.energy + 0.82));
            context.slotLevel[(size_t) t] = (float) (0.74 + 0.26 * hashUniform (phrase.seed, dimChopLevel, (uint64_t) q, key (cycle)));
            chopLabels.add (juce::String (q + 1));
        }

        AutoRoutine voiced = routine;
        const auto& families = where.fill ? phrase.profile.fillFamilies : phrase.profile.phraseFamilies;
        // Steps take the chops in turn, t modulo chops, as their variant. The top 53 bits of h
        // make a uniform number in [0, 1), and a step is relettered when it falls below 0.5 ×
        // variety + 0.45, so 0.95 at variety 1; the same h then seeds the new letter.
        for (size_t t = 0; t < voiced.steps.size(); ++t)
        {
            auto& step = voiced.steps[t];
            const auto chop = (size_t) ((int64_t) t % chops);
            step.variant = (uint8_t) chop;

            const uint64_t h = hashRandom (phrase.seed, dimReletter, (uint64_t) cutOf[chop], key (31 * cycleOf[chop] + (int64_t) t));
            if (0.5 * (double) phrase.variety + 0.45 > (double) (h >> 11) * 0x1.0p-53)
                step.letter = reletter (step, families, h);
        }

        realiseRoutine (voiced, context, 4.0 * i, item.pattern.events, position);
        item.labels.add (juce::String (routine.name) + " #" + chopLabels.joinIntoString (","));
    }

    // Draws up to six families, taking the first whose letter fits the step's length; when none
    // fits the step keeps its letter.
    static StepLetter reletter (const RoutineStep& step, const std::vector<FamilyWeight>& families, uint64_t h)
    {
        for (uint64_t j = 0; j < 6; ++j)
        {
            const StepLetter letter = letterForFamily (pickWeightedFamily (families, hashUniform (h, dimReletterFamily, j, 0)));
            if (letterFitsStep (letter, step.length))
                return letter;
        }
        return step.letter;
    }

    void addEchoOut()
    {
        // An echo-out needs a played bar, amount 3 or less, and the last played bar ending a
        // four-bar group of the performance. With echoBias 1 and fx 1 the chance is 0.85, plus
        // 0.15 in a phrase that contains a fill.
        if (lastPlayed < 0 || (phrase.bars * phrase.number + lastPlayed + 1) % 4 != 0 || settings.amount > 3)
            return;

        const double chance = (double) phrase.profile.echoBias * (double) phrase.fx * 0.85 + (phrase.containsFill ? 0.15 : 0.0);
        if (! (chance > hashUniform (phrase.seed, dimEchoOut, key (phrase.number), 0)))
            return;

        auto& events = item.pattern.events;
        const double barStart = 4.0 * lastPlayed;
        // Walks back from the last event and stops at events starting before beat 1.5 of that bar.
        // The last open stroke found gets echo 0.65..1.0, and later events within the bar are
        // closed so the echo rings alone. Labels hold one entry per bar, so lastPlayed indexes its
        // bar's label.
        for (size_t n = events.size(); n-- > 0;)
        {
            if (events[n].start < barStart + 1.5)
                return;
            if (events[n].kind != PatternEventKind::Stroke || events[n].cut == CutMode::Closed)
                continue;

            events[n].echo = (float) (0.65 + 0.35 * hashUniform (phrase.seed, dimEchoLevel, key (phrase.number), 0));
            for (size_t later = n + 1; later < events.size(); ++later)
                if (events[later].start < barStart + 4.0)
                    events[later].cut = CutMode::Closed;

            if (lastPlayed < item.labels.size())
                item.labels.getReference (lastPlayed) += " >ECHO";
            else
                item.labels.add (" >ECHO");
            return;
        }
    }

    const Phrase& phrase;
    const AutoSettings& settings;
    const AutoAmountLevel& amount;
    RoutinePicker picker;
    bool cutMode;
    double restChance;
    std::vector<SourceMarker> sounds;
    const int* variationRow = nullptr;
    AutoPlanItem item;
    // The running record position passed to each bar's writer and realiser, so each bar continues
    // from where the one before ended.
    double position = 0.0;
    int32_t lastPlayed = -1;
};

//==============================================================================
// The beat item

enum class BeatFill
{
    // chooseFill turns its picked index straight into this enum, so the order must match its
    // weights.
    Tail,
    Backspin,
    Drop,
    Brake,
    Stutter
};

/** Plans deck A's part of a phrase: the beat playing on, with an effect in every fill bar. */
class BeatPlanner
{
public:
    // Seconds per beat come from the nominal tempo: 120 BPM gives 0.5 s. The beat item resumes
    // rather than dropping in, with closed strokes at level 0.
    explicit BeatPlanner (const Phrase& p)
        : phrase (p), secondsPerBeat (60.0 / p.nominalTempo), item (makeItem (p, 0, true, 0.0f))
    {
    }

    // Each bar adds exactly one label, PLAY or its fill's name, keeping labels aligned with bars.
    AutoPlanItem plan()
    {
        for (int32_t i = 0; i < phrase.bars; ++i)
        {
            if (placeOfBar (phrase, i).fill)
                playFillBar (i);
            else
            {
                playOn (4.0 * i, 4.0);
                item.labels.add ("PLAY");
            }
        }
        return std::move (item);
    }

private:
    /** One event at full level that does not drop; the beat's position becomes its end. */
    void add (double start, double duration, PatternEventKind kind, double from, double to, const StrokeFeel& feel)
    {
        writer.addStroke (start, duration, kind, from, to, feel, 1.0f, false);
    }

    void hold (double start, double duration)
    {
        add (start, duration, PatternEventKind::Hold, beat, beat,
             { .cut = CutMode::Closed, .accel = 0.5f, .decel = 0.5f });
    }

    /** The beat playing on at its own speed. */
    void playOn (double start, double beats)
    {
        // Moves the record on by real time: 4 beats at 120 BPM move it 2 s.
        const double from = beat;
        beat += beats * secondsPerBeat;
        add (start, beats, PatternEventKind::Glide, from, beat,
             { .cut = CutMode::Open, .accel = 1.0f, .decel = 0.5f });
    }

    void playFillBar (int32_t i)
    {
        const auto bar = (uint64_t) i;
        // The fill takes the last 2 beats when 0.5 × energy + 0.35 beats the draw, else the last
        // one; energy 1 gives 0.85.
        const double fillBeats = 0.5 * (double) phrase.energy + 0.35 > hashUniform (phrase.seed, dimFillLength, key (phrase.number), bar) ? 2.0 : 1.0;
        playOn (4.0 * i, 4.0 - fillBeats);
        // Index of the play-on glide just added, so a drop can put its echo on it.
        const size_t playOnIndex = item.pattern.events.size() - 1;
        const double at = 4.0 * i + 4.0 - fillBeats;

        switch (chooseFill (i))
        {
            case BeatFill::Backspin: backspin (at, fillBeats); break;
            case BeatFill::Drop:
                item.pattern.events[playOnIndex].echo = 0.5f * phrase.fx + 0.5f;
                hold (at, fillBeats);
                item.labels.add ("DROP");
                break;
            case BeatFill::Brake: brake (at, fillBeats); break;
            case BeatFill::Stutter: stutter (at, fillBeats); break;
            case BeatFill::Tail: tail (at, fillBeats, i); break;
        }
    }

    BeatFill chooseFill (int32_t i) const
    {
        const float x = phrase.fx;
        // Tail is weighted 3 only with Fills routing and is never picked otherwise. fx 0.5, space
        // 0 and variety 0 give 0, 1.5, 0.6, 0.7 and 0.4, so a backspin half the time.
        const float weights[5] = { autoRoutingOf (phrase.settings) == AutoRouting::Fills ? 3.0f : 0.0f, 1.0f + x, 0.6f + phrase.space,
                                   0.4f + 0.6f * x, 0.4f + phrase.variety };
        const double u = hashUniform (phrase.seed, dimBeatFill, key (phrase.number), (uint64_t) i);
        return (BeatFill) pickCumulative<float> (5, u, [&] (int n) { return weights[n]; }, (int) BeatFill::Stutter);
    }

    void backspin (double at, double J)
    {
        // Pulls the record back J × (energy + 1.6) beats' worth over 80% of the fill, then holds:
        // J = 2, energy 0.5 at 120 BPM pulls back 2.1 s.
        const double to = beat - J * ((double) phrase.energy + 1.6) * secondsPerBeat;
        add (at, 0.8 * J, PatternEventKind::Stroke, beat, to, { .cut = CutMode::Open, .accel = 1.0f, .decel = 0.2f });
        hold (at + 0.8 * J, 0.2 * J);
        item.labels.add ("BACKSPIN");
    }

    void brake (double at, double J)
    {
        // Four strokes each span 0.9J/4 beats but move the record by a shrinking share of that, so
        // the beat audibly slows before the final hold of 10% of J.
        static constexpr double slowing[4] = { 0.85, 0.6, 0.38, 0.18 };
        const double d = 0.9 * J / 4.0;
        for (int n = 0; n < 4; ++n)
        {
            const double from = beat;
            beat += d * secondsPerBeat * slowing[n];
            add (at + n * d, d, PatternEventKind::Stroke, from, beat,
                 { .cut = CutMode::Open, .accel = 0.0f, .decel = 0.0f });
        }
        hold (at + 0.9 * J, 0.1 * J);
        item.labels.add ("BRAKE");
    }

    void stutter (double at, double J)
    {
        // J = 1 gives two out-and-back pairs and J = 2 gives four, each stroke lasting a quarter
        // beat; every pair returns to home, so the beat ends where it started.
        const int count = (int) std::round (2.0 * J);
        const double u = J / (2.0 * count);
        const double home = beat;
        const double out = home + u * secondsPerBeat;
        for (int n = 0; n < count; ++n)
        {
            add (at + 2 * n * u, u, PatternEventKind::Stroke, home, out,
                 { .cut = CutMode::OpenThenClosed, .cutParam = 0.85f, .accel = 1.0f, .decel = 1.0f });
            add (at + (2 * n + 1) * u, u, PatternEventKind::Stroke, out, home,
                 { .cut = CutMode::Closed, .accel = 0.5f, .decel = 0.5f });
        }
        item.labels.add ("STUTTER");
    }

    void tail (double at, double J, int32_t i)
    {
        const auto& profile = phrase.profile;
        const float e = phrase.energy;
        // The family draw adds 100 to the bar index and the seed draw adds 500, so neither repeats
        // chooseFill's draw.
        const int32_t family = pickWeightedFamily (profile.fillFamilies,
                                                   hashUniform (phrase.seed, dimBeatFill, key (phrase.number), (uint64_t) i + 100));

        GeneratorSettings g;
        g.family = family;
        g.scratchAmount = 0.3f * e + 0.7f;
        g.speedChoice = std::clamp (profile.tailSpeed, 0, 4);
        g.acceleration = profile.tailAcceleration;
        g.deceleration = profile.tailDeceleration;
        g.strokeLength = (float) std::clamp (0.5 * secondsPerBeat, 0.08, 0.6);
        // Energy 0, 0.5 and 1 give 1, 2 and 3 strokes; the seed's top 32 bits are ORed with 1 so
        // it is never zero.
        g.strokeCount = (int32_t) std::round (2.0 * (double) e) + 1;
        g.direction = 0.0f;
        g.reverse = false;
        g.cut = profile.cutDepth;
        g.density = 1.0f;
        g.humanize = profile.humanize;
        g.swing = 0.0f;
        g.pitchRange = 0.0f;
        g.startOffset = 0.0f;
        g.lengthChoice = J == 2.0 ? 1 : 0;
        g.randomAmount = 0.4f * phrase.variety + 0.1f;
        g.targetDeck = 0;
        g.seed = (uint32_t) (hashRandom (phrase.seed, dimTailSeed, key (phrase.number), (uint64_t) i + 500) >> 32) | 1u;
        // The tail keeps the family it was given and starts where the beat is.
        g.randomDimensions = defaultRandomDimensions
                             & ~(dimensionBit (RandomDimension::PatternFamily) | dimensionBit (RandomDimension::SourceOffset));
        g.autoStroke = true;
        g.sample = 0;
        g.bpm = phrase.effectiveTempo;
        g.sourceSeconds = 0.0;

        // The generated events are shifted to the fill's start and the beat's record position, and
        // the beat moves to the last one's end; an empty result leaves the beat where it was.
        const ScratchPattern generated = generatePattern (g);
        for (auto event : generated.events)
        {
            event.start += at;
            event.from += beat;
            event.to += beat;
            event.drop = false;
            item.pattern.events.push_back (event);
        }
        if (! generated.events.empty())
            beat = item.pattern.events.back().to;

        item.labels.add (juce::String ("TAIL ") + strokeFamilyName (family));
    }

    const Phrase& phrase;
    double secondsPerBeat;
    AutoPlanItem item;
    double beat = 0.0; // H: where the beat's record is, seconds relative to the anchor
    // Holds item's events and beat by reference, so it must stay declared after both.
    RoutineWriter writer { 0.0, item.pattern.events, beat };
};

//==============================================================================

void startFromBar (AutoPlanItem& item, int32_t firstBar)
{
    // Drops events before the first kept bar and shifts the rest back. Example: firstBar 2 of 8
    // cuts at beat 8, leaving 24 beats, 6 bars and barOffset 2. A scratch item drops in on its
    // first remaining event; the beat resumes. lengthBeats is set before bars shrinks, since it
    // reads the old count.
    if (firstBar <= 0)
        return;

    const double cut = 4.0 * firstBar;
    auto& events = item.pattern.events;
    events.erase (std::remove_if (events.begin(), events.end(),
                                  [cut] (const PatternEvent& e) { return e.start < cut - midPhraseTolerance; }),
                  events.end());
    for (auto& event : events)
        event.start -= cut;

    if (! item.resume && ! events.empty())
        events.front().drop = true;

    item.pattern.lengthBeats = 4.0 * (item.bars - firstBar);
    item.bars -= firstBar;
    item.barOffset = firstBar;
    item.labels.removeRange (0, std::min (firstBar, item.labels.size()));
}

} // namespace

//==============================================================================

RoutinePicker::RoutinePicker (const AutoSettings& s)
    : level (autoAmountLevel (s.amount)),
      hasAccents (std::any_of (s.accents.begin(), s.accents.end(), [] (float a) { return a > 0.0f; })),
      settings (s),
      styleBit ((int32_t) (1u << std::clamp (s.style, 0, 31)))
{
}

// Routines for the other kind of bar, or outside the level window (fillLevel − 2..fillLevel + 1
// for fills, minLevel..maxLevel otherwise), weigh 0. Accent is the mean accent at the steps'
// starts, 0.5 without accents. In style, at the busiest level, with accent 0.5: 1.3 × 3 × 1.0 =
// 3.9; out of style is ten times less.
double RoutinePicker::weight (const AutoRoutine& routine, bool fill) const
{
    if (routine.fill != fill)
        return 0.0;

    const bool inWindow = fill ? (routine.level >= level.fillLevel - 2 && routine.level <= level.fillLevel + 1)
                               : (routine.level >= level.minLevel && routine.level <= level.maxLevel);
    if (! inWindow)
        return 0.0;

    double accent = 0.5;
    if (hasAccents && ! routine.steps.empty())
    {
        double sum = 0.0;
        for (const auto& step : routine.steps)
            sum += (double) settings.accents[step.start % 16];
        accent = sum / (double) routine.steps.size();
    }

    const double styleFit = (routine.styleMask & styleBit) != 0 ? 3.0 : 0.3;
    const double busiest = routine.level == level.maxLevel ? 1.3 : 1.0;
    return busiest * styleFit * (0.8 * accent + 0.6);
}

// Every routine in the library is weighed with weight for this kind of bar.
const AutoRoutine& RoutinePicker::pick (double u, bool fill) const
{
    const auto& library = routineLibrary();

    const int n = pickCumulative<double> ((int) library.size(), u,
                                          [&] (int i) { return weight (library[(size_t) i], fill); }, 0);
    return library[(size_t) n];
}

// Weight falls with index as 1 / (1 + 0.6n): 1, 0.625, 0.45…; scores scale it by 0.35..1 through
// tone. The excluded marker keeps 15% of its weight, and only when there are at least two markers,
// so a single marker can still be picked.
int32_t weightedPick (const std::vector<SourceMarker>& markers, double u, bool useScore, int32_t exclude)
{
    const auto count = (int32_t) markers.size();
    auto weightOf = [&] (int32_t n) {
        double w = 1.0 / (1.0 + 0.6 * n);
        if (useScore)
            w *= 0.65 * (double) markers[(size_t) n].tone + 0.35;
        if (n == exclude && count >= 2)
            w *= 0.15;
        return w;
    };

    return pickCumulative<double> (count, u, weightOf, count - 1);
}

// Each letter needs a minimum step length in sixteenths; letters not listed never fit.
bool letterFitsStep (StepLetter letter, int lengthSixteenths)
{
    switch (letter)
    {
        case StepLetter::Forward:
        case StepLetter::Chirp:
        case StepLetter::Stab:
            return true;
        case StepLetter::Word:
        case StepLetter::Baby:
        case StepLetter::Reverse:
        case StepLetter::Flare:
        case StepLetter::Tear:
            return lengthSixteenths >= 2;
        case StepLetter::Drag:
        case StepLetter::Transformer:
        case StepLetter::Scribble:
            return lengthSixteenths >= 3;
    }
    return false;
}

// Orbit plays as Flare; families without a letter of their own play Forward.
StepLetter letterForFamily (int32_t family)
{
    switch (static_cast<StrokeFamilyId> (family))
    {
        case StrokeFamilyId::Baby: return StepLetter::Baby;
        case StrokeFamilyId::Reverse: return StepLetter::Reverse;
        case StrokeFamilyId::Transformer: return StepLetter::Transformer;
        case StrokeFamilyId::Chirp: return StepLetter::Chirp;
        case StrokeFamilyId::Flare: return StepLetter::Flare;
        case StrokeFamilyId::Stab: return StepLetter::Stab;
        case StrokeFamilyId::Tear: return StepLetter::Tear;
        case StrokeFamilyId::Scribble: return StepLetter::Scribble;
        case StrokeFamilyId::Orbit: return StepLetter::Flare;
        case StrokeFamilyId::WordCut: return StepLetter::Word;
        default: return StepLetter::Forward; // Forward, Fwd/Rev, Combo, Random and anything else
    }
}

// The scratch item comes first, then the beat. Both plan the whole phrase from bar 0 and are
// trimmed afterwards, so their keys and the beat's position match a plan of the full phrase.
std::vector<AutoPlanItem> planAutoBar (const AutoSettings& settings, int64_t phraseNumber, int32_t firstBar)
{
    const Phrase phrase (settings, phraseNumber, firstBar);
    const auto routing = autoRoutingOf (settings);

    std::vector<AutoPlanItem> items;
    if (routingScratches (routing))
        items.push_back (ScratchPlanner (phrase).plan());
    if (routingPlansTheBeat (routing))
        items.push_back (BeatPlanner (phrase).plan());

    for (auto& item : items)
        startFromBar (item, phrase.firstBar);
    return items;
}

} // namespace qv
