/*
 * Wraps the engine core for the audio callback and publishes its state for other threads. Each
 * process() call tries the core lock, turns changed parameter values into SetParam commands,
 * applies up to 4096 queued commands, renders, and copies deck status, meters, slicer voices and
 * resource ids into atomics. A TakeStart copies the whole core into the snapshot buffer the
 * command carries. From then on, every applied command goes into the take ring, stamped with its
 * sample offset from the take start, until TakeStop. Block time from the high-resolution clock
 * feeds a smoothed load and a decaying peak.
 */
#include "engine/EngineHost.h"

#include "engine/EngineCore.h"
#include "engine/FlushDenormals.h"
#include "platform/Clock.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>

namespace qv
{
//==============================================================================
CpuLoad nextCpuLoad (CpuLoad previous, double elapsedSeconds, int numSamples, double sampleRate) noexcept
{
    // An empty block, a negative or non-finite time, or a non-finite rate returns the previous
    // load unchanged.
    if (numSamples <= 0 || ! std::isfinite (elapsedSeconds) || elapsedSeconds < 0.0 || ! std::isfinite (sampleRate))
        return previous;

    // The rate is clamped to at least 1 so that a zero or negative rate cannot divide by zero.
    // Example: 480 samples at 48000 last 0.01 s, and a 5 ms compute time gives l = 0.5.
    const double blockSeconds = numSamples / std::max (sampleRate, 1.0);
    const auto l = (float) (elapsedSeconds / blockSeconds);

    CpuLoad next;
    // One-pole smoothing: from 0 with l = 0.5, smoothed becomes 0.025. The peak loses 0.2% per
    // block unless a heavier block lifts it.
    next.smoothed = previous.smoothed + (l - previous.smoothed) * 0.05f;
    next.peak = std::max (previous.peak * 0.998f, l);
    return next;
}

void raisePeak (std::atomic<float>& peak, float v) noexcept
{
    auto current = peak.load (std::memory_order_relaxed);
    // On failure, compare_exchange_weak reloads current. The loop therefore stops as soon as the
    // stored value is at least v, including a 0 swapped in by a reader and then raised by another
    // writer, or when the store succeeds. Spurious failures simply retry.
    while (v > current && ! peak.compare_exchange_weak (current, v, std::memory_order_relaxed))
    {
    }
}

double highResolutionMilliseconds() noexcept
{
    return (double) platform::highResolutionTicks() * 1000.0 / (double) platform::highResolutionTicksPerSecond();
}

//==============================================================================
EngineHost::EngineHost (const std::atomic<float>* parameterValues)
    : parameters (parameterValues),
      engineCore (std::make_unique<EngineCore>())
{
    std::fill (std::begin (lastSent), std::end (lastSent), std::numeric_limits<float>::quiet_NaN());

    // -1 marks an off voice, the value voiceSlice reports.
    for (auto& s : voiceSlices)
        s.store (-1, std::memory_order_relaxed);
    for (auto& p : voicePositions)
        p.store (0.0, std::memory_order_relaxed);

    // Readers see the core's constructed rate before any device prepares it.
    publishedSampleRate.store (engineCore->sampleRate, std::memory_order_relaxed);
}

EngineHost::~EngineHost() = default;

//==============================================================================
bool EngineHost::post (const EngineCommand& command) noexcept
{
    // The ring rejects a push only when it is full; the command is then lost and counted.
    if (commands.push (command))
        return true;

    countDrop();
    return false;
}

void EngineHost::process (float* const* outputs, int numChannels, int numSamples) noexcept
{
    // Taken before the lock attempt, so the measured time covers the whole block.
    const auto t0 = platform::highResolutionTicks();
    const FlushDenormalsScope flushDenormals;

    {
        // The lock is tried once and never waited on. On failure the block is silent, and the
        // early return leaves the timing, load and callback count untouched.
        const ScopedTrySpinLock hold (lock);

        if (! hold.isHeld())
        {
            // A negative sample count writes nothing, and null channels are skipped.
            for (int ch = 0; ch < numChannels; ++ch)
                if (outputs[ch] != nullptr)
                    std::fill (outputs[ch], outputs[ch] + std::max (numSamples, 0), 0.0f);
            return;
        }

        // Parameter changes go in before queued commands, and both go in before render, so this
        // block's audio reflects all of them.
        syncParameters();
        applyQueuedCommands (maxCommandsPerBlock);
        engineCore->render (outputs, numChannels, numSamples);
        publish();

        // The take length is updated after render, so it includes this block's samples.
        if (recording)
            takeSamples.store (engineCore->sampleCounter - takeStart, std::memory_order_relaxed);
    }

    const auto t1 = platform::highResolutionTicks();
    const auto ticksPerSecond = (double) platform::highResolutionTicksPerSecond();
    lastCallbackMs.store ((double) t1 * 1000.0 / ticksPerSecond, std::memory_order_relaxed);
    callbacks.fetch_add (1, std::memory_order_relaxed);

    // The published rate is used, which prepareForDevice keeps equal to the core's.
    loadState = nextCpuLoad (loadState, (double) (t1 - t0) / ticksPerSecond, numSamples, sampleRate());
    load.store (loadState.smoothed, std::memory_order_relaxed);
    loadPeak.store (loadState.peak, std::memory_order_relaxed);
}

void EngineHost::prepareForDevice (double rate) noexcept
{
    // Unlike process(), this waits for the lock, so preparation never overlaps a render.
    const ScopedSpinLock hold (lock);
    engineCore->prepare (rate);
    deviceRate.store (engineCore->sampleRate, std::memory_order_relaxed);
    publishedSampleRate.store (engineCore->sampleRate, std::memory_order_relaxed);
}

void EngineHost::deviceStopped() noexcept
{
    // Release pairs with the acquire in lastCallbackTime.
    lastCallbackMs.store (0.0, std::memory_order_release);
}

//==============================================================================
void EngineHost::syncParameters() noexcept
{
    // Without a parameter store, no SetParam is generated; queued commands still run.
    if (parameters == nullptr)
        return;

    for (int i = 0; i < paramCount; ++i)
    {
        const auto id = static_cast<ParamId> (i);
        // Only parameters flagged for the engine are turned into commands.
        if (! paramInfo (id).engine)
            continue;

        const auto v = parameters[i].load (std::memory_order_acquire);
        // A NaN never equals itself, so the first block sends every engine parameter.
        if (v == lastSent[i])
            continue;

        lastSent[i] = v;
        handleCommand (EngineCommand::setParam (id, v));
    }
}

int EngineHost::applyQueuedCommands (std::size_t limit) noexcept
{
    int applied = 0;
    EngineCommand c;

    // With a limit of 0, nothing is applied and the queue is left intact.
    while ((std::size_t) applied < limit && commands.pop (c))
    {
        handleCommand (c);
        ++applied;
    }

    return applied;
}

void EngineHost::handleCommand (const EngineCommand& c) noexcept
{
    switch (c.type)
    {
        // Take commands never reach the core or record(); startTake and stopTake put them in the
        // take ring themselves.
        case EngineCommandType::TakeStart:  startTake (c); return;
        case EngineCommandType::TakeStop:   stopTake (c);  return;
        default: break;
    }

    engineCore->apply (c);

    // Commands are recorded after being applied, using the counter at block start for every
    // command of the block.
    if (recording)
        record (c);

    // The queue's oldest id is published before the applied id: a reader that loads the
    // applied id first then never pairs it with a queue state older than that command.
    if (c.type == EngineCommandType::QueuePatternEvent || c.type == EngineCommandType::ClearPatternQueue)
        publishQueueState();

    if (carriesResource (c.type))
        highestApplied.store (engineCore->highestAppliedResourceId, std::memory_order_release);
}

void EngineHost::startTake (const EngineCommand& c) noexcept
{
    // A second start during a take, or a start without a snapshot buffer, is ignored.
    if (recording || c.pointer == nullptr)
        return;

    // The snapshot buffer belongs to the take being started; the take hands it over writable.
    *static_cast<EngineCore*> (const_cast<void*> (c.pointer)) = *engineCore;

    recording = true;
    takeStart = engineCore->sampleCounter;
    // This baseline lets stopTake count only the drops that happened during this take.
    droppedAtTakeStart = dropped.load (std::memory_order_relaxed);
    // Started again before the start is handed over: the message thread ends a take by this
    // length as soon as it drains the start, and must not see the last take's.
    takeSamples.store (0, std::memory_order_relaxed);

    auto stamped = c;
    stamped.sampleOffset = 0;
    // The start itself can be lost to a full take ring, and then it is counted as a drop.
    if (! takeRing.push (stamped))
        countDrop();

    recordingPublished.store (true, std::memory_order_release);
}

void EngineHost::stopTake (const EngineCommand& c) noexcept
{
    if (! recording)
        return;

    // Example: dropped was 3 at the start and is 5 now, so the take lost 2.
    takeDropped.store (dropped.load (std::memory_order_relaxed) - droppedAtTakeStart, std::memory_order_relaxed);

    auto stamped = c;
    // The stop's offset is the take length, e.g. takeStart 1000 and counter 1480 give 480.
    stamped.sampleOffset = engineCore->sampleCounter - takeStart;
    // The take ring keeps its last slot for this command, so it always gets through.
    takeRing.pushFinal (stamped);

    recording = false;
    recordingPublished.store (false, std::memory_order_release);
}

void EngineHost::record (const EngineCommand& c) noexcept
{
    auto stamped = c;
    stamped.sampleOffset = engineCore->sampleCounter - takeStart;
    if (! takeRing.push (stamped))
        countDrop();
}

void EngineHost::publishQueueState() noexcept
{
    oldestQueued.store (engineCore->earliestQueuedResource(), std::memory_order_release);
}

//==============================================================================
void EngineHost::publish() noexcept
{
    auto& core = *engineCore;
    // The core's meters are copied and zeroed, so each block measures afresh. The host atomics
    // keep the highest value through raisePeak until a reader takes it.
    const auto m = core.meters;
    core.meters = {};

    const float deckMeters[2][2] = { { m.deckALeft, m.deckARight }, { m.deckBLeft, m.deckBRight } };

    for (int d = 0; d < 2; ++d)
    {
        const auto s = core.decks[d].status();
        auto& p = decks[d];
        p.position.store (s.position, std::memory_order_relaxed);
        p.velocity.store (s.velocity, std::memory_order_relaxed);
        p.motorSpeed.store (s.motorSpeed, std::memory_order_relaxed);
        p.platterPhase.store (s.platterPhase, std::memory_order_relaxed);
        p.motorPhase.store (s.motorPhase, std::memory_order_relaxed);
        p.patternTime.store (s.patternTime, std::memory_order_relaxed);
        p.patternLength.store (s.patternLength, std::memory_order_relaxed);
        p.cuePoint.store (s.cuePoint, std::memory_order_relaxed);
        p.faderGain.store (s.faderGain, std::memory_order_relaxed);
        p.playing.store (s.playing, std::memory_order_relaxed);
        p.touching.store (s.touching, std::memory_order_relaxed);
        p.patternPlaying.store (s.patternPlaying, std::memory_order_relaxed);
        // hasSource comes from the core's source pointer rather than from the status.
        p.hasSource.store (core.decks[d].source != nullptr, std::memory_order_relaxed);
        p.runningEventId.store (s.runningEventId, std::memory_order_relaxed);
        p.queuedEvents.store (s.queuedEvents, std::memory_order_relaxed);
        raisePeak (p.meterLeft, deckMeters[d][0]);
        raisePeak (p.meterRight, deckMeters[d][1]);
    }

    raisePeak (masterMeterLeft, m.masterLeft);
    raisePeak (masterMeterRight, m.masterRight);
    raisePeak (fxMeter, m.fx);

    // The queue state is also refreshed every block, not only after queue commands.
    publishQueueState();

    std::uint64_t bits[2] = { 0, 0 };
    for (int i = 0; i < SlicerVoiceBank::numVoices; ++i)
    {
        const auto& v = core.slicer.voices[i];
        const bool on = ! v.isOff();
        // Only slices 0..127 fit in the two words: slice 70 sets bit 6 of word 1. Higher slices
        // still show in voiceSlices.
        if (on && v.slice >= 0 && v.slice < 128)
            bits[v.slice >> 6] |= std::uint64_t { 1 } << (v.slice & 63);

        voiceSlices[(size_t) i].store (on ? v.slice : -1, std::memory_order_relaxed);
        voicePositions[(size_t) i].store (v.position, std::memory_order_relaxed);
    }
    activeSliceBits[0].store (bits[0], std::memory_order_relaxed);
    activeSliceBits[1].store (bits[1], std::memory_order_relaxed);

    // The sample counter is stored last, after the rest of the block's state.
    samples.store (core.sampleCounter, std::memory_order_relaxed);
}

//==============================================================================
int EngineHost::drainRecorded (std::vector<EngineCommand>& into)
{
    // At most one ring's worth, so an audio thread that keeps recording can't hold the caller here.
    int moved = 0;
    EngineCommand c;

    while (moved < (int) TakeRing::capacity && takeRing.pop (c))
    {
        // Runs on the message thread, where push_back may allocate.
        into.push_back (c);
        ++moved;
    }

    return moved;
}
} // namespace qv
