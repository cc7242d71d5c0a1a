/*
 * Checks the table of stroke families that strokeFamilyName and strokeFamily give by id, for ids 0
 * to 13. It covers their names and how ids outside that range are handled. It also covers each
 * row's cycle length, count mode and factor, and the shape points that must exactly tile each
 * cycle. The tests share no state.
 */
#include "patterns/StrokeFamilies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qv
{
namespace
{
TEST (StrokeFamilies, NamesAndTheirRange)
{
    const char* expected[] = { "Baby",  "Forward", "Reverse", "Fwd/Rev", "Transformer", "Chirp",  "Flare",
                               "Stab",  "Tear",    "Scribble", "Orbit",  "Combo",       "Random", "Word Cut" };

    for (int id = 0; id < 14; ++id)
        EXPECT_EQ (std::string (strokeFamilyName (id)), expected[id]);

    // Names do not clamp: any id outside 0..13 gives "?", while strokeFamily below clamps to the
    // nearest end.
    for (const int id : { -1, -5, 14, 99 })
        EXPECT_EQ (std::string (strokeFamilyName (id)), "?");
}

TEST (StrokeFamilies, OutOfRangeIdsClampToTheEnds)
{
    // Addresses are compared, so an out-of-range id must give the very same table entry as the end
    // it clamps to.
    EXPECT_EQ (&strokeFamily (-5), &strokeFamily (0));
    EXPECT_EQ (&strokeFamily (99), &strokeFamily (13));
    EXPECT_EQ (strokeFamily (99).id, 13);

    for (int id = 0; id < 14; ++id)
        EXPECT_EQ (strokeFamily (id).id, id);
}

TEST (StrokeFamilies, RowSettings)
{
    // points is the expected shape size; Combo and Random (ids 11 and 12) have empty shapes.
    struct Row { int id; float cycleUnits; StrokeCountMode mode; int factor; std::size_t points; };
    const auto R = StrokeCountMode::Repeats, C = StrokeCountMode::CutCount, P = StrokeCountMode::Parts;
    const Row rows[] = { { 0, 1, R, 1, 2 },  { 1, 1, R, 1, 2 },   { 2, 1, R, 1, 2 },  { 3, 2, R, 1, 4 },
                         { 4, 2, C, 2, 2 },  { 5, 1, R, 1, 2 },   { 6, 1, C, 1, 2 },  { 7, 0.5f, R, 1, 3 },
                         { 8, 1, P, 1, 2 },  { 9, 1, R, 1, 2 },   { 10, 1, C, 1, 4 }, { 11, 1, R, 1, 0 },
                         { 12, 1, R, 1, 0 }, { 13, 2, R, 1, 5 } };

    for (const auto& r : rows)
    {
        const auto& f = strokeFamily (r.id);
        EXPECT_EQ (f.cycleUnits, r.cycleUnits) << r.id;
        EXPECT_EQ (f.countMode, r.mode) << r.id;
        EXPECT_EQ (f.countFactor, r.factor) << r.id;
        EXPECT_EQ (f.shape.size(), r.points) << r.id;
        EXPECT_GT (std::string (f.description).size(), 10u) << r.id;
    }

    EXPECT_STREQ (strokeFamily (6).description, "Open fader with short click-cuts inside every stroke (1-click, 2-click...).");
}

TEST (StrokeFamilies, ShapesAreOrderedAndFillTheirCycle)
{
    for (int id = 0; id < 14; ++id)
    {
        const auto& f = strokeFamily (id);
        float end = 0.0f;

        for (const auto& p : f.shape)
        {
            // Equality is exact: each start must equal the running sum of the lengths before it.
            EXPECT_EQ (p.start, end) << id; // each point starts where the one before ended
            end = p.start + p.length;
        }

        // Empty shapes are skipped because end would stay 0 while their cycleUnits is 1.
        if (! f.shape.empty())
        {
            // For example, Fwd/Rev has cycleUnits 2 and four points, so the last point's start
            // plus its length must come to exactly 2.
            EXPECT_EQ (end, f.cycleUnits) << id;
        }
    }
}

TEST (StrokeFamilies, DistinctivePoints)
{
    const auto& stab = strokeFamily (7).shape;
    EXPECT_EQ (stab[0].speed, 0.85f);
    EXPECT_EQ (stab[0].cut, CutMode::OpenThenClosed);
    EXPECT_EQ (stab[0].cutParam, 0.8f);
    EXPECT_EQ (stab[1].speed, -0.85f);
    EXPECT_EQ (stab[2].kind, PatternEventKind::Hold);
    EXPECT_EQ (stab[2].cut, CutMode::Closed);

    for (const auto& p : strokeFamily (9).shape)
    {
        EXPECT_EQ (p.wobbles, 8);
        EXPECT_EQ (p.wobbleDepth, 0.14f);
        // The magnitude is checked, so the test holds for points of either sign.
        EXPECT_EQ (std::abs (p.speed), 0.35f);
    }

    const auto& word = strokeFamily (13).shape;
    EXPECT_TRUE (word[0].wholeSound);
    // Only the first Word Cut point plays the whole sound; the other four do not.
    for (std::size_t i = 1; i < word.size(); ++i)
        EXPECT_FALSE (word[i].wholeSound);
    EXPECT_EQ (word[2].cutParam, 0.55f);
    EXPECT_EQ (word[3].cutParam, 0.45f);
    EXPECT_EQ (word[3].speed, -0.45f);

    const auto& transformer = strokeFamily (4).shape;
    EXPECT_EQ (transformer[1].cut, CutMode::Transformer);
    EXPECT_EQ (transformer[1].cutParam, 4.0f);
    EXPECT_EQ (transformer[1].speed, -1.0f);

    const auto& chirp = strokeFamily (5).shape;
    EXPECT_EQ (chirp[0].cut, CutMode::OpenThenClosed);
    EXPECT_EQ (chirp[1].cut, CutMode::ClosedThenOpen);

    EXPECT_EQ (strokeFamily (1).shape[1].cut, CutMode::Closed);
    EXPECT_EQ (strokeFamily (2).shape[0].cut, CutMode::Closed);
    EXPECT_EQ (strokeFamily (10).shape[3].speed, -0.7f);
}

} // namespace
} // namespace qv
