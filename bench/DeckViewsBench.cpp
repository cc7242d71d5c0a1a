// Cost of one display frame of the deck area: both deck views (turning records, speed scopes),
// the mixer with moving meters and the FX panel, ticked and painted into images with the software
// renderer. Goals: a frame under 8 ms at scale 1 (half of a 60 Hz frame; the main component has
// the rest), and a rebuild of the record images under 60 ms at 360 and 540 px.
// The decks are painted at the one-deck width (1181 x 398), where the scope shows: more than the
// two-deck frame paints. As in the window, a frame paints only what the views repaint on a tick
// (platters, scopes, readouts, meters); the parameter controls repaint on their own when they change.

#include "ui/views/DeckComponent.h"
#include "ui/views/FxPanel.h"
#include "ui/views/MixerComponent.h"

#include "app/AnalysedSource.h"
#include "support/EngineTestSources.h"
#include "support/QuietController.h"
#include "support/TempHome.h"
#include "ui/look/QvLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace qv;

struct Painter
{
    Painter (juce::Component& c, float scale)
        : component (c),
          image (juce::Image::ARGB, std::max (1, (int) std::ceil ((float) c.getWidth() * scale)),
                 std::max (1, (int) std::ceil ((float) c.getHeight() * scale)), true),
          scale (scale)
    {
    }

    /** Paints what a frame repaints: the given areas, or everything when there are none. */
    void paint()
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        if (! dirty.isEmpty())
            g.reduceClipRegion (dirty);
        component.paintEntireComponent (g, true);
    }

    juce::Component& component;
    juce::RectangleList<int> dirty;
    juce::Image image;
    float scale;
};

void frame (benchmark::State& state)
{
    test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    QvLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        auto c = test::quietController();
        c->autoPlayOnLoad = false;
        for (int d = 0; d < 2; ++d)
        {
            test::giveSource (*c, d, d == 0 ? "/bench/beat.wav" : "/bench/voice.wav", 8.0);
        }
        c->engine.host().post (EngineCommand::transport (0, TransportOp::Play));
        c->engine.host().post (EngineCommand::transport (1, TransportOp::Play));

        const auto scale = (float) state.range (0) / 100.0f;
        DeckComponent deckA (*c, 0, c.get()), deckB (*c, 1, c.get());
        MixerComponent mixer (*c, c.get());
        FxPanel fx (*c, c.get());
        deckA.setSize (1181, 398);
        deckB.setSize (1181, 398);
        mixer.setSize (346, 398);
        fx.setSize (1428, 223);
        std::vector<Painter> painters { { deckA, scale }, { deckB, scale }, { mixer, scale }, { fx, scale } };

        std::vector<float> left (800), right (800);
        float* outputs[] = { left.data(), right.data() };
        const auto block = [&] { c->engine.host().process (outputs, 2, 800); };  // one 60 Hz frame of audio
        block();
        for (auto& p : painters)
            p.paint();  // the cached images exist from here on, as in the running program

        for (int d = 0; d < 2; ++d)
        {
            auto& deck = d == 0 ? deckA : deckB;
            const auto l = deckLayout (deck.getWidth(), deck.getHeight(), d == 1);
            for (const auto& r : { l.platter, l.scope, l.time, l.tempo, l.play })
                painters[(size_t) d].dirty.add (r);
        }
        const auto m = mixerLayout (mixer.getWidth(), mixer.getHeight(), true);
        for (const auto& r : { m.channels[0].meter, m.channels[1].meter, m.masterMeter })
            painters[2].dirty.add (r);
        painters[3].dirty.add (fx.meterArea().expanded (2));

        for (auto _ : state)
        {
            state.PauseTiming();
            block();
            state.ResumeTiming();

            deckA.tick();
            deckB.tick();
            mixer.tick();
            fx.tick();
            for (auto& p : painters)
                p.paint();
        }
        if (! deckA.getScope().isVisible() || ! c->deckStatus (0).playing.load())
            state.SkipWithError ("the frame did not show turning records with their scopes");
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void recordRebuild (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto side = (int) state.range (0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (renderRecordImage (side, 1.0f, 0, RecordLook { 6, 0 }, "Bench loop"));
        benchmark::DoNotOptimize (renderSheenImage (side, RecordLook { 6, 0 }));
    }
}
} // namespace

BENCHMARK (frame)->Arg (100)->Arg (150)->Unit (benchmark::kMillisecond)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK (recordRebuild)->Arg (360)->Arg (540)->Unit (benchmark::kMillisecond)->Repetitions (3)->ReportAggregatesOnly (true);
