// Cost of EngineHost::process at 48 kHz under full load: both decks hand-scratching at speeds up
// to 30 with a pattern playing on each, 16 slicer voices at +24 semitones, every effect on, the
// parameters read from the store and the scratch moves arriving through the command ring.
// Reports block times as a fraction of the block's duration, and the block that applies a
// TakeStart (copying the whole core) as a fraction of a 256-frame block (goal: below 0.25).

#include "engine/EngineCore.h"
#include "engine/EngineHost.h"
#include "engine/ParameterStore.h"
#include "support/EngineTestSources.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
using namespace qv;

constexpr double rate = 48000.0;

struct LoadedHost
{
    explicit LoadedHost (int blockSize) : block (blockSize)
    {
        for (int ch = 0; ch < 4; ++ch)
        {
            channels[ch].assign ((size_t) blockSize, 0.0f);
            outputs[ch] = channels[ch].data();
        }

        source = test::makeSineSource (30.0, 330.0, 0.5f, rate);
        pattern = test::makeStrokePattern (120.0, 30.0, 4.0, 0.5, 3.0);
        for (int i = 0; i < 16; ++i)
            map.slices.push_back ({ 1.0 + i, 1.9 + i, 0.0f, 0.0f, false, 0 });

        for (int d = 0; d < 2; ++d)
        {
            const ParamId rows[] = { ParamId::DeckADrive, ParamId::DeckACrush, ParamId::DeckAEcho, ParamId::DeckAVerb,
                                     ParamId::DeckAEqLow, ParamId::DeckAEqHigh, ParamId::DeckAFilter };
            const float values[] = { 0.6f, 0.5f, 0.5f, 0.5f, -8.0f, 4.0f, d == 0 ? -0.4f : 0.4f };
            for (int k = 0; k < 7; ++k)
                store.set (deckParam (rows[k], d), values[k]);

            host.post (EngineCommand::withResource (EngineCommandType::SetDeckSource, d, source.get(), 1 + d));
            host.post (EngineCommand::withResource (EngineCommandType::SetDeckPattern, d, pattern.get(), 3 + d));
            host.post (EngineCommand::patternPlay (d, true, true));
        }
        host.post (EngineCommand::withResource (EngineCommandType::SetSliceMap, 0, &map, 5));
        store.set (ParamId::FxVinyl, 1.0f);
        store.set (ParamId::SlicerPoly, 1.0f);
        store.set (ParamId::SlicerLoop, 1.0f);
        store.set (ParamId::SlicerPitch, 24.0f);
        process();  // the parameters reach the core before the notes
        for (int i = 0; i < 16; ++i)
            host.post (EngineCommand::slicerNoteOn ((std::uint8_t) (36 + i), 110));
        process();
    }

    /** Hand moves of up to 0.3 s every 10 ms: platter speeds up to 30. */
    void scratchNow()
    {
        since += block;
        if (since < 480)
            return;
        since = 0;
        ++step;
        const double amounts[] = { 0.3, -0.3, 0.15, -0.15, 0.05, -0.05 };
        for (int d = 0; d < 2; ++d)
            host.post (EngineCommand::platterMove (d, amounts[(step + (size_t) d) % 6]));
    }

    double timedProcess()
    {
        const auto t0 = std::chrono::steady_clock::now();
        process();
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (channels[0].data());
        return std::chrono::duration<double> (t1 - t0).count();
    }

    void process()  { host.process (outputs, 4, block); }

    int block;
    ParameterStore store;
    EngineHost host { store.valueData() };
    std::vector<float> channels[4];
    float* outputs[4] {};
    std::shared_ptr<const SourceAudio> source;
    CompiledPatternPtr pattern;
    SliceMap map;
    size_t step = 0;
    int since = 0;
};

void processFullLoad (benchmark::State& state)
{
    LoadedHost load ((int) state.range (0));
    const double blockSeconds = load.block / rate;
    double total = 0.0, worst = 0.0;
    std::int64_t blocks = 0;

    for (auto _ : state)
    {
        load.scratchNow();
        const double seconds = load.timedProcess();
        state.SetIterationTime (seconds);
        total += seconds;
        worst = std::max (worst, seconds);
        ++blocks;
    }

    state.counters["mean_rt_fraction"] = total / (double) blocks / blockSeconds;
    state.counters["worst_rt_fraction"] = worst / blockSeconds;
}

void processTakeStartBlock (benchmark::State& state)
{
    LoadedHost load (256);
    auto snapshot = std::make_unique<EngineCore>();
    std::vector<EngineCommand> recorded;
    recorded.reserve (TakeRing::capacity);
    const double blockSeconds = load.block / rate;
    double total = 0.0, worst = 0.0;
    std::int64_t blocks = 0;

    for (auto _ : state)
    {
        load.host.post (EngineCommand::takeStart (snapshot.get()));
        load.scratchNow();
        const double seconds = load.timedProcess();
        state.SetIterationTime (seconds);
        total += seconds;
        worst = std::max (worst, seconds);
        ++blocks;

        state.PauseTiming();
        load.host.post (EngineCommand::takeStop());
        load.process();
        recorded.clear();
        load.host.drainRecorded (recorded);
        state.ResumeTiming();
    }

    state.counters["mean_fraction_of_256"] = total / (double) blocks / blockSeconds;
    state.counters["worst_fraction_of_256"] = worst / blockSeconds;
}

BENCHMARK (processFullLoad)->Arg (64)->Arg (256)->UseManualTime()->MinTime (2.0);
BENCHMARK (processTakeStartBlock)->UseManualTime()->MinTime (2.0);

} // namespace
