#pragma once

#include "app/OfflineRenderer.h"
#include "app/RenderSettings.h"
#include "platform/Worker.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace qv
{
/** The render thread ("orvek render"): renders and writes exports and drag files one at a time,
    away from the message thread. Each request kind has one queue slot, one cancel flag, one busy
    flag and one progress value, so an export and a drag render never replace each other while a
    newer request of the same kind always supersedes the older one. Outcomes come back to the
    message thread and reach their callback only while the service is alive.

    Threads: every member function is for the message thread, except where its comment says
    otherwise. */
class RenderService
{
public:
    /** Everything one render needs, moved in whole: the render thread reads nothing else. */
    struct Job
    {
        RenderRequestKind kind = RenderRequestKind::Export;
        RenderScene scene;
        RenderSettings settings;
        juce::File target;
        std::uint64_t hash = 0;   // the drag-file hash for drag jobs, 0 for exports

        Job() = default;
        Job (Job&&) = default;
        Job& operator= (Job&&) = default;
        Job (const Job&) = delete;
        Job& operator= (const Job&) = delete;
    };

    struct Outcome
    {
        RenderRequestKind kind = RenderRequestKind::Export;
        bool ok = false;          // written and moved into place
        bool cancelled = false;
        juce::String error;       // the user message of a failure
        juce::String file;        // full path of the target
        std::uint64_t hash = 0;
        double seconds = 0.0;     // rendered length
        double elapsed = 0.0;     // wall-clock seconds of rendering and writing
        double peak = 0.0;
    };

    using Callback = std::function<void (const Outcome&)>;

    /** How the service renders a scene; renderOffline unless a test puts something else in. */
    using RenderFunction = std::function<RenderResult (const RenderScene&, const RenderSettings&, const RenderProgress&)>;

    struct Request
    {
        Job job;
        Callback callback;
    };

    /** Starts the thread at once. */
    RenderService();
    explicit RenderService (RenderFunction renderFunction);

    /** Stops outcomes reaching callbacks, drops the queued jobs, stops what runs (a render or the
        writing of its file) and joins the thread once its job has ended. A job still running
        after shutdownWaitMs (stuck where no stop reaches it) is not waited for longer: its
        thread is handed to platform::keepUnfinishedWorker, still joinable, and never touches
        the service again (platform::Worker). */
    ~RenderService();

    RenderService (const RenderService&) = delete;
    RenderService& operator= (const RenderService&) = delete;

    /** Queues a job, dropping a queued job of the same kind (its callback is never called) and
        cancelling a running one. Message thread. */
    void submit (Job job, Callback callback);

    /** Any thread. */
    bool isBusy (RenderRequestKind kind) const noexcept;
    float getProgress (RenderRequestKind kind) const noexcept;

    /** Renders and writes one job on the calling thread (any but the message thread). The
        pointers may be null. A job stopped while rendering or while writing its file ends as
        cancelled, with no file left. */
    static Outcome runNow (const Job& job, std::atomic<bool>* cancel, std::atomic<float>* progress);

    /** The same with a chosen render function and a stop test asked with every progress report
        and between the blocks of the file being written. */
    static Outcome runNow (const Job& job, const RenderFunction& render, const platform::ShouldStop& shouldStop,
                           std::atomic<float>* progress);

    /** The longest the destructor waits for the running job before it hands the thread over. */
    static constexpr int shutdownWaitMs = 4000;

    /** The thread's name, as the system and the log show it. */
    static constexpr const char* threadName = "orvek render";

private:
    struct Shared;

    static int slot (RenderRequestKind kind) noexcept { return kind == RenderRequestKind::Drag ? 1 : 0; }

    std::shared_ptr<Shared> shared;
    platform::Worker worker;
};
} // namespace qv
