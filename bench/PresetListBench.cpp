// Listing the presets with 100 and 1,000 user presets of the size the program writes (58
// parameters, about 3 KB each): every user preset is opened for the name it keeps inside, and
// the head of it that holds the root's start tag is read, checked and parsed
// (platform/SafeDocument.h).
// Goal: in proportion to the presets; 1,000 of them listed in well under a second, as the preset
// menu lists them each time it opens.

#include "app/Presets.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

namespace
{
/** A presets folder holding count user presets in the "User" folder. */
juce::File presetsOf (const qv::test::TempFolder& temp, int count)
{
    const auto folder = temp / ("presets-" + juce::String (count));
    if (folder.isDirectory())
        return folder;

    folder.getChildFile ("User").createDirectory();
    juce::String parameters;
    for (int i = 0; i < 58; ++i)
        parameters << " gen.parameter" << i << "=\"0.4285714328289032\"";

    for (int i = 0; i < count; ++i)
    {
        const auto name = "Preset " + juce::String (i);
        folder.getChildFile ("User/" + name + ".qvpreset")
            .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QVTornadiskPreset formatVersion=\"1\" name=\""
                              + name + ": kept\" category=\"User\">\r\n  <Parameters" + parameters
                              + "/>\r\n  <Session randomDimensions=\"32767\"/>\r\n</QVTornadiskPreset>\r\n");
    }
    return folder;
}

qv::test::TempFolder& folder()
{
    static qv::test::TempFolder temp;
    return temp;
}

void listUserPresets (benchmark::State& state)
{
    const auto presets = presetsOf (folder(), (int) state.range (0));
    for (auto _ : state)
    {
        const auto list = qv::listPresets (presets);
        if (list.size() != 21 + (size_t) state.range (0) || ! list.back().name.endsWith (": kept"))
            state.SkipWithError ("the presets were not listed by their names");
        benchmark::DoNotOptimize (list.data());
    }
    state.SetComplexityN (state.range (0));
}
} // namespace

BENCHMARK (listUserPresets)->Arg (100)->Arg (1000)->Complexity (benchmark::oN)->Unit (benchmark::kMillisecond);
