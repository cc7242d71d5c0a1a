// Cost of asking for the drag file when nothing changed since it was rendered: the scene, the
// fingerprint over both decks' pattern documents and one file check. Goal: median below 1 ms.

#include "app/AppController.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"
#include "support/QuietController.h"
#include "support/TempHome.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

namespace
{
using namespace qv;

void unchangedDragRequest (benchmark::State& state)
{
    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    auto controllerOwner = test::quietController();
    auto& c = *controllerOwner;

    // Both decks play the generated pattern, each with its own compiled copy.
    c.decks[0].source = test::makeSineSource (2.0);
    c.decks[1].source = test::makeSineSource (2.0, 220.0);
    c.deckBMode = 1;
    c.parameters().set (ParamId::GenTargetDeck, 2.0f);
    c.regeneratePattern (true);

    c.requestDragFile();
    test::pumpUntil ([&] { return c.dragState != DragFileState::Rendering; });
    if (c.dragState != DragFileState::Ready || c.engine.deckPatterns[1] == nullptr)
    {
        state.SkipWithError ("the drag file was not rendered");
        return;
    }

    for (auto _ : state)
        c.requestDragFile();
}
} // namespace

BENCHMARK (unchangedDragRequest)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
