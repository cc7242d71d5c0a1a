/*
 * Exercises planAutoBar, which turns AutoSettings, a phrase index and a first bar into plan items,
 * one per playing deck, each holding a pattern of events and one label per bar. Most tests read
 * behaviour back through the labels (routine name, then " #" and the chop list, then " >ECHO" when
 * the last stroke rings) or through event timing. The cut-list test instead rebuilds a bar's
 * events itself with realiseRoutine and the same keyed hashes, so its helpers floorDiv, bitCount,
 * familyFor, expectedLetter and expectedChopBar must follow the planner's rule exactly for the
 * events to compare equal. The routine picker's weights, the marker pick and the letter tables are
 * checked on their own, and a table of scenarios drives the checks for determinism, threads,
 * gapless coverage, compilation and mid-phrase starts.
 */
#include "patterns/AutoPlanner.h"

#include "patterns/AutoRealiser.h"
#include "patterns/KeyedRandom.h"
#include "patterns/StrokeFamilies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace qv
{
namespace
{

std::vector<SourceMarker> markers (int count, double spacing = 0.8, double length = 0.3)
{
    // Marker i starts at spacing x i and grows 0.05 s longer each time; its third field rises by
    // 0.1 from 0.3, which the weighted-pick test reads as a tone score.
    std::vector<SourceMarker> list;
    for (int i = 0; i < count; ++i)
        list.push_back ({ spacing * i, length + 0.05 * i, 0.3f + 0.1f * (float) i, 0.5f });
    return list;
}

AutoSettings baseSettings()
{
    // 96 BPM at rate 1 over a 6 s source with four sounds 0.8 s apart; the fixed seed makes every
    // plan repeatable.
    AutoSettings s;
    s.bpm = 96.0;
    s.rate = 1.0;
    s.sourceSeconds = 6.0;
    s.sounds = markers (4);
    s.seed = 0xC0FFEE;
    return s;
}

std::string text (const juce::String& s) { return s.toStdString(); }

std::vector<std::string> labelsOf (const AutoPlanItem& item)
{
    std::vector<std::string> labels;
    for (const auto& label : item.labels)
        labels.push_back (text (label));
    return labels;
}

bool sameItem (const AutoPlanItem& a, const AutoPlanItem& b)
{
    // Item equality for the determinism checks: each listed field, with the pattern compared
    // through its own operator==.
    return a.pattern == b.pattern && a.deck == b.deck && a.resume == b.resume && a.bars == b.bars
           && a.barOffset == b.barOffset && a.fill == b.fill && a.labels == b.labels;
}

TEST (AutoPlanner, RoutingDecidesWhichDecksPlay)
{
    // Routing 0 plays deck 1 only, 1 deck 0 only, 2 both with deck 1 first, 3 deck 1 only, and 4
    // or a negative value plays nothing.
    const struct
    {
        int32_t routing;
        std::vector<int32_t> decks;
    } cases[] = { { 0, { 1 } }, { 1, { 0 } }, { 2, { 1, 0 } }, { 3, { 1 } }, { 4, {} }, { -1, {} } };

    for (const auto& c : cases)
    {
        auto settings = baseSettings();
        settings.routing = c.routing;
        settings.phraseBars = 4;
        settings.style = 3;
        const auto items = planAutoBar (settings, 0, 0);
        ASSERT_EQ (items.size(), c.decks.size()) << "routing " << c.routing;
        for (size_t i = 0; i < items.size(); ++i)
        {
            const auto& item = items[i];
            EXPECT_EQ (item.deck, c.decks[i]);
            // Deck 0 carries the beat and alone resumes where the record was; the other deck's
            // record jumps instead.
            EXPECT_EQ (item.resume, item.deck == 0) << "only the beat resumes";
            EXPECT_EQ (item.bars, 4);
            EXPECT_EQ (item.barOffset, 0);
            EXPECT_EQ (item.labels.size(), 4);
            EXPECT_EQ (item.pattern.family, 11);
            EXPECT_EQ (item.pattern.seed, settings.seed);
            EXPECT_EQ (item.pattern.lengthBeats, 16.0);
            EXPECT_EQ (item.pattern.anchor, 0.0);
            EXPECT_FLOAT_EQ (item.pattern.closedLevel, item.deck == 1 ? 0.15f : 0.0f) << "Lo-Fi cuts to 0.85";
        }
    }
}

TEST (AutoPlanner, TouchPlaysOnlyTheFourthBarOfEachGroup)
{
    // Level-1 routine names, the whole repertoire of a non-fill bar at amount 0.
    const std::set<std::string> levelOne { "ONE SHOT", "PICKUP", "LAST WORD", "SPIN BACK", "STAB PAIR" };
    for (bool cuts : { false, true })
        for (int32_t fillEvery : { 2, 4, 8 })
        {
            auto settings = baseSettings();
            settings.amount = 0;
            settings.phraseBars = 4;
            settings.fillEvery = fillEvery;
            // A cut list makes labels carry " #" chop lists, which the name extraction below
            // strips, so both sound sources are covered.
            if (cuts)
                settings.cuts = markers (5, 0.4, 0.2);

            for (int64_t phrase = 0; phrase < 6; ++phrase)
            {
                const auto labels = labelsOf (planAutoBar (settings, phrase, 0).front());
                ASSERT_EQ (labels.size(), 4u);
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ (labels[(size_t) k], "-") << "bar " << k << ", phrase " << phrase;

                // Bar 3 plays a level-1 routine; in a fill bar that can only be ECHO OUT.
                const auto name = labels[3].substr (0, labels[3].find (" #"));
                // 4 x phrase + 3 is the fourth bar counted across phrases, so fill placement
                // follows the global bar number, not the phrase.
                if (isFillBarNumber (4 * phrase + 3, fillEvery))
                {
                    EXPECT_EQ (name.rfind ("FILL: ECHO OUT", 0), 0u) << labels[3];
                }
                else
                {
                    EXPECT_TRUE (levelOne.count (name.substr (0, name.find (" >ECHO")))) << labels[3];
                }
            }
        }
}

TEST (AutoPlanner, AnswerPlaysTheSecondAndFourthBars)
{
    auto settings = baseSettings();
    // Amount 1 with one-bar phrases: each phrase is a single bar, and the even ones stay silent.
    settings.amount = 1;
    settings.phraseBars = 1;
    settings.fillEvery = 8;
    std::set<std::string> played;
    for (int64_t bar = 0; bar < 16; ++bar)
    {
        const auto label = labelsOf (planAutoBar (settings, bar, 0).front()).at (0);
        if (bar % 2 == 0)
        {
            EXPECT_EQ (label, "-") << "bar " << bar;
        }
        else
        {
            EXPECT_NE (label, "-") << "bar " << bar;
            played.insert (label.substr (0, label.find (" >ECHO")));
        }
    }
    // Level-1 and level-2 routine names plus the three fills; any other name would come from a
    // higher level.
    const std::set<std::string> allowed { "ONE SHOT", "PICKUP", "LAST WORD", "SPIN BACK", "STAB PAIR", "ANSWER",
                                          "CALL BACK", "DRAG OUT", "CHIRP REPLY", "SYNC ANSWER", "FILL: ECHO OUT",
                                          "FILL: STABS", "FILL: TURN" };
    for (const auto& name : played)
        EXPECT_TRUE (allowed.count (name)) << name << " is above the Answer level";
}

TEST (AutoPlanner, InOrderChopsAreCountedAcrossBars)
{
    auto settings = baseSettings();
    settings.cuts = markers (3, 0.5, 0.25);
    settings.chopOrder = 0;
    settings.amount = 2; // 2 chops per bar
    settings.phraseBars = 4;
    settings.fillEvery = 8;
    settings.fx = 0.0f;  // no echo-out to extend the last label

    const auto labels = labelsOf (planAutoBar (settings, 0, 0).front());
    // With cuts 1 to 3 in order and two chops a bar, chop n is cut n mod 3 + 1, so chops 0 to 7
    // read 1,2 3,1 2,3 1,2.
    const char* endings[] = { " #1,2", " #3,1", " #2,3", " #1,2" };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& label = labels[i];
        ASSERT_GE (label.size(), 5u);
        EXPECT_EQ (label.substr (label.size() - 5), endings[i]) << label;
    }

    // The second phrase carries on: bars 4.. start at chop 8, which is cut 3.
    const auto next = labelsOf (planAutoBar (settings, 1, 0).front());
    // Chop 8 is cut 8 mod 3 + 1 = 3 and chop 9 is cut 1.
    EXPECT_EQ (next[0].substr (next[0].size() - 5), " #3,1") << next[0];
}

TEST (AutoPlanner, LowVarietyRepeatsItsRoutineForEightBars)
{
    auto settings = baseSettings();
    settings.variety = 0.0f;
    settings.amount = 3;
    settings.phraseBars = 4;
    settings.fillEvery = 8;
    settings.fx = 0.0f;
    // Three seeds show the repetition does not come from one seed's luck.
    for (uint32_t seed : { 5u, 6u, 7u })
    {
        settings.seed = seed;
        auto labels = labelsOf (planAutoBar (settings, 0, 0).front());
        const auto second = labelsOf (planAutoBar (settings, 1, 0).front());
        // Seven bars: all of the first phrase and bars 4 to 6 of the second.
        labels.insert (labels.end(), second.begin(), second.end() - 1); // bar 7 is a fill
        for (const auto& label : labels)
            EXPECT_EQ (label, labels.front()) << "seed " << seed;
    }

    settings.variety = 1.0f;
    std::set<std::string> routines;
    for (int64_t phrase = 0; phrase < 4; ++phrase)
        for (const auto& label : labelsOf (planAutoBar (settings, phrase, 0).front()))
            routines.insert (label);
    EXPECT_GT (routines.size(), 3u);
}

TEST (AutoPlanner, BestCutsNeverUsesTheCutList)
{
    auto settings = baseSettings();
    settings.cuts = markers (6, 0.5, 0.25);
    // chopOrder 2 takes its chops elsewhere: no bar's label carries a " #" chop list even with six
    // cuts present.
    settings.chopOrder = 2;
    settings.phraseBars = 4;
    for (int64_t phrase = 0; phrase < 8; ++phrase)
        for (const auto& label : labelsOf (planAutoBar (settings, phrase, 0).front()))
            EXPECT_EQ (label.find (" #"), std::string::npos) << label;
}

TEST (AutoPlanner, WithoutSoundsOrCutsEveryStrokeCutsFromTheSampleStart)
{
    for (double seconds : { 0.0, 0.03, 0.4, 9.0 })
    {
        auto settings = baseSettings();
        settings.sounds.clear();
        settings.sourceSeconds = seconds;
        settings.phraseBars = 4;
        settings.amount = 5;
        // A is the sample length held between 0.06 and 0.6 s: 0.03 gives 0.06 and 9 gives 0.6, so
        // strokes stay within 0.09 and 0.9 s of the start.
        const double A = std::min (std::max (seconds, 0.06), 0.6);

        for (int64_t phrase = 0; phrase < 4; ++phrase)
        {
            const auto items = planAutoBar (settings, phrase, 0);
            for (const auto& e : items.front().pattern.events)
            {
                EXPECT_GE (std::min (e.from, e.to), -1e-12);
                // Even at amount 5 every stroke's from and to must lie in [0, 1.5 A], also for a
                // sample shorter than that range.
                EXPECT_LE (std::max (e.from, e.to), 1.5 * A + 1e-12) << "sample of " << seconds << " s";
            }
        }
    }
}

TEST (AutoPlanner, RoutinePickerKeepsToTheLevelWindows)
{
    const auto& library = routineLibrary();
    for (int32_t amount = 0; amount < 6; ++amount)
    {
        auto settings = baseSettings();
        settings.amount = amount;
        const RoutinePicker picker (settings);
        const auto& level = autoAmountLevel (amount);
        // 200 evenly spaced u values, 0.0025 to 0.9975, sweep the whole cumulative weight.
        for (int n = 0; n < 200; ++n)
        {
            const double u = (n + 0.5) / 200.0;
            const auto& phrase = picker.pick (u, false);
            EXPECT_FALSE (phrase.fill);
            EXPECT_GE (phrase.level, level.minLevel);
            EXPECT_LE (phrase.level, level.maxLevel);
            const auto& fill = picker.pick (u, true);
            EXPECT_TRUE (fill.fill);
            EXPECT_GE (fill.level, level.fillLevel - 2);
            EXPECT_LE (fill.level, level.fillLevel + 1);
            if (amount == 0)
            {
                EXPECT_STREQ (fill.name, "FILL: ECHO OUT");
            }
        }
        // u = 0 gives the first eligible routine in library order.
        const auto first = std::find_if (library.begin(), library.end(), [&] (const AutoRoutine& r) {
            return ! r.fill && r.level >= level.minLevel && r.level <= level.maxLevel;
        });
        // pick returns a reference into the library, so comparing addresses checks it is the very
        // first eligible entry.
        EXPECT_EQ (&picker.pick (0.0, false), &*first);
    }
}

TEST (AutoPlanner, RoutineWeightsFavourStyleAccentsAndTheTopLevel)
{
    auto settings = baseSettings();
    settings.amount = 0; // levels 1..1
    settings.style = 3;  // Lo-Fi
    const auto& library = routineLibrary();
    const auto& oneShot = library[0];  // all styles, one step at sixteenth 12
    const auto& pickup = library[1];   // styles 0, 1, 5, one step at 14
    const auto& spinBack = library[3]; // styles 3, 4

    {
        const RoutinePicker picker (settings);
        // Weight = 1.3 for a routine at the top allowed level x 3.0 if the style lists it or 0.3
        // if not x an accent factor, here 1.0.
        EXPECT_DOUBLE_EQ (picker.weight (oneShot, false), 1.3 * 3.0 * 1.0);
        EXPECT_DOUBLE_EQ (picker.weight (pickup, false), 1.3 * 0.3 * 1.0);
        EXPECT_DOUBLE_EQ (picker.weight (spinBack, false), 1.3 * 3.0 * 1.0);
        // A non-fill routine weighs nothing when a fill is wanted.
        EXPECT_EQ (picker.weight (oneShot, true), 0.0);
        EXPECT_EQ (picker.weight (library[5], false), 0.0) << "level 2 is above Touch";
    }

    settings.accents[12] = 1.0f;
    settings.accents[14] = 0.25f;
    {
        const RoutinePicker picker (settings);
        // With accents set the factor becomes 0.8 x the mean accent on the routine's steps + 0.6:
        // one shot's step 12 has 1.0, giving 1.4; pickup's step 14 has 0.25, giving 0.8.
        EXPECT_DOUBLE_EQ (picker.weight (oneShot, false), 1.3 * 3.0 * (0.8 * 1.0 + 0.6));
        EXPECT_DOUBLE_EQ (picker.weight (pickup, false), 1.3 * 0.3 * (0.8 * 0.25 + 0.6));
    }

    settings.amount = 1; // levels 1..2: level 1 loses the top-level bonus
    const RoutinePicker answer (settings);
    // At amount 1 the top level is 2, so one shot's level 1 gets no 1.3 bonus, leaving 3.0 x 1.4 =
    // 4.2.
    EXPECT_DOUBLE_EQ (answer.weight (oneShot, false), 3.0 * 1.4);
    EXPECT_DOUBLE_EQ (answer.weight (library[7], false), 1.3 * 3.0 * (0.8 * 0.5 + 0.6)) << "DRAG OUT: Lo-Fi, level 2, steps at 8 and 12";
    EXPECT_DOUBLE_EQ (answer.weight (library[8], false), 1.3 * 0.3 * (0.8 * 1.25 / 4.0 + 0.6)) << "CHIRP REPLY: steps at 8, 10, 12, 14";
}

TEST (AutoPlanner, WeightedPickFavoursEarlyMarkersAndAvoidsTheExcluded)
{
    const auto list = markers (3);
    const struct
    {
        double u;
        bool useScore;
        int32_t exclude;
        int32_t expected;
    } cases[] = {
        // Weights 1, 0.625, 0.4545 (sum 2.0795).
        { 0.0, false, -1, 0 },
        { 0.48, false, -1, 0 },  // target 0.998
        { 0.49, false, -1, 1 },  // target 1.019
        { 0.79, false, -1, 2 },  // remaining 1.643 - 1.625
        { 0.5, false, 0, 1 },    // weights 0.15, 0.625, 0.4545: target 0.615
        { 0.1, false, 0, 0 },    // target 0.123 < 0.15
        // Tone scores 0.3, 0.4, 0.5: weights 0.545, 0.38125, 0.30682.
        { 0.43, true, -1, 0 },   // target 0.5302
        { 0.45, true, -1, 1 },   // target 0.5549
        { 0.999, true, -1, 2 },
    };
    // weightedPick sets a target of u x the weight sum and walks the list; excluding marker 0 cuts
    // its weight from 1 to 0.15 rather than removing it.
    for (const auto& c : cases)
        EXPECT_EQ (weightedPick (list, c.u, c.useScore, c.exclude), c.expected) << "u " << c.u;

    EXPECT_EQ (weightedPick ({}, 0.5, true, -1), -1);
    EXPECT_EQ (weightedPick (markers (1), 0.9, false, 0), 0) << "a single marker is never excluded";
}

// The letter each stroke family (by id) is played as in a re-lettered cut-list step.
constexpr StepLetter familyLetters[14] = { StepLetter::Baby,  StepLetter::Forward,  StepLetter::Reverse, StepLetter::Forward,
                                           StepLetter::Transformer, StepLetter::Chirp, StepLetter::Flare, StepLetter::Stab,
                                           StepLetter::Tear, StepLetter::Scribble, StepLetter::Flare, StepLetter::Forward,
                                           StepLetter::Forward, StepLetter::Word };

TEST (AutoPlanner, StepLettersOfFamilies)
{
    for (int32_t family = 0; family < 14; ++family)
        EXPECT_EQ (letterForFamily (family), familyLetters[family]) << "family " << family;
    EXPECT_EQ (letterForFamily (-1), StepLetter::Forward);
    EXPECT_EQ (letterForFamily (14), StepLetter::Forward);
}

// The shortest step, in sixteenths, that a re-lettering may give each letter.
constexpr struct
{
    StepLetter letter;
    int shortest;
} shortestSteps[] = {
    { StepLetter::Forward, 1 }, { StepLetter::Chirp, 1 },       { StepLetter::Stab, 1 },
    { StepLetter::Word, 2 },    { StepLetter::Baby, 2 },        { StepLetter::Reverse, 2 },
    { StepLetter::Flare, 2 },   { StepLetter::Tear, 2 },        { StepLetter::Drag, 3 },
    { StepLetter::Transformer, 3 }, { StepLetter::Scribble, 3 },
};

TEST (AutoPlanner, ShortestStepOfEachLetter)
{
    for (const auto& c : shortestSteps)
    {
        if (c.shortest > 1) // steps are at least one sixteenth long
        {
            // A letter is refused one sixteenth below its shortest step, and accepted at it and at
            // a whole bar of 16.
            EXPECT_FALSE (letterFitsStep (c.letter, c.shortest - 1)) << "letter " << (int) c.letter;
        }
        EXPECT_TRUE (letterFitsStep (c.letter, c.shortest)) << "letter " << (int) c.letter;
        EXPECT_TRUE (letterFitsStep (c.letter, 16)) << "letter " << (int) c.letter;
    }
}

//==============================================================================
// Cut-list steps: re-voiced onto the bar's chops and sometimes re-lettered by the style

int64_t floorDiv (int64_t n, int64_t d) { return (n - (((n % d) + d) % d)) / d; }

// Counts set bits by clearing the lowest one each pass: 0b1011 takes three passes.
int bitCount (uint32_t v)
{
    int n = 0;
    for (; v != 0; v &= v - 1)
        ++n;
    return n;
}

// Looks the letter up in shortestSteps; a letter missing there fails the test and is treated as
// one sixteenth.
int shortestSixteenths (StepLetter letter)
{
    for (const auto& entry : shortestSteps)
        if (entry.letter == letter)
            return entry.shortest;
    ADD_FAILURE() << "no shortest step for letter " << (int) letter;
    return 1;
}

// The family a style's weighted list gives for u: single-precision sum, first entry whose
// weight exceeds what is left of the target, else the last one.
int32_t familyFor (const std::vector<FamilyWeight>& families, double u)
{
    // Weights 1 and 3 with u 0.5: target 2; the first weight 1 is not above 2, leaving 1, which
    // the second weight 3 exceeds, so the second family is chosen.
    float sum = 0.0f;
    for (const auto& f : families)
        sum += f.weight;
    double left = u * (double) sum;
    for (const auto& f : families)
    {
        if ((double) f.weight > left)
            return f.family;
        left -= (double) f.weight;
    }
    // Rounding can leave the target at or above the last weight; the last family is then returned.
    return families.back().family;
}

struct ReletterTally
{
    int changed = 0;       // steps that took another letter
    int unchosen = 0;      // steps the chance left alone
    // Indexed by the shortest step the letter needed, 1 to 3, so slot 0 stays unused.
    int refusedShort[4] {}; // tries refused, by the shortest length the letter needed
    int keptAfterSix = 0;  // steps that refused all six tries
};

StepLetter expectedLetter (const RoutineStep& step, uint64_t seed, int32_t q, int64_t cycle, uint64_t t,
                           float variety, const std::vector<FamilyWeight>& families, ReletterTally& tally)
{
    // j = 31 x cycle + t joins the cycle through the cut list with the step's index, so the same
    // cut in a later cycle is keyed differently: cycle 1, step 2 gives 33.
    const auto j = (uint64_t) (31 * cycle) + t;
    // The chance of re-lettering is 0.5 x variety + 0.45: 45% at variety 0, 95% at variety 1.
    if (! (0.5 * (double) variety + 0.45 > hashUniform (seed, 1013, (uint64_t) q, j)))
    {
        ++tally.unchosen;
        return step.letter;
    }

    // One hash per step seeds the six tries, each drawing a family with key 1014 and the try
    // number.
    const uint64_t h = hashRandom (seed, 1013, (uint64_t) q, j);
    for (uint64_t attempt = 0; attempt < 6; ++attempt)
    {
        const int32_t family = familyFor (families, hashUniform (h, 1014, attempt, 0));
        const StepLetter letter = family >= 0 && family < 14 ? familyLetters[family] : StepLetter::Forward;
        const int shortest = shortestSixteenths (letter);
        // A letter is accepted when the step is at least its shortest; accepting the same letter
        // counts as no change.
        if (step.length >= shortest)
        {
            tally.changed += letter != step.letter ? 1 : 0;
            return letter;
        }
        // Refused tries are tallied by the shortest step the letter needed, so a one-sixteenth
        // step refusing Word counts in slot 2.
        ++tally.refusedShort[shortest];
    }
    // After six refusals the step keeps its routine letter.
    ++tally.keptAfterSix;
    return step.letter;
}

// Finds a routine by its label name; an unknown name fails the test and returns the first routine
// so the caller can go on.
const AutoRoutine& routineNamed (const std::string& name)
{
    for (const auto& routine : routineLibrary())
        if (name == routine.name)
            return routine;
    ADD_FAILURE() << "no routine " << name;
    return routineLibrary().front();
}

/** The events a playing cut-list bar must have: the routine re-voiced onto the bar's chops and
    re-lettered by the rule, realised from the record's position at the bar's start. */
std::vector<PatternEvent> expectedChopBar (const AutoSettings& s, const AutoRoutine& routine, int64_t bar, int32_t i,
                                           double position, std::string& chopLabel, ReletterTally& tally)
{
    const auto& profile = autoStyleProfile (s.style);
    const auto& level = autoAmountLevel (s.amount);
    const int chops = level.chopsPerBar;
    // Bars come in groups of four; floorDiv keeps negative bars right, so bar -1 is group -1,
    // place 3.
    const int64_t group = floorDiv (bar, 4);
    const auto place = (int) (bar - 4 * group);
    // The chop count before this bar: chops per bar x (bars played per group, at least 1, x
    // earlier groups + bars played earlier in this group). With mask bits 1 and 3 and 2 chops, bar
    // 7 is group 1, place 3, and starts at 2 x (2 x 1 + 1) = 6.
    const int64_t base = chops * (std::max (bitCount (level.barMask & 0xFu), 1) * group
                                  + bitCount (level.barMask & ((1u << place) - 1u)));
    const auto cutCount = (int64_t) s.cuts.size();
    const uint64_t seed = s.seed;
    // Bar b is a fill when b + 1 is a multiple of fillEvery, held at least 1: with 4, bars 3, 7
    // and 11.
    const bool fill = (bar + 1) % std::max (s.fillEvery, 1) == 0;

    auto chopOf = [&] (int64_t t) {
        const int64_t n = base + t;
        // Chop n maps through chopIndex to a cut and through n / cutCount to its cycle, -1 for
        // negative n: with 3 cuts, chop 7 is in cycle 2.
        return std::pair<int32_t, int64_t> { s.chopIndex (n), n < 0 ? -1 : n / cutCount };
    };

    RoutineContext context;
    context.bpm = s.effectiveBpm();
    context.energy = s.energy;
    context.swing = profile.swing;
    context.humanize = profile.humanize;
    context.seed = hashRandom (seed, 1011, (uint64_t) bar, 7);
    context.cutMode = true;
    context.space = s.space;
    chopLabel.clear();
    for (int t = 0; t < chops; ++t)
    {
        const auto [q, cycle] = chopOf (t);
        const double u = hashUniform (seed, 1015, (uint64_t) q, (uint64_t) cycle);
        context.slots[(size_t) t] = s.cuts[(size_t) q];
        // Slot speed = 2.2 to the power (0.75 x variety + 0.25)(2u - 1), scaled by 0.36 x energy +
        // 0.82: u = 0.5 gives just the scale, and at variety 1, energy 0 and u near 1 it is about
        // 2.2 x 0.82 = 1.8.
        context.slotSpeed[(size_t) t] = (float) (std::exp (std::log (2.2) * (0.75 * (double) s.variety + 0.25) * (2.0 * u - 1.0))
                                                 * (0.36 * (double) s.energy + 0.82));
        // Slot level ranges from 0.74 to 1.0 by its own hash, key 1016.
        context.slotLevel[(size_t) t] = (float) (0.74 + 0.26 * hashUniform (seed, 1016, (uint64_t) q, (uint64_t) cycle));
        // The chop label lists 1-based cut numbers joined by commas, as the planner's label shows
        // after " #".
        chopLabel += (t == 0 ? "" : ",") + std::to_string (q + 1);
    }

    AutoRoutine voiced = routine;
    for (size_t t = 0; t < voiced.steps.size(); ++t)
    {
        auto& step = voiced.steps[t];
        const auto [q, cycle] = chopOf ((int64_t) t % chops);
        // Step t plays chop t mod chops; with two chops the steps alternate between slots 0 and 1.
        step.variant = (uint8_t) (t % (size_t) chops);
        // Fill bars re-letter from the style's fill families, other bars from its phrase families.
        step.letter = expectedLetter (step, seed, q, cycle, t, s.variety,
                                      fill ? profile.fillFamilies : profile.phraseFamilies, tally);
    }

    std::vector<PatternEvent> events;
    // Realised at beat 4 x i, the bar's place in the phrase, from the record position where the
    // previous bar left it.
    realiseRoutine (voiced, context, 4.0 * i, events, position);
    return events;
}

TEST (AutoPlanner, CutListStepsAreRevoicedAndReletteredByTheStyle)
{
    // Rows spread styles, amounts, both chop orders, 2 to 64 cuts, phrase lengths, fill spacings,
    // extremes of variety and energy, and start phrases below and above zero, so every branch of
    // the rule is reached.
    const struct
    {
        int32_t style, amount, chopOrder, cuts, phraseBars, fillEvery;
        float variety, energy;
        uint32_t seed;
        int64_t firstPhrase;
    } cases[] = {
        { 0, 2, 0, 3, 4, 4, 0.45f, 0.55f, 0xC0FFEE, 0 },
        { 1, 3, 1, 5, 2, 2, 0.8f, 0.9f, 0x5EED1234, 3 },
        { 2, 5, 1, 12, 4, 8, 1.0f, 0.2f, 7, -2 },
        { 3, 4, 0, 7, 4, 2, 0.3f, 0.6f, 0xBEEF, 10 },
        { 4, 1, 1, 2, 1, 2, 0.0f, 0.0f, 424242, 0 },
        { 5, 0, 0, 64, 4, 4, 0.6f, 1.0f, 99, 1 },
        { 5, 5, 1, 9, 2, 8, 0.9f, 0.45f, 0xFFFFFFFF, 5 },
        { 4, 4, 0, 4, 4, 4, 1.0f, 0.7f, 31337, 2 },
    };

    ReletterTally tally;
    int barsChecked = 0;
    for (const auto& c : cases)
    {
        auto s = baseSettings();
        s.style = c.style;
        s.amount = c.amount;
        s.chopOrder = c.chopOrder;
        s.cuts = markers (c.cuts, 0.09, 0.08);
        s.phraseBars = c.phraseBars;
        s.fillEvery = c.fillEvery;
        s.variety = c.variety;
        s.energy = c.energy;
        s.seed = c.seed;
        // Short, close cuts; routing 0 leaves deck 1's item alone at the front.
        s.routing = 0;

        for (int64_t phrase = c.firstPhrase; phrase < c.firstPhrase + 6; ++phrase)
        {
            const auto item = planAutoBar (s, phrase, 0).front();
            const auto& planned = item.pattern.events;
            ASSERT_EQ (item.labels.size(), c.phraseBars);

            for (int32_t i = 0; i < c.phraseBars; ++i)
            {
                const std::string label = text (item.labels[i]);
                SCOPED_TRACE ("style " + std::to_string (c.style) + ", seed " + std::to_string (c.seed) + ", phrase "
                              + std::to_string (phrase) + ", bar " + std::to_string (i) + ": " + label);
                // Silent bars carry no routine to check.
                if (label == "-")
                    continue;

                const auto hash = label.find (" #");
                ASSERT_NE (hash, std::string::npos);
                const bool echoOut = label.find (" >ECHO") != std::string::npos;
                const int64_t bar = c.phraseBars * phrase + i;

                // The planner's events of this bar, and where the record was when it began.
                std::vector<PatternEvent> got;
                double position = 0.0;
                for (const auto& event : planned)
                {
                    // Planned events are in start order, so position ends at the record's place
                    // after the last event before this bar; events starting inside [4i, 4i + 4)
                    // are this bar's.
                    if (event.start < 4.0 * i - 1e-9)
                        position = event.to;
                    else if (event.start < 4.0 * i + 4.0 - 1e-9)
                        got.push_back (event);
                }

                std::string chops;
                const auto expected = expectedChopBar (s, routineNamed (label.substr (0, hash)), bar, i, position, chops, tally);
                // Only the chop list's length is compared, so an " >ECHO" suffix after it does not
                // matter.
                EXPECT_EQ (label.substr (hash + 2, chops.size()), chops);
                EXPECT_EQ (got.size(), expected.size());
                for (size_t n = 0; n < std::min (got.size(), expected.size()); ++n)
                {
                    if (echoOut) // the echo-out only rings the last stroke out and closes the rest
                    {
                        got[n].echo = expected[n].echo;
                        got[n].cut = expected[n].cut;
                    }
                    EXPECT_TRUE (got[n] == expected[n]) << "event " << n << " of the bar starts at " << got[n].start
                                                        << ", expected " << expected[n].start;
                }
                ++barsChecked;
            }
        }
    }

    // The table must reach every branch of the rule, or the comparison proves little.
    EXPECT_GT (barsChecked, 100);
    EXPECT_GT (tally.changed, 20);
    EXPECT_GT (tally.unchosen, 20);
    EXPECT_GT (tally.refusedShort[2], 0) << "no one-sixteenth step refused a two-sixteenth letter";
    EXPECT_GT (tally.refusedShort[3], 0) << "no short step refused a three-sixteenth letter";
    EXPECT_GT (tally.keptAfterSix, 0) << "no step refused all six tries";
}

//==============================================================================

struct Scenario
{
    int32_t style, routing, chopOrder, phraseBars, fillEvery, amount;
    float energy, variety, space, fx;
    int cuts;
    double rate;
};

// Rows cover every style 0 to 5, routings 0 to 3, all three chop orders, amounts 0 to 5, zero to
// 64 cuts and rates from 0.5 to 1.35.
constexpr Scenario scenarios[] = {
    { 0, 0, 0, 4, 4, 2, 0.55f, 0.45f, 0.4f, 0.45f, 0, 1.0 },
    { 1, 2, 0, 2, 2, 3, 0.9f, 0.8f, 0.7f, 1.0f, 5, 1.1 },
    { 2, 2, 1, 4, 8, 5, 0.2f, 1.0f, 0.1f, 0.3f, 12, 0.9 },
    { 3, 1, 2, 4, 2, 4, 0.6f, 0.3f, 1.0f, 0.8f, 7, 1.0 },
    { 4, 3, 1, 1, 2, 1, 0.0f, 0.0f, 0.0f, 0.0f, 3, 1.0 },
    { 5, 2, 0, 4, 4, 0, 1.0f, 0.6f, 0.5f, 0.9f, 64, 1.35 },
    { 5, 1, 1, 2, 8, 5, 0.45f, 0.2f, 0.9f, 0.5f, 2, 0.5 },
    { 0, 0, 1, 4, 2, 3, 0.7f, 0.5f, 0.6f, 1.0f, 9, 1.0 },
};

AutoSettings scenarioSettings (const Scenario& c, uint32_t seed)
{
    auto s = baseSettings();
    s.style = c.style;
    s.routing = c.routing;
    s.chopOrder = c.chopOrder;
    s.phraseBars = c.phraseBars;
    s.fillEvery = c.fillEvery;
    s.amount = c.amount;
    s.energy = c.energy;
    s.variety = c.variety;
    s.space = c.space;
    s.fx = c.fx;
    s.rate = c.rate;
    s.seed = seed;
    // markers (0, ...) gives the first scenario an empty cut list.
    s.cuts = markers (c.cuts, 0.09, 0.08);
    // Accents on the four beats: 1.0 on the downbeat, 0.5 on the other three.
    for (size_t i = 0; i < 16; i += 4)
        s.accents[i] = i == 0 ? 1.0f : 0.5f;
    return s;
}

TEST (AutoPlanner, PlanningIsAPureFunctionOfItsArguments)
{
    for (const auto& c : scenarios)
        for (int64_t phrase : { -3, 0, 1, 5, 6, 123456 })
        {
            const auto settings = scenarioSettings (c, 0xBEEF);
            const auto first = planAutoBar (settings, phrase, 0);
            const auto second = planAutoBar (settings, phrase, 0);
            ASSERT_EQ (first.size(), second.size());
            for (size_t i = 0; i < first.size(); ++i)
                EXPECT_TRUE (sameItem (first[i], second[i])) << "style " << c.style << ", phrase " << phrase;
        }
}

TEST (AutoPlanner, PlansOnSeveralThreadsAtOnceAgree)
{
    // The controller's tick and an offline render plan at the same time.
    const auto settings = scenarioSettings (scenarios[2], 0x5EED);
    std::vector<std::vector<AutoPlanItem>> expected;
    for (int64_t phrase = 0; phrase < 40; ++phrase)
        expected.push_back (planAutoBar (settings, phrase, 0));

    // planAll takes its output by non-const reference, so std::thread needs std::ref; each thread
    // fills its own vector and shares only the const settings.
    auto planAll = [&settings] (std::vector<std::vector<AutoPlanItem>>& out) {
        for (int64_t phrase = 0; phrase < 40; ++phrase)
            out.push_back (planAutoBar (settings, phrase, 0));
    };
    std::vector<std::vector<AutoPlanItem>> live, offline;
    std::thread a (planAll, std::ref (live));
    std::thread b (planAll, std::ref (offline));
    a.join();
    b.join();

    for (size_t phrase = 0; phrase < expected.size(); ++phrase)
        for (size_t i = 0; i < expected[phrase].size(); ++i)
        {
            EXPECT_TRUE (sameItem (live[phrase][i], expected[phrase][i]));
            EXPECT_TRUE (sameItem (offline[phrase][i], expected[phrase][i]));
        }
}

TEST (AutoPlanner, TheSeedChangesThePerformance)
{
    for (const auto& c : scenarios)
    {
        int differences = 0;
        for (int64_t phrase = 0; phrase < 4; ++phrase)
        {
            const auto a = planAutoBar (scenarioSettings (c, 1), phrase, 0);
            const auto b = planAutoBar (scenarioSettings (c, 2), phrase, 0);
            for (size_t i = 0; i < a.size(); ++i)
                if (! sameItem (a[i], b[i]))
                    ++differences;
        }
        EXPECT_GT (differences, 0) << "style " << c.style << ", routing " << c.routing;
    }
}

TEST (AutoPlanner, EveryItemCoversItsBarsWithoutGapsOrOverlaps)
{
    for (const auto& c : scenarios)
        for (uint32_t seed : { 1u, 77u, 31337u })
            for (int64_t phrase = 0; phrase < 6; ++phrase)
                for (const auto& item : planAutoBar (scenarioSettings (c, seed), phrase, 0))
                {
                    SCOPED_TRACE ("deck " + std::to_string (item.deck) + ", phrase " + std::to_string (phrase));
                    // time tracks the end of the previous event and at the record position it
                    // left; at starts at 0, so deck 0's first event must begin at record position
                    // 0.
                    double time = 0.0;
                    double at = 0.0;
                    for (const auto& e : item.pattern.events)
                    {
                        ASSERT_NEAR (e.start, time, 1e-9);
                        ASSERT_GT (e.duration, 0.0);
                        if (item.deck == 0)
                        {
                            EXPECT_FALSE (e.drop) << "the beat never jumps";
                            EXPECT_NEAR (e.from, at, 1e-12) << "the beat's record moves on continuously";
                        }
                        time = e.start + e.duration;
                        at = e.to;
                    }
                    // The last event ends exactly at the pattern length, 4 beats a bar.
                    EXPECT_NEAR (time, item.pattern.lengthBeats, 1e-9);
                }
}

TEST (AutoPlanner, EveryItemCompilesToItsBarsAtTheHeardTempo)
{
    for (const auto& c : scenarios)
        for (int64_t phrase = 0; phrase < 4; ++phrase)
            for (int32_t first = 0; first < c.phraseBars; ++first)
            {
                const auto settings = scenarioSettings (c, 0x1234u + (uint32_t) phrase);
                const double tempo = settings.effectiveBpm();
                for (const auto& item : planAutoBar (settings, phrase, first))
                {
                    const auto compiled = compilePattern (item.pattern, tempo, settings.sourceSeconds);
                    // Seconds for the item's bars at the heard tempo: 4 bars at 96 BPM are 4 x 4 x
                    // 60 / 96 = 10 s; the tolerance is relative.
                    const double expected = item.bars * 4 * 60.0 / tempo;
                    EXPECT_NEAR (compiled->lengthSeconds, expected, 1e-12 * expected);
                    ASSERT_FALSE (compiled->segments.empty());
                    EXPECT_NEAR (compiled->segments.back().end, expected, 1e-9);
                    for (const auto& segment : compiled->segments)
                        EXPECT_TRUE (std::isfinite (segment.speed) && std::isfinite (segment.startPosition));
                }
            }
}

TEST (AutoPlanner, TailsAreGeneratedScratchesInTheFillsFamilies)
{
    int tails = 0;
    for (int32_t style = 0; style < 6; ++style)
        for (uint32_t seed = 1; seed <= 12; ++seed)
        {
            auto settings = baseSettings();
            // Routing 1 plays deck 0 alone; two-bar phrases with fillEvery 2 make bar 1 the fill.
            settings.routing = 1;
            settings.style = style;
            settings.seed = seed;
            settings.phraseBars = 2;
            settings.fillEvery = 2;
            // The seed doubles as the phrase number.
            const auto item = planAutoBar (settings, seed, 0).front();
            ASSERT_EQ (item.deck, 0);

            const auto label = text (item.labels[1]);
            if (label.rfind ("TAIL ", 0) != 0)
                continue;
            ++tails;

            std::set<std::string> names;
            for (const auto& entry : autoStyleProfile (style).fillFamilies)
                names.insert (strokeFamilyName (entry.family));
            // A tail's label is "TAIL " then a stroke family's name, which must be one of the
            // style's fill families.
            EXPECT_TRUE (names.count (label.substr (5))) << label << " in style " << style;

            // After the play-on glide the tail's strokes run to the end of the bar, played from the beat.
            const auto& events = item.pattern.events;
            ASSERT_GE (events.size(), 3u);
            const auto& playOn = events[1];
            EXPECT_EQ (playOn.kind, PatternEventKind::Glide);
            EXPECT_EQ (events[2].start, playOn.start + playOn.duration);
            EXPECT_EQ (events[2].from, playOn.to);
            EXPECT_NEAR (events.back().start + events.back().duration, 8.0, 1e-9);
            for (size_t n = 2; n < events.size(); ++n)
                EXPECT_FALSE (events[n].drop);
        }
    EXPECT_GT (tails, 15) << "TAIL weighs 3 against about 4 for the other effects";
}

TEST (AutoPlanner, AStartMidPhraseIsTheFullPlanShifted)
{
    for (const auto& c : scenarios)
        for (int64_t phrase : { 0, 3 })
        {
            const auto settings = scenarioSettings (c, 0xABCDEF);
            const auto full = planAutoBar (settings, phrase, 0);
            for (int32_t first = 1; first < c.phraseBars; ++first)
            {
                SCOPED_TRACE ("style " + std::to_string (c.style) + ", from bar " + std::to_string (first));
                const auto part = planAutoBar (settings, phrase, first);
                ASSERT_EQ (part.size(), full.size());
                for (size_t i = 0; i < part.size(); ++i)
                {
                    EXPECT_EQ (part[i].bars, c.phraseBars - first);
                    EXPECT_EQ (part[i].barOffset, first);
                    EXPECT_EQ (part[i].pattern.lengthBeats, 4.0 * (c.phraseBars - first));
                    EXPECT_EQ (part[i].fill, full[i].fill);
                    const auto fullLabels = labelsOf (full[i]);
                    EXPECT_EQ (labelsOf (part[i]), std::vector<std::string> (fullLabels.begin() + first, fullLabels.end()));

                    std::vector<PatternEvent> expected;
                    for (auto e : full[i].pattern.events)
                        if (e.start >= 4.0 * first - 1e-9)
                        {
                            // Events from bar first on are shifted back by 4 x first beats; an
                            // event straddling that bar line would be left out here and break the
                            // equality below.
                            e.start -= 4.0 * first;
                            expected.push_back (e);
                        }
                    ASSERT_FALSE (expected.empty());
                    if (! full[i].resume)
                        expected.front().drop = true; // the record jumps to its sound at once
                    EXPECT_TRUE (part[i].pattern.events == expected);
                    EXPECT_EQ (part[i].pattern.events.front().start, 0.0);
                }
            }
        }
}

TEST (AutoPlanner, FirstBarIsClampedToThePhrase)
{
    auto settings = baseSettings();
    settings.phraseBars = 2;
    settings.routing = 2;
    // With two-bar phrases first bar 7 is clamped to the last bar, 1, and -2 to bar 0.
    const auto fromLast = planAutoBar (settings, 4, 1);
    const auto beyond = planAutoBar (settings, 4, 7);
    const auto before = planAutoBar (settings, 4, -2);
    const auto whole = planAutoBar (settings, 4, 0);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_TRUE (sameItem (beyond[i], fromLast[i]));
        EXPECT_TRUE (sameItem (before[i], whole[i]));
    }
}

TEST (AutoPlanner, PlanningFromBarTwoOfFour)
{
    auto settings = baseSettings();
    settings.phraseBars = 4;
    settings.routing = 2;
    // Phrase 1 from its third bar leaves two bars; items[0] is deck 1 under routing 2, which does
    // not resume, so its first event jumps.
    const auto items = planAutoBar (settings, 1, 2);
    ASSERT_EQ (items.size(), 2u);
    for (const auto& item : items)
    {
        EXPECT_EQ (item.bars, 2);
        EXPECT_EQ (item.barOffset, 2);
        EXPECT_EQ (item.labels.size(), 2);
        EXPECT_EQ (item.pattern.events.front().start, 0.0);
    }
    EXPECT_TRUE (items[0].pattern.events.front().drop);
}

//==============================================================================

TEST (AutoPlanner, BeatBarsPlayOnAndFillsEndOnTheBar)
{
    std::map<std::string, int> seen;
    for (uint32_t seed = 1; seed <= 60; ++seed)
    {
        auto settings = baseSettings();
        settings.routing = 2;
        settings.phraseBars = 2;
        settings.fillEvery = 2;
        settings.seed = seed;
        settings.energy = 0.4f;
        // Seconds per beat: 0.625 at 96 BPM, so a bar moves the record 2.5 s.
        const double spb = 60.0 / settings.bpm;

        const auto items = planAutoBar (settings, seed % 5, 0);
        const auto& beat = items.back();
        ASSERT_EQ (beat.deck, 0);
        ASSERT_EQ (beat.labels.size(), 2);
        EXPECT_EQ (text (beat.labels[0]), "PLAY");

        const auto& events = beat.pattern.events;
        const auto& play = events[0];
        EXPECT_EQ (play.kind, PatternEventKind::Glide);
        EXPECT_EQ (play.duration, 4.0);
        EXPECT_DOUBLE_EQ (play.to - play.from, 4.0 * spb) << "a bar of beat moves the record one bar";

        // The fill bar: a shorter play-on, then the effect up to the bar's end.
        const auto& playOn = events[1];
        EXPECT_EQ (playOn.kind, PatternEventKind::Glide);
        // J is the effect's length in beats, what the play-on leaves of the fill bar.
        const double J = 4.0 - playOn.duration;
        EXPECT_TRUE (J == 1.0 || J == 2.0);
        EXPECT_DOUBLE_EQ (playOn.to - playOn.from, (4.0 - J) * spb);
        const auto& last = events.back();
        EXPECT_NEAR (last.start + last.duration, 8.0, 1e-12);

        const auto label = text (beat.labels[1]);
        // Effects are tallied by their first four letters, and each must appear at least once
        // across the seeds.
        ++seen[label.substr (0, 4)];
        // H is the record position where the play-on ends, the base for each effect's end.
        const double H = playOn.to;
        if (label == "STUTTER" || label == "DROP")
        {
            EXPECT_DOUBLE_EQ (last.to, H) << label << " leaves the beat where it was";
        }
        if (label == "DROP")
        {
            EXPECT_FLOAT_EQ (playOn.echo, 0.5f * settings.fx + 0.5f);
        }
        if (label == "BACKSPIN")
        {
            // With energy 0.4 the backspin moves back J x 2.0 x 0.625 s: 2.5 s for J = 2.
            EXPECT_NEAR (last.to, H - J * ((double) settings.energy + 1.6) * spb, 1e-12);
        }
        if (label == "BRAKE")
        {
            // The brake's four factors sum to 2.01, so J = 1 moves forward 0.9 x 0.25 x 0.625 x
            // 2.01, about 0.283 s.
            EXPECT_NEAR (last.to, H + 0.9 * J / 4.0 * spb * (0.85 + 0.6 + 0.38 + 0.18), 1e-12);
        }
        if (label == "STUTTER")
        {
            // Play and play-on plus four events a beat: J = 2 gives 10.
            EXPECT_EQ (events.size(), 2 + (size_t) (4 * J));
        }
        EXPECT_NE (label.rfind ("TAIL", 0), 0u) << "tails only with the Fills routing";
    }
    for (const char* effect : { "BACK", "DROP", "BRAK", "STUT" })
        EXPECT_GT (seen[effect], 0) << effect;
}

TEST (AutoPlanner, EchoOutLetsTheLastStrokeRing)
{
    int echoes = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed)
    {
        auto settings = baseSettings();
        settings.seed = seed;
        settings.phraseBars = 4;
        settings.amount = 3;
        settings.fx = 1.0f; // Hook Cut-Up: 1.25 x 0.85 > 1, an echo whenever a stroke allows it
        settings.cuts = markers (6, 0.3, 0.2);
        const auto item = planAutoBar (settings, 0, 0).front();
        const auto& events = item.pattern.events;

        // The echoed event is the first with echo above 0; the label must say " >ECHO" exactly
        // when one exists.
        const auto echoed = std::find_if (events.begin(), events.end(), [] (const PatternEvent& e) { return e.echo > 0.0f; });
        const bool labelled = item.labels[3].endsWith (" >ECHO");
        EXPECT_EQ (echoed != events.end(), labelled);
        if (echoed == events.end())
            continue;

        ++echoes;
        // Beat 13.5 is 1.5 beats into the fourth bar, which starts at 12.
        EXPECT_GE (echoed->start, 12.0 + 1.5);
        EXPECT_GE (echoed->echo, 0.65f);
        EXPECT_LE (echoed->echo, 1.0f);
        EXPECT_EQ (echoed->kind, PatternEventKind::Stroke);
        EXPECT_NE (echoed->cut, CutMode::Closed);
        for (auto later = echoed + 1; later != events.end(); ++later)
            EXPECT_EQ (later->cut, CutMode::Closed) << "the fader closes so the echo rings";
        EXPECT_EQ (std::count_if (events.begin(), events.end(), [] (const PatternEvent& e) { return e.echo > 0.0f; }), 1);
    }
    EXPECT_GT (echoes, 30);
}

TEST (AutoPlanner, NoEchoOutAboveGroove)
{
    auto settings = baseSettings();
    settings.phraseBars = 4;
    // Full fx echoes at amount 3 in the previous test, so the lack of any echo here comes from the
    // amount alone.
    settings.amount = 4;
    settings.fx = 1.0f;
    for (int64_t phrase = 0; phrase < 10; ++phrase)
    {
        const auto items = planAutoBar (settings, phrase, 0);
        for (const auto& e : items.front().pattern.events)
            EXPECT_EQ (e.echo, 0.0f);
    }
}

} // namespace
} // namespace qv
