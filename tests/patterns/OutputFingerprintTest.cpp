// Pins what pattern generation and AUTO planning give, bit for bit, for a table of settings and
// seeds. A change meant to keep every output must leave these fingerprints as they are; a change
// meant to alter an output updates them on purpose.

#include "patterns/AutoPlanner.h"
#include "patterns/PatternGenerator.h"
#include "patterns/StrokeFamilies.h"
#include "support/Fingerprint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace qv
{
namespace
{
// Writes 0x and then 16 upper-case hex digits, 18 characters plus the terminator in 24 bytes, so a
// failure prints both fingerprints in the same form.
std::string hex (std::uint64_t v)
{
    char text[24];
    std::snprintf (text, sizeof (text), "0x%016llX", (unsigned long long) v);
    return text;
}

// Feeds the pattern header and then every event field in a fixed order. The event count goes in
// before the events, and adding, removing or reordering a field changes every expected value
// below.
void addPattern (test::Fingerprint& f, const ScratchPattern& p)
{
    f.add (p.family).add (p.seed).add (p.lengthBeats).add (p.anchor).add (p.closedLevel).add (p.events.size());
    for (const auto& e : p.events)
        f.add (e.start).add (e.duration).add (e.from).add (e.to).add (e.pitch).add (e.kind).add (e.cut)
            .add (e.cutParam).add (e.accel).add (e.decel).add (e.accent).add (e.deckMask).add (e.drop).add (e.echo);
}

// Builds count markers spaced spacing apart from 0.05, each 0.03 longer than the one before. The
// float fields cycle with periods 5 and 3, so neighbouring markers differ.
std::vector<SourceMarker> markers (int count, double spacing, double length)
{
    std::vector<SourceMarker> list;
    for (int i = 0; i < count; ++i)
        list.push_back ({ 0.05 + spacing * i, length + 0.03 * i, 0.2f + 0.15f * (float) (i % 5), 0.3f + 0.1f * (float) (i % 3) });
    return list;
}

//==============================================================================
struct GeneratorCase
{
    const char* name;
    // Runs after the shared setup, so a case overrides only the settings it names, as the third
    // does with sourceSeconds 6.
    std::function<void (GeneratorSettings&)> change;
    std::uint64_t expected;
};

TEST (OutputFingerprint, GeneratedPatternsStayBitForBit)
{
    const GeneratorCase cases[] = {
        { "dial defaults", [] (GeneratorSettings&) {}, 0x459718B74DEDE7F9ull },
        { "everything random on both decks", [] (GeneratorSettings& s) {
              s.randomAmount = 1.0f;
              // Adds deck assignment to the default random dimensions and targets deck 2.
              s.randomDimensions = defaultRandomDimensions | dimensionBit (RandomDimension::DeckAssignment);
              s.targetDeck = 2;
          }, 0xE6379F16B2ACEF4Dull },
        { "sounds, transients and a chosen sound", [] (GeneratorSettings& s) {
              s.sourceSeconds = 6.0;
              s.sounds = markers (5, 1.1, 0.25);
              s.transients = { 0.05, 0.4, 1.15, 1.6, 2.25, 3.0, 4.4 };
              s.sample = 2;
              s.startOffset = 0.3f;
          }, 0x7B52DA4FABBBC7C5ull },
        { "reversed, swung, pitched and loose", [] (GeneratorSettings& s) {
              s.reverse = true;
              s.direction = -0.6f;
              s.swing = 0.4f;
              s.pitchRange = 5.0f;
              s.humanize = 0.8f;
              s.randomAmount = 0.6f;
          }, 0x7FABB615DD93115Eull },
        { "slow, four bars, four strokes", [] (GeneratorSettings& s) {
              s.speedChoice = 0;
              s.lengthChoice = 4;
              s.strokeCount = 4;
              s.strokeLength = 0.9f;
              s.acceleration = 0.9f;
              s.deceleration = 0.1f;
              s.bpm = 87.0;
          }, 0x5C55CFB6482A0005ull },
        { "fast, one beat, sparse, half cut", [] (GeneratorSettings& s) {
              s.speedChoice = 4;
              s.lengthChoice = 0;
              s.density = 0.4f;
              s.cut = 0.6f;
              s.strokeCount = 1;
              s.autoStroke = false;
              s.bpm = 140.0;
          }, 0xB09A72384A8E3A4Aull },
    };

    for (const auto& c : cases)
    {
        test::Fingerprint f;
        // Each case covers every stroke family with four seeds, the largest 32-bit seed included,
        // and hashes all their patterns into one value.
        for (int family = 0; family < strokeFamilyCount; ++family)
            for (std::uint32_t seed : { 1u, 7u, 0xC0FFEEu, 0xFFFFFFFFu })
            {
                GeneratorSettings s;
                s.family = family;
                s.seed = seed;
                s.sourceSeconds = 4.0;
                c.change (s);
                addPattern (f, generatePattern (s));
            }
        // Comparing hex strings rather than integers makes the failure message show both values in
        // the same form as the table.
        EXPECT_EQ (hex (f.value()), hex (c.expected)) << c.name;
    }
}

//==============================================================================
struct PlannerCase
{
    const char* name;
    std::function<void (AutoSettings&)> change;
    std::uint64_t expected;
};

TEST (OutputFingerprint, PlannedPhrasesStayBitForBit)
{
    const PlannerCase cases[] = {
        { "sounds only", [] (AutoSettings&) {}, 0x213FFA7C78A2A9B2ull },
        { "cuts in order, accents", [] (AutoSettings& s) {
              s.cuts = markers (7, 0.4, 0.15);
              // Accents are 1 on every fourth step, 0.5 on the other even steps and 0.1 on odd
              // ones.
              for (size_t i = 0; i < s.accents.size(); ++i)
                  s.accents[i] = i % 4 == 0 ? 1.0f : (i % 2 == 0 ? 0.5f : 0.1f);
          }, 0x430D3C761FCCD267ull },
        { "cuts at random, four-bar phrases, fills every 2", [] (AutoSettings& s) {
              s.cuts = markers (9, 0.3, 0.1);
              s.chopOrder = 1;
              s.phraseBars = 4;
              s.fillEvery = 2;
              s.amount = 5;
          }, 0xABF97CDD70129768ull },
        { "best cuts, one-bar phrases, extremes", [] (AutoSettings& s) {
              s.cuts = markers (4, 0.6, 0.2);
              s.chopOrder = 2;
              s.phraseBars = 1;
              s.fillEvery = 8;
              s.energy = 1.0f;
              s.variety = 0.0f;
              s.space = 1.0f;
              s.fx = 1.0f;
              s.amount = 0;
              s.rate = 1.25;
          }, 0x381299C1304ECC8Eull },
    };

    for (const auto& c : cases)
    {
        test::Fingerprint f;
        // Each case plans 6 styles × 4 routings × 2 seeds × 6 phrases = 288 bars with the same
        // base settings before the change applies.
        for (int style = 0; style < 6; ++style)
            for (int routing = 0; routing < 4; ++routing)
                for (std::uint32_t seed : { 1u, 0xC0FFEEu })
                    for (std::int64_t phrase = 0; phrase < 6; ++phrase)
                    {
                        AutoSettings s;
                        s.style = style;
                        s.routing = routing;
                        s.seed = seed;
                        s.bpm = 93.0;
                        s.sourceSeconds = 7.5;
                        s.sounds = markers (5, 1.2, 0.3);
                        c.change (s);

                        // The third argument is phrase % 3, so it cycles 0, 1, 2 with the phrase.
                        for (const auto& item : planAutoBar (s, phrase, (int) (phrase % 3)))
                        {
                            addPattern (f, item.pattern);
                            f.add (item.deck).add (item.resume).add (item.bars).add (item.barOffset).add (item.fill);
                            // The label count is fed before the labels' UTF-8 text, so a changed,
                            // added or dropped label also changes the fingerprint.
                            f.add (item.labels.size());
                            for (const auto& label : item.labels)
                                f.add (std::string_view (label.toRawUTF8()));
                        }
                    }
        EXPECT_EQ (hex (f.value()), hex (c.expected)) << c.name;
    }
}

} // namespace
} // namespace qv
