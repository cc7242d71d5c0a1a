// Full-load render cost of the engine core at 48 kHz: both decks hand-scratching at speeds up to
// 30 with a pattern playing on each, 16 slicer voices at +24 semitones and every effect on.
// Reports the mean and the worst block time as a fraction of the block's duration
// (goal: mean below 0.03, worst below 0.15 on one core). The largest part is reading the
// sources: 16 voices and two decks each read with the band-limited sinc reader every sample,
// eight samples of a chunk at a time. The worst block on a shared machine mostly shows the
// scheduler, not the engine.

#include "engine/EngineCommand.h"
#include "engine/EngineCore.h"
#include "engine/FlushDenormals.h"
#include "engine/ParamTable.h"
#include "support/EngineTestSources.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
using namespace qv;

constexpr double rate = 48000.0;

EngineCommand command (EngineCommandType type, int deck = 0)
{
    EngineCommand c {};
    c.type = type;
    c.deck = (std::uint8_t) deck;
    return c;
}

struct FullLoad
{
    FullLoad()
    {
        source = test::makeSineSource (30.0, 330.0, 0.5f, rate);
        pattern = test::makeStrokePattern (120.0, 30.0, 4.0, 0.5, 3.0);
        for (int i = 0; i < 16; ++i)
            map.slices.push_back ({ 1.0 + i, 1.9 + i, 0.0f, 0.0f, false, 0 });

        core->prepare (rate);
        for (int d = 0; d < 2; ++d)
        {
            auto src = command (EngineCommandType::SetDeckSource, d);
            src.pointer = source.get();
            core->apply (src);
            auto pat = command (EngineCommandType::SetDeckPattern, d);
            pat.pointer = pattern.get();
            core->apply (pat);
            auto play = command (EngineCommandType::PatternPlay, d);
            play.arg = 1;
            play.flag = 1;
            core->apply (play);

            const float amounts[] = { 0.6f, 0.5f, 0.5f, 0.5f };
            const ParamId rows[] = { ParamId::DeckADrive, ParamId::DeckACrush, ParamId::DeckAEcho, ParamId::DeckAVerb };
            for (int k = 0; k < 4; ++k)
                core->apply (EngineCommand::setParam (deckParam (rows[k], d), amounts[k]));
            core->apply (EngineCommand::setParam (deckParam (ParamId::DeckAEqLow, d), -8.0f));
            core->apply (EngineCommand::setParam (deckParam (ParamId::DeckAEqHigh, d), 4.0f));
            core->apply (EngineCommand::setParam (deckParam (ParamId::DeckAFilter, d), d == 0 ? -0.4f : 0.4f));
        }

        auto sliceMap = command (EngineCommandType::SetSliceMap);
        sliceMap.pointer = &map;
        core->apply (sliceMap);
        core->apply (EngineCommand::setParam (ParamId::FxVinyl, 1.0f));
        core->apply (EngineCommand::setParam (ParamId::SlicerPoly, 1.0f));
        core->apply (EngineCommand::setParam (ParamId::SlicerLoop, 1.0f));
        core->apply (EngineCommand::setParam (ParamId::SlicerPitch, 24.0f));
        for (int i = 0; i < 16; ++i)
        {
            auto on = command (EngineCommandType::SlicerNoteOn);
            on.arg = (std::uint8_t) (36 + i);
            on.flag = 110;
            core->apply (on);
        }
    }

    /** Hand moves of up to 0.3 s every 10 ms: platter speeds up to 30. */
    void scratch (int deck)
    {
        const double amounts[] = { 0.3, -0.3, 0.15, -0.15, 0.05, -0.05 };
        auto move = command (EngineCommandType::PlatterMove, deck);
        move.amount = amounts[(step + (size_t) deck) % 6];
        core->apply (move);
    }

    void advance (int samples)
    {
        since += samples;
        if (since >= 480)
        {
            since = 0;
            ++step;
            scratch (0);
            scratch (1);
        }
    }

    std::unique_ptr<EngineCore> core = std::make_unique<EngineCore>();
    std::shared_ptr<const SourceAudio> source;
    CompiledPatternPtr pattern;
    SliceMap map;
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
    const double blockSeconds = block / rate;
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
