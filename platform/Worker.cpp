/*
 * Implements the thread lifetime that Worker.h describes. Liveness is one shared atomic flag, and
 * every call posted to the message thread checks it when it runs. A Worker and its thread share a
 * State: the thread runs the work once, then sets ended under the mutex and notifies the condition
 * variable that waitUntilEnded waits on. shutdown ends the liveness and raises the stop, then
 * waits. It either joins the thread or hands it, still joinable, to keepUnfinishedWorker along
 * with a check that reads the same ended flag.
 */
#include "platform/Worker.h"

#include "platform/UnfinishedWorkers.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <pthread.h>
#include <system_error>

namespace qv::platform
{
Liveness::Liveness() : flag (std::make_shared<std::atomic<bool>> (true)) {}

bool Liveness::alive() const noexcept
{
    return flag->load();
}

void Liveness::end() noexcept
{
    flag->store (false);
}

void Liveness::post (std::function<void()> call) const
{
    if (! alive())
        return;

    // The lambda holds its own copy of the flag and reads it when it runs, so a call posted before
    // end but not yet run is dropped.
    juce::MessageManager::callAsync ([f = flag, call = std::move (call)]
    {
        if (f->load())
            call();
    });
}

//==============================================================================
bool Worker::Handle::stopRequested() const noexcept
{
    return state->stop.load();
}

ShouldStop Worker::Handle::shouldStop() const
{
    return [s = state] { return s->stop.load(); };
}

bool Worker::Handle::ownerAlive() const noexcept
{
    return state->liveness.alive();
}

void Worker::Handle::post (std::function<void()> call) const
{
    state->liveness.post (std::move (call));
}

//==============================================================================
namespace
{
/** The system keeps a thread's first 15 bytes of name, and refuses a longer name whole. */
constexpr int threadNameBytes = 15;
} // namespace

// ended starts true, so hasEnded and waitUntilEnded answer true at once for a worker that was
// never started.
Worker::Worker() : state (std::make_shared<State>())
{
    state->ended = true;
}

Worker::~Worker()
{
    shutdown (-1);
}

// The moved-from worker is left with a null state, which every function below treats as a worker
// with nothing to stop or wait for.
Worker::Worker (Worker&& other) noexcept
    : state (std::move (other.state)), thread (std::move (other.thread)), name (std::move (other.name))
{
}

Worker& Worker::operator= (Worker&& other) noexcept
{
    if (this != &other)
    {
        // This worker's own thread is ended and joined (or handed over) before it takes the
        // other's, so no joinable std::thread is overwritten.
        shutdown (-1);
        state = std::move (other.state);
        thread = std::move (other.thread);
        name = std::move (other.name);
    }

    return *this;
}

bool Worker::start (const juce::String& threadName, Work work)
{
    // Refuses a second start. The thread may still be joinable, or the stop may already be raised;
    // shutdown raises it, so a shut-down worker never starts again.
    if (state == nullptr || thread.joinable() || state->stop.load())
        return false;

    name = threadName;
    const std::string systemName = threadName.toStdString().substr (0, threadNameBytes);

    {
        const std::lock_guard<std::mutex> guard (state->mutex);
        // Cleared before the thread exists, so no waiter can see the true set by the constructor
        // and take unstarted work for finished work.
        state->ended = false;
    }

    try
    {
        thread = std::thread ([s = state, work = std::move (work), systemName]() mutable
        {
            pthread_setname_np (pthread_self(), systemName.c_str());

            {
                // What the work holds goes here, on this thread, before its end is told.
                auto run = std::move (work);
                // The work is moved into a local so that everything it captured is destroyed here,
                // on this thread, before ended is set. A waiter woken by ended never finds it
                // still held.
                run (Handle (s));
            }

            {
                const std::lock_guard<std::mutex> guard (s->mutex);
                s->ended = true;
            }
            s->changed.notify_all();
        });
        return true;
    }
    catch (const std::system_error&)
    {
        // std::thread throws std::system_error when it cannot start a thread. ended goes back to
        // true so that waits and shutdown never block on work that never ran.
        const std::lock_guard<std::mutex> guard (state->mutex);
        state->ended = true;
        return false;
    }
}

bool Worker::hasEnded() const
{
    if (state == nullptr)
        return true;

    const std::lock_guard<std::mutex> guard (state->mutex);
    return state->ended;
}

bool Worker::waitUntilEnded (int waitMs) const
{
    if (state == nullptr)
        return true;

    std::unique_lock<std::mutex> guard (state->mutex);
    const auto ended = [this] { return state->ended; };

    if (waitMs < 0)
    {
        state->changed.wait (guard, ended);
        return true;
    }

    // wait_for with the predicate returns the predicate's value, so a timeout that comes just as
    // the work ends still answers true.
    return state->changed.wait_for (guard, std::chrono::milliseconds (waitMs), ended);
}

bool Worker::shutdown (int waitMs)
{
    if (state == nullptr)
        return true;

    // Liveness is ended before the stop is raised, so nothing the work posts from here on reaches
    // the message thread.
    state->liveness.end();
    requestStop();

    // Nothing to join when the worker was never started, or when an earlier call already joined or
    // handed the thread over. That is why later calls return true.
    if (! thread.joinable())
        return true;

    if (waitUntilEnded (waitMs))
    {
        thread.join();
        return true;
    }

    // Stuck where no stop reaches it: the work holds only its shared state, never the owner, and
    // the program's end joins the thread, or ends the process before anything it uses is freed.
    keepUnfinishedWorker (std::move (thread), [s = state]
    {
        const std::lock_guard<std::mutex> guard (s->mutex);
        return s->ended;
    }, name);
    return false;
}
} // namespace qv::platform
