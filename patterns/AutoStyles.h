#pragma once

#include <cstdint>
#include <vector>

namespace qv
{

/** The AUTO style, equal to the choice index of "auto.style". */
enum class AutoStyleId : int32_t
{
    HookCutUp = 0,
    BoomBap = 1,
    Battle = 2,
    LoFi = 3,
    Turntablism = 4,
    CutAndChop = 5
};

/** One entry of a weighted list of stroke families. */
struct FamilyWeight
{
    int32_t family = 0;  // a StrokeFamilyId
    float weight = 0.0f; // relative weight
};

/** How a style flavours an AUTO performance. */
struct AutoStyle
{
    std::vector<FamilyWeight> phraseFamilies; // favoured families in ordinary bars
    std::vector<FamilyWeight> fillFamilies;   // favoured families in fill bars and generated tails
    float swing = 0.0f;                       // odd sixteenths pushed late by swing x 0.33 of a sixteenth
    float humanize = 0.0f;                    // looseness of timing, speed and accents
    int32_t tailSpeed = 2;                    // speed choice of a generated tail (index of "gen.speed")
    float tailAcceleration = 0.5f;
    float tailDeceleration = 0.5f;
    float restBias = 1.0f;  // scales the chance that an ordinary bar rests
    float echoBias = 1.0f;  // scales the chance of an echo-out at the end of a four-bar group
    float layerBias = 0.0f; // scales the chance that a step plays another sound than the bar's main one
    float cutDepth = 1.0f;  // the closed fader level is 1 - cutDepth
};

/** The profile of a style; the index is clamped to 0..5. */
const AutoStyle& autoStyleProfile (int32_t style);

/** The display name of a style, or "" outside 0..5. */
const char* autoStyleName (int32_t style);

/** What one level of "auto.amount" allows. */
struct AutoAmountLevel
{
    int32_t minLevel = 1;   // lowest routine level of ordinary bars
    int32_t maxLevel = 1;   // highest routine level of ordinary bars
    uint8_t barMask = 0x0F; // bit k set: bar k of every four-bar group may play
    int32_t fillLevel = 1;  // fills use routine levels fillLevel - 2 .. fillLevel + 1
    int32_t chopsPerBar = 1;
};

/** The row of an amount level; the amount is clamped to 0..5. */
const AutoAmountLevel& autoAmountLevel (int32_t amount);

/** Walks a weighted family list in order with u in [0, 1) and returns the family chosen.
    The weights are summed in single precision; an empty list gives family 0. */
int32_t pickWeightedFamily (const std::vector<FamilyWeight>& families, double u);

} // namespace qv
