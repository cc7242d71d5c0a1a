// Full-load render cost of the engine core at 48 kHz: both decks hand-scratching at speeds up to
// 30 with a pattern playing on each, 16 slicer voices at +24 semitones and every effect on.
// Reports the mean and the worst block time as a fraction of the block's duration
// (goal: mean below 0.03, worst below 0.15 on one core). The largest part is reading the
// sources: 16 voices and two decks each read with the band-limited sinc reader every sample,
// eight samples of a chunk at a time. The worst block on a shared machine mostly shows the
// scheduler, not the engine.

#include "FullLoadScene.h"
#include "engine/EngineCore.h"
#include "engine/FlushDenormals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
using namespace qv;

struct FullLoad
{
    FullLoad()
    {
        core->prepare (bench::FullLoadScene::rate);
        for (const auto& c : scene.loadCommands())
            core->apply (c);
        for (const auto& [id, value] : scene.parameters())
            core->apply (EngineCommand::setParam (id, value));
        for (const auto& c : bench::FullLoadScene::noteCommands())
            core->apply (c);
    }

    void advance (int samples)
    {
        since += samples;
        if (since >= 480)
        {
            since = 0;
            ++step;
            core->apply (bench::FullLoadScene::scratchMove (step, 0));
            core->apply (bench::FullLoadScene::scratchMove (step, 1));
        }
    }

    bench::FullLoadScene scene;
    std::unique_ptr<EngineCore> core = std::make_unique<EngineCore>();
    size_t step = 0;
    int since = 0;
};

void renderFullLoad (benchmark::State& state)
{
    const int block = (int) state.range (0);
    FullLoad load;
    std::vector<float> channels[4];
    float* outputs[4];
    for (int ch = 0; ch < 4; ++ch)
    {
        channels[ch].assign ((size_t) block, 0.0f);
        outputs[ch] = channels[ch].data();
    }

    // The audio host flushes denormals for every block; so does this.
    const qv::FlushDenormalsScope flushDenormals;
    const double blockSeconds = block / bench::FullLoadScene::rate;
    double total = 0.0, worst = 0.0;
    std::int64_t blocks = 0;

    for (auto _ : state)
    {
        load.advance (block);
        const auto t0 = std::chrono::steady_clock::now();
        load.core->render (outputs, 4, block);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (channels[0].data());

        const double seconds = std::chrono::duration<double> (t1 - t0).count();
        state.SetIterationTime (seconds);
        total += seconds;
        worst = std::max (worst, seconds);
        ++blocks;
    }

    state.counters["mean_rt_fraction"] = total / (double) blocks / blockSeconds;
    state.counters["worst_rt_fraction"] = worst / blockSeconds;
}

BENCHMARK (renderFullLoad)->Arg (32)->Arg (64)->Arg (128)->Arg (512)->UseManualTime()->MinTime (2.0);

} // namespace
