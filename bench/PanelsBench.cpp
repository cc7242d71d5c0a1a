// Costs of the mode panels. Goals (medians): an idle tick of the SLICER panel under 20 µs with no
// repaint; the pads' paint with 16 sounding slices under 1 ms; the pattern lane's image at
// 1000 x 120 for a dense 16-beat pattern under 3 ms.

#include "app/AppController.h"
#include "engine/SlicerVoices.h"
#include "app/AnalysedSource.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"
#include "support/PatternFixtures.h"
#include "support/TempHome.h"
#include "patterns/ScratchPattern.h"
#include "ui/panels/PatternLane.h"
#include "ui/panels/SlicerPanel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace qv;

// Builds a controller with an 8-second source cut into 16 slices and a SlicerPanel at full width,
// which all three benchmarks share. With the timer stopped, the scene moves only when a benchmark
// calls tick, process or timerCallback itself. The members are declared so that the temporary home
// and JUCE come up before the controller and panel, and go away after them.
struct SlicerScene
{
    SlicerScene()
    {
        controller->persistent = false;
        // The controller's timer is stopped so nothing runs between timed iterations;
        // timerCallback is then called by hand once the layout is set.
        controller->stopTimer();
        controller->bpmUserSet = true;
        controller->bpm = 120.0;

        test::giveSource (*controller, 0, "/music/loop.wav", 8.0, std::make_shared<AnalysisResult>());

        SliceLayout layout;
        // Fifteen boundaries, at 0.25 up to 3.75, give sixteen slices, one per pad.
        for (int i = 1; i < 16; ++i)
            layout.boundaries.push_back (0.25 * i);
        controller->slicerModel.setLayout (layout, false);
        controller->timerCallback();

        panel = std::make_unique<SlicerPanel> (*controller, nullptr);
        panel->setSize (1428, 223);
    }

    // Runs one 256-frame stereo block through the engine host, which is where posted commands are
    // applied.
    void process()
    {
        std::vector<float> left (256), right (256);
        float* outs[] { left.data(), right.data() };
        controller->engine.host().process (outs, 2, 256);
    }

    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<AppController> controller = std::make_unique<AppController>();
    std::unique_ptr<SlicerPanel> panel;
};

void slicerIdleTick (benchmark::State& state)
{
    SlicerScene scene;
    scene.panel->tick();
    for (auto _ : state)
        scene.panel->tick();
}

void padsPaintSixteenVoices (benchmark::State& state)
{
    SlicerScene scene;
    auto& c = *scene.controller;
    c.parameters().set (ParamId::SlicerPoly, 1.0f);
    c.engine.host().prepareForDevice (48000.0);
    // Pumps the message loop in 10-unit steps, at most 50 times, until the engine's slice map is
    // set, so the pad commands find slices to play.
    for (int block = 0; block < 50 && c.engine.sliceMap == nullptr; ++block)
        test::pumpFor (10);
    scene.process();
    for (int slice = 0; slice < 16; ++slice)
        c.engine.host().post (EngineCommand::slicerPad (slice, true, 100));
    scene.process();
    scene.panel->tick();
    // Reports how many slices are really sounding, so a run with fewer than 16 shows up in the
    // results.
    state.counters["sounding"] = (double) __builtin_popcountll (c.engine.host().activeSlices (0));

    auto& pads = scene.panel->pads;
    juce::Image image (juce::Image::ARGB, pads.getWidth(), pads.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        pads.paint (g);
    }
}
void laneImageDensePattern (benchmark::State& state)
{
    SlicerScene scene;
    scene.controller->engine.deckPatterns[0] = compilePattern (test::backAndForthPattern (128, 0.125, 0.4, 16.0), 120.0, 8.0);
    scene.controller->parameters().set (ParamId::GenTargetDeck, 0.0f);

    PatternLane lane (*scene.controller);
    for (auto _ : state)
    {
        // Each iteration resizes the lane, so every pass renders the image again rather than
        // reusing it.
        lane.setSize (1000, 120);
        lane.resized();  // invalidates the cached drawing
        benchmark::DoNotOptimize (lane.renderedImage().getWidth());
    }
}
} // namespace

BENCHMARK (laneImageDensePattern)->Unit (benchmark::kMicrosecond);
BENCHMARK (slicerIdleTick);
BENCHMARK (padsPaintSixteenVoices)->Unit (benchmark::kMicrosecond);
