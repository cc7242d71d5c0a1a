/*
 * Checks the fixed style tables: style names by index, style profiles, amount levels and the
 * weighted family pick. Names are empty outside 0..5, while profiles and amount levels clamp an
 * out-of-range index to the nearest entry, which the tests prove by comparing the returned
 * addresses. pickWeightedFamily is driven with a uniform value u and walks its list in order.
 */
#include "patterns/AutoStyles.h"

#include <gtest/gtest.h>

#include <string>

namespace qv
{
namespace
{

TEST (AutoStyles, NamesFollowTheChoiceIndexAndAreEmptyOutside)
{
    const struct
    {
        int32_t style;
        std::string name;
    } cases[] = {
        { 0, "Hook Cut-Up" }, { 1, "Boom Bap" }, { 2, "Battle" }, { 3, "Lo-Fi" }, { 4, "Turntablism" },
        { 5, "Cut & Chop" }, { 6, "" }, { -1, "" }, { 1000, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (autoStyleName (c.style), c.name) << "style " << c.style;
}

TEST (AutoStyles, ProfilesClampTheIndexAndKeepTheirCharacter)
{
    // Same address means an out-of-range index is clamped to the end of the table rather than
    // wrapped.
    EXPECT_EQ (&autoStyleProfile (9), &autoStyleProfile (5));
    EXPECT_EQ (&autoStyleProfile (-3), &autoStyleProfile (0));

    // Lo-Fi is the only style whose fader does not close completely, and the loosest one.
    const auto& loFi = autoStyleProfile ((int32_t) AutoStyleId::LoFi);
    EXPECT_FLOAT_EQ (loFi.cutDepth, 0.85f);
    for (int32_t style = 0; style < 6; ++style)
    {
        const auto& profile = autoStyleProfile (style);
        // Ties are allowed, since each humanize only has to be at most Lo-Fi's.
        EXPECT_LE (profile.humanize, loFi.humanize) << "style " << style;
        if (style != (int32_t) AutoStyleId::LoFi)
        {
            EXPECT_FLOAT_EQ (profile.cutDepth, 1.0f) << "style " << style;
        }
    }

    // Hook Cut-Up leads with Word Cut; Battle's fills are Scribble, Orbit and Flare.
    EXPECT_EQ (autoStyleProfile (0).phraseFamilies.front().family, 13);
    ASSERT_EQ (autoStyleProfile (2).fillFamilies.size(), 3u);
    EXPECT_EQ (autoStyleProfile (2).fillFamilies[1].family, 10);
}

TEST (AutoStyles, EveryFamilyListNamesRealFamiliesWithPositiveWeights)
{
    for (int32_t style = 0; style < 6; ++style)
    {
        const auto& profile = autoStyleProfile (style);
        ASSERT_FALSE (profile.phraseFamilies.empty());
        ASSERT_FALSE (profile.fillFamilies.empty());
        // Phrase and fill lists are checked alike: each family must be in 0..13 and each weight
        // above zero.
        for (const auto* list : { &profile.phraseFamilies, &profile.fillFamilies })
            for (const auto& entry : *list)
            {
                EXPECT_GE (entry.family, 0);
                EXPECT_LE (entry.family, 13);
                EXPECT_GT (entry.weight, 0.0f);
            }
        // tailSpeed must lie in 0..4 for every style.
        EXPECT_GE (profile.tailSpeed, 0);
        EXPECT_LE (profile.tailSpeed, 4);
    }
}

TEST (AutoStyles, AmountLevelsClampAndOpenTheirWindows)
{
    // Amount levels clamp like profiles: -1 reads level 0 and 17 reads level 5.
    EXPECT_EQ (&autoAmountLevel (-1), &autoAmountLevel (0));
    EXPECT_EQ (&autoAmountLevel (17), &autoAmountLevel (5));

    const auto& touch = autoAmountLevel (0);
    // The lowest amount sets only mask bit 0x08 and allows level 1 alone, and amount 1 adds bit
    // 0x02.
    EXPECT_EQ (touch.barMask, 0x08);
    EXPECT_EQ (touch.minLevel, 1);
    EXPECT_EQ (touch.maxLevel, 1);
    EXPECT_EQ (autoAmountLevel (1).barMask, 0x0A);

    int32_t previousChops = 0;
    for (int32_t amount = 0; amount < 6; ++amount)
    {
        const auto& level = autoAmountLevel (amount);
        EXPECT_LE (level.minLevel, level.maxLevel);
        // chopsPerBar never drops as amount rises, stays in 1..4 and reaches 4 at the top level.
        EXPECT_GE (level.chopsPerBar, previousChops) << "more amount never means fewer chops";
        EXPECT_GE (level.chopsPerBar, 1);
        EXPECT_LE (level.chopsPerBar, 4);
        previousChops = level.chopsPerBar;
    }
    EXPECT_EQ (autoAmountLevel (5).chopsPerBar, 4);
}

TEST (AutoStyles, WeightedFamilyPickWalksTheListInOrder)
{
    // The weights total 4, so u gives a target of 4u that is reduced by each weight in turn until
    // it falls below the next one. A target equal to a weight moves on, and anything left over
    // after the list picks the last entry.
    const std::vector<FamilyWeight> list { { 6, 2.0f }, { 8, 1.0f }, { 9, 1.0f } };
    const struct
    {
        double u;
        int32_t family;
    } cases[] = {
        { 0.0, 6 },    // target 0: the first entry
        { 0.49, 6 },   // target 1.96 < 2
        { 0.5, 8 },    // target 2: not below the first weight, so the next one
        { 0.74, 8 },   // remaining 0.96 < 1
        { 0.75, 9 },   // remaining exactly 1 after two entries: the third
        { 0.9999, 9 },
        { 1.5, 9 },    // beyond the sum: the last entry
    };
    for (const auto& c : cases)
        EXPECT_EQ (pickWeightedFamily (list, c.u), c.family) << "u " << c.u;

    // An empty list gives family 0, here for u 0.3.
    EXPECT_EQ (pickWeightedFamily ({}, 0.3), 0);
}

} // namespace
} // namespace qv
