#pragma once

#include "engine/CommandRing.h"
#include "engine/EngineCommand.h"
#include "engine/ParamTable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv
{
struct EngineCore;

//==============================================================================
/** The audio thread's load: a smoothed average and a slowly decaying peak, where 1.0 means a
    block took as long to compute as it lasts. */
struct CpuLoad
{
    float smoothed = 0.0f;
    float peak = 0.0f;
};

/** The load after one more block that took `elapsedSeconds` to compute n samples at a rate.
    A block with no samples or an unmeasurable time leaves the load as it was. */
CpuLoad nextCpuLoad (CpuLoad previous, double elapsedSeconds, int numSamples, double sampleRate) noexcept;

/** Raises an atomic peak to v when v is larger; safe against a reader that swaps it to 0. */
void raisePeak (std::atomic<float>& peak, float v) noexcept;

/** Takes a peak and resets it to 0 in one step. */
inline float takePeak (std::atomic<float>& peak) noexcept  { return peak.exchange (0.0f, std::memory_order_relaxed); }

/** Milliseconds of the high-resolution counter (platform/Clock.h, so a test clock drives it). */
double highResolutionMilliseconds() noexcept;

//==============================================================================
/** One deck as the engine host shows it to other threads after each block. Each field is read
    whole; a group of fields may mix two blocks. */
struct PublishedDeck
{
    std::atomic<double> position { 0.0 };
    std::atomic<double> velocity { 0.0 };
    std::atomic<double> motorSpeed { 0.0 };
    std::atomic<double> platterPhase { 0.0 };
    std::atomic<double> motorPhase { 0.0 };
    std::atomic<double> patternTime { 0.0 };
    std::atomic<double> patternLength { 0.0 };
    std::atomic<double> cuePoint { 0.0 };
    std::atomic<float> faderGain { 1.0f };
    std::atomic<float> meterLeft { 0.0f };   ///< peak since a reader last took it
    std::atomic<float> meterRight { 0.0f };  ///< peak since a reader last took it
    std::atomic<bool> playing { false };
    std::atomic<bool> touching { false };
    std::atomic<bool> patternPlaying { false };
    std::atomic<bool> hasSource { false };
    std::atomic<std::int64_t> runningEventId { 0 };
    std::atomic<std::int32_t> queuedEvents { 0 };
};

//==============================================================================
/** The real-time shell around the engine core. Any thread posts commands; the audio device
    callback hands its output to process(), which applies them, renders and publishes what the
    views and the controller read. While a take is recorded, every applied command is copied,
    with its sample offset, into a second ring that the message thread drains.

    The core lock serialises every use of the core: the audio thread and the message thread
    only ever try it once; the device start callback waits for it. */
class EngineHost
{
public:
    static constexpr int maxCommandsPerBlock = 4096;
    static constexpr std::uint64_t noQueuedResource = ~std::uint64_t { 0 };

    /** The values are the parameter store's (ParameterStore::valueData), read each block. */
    explicit EngineHost (const std::atomic<float>* parameterValues);
    ~EngineHost();

    EngineHost (const EngineHost&) = delete;
    EngineHost& operator= (const EngineHost&) = delete;

    //==============================================================================
    /** Any thread. False when the command ring is full: the command is lost and counted. */
    bool post (const EngineCommand& command) noexcept;

    /** The body of the audio callback: one block of n samples into C channels. When another
        thread holds the core lock the block is silence. */
    void process (float* const* outputs, int numChannels, int numSamples) noexcept;

    /** Device start: waits for the core lock and prepares the core for the device's rate. */
    void prepareForDevice (double sampleRate) noexcept;

    /** Device stopped: the message thread's pump takes over at once. Any thread; the callback
        time falls to 0 with release, after whatever the caller wrote before. */
    void deviceStopped() noexcept;

    //==============================================================================
    // With the core lock held.

    SpinLock& coreLock() noexcept  { return lock; }

    /** Turns every engine parameter whose value changed since it was last sent into a
        SetParam command, in parameter order. */
    void syncParameters() noexcept;

    /** Applies up to `limit` queued commands, oldest first; returns how many. */
    int applyQueuedCommands (std::size_t limit) noexcept;

    /** Applies one command: the take commands here, every other one in the core, recorded
        into the take ring while a take runs. */
    void handleCommand (const EngineCommand& command) noexcept;

    /** Copies deck status, meters, slicer voices and the oldest queued resource for readers. */
    void publish() noexcept;

    /** The core itself: only with the core lock held, or while no other thread uses the host. */
    const EngineCore& core() const noexcept  { return *engineCore; }

    //==============================================================================
    /** Message thread: moves the recorded commands, oldest first, to the end of the list: every
        one that was waiting, at most a ring's worth. */
    int drainRecorded (std::vector<EngineCommand>& into);

    //==============================================================================
    // Published state, for any thread.

    const PublishedDeck& deck (int index) const noexcept  { return decks[index == 0 ? 0 : 1]; }

    /** Each meter is the peak since it was last taken; taking it starts it again from 0. */
    float takeMasterMeterLeft() noexcept   { return takePeak (masterMeterLeft); }
    float takeMasterMeterRight() noexcept  { return takePeak (masterMeterRight); }
    float takeFxMeter() noexcept           { return takePeak (fxMeter); }
    float takeDeckMeterLeft (int d) noexcept   { return takePeak (decks[d == 0 ? 0 : 1].meterLeft); }
    float takeDeckMeterRight (int d) noexcept  { return takePeak (decks[d == 0 ? 0 : 1].meterRight); }

    /** Bit s of word s / 64 is set while a voice plays slice s (slices 0..127). */
    std::uint64_t activeSlices (int word) const noexcept  { return activeSliceBits[word & 1].load (std::memory_order_relaxed); }
    /** The slice voice i plays, -1 while it is off. */
    std::int32_t voiceSlice (int i) const noexcept        { return voiceSlices[(size_t) i].load (std::memory_order_relaxed); }
    double voicePosition (int i) const noexcept           { return voicePositions[(size_t) i].load (std::memory_order_relaxed); }

    std::int64_t sampleCounter() const noexcept   { return samples.load (std::memory_order_relaxed); }
    double sampleRate() const noexcept            { return publishedSampleRate.load (std::memory_order_relaxed); }
    double deviceSampleRate() const noexcept      { return deviceRate.load (std::memory_order_relaxed); }
    float cpuLoad() const noexcept                { return load.load (std::memory_order_relaxed); }
    float peakLoad() const noexcept               { return loadPeak.load (std::memory_order_relaxed); }
    std::int32_t callbackCount() const noexcept   { return callbacks.load (std::memory_order_relaxed); }
    /** Commands lost to a full command ring or a full take ring since construction. */
    std::int32_t droppedCommands() const noexcept { return dropped.load (std::memory_order_relaxed); }
    bool isRecording() const noexcept             { return recordingPublished.load (std::memory_order_acquire); }
    std::int64_t takeLength() const noexcept      { return takeSamples.load (std::memory_order_relaxed); }
    /** Commands lost while the last take ran; valid once its TakeStop has been drained. */
    std::int32_t lastTakeDropped() const noexcept { return takeDropped.load (std::memory_order_relaxed); }
    /** Milliseconds of the high-resolution counter when the last block ended; 0 = none yet, or
        the device stopped (read with acquire: what the stopping thread wrote before is seen). */
    double lastCallbackTime() const noexcept      { return lastCallbackMs.load (std::memory_order_acquire); }

    /** Read this before oldestQueuedResourceId: the oldest queued id is always published
        first, so the pair never shows a newer applied id with an older queue. */
    std::uint64_t highestAppliedResourceId() const noexcept { return highestApplied.load (std::memory_order_acquire); }
    std::uint64_t oldestQueuedResourceId() const noexcept   { return oldestQueued.load (std::memory_order_acquire); }

private:
    void startTake (const EngineCommand& command) noexcept;
    void stopTake (const EngineCommand& command) noexcept;
    void record (const EngineCommand& command) noexcept;
    void publishQueueState() noexcept;
    void countDrop() noexcept  { dropped.fetch_add (1, std::memory_order_relaxed); }

    const std::atomic<float>* parameters;
    std::unique_ptr<EngineCore> engineCore;
    float lastSent[paramCount];
    CommandRing commands;
    TakeRing takeRing;
    SpinLock lock;
    bool recording = false;
    std::int64_t takeStart = 0;
    std::int32_t droppedAtTakeStart = 0;

    PublishedDeck decks[2];
    std::atomic<float> masterMeterLeft { 0.0f }, masterMeterRight { 0.0f }, fxMeter { 0.0f };
    std::atomic<std::uint64_t> activeSliceBits[2] {};
    std::atomic<std::int32_t> voiceSlices[16];
    std::atomic<double> voicePositions[16];
    std::atomic<std::int64_t> samples { 0 };
    std::atomic<double> publishedSampleRate { 48000.0 };
    std::atomic<float> load { 0.0f };
    std::atomic<float> loadPeak { 0.0f };
    std::atomic<std::int32_t> callbacks { 0 };
    std::atomic<std::int32_t> dropped { 0 };
    std::atomic<bool> recordingPublished { false };
    std::atomic<std::int64_t> takeSamples { 0 };
    std::atomic<std::int32_t> takeDropped { 0 };
    std::atomic<std::uint64_t> highestApplied { 0 };
    std::atomic<std::uint64_t> oldestQueued { noQueuedResource };
    std::atomic<double> deviceRate { 48000.0 };
    std::atomic<double> lastCallbackMs { 0.0 };
    CpuLoad loadState;
};
} // namespace qv
