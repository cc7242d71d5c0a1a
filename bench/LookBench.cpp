// Cost of the controls' hot paths. Goals (medians): a 64 px knob drawn in under 0.2 ms at scale 1
// and 0.35 ms at scale 2, since every value change of a knob repaints it; an idle poll tick of a
// control under 1 us, since a panel holds dozens of controls ticking every 41 ms.

#include "ui/look/ParamControls.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace qv;

// By the time knobs repaint, the program has made and dropped large images (records, waveforms),
// after which glibc keeps freed memory for reuse instead of returning it to the system on every
// paint. Without this, a fresh process pays a trim of the halftone's edge table on each knob.
void settleHeapAsTheProgramHas()
{
    static const bool settled = []
    {
        juce::Image (juce::Image::ARGB, 512, 512, true);
        return true;
    }();
    juce::ignoreUnused (settled);
}

void BM_DrawKnob (benchmark::State& state)
{
    settleHeapAsTheProgramHas();
    const auto size = static_cast<float> (state.range (0));
    const auto scale = static_cast<float> (state.range (1));
    const auto pixels = static_cast<int> (size * scale);
    juce::Image image (juce::Image::ARGB, pixels, pixels, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    float position = 0.0f;
    for (auto _ : state)
    {
        drawKnob (g, { 0.0f, 0.0f, size, size }, position, false, Palette::accent, true);
        position = position >= 1.0f ? 0.0f : position + 0.01f;
    }
}
BENCHMARK (BM_DrawKnob)
    ->ArgsProduct ({ { 48, 64, 100 }, { 1, 2 } })
    ->ArgNames ({ "px", "scale" })
    ->Unit (benchmark::kMicrosecond);

/** A host that is never learning and has nothing mapped, as most controls see it. */
class IdleHost final : public MidiLearnHost
{
public:
    void beginLearn (MidiTarget) override {}
    void cancelLearn() override {}
    bool isLearning (MidiTarget) const override { return false; }
    void clearMapping (MidiTarget) override {}
    juce::String mappingSummary (MidiTarget) const override { return {}; }
};

// 150 controls of every kind, as on the panels, each ticked once per round.
void idleTicks (benchmark::State& state, MidiLearnHost* host)
{
    const juce::ScopedJuceInitialiser_GUI juceServices;  // controls need the message thread's timers
    ParameterStore store;
    std::vector<std::unique_ptr<ParamControlBase>> controls;
    for (int i = 0; i < 150; ++i)
    {
        const auto id = static_cast<ParamId> (i % paramCount);
        switch (i % 5)
        {
            case 0: controls.push_back (std::make_unique<ParamKnob> (store, id, host, juce::String())); break;
            case 1: controls.push_back (std::make_unique<ParamFader> (store, id, host, false, "level")); break;
            case 2: controls.push_back (std::make_unique<ParamToggle> (store, id, host, "ON", Palette::accent)); break;
            case 3: controls.push_back (std::make_unique<ParamSegmented> (store, id, host, juce::StringArray(), Palette::accent)); break;
            default: controls.push_back (std::make_unique<ParamStepper> (store, id, host, juce::String())); break;
        }
        controls.back()->setSize (60, 80);
    }

    // Polled by hand: the shared poll's timer never runs here, as no message loop does.
    for (auto _ : state)
        for (auto& c : controls)
            c->poll();

    state.counters["perTick"] = benchmark::Counter (static_cast<double> (state.iterations()) * 150.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IdleTicks150NoHost (benchmark::State& state)
{
    idleTicks (state, nullptr);
}
BENCHMARK (BM_IdleTicks150NoHost)->Unit (benchmark::kMicrosecond);

void BM_IdleTicks150WithHost (benchmark::State& state)
{
    IdleHost host;
    idleTicks (state, &host);
}
BENCHMARK (BM_IdleTicks150WithHost)->Unit (benchmark::kMicrosecond);
} // namespace
