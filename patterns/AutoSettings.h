#pragma once

#include "patterns/SourceMarker.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qv
{

/** Everything the AUTO planner works from. Copied by value: the controller builds a fresh one
    when it plans and a render job keeps its own. Out-of-range values are clamped where used. */
struct AutoSettings
{
    int32_t style = 0;     // AutoStyleId
    int32_t routing = 0;   // 0 Over the Beat, 1 Fills, 2 Beat + Fills, 3 Solo
    int32_t chopOrder = 0; // 0 In Order, 1 Random, 2 Best Cuts
    float energy = 0.55f;
    float variety = 0.45f;
    float space = 0.4f;
    float fx = 0.45f;
    int32_t phraseBars = 2; // 1, 2 or 4
    int32_t fillEvery = 4;  // 2, 4 or 8
    int32_t amount = 2;     // amount level 0..5
    uint32_t seed = 1;      // the take seed; every random choice of the performance derives from it
    double bpm = 90.0;      // tempo of the beat the performance follows
    double rate = 1.0;      // the beat deck's playback speed factor
    double sourceSeconds = 0.0;
    std::vector<SourceMarker> sounds;
    std::vector<SourceMarker> cuts;
    std::array<float, 16> accents {}; // per sixteenth: onset strength of the beat, largest 1

    /** The tempo at which the beat is heard and AUTO patterns are compiled. */
    double effectiveBpm() const;

    /** Which entry of cuts the n-th chop of the performance uses. */
    int32_t chopIndex (int64_t n) const;

    /** Whether phrase contains a fill bar. */
    bool isFillBar (int64_t phrase) const;
};

/** Field-by-field comparison: numbers exactly (a NaN never equals), the sound and cut lists
    and the accent weights element by element. */
bool operator== (const AutoSettings& a, const AutoSettings& b) noexcept;
inline bool operator!= (const AutoSettings& a, const AutoSettings& b) noexcept { return ! (a == b); }

/** Bars per phrase, clamped to 1..4. */
int32_t phraseLengthBars (const AutoSettings& settings);

/** Whether absolute bar b is the last bar of a block of fillEvery bars (max (fillEvery, 1)). */
bool isFillBarNumber (int64_t bar, int32_t fillEvery);

} // namespace qv
