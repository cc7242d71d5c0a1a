// Cost of EngineHost::process at 48 kHz under full load: both decks hand-scratching at speeds up
// to 30 with a pattern playing on each, 16 slicer voices at +24 semitones, every effect on, the
// parameters read from the store and the scratch moves arriving through the command ring.
// Reports block times as a fraction of the block's duration, and the block that applies a
// TakeStart (copying the whole core) as a fraction of a 256-frame block (goal: below 0.25).
// Also the block of a stopped program: both decks hold a source and stand still, every parameter
// at its default, after long enough for the effects and the decks to rest; what the audio thread
// spends then is the largest part of an idle program's cost.

#include "FullLoadScene.h"
#include "engine/EngineCore.h"
#include "engine/EngineHost.h"
#include "engine/ParameterStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
using namespace qv;

constexpr double rate = bench::FullLoadScene::rate;

struct LoadedHost
{
    explicit LoadedHost (int blockSize) : block (blockSize)
    {
        for (int ch = 0; ch < 4; ++ch)
        {
            channels[ch].assign ((size_t) blockSize, 0.0f);
            outputs[ch] = channels[ch].data();
        }

        for (const auto& [id, value] : scene.parameters())
            store.set (id, value);
        for (const auto& c : scene.loadCommands())
            host.post (c);
        process();  // the parameters reach the core before the notes
        for (const auto& c : bench::FullLoadScene::noteCommands())
            host.post (c);
        process();
    }

    /** A hand move on each deck every 10 ms, through the command ring. */
    void scratchNow()
    {
        since += block;
        if (since < 480)
            return;
        since = 0;
        ++step;
        for (int d = 0; d < 2; ++d)
            host.post (bench::FullLoadScene::scratchMove (step, d));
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
    bench::FullLoadScene scene;
    ParameterStore store;
    EngineHost host { store.valueData() };
    std::vector<float> channels[4];
    float* outputs[4] {};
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

void processStopped (benchmark::State& state)
{
    const int block = 256;
    const auto source = test::makeSineSource (30.0, 330.0, 0.5f, rate);
    ParameterStore store;
    EngineHost host { store.valueData() };
    std::vector<float> channels[2];
    float* outputs[2] {};
    for (int ch = 0; ch < 2; ++ch)
    {
        channels[ch].assign ((size_t) block, 0.0f);
        outputs[ch] = channels[ch].data();
    }

    // Stopped where a played record was left, not at its silent start.
    for (int d = 0; d < 2; ++d)
    {
        host.post (EngineCommand::withResource (EngineCommandType::SetDeckSource, d, source.get(), 1 + d));
        host.post (EngineCommand::seek (d, 1.2345 + d));
    }
    for (int i = 0; i < (int) (10.0 * rate) / block; ++i)
        host.process (outputs, 2, block);

    const double blockSeconds = block / rate;
    double total = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        host.process (outputs, 2, block);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (channels[0].data());
        const double seconds = std::chrono::duration<double> (t1 - t0).count();
        state.SetIterationTime (seconds);
        total += seconds;
        ++blocks;
    }

    state.counters["mean_rt_fraction"] = total / (double) blocks / blockSeconds;
}

BENCHMARK (processFullLoad)->Arg (64)->Arg (256)->UseManualTime()->MinTime (2.0);
BENCHMARK (processTakeStartBlock)->UseManualTime()->MinTime (2.0);
BENCHMARK (processStopped)->UseManualTime()->MinTime (2.0);

} // namespace
