// Reading an XML document costs in proportion to what it holds: a project of N and 10N MIDI
// mappings, and a document of N and 10N attributes, each read the whole way (file, decoding,
// check, parser, tree). Beside them the largest project the program writes, the most elements
// and the most attributes (256 names on each element) the check lets through, and the 8 MiB
// projects of two million empty elements and of 1.6 million attributes on one element, which
// are refused by the check before the parser builds anything: compare them with decoding the
// same file alone.
// Goal: ten times the elements or attributes take at most about twenty times as long, a
// document at the check's limits no longer than a few times the largest project, and a refused
// 8 MiB project a small multiple of decoding it.

#include "app/ProjectDocument.h"
#include "app/ProjectFixtures.h"
#include "platform/SafeDocument.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

namespace
{
qv::test::TempFolder& folder()
{
    static qv::test::TempFolder temp;
    return temp;
}

juce::File writeFile (const juce::String& name, const std::string& text)
{
    const auto file = folder() / name;
    file.replaceWithData (text.data(), text.size());
    return file;
}

/** A project of a four-bar pattern and count mappings, as the program writes it. */
juce::File projectOfMappings (int count)
{
    auto d = qv::test::largeDocument (0, false);
    d.slices = {};
    d.midiMappings = qv::test::manyMappings (count, 0);
    return writeFile ("mappings" + juce::String (count) + ".tornadisk", qv::projectToText (d, {}));
}

/** The largest project the program writes: the generated pattern with the most events found,
    every slice, a mapping for every MIDI source the program tells apart. */
juce::File largestProject()
{
    auto d = qv::test::largeDocument (0);
    d.midiMappings = qv::test::manyMappings (4369, 0);
    return writeFile ("largest.tornadisk", qv::projectToText (d, {}));
}

/** A document of count attributes, perElement of different names on each element. */
juce::File documentOfAttributes (int count, int perElement = 250)
{
    std::string text = "<a>";
    for (int i = 0; i < count; i += perElement)
    {
        text += "\n  <b";
        for (int n = 0; n < perElement && i + n < count; ++n)
            text += " n" + std::to_string (n) + "=\"" + std::to_string (i + n) + "\"";
        text += "/>";
    }
    return writeFile ("attributes" + juce::String (count) + "x" + juce::String (perElement) + ".xml", text + "\n</a>\n");
}

/** A document of count empty elements. */
juce::File documentOfElements (int count)
{
    std::string text = "<a>";
    for (int i = 1; i < count; ++i)
        text += "<b/>";
    return writeFile ("elements" + juce::String (count) + ".xml", text + "</a>");
}

/** An 8 MiB project of one piece repeated inside the given start. */
juce::File hostileProject (const juce::String& name, const std::string& start, const std::string& piece,
                           const std::string& end)
{
    std::string text = start;
    while (text.size() + piece.size() + end.size() <= (size_t) qv::maximumProjectFileBytes)
        text += piece;
    return writeFile (name, text + end);
}

const juce::File& twoMillionElements()
{
    static const auto file = hostileProject ("elements.tornadisk", "<QVTornadiskProject formatVersion=\"1\"><Slices>", "<S/>",
                                             "</Slices></QVTornadiskProject>");
    return file;
}

const juce::File& repeatedAttributes()
{
    static const auto file = hostileProject ("attributes.tornadisk", "<QVTornadiskProject formatVersion=\"1\"", " a=\"\"", "/>");
    return file;
}

void readProject (benchmark::State& state, const juce::File& file, bool readable)
{
    for (auto _ : state)
    {
        qv::ProjectDocument d;
        juce::String error;
        juce::StringArray warnings;
        if (qv::readProjectFile (file, d, error, warnings) != readable)
            state.SkipWithError (readable ? error.toRawUTF8() : "an 8 MiB project of empty elements was read");
        benchmark::DoNotOptimize (d.midiMappings.data());
    }
    state.counters["bytes"] = (double) file.getSize();
}

void mappings (benchmark::State& state)
{
    readProject (state, projectOfMappings ((int) state.range (0)), true);
}
BENCHMARK (mappings)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond);

/** The file read whole and made a tree, as a project is. */
void readTree (benchmark::State& state, const juce::File& file)
{
    for (auto _ : state)
    {
        const auto read = qv::platform::readXmlDocument (file, qv::maximumProjectFileBytes);
        if (read.xml == nullptr)
            state.SkipWithError ("refused");
        else
            benchmark::DoNotOptimize (juce::ValueTree::fromXml (*read.xml).getNumChildren());
    }
    state.counters["bytes"] = (double) file.getSize();
}

void attributes (benchmark::State& state)
{
    readTree (state, documentOfAttributes ((int) state.range (0)));
}
BENCHMARK (attributes)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);

void mostAttributesTaken (benchmark::State& state)
{
    static const auto file = documentOfAttributes (qv::platform::mostXmlAttributes, qv::platform::mostXmlAttributesOnAnElement);
    readTree (state, file);
}
BENCHMARK (mostAttributesTaken)->Unit (benchmark::kMillisecond);

void mostElementsTaken (benchmark::State& state)
{
    static const auto file = documentOfElements (qv::platform::mostXmlElements);
    readTree (state, file);
}
BENCHMARK (mostElementsTaken)->Unit (benchmark::kMillisecond);

void largestProjectTheProgramWrites (benchmark::State& state)
{
    static const auto file = largestProject();
    readProject (state, file, true);
}
BENCHMARK (largestProjectTheProgramWrites)->Unit (benchmark::kMillisecond);

void twoMillionEmptyElementsRefused (benchmark::State& state)
{
    readProject (state, twoMillionElements(), false);
}
BENCHMARK (twoMillionEmptyElementsRefused)->Unit (benchmark::kMillisecond);

void repeatedAttributesRefused (benchmark::State& state)
{
    readProject (state, repeatedAttributes(), false);
}
BENCHMARK (repeatedAttributesRefused)->Unit (benchmark::kMillisecond);

// For comparison: the file of two million elements read and decoded, nothing more.
void decodingAlone (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (qv::platform::readDocumentText (twoMillionElements(), qv::maximumProjectFileBytes).text.length());
}
BENCHMARK (decodingAlone)->Unit (benchmark::kMillisecond);
} // namespace
