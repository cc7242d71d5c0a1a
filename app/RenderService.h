#pragma once

#include "app/OfflineRenderer.h"
#include "app/RenderSettings.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qv
{
/** The "Tornadisk Render" thread: renders and writes exports and drag files one at a time, away
    from the message thread. Each request kind has one queue slot, one cancel flag, one busy flag
    and one progress value, so an export and a drag render never replace each other while a
    newer request of the same kind always supersedes the older one. Outcomes come back to the
    message thread and reach their callback only while the service is alive. */
class RenderService : public juce::Thread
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

    /** Stops outcomes reaching callbacks, cancels what runs and waits up to 15 s for the thread. */
    ~RenderService() override;

    /** Queues a job, dropping a queued job of the same kind (its callback is never called) and
        cancelling a running one. Message thread. */
    void submit (Job job, Callback callback);

    bool isBusy (RenderRequestKind kind) const noexcept;
    float getProgress (RenderRequestKind kind) const noexcept;

    /** Renders and writes one job on the calling thread. The pointers may be null. */
    static Outcome runNow (const Job& job, std::atomic<bool>* cancel, std::atomic<float>* progress);

    /** The same with a chosen render function and a stop test asked with every progress report. */
    static Outcome runNow (const Job& job, const RenderFunction& render, const std::function<bool()>& shouldStop,
                           std::atomic<float>* progress);

    /** The longest the destructor waits for the thread. */
    static constexpr int shutdownWaitMs = 15000;

    void run() override;

private:
    static int slot (RenderRequestKind kind) noexcept { return kind == RenderRequestKind::Drag ? 1 : 0; }

    /** Takes the oldest request and marks its kind running, in one step under the lock, so a
        submit that follows always sees the kind busy and cancels it. */
    bool takeNext (Request& request);

    void deliver (Callback callback, Outcome outcome);

    juce::CriticalSection lock;
    std::vector<Request> queue;
    std::atomic<bool> cancel[renderRequestKindCount] {};
    std::atomic<bool> busy[renderRequestKindCount] {};
    std::atomic<float> progress[renderRequestKindCount] {};
    std::shared_ptr<std::atomic<bool>> alive;
    RenderFunction render;
};
} // namespace qv
