// Cost of the SCRATCH panel. Goal (median): an idle tick, with a pattern generated from an
// analysed source but not playing, under 20 µs with no repaint.

#include "app/AppController.h"
#include "support/EngineTestSources.h"
#include "support/TempHome.h"
#include "ui/panels/ScratchPanel.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace qv;

struct ScratchScene
{
    ScratchScene()
    {
        controller->persistent = false;
        controller->stopTimer();
        controller->bpmUserSet = true;
        controller->bpm = 92.0;

        SourceLoader::Result r;
        r.deck = 0;
        r.path = "/music/loop.wav";
        r.source = test::makeSineSource (8.0);
        controller->handleSourceDecoded (r);
        auto analysis = std::make_shared<AnalysisResult>();
        for (int i = 0; i < 4; ++i)
            analysis->sounds.push_back ({ 0.5 * i, 0.4, 1.0f, 1.0f, 0.5f, 0.5f });
        r.analysis = analysis;
        controller->handleSourceAnalysed (r);
        controller->regeneratePattern (true);

        panel = std::make_unique<ScratchPanel> (*controller, controller.get());
        panel->setSize (1428, 223);
    }

    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<AppController> controller = std::make_unique<AppController>();
    std::unique_ptr<ScratchPanel> panel;
};

void scratchIdleTick (benchmark::State& state)
{
    ScratchScene scene;
    auto& panel = *scene.panel;
    panel.tick();  // the first tick lights the family button and sets the cell limit

    const auto limit = panel.sampleSelector->cellLimit;
    for (auto _ : state)
        panel.tick();

    // Nothing changed, so nothing was touched.
    if (panel.sampleSelector->cellLimit != limit || panel.strokeKnob->valueText != "AUTO")
        state.SkipWithError ("the idle tick changed what the panel shows");
    state.counters["sampleCells"] = (double) limit;
}
} // namespace

BENCHMARK (scratchIdleTick);
