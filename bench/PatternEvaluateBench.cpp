// Per-sample pattern evaluation for two decks over a dense pattern.
// Goal: under 20 ns per call, and no allocation at all while evaluating.

#include "patterns/PatternGenerator.h"
#include "patterns/ScratchPattern.h"

// The counter's replacement operators are inlined into the benchmark registration, where
// GCC cannot see that they pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "support/AllocationCounter.h"
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>

namespace
{
qv::CompiledPatternPtr densePattern()
{
    qv::GeneratorSettings s;
    s.family = 9; // Scribble
    s.speedChoice = 4;
    s.lengthChoice = 4;
    s.strokeCount = 8;
    s.randomAmount = 0.0f; // keep the family: the densest layout
    s.cut = 0.8f;
    s.density = 1.0f;
    s.autoStroke = false;
    s.bpm = 180.0;
    auto pattern = qv::generatePattern (s);

    // every stroke chopped as finely as the fader allows, on alternating decks
    for (std::size_t i = 0; i < pattern.events.size(); ++i)
    {
        auto& e = pattern.events[i];
        e.cut = i % 2 == 0 ? qv::CutMode::Transformer : qv::CutMode::Clicks;
        e.cutParam = 16.0f;
        e.echo = (i % 3) * 0.3f;
        e.deckMask = static_cast<std::uint8_t> (1 + i % 3);
    }

    return qv::compilePattern (pattern, s.bpm, 30.0);
}

void evaluateTwoDecks (benchmark::State& state)
{
    const auto compiled = densePattern();
    const double step = 1.0 / 48000.0;
    qv::PatternCursor cursors[2];
    double t = 0.0;
    long long allocations = 0;

    {
        qv::test::AllocationCounter counter;

        for (auto _ : state)
        {
            for (int deck = 0; deck < 2; ++deck)
            {
                const auto frame = compiled->evaluate (t, deck, cursors[deck]);
                benchmark::DoNotOptimize (frame);
            }

            t += step;
            if (t >= compiled->lengthSeconds)
            {
                t = 0.0;
                cursors[0].reset();
                cursors[1].reset();
            }
        }

        allocations = counter.count();
    }

    state.counters["allocations"] = static_cast<double> (allocations);
    state.counters["segments"] = static_cast<double> (compiled->segments.size());
    state.counters["gainPoints"] = static_cast<double> (compiled->gainCurves[0].size() + compiled->gainCurves[1].size());
    state.counters["ns_per_call"] = benchmark::Counter (static_cast<double> (state.iterations()) * 2.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * 2);

    if (allocations != 0)
        state.SkipWithError ("evaluate allocated");
}
} // namespace

BENCHMARK (evaluateTwoDecks);
