/*
 * Turns compact routine texts into parsed steps and serves them as a library built on first use,
 * and gives the stroke speed factor for an acceleration and deceleration pair. Each table row's
 * step string goes through parseRoutineSteps, which splits it at spaces, then parseStep, which
 * splits each token at colons and reads the numbers leniently with clamping. Malformed tokens drop
 * out silently, so a routine can hold fewer steps than its text names.
 */
#include "patterns/AutoRoutines.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace qv
{

namespace
{

/** Leading white space, an optional sign, then digits up to the first other character;
    nothing read gives 0. Saturates instead of overflowing. */
long parseLenientInteger (std::string_view text)
{
    // Example: " -12x" skips the space, takes the minus, reads 1 then 2 and stops at x, giving
    // -12; "abc" reads nothing and gives 0.
    size_t i = 0;
    while (i < text.size() && std::isspace ((unsigned char) text[i]))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    // Each digit step clamps the running value to this limit, so a long digit run settles at
    // 1000000000 or its negative.
    constexpr long limit = 1000000000L;
    long value = 0;
    for (; i < text.size() && std::isdigit ((unsigned char) text[i]); ++i)
        value = std::min (value * 10 + (text[i] - '0'), limit);

    return negative ? -value : value;
}

/** Splits a token at ':' into exactly three fields; false for any other count. */
bool splitThreeFields (std::string_view token, std::string_view (&fields)[3])
{
    size_t count = 0;
    size_t begin = 0;
    for (;;)
    {
        const size_t colon = token.find (':', begin);
        const size_t end = colon == std::string_view::npos ? token.size() : colon;
        // A fourth field fails at once, so "1:2:3:4" returns false here, while "1:2" leaves the
        // loop with count 2 and fails below; on failure fields may hold partial results.
        if (count == 3)
            return false;
        fields[count++] = token.substr (begin, end - begin);
        if (colon == std::string_view::npos)
            break;
        begin = colon + 1;
    }
    return count == 3;
}

bool parseStep (std::string_view token, RoutineStep& step)
{
    std::string_view fields[3];
    // The third field must hold at least the letter, because front() and back() are read from it.
    if (! splitThreeFields (token, fields) || fields[2].empty())
        return false;

    // Out-of-range numbers are clamped, not rejected: "20:0:W1" becomes start 15, length 1.
    step.start = (uint8_t) std::clamp (parseLenientInteger (fields[0]), 0L, 15L);
    step.length = (uint8_t) std::clamp (parseLenientInteger (fields[1]), 1L, 16L);
    step.letter = stepLetterFromChar (fields[2].front());
    // The variant is read after the letter: "F1." gives 1 because reading stops at the dot, and a
    // bare "W" gives 0.
    step.variant = (uint8_t) std::clamp (parseLenientInteger (fields[2].substr (1)), 0L, 3L);
    // Example: "10:2:F0." yields start 10, length 2, Forward, variant 0 and level 0.8.
    step.level = fields[2].back() == '.' ? 0.8f : 1.0f;
    return true;
}

// One library row as written in the table; its step text stays unparsed until buildLibrary runs.
struct RoutineText
{
    const char* name;
    int32_t level;
    int32_t styleMask;
    bool fill;
    const char* steps;
};

constexpr RoutineText routineTexts[] = {
    { "ONE SHOT", 1, 0x3F, false, "12:4:F0" },
    { "PICKUP", 1, 0x23, false, "14:2:F0" },
    { "LAST WORD", 1, 0x0B, false, "12:4:W0" },
    { "SPIN BACK", 1, 0x18, false, "12:4:R0" },
    { "STAB PAIR", 1, 0x26, false, "12:1:S0 14:2:F0" },
    { "ANSWER", 2, 0x03, false, "8:3:W0 12:3:W1" },
    { "CALL BACK", 2, 0x23, false, "8:2:F0 10:2:F0. 12:4:W1" },
    { "DRAG OUT", 2, 0x0A, false, "8:2:F0 12:4:D0" },
    { "CHIRP REPLY", 2, 0x13, false, "8:2:C0 10:2:C0. 12:2:C0 14:2:F1" },
    { "SYNC ANSWER", 2, 0x21, false, "6:2:S0 8:3:W1 11:1:S0. 12:4:F1" },
    { "FOUR WORDS", 3, 0x03, false, "0:3:W0 4:3:W1 8:3:W0 12:3:W2" },
    { "WORD + CHIRP", 3, 0x03, false, "0:4:W0 6:2:C1 8:4:W0 14:2:C1." },
    { "THREE-THREE-TWO", 3, 0x23, false, "0:3:W0 3:3:F1 6:2:F1. 8:3:W0 11:3:F2 14:2:S2" },
    { "FORWARD FOUR", 3, 0x0B, false, "0:2:F0 4:2:F0 8:2:F0 10:2:F1. 12:4:D0" },
    { "HOOK & DRAG", 3, 0x09, false, "0:6:W0 8:2:C1 10:2:C1. 12:4:D0" },
    { "BACK & FORTH", 3, 0x1A, false, "0:4:B0 4:2:F0 8:4:B0 12:2:R0 14:2:F1" },
    { "EIGHTH CUTS", 4, 0x23, false, "0:2:F0 2:2:C0. 4:2:F1 6:2:C0. 8:2:F0 10:2:C0. 12:2:F2 14:2:C0." },
    { "GROOVE WORDS", 4, 0x03, false, "0:3:W0 3:1:S0. 4:2:C1 6:2:F1 8:3:W0 11:1:S0. 12:2:C2 14:2:B2" },
    { "BABY GROOVE", 4, 0x0A, false, "0:2:B0 2:2:B0. 4:4:T0 8:2:B0 10:2:B0. 12:4:F1" },
    { "BUILD UP", 4, 0x23, false, "0:2:F0 2:1:S0. 4:2:F0 6:1:S0. 7:1:S0. 8:2:F1 10:2:F1 12:2:C2 14:2:C2" },
    { "TRANSFORM BAR", 4, 0x14, false, "0:4:T0 4:2:C0 6:2:C0. 8:4:T1 12:2:C1 14:2:F1" },
    { "CHOP SHOP", 4, 0x21, false, "0:1:S0 2:1:S1 4:2:F2 6:1:S0. 8:1:S1 10:2:F2 12:2:W0 14:1:S1 15:1:S2." },
    { "16TH CHIRPS", 5, 0x16, false, "0:1:S0 1:1:S0. 2:2:C0 4:1:S0 5:1:S0. 6:2:C0 8:4:L0 12:2:C1 14:2:C1" },
    { "TRANSFORMER", 5, 0x14, false, "0:4:T0 4:4:T0 8:2:C1 10:2:C1. 12:4:L1" },
    { "TEAR IT", 5, 0x1C, false, "0:2:E0 2:2:E0 4:2:C0 6:2:B0 8:2:E0 10:2:E1 12:4:Z0" },
    { "FLARE RUN", 5, 0x16, false, "0:2:L0 2:2:L0. 4:2:L0 6:2:C0 8:2:L1 10:2:L1. 12:2:C1 14:2:C1" },
    { "WORD MACHINE", 5, 0x21, false, "0:2:W0 2:1:S1 3:1:S1. 4:2:W2 6:2:C0 8:2:W0 10:1:S1 11:1:S1. 12:2:W3 14:2:R0" },
    { "CRAB STORM", 6, 0x14, false, "0:2:L0 2:1:S0 3:1:S0. 4:2:L0 6:1:S0 7:1:S0. 8:4:Z0 12:2:L1 14:1:S1 15:1:S1." },
    { "SCRIBBLE BOMB", 6, 0x24, false, "0:4:Z0 4:1:S1 5:1:S1. 6:2:C1 8:4:Z0 12:1:S1 13:1:S1. 14:2:R1" },
    { "BATTLE HOOK", 6, 0x07, false, "0:2:W0 2:1:S0 3:1:S0. 4:2:C1 6:1:S1 7:1:S1. 8:2:W0 10:1:S2 11:1:S2. 12:2:L2 14:2:C2" },
    { "FILL: ECHO OUT", 1, 0x3F, true, "8:2:F0 12:4:W0" },
    { "FILL: STABS", 3, 0x3F, true, "0:2:F0 4:2:F0 8:1:S0 9:1:S0. 10:1:S0 11:1:S0. 12:4:D0" },
    { "FILL: TURN", 3, 0x23, true, "0:4:W0 8:2:C1 10:1:S1 11:1:S1. 12:1:S1 13:1:S1. 14:2:R0" },
    { "FILL: TEAR DOWN", 4, 0x1A, true, "0:2:E0 2:2:E0 4:2:E0 6:2:C0 8:2:L0 10:2:L0 12:4:D0" },
    { "FILL: RUSH", 5, 0x3F, true, "0:1:S0 1:1:S0 2:1:S0. 3:1:S0. 4:2:C0 6:2:C0 8:4:Z0 12:2:L0 14:2:R0" },
};

std::vector<AutoRoutine> buildLibrary()
{
    std::vector<AutoRoutine> library;
    library.reserve (std::size (routineTexts));
    for (const auto& text : routineTexts)
        library.push_back ({ text.name, text.level, text.styleMask, text.fill, parseRoutineSteps (text.steps) });
    return library;
}

} // namespace

StepLetter stepLetterFromChar (char c)
{
    // Lowercase letters land in the default along with 'F' itself, so they play Forward.
    switch (c)
    {
        case 'W': return StepLetter::Word;
        case 'C': return StepLetter::Chirp;
        case 'B': return StepLetter::Baby;
        case 'S': return StepLetter::Stab;
        case 'D': return StepLetter::Drag;
        case 'R': return StepLetter::Reverse;
        case 'T': return StepLetter::Transformer;
        case 'L': return StepLetter::Flare;
        case 'E': return StepLetter::Tear;
        case 'Z': return StepLetter::Scribble;
        default: return StepLetter::Forward;
    }
}

std::vector<RoutineStep> parseRoutineSteps (const char* text)
{
    std::vector<RoutineStep> steps;
    if (text == nullptr)
        return steps;

    const std::string_view all (text);
    size_t begin = 0;
    // The <= bound lets an empty text or a trailing space yield one empty token, which parseStep
    // rejects; so empty text gives an empty vector, and doubled or trailing spaces are skipped.
    while (begin <= all.size())
    {
        const size_t space = all.find (' ', begin);
        const size_t end = space == std::string_view::npos ? all.size() : space;

        RoutineStep step;
        if (parseStep (all.substr (begin, end - begin), step))
            steps.push_back (step);

        if (space == std::string_view::npos)
            break;
        begin = space + 1;
    }
    return steps;
}

const std::vector<AutoRoutine>& routineLibrary()
{
    // A function-local static: the table is parsed on the first call only, its initialisation is
    // thread-safe under C++11 rules, and the reference stays valid for the rest of the program.
    static const std::vector<AutoRoutine> library = buildLibrary();
    return library;
}

double handSpeedFactor (float a, float b)
{
    // The ramp share of a stroke falls linearly from 0.46 at 0 to 0.04 at 1, as in the compiler.
    constexpr double slope = 0.46 - 0.04;
    // Both inputs are clamped to 0..1. Example: a = b = 0.5 gives ramps of 0.25 each and a factor
    // of 0.75; a = b = 0 gives 0.54 and a = b = 1 gives 0.96.
    const double rampUp = 0.46 - slope * (double) std::clamp (a, 0.0f, 1.0f);
    const double rampDown = 0.46 - slope * (double) std::clamp (b, 0.0f, 1.0f);
    return 1.0 - (rampDown + rampUp) / 2.0;
}

} // namespace qv
