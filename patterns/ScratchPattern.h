#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv
{

/** Motion shape of one stroke. Values other than these compile like Hold. */
enum class PatternEventKind : std::uint8_t
{
    Stroke = 0, // raised-cosine ramp-up and ramp-down around a constant plateau
    Hold = 1,   // the record stands still
    Glide = 2   // constant speed after a short ramp-up, no ramp-down
};

/** What the crossfader does during a stroke. Values above Clicks add no fader change. */
enum class CutMode : std::uint8_t
{
    Open = 0,
    Closed = 1,
    OpenThenClosed = 2, // closes at the fraction cutParam of the stroke
    ClosedThenOpen = 3, // opens at the fraction cutParam of the stroke
    Transformer = 4,    // cutParam open/close pairs
    Clicks = 5          // open with cutParam short closures
};

/** One timed stroke of a pattern. Times are in beats, positions in seconds of source relative to the anchor. */
struct PatternEvent
{
    double start = 0.0;
    double duration = 0.0;
    double from = 0.0;
    double to = 0.0;
    double pitch = 0.0;
    PatternEventKind kind = PatternEventKind::Stroke;
    CutMode cut = CutMode::Open;
    float cutParam = 0.0f;
    float accel = 0.5f;
    float decel = 0.5f;
    float accent = 1.0f;
    std::uint8_t deckMask = 3;
    bool drop = false;
    float echo = 0.0f;
};

bool operator== (const PatternEvent& a, const PatternEvent& b) noexcept;
inline bool operator!= (const PatternEvent& a, const PatternEvent& b) noexcept { return ! (a == b); }

/** A tempo-free scratch pattern: what the record and the faders do over a few beats. */
struct ScratchPattern
{
    std::int32_t family = 0;
    std::uint32_t seed = 0;
    double lengthBeats = 4.0;
    double anchor = 0.0;
    float closedLevel = 0.0f;
    std::vector<PatternEvent> events;
};

/** Field-by-field comparison; numbers compare exactly, so a NaN never equals. */
bool operator== (const ScratchPattern& a, const ScratchPattern& b) noexcept;
inline bool operator!= (const ScratchPattern& a, const ScratchPattern& b) noexcept { return ! (a == b); }

/** One stretch of platter motion in pattern time (seconds). */
struct MotionSegment
{
    double start = 0.0;
    double end = 0.0;
    double speed = 0.0;
    double rampUp = 0.0;
    double rampDown = 0.0;
    double startPosition = 0.0;
    PatternEventKind kind = PatternEventKind::Hold;
    bool drop = false;

    /** Platter speed t seconds after the segment's start. */
    double velocityAt (double t) const noexcept;

    /** Distance travelled from the segment's start after t seconds (the integral of velocityAt). */
    double positionAt (double t) const noexcept;
};

/** One step of a fader or send curve: from time on, the value holds until the next point. */
struct CurvePoint
{
    double time = 0.0;
    float value = 0.0f;
};

using Curve = std::vector<CurvePoint>;

/** Appends a step to a curve, merging points closer than 1 ns and dropping steps that change nothing. */
void addCurvePoint (Curve& curve, double t, float v);

/** What one evaluation of a compiled pattern gives for one deck. */
struct PatternFrame
{
    double speed = 0.0;
    float gain = 1.0f;
    float send = 0.0f;
    std::uint64_t segment = 0;
};

/** Forward-only indexes into a compiled pattern; reset whenever pattern time jumps back. */
struct PatternCursor
{
    std::uint64_t segment = 0;
    std::uint64_t gain[2] = { 0, 0 };
    std::uint64_t send[2] = { 0, 0 };

    void reset() noexcept { *this = PatternCursor {}; }
};

class CompiledPattern;
using CompiledPatternPtr = std::shared_ptr<const CompiledPattern>;

/** Binds a pattern to a tempo and a source length. Never returns null. */
CompiledPatternPtr compilePattern (const ScratchPattern& pattern, double bpm, double sourceSeconds);

/** A pattern bound to a tempo: platter motion plus per-deck fader and echo-send curves.
    Only compilePattern creates one, and nothing changes it afterwards, so it may be read
    from several threads at once. Every curve holds at least one point, the first at time 0. */
class CompiledPattern
{
public:
    CompiledPattern (const CompiledPattern&) = delete;
    CompiledPattern& operator= (const CompiledPattern&) = delete;

    /** Speed, gain and send of a deck (0 = A, 1 = B; only the lowest bit counts) at time seconds.
        Amortised constant time as long as time never goes back without a cursor reset.
        Never allocates, locks or throws. */
    PatternFrame evaluate (double time, int deck, PatternCursor& cursor) const noexcept;

    ScratchPattern pattern;
    double lengthSeconds = 0.01;
    double anchorSeconds = 0.0;
    double bpm = 120.0;
    double minPosition = 0.0;
    double maxPosition = 0.0;
    std::vector<MotionSegment> segments;
    std::array<Curve, 2> gainCurves;
    std::array<Curve, 2> sendCurves;

private:
    CompiledPattern() = default;

    /** Fills a span without strokes: a standing segment, closed faders and no echo send. */
    void appendGap (double from, double to, double position, float closedLevel);

    friend class PatternCompiler;
};

} // namespace qv
