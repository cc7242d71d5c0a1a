// Speed of offline renders as a multiple of real time (the counter "x_realtime"): a two-deck
// pattern with echo and reverb, a 10-minute take and 256 AUTO bars. Goal: pattern and AUTO
// renders at least 100x real time on one core.

#include "app/OfflineRenderer.h"
#include "engine/EngineCommand.h"
#include "engine/EngineCore.h"
#include "engine/PerformanceTake.h"
#include "support/EngineTestSources.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
qv::RenderScene sceneWithDefaults()
{
    qv::RenderScene scene;

    for (int i = 0; i < qv::paramCount; ++i)
        scene.params[(size_t) i] = qv::paramTable()[i].defaultValue;

    return scene;
}

void reportRealTime (benchmark::State& state, double audioSeconds)
{
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

/** Renders the scene once per iteration and reports the speed as a multiple of real time. */
void timeRenders (benchmark::State& state, const qv::RenderScene& scene, const qv::RenderSettings& settings)
{
    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto result = qv::renderOffline (scene, settings, {});
        seconds = (double) result.audio.getNumSamples() / result.sampleRate;
        benchmark::DoNotOptimize (result.peak);
    }

    reportRealTime (state, seconds);
}

/** Both decks play an 8-beat pattern with echo and reverb sends open, 8 passes at 48 kHz. */
void BM_RenderTwoDeckPattern (benchmark::State& state)
{
    auto scene = sceneWithDefaults();
    scene.patternDecks = qv::PatternDecks::Both;

    for (int d = 0; d < 2; ++d)
    {
        scene.sources[(size_t) d] = qv::test::makeSineSource (20.0, 220.0 * (d + 1));
        scene.patterns[(size_t) d] = qv::test::makeStrokePattern (120.0, 20.0, 8.0, 2.0, 1.0);
        scene.params[(size_t) qv::paramIndex (qv::deckParam (qv::ParamId::DeckAEcho, d))] = 0.6f;
        scene.params[(size_t) qv::paramIndex (qv::deckParam (qv::ParamId::DeckAVerb, d))] = 0.6f;
    }

    qv::RenderSettings settings;
    settings.loops = 8;

    timeRenders (state, scene, settings);
}
BENCHMARK (BM_RenderTwoDeckPattern)->Unit (benchmark::kMillisecond);

/** A 10-minute take: deck A plays a beat, deck B is scratched by hand with a platter move every
    256 frames for 4 s out of every 10, at 48 kHz. */
void BM_RenderTenMinuteTake (benchmark::State& state)
{
    const auto beat = qv::test::makeSineSource (30.0, 110.0);
    const auto sample = qv::test::makeSineSource (30.0, 660.0);
    auto take = std::make_shared<qv::PerformanceTake> (48000.0, std::vector<std::shared_ptr<const void>> { beat, sample });
    auto& core = *take->snapshot;
    core.prepare (48000.0);
    core.apply (qv::EngineCommand::withResource (qv::EngineCommandType::SetDeckSource, 0, beat.get(), 1));
    core.apply (qv::EngineCommand::withResource (qv::EngineCommandType::SetDeckSource, 1, sample.get(), 2));
    core.apply (qv::EngineCommand::setParam (qv::ParamId::DeckALoop, 1.0f));
    core.apply (qv::EngineCommand::transport (0, qv::TransportOp::Play));

    const std::int64_t length = 48000 * 600;

    for (std::int64_t s = 0; s < length; s += 256)
    {
        const auto phase = s % (48000 * 10);
        qv::EngineCommand c;

        if (phase == 0)
            c = qv::EngineCommand::platterTouch (1, true);
        else if (phase == 48000 * 4)
            c = qv::EngineCommand::platterTouch (1, false);
        else if (phase < 48000 * 4)
            c = qv::EngineCommand::platterMove (1, 0.004 * std::sin ((double) s * 0.0005));
        else
            continue;

        c.sampleOffset = s;
        take->commands.push_back (c);
    }

    take->length = length;
    take->started = take->finished = true;

    auto scene = sceneWithDefaults();
    scene.take = take;
    qv::RenderSettings settings;
    settings.source = qv::RenderSource::Take;

    timeRenders (state, scene, settings);
}
BENCHMARK (BM_RenderTenMinuteTake)->Unit (benchmark::kMillisecond)->Iterations (1);

/** 256 AUTO bars over the beat at 90 BPM, both decks loaded. */
void BM_RenderAuto256Bars (benchmark::State& state)
{
    auto scene = sceneWithDefaults();
    scene.sources[0] = qv::test::makeSineSource (30.0, 110.0);
    scene.sources[1] = qv::test::makeSineSource (30.0, 660.0);
    scene.autoSettings.bpm = 90.0;
    scene.autoSettings.sourceSeconds = 30.0;
    scene.deckTempo = { 90.0, 90.0 };

    qv::RenderSettings settings;
    settings.source = qv::RenderSource::Auto;
    settings.autoBars = 256;

    timeRenders (state, scene, settings);
}
BENCHMARK (BM_RenderAuto256Bars)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
