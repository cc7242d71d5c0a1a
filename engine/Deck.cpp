/*
 * Models one turntable deck sample by sample. A motor ramps toward the nominal speed, and the
 * record's velocity follows it through inertia, a spring toward the hand while touched, nudges, or
 * a pattern's speed curve. Patterns also set gain and echo send, running freely or, for queued
 * events, locked to a beat clock. renderChunk runs the per-sample steps in a fixed order and notes
 * where the source must be read. It then reads the whole chunk at once, fading from the old place
 * after a jump. Commands such as transport, seek, touch, move and queueEvent only change state
 * that the next chunk steps. A deck at rest is recognised bit for bit, so repeated silent chunks
 * skip the stepping.
 */
#include "engine/Deck.h"

#include "engine/EngineCommand.h"
#include "engine/ParamTable.h"
#include "engine/SourceAudio.h"
#include "platform/Assert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace qv
{

namespace
{
using std::numbers::pi;
// One platter turn in seconds of record at speed 1; motor and platter phases advance by speed ×
// period / this.
constexpr double secondsPerRevolution = 1.8;
// A step limit so large that the motor reaches any target in one sample.
constexpr double instantStep = 1.0e9;
constexpr double spring = 69639.92865408651;   // (2 pi 42)^2: a 42 Hz spring
constexpr double damping = 527.7875658030853;  // 2 x 2 pi 42: critically damped
// Below this, a leftover move or nudge is treated as fully delivered.
constexpr double tiny = 1.0e-12;

// Pitch fader spans per range index, as a fraction of speed.
constexpr double pitchRanges[] = { 0.08, 0.16, 0.5, 1.0 };

double fractionalPart (double x) noexcept
{
    return x - std::floor (x);
}

/** The part of a pending amount fed this sample: the step, or the rest when it is no larger. */
double takeStep (double pending, double step) noexcept
{
    return std::abs (pending) <= std::abs (step) ? pending : step;
}

std::uint64_t bits (double v) noexcept  { return std::bit_cast<std::uint64_t> (v); }
std::uint32_t bits (float v) noexcept   { return std::bit_cast<std::uint32_t> (v); }

/** True when every value is +0, bit for bit. */
bool allPositiveZero (const float* values, int n) noexcept
{
    return std::all_of (values, values + n, [] (float v) { return bits (v) == 0; });
}

/** Moves and nudges add up, so what they add up to is kept within one largest move. */
double boundedMotion (double seconds) noexcept
{
    // Example: with many moves queued before the hand catches up, the pending total never exceeds
    // ±largestMotionSeconds.
    return std::clamp (seconds, -largestMotionSeconds, largestMotionSeconds);
}
} // namespace

double deckNominalSpeed (float pitch, float pitchRange, float pitchFine, float rpm45) noexcept
{
    // Example: pitch 0.5 on range index 1 (0.16) with pitchFine 1 gives 1 + 0.08 + 0.01 = 1.09,
    // and 1.4715 with rpm45 on.
    const int index = std::clamp (roundHalfToEven (pitchRange), 0, 3);
    double speed = 1.0 + (double) pitch * pitchRanges[index] + (double) pitchFine * 0.01;
    if (rpm45 >= 0.5f)
        speed *= 1.35;
    return speed;
}

double motorStepLimit (const DeckSettings& s, bool playing, bool braking, double error, double period) noexcept
{
    if (playing)
    {
        // The per-sample step makes a full speed change of 1 take startTime seconds. Within 0.25
        // of the target the step is at least period/0.03, so the last quarter closes in at most
        // 7.5 ms.
        double m = s.startTime > 0.0 ? period / s.startTime : instantStep;
        if (std::abs (error) < 0.25)
            m = std::max (m, period / 0.03);
        return m;
    }

    const double time = braking ? s.brakeTime : s.stopTime;
    // Braking uses brakeTime and a plain stop uses stopTime; a time of 0 stops at once.
    return time > 0.0 ? period / time : instantStep;
}

std::int64_t handMoveSpread (std::int64_t samplesSinceMove, double sampleRate) noexcept
{
    const auto shortest = (std::int64_t) std::floor (sampleRate * 0.002);
    const auto longest = (std::int64_t) std::floor (sampleRate * 0.03);
    // A move is spread over the time since the previous one, bounded to 2–30 ms and at least one
    // sample. At 48 kHz, 50 samples spread over 96 and 5000 over 1440.
    const std::int64_t spread = samplesSinceMove < shortest ? shortest : std::min (samplesSinceMove, longest);
    return std::max<std::int64_t> (spread, 1);
}

//==============================================================================
void Deck::reset (std::int32_t index) noexcept
{
    *this = Deck {};
    deckIndex = index;
}

void Deck::prepare (double rate) noexcept
{
    sampleRate = rate;
    period = 1.0 / rate;
    // One-pole coefficients: the record follows the motor with an 18 ms time constant when playing
    // and 45 ms when not.
    inertiaOn = 1.0 - std::exp (-period / 0.018);
    inertiaOff = 1.0 - std::exp (-period / 0.045);

    // DC blocker pole for a 7 Hz corner; the filter memories are cleared.
    const auto dc = (float) std::exp (-2.0 * pi * 7.0 / rate);
    dcLeft = { dc, 0.0f, 0.0f };
    dcRight = { dc, 0.0f, 0.0f };

    // The pattern fader jumps to its current state with no ramp, so a rate change doesn't fade a
    // playing pattern.
    const float mix = patternPlaying ? 1.0f : 0.0f;
    patternMix = { mix, mix, 0.0f, 0 };
    declickCount = 0;
}

double Deck::sourceDuration() const noexcept
{
    return source != nullptr ? source->duration : 0.0;
}

void Deck::jumpTo (double seconds) noexcept
{
    // A fade starts from where the record is now. A second jump before the first fade has stepped
    // keeps the first fade, so the blend still comes from the place before both jumps.
    if (source != nullptr && declickCount < declickLength)
    {
        declickPosition = position;
        declickVelocity = velocity;
        declickCount = declickLength;
    }
    position = seconds;
}

void Deck::transport (TransportOp op) noexcept
{
    const double duration = sourceDuration();
    const double fullSpeed = settings.reverse ? -settings.nominalSpeed : settings.nominalSpeed;

    switch (op)
    {
        case TransportOp::Play:
            if (source == nullptr)
                return;
            // Play at the end (or at the start when reversed), within 1 ms, starts again from the
            // other end.
            if (settings.reverse ? position <= 0.001 : position >= duration - 0.001)
                jumpTo (settings.reverse ? duration : 0.0);
            playing = true;
            braking = false;
            cueHeld = false;
            return;

        case TransportOp::Stop:
            playing = braking = cueHeld = false;
            return;

        case TransportOp::Toggle:
            transport (playing ? TransportOp::Stop : TransportOp::Play);
            return;

        case TransportOp::Brake:
            if (playing)
            {
                playing = false;
                braking = true;
                cueHeld = false;
            }
            return;

        case TransportOp::CuePress:
            // CuePress has three cases. Playing stops dead at the cue point. Stopped within 5 ms
            // of the cue point starts a cue preview at full speed with no motor ramp. Stopped
            // elsewhere moves the cue point to the current position.
            if (source == nullptr || (playing && cueHeld))
                return;
            if (playing)
            {
                jumpTo (cuePoint);
                playing = braking = false;
                motorSpeed = velocity = 0.0;
            }
            else if (std::abs (position - cuePoint) < 0.005)
            {
                braking = false;
                cueHeld = playing = true;
                velocity = motorSpeed = fullSpeed;
            }
            else
            {
                cuePoint = std::clamp (position, 0.0, duration);
            }
            return;

        case TransportOp::CueRelease:
            // Only a held cue preview is ended; the deck stops and returns to the cue point.
            if (! cueHeld)
                return;
            motorSpeed = velocity = 0.0;
            cueHeld = playing = false;
            jumpTo (cuePoint);
            return;

        case TransportOp::Restart:
            if (source == nullptr)
                return;
            jumpTo (settings.reverse ? duration : 0.0);
            playing = true;
            braking = cueHeld = false;
            return;
    }
}

void Deck::setSource (const SourceAudio* newSource) noexcept
{
    source = newSource;
    position = 0.0;
    cuePoint = 0.0;
    // The new source drops any pattern, running event, shadow and queued events, and the DC and
    // declick history. The playing flag is kept as it was.
    patternPlaying = eventRunning = shadowActive = false;
    queueCount = 0;
    pendingMove = 0.0;
    dcLeft.lastInput = dcLeft.lastOutput = 0.0f;
    dcRight.lastInput = dcRight.lastOutput = 0.0f;
    declickCount = 0;
}

void Deck::resetCursor() noexcept
{
    cursor.reset();
    lastSegment = -1;
}

void Deck::setPattern (const CompiledPattern* newPattern) noexcept
{
    pattern = newPattern;
    // While an event runs only the pointer is swapped; time, cursor and segment tracking carry on.
    if (eventRunning)
        return;

    resetCursor();
    if (newPattern == nullptr)
        patternPlaying = false;
    else if (patternPlaying)
        patternTime = std::fmod (patternTime, newPattern->lengthSeconds);
}

void Deck::seek (double seconds) noexcept
{
    if (! std::isfinite (seconds))
        return;

    const double t = source != nullptr ? std::clamp (seconds, 0.0, source->duration) : 0.0;
    jumpTo (t);
    // While touched, the hand target moves with the jump so the spring doesn't pull the record
    // back.
    if (touching)
    {
        handTarget = t;
        pendingMove = 0.0;
    }
}

void Deck::setCuePoint (double seconds) noexcept
{
    if (std::isfinite (seconds))
        cuePoint = std::clamp (seconds, 0.0, sourceDuration());
}

void Deck::touch (bool on) noexcept
{
    if (on == touching)
        return;

    touching = on;
    pendingMove = 0.0;
    handStep = 0.0;
    if (on)
    {
        // Grabbing starts the spring at the record's current place. The move timer counts as idle,
        // so the first move is spread over the longest time.
        handTarget = position;
        samplesSinceMove = idleMoveSamples;
    }
}

void Deck::move (double seconds) noexcept
{
    if (! std::isfinite (seconds))
        return;

    // A move without a touch grabs the record implicitly.
    if (! touching)
    {
        handTarget = position;
        touching = true;
        handStep = 0.0;
        samplesSinceMove = idleMoveSamples;
        pendingMove = 0.0;
    }

    const auto spread = handMoveSpread (samplesSinceMove, sampleRate);
    pendingMove = boundedMotion (pendingMove + seconds);
    samplesSinceMove = 0;
    // The whole pending amount, not just the new part, is spread over the chosen time.
    handStep = pendingMove / (double) spread;
}

void Deck::nudge (double seconds) noexcept
{
    if (! std::isfinite (seconds))
        return;

    nudgePending = boundedMotion (nudgePending + seconds);
    // A nudge is delivered over 30 ms of samples.
    nudgeStep = nudgePending / (sampleRate * 0.03);
}

// Recovers from a non-finite position or velocity by stopping all hand, nudge and declick motion
// at a finite place.
void Deck::stopRunawayMotion() noexcept
{
    if (! std::isfinite (position))
        position = 0.0;
    if (! std::isfinite (shadowPosition))
        shadowPosition = position;

    velocity = 0.0;
    handTarget = position;
    pendingMove = handStep = 0.0;
    nudgePending = nudgeStep = 0.0;
    declickCount = 0;
}

void Deck::endRunningEvent() noexcept
{
    eventRunning = false;
    // A resume event kept a shadow position moving at motor speed. Ending it puts the record where
    // it would have been had the event not run, unless the hand holds it.
    if (shadowActive)
    {
        shadowActive = false;
        if (! touching)
        {
            jumpTo (shadowPosition);
            velocity = motorSpeed;
        }
    }
}

void Deck::playPattern (bool loop) noexcept
{
    if (pattern == nullptr || source == nullptr)
        return;

    if (eventRunning)
        endRunningEvent();

    patternPlaying = true;
    patternLoop = loop;
    patternTime = 0.0;
    resetCursor();
    if (! touching)
    {
        jumpTo (pattern->anchorSeconds);
        velocity = 0.0;
    }
}

void Deck::stopPattern() noexcept
{
    if (! eventRunning)
        patternPlaying = false;
}

void Deck::queueEvent (const QueuedPatternEvent& event) noexcept
{
    // Events with no pattern, or beyond the circular queue's capacity, are dropped.
    if (event.pattern == nullptr || queueCount >= queueCapacity)
        return;

    queue[(queueHead + queueCount) % queueCapacity] = event;
    ++queueCount;
}

void Deck::clearQueue (bool endRunning) noexcept
{
    queueCount = 0;
    if (endRunning && eventRunning)
    {
        patternPlaying = false;
        endRunningEvent();
    }
}

void Deck::setTempo (double bpm, double offset) noexcept
{
    tempo = bpm;
    gridOffset = offset;
}

void Deck::startQueuedEvent (double phase, const SyncPoint& clock) noexcept
{
    eventSynced = clock.valid;
    // The event's beat origin lies phase beats before the clock, so it starts already phase beats
    // in.
    eventStartBeat = clock.beat - phase;
    eventClockBeat = clock.beat;

    runningEvent = queue[queueHead];
    queueHead = (queueHead + 1) % queueCapacity;
    --queueCount;

    patternPlaying = true;
    patternLoop = false;
    eventRunning = true;
    resetCursor();

    const CompiledPattern& p = *runningEvent.pattern;
    // Phase beats to seconds at the pattern's tempo: 0.1 beat at 120 bpm is 0.05 s; the tempo is
    // at least 1.
    patternTime = std::max (phase, 0.0) * 60.0 / std::max (p.bpm, 1.0);

    // A resume event leaves the record where it is and tracks the untouched timeline in the
    // shadow.
    if (runningEvent.resume)
    {
        shadowPosition = position;
        shadowActive = true;
        return;
    }

    if (! touching)
    {
        // A first segment that drops jumps by itself when the render meets it.
        const bool firstDrops = ! p.segments.empty() && p.segments.front().drop;
        if (! firstDrops)
            jumpTo (p.anchorSeconds);
        velocity = 0.0;
    }
}

void Deck::finishQueuedEvent() noexcept
{
    patternPlaying = false;
    endRunningEvent();
}

DeckStatus Deck::status() const noexcept
{
    DeckStatus s;
    s.position = position;
    s.velocity = velocity;
    s.motorSpeed = motorSpeed;
    s.platterPhase = platterPhase;
    s.motorPhase = motorPhase;
    s.patternTime = patternTime;
    const CompiledPattern* driving = drivingPattern();
    // The length is shown only while a pattern plays; the fader gain is 1 otherwise.
    s.patternLength = patternPlaying && driving != nullptr ? driving->lengthSeconds : 0.0;
    s.cuePoint = cuePoint;
    s.faderGain = patternPlaying ? patternGain : 1.0f;
    s.playing = playing;
    s.touching = touching;
    s.patternPlaying = patternPlaying;
    s.runningEventId = eventRunning ? runningEvent.resourceId : 0;
    s.queuedEvents = queueCount;
    return s;
}

bool Deck::standsStill() const noexcept
{
    // Every motion source, pattern, queue, fade and ramp must be idle for the deck to count as
    // still.
    return ! playing && ! braking && motorSpeed == 0.0 && velocity == 0.0 && ! touching && nudgePending == 0.0
        && ! patternPlaying && ! eventRunning && queueCount == 0 && ! shadowActive && declickCount == 0
        && patternMix.count == 0 && patternMix.current == 0.0f && patternMix.target == 0.0f && patternSend == 0.0f;
}

// Captures, as bits, every value a still chunk could change, so equal rest states mean identical
// chunks.
DeckRestState Deck::restState() const noexcept
{
    DeckRestState s;
    s.source = source;
    s.loop = settings.loop;
    s.playing = playing;
    s.braking = braking;
    s.declickCount = declickCount;
    s.mixCount = patternMix.count;
    s.position = bits (position);
    s.velocity = bits (velocity);
    s.motorSpeed = bits (motorSpeed);
    s.motorPhase = bits (motorPhase);
    s.platterPhase = bits (platterPhase);
    s.patternSend = bits (patternSend);
    s.patternGain = bits (patternGain);
    s.mixCurrent = bits (patternMix.current);
    s.mixTarget = bits (patternMix.target);
    s.mixStep = bits (patternMix.step);
    const DcBlocker* blockers[2] = { &dcLeft, &dcRight };
    std::uint32_t* into[2] = { s.dcLeft, s.dcRight };
    for (int c = 0; c < 2; ++c)
    {
        into[c][0] = bits (blockers[c]->coefficient);
        into[c][1] = bits (blockers[c]->lastInput);
        into[c][2] = bits (blockers[c]->lastOutput);
    }
    return s;
}

//==============================================================================
double Deck::targetMotorSpeed() const noexcept
{
    if (! playing)
        return 0.0;
    return settings.reverse ? -settings.nominalSpeed : settings.nominalSpeed;
}

void Deck::stepMotor() noexcept
{
    const double error = targetMotorSpeed() - motorSpeed;
    // Braking ends once a stopped motor has reached zero.
    if (error == 0.0)
    {
        if (! playing)
            braking = false;
    }
    else
    {
        const double m = motorStepLimit (settings, playing, braking, error, period);
        motorSpeed += std::clamp (error, -m, m);
    }

    motorPhase = fractionalPart (motorPhase + motorSpeed * period / secondsPerRevolution);
}

SyncPoint Deck::ownSyncPoint() const noexcept
{
    SyncPoint p;
    // The deck offers a valid clock only when it plays forward with a source and its timeline runs
    // on the motor. A shadow also counts, as it carries that timeline during a resume event.
    p.valid = source != nullptr && playing && ! settings.reverse
           && (shadowActive || (! touching && ! patternPlaying));
    // Example: position 10 s, grid offset 0.5 s and 120 bpm give beat 19.
    p.beat = ((shadowActive ? shadowPosition : position) - gridOffset) * tempo / 60.0;
    p.speed = std::max (motorSpeed, 0.0);
    return p;
}

void Deck::stepHand() noexcept
{
    if (pendingMove != 0.0)
    {
        const double d = takeStep (pendingMove, handStep);
        handTarget += d;
        pendingMove -= d;
        if (std::abs (pendingMove) < tiny)
            pendingMove = 0.0;
    }

    // Semi-implicit Euler: velocity is updated first, and position moves with the new velocity.
    velocity += period * ((handTarget - position) * spring - velocity * damping);
    position += velocity * period;
    if (samplesSinceMove < idleMoveSamples)
        ++samplesSinceMove;
}

void Deck::stepNudge() noexcept
{
    if (nudgePending == 0.0)
        return;

    const double d = takeStep (nudgePending, nudgeStep);
    nudgePending -= d;
    position += d;
    if (std::abs (nudgePending) < tiny)
        nudgePending = 0.0;
}

void Deck::stepShadow (double duration) noexcept
{
    if (! shadowActive)
        return;

    shadowPosition += motorSpeed * period;
    // Only a looping source wraps the shadow, by one length per sample, and only when longer than
    // 10 ms.
    if (settings.loop && duration > 0.01)
    {
        if (shadowPosition >= duration)
            shadowPosition -= duration;
        else if (shadowPosition < 0.0)
            shadowPosition += duration;
    }
}

void Deck::wrapOrStopAtEnd (double duration) noexcept
{
    // Hand and pattern motion are left unbounded here.
    if (source == nullptr || touching || patternPlaying)
        return;

    if (settings.loop)
    {
        if (duration > 0.01)
        {
            if (position >= duration)
                jumpTo (position - duration);
            else if (position < 0.0 && velocity < 0.0)
                jumpTo (position + duration);
        }
    }
    else if (playing && ! cueHeld)
    {
        // Without a loop, only motor playback that is not a cue preview stops at an edge. The
        // position is clamped to the edge.
        if ((velocity > 0.0 && position >= duration) || (velocity < 0.0 && position <= 0.0))
        {
            position = std::clamp (position, 0.0, duration);
            playing = false;
            motorSpeed = velocity = 0.0;
        }
    }
}

void Deck::planSourceRead (int i, SourceReads& reads) noexcept
{
    if (source == nullptr)
        return;

    const double rate = source->sampleRate;
    // Positions are in source frames and speeds in source frames per output sample, so the read
    // resamples.
    reads.positions[i] = rate * position;
    reads.speeds[i] = rate * velocity * period;

    // A jump fades over from where the record was, which keeps playing at its old speed.
    if (declickCount > 0)
    {
        // Fades are stored compactly with their frame index. The weight falls from 1 to
        // 1/declickLength while the old place keeps moving at its old velocity.
        const int k = reads.fades++;
        reads.fadeFrame[k] = i;
        reads.fadePositions[k] = rate * declickPosition;
        reads.fadeSpeeds[k] = rate * declickVelocity * period;
        reads.fadeWeights[k] = (float) declickCount / (float) declickLength;
        declickPosition += declickVelocity * period;
        --declickCount;
    }
}

void Deck::readSource (int n, SourceReads& reads) noexcept
{
    if (source == nullptr)
    {
        std::fill_n (reads.left, n, 0.0f);
        std::fill_n (reads.right, n, 0.0f);
        return;
    }

    source->readBlock (reads.positions, reads.speeds, n, reads.left, reads.right);

    if (reads.fades == 0)
        return;

    float oldLeft[maxChunk], oldRight[maxChunk];
    // Only the frames with a fade are read a second time, as one compact block.
    source->readBlock (reads.fadePositions, reads.fadeSpeeds, reads.fades, oldLeft, oldRight);

    for (int k = 0; k < reads.fades; ++k)
    {
        const int i = reads.fadeFrame[k];
        const float w = reads.fadeWeights[k];
        reads.left[i] += (oldLeft[k] - reads.left[i]) * w;
        reads.right[i] += (oldRight[k] - reads.right[i]) * w;
    }
}

void Deck::followSyncedEvent (const SyncPoint& clock) noexcept
{
    if (! (eventRunning && eventSynced))
        return;

    if (! clock.valid)
    {
        // Without a clock the event keeps running and advancePatternTime takes over its time.
        eventSynced = false;
        return;
    }

    // A clock never moves half a beat in one sample: a jump that far is the leading deck looping
    // or cueing, and the event carries on from where it was instead of waiting for the old beat.
    const double jump = clock.beat - eventClockBeat;
    if (std::abs (jump) > maxClockStep)
        eventStartBeat += jump;
    eventClockBeat = clock.beat;

    const CompiledPattern& p = *runningEvent.pattern;
    const double t = (clock.beat - eventStartBeat) * 60.0 / std::max (p.bpm, 1.0);
    // Time that went backwards resets the cursor and segment tracking.
    if (patternTime - 1.0e-9 > t)
        resetCursor();
    patternTime = std::max (t, 0.0);
    // A synced event ends when the beat-derived time reaches the pattern's length.
    if (patternTime >= p.lengthSeconds)
        finishQueuedEvent();
}

void Deck::startEventOnGrid (const SyncPoint& clock) noexcept
{
    if (patternPlaying || queueCount == 0 || source == nullptr)
        return;

    if (! clock.valid)
    {
        // With no clock a queued event starts at once, unsynced.
        startQueuedEvent (0.0, clock);
        return;
    }

    const QueuedPatternEvent& head = queue[queueHead];
    const double length = std::max (head.lengthBeats, 0.25);
    const double d = clock.beat - head.offsetBeats;
    // Phase within the event's grid, always 0 to length beats even for a negative d. Example:
    // length 4, offset 0 and beat 8.1 give phase 0.1, so the event starts 0.1 beat in. Beat 9
    // gives 1 and waits.
    const double phase = d - std::floor (d / length) * length;
    if (phase < 0.15)
        startQueuedEvent (phase, clock);
}

Deck::PatternStep Deck::evaluatePattern (const SyncPoint& clock) noexcept
{
    PatternStep step;
    step.pattern = drivingPattern();
    step.active = patternPlaying && step.pattern != nullptr;
    if (! step.active)
        return step;

    step.frame = step.pattern->evaluate (patternTime, deckIndex, cursor);
    if (eventRunning && clock.valid)
        step.speedFactor = std::clamp (clock.speed / std::max (runningEvent.referenceSpeed, 0.05), 0.0, 4.0);

    // Entering a segment that drops moves the record to where the segment starts.
    const auto segment = (std::int64_t) step.frame.segment;
    if (segment != lastSegment)
    {
        const auto& segments = step.pattern->segments;
        if (step.frame.segment < segments.size() && segments[step.frame.segment].drop && ! touching)
            jumpTo (segments[step.frame.segment].startPosition + step.pattern->anchorSeconds);
        lastSegment = segment;
    }
    return step;
}

void Deck::stepPosition (const PatternStep& step) noexcept
{
    if (touching)
    {
        stepHand();
    }
    else if (step.active)
    {
        // Resume events play their speed curve as is; others are scaled by the nominal speed.
        const double scale = eventRunning && runningEvent.resume ? 1.0 : settings.nominalSpeed;
        velocity = step.frame.speed * step.speedFactor * scale;
        position += velocity * period;
    }
    else
    {
        velocity += (motorSpeed - velocity) * (playing ? inertiaOn : inertiaOff);
        if (std::abs (velocity) < 1.0e-9 && motorSpeed == 0.0)
            velocity = 0.0;
        position += velocity * period;
    }
}

bool Deck::advancePatternTime (const PatternStep& step) noexcept
{
    // Synced events take their time from the clock in followSyncedEvent instead.
    if (! step.active || (eventRunning && eventSynced))
        return false;

    patternTime += period * step.speedFactor;
    if (patternTime < step.pattern->lengthSeconds)
        return false;

    // The return value tells renderChunk that the pattern ended this sample, so its send target
    // drops to 0.
    if (eventRunning)
    {
        finishQueuedEvent();
        return true;
    }

    if (! patternLoop)
    {
        patternPlaying = false;
        return true;
    }

    patternTime -= step.pattern->lengthSeconds;
    resetCursor();
    if (! touching)
        jumpTo (step.pattern->anchorSeconds);
    return false;
}

void Deck::renderChunk (float* outLeft, float* outRight, float* outSend, int n,
                        const SyncPoint* syncIn, SyncPoint* syncOut) noexcept
{
    // Pattern fader ramp of 2 ms, at least one sample; the send follows a 3 ms one-pole.
    const std::int32_t rampLength = std::max (1, (int) std::floor (sampleRate * 0.002));
    const auto sendCoefficient = (float) (1.0 - std::exp (-period / 0.003));
    const double duration = sourceDuration();
    TORNADISK_ASSERT (n <= maxChunk);

    // A deck that stands still steps nothing the sync input or the settings outside its rest state
    // could change, so a chunk that starts from the noted rest renders what the noted one did.
    const bool still = standsStill();
    const auto before = still ? restState() : DeckRestState {};
    // Reuses the last silent chunk only for the same length and an identical rest state.
    if (still && rest.chunkLength == n && rest.state == before)
    {
        std::fill_n (outLeft, n, 0.0f);
        std::fill_n (outRight, n, 0.0f);
        std::fill_n (outSend, n, 0.0f);
        if (syncOut != nullptr)
            std::fill_n (syncOut, n, ownSyncPoint());
        return;
    }
    // Any chunk that steps forgets the noted rest until it proves still again.
    rest.chunkLength = 0;

    SourceReads reads;
    float gains[maxChunk];

    for (int i = 0; i < n; ++i)
    {
        // The motor steps first so this sample's sync point carries its new speed.
        stepMotor();

        // The beat clock: the leading deck's when it is valid, else this deck's own.
        const SyncPoint own = ownSyncPoint();
        if (syncOut != nullptr)
            syncOut[i] = own;
        const SyncPoint& clock = syncIn != nullptr && syncIn[i].valid ? syncIn[i] : own;

        followSyncedEvent (clock);
        startEventOnGrid (clock);
        const PatternStep step = evaluatePattern (clock);
        stepPosition (step);
        stepNudge();
        stepShadow (duration);
        const bool patternEnded = advancePatternTime (step);
        wrapOrStopAtEnd (duration);
        // Checked before the platter phase and the read plan so neither takes a non-finite value.
        if (! (std::isfinite (position) && std::isfinite (velocity)))
            stopRunawayMotion();
        platterPhase = fractionalPart (platterPhase + velocity * period / secondsPerRevolution);
        planSourceRead (i, reads);
        // The output fades out as the record slows below 0.04 of normal speed.
        const float stopFade = smoothStep ((float) std::min (std::abs (velocity) / 0.04, 1.0));

        // The pattern's fader fades in and out over 2 ms; its echo send is smoothed over 3 ms.
        patternMix.setTarget (patternPlaying ? 1.0f : 0.0f, rampLength);
        const float mix = patternMix.next();
        float sendTarget = 0.0f;
        if (step.active)
        {
            patternGain = step.frame.gain;
            sendTarget = patternEnded ? 0.0f : step.frame.send;
        }
        patternSend += (sendTarget - patternSend) * sendCoefficient;
        outSend[i] = patternSend;

        // The pattern's gain is blended in by its fader: mix 0 leaves gain 1 and mix 1 gives
        // patternGain.
        gains[i] = ((patternGain - 1.0f) * mix + 1.0f) * stopFade;
    }

    // The source is read for the whole chunk at once, now that its path is known.
    readSource (n, reads);

    for (int i = 0; i < n; ++i)
    {
        outLeft[i] = gains[i] * dcLeft.process (reads.left[i]);
        outRight[i] = gains[i] * dcRight.process (reads.right[i]);
    }

    // A rest is noted only when the chunk started still, changed no rest value, and wrote +0
    // everywhere.
    if (still && restState() == before && allPositiveZero (outLeft, n) && allPositiveZero (outRight, n)
        && allPositiveZero (outSend, n))
        rest = { n, before };
}

} // namespace qv
