// Generating and compiling heavy patterns of every kind (the densest family at the fastest
// speed, every dimension random) over 1000 seeds, and the pattern of the most events found
// (9,760: a Stab's 128 cycles turned into Scribbles).
// Goal: under 2 ms for generate + compile, also at the 99th percentile over 1000 seeds,
// so dragging a knob regenerates within a frame.
//
// The work itself is a few hundred microseconds even for the densest seeds. Where page faults
// are expensive (virtual machines), the C library handing freed memory back to the system and
// taking it again used to cost more than the work. The generator and the compiler now keep
// their working lists per thread and the compiled pattern takes exact-size copies, so the heap
// stays put across regenerations without tuning the allocator.

#include "patterns/PatternGenerator.h"
#include "patterns/ScratchPattern.h"
#include "support/PatternFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
qv::GeneratorSettings heavy (std::uint32_t seed)
{
    return qv::test::heaviestSettings (seed);
}

void generateAndCompile (benchmark::State& state, const qv::GeneratorSettings& settings)
{
    // Like the controller, keep the current pattern until its replacement is ready, so the
    // heap is not handed back to the system and taken again on every regeneration.
    qv::ScratchPattern pattern;
    qv::CompiledPatternPtr compiled;

    for (auto _ : state)
    {
        pattern = qv::generatePattern (settings);
        compiled = qv::compilePattern (pattern, settings.bpm, settings.sourceSeconds);
        benchmark::DoNotOptimize (compiled.get());
    }

    state.counters["events"] = static_cast<double> (pattern.events.size());
}

void generateAndCompileHeavy (benchmark::State& state)
{
    generateAndCompile (state, heavy (0x5EED1234));
}

void generateAndCompileMostEvents (benchmark::State& state)
{
    generateAndCompile (state, qv::test::mostEventsSettings());
}

void generateAndCompileOverSeeds (benchmark::State& state)
{
    std::vector<double> micros;
    micros.reserve (1000);
    qv::ScratchPattern pattern;
    qv::CompiledPatternPtr compiled;

    for (auto _ : state)
    {
        micros.clear();

        for (std::uint32_t seed = 1; seed <= 1000; ++seed)
        {
            const auto settings = heavy (seed * 2654435761u);
            const auto begin = std::chrono::steady_clock::now();
            pattern = qv::generatePattern (settings);
            compiled = qv::compilePattern (pattern, settings.bpm, settings.sourceSeconds);
            benchmark::DoNotOptimize (compiled.get());
            micros.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - begin).count());
        }
    }

    std::sort (micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
}
} // namespace

BENCHMARK (generateAndCompileHeavy)->Unit (benchmark::kMicrosecond);
BENCHMARK (generateAndCompileMostEvents)->Unit (benchmark::kMicrosecond);
BENCHMARK (generateAndCompileOverSeeds)->Unit (benchmark::kMillisecond)->Iterations (3);
