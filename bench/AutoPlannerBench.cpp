#include "patterns/AutoPlanner.h"

#include <benchmark/benchmark.h>

namespace
{

qv::AutoSettings busySettings (int32_t routing)
{
    qv::AutoSettings settings;
    settings.style = 2;
    settings.routing = routing;
    settings.chopOrder = 1; // random order: a shuffle per chop
    settings.amount = 5;    // four chops per bar
    settings.phraseBars = 4;
    settings.fillEvery = 2; // a fill in every other bar
    settings.energy = 0.8f;
    settings.variety = 0.9f;
    settings.bpm = 94.0;
    settings.sourceSeconds = 30.0;
    for (int i = 0; i < 8; ++i)
        settings.sounds.push_back ({ 3.5 * i, 0.4, 0.5f, 0.5f });
    for (int i = 0; i < 64; ++i)
        settings.cuts.push_back ({ 0.45 * i, 0.3, 0.5f, 0.5f });
    for (size_t i = 0; i < 16; i += 2)
        settings.accents[i] = i % 4 == 0 ? 1.0f : 0.4f;
    return settings;
}

/** One tick of the controller at its busiest: four phrases planned and every item compiled. */
void planningTick (benchmark::State& state)
{
    const auto settings = busySettings ((int32_t) state.range (0));
    int64_t phrase = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < 4; ++n, ++phrase)
            for (const auto& item : qv::planAutoBar (settings, phrase, 0))
                benchmark::DoNotOptimize (qv::compilePattern (item.pattern, settings.effectiveBpm(), settings.sourceSeconds));
        if (phrase > 4096)
            phrase = 0;
    }
}

} // namespace

// Routing 2 (Beat + Fills) plans both decks; routing 1 (Fills) generates TAIL fills.
BENCHMARK (planningTick)->Arg (2)->Arg (1)->Unit (benchmark::kMicrosecond);
