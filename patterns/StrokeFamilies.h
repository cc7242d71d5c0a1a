#pragma once

#include "patterns/ScratchPattern.h"

#include <cstdint>
#include <vector>

namespace qv
{

/** The stroke families, the values of "gen.family". */
enum class StrokeFamilyId : std::int32_t
{
    Baby = 0,
    Forward = 1,
    Reverse = 2,
    FwdRev = 3,
    Transformer = 4,
    Chirp = 5,
    Flare = 6,
    Stab = 7,
    Tear = 8,
    Scribble = 9,
    Orbit = 10,
    Combo = 11,
    Random = 12,
    WordCut = 13
};

inline constexpr int strokeFamilyCount = 14;

/** How the generator's stroke count acts on a family. */
enum class StrokeCountMode : std::uint8_t
{
    Repeats = 0,  // the shape repeats so a cycle holds about that many moving strokes
    CutCount = 1, // the count times countFactor sets the transformer pairs or clicks
    Parts = 2     // each forward stroke is broken into that many parts
};

/** One point of a family's shape; times in shape units. */
struct StrokeShape
{
    float start = 0.0f;
    float length = 0.0f;
    PatternEventKind kind = PatternEventKind::Stroke;
    float speed = 0.0f; // signed share of the full stroke reach
    CutMode cut = CutMode::Open;
    float cutParam = 0.0f;
    std::int32_t wobbles = 0;    // back-and-forth sub-strokes (Scribble) when at least 1
    float wobbleDepth = 0.0f;    // extra travel of each sub-stroke, share of the reach
    bool wholeSound = false;     // plays the whole selected sound at its natural speed
};

/** One named scratch technique: the repeating shape of one cycle and its fader behaviour. */
struct StrokeFamily
{
    std::int32_t id = 0;
    float cycleUnits = 1.0f;
    StrokeCountMode countMode = StrokeCountMode::Repeats;
    std::int32_t countFactor = 1;
    std::vector<StrokeShape> shape;
    const char* description = "";
};

/** The constant row of a family; ids below 0 give Baby, ids above 13 give Word Cut. */
const StrokeFamily& strokeFamily (std::int32_t id);

/** The family's display name, or "?" outside 0..13. */
const char* strokeFamilyName (std::int32_t id) noexcept;

} // namespace qv
