#pragma once

// Documents for the project file tests, the crash-safety child and the benchmark.

#include "app/ProjectDocument.h"
#include "engine/ParamTable.h"
#include "engine/SlicerModel.h"
#include "patterns/PatternGenerator.h"
#include "support/PatternFixtures.h"

#include <juce_core/juce_core.h>

namespace qv::test
{
/** The generated pattern with the most events found (mostEventsSettings). */
inline const ScratchPattern& longestPattern()
{
    static const ScratchPattern longest = generatePattern (mostEventsSettings());
    return longest;
}

/** A pattern of as many events as the generator can give at most (mostPatternEvents): the
    longest pattern's events over and over, each copy later than the one before. */
inline const ScratchPattern& patternAtTheBound()
{
    static const ScratchPattern bound = []
    {
        auto p = longestPattern();
        const auto& events = longestPattern().events;
        for (std::size_t i = 0; p.events.size() < mostPatternEvents(); ++i)
        {
            auto e = events[i % events.size()];
            e.start += p.lengthBeats * (double) (1 + i / events.size());
            p.events.push_back (e);
        }
        p.lengthBeats *= 2.0;
        return p;
    }();
    return bound;
}

/** A "Slices" tree of 511 boundaries over a ten-minute source, every pad set. */
inline juce::ValueTree fullSlices (int variant)
{
    SlicerModel model;
    model.duration = 600.0;
    SliceLayout layout;
    for (int i = 0; i < SlicerModel::maximumBoundaries; ++i)
        layout.boundaries.push_back (1.0 + i * 1.1 + variant * 0.01);
    for (int i = 0; i <= SlicerModel::maximumBoundaries; ++i)
        layout.pads.push_back ({ (float) -(i % 12), (float) (i % 7) - 3.0f, i % 3 == 0, i % 17 });
    model.applyLayout (layout);
    return model.toValueTree();
}

/** count mappings over every source, mode and kind of target. */
inline std::vector<MidiMapping> manyMappings (int count, int variant)
{
    std::vector<MidiMapping> mappings;
    for (int i = 0; i < count; ++i)
    {
        MidiMapping m;
        m.source = static_cast<MidiSourceKind> (i % 3);
        m.channel = (i + variant) % 17;
        m.number = i % 128;
        m.mode = static_cast<MidiCcMode> (i % 4);
        m.target = i % 2 == 0 ? MidiTarget::parameter (static_cast<ParamId> (i % paramCount))
                              : MidiTarget::action (1 + i % 80);
        m.invert = i % 5 == 0;
        mappings.push_back (m);
    }
    return mappings;
}

/** Every parameter, each a little off its default by variant. */
inline juce::ValueTree allParameters (int variant)
{
    juce::ValueTree tree ("Parameters");
    for (int i = 0; i < paramCount; ++i)
    {
        const auto& row = paramTable()[i];
        const float v = row.sanitise (row.defaultValue + (float) variant * 0.125f * (row.maxValue - row.minValue) / 8.0f);
        tree.setProperty (row.idText, (double) v, nullptr);
    }
    return tree;
}

/** A four-bar pattern of the default dials, quick to make. */
inline ScratchPattern fourBarPattern (std::uint32_t seed)
{
    GeneratorSettings s;
    s.lengthChoice = 4;
    s.seed = seed;
    s.sourceSeconds = 30.0;
    return generatePattern (s);
}

/** A large session: 511 slices, 128 mappings, the longest pattern; with wholePattern false, a
    four-bar pattern instead of the longest. */
inline ProjectDocument largeDocument (int variant, bool wholePattern = true)
{
    ProjectDocument d;
    d.sources[0] = { "/music/beats/break " + juce::String (variant) + ".wav", {}, "break", 0x1234abcdULL + (std::uint64_t) variant };
    d.sources[1] = { "/music/samples/ahh.flac", {}, "ahh", 0xfeedULL };
    d.mode = variant % 4;
    d.dualDeck = true;
    d.deckBMode = 1;
    d.bpm = 92.5 + variant;
    d.gridOffset = 0.125;
    d.bpmUserSet = variant % 2 == 1;
    d.seed = 0xabcd0000u + (std::uint32_t) variant;
    d.randomDimensions = 0x3FFF;
    d.autoSeed = 0x10203040u;
    d.parameters = allParameters (variant);
    d.pattern = wholePattern ? longestPattern() : fourBarPattern (1 + (std::uint32_t) variant);
    d.slices = fullSlices (variant);
    d.midiMappings = manyMappings (128, variant);
    d.render.loops = 4 + variant;
    d.folder = "/home/user/Music/Exports";
    return d;
}

/** The file's text for a document, savedAt left out, to compare documents by what they write. */
inline juce::String documentText (const ProjectDocument& d, const juce::File& projectFile)
{
    auto tree = projectToValueTree (d, projectFile);
    tree.removeProperty ("savedAt", nullptr);
    return tree.toXmlString();
}
} // namespace qv::test
