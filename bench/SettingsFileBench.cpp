// Opening and saving a settings file of many keys, all sharing a 21-character start: 1,900 and
// 19,000 keys (the larger 0.97 MB as read, 1.0 MB as the program writes it: just within the
// most the reader takes). The file is read, checked and parsed once, and its values kept; a save
// builds the text, checks that it reads back and compares it with the file (which holds it after
// the first save, so nothing more goes to the disk).
// Goal: ten times the keys cost at most about twenty times the time, opening and saving alike.

#include "app/AppController.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

namespace
{
/** A settings file of count keys of 51 bytes each. */
juce::File settingsOfKeys (const qv::test::TempFolder& temp, int count)
{
    const auto file = temp / ("keys-" + juce::String (count) + ".settings");
    if (file.existsAsFile())
        return file;

    juce::MemoryOutputStream text;
    text << "<PROPERTIES>\n";
    for (int i = 0; i < count; ++i)
        text << "<VALUE name=\"recordLookSharedStart" << juce::String (i).paddedLeft ('0', 5) << "\" val=\"" << i % 10 << "\"/>\n";
    text << "</PROPERTIES>\n";
    file.replaceWithData (text.getData(), text.getDataSize());
    return file;
}

qv::test::TempFolder& folder()
{
    static qv::test::TempFolder temp;
    return temp;
}

void openSettings (benchmark::State& state)
{
    const auto file = settingsOfKeys (folder(), (int) state.range (0));
    for (auto _ : state)
    {
        bool damaged = true;
        auto settings = qv::openSettingsFile (file, damaged);
        if (damaged)
            state.SkipWithError ("the file was not read");
        benchmark::DoNotOptimize (settings->getValue ("recordLookSharedStart00000"));
    }
    state.SetComplexityN (state.range (0));
}

void saveSettings (benchmark::State& state)
{
    const auto file = settingsOfKeys (folder(), (int) state.range (0));
    bool damaged = true;
    auto settings = qv::openSettingsFile (file, damaged);
    for (auto _ : state)
    {
        settings->setNeedsToBeSaved (true);
        if (! settings->save())
            state.SkipWithError ("not saved");
    }
    state.SetComplexityN (state.range (0));
}
} // namespace

BENCHMARK (openSettings)->Arg (1600)->Arg (16000)->Complexity (benchmark::oN)->Unit (benchmark::kMillisecond);
BENCHMARK (saveSettings)->Arg (1600)->Arg (16000)->Complexity (benchmark::oN)->Unit (benchmark::kMillisecond);
