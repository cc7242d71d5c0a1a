// Turning the document of a large session (511 slices, 128 MIDI mappings, the longest pattern)
// into project text, and the whole autosave write beside it (temporary file, fsync, rename).
// Goal: the document built and serialised in under 3 ms, so an autosave on the message thread
// costs no more than a frame or so before the disk is involved.

#include "app/ProjectFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
void serialiseLargeDocument (benchmark::State& state)
{
    const auto document = qv::test::largeDocument (0);
    const juce::File target ("/tmp/tornadisk-bench/set.tornadisk");
    std::size_t bytes = 0;

    for (auto _ : state)
    {
        const auto text = qv::projectToText (document, target);
        bytes = text.size();
        benchmark::DoNotOptimize (text.data());
    }

    state.counters["bytes"] = (double) bytes;
}
BENCHMARK (serialiseLargeDocument)->Unit (benchmark::kMillisecond);

void writeLargeProject (benchmark::State& state)
{
    const auto folder = juce::File::createTempFile ("tornadisk-bench");
    folder.createDirectory();
    const auto target = folder.getChildFile ("Autosave/autosave.tornadisk");
    target.getParentDirectory().createDirectory();
    const auto document = qv::test::largeDocument (0);

    for (auto _ : state)
    {
        juce::String error;
        if (! qv::writeProject (target, document, error))
            state.SkipWithError (error.toRawUTF8());
    }

    folder.deleteRecursively();
}
BENCHMARK (writeLargeProject)->Unit (benchmark::kMillisecond)->UseRealTime();

// For comparison: the same text through juce::ValueTree and juce::XmlElement.
void serialiseThroughTrees (benchmark::State& state)
{
    const auto document = qv::test::largeDocument (0);
    const juce::File target ("/tmp/tornadisk-bench/set.tornadisk");

    for (auto _ : state)
        benchmark::DoNotOptimize (qv::projectToValueTree (document, target).createXml()->toString().length());
}
BENCHMARK (serialiseThroughTrees)->Unit (benchmark::kMillisecond);
} // namespace
