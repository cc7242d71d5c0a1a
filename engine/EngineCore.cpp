/*
 * Runs the two-deck mixer. One trivially copyable object holds the parameters, decks, channel
 * strips, drive and crush, vinyl noise, echo, reverb, slicer and gain ramps. apply takes one
 * command at a time. It writes a parameter or forwards the command to a deck or the slicer, and
 * refreshes the derived deck or slicer settings at once. render cuts each block at multiples of
 * chunkSize in sampleCounter; at each boundary updateControls re-reads the parameters into ramp
 * targets that glide over about 8 ms. renderChunk renders both decks, plays the slicer into deck
 * A's buffers and mixes sample by sample into the main and cue outputs, skipping echo and reverb
 * work while they rest in silence.
 */
#include "engine/EngineCore.h"

#include "engine/EngineCommand.h"
#include "engine/ParamTable.h"
#include "engine/SourceAudio.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace qv
{

// A member with a non-trivial copy, such as a container, makes this fail to compile.
static_assert (std::is_trivially_copyable_v<EngineCore>, "a take copies the core byte for byte");

namespace
{
// Seven echo lengths in beats, selected by the rounded FxEchoTime value; echoDelaySamples clamps
// the index to 0..6 to match this count.
constexpr double echoBeats[] = { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 4.0 };

bool isOn (float v) noexcept
{
    // Switch-like parameters count as on from 0.5 upward.
    return v >= 0.5f;
}

/** Fader law: 0 dB at 0.8, squared. */
float faderGain (float v) noexcept
{
    // The value is clamped before scaling, so the gain stays between 0 and 1.5625. Examples: 0.8
    // gives 1, 0.4 gives 0.25, and 1.0 gives 1.5625.
    const float g = std::clamp (v, 0.0f, 1.0f) / 0.8f;
    return g * g;
}

void raise (float& meter, float v) noexcept
{
    // Peak hold: a meter only rises here, by the absolute sample value.
    meter = std::max (meter, std::abs (v));
}
} // namespace

float echoDelaySamples (float echoTimeChoice, double bpm, double nominalSpeed, double sampleRate) noexcept
{
    // The index is rounded half to even, so 2.5 picks index 2. Example: choice 3 (1 beat) at 120
    // BPM, speed 1 and 48 kHz gives 60 / 120 × 48000 = 24000 samples; at speed 2 it gives 12000.
    // The 0.25 floor on the absolute speed keeps a stopped or reversed deck from dividing by zero.
    const int index = std::clamp (roundHalfToEven (echoTimeChoice), 0, 6);
    return (float) (echoBeats[index] * 60.0 / (std::max (std::abs (nominalSpeed), 0.25) * bpm) * sampleRate);
}

//==============================================================================
EngineCore::EngineCore() noexcept
{
    // The decks are reset first, because prepare and the updates it calls read deck state.
    decks[0].reset (0);
    decks[1].reset (1);

    const ParamInfo* table = paramTable();
    // The parameters must hold their defaults before prepare, which reads them through
    // updateDeckSpeed and updateControls.
    for (int i = 0; i < numParams; ++i)
        parameters[i] = table[i].defaultValue;

    // A default rate lets the core render before any host calls prepare.
    prepare (48000.0);
}

float EngineCore::value (ParamId id) const noexcept
{
    return parameters[paramIndex (id)];
}

float EngineCore::deckValue (int deck, ParamId deckARow) const noexcept
{
    return value (deckParam (deckARow, deck));
}

std::int32_t EngineCore::rampSamples() const noexcept
{
    // 8 ms in whole samples: 384 at 48 kHz, and 352 at 44.1 kHz (352.8 floored).
    return (std::int32_t) std::floor (sampleRate * 0.008);
}

void EngineCore::prepare (double rate) noexcept
{
    // The negated test also catches NaN, so NaN, zero and negative rates all fall back to 48 kHz.
    if (! (rate > 0.0))
        rate = 48000.0;
    sampleRate = rate;

    for (auto& deck : decks)
        deck.prepare (rate);

    for (auto& strip : strips)
    {
        strip.sampleRate = rate;
        strip.clearState();
        strip.design (0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    }

    for (int d = 0; d < 2; ++d)
    {
        // Clears the smoothed controls and the crusher's sample-and-hold.
        driveCrush[d] = DriveCrushState {};
        vinylNoise[d].sampleRate = rate;
        // The deck speed must be known before updateControls, whose echo delay reads nominalSpeed.
        updateDeckSpeed (d);
    }

    echo.prepare (rate);
    reverb.prepare (rate);
    // Clearing both flags makes the first chunk check the echo for silence. The reverb waits for
    // reverbLookInterval quiet inputs before it checks.
    echoResting = reverbResting = false;
    reverbQuietInputs = 0;

    slicer.sampleRate = rate;
    slicer.silence();

    updateSlicerSettings();
    // updateControls sets new ramp targets; the settle loop below then makes each ramp jump to its
    // target.
    updateControls();

    // Nothing glides after a prepare.
    for (auto& ramp : ramps)
        ramp.settle();
    // Drive and crush normally close 30% of the gap per chunk, so they are set directly to their
    // parameters here.
    for (int d = 0; d < 2; ++d)
    {
        driveCrush[d].drive = deckValue (d, ParamId::DeckADrive);
        driveCrush[d].crush = deckValue (d, ParamId::DeckACrush);
    }
    // Uses the echoDelay just computed by updateControls, so the echo starts at its delay instead
    // of gliding to it.
    echo.settle (echoDelay);
}

void EngineCore::updateDeckSpeed (int d) noexcept
{
    auto& s = decks[d].settings;
    // Speed and motion settings are refreshed here, and also on every SetParam for the deck's
    // rows, so they change without waiting for a chunk boundary.
    s.nominalSpeed = deckNominalSpeed (deckValue (d, ParamId::DeckAPitch),
                                       deckValue (d, ParamId::DeckAPitchRange),
                                       deckValue (d, ParamId::DeckAPitchFine),
                                       deckValue (d, ParamId::DeckARpm45));
    s.reverse = isOn (deckValue (d, ParamId::DeckAReverse));
    s.loop = isOn (deckValue (d, ParamId::DeckALoop));
    s.startTime = deckValue (d, ParamId::DeckAStartTime);
    s.stopTime = deckValue (d, ParamId::DeckAStopTime);
    s.brakeTime = deckValue (d, ParamId::DeckABrakeTime);
}

void EngineCore::updateSlicerSettings() noexcept
{
    slicer.baseNote = roundHalfToEven (value (ParamId::SlicerBaseNote));
    slicer.gate = isOn (value (ParamId::SlicerPlayMode));
    slicer.poly = isOn (value (ParamId::SlicerPoly));
    slicer.loop = isOn (value (ParamId::SlicerLoop));
    slicer.reverse = isOn (value (ParamId::SlicerReverse));
    slicer.retrigger = isOn (value (ParamId::SlicerRetrigger));
    slicer.attack = value (ParamId::SlicerAttack);
    slicer.release = value (ParamId::SlicerRelease);
    slicer.transpose = value (ParamId::SlicerPitch);
    slicer.bendRange = value (ParamId::SlicerBendRange);
    slicer.velocitySensitivity = value (ParamId::SlicerVelSens);
    slicer.gain = value (ParamId::SlicerGain);
}

//==============================================================================
void EngineCore::apply (const EngineCommand& c) noexcept
{
    // Commands that name no deck still carry 0, so d is always 0 or 1.
    const int d = commandDeck (c.deck);
    Deck& deck = decks[d];

    switch (c.type)
    {
        case EngineCommandType::SetParam:
            if (! isParamIndex (c.index))
                break;
            // Rows below deckParamStride belong to deck A, and the next stride to deck B; slicer
            // rows refresh the slicer. Every other row waits for the next chunk boundary, where
            // updateControls reads it.
            parameters[c.index] = paramTable()[c.index].sanitise (c.value);
            if (c.index < deckParamStride)
                updateDeckSpeed (0);
            else if (c.index < 2 * deckParamStride)
                updateDeckSpeed (1);
            else if (c.index >= paramIndex (ParamId::SlicerBaseNote) && c.index <= paramIndex (ParamId::SlicerGain))
                updateSlicerSettings();
            break;

        case EngineCommandType::SetDeckSource:
        {
            const auto* source = static_cast<const SourceAudio*> (c.pointer);
            deck.setSource (source);
            // Deck A's source doubles as the slicer's source, and silence drops any voices still
            // playing the old one.
            if (d == 0)
            {
                slicer.source = source;
                slicer.silence();
            }
            break;
        }

        case EngineCommandType::SetDeckPattern:
            deck.setPattern (static_cast<const CompiledPattern*> (c.pointer));
            break;

        case EngineCommandType::SetSliceMap:
            slicer.sliceMap = static_cast<const SliceMap*> (c.pointer);
            break;

        case EngineCommandType::Transport:
            if (isTransportOp (c.arg))
                deck.transport (static_cast<TransportOp> (c.arg));
            break;

        case EngineCommandType::Seek:            deck.seek (c.amount); break;
        case EngineCommandType::SetCuePoint:     deck.setCuePoint (c.amount); break;
        case EngineCommandType::PlatterTouch:    deck.touch (c.arg != 0); break;
        // A finite move is clamped to ±3.2e7 seconds before it reaches the deck.
        case EngineCommandType::PlatterMove:     deck.move (repairMotion (c.amount)); break;
        case EngineCommandType::Nudge:           deck.nudge (repairMotion (c.amount)); break;

        case EngineCommandType::PatternPlay:
            if (c.arg != 0)
                deck.playPattern (c.flag != 0);
            else
                deck.stopPattern();
            break;

        case EngineCommandType::SlicerNoteOn:
        {
            // A note-on needs a slice map, a source and a non-zero velocity.
            if (slicer.sliceMap == nullptr || slicer.source == nullptr || c.flag == 0)
                break;
            // The unsigned compare also rejects notes below the base note. Example: base 36 and
            // note 35 give slice -1, which becomes 0xFFFFFFFF and fails. Note 40 with 16 slices
            // plays slice 4.
            const auto slice = (std::int32_t) c.arg - slicer.baseNote;
            if ((std::uint32_t) slice < (std::uint32_t) slicer.sliceCount())
                slicer.noteOn (slice, c.arg, c.flag);
            break;
        }

        case EngineCommandType::SlicerNoteOff:   slicer.noteOff (c.arg); break;
        case EngineCommandType::SlicerPitchBend: slicer.bend = repairPitchBend (c.value); break;
        case EngineCommandType::SlicerAllOff:    slicer.allOff(); break;

        case EngineCommandType::SlicerPad:
        {
            // A pad far outside the slices has no voice to release.
            const std::int64_t note = (std::int64_t) slicer.baseNote + c.index;
            // The note is computed in 64 bits so that a huge pad index cannot overflow. A press
            // uses the pad index directly as the slice, and the unsigned compare rejects negative
            // pads.
            if (c.arg == 0)
            {
                if (note <= std::numeric_limits<std::int32_t>::max())
                    slicer.noteOff ((std::int32_t) note);
            }
            else if (slicer.sliceMap != nullptr && slicer.source != nullptr
                     && (std::uint32_t) c.index < (std::uint32_t) slicer.sliceCount())
                slicer.noteOn (c.index, (std::int32_t) note, repairPadVelocity (c.flag));
            break;
        }

        case EngineCommandType::SetTempo:
        {
            const double bpm = repairTempo (c.amount);
            deck.setTempo (bpm, repairGridOffset (c.extra));
            // Each deck keeps its own tempo, and updateEchoDelay picks the clock deck's tempo.
            echoTempo[d] = bpm;
            break;
        }

        case EngineCommandType::QueuePatternEvent:
        {
            // The fields are repaired with the same rules as repairCommand, so an unrepaired
            // command gives the same event.
            QueuedPatternEvent e;
            e.pattern = static_cast<const CompiledPattern*> (c.pointer);
            e.resourceId = c.resourceId;
            e.lengthBeats = repairEventLength (c.amount);
            e.offsetBeats = repairEventOffset (c.extra);
            e.referenceSpeed = repairReferenceSpeed (c.value);
            e.resume = c.arg != 0;
            deck.queueEvent (e);
            break;
        }

        case EngineCommandType::ClearPatternQueue:
            deck.clearQueue (c.arg != 0);
            break;

        default:
            break;
    }

    // The highest applied id rises for every resource-carrying type, even when the command itself
    // changes nothing, for example with a null pattern.
    if (carriesResource (c.type))
        highestAppliedResourceId = raiseResourceId (highestAppliedResourceId, c.resourceId);
}

std::uint64_t EngineCore::earliestQueuedResource() const noexcept
{
    // The maximum value means nothing is running or queued. Ids are compared unsigned, so a
    // negative id counts as very large.
    auto earliest = std::numeric_limits<std::uint64_t>::max();
    for (const auto& deck : decks)
    {
        if (deck.eventRunning)
            earliest = std::min (earliest, (std::uint64_t) deck.runningEvent.resourceId);
        // The queue is a ring: entries run from queueHead and wrap modulo queueCapacity.
        for (int i = 0; i < deck.queueCount; ++i)
            earliest = std::min (earliest, (std::uint64_t) deck.queue[(deck.queueHead + i) % Deck::queueCapacity].resourceId);
    }
    return earliest;
}

//==============================================================================
void EngineCore::updateControls() noexcept
{
    // Every ramp reaches its new target over n samples, starting from the value it holds now.
    const std::int32_t n = rampSamples();
    for (int d = 0; d < 2; ++d)
        updateDeckControls (d, n);

    ramps[masterRamp].setTarget (faderGain (value (ParamId::MixMaster)), n);
    ramps[cueLevelRamp].setTarget (faderGain (value (ParamId::MixCueLevel)), n);
    ramps[fxReturnRamp].setTarget (value (ParamId::FxReturn), n);

    // These controls are read once per chunk and then stay fixed within it.
    limiter = isOn (value (ParamId::MixLimiter));
    echoFeedback = value (ParamId::FxEchoFeedback);
    echoTone = value (ParamId::FxEchoTone);
    verbSize = value (ParamId::FxVerbSize);
    updateEchoDelay();
}

void EngineCore::updateDeckControls (int d, std::int32_t n) noexcept
{
    const Deck& deck = decks[d];
    auto p = [this, d] (ParamId deckARow) { return deckValue (d, deckARow); };

    strips[d].design (p (ParamId::DeckATrim), p (ParamId::DeckAEqLow), p (ParamId::DeckAEqMid),
                      p (ParamId::DeckAEqHigh), p (ParamId::DeckAFilter));

    const float xf = crossfaderGain (value (ParamId::MixCrossfader), value (ParamId::MixXfCurve),
                                     isOn (value (ParamId::MixXfReverse)), d == 1);
    ramps[levelA + d].setTarget (faderGain (p (ParamId::DeckALevel)) * xf, n);
    ramps[cueA + d].setTarget (isOn (p (ParamId::DeckAPfl)) ? 1.0f : 0.0f, n);

    // Auto-gain applies only with a source loaded and the switch on; otherwise the ramp heads to
    // unity.
    const bool autoGain = deck.source != nullptr && isOn (p (ParamId::DeckAAutoGain));
    ramps[autoGainA + d].setTarget (autoGain ? deck.source->autoGain : 1.0f, n);
    ramps[echoSendA + d].setTarget (p (ParamId::DeckAEcho), n);
    ramps[verbSendA + d].setTarget (p (ParamId::DeckAVerb), n);

    auto& dc = driveCrush[d];
    // One-pole smoothing once per chunk: a step from 0 to 1 gives 0.3, then 0.51, then 0.657.
    dc.drive += (p (ParamId::DeckADrive) - dc.drive) * 0.3f;
    dc.crush += (p (ParamId::DeckACrush) - dc.crush) * 0.3f;

    // Vinyl noise follows the platter's movement and the pattern's fader.
    const DeckStatus s = deck.status();
    // A platter velocity of 0.15 or more, in either direction, gives the full amount; 0.075 gives
    // f = 0.5 before smoothStep. Without a source, the amount is 0.
    const auto f = (float) std::clamp (std::abs (s.velocity) / 0.15, 0.0, 1.0);
    vinylAmount[d] = smoothStep (f) * value (ParamId::FxVinyl) * (deck.source != nullptr ? s.faderGain : 0.0f);
}

void EngineCore::updateEchoDelay() noexcept
{
    // Deck A clocks the echo unless it has no source and deck B has one. With neither loaded, deck
    // A still clocks it.
    const int clock = decks[0].source != nullptr || decks[1].source == nullptr ? 0 : 1;
    echoDelay = echoDelaySamples (value (ParamId::FxEchoTime), echoTempo[clock],
                                  decks[clock].settings.nominalSpeed, sampleRate);
}

//==============================================================================
int EngineCore::leadingDeck() const noexcept
{
    // Deck B leads only when deck A has events and deck B has none; the leader renders first and
    // writes the sync points the follower reads.
    return decks[0].hasEvents() && ! decks[1].hasEvents() ? 1 : 0;
}

void EngineCore::render (float* const* outputs, int numChannels, int numSamples) noexcept
{
    // Channels 0 and 1 are main; channels 2 and 3 are cue only when there are at least four. Every
    // further channel, and channel 2 of a three-channel output, is zeroed, and null pointers are
    // skipped.
    const int firstUnused = numChannels >= 4 ? 4 : 2;
    for (int ch = firstUnused; ch < numChannels; ++ch)
        if (outputs[ch] != nullptr)
            std::fill (outputs[ch], outputs[ch] + numSamples, 0.0f);

    int done = 0;
    while (done < numSamples)
    {
        // The chunk phase follows the running counter, not the block start. For example, were
        // chunkSize 64, a counter of 100 gives p = 36, so at most 28 samples remain before the
        // next boundary.
        const auto p = (int) (sampleCounter % chunkSize);
        if (p == 0)
            updateControls();

        // A chunk piece ends at the chunk boundary or at the end of the block, whichever comes
        // first.
        const int m = std::min (chunkSize - p, numSamples - done);
        renderChunk (outputs, numChannels, done, m);
        sampleCounter += m;
        done += m;
    }
}

void EngineCore::mixDeckSample (int d, int j, const DriveShape& drive, const CrushShape& crush, MixSums& sums) noexcept
{
    const float a = ramps[autoGainA + d].next();
    float l = a * chunkLeft[d][j];
    float r = a * chunkRight[d][j];
    // The order is strip, then drive and crush, then vinyl noise; noise below an amount of 0.001
    // is skipped.
    strips[d].process (l, r);
    driveCrush[d].process (l, r, drive, crush);
    if (vinylAmount[d] > 0.001f)
        vinylNoise[d].process (vinylAmount[d], l, r);

    // The cue listens before the fader.
    const float cue = ramps[cueA + d].next();
    sums.cueLeft += cue * l;
    sums.cueRight += cue * r;

    const float g = ramps[levelA + d].next();
    const float postLeft = g * l;
    const float postRight = g * r;
    sums.mainLeft += postLeft;
    sums.mainRight += postRight;
    raise (d == 0 ? meters.deckALeft : meters.deckBLeft, postLeft);
    raise (d == 0 ? meters.deckARight : meters.deckBRight, postRight);

    // The deck's per-sample send from its chunk is added to the knob's ramp, and the total is
    // capped at 1.
    const float e = std::min (chunkSend[d][j] + ramps[echoSendA + d].next(), 1.0f);
    const float v = ramps[verbSendA + d].next();
    sums.echoLeft += e * postLeft;
    sums.echoRight += e * postRight;
    sums.verbLeft += v * postLeft;
    sums.verbRight += v * postRight;
}

void EngineCore::renderChunk (float* const* outputs, int numChannels, int offset, int m) noexcept
{
    const int lead = leadingDeck();
    const int follow = 1 - lead;
    // Order matters: the leader must fill syncPoints before the follower renders from them.
    decks[lead].renderChunk (chunkLeft[lead], chunkRight[lead], chunkSend[lead], m, nullptr, syncPoints);
    decks[follow].renderChunk (chunkLeft[follow], chunkRight[follow], chunkSend[follow], m, syncPoints, nullptr);

    // The slicer plays through deck A's strip and effects.
    slicer.render (chunkLeft[0], chunkRight[0], m);

    // The drive and crush shapes are derived once per chunk from the smoothed amounts.
    const DriveShape drive[2] = { driveShape (driveCrush[0].drive), driveShape (driveCrush[1].drive) };
    const CrushShape crush[2] = { crushShape (driveCrush[0].crush), crushShape (driveCrush[1].crush) };
    const auto echoFilter = echoFilterCoefficients (echoTone, sampleRate);

    float* mainLeftOut = numChannels > 0 ? outputs[0] : nullptr;
    float* mainRightOut = numChannels > 1 ? outputs[1] : nullptr;
    float* cueLeftOut = numChannels >= 4 ? outputs[2] : nullptr;
    float* cueRightOut = numChannels >= 4 ? outputs[3] : nullptr;

    // Echo silence is checked on every chunk while the echo is active. The reverb is checked only
    // after reverbLookInterval quiet inputs, because its check reads every line.
    if (! echoResting)
        echoResting = echo.isSilent();
    if (! reverbResting && reverbQuietInputs >= reverbLookInterval)
    {
        reverbResting = reverb.isSilent();
        reverbQuietInputs = 0;
    }
    std::int32_t reverbPassed = 0;  // samples the resting reverb has been passed over in this chunk

    for (int j = 0; j < m; ++j)
    {
        MixSums sums;
        mixDeckSample (0, j, drive[0], crush[0], sums);
        mixDeckSample (1, j, drive[1], crush[1], sums);

        float delayedLeft = 0.0f, delayedRight = 0.0f;
        // A resting echo with no send still glides its delay and moves on without touching the
        // lines, and its output stays 0.
        if (echoResting && sums.echoLeft == 0.0f && sums.echoRight == 0.0f)
        {
            echo.passSilence (echoDelay);
        }
        else
        {
            // Any non-zero send wakes the echo, and it must then be proven silent again.
            echoResting = false;
            echo.process (sums.echoLeft, sums.echoRight, echoDelay, echoFeedback, echoFilter, delayedLeft, delayedRight);
        }

        // The echo's repeats feed the reverb too.
        const float verbInput = 0.015f * (sums.verbLeft + sums.verbRight + 0.2f * (delayedLeft + delayedRight));
        float verbLeft = 0.0f, verbRight = 0.0f;
        if (reverbResting && verbInput == 0.0f)
        {
            // Skipped samples are only counted; before any real input they are caught up with
            // passSilence, so the reverb lines stay where continuous processing would leave them.
            ++reverbPassed;
        }
        else
        {
            if (reverbResting)
            {
                reverb.passSilence (reverbPassed);
                reverbPassed = 0;
                reverbResting = false;
            }
            reverb.process (verbInput, verbSize, verbLeft, verbRight);
            // The quiet count is capped at the look interval, so it cannot overflow.
            reverbQuietInputs = verbInput == 0.0f ? std::min (reverbQuietInputs + 1, reverbLookInterval) : 0;
        }

        const float fxReturn = ramps[fxReturnRamp].next();
        // The reverb return is weighted 2.5 times against the echo's repeats.
        const float fxLeft = (2.5f * verbLeft + delayedLeft) * fxReturn;
        const float fxRight = (2.5f * verbRight + delayedRight) * fxReturn;
        raise (meters.fx, fxLeft);
        raise (meters.fx, fxRight);

        const float master = ramps[masterRamp].next();
        float outLeft = (sums.mainLeft + fxLeft) * master;
        float outRight = (sums.mainRight + fxRight) * master;
        // The limiter acts only on the main output.
        if (limiter)
        {
            outLeft = softClip (outLeft);
            outRight = softClip (outRight);
        }
        raise (meters.masterLeft, outLeft);
        raise (meters.masterRight, outRight);

        // The cue is always clipped, whatever the limiter says.
        const float cueLevel = ramps[cueLevelRamp].next();
        const int i = offset + j;
        if (mainLeftOut != nullptr)
            mainLeftOut[i] = outLeft;
        if (mainRightOut != nullptr)
            mainRightOut[i] = outRight;
        if (cueLeftOut != nullptr)
            cueLeftOut[i] = softClip (cueLevel * sums.cueLeft);
        if (cueRightOut != nullptr)
            cueRightOut[i] = softClip (cueLevel * sums.cueRight);
    }

    // Catches up the samples skipped since the last real input, so the reverb enters the next
    // chunk in step.
    if (reverbPassed > 0)
        reverb.passSilence (reverbPassed);
}

} // namespace qv
