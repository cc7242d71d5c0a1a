#include "app/RenderService.h"

#include "app/ExportWriter.h"
#include "app/Mp3Export.h"

#include "platform/Clock.h"

#include <juce_events/juce_events.h>

namespace qv
{
RenderService::RenderService() : RenderService (RenderFunction (renderOffline)) {}

RenderService::RenderService (RenderFunction renderFunction)
    : juce::Thread ("Tornadisk Render"),
      alive (std::make_shared<std::atomic<bool>> (true)),
      render (std::move (renderFunction))
{
    for (int k = 0; k < renderRequestKindCount; ++k)
    {
        cancel[k] = false;
        busy[k] = false;
        progress[k] = 0.0f;
    }

    startThread();
}

RenderService::~RenderService()
{
    alive->store (false);

    {
        // Under the queue's lock, so the thread either has taken its next job already or
        // sees the exit and takes none.
        const juce::ScopedLock sl (lock);
        signalThreadShouldExit();
    }

    cancel[slot (RenderRequestKind::Drag)] = true;
    cancel[slot (RenderRequestKind::Export)] = true;
    notify();
    stopThread (shutdownWaitMs);

    const juce::ScopedLock sl (lock);
    queue.clear();
}

void RenderService::submit (Job job, Callback callback)
{
    const int k = slot (job.kind);

    {
        const juce::ScopedLock sl (lock);
        queue.erase (std::remove_if (queue.begin(), queue.end(),
                                     [&job] (const Request& r) { return r.job.kind == job.kind; }),
                     queue.end());
        queue.push_back ({ std::move (job), std::move (callback) });

        // Under the lock that takeNext holds while it marks a job busy, so a busy kind here is
        // always running an older job, never the one just queued.
        if (busy[k])
            cancel[k] = true;
    }

    notify();
}

bool RenderService::isBusy (RenderRequestKind kind) const noexcept
{
    return busy[slot (kind)];
}

float RenderService::getProgress (RenderRequestKind kind) const noexcept
{
    return progress[slot (kind)];
}

bool RenderService::takeNext (Request& request)
{
    const juce::ScopedLock sl (lock);

    if (queue.empty() || threadShouldExit())
        return false;

    request = std::move (queue.front());
    queue.erase (queue.begin());
    const int k = slot (request.job.kind);
    cancel[k] = false;
    progress[k] = 0.0f;
    busy[k] = true;
    return true;
}

void RenderService::run()
{
    while (! threadShouldExit())
    {
        Request request;

        if (! takeNext (request))
        {
            wait (-1);
            continue;
        }

        const int k = slot (request.job.kind);
        auto& cancelFlag = cancel[k];
        auto outcome = runNow (request.job, render,
                               [this, &cancelFlag] { return cancelFlag.load() || threadShouldExit(); },
                               &progress[k]);
        request.job = {};  // the job's sources, patterns and take go here, on this thread
        busy[k] = false;

        if (request.callback)
            deliver (std::move (request.callback), std::move (outcome));
    }
}

void RenderService::deliver (Callback callback, Outcome outcome)
{
    juce::MessageManager::callAsync ([token = alive, callback = std::move (callback), outcome = std::move (outcome)]
                                     {
                                         if (token->load())
                                             callback (outcome);
                                     });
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
    outcome.ok = writeExportFile (job.target, result.audio, result.sampleRate, job.settings.exportFormat, error);
    outcome.error = outcome.ok ? juce::String() : error;
    outcome.elapsed = (platform::millisecondCounterHiRes() - startMs) / 1000.0;

    if (progressValue != nullptr)
        progressValue->store (1.0f);

    return outcome;
}
} // namespace qv
