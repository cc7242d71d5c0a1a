// Cost of one tick of the controller's 16 ms timer while nothing happens: no audio device (the
// pump applies the empty queue itself), AUTO off, no parameter edit. Goal: median below 0.1 ms.

#include "app/AppController.h"
#include "support/TempHome.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

namespace
{
using namespace qv;

void idleTick (benchmark::State& state)
{
    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    auto controllerOwner = std::make_unique<AppController>();
    auto& controller = *controllerOwner;
    controller.persistent = false;
    controller.stopTimer();
    controller.timerCallback();  // takes the store's first revision

    for (auto _ : state)
        controller.timerCallback();
}
} // namespace

BENCHMARK (idleTick)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
