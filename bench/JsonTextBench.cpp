// What reading JSON costs by the number of names in one object: the drag index holds one member
// per render, and an update answer may hold any number. Ten times the names should cost about
// ten times the time (the index sorts them once: n log n); the framework's name containers cost a
// hundred times and more.

#include "platform/JsonText.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace qv::platform;

/** One object of count distinct names, given in an order other than their own. */
std::string objectOfNames (int count, bool shortNames)
{
    std::string text = "{";
    for (int i = 0; i < count; ++i)
    {
        const auto n = std::to_string ((juce::int64) i * 7919 % count);
        text += (i == 0 ? "\"" : ",\r\n  \"");
        text += shortNames ? n + "\":0" : "beat_" + std::string (10 - n.size(), '0') + n + ".wav\": 1765000000123";
    }
    return text + "}";
}

void read (benchmark::State& state, bool shortNames)
{
    const auto count = (int) state.range (0);
    const auto text = objectOfNames (count, shortNames);

    for (auto _ : state)
    {
        JsonValue value;
        if (! parseJsonBytes (text.data(), text.size(), value, (juce::int64) text.size()) || value.object()->size() != (size_t) count)
            state.SkipWithError ("not read whole");
        benchmark::DoNotOptimize (value);
    }

    state.SetItemsProcessed (state.iterations() * count);
    state.SetBytesProcessed (state.iterations() * (juce::int64) text.size());
    state.SetComplexityN (count);
}

// Names as the drag index writes them.
void objectOfIndexNames (benchmark::State& state) { read (state, false); }
// The shortest names: 131,000 of them fit the default megabyte.
void objectOfShortNames (benchmark::State& state) { read (state, true); }
} // namespace

BENCHMARK (objectOfIndexNames)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oNLogN);
BENCHMARK (objectOfShortNames)->Arg (13100)->Arg (131000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oNLogN);
