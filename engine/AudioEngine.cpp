/*
 * Keeps alive, on the message thread, every object the audio thread reads through a command
 * pointer. Each post takes the next id from nextId and adds a RetainedResource entry. A successful
 * post of a new object marks the older entries of its kind with releaseAfter set to the new id.
 * pump then reads the ids the host publishes and erases the entries canRelease accepts. While a
 * take records, each posted object also goes into the take's keepAlive, and pump moves recorded
 * commands into the take until its TakeStop, then hands it to onTakeFinished.
 */
#include "engine/AudioEngine.h"

#include <algorithm>

namespace qv
{
// A queued event with id 7 stays while oldestQueued is 7, even if consumed is 9, and goes once
// oldestQueued reaches 8. Any other kind with releaseAfter 0 is current and never released; one
// with releaseAfter 5 goes once consumed reaches 5.
bool canRelease (const RetainedResource& r, std::uint64_t consumed, std::uint64_t oldestQueued) noexcept
{
    if (r.kind == ResourceKind::QueuedPatternEvent)
    {
        const auto id = static_cast<std::uint64_t> (r.id);
        return id <= consumed && id < oldestQueued;
    }

    return r.releaseAfter != 0 && static_cast<std::uint64_t> (r.releaseAfter) <= consumed;
}

// A last time of 0 counts as no callback yet. With a last callback at 1000 ms, 1199 ms is fresh
// and 1200 ms is stale.
bool callbackIsStale (double lastCallbackMs, double nowMs) noexcept
{
    return lastCallbackMs == 0.0 || nowMs - lastCallbackMs >= 200.0;
}

//==============================================================================
AudioEngine::AudioEngine (const std::atomic<float>* parameterValues)
    : engineHost (parameterValues)
{
    // scratch is reused by every collectTakeCommands call, so it is reserved once here.
    scratch.reserve (TakeRing::capacity);
}

AudioEngine::~AudioEngine() = default;

//==============================================================================
bool AudioEngine::postWithResource (ResourceKind kind, std::shared_ptr<const void> object,
                                    EngineCommandType type, int deck)
{
    // The take keeps the object whether or not the post below succeeds.
    keepForTake (object);

    // Ids start at 1 and only grow, so 0 never names a command: releaseAfter 0 can mean still
    // current, and queuePatternEvent can return 0 for nothing posted.
    const auto id = nextId++;
    // The raw pointer is read before the shared pointer is moved into the list.
    const auto* pointer = object.get();

    // A null object still takes an id and, once posted, supersedes the older objects of its kind,
    // leaving none of them current.
    if (object != nullptr)
        retainedList.push_back ({ std::move (object), kind, id, 0 });

    const bool posted = engineHost.post (EngineCommand::withResource (type, deck, pointer, id));

    // The older object of the role may go once the engine has applied this command, which only
    // happens when the ring took it: a refused command must leave the older object kept.
    if (posted && kind != ResourceKind::QueuedPatternEvent)
        for (auto& r : retainedList)
            if (r.kind == kind && r.releaseAfter == 0 && r.id != id)
                r.releaseAfter = id;

    return posted;
}

bool AudioEngine::setDeckPattern (int deck, std::shared_ptr<const CompiledPattern> pattern)
{
    // deck & 1 folds any deck number to 0 or 1, so deck 3 addresses deck B. deckPatterns is
    // updated even when the ring refuses the post.
    const int d = deck & 1;
    deckPatterns[d] = pattern;
    const auto kind = d == 0 ? ResourceKind::DeckAPattern : ResourceKind::DeckBPattern;
    return postWithResource (kind, std::move (pattern), EngineCommandType::SetDeckPattern, d);
}

std::int64_t AudioEngine::queuePatternEvent (int deck, std::shared_ptr<const CompiledPattern> pattern,
                                             double lengthBeats, double offsetBeats, float referenceSpeed, bool resume)
{
    if (pattern == nullptr)
        return 0;

    keepForTake (pattern);

    const auto id = nextId++;
    // The command takes the raw pointer before pattern is moved into the list.
    const auto command = EngineCommand::queuePatternEvent (deck & 1, pattern.get(), id, lengthBeats, offsetBeats,
                                                           referenceSpeed, resume);
    // Queued events are kept whatever the post returns, and postWithResource never marks them, so
    // each leaves only through its own id check in canRelease.
    retainedList.push_back ({ std::move (pattern), ResourceKind::QueuedPatternEvent, id, 0 });
    engineHost.post (command);
    return id;
}

void AudioEngine::keepForTake (const std::shared_ptr<const void>& object)
{
    // Does nothing without a take or for a null object.
    if (takeBeingRecorded != nullptr && object != nullptr)
        takeBeingRecorded->keepAlive.push_back (object);
}

//==============================================================================
void AudioEngine::pump()
{
    // The queue is run here only when the callback is stale, so posted commands still take effect
    // and the published ids still advance without an audio device.
    if (callbackIsStale (engineHost.lastCallbackTime(), highResolutionMilliseconds()))
        applyQueueWithoutDevice();

    if (takeBeingRecorded != nullptr)
        collectTakeCommands();

    // The applied id first, then the queue: the host publishes them in the opposite order.
    const auto consumed = engineHost.highestAppliedResourceId();
    const auto oldestQueued = engineHost.oldestQueuedResourceId();
    releaseRetained (consumed, oldestQueued);
}

void AudioEngine::applyQueueWithoutDevice() noexcept
{
    // A try-lock: if the core lock is held elsewhere, this pump skips the work rather than wait.
    const ScopedTrySpinLock hold (engineHost.coreLock());
    if (! hold.isHeld())
        return;

    engineHost.syncParameters();
    // Everything a full ring can hold: producers that keep posting can't keep the pump here.
    engineHost.applyQueuedCommands (CommandRing::capacity);
    engineHost.publish();
}

void AudioEngine::collectTakeCommands()
{
    auto& take = *takeBeingRecorded;

    scratch.clear();
    engineHost.drainRecorded (scratch);

    for (const auto& c : scratch)
    {
        // TakeStart and TakeStop themselves are not stored, and commands drained after the
        // TakeStop in the same batch are dropped.
        if (c.type == EngineCommandType::TakeStart)
        {
            take.started = true;
        }
        else if (c.type == EngineCommandType::TakeStop)
        {
            // The stop's sampleOffset gives the take's length.
            take.length = c.sampleOffset;
            take.finished = true;
            take.dropped = engineHost.lastTakeDropped();
        }
        else if (! take.finished)
        {
            take.commands.push_back (c);
        }
    }

    // stopRequested holds whether the ring took the stop, so a refused stop is posted again on the
    // next pump. A stop that was taken is not posted twice.
    if (take.started && ! take.finished && ! stopRequested
        && engineHost.takeLength() > takeLimitSamples (take.sampleRate))
        stopRequested = engineHost.post (EngineCommand::takeStop());

    if (! take.finished)
        return;

    // The finished take stays reachable through lastTake, and stopRequested is cleared for the
    // next take.
    lastFinishedTake = std::move (takeBeingRecorded);
    takeBeingRecorded = nullptr;
    stopRequested = false;

    if (onTakeFinished)
        onTakeFinished (lastFinishedTake);
}

// remove_if and erase keep the relative order of the entries that stay.
void AudioEngine::releaseRetained (std::uint64_t consumed, std::uint64_t oldestQueued)
{
    // Dropping the last reference frees the object here, on the message thread.
    retainedList.erase (std::remove_if (retainedList.begin(), retainedList.end(),
                                        [&] (const RetainedResource& r) { return canRelease (r, consumed, oldestQueued); }),
                        retainedList.end());
}

//==============================================================================
std::vector<std::shared_ptr<const void>> AudioEngine::currentResources() const
{
    std::vector<std::shared_ptr<const void>> objects;
    // Only entries with releaseAfter 0 are listed, so queued pattern events are always included:
    // nothing marks them superseded.
    for (const auto& r : retainedList)
        if (r.releaseAfter == 0)
            objects.push_back (r.object);
    return objects;
}

void AudioEngine::setRecordingTake (std::shared_ptr<PerformanceTake> take) noexcept
{
    takeBeingRecorded = std::move (take);
    // A new take starts with no stop requested.
    stopRequested = false;
}
} // namespace qv
