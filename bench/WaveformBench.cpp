// Costs of the waveform view and the preset menu. Goals (medians): the static layer at
// 1428 x 167 of a 20-minute source, full view and 0.05 s, under 4 ms at scale 1 and 8 ms at
// scale 2 (it is redrawn on every zoom, scroll and slice edit); the overlay with 16 sounding
// voices under 1 ms (drawn every frame while they sound); listing presets and building the menu
// with 1000 user preset files under 50 ms (done on every click of PRESETS).

#include "app/AppController.h"
#include "app/AnalysedSource.h"
#include "support/EngineTestSources.h"
#include "support/TempHome.h"
#include "ui/panels/PresetMenu.h"
#include "ui/panels/WaveformView.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace qv;

// The view's size in logical pixels. staticLayer multiplies it by the scale to size its image.
constexpr int width = 1428, height = 167;

/** An overview of a source of the given length without the source's audio: the view only reads
    the overview, the duration and the analysis. */
std::shared_ptr<WaveformData> syntheticOverview (double seconds, double rate)
{
    // Each level's samplesPerBin starts at baseSamplesPerBin and is multiplied by binsPerMerge for
    // every level after it. The minimum is -0.9 times the peak and the rms half of it; the fixed
    // seed keeps every run alike.
    auto data = std::make_shared<WaveformData>();
    data->sampleRate = rate;
    data->numFrames = (std::int64_t) (seconds * rate);
    juce::Random random (7);
    int samplesPerBin = WaveformData::baseSamplesPerBin;
    for (auto bins : waveformBinCounts (data->numFrames))
    {
        WaveformLevel level;
        level.samplesPerBin = samplesPerBin;
        samplesPerBin *= WaveformData::binsPerMerge;
        for (int i = 0; i < bins; ++i)
        {
            const float peak = random.nextFloat();
            level.maximum.push_back (peak);
            level.minimum.push_back (-peak * 0.9f);
            level.rms.push_back (peak * 0.5f);
            level.brightness.push_back (random.nextFloat());
        }
        data->levels.push_back (std::move (level));
    }
    return data;
}

struct Scene
{
    Scene()
    {
        // Not persistent, and its timer stopped, so the controller does no timed work while the
        // drawing is measured.
        c = std::make_unique<AppController>();
        c->persistent = false;
        c->stopTimer();
        c->mode = AppMode::Slicer;
        c->bpm = 120.0;
        c->parameters().set (ParamId::SlicerResolution, 0.0f);   // sixteenth ticks where they fit
    }

    // The view is released first because it was built with a reference to the controller.
    ~Scene() { view.reset(); c.reset(); }

    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<AppController> c;
    std::unique_ptr<WaveformView> view;
};

void staticLayer (benchmark::State& state)
{
    Scene scene;
    auto& c = *scene.c;
    constexpr double duration = 1200.0;
    // The source has no audio, only a duration and a rate, which is all the view reads.
    auto source = std::make_shared<SourceAudio>();
    source->duration = duration;
    source->sampleRate = 48000.0;
    c.deckSlot (0).source = source;
    c.deckSlot (0).waveform = syntheticOverview (duration, 48000.0);
    auto analysis = std::make_shared<AnalysisResult>();
    // 4000 onsets at the middle of equal spans: the first at 1200 × 0.5 / 4000 = 0.15 s.
    for (int i = 0; i < 4000; ++i)
        analysis->onsets.push_back ({ duration * (i + 0.5) / 4000.0, 0.5f });
    for (int k = 0; k < 8; ++k)
        analysis->sounds.push_back ({ 100.0 * k, 2.0, 1.0f, 1.0f, 0.0f, 0.0f });
    c.deckSlot (0).analysis = analysis;
    c.slicerModel.duration = duration;
    SliceLayout layout;
    // The boundaries split the duration into maximumBoundaries + 1 equal slices, all of them
    // drawn.
    for (int i = 1; i <= SlicerModel::maximumBoundaries; ++i)
        layout.boundaries.push_back (duration * i / (SlicerModel::maximumBoundaries + 1));
    c.slicerModel.setLayout (layout, false);

    scene.view = std::make_unique<WaveformView> (c, &c.slicerModel);
    auto& view = *scene.view;
    view.setSize (width, height);
    // Arg 0 picks the view: 0 shows all 1200 s, 1 shows a 0.05 s window from 611.3 s.
    view.viewLength = state.range (0) == 0 ? duration : 0.05;
    view.viewStart = state.range (0) == 0 ? 0.0 : 611.3;

    // The image is sized in device pixels, and the scale transform lets the view draw at its
    // logical size.
    const auto scale = (float) state.range (1);
    juce::Image image (juce::Image::RGB, (int) (width * scale), (int) (height * scale), false);
    for (auto _ : state)
    {
        // A new Graphics in each iteration, so the transform is applied once and does not build
        // up.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        view.drawStaticLayer (g);
    }
}

void overlayWithSixteenVoices (benchmark::State& state)
{
    Scene scene;
    auto& c = *scene.c;
    c.parameters().set (ParamId::SlicerPoly, 1.0f);
    c.parameters().set (ParamId::SlicerResolution, 2.0f);
    c.engine.host().prepareForDevice (48000.0);

    test::giveSource (c, 0, "/music/loop.wav", 60.0, std::make_shared<AnalysisResult>());
    c.syncSlices (true, false);
    c.changeListenerCallback (&c.slicerModel);

    float left[256], right[256];
    float* outs[] { left, right };
    // Sixteen pads, 0, 3 … 45, at velocity 110. Eight blocks of 256 frames then let the engine
    // take the commands and start the voices.
    for (int pad = 0; pad < 16; ++pad)
        c.engine.host().post (EngineCommand::slicerPad (pad * 3, true, 110));
    for (int i = 0; i < 8; ++i)
        c.engine.host().process (outs, 2, 256);

    // voiceSlice at 0 or above counts as sounding. Fewer than 16 would measure a lighter overlay,
    // so the run is skipped.
    int voices = 0;
    for (int v = 0; v < 16; ++v)
        voices += c.engine.host().voiceSlice (v) >= 0 ? 1 : 0;
    if (voices != 16)
    {
        state.SkipWithError (("only " + std::to_string (voices) + " voices sound").c_str());
        return;
    }

    scene.view = std::make_unique<WaveformView> (c, &c.slicerModel);
    auto& view = *scene.view;
    view.setSize (width, height);
    view.resetView();
    // A hover position means the hover drawing is part of the measured overlay too.
    view.hoverX = 500.0f;
    juce::Image image (juce::Image::RGB, width, height, false);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        view.drawOverlay (g);
    }
}

void presetMenuWithThousandUserFiles (benchmark::State& state)
{
    Scene scene;
    auto& c = *scene.c;
    c.presetsFolder.createDirectory();
    // 1000 files spread over 20 categories, with every other one saved with the last flag set.
    for (int i = 0; i < 1000; ++i)
        savePreset (c, "Preset " + juce::String (i), "Category " + juce::String (i % 20), i % 2 == 0);

    for (auto _ : state)
    {
        // Each iteration reads the folder again and builds the menu anew, as a click of PRESETS
        // does.
        const auto list = listPresets (c.presetsFolder);
        auto menu = buildPresetMenu (list);
        benchmark::DoNotOptimize (menu);
    }
}
} // namespace

// ArgsProduct makes four runs: full view or 0.05 s, each at scale 1 and at scale 2.
BENCHMARK (staticLayer)->ArgsProduct ({ { 0, 1 }, { 1, 2 } })->Unit (benchmark::kMillisecond)->MinTime (0.5);
BENCHMARK (overlayWithSixteenVoices)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
BENCHMARK (presetMenuWithThousandUserFiles)->Unit (benchmark::kMillisecond)->MinTime (0.5);
