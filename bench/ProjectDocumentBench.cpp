// The document of a large session (511 slices, 128 MIDI mappings, the generated pattern of the
// most events found, 9,760): built from the controller and serialised to project text, and
// beside it the whole autosave (document, the reader's checks and parse of the text, temporary
// file, fsync, rename) as the controller's timer runs it.
// Goal: the document built and serialised in under 3 ms, so an autosave on the message thread
// costs no more than a frame before the disk is involved.

#include "app/AppController.h"
#include "app/ProjectFixtures.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

namespace
{
/** A controller holding a large session: the longest pattern found, 511 slice boundaries with pad
    settings, every parameter off its default, a source on deck A. */
struct LargeSession
{
    LargeSession()
    {
        controller = std::make_unique<qv::AppController>();
        auto& c = *controller;
        c.persistent = false;

        auto& slot = c.deckSlot (0);
        slot.state = qv::DeckLoadState::Loaded;
        slot.path = home.folder().getChildFile ("Music/break.wav").getFullPathName();
        slot.source = qv::SourceAudio::build (juce::AudioBuffer<float> (2, 48000), 48000.0, "break", slot.path).source;

        c.pattern = qv::test::longestPattern();
        c.slicerModel.duration = 600.0;
        qv::SliceLayout layout;
        for (int i = 0; i < qv::SlicerModel::maximumBoundaries; ++i)
            layout.boundaries.push_back (1.0 + i * 1.1);
        for (int i = 0; i <= qv::SlicerModel::maximumBoundaries; ++i)
            layout.pads.push_back ({ (float) -(i % 12), (float) (i % 7) - 3.0f, i % 3 == 0, i % 17 });
        c.slicerModel.applyLayout (layout);

        const auto parameters = qv::test::allParameters (3);
        qv::applyParameters (parameters, c.parameters());
    }

    /** The document as the controller builds it; the mappings are the router's copy. */
    qv::ProjectDocument document() const
    {
        auto d = controller->buildProjectDocument();
        d.midiMappings = mappings;
        return d;
    }

    qv::test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<qv::AppController> controller;
    std::vector<qv::MidiMapping> mappings = qv::test::manyMappings (128, 0);
};

LargeSession& session()
{
    static LargeSession s;
    return s;
}

void documentOfLargeSession (benchmark::State& state)
{
    auto& s = session();
    const auto target = qv::AppController::autosaveFile();
    std::size_t bytes = 0;

    for (auto _ : state)
    {
        const auto text = qv::projectToText (s.document(), target);
        bytes = text.size();
        benchmark::DoNotOptimize (text.data());
    }

    state.counters["bytes"] = (double) bytes;
}
BENCHMARK (documentOfLargeSession)->Unit (benchmark::kMillisecond);

void autosaveOfLargeSession (benchmark::State& state)
{
    auto& s = session();
    const auto target = qv::AppController::autosaveFile();
    target.getParentDirectory().createDirectory();

    for (auto _ : state)
    {
        juce::String error;
        if (! qv::writeProject (target, s.document(), error))
            state.SkipWithError (error.toRawUTF8());
    }
}
BENCHMARK (autosaveOfLargeSession)->Unit (benchmark::kMillisecond)->UseRealTime();

// For comparison: the same text through juce::ValueTree and juce::XmlElement.
void documentThroughTrees (benchmark::State& state)
{
    auto& s = session();
    const auto target = qv::AppController::autosaveFile();

    for (auto _ : state)
        benchmark::DoNotOptimize (qv::projectToValueTree (s.document(), target).createXml()->toString().length());
}
BENCHMARK (documentThroughTrees)->Unit (benchmark::kMillisecond);
} // namespace
