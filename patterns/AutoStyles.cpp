/*
 * Holds the fixed tables behind AUTO styles and amount levels and hands entries out by clamped
 * index. Style profiles are built from positional rows once, on first request; amount levels and
 * style names are compile-time arrays. pickWeightedFamily turns a random value into a technique
 * family id from one of a profile's weighted lists.
 */
#include "patterns/AutoStyles.h"

#include "patterns/PatternMath.h"

#include <algorithm>
#include <array>

namespace qv
{

namespace
{

// A positional row, so each entry in buildStyles reads in this field order: phrase weights, fill
// weights, swing, humanize, tail speed, tail acceleration and deceleration, rest, echo and layer
// biases, then cut depth.
struct StyleRow
{
    std::vector<FamilyWeight> phrase;
    std::vector<FamilyWeight> fill;
    float swing, humanize;
    int32_t tailSpeed;
    float tailAcceleration, tailDeceleration, restBias, echoBias, layerBias, cutDepth;
};

AutoStyle makeStyle (const StyleRow& row)
{
    AutoStyle style;
    style.phraseFamilies = row.phrase;
    style.fillFamilies = row.fill;
    style.swing = row.swing;
    style.humanize = row.humanize;
    style.tailSpeed = row.tailSpeed;
    style.tailAcceleration = row.tailAcceleration;
    style.tailDeceleration = row.tailDeceleration;
    style.restBias = row.restBias;
    style.echoBias = row.echoBias;
    style.layerBias = row.layerBias;
    style.cutDepth = row.cutDepth;
    return style;
}

// Family ids: 0 Baby, 1 Forward, 2 Reverse, 4 Transformer, 5 Chirp, 6 Flare, 7 Stab,
// 8 Tear, 9 Scribble, 10 Orbit, 13 Word Cut.
std::array<AutoStyle, 6> buildStyles()
{
    // Row order is the style id: row s is returned for style s and is named by styleNames[s].
    return { {
        makeStyle ({ { { 13, 4.0f }, { 5, 2.5f }, { 0, 2.0f }, { 7, 1.5f }, { 1, 1.5f }, { 4, 0.7f } },
                     { { 6, 2.0f }, { 8, 1.5f }, { 5, 1.5f }, { 9, 1.0f } },
                     0.30f, 0.14f, 2, 0.88f, 0.50f, 0.90f, 1.25f, 0.50f, 1.0f }),
        makeStyle ({ { { 0, 3.0f }, { 5, 3.0f }, { 1, 2.5f }, { 13, 1.5f }, { 7, 2.0f }, { 2, 1.0f }, { 8, 1.2f }, { 4, 1.0f }, { 6, 0.6f } },
                     { { 6, 2.0f }, { 8, 2.0f }, { 9, 1.5f }, { 4, 1.0f } },
                     0.32f, 0.20f, 3, 0.80f, 0.45f, 1.00f, 1.00f, 0.35f, 1.0f }),
        makeStyle ({ { { 6, 3.0f }, { 10, 2.5f }, { 4, 2.5f }, { 8, 2.0f }, { 9, 1.5f }, { 5, 1.5f }, { 7, 1.0f } },
                     { { 9, 2.0f }, { 10, 2.0f }, { 6, 2.0f } },
                     0.08f, 0.10f, 4, 0.92f, 0.70f, 0.45f, 0.50f, 0.25f, 1.0f }),
        makeStyle ({ { { 0, 3.0f }, { 1, 2.0f }, { 2, 2.0f }, { 8, 2.0f }, { 5, 1.2f } },
                     { { 8, 2.0f }, { 0, 1.0f }, { 4, 1.0f } },
                     0.42f, 0.35f, 2, 0.55f, 0.25f, 1.40f, 1.30f, 0.20f, 0.85f }),
        makeStyle ({ { { 4, 2.5f }, { 10, 2.0f }, { 6, 2.0f }, { 5, 2.0f }, { 7, 1.5f }, { 0, 1.0f } },
                     { { 6, 2.0f }, { 10, 2.0f }, { 9, 1.0f } },
                     0.15f, 0.12f, 3, 0.88f, 0.60f, 0.80f, 0.80f, 0.30f, 1.0f }),
        makeStyle ({ { { 7, 3.0f }, { 5, 2.0f }, { 1, 2.0f }, { 4, 1.5f }, { 0, 1.0f }, { 8, 1.0f } },
                     { { 7, 2.0f }, { 4, 2.0f }, { 9, 1.0f } },
                     0.20f, 0.15f, 4, 0.95f, 0.80f, 0.90f, 1.20f, 1.00f, 1.0f }),
    } };
}

// Row i serves amount level i; amounts outside 0..5 get the nearest end row.
constexpr std::array<AutoAmountLevel, 6> amountLevels { {
    { 1, 1, 0x08, 1, 1 }, // Touch
    { 1, 2, 0x0A, 2, 1 }, // Answer
    { 2, 3, 0x0F, 3, 2 }, // Hook
    { 3, 4, 0x0F, 3, 2 }, // Groove
    { 4, 5, 0x0F, 4, 3 }, // Routine
    { 5, 6, 0x0F, 5, 4 }, // Battle
} };

constexpr std::array<const char*, 6> styleNames { "Hook Cut-Up", "Boom Bap", "Battle", "Lo-Fi", "Turntablism", "Cut & Chop" };

} // namespace

const AutoStyle& autoStyleProfile (int32_t style)
{
    static const std::array<AutoStyle, 6> styles = buildStyles();
    // Out-of-range ids are clamped, so -1 gets the first profile and 9 the last, unlike
    // autoStyleName, which gives an empty string for them.
    return styles[(size_t) std::clamp (style, 0, 5)];
}

const char* autoStyleName (int32_t style)
{
    if (style < 0 || style > 5)
        return "";
    return styleNames[(size_t) style];
}

const AutoAmountLevel& autoAmountLevel (int32_t amount)
{
    return amountLevels[(size_t) std::clamp (amount, 0, 5)];
}

int32_t pickWeightedFamily (const std::vector<FamilyWeight>& families, double u)
{
    // An empty list yields family 0 without using u.
    if (families.empty())
        return 0;

    const auto count = (int) families.size();
    // pickCumulative gets u, each entry's weight by index, and count - 1, the last index; the
    // index it returns selects the family id that is returned.
    const int n = pickCumulative<float> (count, u, [&] (int i) { return families[(size_t) i].weight; }, count - 1);
    return families[(size_t) n].family;
}

} // namespace qv
