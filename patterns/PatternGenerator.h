#pragma once

#include "patterns/ScratchPattern.h"
#include "patterns/SourceMarker.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv
{

/** The dimensions the random amount may vary; each is a bit of GeneratorSettings::randomDimensions. */
enum class RandomDimension : std::uint32_t
{
    PatternFamily = 0,
    Density = 1,
    StrokeLength = 2,
    StrokeCount = 3,
    Timing = 4,
    Spacing = 5,
    Direction = 6,
    Speed = 7,
    Pitch = 8,
    CutPattern = 9,
    SourceOffset = 10,
    Repetitions = 11,
    Swing = 12,
    Humanize = 13,
    Crossfader = 14,
    DeckAssignment = 15
};

constexpr std::uint32_t dimensionBit (RandomDimension d) noexcept { return 1u << static_cast<std::uint32_t> (d); }

/** Every dimension but deck assignment (the last one). */
inline constexpr std::uint32_t defaultRandomDimensions = dimensionBit (RandomDimension::DeckAssignment) - 1u;

/** Everything the generator reads: the SCRATCH dials, the tempo, the seed and what analysis found.
    The defaults are those of the dials. */
struct GeneratorSettings
{
    std::int32_t family = 0;
    float scratchAmount = 0.75f;
    std::int32_t speedChoice = 2;  // "1/4x", "1/2x", "1x", "2x", "4x"
    float acceleration = 0.55f;
    float deceleration = 0.45f;
    float strokeLength = 0.32f;    // seconds of source of a full stroke
    std::int32_t strokeCount = 2;
    float direction = 0.0f;        // -1 favours backwards, +1 forwards
    bool reverse = false;
    float cut = 1.0f;              // the closed level is 1 - cut
    float density = 1.0f;
    float humanize = 0.15f;
    float swing = 0.0f;
    float pitchRange = 0.0f;       // semitones
    float startOffset = 0.0f;
    std::int32_t lengthChoice = 2; // "1 beat", "2 beats", "1 bar", "2 bars", "4 bars"
    float randomAmount = 0.35f;
    std::int32_t targetDeck = 0;   // 0 deck A, 1 deck B, 2 both
    std::uint32_t seed = 1;
    std::uint32_t randomDimensions = defaultRandomDimensions;
    bool autoStroke = true;
    std::int32_t sample = 1;       // 0 none, k the k-th detected sound
    double bpm = 120.0;
    double sourceSeconds = 0.0;
    std::vector<double> transients;
    std::vector<SourceMarker> sounds;
};

/** Field-by-field comparison; numbers compare exactly (a NaN never equals), lists element by element. */
bool operator== (const GeneratorSettings& a, const GeneratorSettings& b) noexcept;
inline bool operator!= (const GeneratorSettings& a, const GeneratorSettings& b) noexcept { return ! (a == b); }

/** Metrical weight of a start in beats: 1 on a bar's downbeat, 0.9 on other beats, 0.7 on half
    beats, 0.5 on quarter positions and 0.3 elsewhere. */
double strokePriority (double beat) noexcept;

/** A start moved by swing: within each pair of grid steps, the first step is stretched by
    share and the second shrunk by it. */
double swungStart (double start, double grid, double share) noexcept;

/** Turns the settings into a pattern. Deterministic: the same settings give the same pattern, bit for bit.
    Never fails; every input is clamped. */
ScratchPattern generatePattern (const GeneratorSettings& settings);

/** The most events generatePattern gives for any settings, derived from its caps: 128 cycles
    (16 beats of a Stab's half-unit cycle at 4x) of at most 64 laid-out strokes (a Scribble's
    two shapes of eight wobbles, repeated four times for eight strokes), each followed by at most
    one silent hold (spacing, or the rest after a whole sound), and one more hold wherever the
    speed limit cuts a slow stroke short, which takes a stroke of over 0.22 s: at most 220 in the
    48 s of 16 beats at 20 BPM. 16,604 in all. Any thread. */
std::size_t mostPatternEvents();

} // namespace qv
