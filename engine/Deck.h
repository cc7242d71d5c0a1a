#pragma once

#include "engine/EngineCommand.h"
#include "patterns/ScratchPattern.h"

#include <cstdint>

namespace qv
{

struct SourceAudio;


/** Motor and platter settings of a deck, derived from its parameters. */
struct DeckSettings
{
    double nominalSpeed = 1.0;
    bool reverse = false;
    bool loop = false;
    double startTime = 0.12;   ///< seconds from rest to speed 1
    double stopTime = 0.35;    ///< seconds from speed 1 to rest
    double brakeTime = 2.0;    ///< seconds from speed 1 to rest while braking
};

/** The smooth step 3f^2 - 2f^3 of f in [0, 1], for the fades that follow a platter's speed. */
constexpr float smoothStep (float f) noexcept
{
    return (3.0f - 2.0f * f) * f * f;
}

/** Nominal platter speed for a pitch (-1..1 of the range), a pitch range choice (0..3),
    a fine pitch (percent) and the 45 RPM switch. */
double deckNominalSpeed (float pitch, float pitchRange, float pitchFine, float rpm45) noexcept;

/** Largest change of the motor speed in one sample of the given period. */
double motorStepLimit (const DeckSettings& settings, bool playing, bool braking, double error, double period) noexcept;

/** Samples over which a hand move is spread, given the samples since the previous move:
    at least 2 ms, at most 30 ms. */
std::int64_t handMoveSpread (std::int64_t samplesSinceMove, double sampleRate) noexcept;

/** One pattern event waiting in a deck's queue. */
struct QueuedPatternEvent
{
    const CompiledPattern* pattern = nullptr;
    std::int64_t resourceId = 0;
    double lengthBeats = 8.0;
    double offsetBeats = 0.0;
    double referenceSpeed = 1.0;
    bool resume = false;
};

/** One sample of a deck's beat clock, handed from the leading deck to the other. */
struct SyncPoint
{
    double beat = 0.0;
    double speed = 0.0;
    bool valid = false;
};

/** What a deck shows of itself after a block. */
struct DeckStatus
{
    double position = 0.0;
    double velocity = 0.0;
    double motorSpeed = 0.0;
    double platterPhase = 0.0;
    double motorPhase = 0.0;
    double patternTime = 0.0;
    double patternLength = 0.0;
    double cuePoint = 0.0;
    float faderGain = 1.0f;
    bool playing = false;
    bool touching = false;
    bool patternPlaying = false;
    std::int64_t runningEventId = 0;
    std::int32_t queuedEvents = 0;
};

/** A linear ramp over a fixed number of samples. */
struct ControlRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::int32_t count = 0;

    /** Glides to v over n samples (at once when n is 0); nothing when v is already the target. */
    void setTarget (float v, std::int32_t n) noexcept
    {
        if (v == target)
            return;
        target = v;
        if (n > 0)
        {
            count = n;
            step = (v - current) / (float) n;
        }
        else
        {
            current = v;
            count = 0;
        }
    }

    /** Jumps to the target. */
    void settle() noexcept
    {
        current = target;
        step = 0.0f;
        count = 0;
    }

    /** Advances one sample and returns the value. */
    float next() noexcept
    {
        if (count > 0)
        {
            current += step;
            if (--count == 0)
                current = target;
        }
        return current;
    }
};

/** First-order DC blocker of one channel. */
struct DcBlocker
{
    float coefficient = 0.9995f;
    float lastInput = 0.0f;
    float lastOutput = 0.0f;

    float process (float x) noexcept
    {
        const float y = x - lastInput + coefficient * lastOutput;
        lastInput = x;
        lastOutput = y;
        return y;
    }
};

/** The part of a deck's state that a chunk rendered while the deck stands still may write, bit
    for bit, with the source it reads. */
struct DeckRestState
{
    const SourceAudio* source = nullptr;
    bool loop = false, playing = false, braking = false;
    std::int32_t declickCount = 0, mixCount = 0;
    std::uint64_t position = 0, velocity = 0, motorSpeed = 0, motorPhase = 0, platterPhase = 0;
    std::uint32_t patternSend = 0, patternGain = 0, mixCurrent = 0, mixTarget = 0, mixStep = 0;
    std::uint32_t dcLeft[3] {}, dcRight[3] {};

    bool operator== (const DeckRestState&) const = default;
};

/** One turntable: motor, platter with inertia, the hand as a stiff spring, nudge, transport
    with a cue point, and pattern playback (its own pattern or queued events on the beat grid
    of the other deck). A plain value that holds only borrowed pointers; it never allocates or
    locks, and renders at most 32 samples per call in 64-bit motion arithmetic. */
struct Deck
{
    static constexpr int maxChunk = 32;
    static constexpr int queueCapacity = 16;
    static constexpr std::int32_t declickLength = 128;
    static constexpr std::int64_t idleMoveSamples = 1 << 20;
    static constexpr double maxClockStep = 0.5;  // beats a synced clock may move in one sample

    const SourceAudio* source = nullptr;
    const CompiledPattern* pattern = nullptr;
    DeckSettings settings;
    std::int32_t deckIndex = 0;
    double sampleRate = 48000.0;
    double period = 1.0 / 48000.0;
    double tempo = 120.0;
    double gridOffset = 0.0;
    double position = 0.0;
    double velocity = 0.0;
    double motorSpeed = 0.0;
    bool playing = false;
    bool braking = false;
    bool cueHeld = false;
    double cuePoint = 0.0;
    double platterPhase = 0.0;
    double motorPhase = 0.0;
    double inertiaOn = 0.0;
    double inertiaOff = 0.0;
    bool touching = false;
    double handTarget = 0.0;
    double pendingMove = 0.0;
    double handStep = 0.0;
    std::int64_t samplesSinceMove = idleMoveSamples;
    double nudgePending = 0.0;
    double nudgeStep = 0.0;
    bool patternPlaying = false;
    bool patternLoop = true;
    double patternTime = 0.0;
    PatternCursor cursor;
    std::int64_t lastSegment = -1;
    float patternGain = 1.0f;
    float patternSend = 0.0f;
    QueuedPatternEvent queue[queueCapacity];
    std::int32_t queueHead = 0;
    std::int32_t queueCount = 0;
    bool eventRunning = false;
    bool eventSynced = false;
    double eventStartBeat = 0.0;
    double eventClockBeat = 0.0;  // the clock's beat one sample ago, while a synced event runs
    QueuedPatternEvent runningEvent;
    bool shadowActive = false;
    double shadowPosition = 0.0;
    ControlRamp patternMix;
    DcBlocker dcLeft, dcRight;
    std::int32_t declickCount = 0;
    double declickPosition = 0.0;
    double declickVelocity = 0.0;

    /** A chunk rendered in full while the deck stood still, that rendered silence and left the
        deck as it found it: every later chunk of that length from the same state does the same,
        so it only writes the silence (chunkLength 0: none noted). */
    struct Rest
    {
        std::int32_t chunkLength = 0;
        DeckRestState state;
    } rest;

    /** Every field back to its initial value; index 0 is deck A, 1 deck B. */
    void reset (std::int32_t index) noexcept;

    /** Readies the deck for a sample rate, keeping its transport, positions and queue. */
    void prepare (double rate) noexcept;

    void jumpTo (double seconds) noexcept;
    void transport (TransportOp op) noexcept;
    void setSource (const SourceAudio* newSource) noexcept;
    void setPattern (const CompiledPattern* newPattern) noexcept;
    void seek (double seconds) noexcept;
    void setCuePoint (double seconds) noexcept;
    void touch (bool on) noexcept;
    void move (double seconds) noexcept;
    void nudge (double seconds) noexcept;
    void playPattern (bool loop) noexcept;
    void stopPattern() noexcept;
    void queueEvent (const QueuedPatternEvent& event) noexcept;
    void clearQueue (bool endRunning) noexcept;
    void setTempo (double bpm, double offset) noexcept;

    /** Renders n (at most 32) samples of output and pattern send. The leading deck writes its
        beat clock to syncOut; the other deck follows syncIn. Either may be null. */
    void renderChunk (float* outLeft, float* outRight, float* outSend, int n,
                      const SyncPoint* syncIn, SyncPoint* syncOut) noexcept;

    void startQueuedEvent (double phase, const SyncPoint& clock) noexcept;
    void finishQueuedEvent() noexcept;

    DeckStatus status() const noexcept;

    /** Nothing moves the record: no motor, hand, nudge, pattern, queued or running event, jump
        fade or pattern send. A chunk then changes the state in restState() at most. */
    bool standsStill() const noexcept;

    DeckRestState restState() const noexcept;

    double sourceDuration() const noexcept;
    bool hasEvents() const noexcept { return eventRunning || queueCount > 0; }

    /** The pattern now driving the deck: the running event's, else the deck's own. */
    const CompiledPattern* drivingPattern() const noexcept { return eventRunning ? runningEvent.pattern : pattern; }

private:
    struct PatternStep
    {
        const CompiledPattern* pattern = nullptr;
        bool active = false;
        double speedFactor = 1.0;
        PatternFrame frame;
    };

    void followSyncedEvent (const SyncPoint& clock) noexcept;
    void startEventOnGrid (const SyncPoint& clock) noexcept;
    PatternStep evaluatePattern (const SyncPoint& clock) noexcept;
    void stepPosition (const PatternStep& step) noexcept;
    bool advancePatternTime (const PatternStep& step) noexcept;
    double targetMotorSpeed() const noexcept;
    void stepMotor() noexcept;
    SyncPoint ownSyncPoint() const noexcept;
    void endRunningEvent() noexcept;

    /** A position or velocity that is no longer a number (from values no command should carry)
        stops the platter where it was, or at 0, and drops every pending move and nudge. */
    void stopRunawayMotion() noexcept;
    void resetCursor() noexcept;
    void stepHand() noexcept;
    void stepNudge() noexcept;
    void stepShadow (double duration) noexcept;
    void wrapOrStopAtEnd (double duration) noexcept;

    /** Where a chunk reads its source: one frame per output sample, and the frames of a
        declick fading out after a jump. */
    struct SourceReads
    {
        double positions[maxChunk];
        double speeds[maxChunk];
        float left[maxChunk];
        float right[maxChunk];
        int fades = 0;
        int fadeFrame[maxChunk];
        double fadePositions[maxChunk];
        double fadeSpeeds[maxChunk];
        float fadeWeights[maxChunk];
    };

    void planSourceRead (int i, SourceReads& reads) noexcept;
    void readSource (int n, SourceReads& reads) noexcept;
};

} // namespace qv
