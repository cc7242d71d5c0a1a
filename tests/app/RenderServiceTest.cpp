/*
 * Tests RenderService, which runs render jobs on a worker thread, one kind at a time, and posts
 * each outcome to the message thread. ScriptedRender is the render function the tests hand the
 * service: it records which jobs start and holds chosen jobs in a progress loop until they are
 * released or cancelled. The fixture builds jobs named by autoBars and callbacks that append
 * outcomes in the order they arrive, and the tests pump the message loop so those callbacks run.
 * The last tests call runNow directly to check the written files, the errors and a stop that comes
 * during the write.
 */
#include "app/RenderService.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"
#include "support/ProcessThreads.h"
#include "tests/app/ExportFileTools.h"

#include "platform/UnfinishedWorkers.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <mutex>

namespace qv
{
namespace
{
using Kind = RenderRequestKind;

using test::pumpFor;
using test::pumpUntil;

/** A render that a test steers: each job is named by its settings' autoBars. A job named in
    `held` reports progress until it is cancelled or released. */
struct ScriptedRender
{
    // Guards started, which the render thread appends to while the test thread reads it through
    // startedJobs.
    std::mutex mutex;
    // The autoBars of each job in the order its render began, so a test can see which queued jobs
    // were dropped.
    std::vector<int> started;
    // The autoBars of the job now rendering, or 0 when none is; tests poll it to know that a held
    // job has begun.
    std::atomic<int> running { 0 };
    // Set by a test to let held jobs leave their loop and finish as ordinary renders.
    std::atomic<bool> release { false };
    // Stays at -1 unless service is set; otherwise it holds the Export progress as seen before
    // this render reports any.
    std::atomic<float> progressSeenAtStart { -1.0f };
    RenderService* service = nullptr;
    // Read without the lock, so tests fill it before the first submit.
    std::vector<int> held;

    // A held job reports 0.5 every millisecond until release; a true return from progress is taken
    // as a stop, and the job ends cancelled with no audio. Every other job returns 480 silent
    // frames at 48 kHz with one sample at 0.25.
    RenderResult operator() (const RenderScene&, const RenderSettings& settings, const RenderProgress& progress)
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            started.push_back (settings.autoBars);
        }

        // Read before the first progress call, so it shows what the service set before the render
        // began.
        if (service != nullptr)
            progressSeenAtStart = service->getProgress (Kind::Export);

        running = settings.autoBars;
        RenderResult result;
        result.sampleRate = 48000.0;

        if (std::find (held.begin(), held.end(), settings.autoBars) != held.end())
        {
            while (! release)
            {
                // A true return from the progress callback means the service wants this job
                // stopped.
                if (progress (0.5f))
                {
                    result.cancelled = true;
                    running = 0;
                    return result;
                }

                juce::Thread::sleep (1);
            }
        }

        // 480 frames at 48000 Hz is 0.01 s, the length the outcome tests expect; the single 0.25
        // sample gives the peak.
        result.audio.setSize (2, 480);
        result.audio.clear();
        result.audio.setSample (0, 10, 0.25f);
        result.peak = 0.25;

        // The callable may be empty, so it is checked before it is called.
        if (progress)
            progress (1.0f);

        running = 0;
        return result;
    }

    std::vector<int> startedJobs()
    {
        const std::lock_guard<std::mutex> l (mutex);
        return started;
    }
};

class RenderServiceTest : public ::testing::Test
{
protected:
    // The job's name goes in autoBars, which is how ScriptedRender tells jobs apart; the target is
    // out<name>.wav in the test's folder.
    RenderService::Job job (Kind kind, int name, std::uint64_t hash = 0)
    {
        RenderService::Job j;
        j.kind = kind;
        j.settings.autoBars = name;
        j.target = folder.file ("out" + juce::String (name) + ".wav");
        j.hash = hash;
        return j;
    }

    // Each callback checks that it runs on the message thread and records its outcome under the
    // job's name.
    RenderService::Callback record (int name)
    {
        return [this, name] (const RenderService::Outcome& o)
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            outcomes.emplace_back (name, o);
        };
    }

    // Sets up the JUCE message manager, which pumpUntil and pumpFor need to deliver posted
    // callbacks.
    juce::ScopedJuceInitialiser_GUI juce;
    test::ExportFolder folder;
    std::vector<std::pair<int, RenderService::Outcome>> outcomes;
};

// Export 2 and 3 are queued behind a held Drag job; 3 replaces 2, so 2 never starts and never gets
// a callback.
TEST_F (RenderServiceTest, ANewerRequestReplacesAQueuedOneOfItsKind)
{
    auto script = std::make_shared<ScriptedRender>();
    script->held = { 1 };
    RenderService service ([script] (auto& s, auto& st, auto& p) { return (*script) (s, st, p); });

    service.submit (job (Kind::Drag, 1), record (1));
    // Waiting until job 1 is running makes jobs 2 and 3 queue rather than start at once.
    ASSERT_TRUE (pumpUntil ([&] { return script->running == 1; }));
    service.submit (job (Kind::Export, 2), record (2));
    service.submit (job (Kind::Export, 3), record (3));
    script->release = true;

    ASSERT_TRUE (pumpUntil ([&] { return outcomes.size() == 2; }));
    // Extra pumping gives any late outcome for job 2 a chance to arrive before the count is
    // checked.
    pumpFor (50);
    EXPECT_EQ (script->startedJobs(), (std::vector<int> { 1, 3 }));
    ASSERT_EQ (outcomes.size(), 2u);
    EXPECT_EQ (outcomes[0].first, 1);
    EXPECT_EQ (outcomes[1].first, 3);
    EXPECT_TRUE (outcomes[1].second.ok);
}

// A second Export stops the held first one: its outcome is cancelled, with no error, no seconds
// and no file, and the new job then writes its own.
TEST_F (RenderServiceTest, ANewerRequestCancelsARunningOneOfItsKind)
{
    auto script = std::make_shared<ScriptedRender>();
    script->held = { 1 };
    RenderService service ([script] (auto& s, auto& st, auto& p) { return (*script) (s, st, p); });

    service.submit (job (Kind::Export, 1), record (1));
    ASSERT_TRUE (pumpUntil ([&] { return script->running == 1; }));
    service.submit (job (Kind::Export, 2), record (2));

    ASSERT_TRUE (pumpUntil ([&] { return outcomes.size() == 2; }));
    EXPECT_TRUE (outcomes[0].second.cancelled);
    EXPECT_FALSE (outcomes[0].second.ok);
    EXPECT_TRUE (outcomes[0].second.error.isEmpty());
    EXPECT_EQ (outcomes[0].second.seconds, 0.0);
    EXPECT_FALSE (folder.file ("out1.wav").exists());
    EXPECT_TRUE (outcomes[1].second.ok);
    EXPECT_TRUE (folder.file ("out2.wav").existsAsFile());
}

// With nothing held, Export then Drag run in the order they were submitted; inside its own
// callback the Export kind no longer reports busy.
TEST_F (RenderServiceTest, KindsRunOneAfterTheOtherAndEachFindsItsOwnOutcome)
{
    auto script = std::make_shared<ScriptedRender>();
    RenderService service ([script] (auto& s, auto& st, auto& p) { return (*script) (s, st, p); });
    bool busyInCallback = true;

    service.submit (job (Kind::Export, 1), [&] (const RenderService::Outcome& o)
    {
        busyInCallback = service.isBusy (Kind::Export);
        outcomes.emplace_back (1, o);
    });
    service.submit (job (Kind::Drag, 2, 0xABCDEFull), record (2));

    ASSERT_TRUE (pumpUntil ([&] { return outcomes.size() == 2; }));
    EXPECT_EQ (script->startedJobs(), (std::vector<int> { 1, 2 }));
    EXPECT_FALSE (busyInCallback);

    const auto& exported = outcomes[0].second;
    EXPECT_EQ (exported.kind, Kind::Export);
    EXPECT_TRUE (exported.ok);
    EXPECT_EQ (exported.file, folder.file ("out1.wav").getFullPathName());
    // 480 frames / 48000 Hz = 0.01 s.
    EXPECT_DOUBLE_EQ (exported.seconds, 0.01);
    EXPECT_EQ (exported.peak, 0.25);
    EXPECT_GT (exported.elapsed, 0.0);

    const auto& dragged = outcomes[1].second;
    EXPECT_EQ (dragged.kind, Kind::Drag);
    EXPECT_EQ (dragged.hash, 0xABCDEFull);
    EXPECT_EQ (dragged.file, folder.file ("out2.wav").getFullPathName());
    EXPECT_EQ (service.getProgress (Kind::Export), 1.0f);
    EXPECT_EQ (service.getProgress (Kind::Drag), 1.0f);
}

// The render's 0.5 shows as 0.45, below the share kept for the write, and a failed write still
// leaves progress at 1.
TEST_F (RenderServiceTest, ProgressStartsAtZeroStaysBelowTheWriteAndEndsAtOne)
{
    auto script = std::make_shared<ScriptedRender>();
    script->held = { 1 };
    RenderService service ([script] (auto& s, auto& st, auto& p) { return (*script) (s, st, p); });
    script->service = &service;

    // A target whose folder cannot be made: the write fails, and progress still ends at 1.
    const auto blocker = folder.file ("file");
    // A plain file named "file" means its child folder "sub" cannot be created.
    blocker.replaceWithText ("x");
    auto failing = job (Kind::Export, 1);
    failing.target = blocker.getChildFile ("sub/out.wav");
    service.submit (std::move (failing), record (1));

    // Waiting for progress above 0 makes sure the held loop's 0.5 report has reached the service.
    ASSERT_TRUE (pumpUntil ([&] { return script->running == 1 && service.getProgress (Kind::Export) > 0.0f; }));
    EXPECT_EQ (script->progressSeenAtStart.load(), 0.0f);
    EXPECT_FLOAT_EQ (service.getProgress (Kind::Export), 0.45f);
    EXPECT_TRUE (service.isBusy (Kind::Export));
    script->release = true;

    ASSERT_TRUE (pumpUntil ([&] { return outcomes.size() == 1; }));
    EXPECT_FALSE (outcomes[0].second.ok);
    EXPECT_EQ (outcomes[0].second.error, "Cannot create the folder " + blocker.getChildFile ("sub").getFullPathName());
    EXPECT_EQ (service.getProgress (Kind::Export), 1.0f);
}

// Resetting the service while job 1 is held must stop that render within 5 s, start no queued job
// and post no outcome.
TEST_F (RenderServiceTest, DestroyingTheServiceStopsALongRenderAndCallsNoCallback)
{
    auto script = std::make_shared<ScriptedRender>();
    script->held = { 1 };
    auto service = std::make_unique<RenderService> ([script] (auto& s, auto& st, auto& p) { return (*script) (s, st, p); });

    service->submit (job (Kind::Export, 1), record (1));
    service->submit (job (Kind::Drag, 2), record (2));
    ASSERT_TRUE (pumpUntil ([&] { return script->running == 1; }));

    const double start = juce::Time::getMillisecondCounterHiRes();
    service.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
    EXPECT_EQ (script->running.load(), 0);

    pumpFor (100);
    EXPECT_TRUE (outcomes.empty());
    EXPECT_EQ (script->startedJobs(), (std::vector<int> { 1 }));
}

// The render ignores every stop and waits on a gate. reset gives up after about shutdownWaitMs and
// leaves the thread listed in unfinishedWorkers, still joinable.
TEST_F (RenderServiceTest, AServiceGoneWhileItsRenderCannotStopHandsOverItsThreadStillJoinable)
{
    // A render that no stop reaches until the test opens its gate, as a write stuck in the file
    // system would be.
    auto gate = std::make_shared<juce::WaitableEvent> (true);
    // Shared pointers keep these alive in the lambda, which runs on after the service is gone.
    auto rendering = std::make_shared<std::atomic<bool>> (false);
    auto returned = std::make_shared<std::atomic<bool>> (false);
    auto service = std::make_unique<RenderService> ([gate, rendering, returned] (auto&, auto&, auto&)
    {
        rendering->store (true);
        gate->wait (-1);
        RenderResult result;
        result.cancelled = true;
        returned->store (true);
        return result;
    });

    service->submit (job (Kind::Export, 1), record (1));
    ASSERT_TRUE (pumpUntil ([&] { return rendering->load(); }));
    EXPECT_EQ (test::threadsNamed (RenderService::threadName), 1) << "the system keeps the thread's name";

    const double started = juce::Time::getMillisecondCounterHiRes();
    service.reset();
    const double took = juce::Time::getMillisecondCounterHiRes() - started;
    // At least shutdownWaitMs less 50 ms, and at most 1.5 s beyond it, for slack in timing.
    EXPECT_GE (took, RenderService::shutdownWaitMs - 50.0);
    EXPECT_LT (took, RenderService::shutdownWaitMs + 1500.0);

    // Neither detached nor killed: the thread still runs, held where the program's end finds it.
    EXPECT_EQ (platform::unfinishedWorkers(), juce::StringArray (RenderService::threadName));
    EXPECT_EQ (test::threadsNamed (RenderService::threadName), 1);
    // A zero wait fails while the gate is still shut.
    EXPECT_FALSE (platform::joinUnfinishedWorkers (0));

    gate->signal();
    EXPECT_TRUE (platform::joinUnfinishedWorkers (5000));
    EXPECT_TRUE (returned->load()) << "the render ran to its end";
    EXPECT_TRUE (platform::unfinishedWorkers().isEmpty());
    EXPECT_EQ (test::threadsNamedAfterJoin (RenderService::threadName, 0), 0);

    pumpFor (100);
    EXPECT_TRUE (outcomes.empty()) << "nothing is posted for the service that is gone";
}

//==============================================================================
RenderService::Job patternJob (const juce::File& target, ExportFileType type, double rate)
{
    // Every parameter is set from its table default, and the scene gets a 3 s sine source and a
    // stroke pattern.
    RenderService::Job j;
    j.target = target;
    j.settings.sampleRate = rate;
    j.settings.exportFormat.format = type;

    for (int i = 0; i < paramCount; ++i)
        j.scene.params[(size_t) i] = paramTable()[i].defaultValue;

    j.scene.sources[0] = test::makeSineSource (3.0, 330.0);
    j.scene.patterns[0] = test::makeStrokePattern (120.0, 3.0, 2.0);  // 1 s
    return j;
}

// runNow renders and writes the job on the calling thread; the outcome is 1.25 s, (44100 + 11025)
// / 44100, a quarter second past the 1 s pattern.
TEST (RenderServiceRunNow, RendersAndWritesAJob)
{
    test::ExportFolder folder;
    const auto j = patternJob (folder.file ("beat.wav"), ExportFileType::Wav, 44100.0);
    std::atomic<float> progress { 0.0f };
    // No stop flag is passed; the progress pointer must end at 1.
    const auto outcome = RenderService::runNow (j, nullptr, &progress);

    ASSERT_TRUE (outcome.ok) << outcome.error;
    EXPECT_FALSE (outcome.cancelled);
    EXPECT_TRUE (outcome.error.isEmpty());
    EXPECT_DOUBLE_EQ (outcome.seconds, (44100.0 + 11025.0) / 44100.0);
    EXPECT_GT (outcome.peak, 0.0);
    EXPECT_EQ (progress.load(), 1.0f);
    EXPECT_EQ (test::probeStream (folder.file ("beat.wav"))["sample_rate"], "44100");
}

// MP3 at 96 kHz is refused before anything is written; a missing pattern gives the
// nothing-to-render error with zero seconds and elapsed; a stop flag that is already set ends the
// job cancelled with no file.
TEST (RenderServiceRunNow, RefusesMp3AtOtherRatesAndPassesRenderErrorsOn)
{
    test::ExportFolder folder;
    auto mp3 = patternJob (folder.file ("beat.mp3"), ExportFileType::Mp3, 96000.0);
    auto outcome = RenderService::runNow (mp3, nullptr, nullptr);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.error, "MP3 needs 32, 44.1 or 48 kHz - choose one of these sample rates for MP3 export.");
    EXPECT_FALSE (folder.file ("beat.mp3").exists());
    EXPECT_EQ (folder.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    auto empty = patternJob (folder.file ("none.wav"), ExportFileType::Wav, 48000.0);
    empty.scene.patterns[0] = nullptr;
    outcome = RenderService::runNow (empty, nullptr, nullptr);
    EXPECT_EQ (outcome.error, "Nothing to render: load audio and generate a pattern first.");
    EXPECT_EQ (outcome.seconds, 0.0);
    EXPECT_EQ (outcome.elapsed, 0.0);

    std::atomic<bool> cancel { true };
    outcome = RenderService::runNow (patternJob (folder.file ("c.wav"), ExportFileType::Wav, 48000.0), &cancel, nullptr);
    EXPECT_TRUE (outcome.cancelled);
    EXPECT_FALSE (folder.file ("c.wav").exists());
}
// Uses the runNow form that takes a render function and a stop callable, run for both WAV and
// FLAC.
TEST (RenderServiceRunNow, AStopDuringTheWriteEndsTheJobAsCancelledWithNoFile)
{
    // The render is done quickly; the stop comes while its file is being written.
    for (auto type : { ExportFileType::Wav, ExportFileType::Flac })
    {
        test::ExportFolder folder;
        std::atomic<bool> rendered { false };
        const RenderService::RenderFunction render = [&rendered] (const RenderScene&, const RenderSettings&, const RenderProgress&)
        {
            RenderResult result;
            result.sampleRate = 48000.0;
            result.audio.setSize (2, 48000 * 3);
            result.audio.clear();
            result.peak = 0.5;
            rendered = true;
            return result;
        };
        // Counts stop queries only after the render has returned.
        int asksWhileWriting = 0;
        auto j = patternJob (folder.file (juce::String ("take") + exportFileExtension (type)), type, 48000.0);
        std::atomic<float> progress { 0.0f };

        // The stop answers true on its second query after the render, so it lands during the
        // write.
        const auto outcome = RenderService::runNow (j, render, [&] { return rendered && ++asksWhileWriting == 2; }, &progress);

        EXPECT_TRUE (outcome.cancelled);
        EXPECT_FALSE (outcome.ok);
        EXPECT_TRUE (outcome.error.isEmpty()) << outcome.error;
        EXPECT_EQ (outcome.seconds, 0.0);
        EXPECT_EQ (asksWhileWriting, 2);
        // Nothing at all may be left in the folder once a write is stopped.
        EXPECT_EQ (folder.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}
} // namespace
} // namespace qv
