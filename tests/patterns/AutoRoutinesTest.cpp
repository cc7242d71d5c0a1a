/*
 * Checks the routine step parser and the built-in routine library through their public functions.
 * expectSteps parses a string with parseRoutineSteps and compares each resulting step field by
 * field with an expected list, so each parser test is a table of input text against exact steps.
 * The library tests call routineLibrary twice to show one shared instance, then check its size,
 * the order of phrases before fills, its names and the bounds of each step. The last test pins
 * handSpeedFactor against a table of inputs within 1e-7.
 */
#include "patterns/AutoRoutines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace qv
{
namespace
{

// Holds the five step fields that expectSteps compares. In these cases level is 1.0 for a plain
// token and 0.8 for one that ends in a dot.
struct ExpectedStep
{
    int start, length;
    StepLetter letter;
    int variant;
    float level;
};

// Taken by value so brace lists can be passed directly. The sizes are asserted first, so a count
// mismatch stops the test before expected is indexed past its end.
void expectSteps (const char* text, std::vector<ExpectedStep> expected)
{
    const auto steps = parseRoutineSteps (text);
    ASSERT_EQ (steps.size(), expected.size()) << "\"" << text << "\"";
    for (size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE (std::string ("\"") + text + "\" step " + std::to_string (i));
        EXPECT_EQ (steps[i].start, expected[i].start);
        EXPECT_EQ (steps[i].length, expected[i].length);
        EXPECT_EQ (steps[i].letter, expected[i].letter);
        EXPECT_EQ (steps[i].variant, expected[i].variant);
        // Exact float comparison is used because the expected levels are the parser's fixed
        // values, not computed ones.
        EXPECT_EQ (steps[i].level, expected[i].level);
    }
}

TEST (AutoRoutineParser, ReadsStepsAsWritten)
{
    expectSteps ("12:4:F0", { { 12, 4, StepLetter::Forward, 0, 1.0f } });
    expectSteps ("10:2:C0.", { { 10, 2, StepLetter::Chirp, 0, 0.8f } });
    // Tokens are parsed in order, and a trailing dot lowers only the level of the token it ends.
    expectSteps ("0:3:W0 3:1:S2. 14:2:B3", { { 0, 3, StepLetter::Word, 0, 1.0f },
                                             { 3, 1, StepLetter::Stab, 2, 0.8f },
                                             { 14, 2, StepLetter::Baby, 3, 1.0f } });
    expectSteps ("0:1:D1 1:1:R1 2:1:T1 3:1:L1 4:1:E1 5:1:Z1", { { 0, 1, StepLetter::Drag, 1, 1.0f },
                                                                 { 1, 1, StepLetter::Reverse, 1, 1.0f },
                                                                 { 2, 1, StepLetter::Transformer, 1, 1.0f },
                                                                 { 3, 1, StepLetter::Flare, 1, 1.0f },
                                                                 { 4, 1, StepLetter::Tear, 1, 1.0f },
                                                                 { 5, 1, StepLetter::Scribble, 1, 1.0f } });
}

TEST (AutoRoutineParser, IsLenientAboutNumbersAndLetters)
{
    expectSteps ("4:0:W", { { 4, 1, StepLetter::Word, 0, 1.0f } });        // length 0 -> 1, bare letter
    expectSteps ("20:30:X9", { { 15, 16, StepLetter::Forward, 3, 1.0f } }); // clamps, unknown letter
    expectSteps ("-3:+2:w1", { { 0, 2, StepLetter::Forward, 1, 1.0f } });   // lower case is unknown
    // The leading tab and the junk after the digits are ignored. The variant -4 reads as 0, and
    // with no dot the level stays 1.
    expectSteps ("\t5x:2junk:C-4", { { 5, 2, StepLetter::Chirp, 0, 1.0f } });
    expectSteps ("abc::L2.", { { 0, 1, StepLetter::Flare, 2, 0.8f } });
    // A start too large for an int still lands on the cap of 15 rather than wrapping.
    expectSteps ("99999999999999999999:1:F0", { { 15, 1, StepLetter::Forward, 0, 1.0f } });
    // With no letter the step falls back to Forward with variant 0, and the dot still lowers the
    // level to 0.8.
    expectSteps ("7:1:.", { { 7, 1, StepLetter::Forward, 0, 0.8f } });
}

TEST (AutoRoutineParser, SkipsMalformedTokens)
{
    expectSteps ("", {});
    // A token with fewer than three colon fields, an empty letter field or a fourth field is
    // dropped whole.
    expectSteps ("12:4", {});
    expectSteps ("12:4:", {});
    expectSteps ("1:2:F0:3", {});
    // Runs of spaces and surrounding whitespace act only as separators and never yield empty
    // tokens.
    expectSteps ("0:2:F0  4:2:C1", { { 0, 2, StepLetter::Forward, 0, 1.0f }, { 4, 2, StepLetter::Chirp, 1, 1.0f } });
    expectSteps (" 8:2:S0 ", { { 8, 2, StepLetter::Stab, 0, 1.0f } });
    EXPECT_TRUE (parseRoutineSteps (nullptr).empty());
}

TEST (AutoRoutineLibrary, HoldsThirtyPhrasesThenFiveFills)
{
    const auto& library = routineLibrary();
    ASSERT_EQ (library.size(), 35u);
    // Equal addresses show the library is built once and returned by reference.
    EXPECT_EQ (&library, &routineLibrary()) << "parsed once and kept";

    const auto fills = std::count_if (library.begin(), library.end(), [] (const AutoRoutine& r) { return r.fill; });
    EXPECT_EQ (fills, 5);
    for (size_t i = 0; i < library.size(); ++i)
        EXPECT_EQ (library[i].fill, i >= 30) << library[i].name;

    EXPECT_STREQ (library[0].name, "ONE SHOT");
    EXPECT_STREQ (library[21].name, "CHOP SHOP");
    EXPECT_STREQ (library[30].name, "FILL: ECHO OUT");
    EXPECT_STREQ (library[34].name, "FILL: RUSH");

    // A set shrinks on duplicates, so its size falls short of the library's if two routines share
    // a name.
    std::set<std::string> names;
    for (const auto& routine : library)
        names.insert (routine.name);
    EXPECT_EQ (names.size(), library.size()) << "names are unique";
}

TEST (AutoRoutineLibrary, EveryRoutineIsWellFormed)
{
    for (const auto& routine : routineLibrary())
    {
        SCOPED_TRACE (routine.name);
        EXPECT_GE (routine.level, 1);
        EXPECT_LE (routine.level, 6);
        EXPECT_NE (routine.styleMask, 0);
        // The style mask must be nonzero and use only the low six bits.
        EXPECT_EQ (routine.styleMask & ~0x3F, 0);
        ASSERT_FALSE (routine.steps.empty());

        // Starting at -1 lets a first step at 0 pass the strictly increasing check.
        int previousStart = -1;
        for (const auto& step : routine.steps)
        {
            EXPECT_GT (step.start, previousStart) << "steps are in time order";
            // A bar has 16 steps, so start plus length may reach 16 but not pass it.
            EXPECT_LE (step.start + step.length, 16) << "steps stay inside the bar";
            previousStart = step.start;
        }
    }

    const auto& oneShot = routineLibrary().front();
    ASSERT_EQ (oneShot.steps.size(), 1u);
    EXPECT_EQ (oneShot.steps[0].start, 12);
    EXPECT_EQ (oneShot.steps[0].length, 4);
    EXPECT_EQ (oneShot.level, 1);
    // ONE SHOT is the single step 12:4 at level 1, with all six mask bits set.
    EXPECT_EQ (oneShot.styleMask, 0x3F);
}

TEST (AutoRoutineLibrary, HandSpeedFactorMatchesTheRampModel)
{
    const struct
    {
        float a, b;
        double expected;
    } cases[] = {
        { 0.95f, 0.3f, 0.8025 }, { 0.9f, 0.35f, 0.8025 }, { 1.0f, 0.85f, 0.9285 }, { 0.85f, 0.6f, 0.8445 },
        { 1.0f, 0.7f, 0.897 },   { 0.35f, 0.5f, 0.7185 }, { 0.5f, 0.5f, 0.75 },    { 0.8f, 0.5f, 0.813 },
        { 0.9f, 0.5f, 0.834 },   { 0.0f, 0.0f, 0.54 },    { 1.0f, 1.0f, 0.96 },
        { 3.0f, -2.0f, 0.75 }, // clamped to (1, 0): ramps 0.04 and 0.46
    };
    for (const auto& c : cases)
        EXPECT_NEAR (handSpeedFactor (c.a, c.b), c.expected, 1e-7) << c.a << ", " << c.b;
}

} // namespace
} // namespace qv
