#include "app/RenderService.h"

#include "app/ExportWriter.h"
#include "app/Mp3Export.h"

#include "platform/Clock.h"
#include "platform/UnfinishedWorkers.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <vector>

namespace qv
{
/** What the render thread and its jobs share with the service. It outlives the service while a
    job is still running after the destructor's wait, so a job never touches a destroyed service. */
struct RenderService::Shared
{
    explicit Shared (RenderFunction renderFunction) : render (std::move (renderFunction))
    {
        for (int k = 0; k < renderRequestKindCount; ++k)
        {
            cancel[k] = false;
            busy[k] = false;
            progress[k] = 0.0f;
        }
    }

    const RenderFunction render;
    std::atomic<bool> cancel[renderRequestKindCount] {};
    std::atomic<bool> busy[renderRequestKindCount] {};
    std::atomic<float> progress[renderRequestKindCount] {};

    std::mutex mutex;
    std::condition_variable wake, finishedChanged;
    std::vector<Request> queue;  // guarded by mutex
    std::atomic<bool> quit { false };  // raised under mutex
    bool finished = false;  // guarded by mutex

    /** Takes the oldest request and marks its kind running, in one step under the lock, so a
        submit that follows always sees the kind busy and cancels it; false once told to quit. */
    bool takeNext (Request& request)
    {
        std::unique_lock<std::mutex> guard (mutex);
        wake.wait (guard, [this] { return quit.load() || ! queue.empty(); });

        if (quit)
            return false;

        request = std::move (queue.front());
        queue.erase (queue.begin());
        const int k = slot (request.job.kind);
        cancel[k] = false;
        progress[k] = 0.0f;
        busy[k] = true;
        return true;
    }

    /** The render thread's loop: one job at a time, in queue order, until told to quit. */
    static void run (std::shared_ptr<Shared> self, std::shared_ptr<std::atomic<bool>> alive)
    {
        juce::Thread::setCurrentThreadName (threadName);

        for (;;)
        {
            Request request;

            if (! self->takeNext (request))
                break;

            const int k = slot (request.job.kind);
            auto& cancelFlag = self->cancel[k];
            auto& quitFlag = self->quit;
            auto outcome = runNow (request.job, self->render,
                                   [&cancelFlag, &quitFlag] { return cancelFlag.load() || quitFlag.load(); },
                                   &self->progress[k]);
            request.job = {};  // the job's sources, patterns and take go here, on this thread
            self->busy[k] = false;

            // Nothing is posted once the service is going: the message loop may be ending too.
            if (request.callback && ! self->quit)
                deliver (alive, std::move (request.callback), std::move (outcome));
        }

        {
            const std::lock_guard<std::mutex> guard (self->mutex);
            self->finished = true;
        }
        self->finishedChanged.notify_all();
    }

    static void deliver (const std::shared_ptr<std::atomic<bool>>& alive, Callback callback, Outcome outcome)
    {
        juce::MessageManager::callAsync ([token = alive, callback = std::move (callback), outcome = std::move (outcome)]
                                         {
                                             if (token->load())
                                                 callback (outcome);
                                         });
    }
};

//==============================================================================
RenderService::RenderService() : RenderService (RenderFunction (renderOffline)) {}

RenderService::RenderService (RenderFunction renderFunction)
    : shared (std::make_shared<Shared> (std::move (renderFunction))),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    thread = std::thread (&Shared::run, shared, alive);
}

RenderService::~RenderService()
{
    alive->store (false);
    std::vector<Request> dropped;

    {
        // Under the queue's lock, so the thread either has taken its next job already or sees
        // the quit and takes none.
        const std::lock_guard<std::mutex> guard (shared->mutex);
        shared->quit = true;
        dropped.swap (shared->queue);
    }

    for (auto& flag : shared->cancel)
        flag = true;

    shared->wake.notify_all();
    dropped.clear();

    std::unique_lock<std::mutex> guard (shared->mutex);
    const bool ended = shared->finishedChanged.wait_for (guard, std::chrono::milliseconds (shutdownWaitMs),
                                                         [this] { return shared->finished; });
    guard.unlock();

    if (ended)
    {
        thread.join();
        return;
    }

    // A job that no stop reaches holds only the shared state and its own request, never the
    // service; the program's end joins its thread, or ends the process before anything the
    // thread may use is freed.
    platform::keepUnfinishedWorker (std::move (thread), [s = shared]
    {
        const std::lock_guard<std::mutex> finishedGuard (s->mutex);
        return s->finished;
    }, threadName);
}

void RenderService::submit (Job job, Callback callback)
{
    const int k = slot (job.kind);
    std::vector<Request> replaced;

    {
        const std::lock_guard<std::mutex> guard (shared->mutex);
        auto& queue = shared->queue;
        const auto from = std::stable_partition (queue.begin(), queue.end(),
                                                 [&job] (const Request& r) { return r.job.kind != job.kind; });
        std::move (from, queue.end(), std::back_inserter (replaced));
        queue.erase (from, queue.end());
        queue.push_back ({ std::move (job), std::move (callback) });

        // Under the lock that takeNext holds while it marks a job busy, so a busy kind here is
        // always running an older job, never the one just queued.
        if (shared->busy[k])
            shared->cancel[k] = true;
    }

    shared->wake.notify_all();
}

bool RenderService::isBusy (RenderRequestKind kind) const noexcept
{
    return shared->busy[slot (kind)];
}

float RenderService::getProgress (RenderRequestKind kind) const noexcept
{
    return shared->progress[slot (kind)];
}

RenderService::Outcome RenderService::runNow (const Job& job, std::atomic<bool>* cancelFlag, std::atomic<float>* progressValue)
{
    return runNow (job, RenderFunction (renderOffline),
                   [cancelFlag] { return cancelFlag != nullptr && cancelFlag->load(); }, progressValue);
}

RenderService::Outcome RenderService::runNow (const Job& job, const RenderFunction& renderFunction,
                                              const std::function<bool()>& shouldStop, std::atomic<float>* progressValue)
{
    Outcome outcome;
    outcome.kind = job.kind;
    outcome.file = job.target.getFullPathName();
    outcome.hash = job.hash;
    const double startMs = platform::millisecondCounterHiRes();

    const RenderProgress report = [progressValue, &shouldStop] (float p)
    {
        if (progressValue != nullptr)
            progressValue->store (p * 0.9f);

        return ! (shouldStop && shouldStop());
    };

    auto result = renderFunction (job.scene, job.settings, report);

    if (result.cancelled)
    {
        outcome.cancelled = true;
        return outcome;
    }

    if (result.error.isNotEmpty())
    {
        outcome.error = result.error;
        return outcome;
    }

    outcome.seconds = result.sampleRate > 0.0 ? (double) result.audio.getNumSamples() / result.sampleRate : 0.0;
    outcome.peak = result.peak;

    if (job.settings.exportFormat.format == ExportFileType::Mp3 && mp3SampleRateFor (result.sampleRate) != result.sampleRate)
    {
        outcome.error = "MP3 needs 32, 44.1 or 48 kHz - choose one of these sample rates for MP3 export.";
        return outcome;
    }

    juce::String error;
    const bool written = writeExportFile (job.target, result.audio, result.sampleRate, job.settings.exportFormat, error,
                                          shouldStop);

    if (! written && error.isEmpty())
    {
        // Stopped while writing: no file is left, and the outcome is that of a stopped render.
        outcome.cancelled = true;
        outcome.seconds = 0.0;
        outcome.peak = 0.0;
        return outcome;
    }

    outcome.ok = written;
    outcome.error = error;
    outcome.elapsed = (platform::millisecondCounterHiRes() - startMs) / 1000.0;

    if (progressValue != nullptr)
        progressValue->store (1.0f);

    return outcome;
}
} // namespace qv
