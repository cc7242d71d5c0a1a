/*
 * Builds the constant 99-row parameter table at compile time and turns parameter values into
 * display text. Deck A's specs are written twice, at rows 0..20 and again at 21..41 with deck B's
 * id texts and names, and the shared specs fill rows 42..98; each row's ParamId is its index. A
 * parallel array holds each row's TextRule. paramValueText sanitises a value through its row, then
 * dispatches on that rule to a formatter, and Choice rules look up their labels by ParamId. The
 * rounding and non-finite helpers are public so that other code quantises the same way.
 */
#include "engine/ParamTable.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <span>

namespace qv
{
namespace
{
/** How a parameter's value is turned into text. */
enum class TextRule : std::uint8_t
{
    // Each enumerator selects one case of ruleText; Choice also needs a label list from
    // choiceLabels.
    Choice, Toggle, Pitch, FinePitch, Seconds, Gain, Filter, Level, Percent, Milliseconds, Whole,
    Direction, Semitones, SignedSemitones, Sample, Note, Envelope
};

// Short aliases keep the row tables below narrow.
constexpr auto C = ParamKind::Continuous;
constexpr auto I = ParamKind::Integer;
constexpr auto T = ParamKind::Toggle;
constexpr auto H = ParamKind::Choice;

// One row as written in the source tables; putRow splits it into a ParamInfo and a TextRule.
struct RowSpec
{
    const char* idText;
    const char* name;
    float minValue, maxValue, defaultValue;
    ParamKind kind;
    bool engine;
    TextRule text;
};

using R = TextRule;

// Deck A's rows 0..20; deck B's rows 21..41 repeat them with the texts of deckBTexts.
constexpr RowSpec deckARows[] = {
    { "deckA.pitch",      "Pitch A",       -1.0f,  1.0f, 0.0f,  C, true, R::Pitch },
    { "deckA.pitchRange", "Pitch Range A",  0.0f,  3.0f, 0.0f,  H, true, R::Choice },
    { "deckA.pitchFine",  "Fine Pitch A",  -1.0f,  1.0f, 0.0f,  C, true, R::FinePitch },
    { "deckA.startTime",  "Start-up A",     0.0f,  2.0f, 0.12f, C, true, R::Seconds },
    { "deckA.stopTime",   "Stop Time A",    0.0f,  4.0f, 0.35f, C, true, R::Seconds },
    { "deckA.brakeTime",  "Brake Time A",   0.2f,  8.0f, 2.0f,  C, true, R::Seconds },
    { "deckA.reverse",    "Reverse A",      0.0f,  1.0f, 0.0f,  T, true, R::Toggle },
    { "deckA.loop",       "Loop A",         0.0f,  1.0f, 0.0f,  T, true, R::Toggle },
    { "deckA.trim",       "Gain A",       -12.0f, 12.0f, 0.0f,  C, true, R::Gain },
    { "deckA.eqHigh",     "High A",       -26.0f,  6.0f, 0.0f,  C, true, R::Gain },
    { "deckA.eqMid",      "Mid A",        -26.0f,  6.0f, 0.0f,  C, true, R::Gain },
    { "deckA.eqLow",      "Low A",        -26.0f,  6.0f, 0.0f,  C, true, R::Gain },
    { "deckA.filter",     "Filter A",      -1.0f,  1.0f, 0.0f,  C, true, R::Filter },
    { "deckA.level",      "Level A",        0.0f,  1.0f, 0.8f,  C, true, R::Level },
    { "deckA.pfl",        "Cue A",          0.0f,  1.0f, 0.0f,  T, true, R::Toggle },
    { "deckA.drive",      "Drive A",        0.0f,  1.0f, 0.0f,  C, true, R::Percent },
    { "deckA.crush",      "Crush A",        0.0f,  1.0f, 0.0f,  C, true, R::Percent },
    { "deckA.echo",       "Echo Send A",    0.0f,  1.0f, 0.0f,  C, true, R::Percent },
    { "deckA.verb",       "Verb Send A",    0.0f,  1.0f, 0.0f,  C, true, R::Percent },
    { "deckA.autoGain",   "Auto Gain A",    0.0f,  1.0f, 1.0f,  T, true, R::Toggle },
    { "deckA.rpm45",      "45 RPM A",       0.0f,  1.0f, 0.0f,  T, true, R::Toggle },
};

// Deck B reuses deck A's ranges, kinds and text rules, so only its id text and name differ.
struct DeckBText
{
    const char* idText;
    const char* name;
};

// Must stay in deck A's order, because entry k is paired with deckARows[k] in buildRows.
constexpr DeckBText deckBTexts[] = {
    { "deckB.pitch",      "Pitch B" },
    { "deckB.pitchRange", "Pitch Range B" },
    { "deckB.pitchFine",  "Fine Pitch B" },
    { "deckB.startTime",  "Start-up B" },
    { "deckB.stopTime",   "Stop Time B" },
    { "deckB.brakeTime",  "Brake Time B" },
    { "deckB.reverse",    "Reverse B" },
    { "deckB.loop",       "Loop B" },
    { "deckB.trim",       "Gain B" },
    { "deckB.eqHigh",     "High B" },
    { "deckB.eqMid",      "Mid B" },
    { "deckB.eqLow",      "Low B" },
    { "deckB.filter",     "Filter B" },
    { "deckB.level",      "Level B" },
    { "deckB.pfl",        "Cue B" },
    { "deckB.drive",      "Drive B" },
    { "deckB.crush",      "Crush B" },
    { "deckB.echo",       "Echo Send B" },
    { "deckB.verb",       "Verb Send B" },
    { "deckB.autoGain",   "Auto Gain B" },
    { "deckB.rpm45",      "45 RPM B" },
};

// Rows 42..98.
constexpr RowSpec sharedRows[] = {
    { "mix.crossfader",     "Crossfader",     -1.0f,  1.0f,  0.0f,  C, true,  R::Percent },
    { "mix.xfCurve",        "Fader Curve",     0.0f,  1.0f,  0.85f, C, true,  R::Percent },
    { "mix.xfReverse",      "Hamster",         0.0f,  1.0f,  0.0f,  T, true,  R::Toggle },
    { "mix.master",         "Master",          0.0f,  1.0f,  0.8f,  C, true,  R::Level },
    { "mix.cueLevel",       "Cue Level",       0.0f,  1.0f,  0.7f,  C, true,  R::Level },
    { "mix.limiter",        "Limiter",         0.0f,  1.0f,  1.0f,  T, true,  R::Toggle },
    { "fx.echoTime",        "Echo Time",       0.0f,  6.0f,  2.0f,  H, true,  R::Choice },
    { "fx.echoFeedback",    "Echo Feedback",   0.0f,  0.95f, 0.45f, C, true,  R::Percent },
    { "fx.echoTone",        "Echo Tone",       0.0f,  1.0f,  0.45f, C, true,  R::Percent },
    { "fx.verbSize",        "Verb Size",       0.0f,  1.0f,  0.55f, C, true,  R::Percent },
    { "fx.vinyl",           "Vinyl",           0.0f,  1.0f,  0.0f,  C, true,  R::Percent },
    { "fx.return",          "FX Return",       0.0f,  1.0f,  0.8f,  C, true,  R::Percent },
    { "auto.style",         "Style",           0.0f,  5.0f,  0.0f,  H, false, R::Choice },
    { "auto.routing",       "Routing",         0.0f,  3.0f,  0.0f,  H, false, R::Choice },
    { "auto.energy",        "Energy",          0.0f,  1.0f,  0.55f, C, false, R::Percent },
    { "auto.variety",       "Variety",         0.0f,  1.0f,  0.45f, C, false, R::Percent },
    { "auto.space",         "Space",           0.0f,  1.0f,  0.4f,  C, false, R::Percent },
    { "auto.fx",            "Auto FX",         0.0f,  1.0f,  0.45f, C, false, R::Percent },
    { "auto.phraseBars",    "Phrase",          0.0f,  2.0f,  1.0f,  H, false, R::Choice },
    { "auto.fillEvery",     "Fill Every",      0.0f,  2.0f,  1.0f,  H, false, R::Choice },
    { "auto.amount",        "How Much",        0.0f,  5.0f,  2.0f,  H, false, R::Choice },
    { "gen.family",         "Pattern",         0.0f, 13.0f,  0.0f,  H, false, R::Choice },
    { "gen.scratchAmount",  "Scratch Amount",  0.0f,  1.0f,  0.75f, C, false, R::Percent },
    { "gen.speed",          "Speed",           0.0f,  4.0f,  2.0f,  H, false, R::Choice },
    { "gen.acceleration",   "Acceleration",    0.0f,  1.0f,  0.55f, C, false, R::Percent },
    { "gen.deceleration",   "Deceleration",    0.0f,  1.0f,  0.45f, C, false, R::Percent },
    { "gen.strokeLength",   "Stroke Length",   0.03f, 1.2f,  0.32f, C, false, R::Milliseconds },
    { "gen.strokeCount",    "Stroke Count",    1.0f,  8.0f,  2.0f,  I, false, R::Whole },
    { "gen.direction",      "Direction",      -1.0f,  1.0f,  0.0f,  C, false, R::Direction },
    { "gen.reverse",        "Reverse",         0.0f,  1.0f,  0.0f,  T, false, R::Toggle },
    { "gen.cut",            "Cut",             0.0f,  1.0f,  1.0f,  C, false, R::Percent },
    { "gen.density",        "Density",         0.0f,  1.0f,  1.0f,  C, false, R::Percent },
    { "gen.humanize",       "Humanize",        0.0f,  1.0f,  0.15f, C, false, R::Percent },
    { "gen.swing",          "Swing",           0.0f,  1.0f,  0.0f,  C, false, R::Percent },
    { "gen.pitchRange",     "Pitch Range",     0.0f, 12.0f,  0.0f,  C, false, R::Semitones },
    { "gen.startOffset",    "Start Offset",    0.0f,  1.0f,  0.0f,  C, false, R::Percent },
    { "gen.length",         "Length",          0.0f,  4.0f,  2.0f,  H, false, R::Choice },
    { "gen.randomAmount",   "Amount",          0.0f,  1.0f,  0.35f, C, false, R::Percent },
    { "gen.targetDeck",     "Pattern Deck",    0.0f,  2.0f,  0.0f,  H, false, R::Choice },
    { "gen.sample",         "Scratch Sample",  0.0f,  8.0f,  1.0f,  I, false, R::Sample },
    { "gen.autoStroke",     "Auto Stroke",     0.0f,  1.0f,  1.0f,  T, false, R::Toggle },
    { "slicer.resolution",  "Slice Resolution", 0.0f, 6.0f,  4.0f,  H, false, R::Choice },
    { "slicer.mode",        "Slice Mode",      0.0f,  3.0f,  3.0f,  H, false, R::Choice },
    { "slicer.sensitivity", "Sensitivity",     0.0f,  1.0f,  0.5f,  C, false, R::Percent },
    { "slicer.baseNote",    "Base Note",       0.0f, 127.0f, 36.0f, I, true,  R::Note },
    { "slicer.playMode",    "Play Mode",       0.0f,  1.0f,  0.0f,  H, true,  R::Choice },
    { "slicer.poly",        "Voices",          0.0f,  1.0f,  0.0f,  H, true,  R::Choice },
    { "slicer.loop",        "Slice Loop",      0.0f,  1.0f,  0.0f,  T, true,  R::Toggle },
    { "slicer.reverse",     "Slice Reverse",   0.0f,  1.0f,  0.0f,  T, true,  R::Toggle },
    { "slicer.retrigger",   "Retrigger",       0.0f,  1.0f,  1.0f,  T, true,  R::Toggle },
    { "slicer.attack",      "Attack",          0.0f, 200.0f, 0.5f,  C, true,  R::Envelope },
    { "slicer.release",     "Release",         1.0f, 1000.0f, 25.0f, C, true, R::Envelope },
    { "slicer.pitch",       "Slice Pitch",   -24.0f, 24.0f,  0.0f,  C, true,  R::SignedSemitones },
    { "slicer.bendRange",   "Bend Range",      0.0f, 24.0f,  2.0f,  I, true,  R::Whole },
    { "slicer.velSens",     "Velocity",        0.0f,  1.0f,  0.8f,  C, true,  R::Percent },
    { "slicer.gain",        "Slice Gain",    -24.0f, 12.0f,  0.0f,  C, true,  R::Gain },
    { "auto.chops",         "Chops",           0.0f,  2.0f,  0.0f,  H, false, R::Choice },
};

// Together these give 21 + 21 + 57 = 99, so a row added to one list without the others fails to
// compile. They do not check that the order matches ParamId, because a row's id is only its
// position.
static_assert (std::size (deckARows) == deckParamStride);
static_assert (std::size (deckBTexts) == deckParamStride);
static_assert (std::size (sharedRows) == paramCount - 2 * deckParamStride);

// Row data and text rules in two parallel arrays, both indexed by ParamId value.
struct Rows
{
    std::array<ParamInfo, paramCount> info {};
    std::array<TextRule, paramCount> text {};
};

// The ParamId comes from the index, not from the spec, so table order alone decides which
// enumerator a spec belongs to.
constexpr void putRow (Rows& rows, int index, const RowSpec& spec, const char* idText, const char* name)
{
    rows.info[(size_t) index] = ParamInfo { static_cast<ParamId> (index), idText, name, spec.minValue, spec.maxValue,
                                            spec.defaultValue, spec.kind, spec.engine };
    rows.text[(size_t) index] = spec.text;
}

// Evaluated at compile time; each of the 99 slots is written once by one of the two loops.
constexpr Rows buildRows()
{
    Rows rows;

    for (int k = 0; k < deckParamStride; ++k)
    {
        const auto& a = deckARows[k];
        putRow (rows, k, a, a.idText, a.name);
        // Deck B row k + 21 gets deck A's limits and rule with B's texts. For example, row 29
        // (DeckBTrim) copies the -12..12 Gain spec of row 8.
        putRow (rows, k + deckParamStride, a, deckBTexts[k].idText, deckBTexts[k].name);
    }

    for (int k = 0; k < (int) std::size (sharedRows); ++k)
        putRow (rows, k + 2 * deckParamStride, sharedRows[k], sharedRows[k].idText, sharedRows[k].name);

    return rows;
}

const Rows& rows() noexcept
{
    // Constant-initialised during compilation, so no runtime construction or first-call guard is
    // involved.
    static constexpr Rows table = buildRows();
    return table;
}

//==============================================================================
constexpr const char* pitchRangeLabels[] = { "8%", "16%", "50%", "100%" };
// Each label list's length should be its parameter's max + 1; echoTimeLabels has 7 entries for the
// range 0..6. If a list is shorter, choiceText prints the bare index instead.
constexpr const char* echoTimeLabels[] = { "1/16", "1/8", "1/8 D", "1/4", "1/4 D", "1/2", "1 Bar" };
constexpr const char* styleLabels[] = { "Hook Cut-Up", "Boom Bap", "Battle", "Lo-Fi", "Turntablism", "Cut & Chop" };
constexpr const char* routingLabels[] = { "Over the Beat", "Fills", "Beat + Fills", "Solo" };
constexpr const char* phraseLabels[] = { "1 Bar", "2 Bars", "4 Bars" };
constexpr const char* fillEveryLabels[] = { "2 Bars", "4 Bars", "8 Bars" };
constexpr const char* amountLabels[] = { "Touch", "Answer", "Hook", "Groove", "Routine", "Battle" };
constexpr const char* familyLabels[] = { "Baby", "Forward", "Reverse", "Fwd/Rev", "Transformer", "Chirp", "Flare",
                                         "Stab", "Tear", "Scribble", "Orbit", "Combo", "Random", "Word Cut" };
constexpr const char* speedLabels[] = { "1/4x", "1/2x", "1x", "2x", "4x" };
constexpr const char* lengthLabels[] = { "1 beat", "2 beats", "1 bar", "2 bars", "4 bars" };
constexpr const char* targetDeckLabels[] = { "Deck A", "Deck B", "A + B" };
constexpr const char* resolutionLabels[] = { "1/16 Beat", "1/8 Beat", "1/4 Beat", "1/2 Beat", "1 Beat", "2 Beats", "4 Beats" };
constexpr const char* sliceModeLabels[] = { "Grid", "Transient", "Manual", "Hybrid" };
constexpr const char* playModeLabels[] = { "One-shot", "Gate" };
constexpr const char* voicesLabels[] = { "Mono", "Poly" };
constexpr const char* chopsLabels[] = { "In Order", "Random", "Best Cuts" };

using Labels = std::span<const char* const>;

// Both deck pitch-range rows share one list. Any other id gets an empty span, which
// paramChoiceLabels turns into an empty array.
Labels choiceLabels (ParamId id) noexcept
{
    switch (id)
    {
        case ParamId::DeckAPitchRange:
        case ParamId::DeckBPitchRange:  return pitchRangeLabels;
        case ParamId::FxEchoTime:       return echoTimeLabels;
        case ParamId::AutoStyle:        return styleLabels;
        case ParamId::AutoRouting:      return routingLabels;
        case ParamId::AutoPhraseBars:   return phraseLabels;
        case ParamId::AutoFillEvery:    return fillEveryLabels;
        case ParamId::AutoAmount:       return amountLabels;
        case ParamId::GenFamily:        return familyLabels;
        case ParamId::GenSpeed:         return speedLabels;
        case ParamId::GenLength:        return lengthLabels;
        case ParamId::GenTargetDeck:    return targetDeckLabels;
        case ParamId::SlicerResolution: return resolutionLabels;
        case ParamId::SlicerMode:       return sliceModeLabels;
        case ParamId::SlicerPlayMode:   return playModeLabels;
        case ParamId::SlicerPoly:       return voicesLabels;
        case ParamId::AutoChops:        return chopsLabels;
        default:                        return {};
    }
}

//==============================================================================
template <typename... Args>
juce::String format (const char* pattern, Args... args)
{
    // snprintf truncates longer output to 63 characters plus the terminator.
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), pattern, args...);
    return juce::String (buffer);
}

/** The value as printed: a negative zero prints as zero. */
double printable (float v) noexcept
{
    // -0.0f compares equal to 0.0f and maps to +0.0, so a signed format gives "+0.0" rather than
    // "-0.0".
    return v == 0.0f ? 0.0 : (double) v;
}

/** Fixed-point text; with a sign, a "+" goes before values >= 0 (negative ones carry their own minus). */
juce::String fixed (float v, int decimals, const char* unit, bool withSign = false)
{
    const double x = printable (v);
    // The precision goes through %.*f. For example, fixed(5.0f, 1, "%", true) gives "+5.0%" and
    // fixed(-3.25f, 2, " s") gives "-3.25 s".
    return format (withSign && x >= 0.0 ? "+%.*f%s" : "%.*f%s", decimals, x, unit);
}

juce::String gainText (float v)
{
    // Only the EQ rows can reach this: their minimum of -26 lies below -25.9, while trim stops at
    // -12 and slice gain at -24 after sanitising.
    if (v <= -25.9f)
        return "KILL";
    // For example, 3.0 gives "+3.0 dB" and -6.04 gives "-6.0 dB".
    return fixed (v, 1, " dB", true);
}

juce::String filterText (float v)
{
    // A dead zone of ±0.02 around centre reads OFF. Otherwise -0.5 gives "LP 50%" and 0.75 gives
    // "HP 75%".
    if (std::abs (v) < 0.02f)
        return "OFF";
    if (v < 0.0f)
        return format ("LP %d%%", roundHalfToEven (-100.0f * v));
    return format ("HP %d%%", roundHalfToEven (100.0f * v));
}

juce::String levelText (float v)
{
    // Treats 0.8 as unity: c = v / 0.8 and the gain is c squared. So 0.8 gives "0.0 dB", 0.4 gives
    // 0.25 and "-12.0 dB", and 1.0 gives 1.5625 and "3.9 dB" (unsigned).
    const float c = juce::jlimit (0.0f, 1.0f, v) / 0.8f;
    const float g = c * c;
    // Below this floor (v under about 0.0025, roughly -100 dB) the log is skipped, which also
    // keeps log10 away from v = 0.
    if (g <= 0.00001f)
        return "-inf dB";
    return fixed (20.0f * std::log10 (g), 1, " dB");
}

juce::String directionText (float v)
{
    // Uses the same ±0.02 dead zone as the filter; 0.3 gives "FWD 30%" and -1 gives "REV 100%".
    if (std::abs (v) < 0.02f)
        return "BAL";
    if (v > 0.0f)
        return format ("FWD %d%%", roundHalfToEven (100.0f * v));
    return format ("REV %d%%", roundHalfToEven (-100.0f * v));
}

juce::String envelopeText (float v)
{
    // Under 10 ms one decimal is shown, so 0.5 gives "0.5 ms". From 10 up, %g drops trailing
    // zeros, so 25 gives "25 ms" and 1000 gives "1000 ms".
    return format (v < 10.0f ? "%.1f ms" : "%g ms", printable (v));
}

juce::String choiceText (ParamId id, float v)
{
    const auto labels = choiceLabels (id);
    // Rounds halves to even while sanitise rounds them away from zero. A sanitised choice is
    // already whole, so the two agree on it.
    const int index = roundHalfToEven (v);
    if (index >= 0 && index < (int) labels.size())
        return labels[(size_t) index];
    // With an empty or too-short label list, the index itself is shown, such as "3".
    return juce::String (index);
}

juce::String ruleText (TextRule rule, ParamId id, float v)
{
    // Every enumerator has a case; the trailing return only covers values outside the enum.
    switch (rule)
    {
        case TextRule::Choice:          return choiceText (id, v);
        case TextRule::Toggle:          return v >= 0.5f ? "ON" : "OFF";
        // Pitch is stored as a fraction, so 0.05 shows "+5.0%". FinePitch is already in percent,
        // so 0.25 shows "+0.25%".
        case TextRule::Pitch:           return fixed (100.0f * v, 1, "%", true);
        case TextRule::FinePitch:       return fixed (v, 2, "%", true);
        case TextRule::Seconds:         return fixed (v, 2, " s");
        case TextRule::Gain:            return gainText (v);
        case TextRule::Filter:          return filterText (v);
        case TextRule::Level:           return levelText (v);
        // Halves round to even: 0.125 gives 12.5 and "12%", while 0.375 gives 37.5 and "38%".
        case TextRule::Percent:         return format ("%d%%", roundHalfToEven (100.0f * v));
        // Stroke length is stored in seconds, so 0.32 gives "320 ms".
        case TextRule::Milliseconds:    return format ("%d ms", roundHalfToEven (1000.0f * v));
        case TextRule::Whole:           return juce::String (roundHalfToEven (v));
        case TextRule::Direction:       return directionText (v);
        case TextRule::Semitones:       return fixed (v, 1, " st");
        case TextRule::SignedSemitones: return fixed (v, 1, " st", true);
        // Sample 0 shows "Manual"; any other n shows "S" followed by n, such as "S3".
        case TextRule::Sample:          return roundHalfToEven (v) == 0 ? juce::String ("Manual")
                                                                        : "S" + juce::String (roundHalfToEven (v));
        case TextRule::Note:            return midiNoteName (roundHalfToEven (v));
        case TextRule::Envelope:        return envelopeText (v);
    }
    return {};
}
} // namespace

//==============================================================================
bool isNonFinite (float v) noexcept
{
    // NaN and both infinities are exactly the floats whose eight exponent bits are all ones.
    // Finite values, including zeros and denormals, have at least one exponent bit clear.
    constexpr std::uint32_t exponentMask = 0x7f800000u;
    return (std::bit_cast<std::uint32_t> (v) & exponentMask) == exponentMask;
}

float roundHalfAwayFromZero (float v) noexcept
{
    return std::round (v);
}

int roundHalfToEven (float v) noexcept
{
    // Working from the floor means negatives need no special case. For -2.5 the floor is -3 and
    // the fraction is 0.5; -3 is odd, so the result is -2.
    const float below = std::floor (v);
    const float fraction = v - below;  // exact for floats
    // Kept in long long so the parity test and increment happen before narrowing to int.
    auto whole = static_cast<long long> (below);

    // Rounds up when past halfway, or when exactly halfway from an odd floor.
    if (fraction > 0.5f || (fraction == 0.5f && (whole & 1) != 0))
        ++whole;

    return static_cast<int> (whole);
}

float ParamInfo::sanitise (float v) const noexcept
{
    // Non-finite input falls back to the default before clamping, so a NaN never reaches the
    // comparisons below.
    if (isNonFinite (v))
        v = defaultValue;

    // For example, a stroke count of 9 clamps to 8 and a Base Note of 200 clamps to 127.
    v = v < minValue ? minValue : std::min (v, maxValue);

    switch (kind)
    {
        case ParamKind::Integer:
        // Halves go away from zero here, so a stroke count of 2.5 stores 3.
        case ParamKind::Choice:     return roundHalfAwayFromZero (v);
        // Any input from 0.5 up stores 1 and anything below stores 0, so 0.49 stores 0.
        case ParamKind::Toggle:     return v >= 0.5f ? 1.0f : 0.0f;
        case ParamKind::Continuous: break;
    }
    return v;
}

const ParamInfo* paramTable() noexcept
{
    // Rows are in ParamId order, so paramTable()[i] has id i.
    return rows().info.data();
}

const ParamInfo* findParam (std::string_view idText) noexcept
{
    // Linear scan over the 99 rows, comparing bytes; each row's C string length is measured during
    // its comparison. Returns the first matching row.
    for (const auto& row : rows().info)
        if (idText == row.idText)
            return &row;
    return nullptr;
}

const ParamInfo* findParam (const char* idText) noexcept
{
    // A null pointer finds nothing rather than reaching the string_view constructor, which
    // requires a valid string.
    return idText != nullptr ? findParam (std::string_view (idText)) : nullptr;
}

const ParamInfo* findParam (const juce::String& idText) noexcept
{
    // Passes the byte length explicitly, so the comparison covers exactly the string's UTF-8
    // bytes.
    const char* utf8 = idText.toRawUTF8();
    return findParam (std::string_view (utf8, idText.getNumBytesAsUTF8()));
}

juce::StringArray paramChoiceLabels (ParamId id)
{
    juce::StringArray labels;
    // Copies each label into the array; a non-choice id yields an empty array.
    for (const char* label : choiceLabels (id))
        labels.add (label);
    return labels;
}

juce::String paramValueText (ParamId id, float value)
{
    const int index = paramIndex (id);
    // An id outside 0..98, such as one cast from a bad integer, gives empty text instead of
    // indexing past the table.
    if (! isParamIndex (index))
        return {};

    // The value is sanitised first, so the text shows what a store would keep: a level of 1.5
    // reads as 1.0, which is "3.9 dB".
    const float v = paramTable()[index].sanitise (value);
    return ruleText (rows().text[(size_t) index], id, v);
}

juce::String midiNoteName (int note)
{
    static constexpr const char* pitchClasses[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int n = juce::jlimit (0, 127, note);
    // The octave is note / 12 - 2, so 60 gives "C3" and 61 gives "C#3".
    return format ("%s%d", pitchClasses[n % 12], n / 12 - 2);
}
} // namespace qv
