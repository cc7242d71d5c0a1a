#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::platform
{
/** Asked by work at its checks: true once the work should stop. Any thread. */
using ShouldStop = std::function<bool()>;

/** Whether the owner of a thread still lives, shared with what the thread posts to the message
    thread: a call posted through it runs only while the owner lives. Copies share one flag. */
class Liveness
{
public:
    Liveness();

    /** True until end. Any thread. */
    bool alive() const noexcept;

    /** The owner is going: calls posted before that and not run yet are dropped, later ones are
        not posted. Any thread; an owner whose posted calls use it ends it on the message thread,
        where they run. */
    void end() noexcept;

    /** Posts call to the message thread, where it runs only while the owner lives. Any thread. */
    void post (std::function<void()> call) const;

private:
    std::shared_ptr<std::atomic<bool>> flag;
};

/**
    One thread of work, with the lifetime every thread of the programs follows:

    - The thread runs one work function once. What that function uses lives in state the owner
      and the function share (captured by value), never in the owner itself, so a thread that
      outlives its owner never touches freed memory.
    - A stop is asked with requestStop; the work sees it at its next check (stopRequested, or
      the ShouldStop from shouldStop handed to the functions it calls).
    - Results reach the message thread through post, and only while the owner lives.
    - The owner's end (shutdown, also the destructor's) ends the owner's liveness, asks the stop,
      waits a bounded time for the thread to end, and joins it; a thread that has not ended by
      then is handed, still joinable, to keepUnfinishedWorker (platform/UnfinishedWorkers.h).
      No thread is ever detached.

    A worker whose thread waits for jobs keeps its queue in its shared state and reaches it under
    the worker's lock: changeWork on the owner's side, waitForWork on the thread's. The stop is
    raised under the same lock, so the thread either has taken its next job already or sees the
    stop and takes none.

    Threads: the owner's functions are for the thread that owns the worker; Handle's are for any
    thread.
*/
class Worker
{
    struct State;

public:
    /** Where a caller steps into the handshake between the two sides of a worker, given to
        waitForWork, changeWork and requestStop: beforeWait is called on the worker's thread,
        under the worker's lock, each time waitForWork has found neither work nor a stop and is
        about to wait; beforeLock on the side that changes the work just before it takes the
        worker's lock. Tests give a type of their own to put the two sides in an order of their
        choosing rather than leave it to the scheduler; everything else takes this one, whose
        calls are empty and compile to nothing. */
    struct NoSeam
    {
        void beforeWait() const noexcept {}
        void beforeLock() const noexcept {}
    };

    /** What the thread and the calls it posts see of their worker. Copies share one state. */
    class Handle
    {
    public:
        /** Whether a stop was asked. Any thread. */
        bool stopRequested() const noexcept;

        /** The same as a function, for the work functions the thread calls. */
        ShouldStop shouldStop() const;

        /** Whether the worker's owner still lives. Any thread. */
        bool ownerAlive() const noexcept;

        /** Posts call to the message thread, where it runs only while the owner lives; nothing
            is posted once the owner is going (the message loop may be ending too). Any thread. */
        void post (std::function<void()> call) const;

        /** On the worker's thread: waits until hasWork answers true or a stop is asked; then,
            without a stop, runs take. Both run under the worker's lock. False once a stop is
            asked (take is not run then). */
        template <typename HasWork, typename Take, typename Seam = NoSeam>
        bool waitForWork (HasWork&& hasWork, Take&& take, const Seam& seam = {}) const
        {
            std::unique_lock<std::mutex> guard (state->mutex);

            while (! (state->stop.load() || hasWork()))
            {
                seam.beforeWait();
                state->changed.wait (guard);
            }

            if (state->stop.load())
                return false;

            take();
            return true;
        }

        /** Runs change under the worker's lock (the owner queues or drops a job there), then
            wakes the thread. Any thread. */
        template <typename Change, typename Seam = NoSeam>
        void changeWork (Change&& change, const Seam& seam = {}) const
        {
            seam.beforeLock();

            {
                const std::lock_guard<std::mutex> guard (state->mutex);
                change();
            }
            state->changed.notify_all();
        }

    private:
        friend class Worker;
        explicit Handle (std::shared_ptr<State> s) : state (std::move (s)) {}

        std::shared_ptr<State> state;
    };

    using Work = std::function<void (const Handle&)>;

    /** A worker with no thread yet. */
    Worker();

    /** shutdown (-1): waits for the thread, however long it takes. */
    ~Worker();

    Worker (Worker&& other) noexcept;
    Worker& operator= (Worker&& other) noexcept;
    Worker (const Worker&) = delete;
    Worker& operator= (const Worker&) = delete;

    /** Starts the thread, named as given (its first 15 bytes: the most the system keeps), and
        runs work on it once. False when the system refuses a thread: the work has not run. A
        worker starts at most once. */
    bool start (const juce::String& name, Work work);

    /** Asks the work to stop; it ends at its next check. The stop is raised under the worker's
        lock: a thread that has looked for work and not waited yet still holds the lock, so the
        stop comes once it waits, and its wake-up with it. Any thread. */
    template <typename Seam = NoSeam>
    void requestStop (const Seam& seam = {})
    {
        if (state != nullptr)
            handle().changeWork ([s = state.get()] { s->stop = true; }, seam);
    }

    /** Whether the work has returned (true for a worker that was never started). Any thread. */
    bool hasEnded() const;

    /** Waits up to waitMs (-1: for good) for the work to return; true once it has. Any thread. */
    bool waitUntilEnded (int waitMs) const;

    /** The owner's end: ends its liveness, asks the stop, waits up to waitMs (-1: for good) for
        the work to return and joins the thread; one still running then goes to
        keepUnfinishedWorker under the worker's name. True when joined (or never started). Later
        calls do nothing. */
    bool shutdown (int waitMs);

    /** What the thread sees of this worker, for jobs queued from the owner's side. */
    Handle handle() const  { return Handle (state); }

    /** The handle's functions, on the owner's side. */
    bool stopRequested() const noexcept  { return handle().stopRequested(); }
    void post (std::function<void()> call) const  { handle().post (std::move (call)); }

    template <typename Change, typename Seam = NoSeam>
    void changeWork (Change&& change, const Seam& seam = {}) const  { handle().changeWork (std::forward<Change> (change), seam); }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::atomic<bool> stop { false };
        bool ended = false;  // guarded by mutex
        Liveness liveness;
    };

    std::shared_ptr<State> state;
    std::thread thread;
    juce::String name;
};
} // namespace qv::platform
