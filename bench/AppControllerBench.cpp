// Costs of the controller's 16 ms tick. Goals: an idle tick (no device, AUTO off, no edit) with
// a median below 0.1 ms; the tick after an edit (the longest pattern generated and compiled for
// both decks, a Hybrid slice layout of 2048 grid points against 10,000 onsets) below 8 ms; the
// Hybrid boundary rule alone below 0.5 ms.

#include "app/AppController.h"
#include "support/EngineTestSources.h"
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

void idleTick (benchmark::State& state)
{
    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    auto controller = std::make_unique<AppController>();
    controller->persistent = false;
    controller->stopTimer();
    controller->timerCallback();  // takes the store's first revision

    for (auto _ : state)
        controller->timerCallback();
}

void tickAfterAnEdit (benchmark::State& state)
{
    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    auto c = std::make_unique<AppController>();
    c->persistent = false;
    c->stopTimer();
    c->bpmUserSet = true;
    c->bpm = 120.0;

    auto& p = c->parameters();
    p.set (ParamId::GenTargetDeck, 2.0f);
    p.set (ParamId::GenLength, 4.0f);          // 4 bars, the longest
    p.set (ParamId::GenStrokeCount, 8.0f);
    p.set (ParamId::GenDensity, 1.0f);
    p.set (ParamId::SlicerMode, (float) SliceMode::hybrid);
    p.set (ParamId::SlicerResolution, 0.0f);   // sixteenths

    SourceLoader::Result r;
    r.deck = 0;
    r.path = "/bench/loop.wav";
    r.source = test::makeSineSource (sourceSeconds);
    c->handleSourceDecoded (r);
    r.analysis = std::make_shared<AnalysisResult>();
    for (auto t : spreadOnsets())
        r.analysis->onsets.push_back ({ t, 1.0f });
    c->handleSourceAnalysed (r);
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
} // namespace

BENCHMARK (idleTick)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (tickAfterAnEdit)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (hybridBoundaries)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
