// Cost of the SCRATCH panel. Goal (median): an idle tick, with a pattern generated from an
// analysed source but not playing, under 20 µs with no repaint.

#include "app/AppController.h"
#include "app/AnalysedSource.h"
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
        controller->bpm = 92.0;
        test::giveAnalysedSource (*controller, "/music/loop.wav", 8.0, true, 4);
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
