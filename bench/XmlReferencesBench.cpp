// What the framework's XML parser spends on references in attribute values at the check's
// budgets (platform/SafeDocument.cpp): the longest path the programs write, one value at the
// budget of a value, and a text at the budget of a whole document.

#include "platform/SafeDocument.h"

#include <benchmark/benchmark.h>

namespace
{
/** An element with count attributes of references line ends each. */
juce::String valuesOfLineEnds (int count, int references)
{
    juce::String text ("<a>");
    for (int i = 0; i < count; ++i)
        text << "<b x=\"" << juce::String::repeatedString ("&#10;", references) << "\"/>";
    return text + "</a>";
}

void parse (benchmark::State& state, const juce::String& text)
{
    if (! qv::platform::isSafeXmlText (text))
        state.SkipWithError ("refused by the check");
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::parseXML (text));
}

// 4,095 line ends: 8.4 MB copied.
void longestPath (benchmark::State& state)         { parse (state, valuesOfLineEnds (1, 4095)); }
// Just within the value's budget of 256 MB.
void valueAtItsBudget (benchmark::State& state)    { parse (state, valuesOfLineEnds (1, 23170)); }
// Sixteen such values: just within the document's budget of 4 GB.
void documentAtItsBudget (benchmark::State& state) { parse (state, valuesOfLineEnds (16, 23170)); }
} // namespace

BENCHMARK (longestPath)->Unit (benchmark::kMillisecond);
BENCHMARK (valueAtItsBudget)->Unit (benchmark::kMillisecond);
BENCHMARK (documentAtItsBudget)->Unit (benchmark::kMillisecond);
