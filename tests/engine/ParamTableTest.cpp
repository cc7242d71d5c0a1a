/*
 * Checks the parameter table against a pipe-separated listing embedded as a raw string.
 * expectedRows parses that listing into one ExpectedRow per index and copies each deck A row (ids
 * 0 to 20) to deck B at id + 21 with renamed texts. The first test then compares every field of
 * every table row with those rows. The other tests cover lookup by id text, the two rounding
 * helpers, how sanitise repairs, clamps and quantises, choice labels, the display text of values,
 * and MIDI note names, all through the free functions and paramTable.
 */
#include "engine/ParamTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv
{
namespace
{
// Non-finite inputs; the cases below expect sanitise and paramValueText to replace them with the
// row's default rather than clamp them.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// One parsed listing line; the fields follow the column order, so the brace initialisation in
// expectedRows fills them in sequence.
struct ExpectedRow
{
    int id;
    std::string idText, name;
    float minValue, maxValue, defaultValue;
    ParamKind kind;
    bool engine;
};

// The rows as published, one line each: id | id text | name | min | max | default | kind | engine.
// Deck B's rows are not listed: they are derived from deck A's below.
const char* const publishedRows = R"(
0|deckA.pitch|Pitch A|-1|1|0|C|1
1|deckA.pitchRange|Pitch Range A|0|3|0|H|1
2|deckA.pitchFine|Fine Pitch A|-1|1|0|C|1
3|deckA.startTime|Start-up A|0|2|0.12|C|1
4|deckA.stopTime|Stop Time A|0|4|0.35|C|1
5|deckA.brakeTime|Brake Time A|0.2|8|2|C|1
6|deckA.reverse|Reverse A|0|1|0|T|1
7|deckA.loop|Loop A|0|1|0|T|1
8|deckA.trim|Gain A|-12|12|0|C|1
9|deckA.eqHigh|High A|-26|6|0|C|1
10|deckA.eqMid|Mid A|-26|6|0|C|1
11|deckA.eqLow|Low A|-26|6|0|C|1
12|deckA.filter|Filter A|-1|1|0|C|1
13|deckA.level|Level A|0|1|0.8|C|1
14|deckA.pfl|Cue A|0|1|0|T|1
15|deckA.drive|Drive A|0|1|0|C|1
16|deckA.crush|Crush A|0|1|0|C|1
17|deckA.echo|Echo Send A|0|1|0|C|1
18|deckA.verb|Verb Send A|0|1|0|C|1
19|deckA.autoGain|Auto Gain A|0|1|1|T|1
20|deckA.rpm45|45 RPM A|0|1|0|T|1
42|mix.crossfader|Crossfader|-1|1|0|C|1
43|mix.xfCurve|Fader Curve|0|1|0.85|C|1
44|mix.xfReverse|Hamster|0|1|0|T|1
45|mix.master|Master|0|1|0.8|C|1
46|mix.cueLevel|Cue Level|0|1|0.7|C|1
47|mix.limiter|Limiter|0|1|1|T|1
48|fx.echoTime|Echo Time|0|6|2|H|1
49|fx.echoFeedback|Echo Feedback|0|0.95|0.45|C|1
50|fx.echoTone|Echo Tone|0|1|0.45|C|1
51|fx.verbSize|Verb Size|0|1|0.55|C|1
52|fx.vinyl|Vinyl|0|1|0|C|1
53|fx.return|FX Return|0|1|0.8|C|1
54|auto.style|Style|0|5|0|H|0
55|auto.routing|Routing|0|3|0|H|0
56|auto.energy|Energy|0|1|0.55|C|0
57|auto.variety|Variety|0|1|0.45|C|0
58|auto.space|Space|0|1|0.4|C|0
59|auto.fx|Auto FX|0|1|0.45|C|0
60|auto.phraseBars|Phrase|0|2|1|H|0
61|auto.fillEvery|Fill Every|0|2|1|H|0
62|auto.amount|How Much|0|5|2|H|0
63|gen.family|Pattern|0|13|0|H|0
64|gen.scratchAmount|Scratch Amount|0|1|0.75|C|0
65|gen.speed|Speed|0|4|2|H|0
66|gen.acceleration|Acceleration|0|1|0.55|C|0
67|gen.deceleration|Deceleration|0|1|0.45|C|0
68|gen.strokeLength|Stroke Length|0.03|1.2|0.32|C|0
69|gen.strokeCount|Stroke Count|1|8|2|I|0
70|gen.direction|Direction|-1|1|0|C|0
71|gen.reverse|Reverse|0|1|0|T|0
72|gen.cut|Cut|0|1|1|C|0
73|gen.density|Density|0|1|1|C|0
74|gen.humanize|Humanize|0|1|0.15|C|0
75|gen.swing|Swing|0|1|0|C|0
76|gen.pitchRange|Pitch Range|0|12|0|C|0
77|gen.startOffset|Start Offset|0|1|0|C|0
78|gen.length|Length|0|4|2|H|0
79|gen.randomAmount|Amount|0|1|0.35|C|0
80|gen.targetDeck|Pattern Deck|0|2|0|H|0
81|gen.sample|Scratch Sample|0|8|1|I|0
82|gen.autoStroke|Auto Stroke|0|1|1|T|0
83|slicer.resolution|Slice Resolution|0|6|4|H|0
84|slicer.mode|Slice Mode|0|3|3|H|0
85|slicer.sensitivity|Sensitivity|0|1|0.5|C|0
86|slicer.baseNote|Base Note|0|127|36|I|1
87|slicer.playMode|Play Mode|0|1|0|H|1
88|slicer.poly|Voices|0|1|0|H|1
89|slicer.loop|Slice Loop|0|1|0|T|1
90|slicer.reverse|Slice Reverse|0|1|0|T|1
91|slicer.retrigger|Retrigger|0|1|1|T|1
92|slicer.attack|Attack|0|200|0.5|C|1
93|slicer.release|Release|1|1000|25|C|1
94|slicer.pitch|Slice Pitch|-24|24|0|C|1
95|slicer.bendRange|Bend Range|0|24|2|I|1
96|slicer.velSens|Velocity|0|1|0.8|C|1
97|slicer.gain|Slice Gain|-24|12|0|C|1
98|auto.chops|Chops|0|2|0|H|0
)";

// The kind column letter; I, T and H are checked, and any other letter, C included, gives
// Continuous.
ParamKind kindFromLetter (const std::string& letter)
{
    if (letter == "I") return ParamKind::Integer;
    if (letter == "T") return ParamKind::Toggle;
    if (letter == "H") return ParamKind::Choice;
    return ParamKind::Continuous;
}

std::vector<ExpectedRow> expectedRows()
{
    // Sized to paramCount with value-initialised rows, so a slot the listing never fills keeps id
    // 0 and fails the ASSERT_EQ (e.id, i) check for any index above 0.
    std::vector<ExpectedRow> rows (paramCount);
    // The raw string starts and ends with a newline, so fromLines yields blank entries that the
    // eight-cell check below skips.
    const auto lines = juce::StringArray::fromLines (publishedRows);

    for (const auto& line : lines)
    {
        // Splits on "|" with no quote characters; only data lines have exactly eight cells.
        const auto cells = juce::StringArray::fromTokens (line, "|", "");
        if (cells.size() != 8)
            continue;

        // Min, max and default are later compared with exact EXPECT_EQ, so std::stof must give
        // exactly the float the table holds, e.g. "0.12" for deckA.startTime.
        ExpectedRow row { cells[0].getIntValue(), cells[1].toStdString(), cells[2].toStdString(),
                          std::stof (cells[3].toStdString()), std::stof (cells[4].toStdString()),
                          std::stof (cells[5].toStdString()), kindFromLetter (cells[6].toStdString()),
                          cells[7] == "1" };
        // The id is used directly as the index, so every listed id must be below paramCount.
        rows[(size_t) row.id] = row;

        // Deck B mirrors deck A at ids 21 to 41, which is why the listing jumps from 20 to 42.
        if (row.id < 21)
        {
            auto b = row;
            b.id = row.id + 21;
            // substr (6) drops "deckA.", so "deckA.pitch" becomes "deckB.pitch".
            b.idText = "deckB." + row.idText.substr (6);
            // Every deck A name ends in 'A', so "Pitch A" becomes "Pitch B".
            b.name.back() = 'B';
            rows[(size_t) b.id] = b;
        }
    }
    return rows;
}
} // namespace

//==============================================================================
TEST (ParamTable, EveryRowIsAsPublished)
{
    const auto expected = expectedRows();
    // Indexed here as paramCount contiguous rows in ParamId order.
    const ParamInfo* table = paramTable();

    for (int i = 0; i < paramCount; ++i)
    {
        // Tags each failure in this iteration with the row index.
        SCOPED_TRACE ("row " + std::to_string (i));
        const auto& e = expected[(size_t) i];
        const auto& row = table[i];
        // On failure ASSERT_EQ ends the whole test, because later rows would be compared against
        // unfilled slots.
        ASSERT_EQ (e.id, i) << "row missing from the expected list";
        // The row's own id must map back to its position, so table order and enumerator order
        // agree.
        EXPECT_EQ (paramIndex (row.id), i);
        EXPECT_EQ (std::string (row.idText), e.idText);
        EXPECT_EQ (std::string (row.name), e.name);
        // Exact float equality, no tolerance.
        EXPECT_EQ (row.minValue, e.minValue);
        EXPECT_EQ (row.maxValue, e.maxValue);
        EXPECT_EQ (row.defaultValue, e.defaultValue);
        EXPECT_EQ (row.kind, e.kind);
        EXPECT_EQ (row.engine, e.engine);
    }
}

TEST (ParamTable, EnumeratorsNameTheirRows)
{
    // Checks the first and last enumerators of both decks and the last of each later group, so a
    // shift anywhere in the enumerator list shows up here.
    EXPECT_STREQ (paramInfo (ParamId::DeckAPitch).idText, "deckA.pitch");
    EXPECT_STREQ (paramInfo (ParamId::DeckARpm45).idText, "deckA.rpm45");
    EXPECT_STREQ (paramInfo (ParamId::DeckBPitch).idText, "deckB.pitch");
    EXPECT_STREQ (paramInfo (ParamId::DeckBRpm45).idText, "deckB.rpm45");
    EXPECT_STREQ (paramInfo (ParamId::MixLimiter).idText, "mix.limiter");
    EXPECT_STREQ (paramInfo (ParamId::FxReturn).idText, "fx.return");
    EXPECT_STREQ (paramInfo (ParamId::AutoAmount).idText, "auto.amount");
    EXPECT_STREQ (paramInfo (ParamId::GenAutoStroke).idText, "gen.autoStroke");
    EXPECT_STREQ (paramInfo (ParamId::SlicerGain).idText, "slicer.gain");
    EXPECT_STREQ (paramInfo (ParamId::AutoChops).idText, "auto.chops");

    // Deck 0 returns the deck A id unchanged and deck 1 returns its deck B twin 21 rows on, e.g.
    // Level A at 13 becomes Level B at 34.
    EXPECT_EQ (deckParam (ParamId::DeckALevel, 0), ParamId::DeckALevel);
    EXPECT_EQ (deckParam (ParamId::DeckALevel, 1), ParamId::DeckBLevel);
}

TEST (ParamTable, DefaultsAreStoredUnchanged)
{
    for (int i = 0; i < paramCount; ++i)
    {
        const auto& row = paramTable()[i];
        // sanitise must leave each default unchanged, so every default is within its range and
        // already quantised for its kind, e.g. gen.strokeCount's 2 is whole and within 1 to 8.
        EXPECT_EQ (row.sanitise (row.defaultValue), row.defaultValue) << row.idText;
    }
}

//==============================================================================
TEST (ParamTable, FindParamMatchesWholeIdTextsExactly)
{
    // If this fails the test stops before the pointer comparisons below.
    ASSERT_NE (findParam ("deckB.level"), nullptr);
    // Row 34 is deck B level (deck A level 13 plus 21); the const char*, juce::String and
    // std::string_view overloads must all return that same row.
    EXPECT_EQ (findParam ("deckB.level"), &paramTable()[34]);
    EXPECT_EQ (findParam (juce::String ("deckB.level")), &paramTable()[34]);
    EXPECT_EQ (findParam (std::string_view ("deckB.level")), &paramTable()[34]);

    // Matching is case-sensitive and whole-string: a wrong case, a prefix, a trailing space, an
    // extra letter, a bare last segment and the empty text all miss.
    for (const char* text : { "deckb.level", "", "deckB.leve", "deckB.level ", "deckB.levelx", "level" })
        EXPECT_EQ (findParam (text), nullptr) << '"' << text << '"';

    // The cast selects the const char* overload; a null pointer must give nullptr.
    EXPECT_EQ (findParam (static_cast<const char*> (nullptr)), nullptr);

    // Each row's own text must find that row; if two rows shared a text, one lookup would return
    // the other row and fail.
    for (int i = 0; i < paramCount; ++i)
        EXPECT_EQ (findParam (paramTable()[i].idText), &paramTable()[i]) << "id texts must be unique";
}

//==============================================================================
TEST (ParamTable, RoundingHelpers)
{
    // The two helpers differ only at exact halves: 2.5 gives 3.0 and 2, 3.5 gives 4.0 and 4, -0.5
    // gives -1.0 and 0, and 12.5 gives 13.0 and 12.
    struct Case { float v; float awayFromZero; int toEven; };
    const Case cases[] = {
        { 2.5f, 3.0f, 2 }, { -2.5f, -3.0f, -2 }, { 3.5f, 4.0f, 4 }, { 0.5f, 1.0f, 0 }, { -0.5f, -1.0f, 0 },
        { 1.49f, 1.0f, 1 }, { 1.51f, 2.0f, 2 }, { -1.51f, -2.0f, -2 }, { 12.5f, 13.0f, 12 }, { 37.5f, 38.0f, 38 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (roundHalfAwayFromZero (c.v), c.awayFromZero) << c.v;
        EXPECT_EQ (roundHalfToEven (c.v), c.toEven) << c.v;
    }
}

TEST (ParamTable, SanitiseRepairsClampsAndQuantises)
{
    // Each case gives a row, an input and the value sanitise must return.
    struct Case { ParamId id; float in; float out; };
    // Non-finite input gives the default (release 25; deck B auto gain 1, copied from deck A).
    // Finite input is clamped to min..max (release 0 gives 1, echo feedback 1 gives 0.95).
    // Integers round half away from zero (2.5 gives 3). Toggles switch at 0.5 (0.49 gives 0, 0.5
    // gives 1). Choices end up whole and in range (12.5 gives 13, 13.7 gives 13, -2.5 gives 0).
    // Continuous values are only clamped (0.3333 is kept).
    const Case cases[] = {
        { ParamId::SlicerRelease, nan, 25.0f },
        { ParamId::SlicerRelease, inf, 25.0f },
        { ParamId::SlicerRelease, -inf, 25.0f },
        { ParamId::SlicerRelease, 0.0f, 1.0f },
        { ParamId::SlicerRelease, 5000.0f, 1000.0f },
        { ParamId::GenStrokeCount, -5.0f, 1.0f },
        { ParamId::GenStrokeCount, 2.5f, 3.0f },
        { ParamId::GenStrokeCount, 4.4f, 4.0f },
        { ParamId::GenStrokeCount, 4.6f, 5.0f },
        { ParamId::GenStrokeCount, 99.0f, 8.0f },
        { ParamId::DeckAReverse, 0.49f, 0.0f },
        { ParamId::DeckAReverse, 0.5f, 1.0f },
        { ParamId::DeckAReverse, -3.0f, 0.0f },
        { ParamId::DeckAReverse, 7.0f, 1.0f },
        { ParamId::DeckBAutoGain, nan, 1.0f },
        { ParamId::GenFamily, 12.5f, 13.0f },
        { ParamId::GenFamily, 13.7f, 13.0f },
        { ParamId::AutoStyle, -2.5f, 0.0f },
        { ParamId::FxEchoTime, 6.7f, 6.0f },
        { ParamId::DeckAPitch, 0.3333f, 0.3333f },
        { ParamId::DeckAPitch, -5.0f, -1.0f },
        { ParamId::DeckBBrakeTime, 0.1f, 0.2f },
        { ParamId::FxEchoFeedback, 1.0f, 0.95f },
        { ParamId::GenStrokeLength, 0.0f, 0.03f },
    };
    // Failure output names the row and the raw input.
    for (const auto& c : cases)
        EXPECT_EQ (paramInfo (c.id).sanitise (c.in), c.out) << paramInfo (c.id).idText << " <- " << c.in;
}

//==============================================================================
TEST (ParamTable, ChoiceLabels)
{
    // The expected labels for one Choice row, in value order.
    struct Case { ParamId id; std::vector<const char*> labels; };
    const Case cases[] = {
        { ParamId::DeckAPitchRange, { "8%", "16%", "50%", "100%" } },
        { ParamId::DeckBPitchRange, { "8%", "16%", "50%", "100%" } },
        { ParamId::FxEchoTime, { "1/16", "1/8", "1/8 D", "1/4", "1/4 D", "1/2", "1 Bar" } },
        { ParamId::AutoStyle, { "Hook Cut-Up", "Boom Bap", "Battle", "Lo-Fi", "Turntablism", "Cut & Chop" } },
        { ParamId::AutoRouting, { "Over the Beat", "Fills", "Beat + Fills", "Solo" } },
        { ParamId::AutoPhraseBars, { "1 Bar", "2 Bars", "4 Bars" } },
        { ParamId::AutoFillEvery, { "2 Bars", "4 Bars", "8 Bars" } },
        { ParamId::AutoAmount, { "Touch", "Answer", "Hook", "Groove", "Routine", "Battle" } },
        { ParamId::GenFamily, { "Baby", "Forward", "Reverse", "Fwd/Rev", "Transformer", "Chirp", "Flare", "Stab", "Tear",
                                "Scribble", "Orbit", "Combo", "Random", "Word Cut" } },
        { ParamId::GenSpeed, { "1/4x", "1/2x", "1x", "2x", "4x" } },
        { ParamId::GenLength, { "1 beat", "2 beats", "1 bar", "2 bars", "4 bars" } },
        { ParamId::GenTargetDeck, { "Deck A", "Deck B", "A + B" } },
        { ParamId::SlicerResolution, { "1/16 Beat", "1/8 Beat", "1/4 Beat", "1/2 Beat", "1 Beat", "2 Beats", "4 Beats" } },
        { ParamId::SlicerMode, { "Grid", "Transient", "Manual", "Hybrid" } },
        { ParamId::SlicerPlayMode, { "One-shot", "Gate" } },
        { ParamId::SlicerPoly, { "Mono", "Poly" } },
        { ParamId::AutoChops, { "In Order", "Random", "Best Cuts" } },
    };

    int choiceRowsSeen = 0;
    for (const auto& c : cases)
    {
        const auto labels = paramChoiceLabels (c.id);
        ASSERT_EQ (labels.size(), (int) c.labels.size()) << paramInfo (c.id).idText;
        for (size_t i = 0; i < c.labels.size(); ++i)
            EXPECT_EQ (labels[(int) i], juce::String (c.labels[i])) << paramInfo (c.id).idText;

        // Each label index is a value of the parameter.
        EXPECT_EQ (paramInfo (c.id).maxValue + 1.0f, (float) c.labels.size()) << paramInfo (c.id).idText;
        ++choiceRowsSeen;
    }

    // Rows that are not Choice must have no labels, and the number of Choice rows must equal the
    // cases above, so a Choice row added without a case here fails.
    int choiceRows = 0;
    for (int i = 0; i < paramCount; ++i)
    {
        const auto& row = paramTable()[i];
        if (row.kind == ParamKind::Choice)
            ++choiceRows;
        else
            EXPECT_TRUE (paramChoiceLabels (row.id).isEmpty()) << row.idText;
    }
    EXPECT_EQ (choiceRows, choiceRowsSeen) << "every choice parameter has its labels";
}

//==============================================================================
TEST (ParamTable, ValueTexts)
{
    // Each case gives a row, a raw value and the exact text paramValueText must return.
    struct Case { ParamId id; float v; const char* text; };
    // Values are sanitised before formatting: brake time 0 shows its minimum, "0.20 s". Echo
    // feedback 1 shows "95%", and NaN on fx.return shows its default, "80%". Negative zero shows
    // as "+0.0%". Fine pitch prints the value itself with two decimals. EQ shows KILL at -25.9 but
    // numbers at -25.8. The level cases fit 40·log10 (v / 0.8): 0.4 gives -12.0 and 0.003 gives
    // -97.0, while 0.002 is already "-inf dB". Percent rounds halves to even (0.125 gives 12%,
    // 0.375 gives 38%), and -0.4% becomes "0%". Envelope times drop decimals only when whole (9.99
    // gives "10.0 ms", 10 gives "10 ms").
    const Case cases[] = {
        // pitch and fine pitch
        { ParamId::DeckAPitch, 0.0f, "+0.0%" },
        { ParamId::DeckAPitch, -0.0f, "+0.0%" },
        { ParamId::DeckAPitch, -0.125f, "-12.5%" },
        { ParamId::DeckBPitch, 1.0f, "+100.0%" },
        { ParamId::DeckAPitchFine, 0.5f, "+0.50%" },
        { ParamId::DeckAPitchFine, -1.0f, "-1.00%" },
        // seconds
        { ParamId::DeckAStartTime, 0.12f, "0.12 s" },
        { ParamId::DeckABrakeTime, 0.0f, "0.20 s" },
        { ParamId::DeckBStopTime, 4.0f, "4.00 s" },
        // gain
        { ParamId::DeckAEqLow, -26.0f, "KILL" },
        { ParamId::DeckAEqLow, -25.9f, "KILL" },
        { ParamId::DeckAEqLow, -25.8f, "-25.8 dB" },
        { ParamId::DeckATrim, 0.0f, "+0.0 dB" },
        { ParamId::DeckATrim, -6.5f, "-6.5 dB" },
        { ParamId::DeckBEqHigh, 6.0f, "+6.0 dB" },
        { ParamId::SlicerGain, -24.0f, "-24.0 dB" },
        // filter
        { ParamId::DeckAFilter, 0.01f, "OFF" },
        { ParamId::DeckAFilter, -0.35f, "LP 35%" },
        { ParamId::DeckAFilter, 0.5f, "HP 50%" },
        { ParamId::DeckAFilter, 0.04f, "HP 4%" },
        { ParamId::DeckBFilter, -1.0f, "LP 100%" },
        // level
        { ParamId::MixMaster, 0.0f, "-inf dB" },
        { ParamId::DeckALevel, 0.8f, "0.0 dB" },
        { ParamId::DeckALevel, 1.0f, "3.9 dB" },
        { ParamId::DeckALevel, 0.4f, "-12.0 dB" },
        { ParamId::MixCueLevel, 0.002f, "-inf dB" },
        { ParamId::MixCueLevel, 0.003f, "-97.0 dB" },
        // percent: the fallback, halves to even
        { ParamId::GenSwing, 0.125f, "12%" },
        { ParamId::GenSwing, 0.375f, "38%" },
        { ParamId::FxEchoFeedback, 0.45f, "45%" },
        { ParamId::FxEchoFeedback, 1.0f, "95%" },
        { ParamId::MixCrossfader, -1.0f, "-100%" },
        { ParamId::MixCrossfader, -0.004f, "0%" },
        { ParamId::FxReturn, nan, "80%" },
        { ParamId::DeckBVerb, 0.5f, "50%" },
        // milliseconds and whole numbers
        { ParamId::GenStrokeLength, 0.32f, "320 ms" },
        { ParamId::GenStrokeLength, 0.0f, "30 ms" },
        { ParamId::GenStrokeCount, 2.0f, "2" },
        { ParamId::GenStrokeCount, 2.5f, "3" },
        { ParamId::SlicerBendRange, 24.0f, "24" },
        // direction
        { ParamId::GenDirection, 0.01f, "BAL" },
        { ParamId::GenDirection, 0.4f, "FWD 40%" },
        { ParamId::GenDirection, -1.0f, "REV 100%" },
        // semitones
        { ParamId::GenPitchRange, 7.0f, "7.0 st" },
        { ParamId::SlicerPitch, 12.0f, "+12.0 st" },
        { ParamId::SlicerPitch, -3.5f, "-3.5 st" },
        // sample and note
        { ParamId::GenSample, 0.0f, "Manual" },
        { ParamId::GenSample, 1.0f, "S1" },
        { ParamId::GenSample, 8.0f, "S8" },
        { ParamId::SlicerBaseNote, 36.0f, "C1" },
        { ParamId::SlicerBaseNote, 127.0f, "G8" },
        // envelope
        { ParamId::SlicerAttack, 0.5f, "0.5 ms" },
        { ParamId::SlicerAttack, 9.99f, "10.0 ms" },
        { ParamId::SlicerAttack, 10.0f, "10 ms" },
        { ParamId::SlicerRelease, 25.0f, "25 ms" },
        { ParamId::SlicerRelease, 137.5f, "137.5 ms" },
        // choices and toggles follow the sanitised value
        { ParamId::FxEchoTime, 6.7f, "1 Bar" },
        { ParamId::FxEchoTime, 2.5f, "1/4" },
        { ParamId::AutoAmount, 0.0f, "Touch" },
        { ParamId::GenFamily, 13.0f, "Word Cut" },
        { ParamId::SlicerMode, nan, "Hybrid" },
        { ParamId::DeckBPitchRange, 1.0f, "16%" },
        { ParamId::DeckAReverse, 0.49f, "OFF" },
        { ParamId::DeckAReverse, 0.5f, "ON" },
        { ParamId::DeckAAutoGain, nan, "ON" },
    };
    // Failure output names the row and the raw value.
    for (const auto& c : cases)
        EXPECT_EQ (paramValueText (c.id, c.v), juce::String (c.text)) << paramInfo (c.id).idText << " at " << c.v;
}

// The names fit octave = note / 12 - 2 (60 gives C3, 0 gives C-2), with sharps for black keys.
// Notes outside 0 to 127 give the name of the nearer end (-5 gives C-2, 200 gives G8).
TEST (ParamTable, MidiNoteNames)
{
    struct Case { int note; const char* name; };
    const Case cases[] = {
        { 0, "C-2" }, { 11, "B-2" }, { 12, "C-1" }, { 23, "B-1" }, { 24, "C0" }, { 36, "C1" }, { 60, "C3" },
        { 61, "C#3" }, { 70, "A#3" }, { 127, "G8" }, { -5, "C-2" }, { 200, "G8" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (midiNoteName (c.note), juce::String (c.name)) << c.note;
}
} // namespace qv
