#include "app/RenderService.h"

#include "app/ExportWriter.h"
#include "app/Mp3Export.h"

#include "platform/Clock.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace qv
{
/** What the render thread and its jobs share with the service. It outlives the service while a
    job is still running after the shutdown's wait, so a job never touches a destroyed service. */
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
    std::vector<Request> queue;  // guarded by the worker's lock

    /** Takes the oldest request and marks its kind running, in one step under the worker's
        lock, so a submit that follows always sees the kind busy and cancels it; false once a
        stop is asked. */
    bool takeNext (const platform::Worker::Handle& worker, Request& request)
    {
        return worker.waitForWork ([this] { return ! queue.empty(); }, [&]
        {
            request = std::move (queue.front());
            queue.erase (queue.begin());
            const int k = slot (request.job.kind);
            cancel[k] = false;
            progress[k] = 0.0f;
            busy[k] = true;
        });
    }

    /** The render thread's work: one job at a time, in queue order, until a stop is asked. */
    void run (const platform::Worker::Handle& worker)
    {
        for (;;)
        {
            Request request;

            if (! takeNext (worker, request))
                break;

            const int k = slot (request.job.kind);
            auto outcome = runNow (request.job, render,
                                   [this, &worker, k] { return cancel[k].load() || worker.stopRequested(); },
                                   &progress[k]);
            request.job = {};  // the job's sources, patterns and take go here, on this thread
            busy[k] = false;

            if (request.callback)
                worker.post ([callback = std::move (request.callback), outcome = std::move (outcome)]
                             { callback (outcome); });
        }
    }
};

//==============================================================================
RenderService::RenderService() : RenderService (RenderFunction (renderOffline)) {}

RenderService::RenderService (RenderFunction renderFunction)
    : shared (std::make_shared<Shared> (std::move (renderFunction)))
{
    worker.start (threadName, [s = shared] (const platform::Worker::Handle& handle) { s->run (handle); });
}

RenderService::~RenderService()
{
    // The queued jobs go here, on the message thread; nothing else is queued from now on.
    std::vector<Request> dropped;
    worker.changeWork ([&] { dropped.swap (shared->queue); });
    dropped.clear();

    worker.shutdown (shutdownWaitMs);
}

void RenderService::submit (Job job, Callback callback)
{
    const int k = slot (job.kind);
    std::vector<Request> replaced;

    worker.changeWork ([&]
    {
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
    });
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
                                              const platform::ShouldStop& shouldStop, std::atomic<float>* progressValue)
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

        return shouldStop && shouldStop();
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
