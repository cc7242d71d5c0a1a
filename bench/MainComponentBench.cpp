// Cost of one display frame of the whole main window: the main component's frame tick followed by
// the paint, into an image with the software renderer, at 1440 x 900. As in the window, a frame
// paints the areas its tick repainted (collected as the window's peer would collect them); the
// "full" runs paint the entire component every frame instead, the worst a frame could cost.
// Goals: a frame under 10 ms at scale 1, under 16 ms at scale 1.5.
// Scenes: idle (one deck, nothing loaded, the AUTO panel) and busy (two decks with sources, the
// pattern playing on both, audio rendered between frames, the SLICER panel with its slices).
// A stopped program: a file loaded, nothing playing, audio rendered between frames; once the views
// have settled a frame repaints nothing (the DSP readout aside, which follows the measured load),
// so it costs only the ticks. Goal: under 50 us a frame, with one or two decks.

#include "ui/views/MainComponent.h"

#include "app/AnalysedSource.h"
#include "support/EngineTestSources.h"
#include "support/QuietController.h"
#include "support/RepaintRecorder.h"
#include "support/TempHome.h"
#include "ui/views/DeckComponent.h"
#include "ui/views/StatusBar.h"
#include "ui/look/QvLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
using namespace qv;

using test::RepaintRecorder;

void frame (benchmark::State& state)
{
    const auto scale = (float) state.range (0) / 100.0f;
    const bool busy = state.range (1) != 0;
    const bool full = state.range (2) != 0;

    test::TempHome home;
    ::unsetenv ("DISPLAY");
    juce::ScopedJuceInitialiser_GUI juce;
    QvLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    // The interface size, as the help menu sets it: the views make their artwork for this scale.
    juce::Desktop::getInstance().setGlobalScaleFactor (scale);
    {
        auto c = test::quietController();
        c->autoPlayOnLoad = false;
        auto main = std::make_unique<MainComponent> (*c, c.get(), false);
        juce::RectangleList<int> dirty;
        main->setVisible (true);  // so that repaints reach the recorder
        main->setCachedComponentImage (new RepaintRecorder (dirty));

        if (busy)
        {
            c->dualDeck = true;
            c->setDeckBMode (1);
            for (int d = 0; d < 2; ++d)
            {
                test::giveSource (*c, d, d == 0 ? "/bench/beat.wav" : "/bench/voice.wav", 8.0,
                                  std::make_shared<AnalysisResult>());
            }
            c->renderSettings.source = RenderSource::Pattern;
            c->parameters().set (ParamId::GenTargetDeck, 2.0f);  // both decks
            c->mode = AppMode::Slicer;
            c->notifyChanged();
            c->sendTransport (0, TransportOp::Play);
            c->sendTransport (1, TransportOp::Play);
            c->setPatternPlaying (true);
        }

        std::vector<float> left (800), right (800);
        float* outputs[] = { left.data(), right.data() };
        const auto block = [&] { c->engine.host().process (outputs, 2, 800); };  // one 60 Hz frame of audio

        juce::Image image (juce::Image::ARGB, (int) std::ceil (1440.0f * scale), (int) std::ceil (900.0f * scale), true);
        const auto paint = [&]
        {
            if (! full && dirty.isEmpty())
                return;
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            if (! full)
                g.reduceClipRegion (dirty);
            main->paintEntireComponent (g, true);
        };
        block();
        main->tickFrame();
        dirty.add (main->getLocalBounds());
        paint();  // cached layers exist from here on, as in the running program

        for (auto _ : state)
        {
            state.PauseTiming();
            block();
            state.ResumeTiming();

            dirty.clear();
            main->tickFrame();
            paint();
        }
        state.counters["dirtyPx"] = dirty.getBounds().getWidth() * dirty.getBounds().getHeight();

        if (busy && ! (c->isPatternPlaying() && c->deckStatus (1).playing.load() && main->decks[1]->isVisible()))
            state.SkipWithError ("the busy scene did not play a pattern on two decks");
        main->setCachedComponentImage (nullptr);
        main.reset();
    }
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
void stoppedFrame (benchmark::State& state)
{
    const bool twoDecks = state.range (0) != 0;

    test::TempHome home;
    ::unsetenv ("DISPLAY");
    juce::ScopedJuceInitialiser_GUI juce;
    QvLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        auto c = test::quietController();
        c->autoPlayOnLoad = false;
        c->dualDeck = twoDecks;
        auto main = std::make_unique<MainComponent> (*c, c.get(), false);
        juce::RectangleList<int> dirty;
        main->setVisible (true);
        main->setCachedComponentImage (new RepaintRecorder (dirty));
        test::giveSource (*c, 0, "/bench/beat.wav", 8.0, std::make_shared<AnalysisResult>());

        std::vector<float> left (800), right (800);
        float* outputs[] = { left.data(), right.data() };
        juce::Image image (juce::Image::ARGB, 1440, 900, true);
        const auto frame = [&]
        {
            dirty.clear();
            main->tickFrame();
            dirty.subtract (main->statusBar->dspArea + main->statusBar->getPosition());
            if (dirty.isEmpty())
                return;
            juce::Graphics g (image);
            g.reduceClipRegion (dirty);
            main->paintEntireComponent (g, true);
        };

        // The load's repaints, the meters falling and the scopes' last movement pass first.
        for (int quiet = 0, i = 0; i < 1000 && quiet < 10; ++i)
        {
            c->engine.host().process (outputs, 2, 800);
            frame();
            quiet = dirty.isEmpty() ? quiet + 1 : 0;
        }

        juce::int64 repainted = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            c->engine.host().process (outputs, 2, 800);
            state.ResumeTiming();

            frame();
            repainted += dirty.isEmpty() ? 0 : 1;
        }
        state.counters["repaintedFrames"] = (double) repainted;
        if (repainted > 0)
            state.SkipWithError ("a frame of the stopped program repainted");
        main->setCachedComponentImage (nullptr);
        main.reset();
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace

BENCHMARK (stoppedFrame)->ArgName ("twoDecks")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

BENCHMARK (frame)
    ->ArgNames ({ "scale%", "busy", "full" })
    ->Args ({ 100, 0, 0 })
    ->Args ({ 150, 0, 0 })
    ->Args ({ 100, 1, 0 })
    ->Args ({ 150, 1, 0 })
    ->Args ({ 100, 1, 1 })
    ->Args ({ 150, 1, 1 })
    ->Unit (benchmark::kMillisecond);
