// Speed of offline renders as a multiple of real time (the counter "x_realtime"). Goal: pattern
// and AUTO renders at least 100x real time on one core.

#include "app/OfflineRenderer.h"
#include "support/EngineTestSources.h"

#include <benchmark/benchmark.h>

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

/** Both decks play an 8-beat pattern with echo and reverb sends open, 8 passes at 48 kHz. */
void BM_RenderTwoDeckPattern (benchmark::State& state)
{
    auto scene = sceneWithDefaults();
    scene.patternDecks = 3;

    for (int d = 0; d < 2; ++d)
    {
        scene.sources[(size_t) d] = qv::test::makeSineSource (20.0, 220.0 * (d + 1));
        scene.patterns[(size_t) d] = qv::test::makeStrokePattern (120.0, 20.0, 8.0, 2.0, 1.0);
        scene.params[(size_t) qv::paramIndex (qv::deckParam (qv::ParamId::DeckAEcho, d))] = 0.6f;
        scene.params[(size_t) qv::paramIndex (qv::deckParam (qv::ParamId::DeckAVerb, d))] = 0.6f;
    }

    qv::RenderSettings settings;
    settings.loops = 8;
    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto result = qv::renderOffline (scene, settings, {});
        seconds = (double) result.audio.getNumSamples() / result.sampleRate;
        benchmark::DoNotOptimize (result.peak);
    }

    reportRealTime (state, seconds);
}
BENCHMARK (BM_RenderTwoDeckPattern)->Unit (benchmark::kMillisecond);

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
    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto result = qv::renderOffline (scene, settings, {});
        seconds = (double) result.audio.getNumSamples() / result.sampleRate;
        benchmark::DoNotOptimize (result.peak);
    }

    reportRealTime (state, seconds);
}
BENCHMARK (BM_RenderAuto256Bars)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
