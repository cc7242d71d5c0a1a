// Costs of the AUTO panel. Goal (median): an idle tick of the AUTO panel under 20 µs with no
// repaint (a beat with detected sounds on deck A, AUTO stopped: the panel only compares). For
// comparison, a tick while AUTO runs with an unchanged schedule (a copy of the schedule and the
// running face's repaint request).

#include "app/AppController.h"
#include "app/AnalysedSource.h"
#include "support/EngineTestSources.h"
#include "support/TempHome.h"
#include "ui/panels/AutoPanel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace qv;

struct AutoScene
{
    AutoScene()
    {
        controller->persistent = false;
        controller->stopTimer();
        controller->bpmUserSet = true;
        controller->bpm = 120.0;

        auto analysis = std::make_shared<AnalysisResult>();
        for (int i = 0; i < 8; ++i)
            analysis->sounds.push_back ({ 0.5 * i, 0.3, 1.0f, 1.0f, 0.0f, 0.0f });
        for (int i = 0; i < 24; ++i)
            analysis->cuts.push_back ({ 0.25 * i, 0.25, 1.0f, 1.0f, 0.0f, 0.0f });
        test::giveSource (*controller, 0, "/music/beat.wav", 8.0, analysis);
        controller->timerCallback();

        panel = std::make_unique<AutoPanel> (*controller, nullptr);
        panel->setSize (1428, 223);
        panel->tick();
    }

    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<AppController> controller = std::make_unique<AppController>();
    std::unique_ptr<AutoPanel> panel;
};

void autoPanelIdleTick (benchmark::State& state)
{
    AutoScene scene;
    const auto shown = scene.panel->getBarText();
    for (auto _ : state)
        scene.panel->tick();
    if (scene.panel->getBarText() != shown)
        state.SkipWithError ("the idle panel changed what it shows");
}

void autoPanelRunningTick (benchmark::State& state)
{
    AutoScene scene;
    scene.controller->startAuto();
    if (! scene.controller->autoRunning)
    {
        state.SkipWithError ("AUTO did not start");
        return;
    }
    scene.panel->tick();
    for (auto _ : state)
        scene.panel->tick();
    state.counters["events"] = (double) scene.panel->ticker.getItems().size();
}
} // namespace

BENCHMARK (autoPanelIdleTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (autoPanelRunningTick)->Unit (benchmark::kMicrosecond);
