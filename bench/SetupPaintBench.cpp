// The installer wizard's paint of each page in the software renderer, at scale 1 and 2, with
// the children drawn too and the options page reading the payload's sizes as it does at every
// paint. Goal: under 15 ms at scale 1 (the progress page is repainted every 50 ms).

#include "installer/program/SetupComponent.h"
#include "support/TempHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

namespace
{
using namespace qv::setup;

const char* const pages[] = { "welcome", "licence", "options", "progress", "done",
                              "maintenance", "reset", "move", "uninstall", "error" };

void paintPage (benchmark::State& state)
{
    qv::test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    const auto root = juce::File::createTempFile ("setup-bench");
    root.createDirectory();

    Engine engine (root);
    engine.installerFile = juce::File (juce::String (TORNADISK_BINARY_DIR) + "/setup/orvek Tornadisk Setup");

    const auto page = pages[state.range (0)];
    const int scale = (int) state.range (1);
    SetupComponent wizard (engine, [] {});
    wizard.setVisible (true);
    wizard.showPageByName (page);

    juce::Image image (juce::Image::ARGB, SetupComponent::width * scale, SetupComponent::height * scale, true,
                       juce::SoftwareImageType());
    auto paint = [&]
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        wizard.paintEntireComponent (g, false);
    };
    paint();  // the first paint fills the glyph caches and the background image

    for (auto _ : state)
    {
        paint();
        benchmark::DoNotOptimize (image.getPixelAt (1, 1));
    }
    state.SetLabel (juce::String (page).toStdString() + " x" + std::to_string (scale));
    root.deleteRecursively();
}

void allPages (benchmark::internal::Benchmark* bench)
{
    for (int scale : { 1, 2 })
        for (int page = 0; page < 10; ++page)
            bench->Args ({ page, scale });
}

BENCHMARK (paintPage)->Apply (allPages)->Unit (benchmark::kMillisecond);
} // namespace
