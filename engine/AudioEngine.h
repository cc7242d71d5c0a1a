#pragma once

#include "engine/EngineHost.h"
#include "engine/PerformanceTake.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qv
{
class CompiledPattern;
struct SourceAudio;
struct SliceMap;

/** The role of an object the engine reads through a command's pointer. */
enum class ResourceKind : std::int32_t
{
    DeckASource = 0,
    DeckBSource = 1,
    DeckAPattern = 2,
    DeckBPattern = 3,
    SliceMap = 4,
    QueuedPatternEvent = 5
};

/** An owning reference the engine may still read through. */
struct RetainedResource
{
    std::shared_ptr<const void> object;
    ResourceKind kind = ResourceKind::DeckASource;
    std::int64_t id = 0;            ///< the resource id its command carried
    std::int64_t releaseAfter = 0;  ///< id of the command that superseded it; 0 = still current
};

/** True when the engine has provably moved past the object, given the highest resource id it
    has applied and the oldest id a deck still runs or queues (both compared unsigned): a queued
    pattern event once it was applied and nothing at or before it is running or queued, any
    other object once the command that superseded it was applied. */
bool canRelease (const RetainedResource& r, std::uint64_t consumed, std::uint64_t oldestQueued) noexcept;

/** True when no audio callback has come for 200 ms (or none at all, or the device stopped). */
bool callbackIsStale (double lastCallbackMs, double nowMs) noexcept;

//==============================================================================
/** The message-thread side of the engine. It owns the host and keeps every object the audio
    thread reads through a command's pointer alive until the published ids show the engine has
    passed it, then drops it here, so the audio thread never frees memory. It applies the queue
    itself while no audio callback runs, gathers the commands of a recorded take and hands each
    finished take over.

    Message thread only. */
class AudioEngine
{
public:
    explicit AudioEngine (const std::atomic<float>* parameterValues);
    ~AudioEngine();

    AudioEngine (const AudioEngine&) = delete;
    AudioEngine& operator= (const AudioEngine&) = delete;

    /** Called on the message thread with each finished take. */
    std::function<void (std::shared_ptr<PerformanceTake>)> onTakeFinished;

    EngineHost& host() noexcept  { return engineHost; }
    const EngineHost& host() const noexcept  { return engineHost; }

    //==============================================================================
    /** Posts a command of type t for a deck whose pointer is the object, kept alive here; returns
        whether the command ring took it. A refused post is not retried: the object stays kept
        until a later command of its kind has been applied. */
    bool postWithResource (ResourceKind kind, std::shared_ptr<const void> object, EngineCommandType type, int deck);

    /** Makes the pattern the deck's own pattern in the engine. */
    bool setDeckPattern (int deck, std::shared_ptr<const CompiledPattern> pattern);

    /** Queues a pattern event on a deck; returns its resource id (compare it with the running
        event id the host publishes), or 0 when the pattern is null and nothing was posted. */
    std::int64_t queuePatternEvent (int deck, std::shared_ptr<const CompiledPattern> pattern, double lengthBeats,
                                    double offsetBeats, float referenceSpeed, bool resume);

    /** The periodic work, every 16 ms: applies the queue when no audio callback runs, moves
        recorded commands into the take, ends a take at ten minutes, releases passed objects. */
    void pump();

    /** Drops every kept object the engine has passed. */
    void releaseRetained (std::uint64_t consumed, std::uint64_t oldestQueued);

    //==============================================================================
    /** The objects the engine now uses (kept and not yet superseded): what a new take keeps alive. */
    std::vector<std::shared_ptr<const void>> currentResources() const;

    const std::vector<RetainedResource>& retained() const noexcept  { return retainedList; }

    /** The source, own pattern and slice map each deck has in the engine, kept by the controller. */
    std::shared_ptr<const SourceAudio> deckSources[2];
    std::shared_ptr<const CompiledPattern> deckPatterns[2];
    std::shared_ptr<const SliceMap> sliceMap;

    //==============================================================================
    /** The take being recorded, set by the controller once its TakeStart was accepted. */
    const std::shared_ptr<PerformanceTake>& recordingTake() const noexcept  { return takeBeingRecorded; }
    void setRecordingTake (std::shared_ptr<PerformanceTake> take) noexcept;

    /** A TakeStop has been posted for the take being recorded. */
    bool isStopRequested() const noexcept          { return stopRequested; }
    void setStopRequested (bool requested) noexcept  { stopRequested = requested; }

    const std::shared_ptr<PerformanceTake>& lastTake() const noexcept  { return lastFinishedTake; }

private:
    void applyQueueWithoutDevice() noexcept;
    void collectTakeCommands();
    void keepForTake (const std::shared_ptr<const void>& object);

    EngineHost engineHost;
    std::vector<RetainedResource> retainedList;
    std::int64_t nextId = 1;
    std::shared_ptr<PerformanceTake> takeBeingRecorded;
    std::shared_ptr<PerformanceTake> lastFinishedTake;
    bool stopRequested = false;
    std::vector<EngineCommand> scratch;
};
} // namespace qv
