// Costs of the controller's 16 ms tick. Goals: an idle tick (no device, AUTO off, no edit) with
// a median below 0.1 ms; the tick after an edit (the longest pattern generated and compiled for
// both decks, a Hybrid slice layout of 2048 grid points against 10,000 onsets) below 8 ms; the
// Hybrid boundary rule alone below 0.5 ms; an AUTO tick that plans 4 phrases below 4 ms.

#include "app/AppController.h"
#include "support/EngineTestSources.h"
#include "support/QuietController.h"
#include "support/TempHome.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace qv;

constexpr int onsetCount = 10000;
constexpr double sourceSeconds = 64.0;  // 2048 sixteenths at 120 BPM

std::vector<double> spreadOnsets()
{
    std::vector<double> onsets;
    for (int i = 0; i < onsetCount; ++i)
        onsets.push_back (sourceSeconds * (i + 0.37) / onsetCount);
    return onsets;
}

/** A controller at 120 BPM that writes nothing and whose timer the benchmark runs. */
std::unique_ptr<AppController> controllerAt120Bpm()
{
    auto c = test::quietController();
    c->bpmUserSet = true;
    c->bpm = 120.0;
    return c;
}

/** Deck A gets a long analysed source: 10,000 onsets and the given number of sounds and cuts. */
void giveSource (AppController& c, int markers)
{
    SourceLoader::Result r;
    r.deck = 0;
    r.path = "/bench/loop.wav";
    r.source = test::makeSineSource (sourceSeconds);
    c.handleSourceDecoded (r);
    r.analysis = std::make_shared<AnalysisResult>();
    for (auto t : spreadOnsets())
        r.analysis->onsets.push_back ({ t, 1.0f });
    for (int i = 0; i < markers; ++i)
    {
        r.analysis->sounds.push_back ({ i * 1.0, 0.3, 0.5f, 0.7f });
        r.analysis->cuts.push_back ({ i * 1.0, 0.25, 0.5f, 0.7f });
    }
    c.handleSourceAnalysed (r);
}

void idleTick (benchmark::State& state)
{
    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    auto controller = test::quietController();
    controller->timerCallback();  // takes the store's first revision

    for (auto _ : state)
        controller->timerCallback();
}

void tickAfterAnEdit (benchmark::State& state)
{
    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    auto c = controllerAt120Bpm();

    auto& p = c->parameters();
    p.set (ParamId::GenTargetDeck, 2.0f);
    p.set (ParamId::GenLength, 4.0f);          // 4 bars, the longest
    p.set (ParamId::GenStrokeCount, 8.0f);
    p.set (ParamId::GenDensity, 1.0f);
    p.set (ParamId::SlicerMode, (float) SliceMode::hybrid);
    p.set (ParamId::SlicerResolution, 0.0f);   // sixteenths

    giveSource (*c, 0);
    c->timerCallback();

    struct Regenerations : AppController::Listener
    {
        int count = 0;
        void patternChanged() override  { ++count; }
    } regenerations;
    c->addListener (&regenerations);

    bool flip = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        flip = ! flip;
        p.set (ParamId::GenDensity, flip ? 0.9f : 1.0f);
        p.set (ParamId::SlicerSensitivity, flip ? 0.6f : 0.5f);
        c->engine.pump();  // keeps the command ring from filling
        state.ResumeTiming();

        c->timerCallback();
    }

    // Every tick must have regenerated and rebuilt the slices, or the figure means nothing.
    if (regenerations.count != (int) state.iterations() || (int) c->slicerModel.layout.boundaries.size() != SlicerModel::maximumBoundaries)
        state.SkipWithError ("the tick did not regenerate the pattern and the slices");
    c->removeListener (&regenerations);
}

void hybridBoundaries (benchmark::State& state)
{
    SliceInputs in;
    in.sourceLength = sourceSeconds;
    in.tempo = 120.0;
    in.division = gridDivisionBeats (0);
    in.mode = SliceMode::hybrid;
    in.onsets = spreadOnsets();

    for (auto _ : state)
        benchmark::DoNotOptimize (sliceBoundaries (in));
}
void autoTickPlanningFourPhrases (benchmark::State& state)
{
    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    auto c = controllerAt120Bpm();

    giveSource (*c, 64);
    c->parameters().set (ParamId::AutoPhraseBars, 2.0f);  // 4 bars, the longest phrase
    c->parameters().set (ParamId::AutoRouting, 2.0f);     // Beat + Fills: both decks planned
    c->parameters().set (ParamId::AutoAmount, 5.0f);
    c->startAuto();
    c->timerCallback();

    bool planned = true;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Every queued event has passed: the tick has to plan its full 4 phrases.
        c->lastSeenEvent[0] = c->lastSeenEvent[1] = std::uint64_t { 1 } << 62;
        c->engine.pump();
        const auto phrase = c->nextPhrase;
        state.ResumeTiming();

        c->timerCallback();

        planned = planned && c->nextPhrase == phrase + 4;
    }

    if (! planned || ! c->autoRunning)
        state.SkipWithError ("the tick did not plan 4 phrases");
}
} // namespace

BENCHMARK (idleTick)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (tickAfterAnEdit)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (hybridBoundaries)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (autoTickPlanningFourPhrases)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
