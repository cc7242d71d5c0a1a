/*
 * Checks parseRunnerOptions, which turns a command line into RunnerOptions and resolves every
 * relative path against a given working folder, and leadingDecimal, which reads a number's leading
 * digits. Each test runs a table of argument lists through parse and compares one field of the
 * result. The joined arguments are streamed into each expectation so that a failing row names
 * itself. The rows cover values that are missing, empty, quoted, out of range, malformed or
 * repeated, and names beginning with "~", which stay literal names in the working folder.
 */
#include "ui/views/SnapshotRunner.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
// The working folder for every case; the tests only compare path names built from it.
const juce::File cwd ("/work/here");

// Gives every case the same working folder, so each expected path is cwd joined with the argument.
RunnerOptions parse (juce::StringArray arguments)
{
    return parseRunnerOptions (arguments, cwd);
}

TEST (RunnerOptions, OutputAndMode)
{
    struct Case
    {
        juce::StringArray arguments;
        bool exportMode;
        const char* output;
    };
    // Expected: quotes around a name are dropped, absolute paths stay as given, and a leading "~"
    // names a file in cwd rather than a home folder. A bare --snapshot yields cwd itself. A later
    // --export turns export mode on and its folder becomes the output. A repeated --snapshot keeps
    // the first value.
    const Case cases[] = {
        { { "--snapshot", "out.png" }, false, "/work/here/out.png" },
        { { "--snapshot", "\"a b.png\"" }, false, "/work/here/a b.png" },
        { { "--snapshot", "/tmp/abs.png" }, false, "/tmp/abs.png" },
        { { "--snapshot", "~report.png" }, false, "/work/here/~report.png" },
        { { "--snapshot", "shots/~a/b.png" }, false, "/work/here/shots/~a/b.png" },
        { { "--snapshot" }, false, "/work/here" },
        { { "--snapshot", "s.png", "--export", "folder" }, true, "/work/here/folder" },
        { { "--export", "../up" }, true, "/work/up" },
        { { "--export", "~exports" }, true, "/work/here/~exports" },
        { { "--export" }, true, "/work/here" },
        { { "--snapshot", "first.png", "--snapshot", "second.png" }, false, "/work/here/first.png" },
    };
    for (const auto& c : cases)
    {
        const auto o = parse (c.arguments);
        EXPECT_EQ (o.exportMode, c.exportMode) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (o.output.getFullPathName(), c.output) << c.arguments.joinIntoString (" ");
    }
}

TEST (RunnerOptions, SizeKeepsTheDefaultUnlessBothSidesAreIn1To8192)
{
    struct Case
    {
        const char* value;
        std::optional<juce::Point<int>> size;
    };
    // Both sides must lie in 1 to 8192 and be joined by a lower-case "x". Leading spaces and
    // trailing text such as "px" are tolerated. A single side, a zero, a negative, 8193, an
    // overflowing number or an upper-case "X" leaves the size unset.
    const Case cases[] = {
        { "1600x980", juce::Point<int> (1600, 980) },
        { "1180x760", juce::Point<int> (1180, 760) },
        { "1x1", juce::Point<int> (1, 1) },
        { "8192x8192", juce::Point<int> (8192, 8192) },
        { " 800x600px", juce::Point<int> (800, 600) },
        { "1600", std::nullopt },
        { "0x900", std::nullopt },
        { "1600x", std::nullopt },
        { "x900", std::nullopt },
        { "-5x900", std::nullopt },
        { "8193x900", std::nullopt },
        { "900x99999999999999999999", std::nullopt },
        { "1600X980", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parse ({ "--snapshot", "s.png", "--size", c.value }).size, c.size) << c.value;

    // A --size with nothing after it, as the last argument, leaves the size unset too.
    EXPECT_EQ (parse ({ "--snapshot", "s.png", "--size" }).size, std::nullopt);
}

TEST (RunnerOptions, BarsAreClampedTo1To256And8WhenAbsent)
{
    struct Case
    {
        juce::StringArray arguments;
        int bars;
    };
    // Above the range clamps, so 300 and an overflowing number both give 256. Zero, negatives and
    // non-numbers fall back to the default 8 rather than clamping to 1. "12 bars" is read by its
    // leading number as 12.
    const Case cases[] = {
        { { "--export", "f" }, 8 },
        { { "--export", "f", "--bars", "4" }, 4 },
        { { "--export", "f", "--bars", "1" }, 1 },
        { { "--export", "f", "--bars", "256" }, 256 },
        { { "--export", "f", "--bars", "300" }, 256 },
        { { "--export", "f", "--bars", "99999999999999999999" }, 256 },
        { { "--export", "f", "--bars", "0" }, 8 },
        { { "--export", "f", "--bars", "-3" }, 8 },
        { { "--export", "f", "--bars", "twelve" }, 8 },
        { { "--export", "f", "--bars", "12 bars" }, 12 },
        { { "--export", "f", "--bars" }, 8 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parse (c.arguments).autoBars, c.bars) << c.arguments.joinIntoString (" ");
}

TEST (RunnerOptions, AdvanceIsAFiniteNumberOfSecondsClampedTo0To300)
{
    struct Case
    {
        juce::StringArray arguments;
        std::optional<double> seconds;
    };
    // A missing or empty value gives 0. Trailing text is tolerated ("1.5s" is 1.5). Finite values
    // clamp to 0..300, so 1e9 and 1e308 give 300 and -4 gives 0. Non-finite input (inf, nan, and
    // 1e999, which overflows to infinity) and text with no number leave it unset instead of
    // clamping.
    const Case cases[] = {
        { { "--snapshot", "s.png" }, 0.0 },
        { { "--snapshot", "s.png", "--advance" }, 0.0 },
        { { "--snapshot", "s.png", "--advance", "" }, 0.0 },
        { { "--snapshot", "s.png", "--advance", "2" }, 2.0 },
        { { "--snapshot", "s.png", "--advance", " 0.25 " }, 0.25 },
        { { "--snapshot", "s.png", "--advance", "1.5s" }, 1.5 },
        { { "--snapshot", "s.png", "--advance", "300" }, 300.0 },
        { { "--snapshot", "s.png", "--advance", "1e9" }, 300.0 },
        { { "--snapshot", "s.png", "--advance", "1e308" }, 300.0 },
        { { "--snapshot", "s.png", "--advance", "-4" }, 0.0 },
        { { "--snapshot", "s.png", "--advance", "inf" }, std::nullopt },
        { { "--snapshot", "s.png", "--advance", "-inf" }, std::nullopt },
        { { "--snapshot", "s.png", "--advance", "Infinity" }, std::nullopt },
        { { "--snapshot", "s.png", "--advance", "nan" }, std::nullopt },
        { { "--snapshot", "s.png", "--advance", "1e999" }, std::nullopt },
        { { "--snapshot", "s.png", "--advance", "soon" }, std::nullopt },
        { { "--snapshot", "s.png", "--advance", "." }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parse (c.arguments).advanceSeconds, c.seconds) << c.arguments.joinIntoString (" ");
}

TEST (RunnerOptions, ModesLooksStagesAndTexts)
{
    struct ModeCase
    {
        const char* value;
        std::optional<AppMode> mode;
    };
    // Mode names match exactly in lower case; "Slicer" and an empty value leave the mode unset.
    for (const auto& c : { ModeCase { "scratch", AppMode::Scratch }, ModeCase { "slicer", AppMode::Slicer },
                           ModeCase { "auto", AppMode::Auto }, ModeCase { "fx", AppMode::Fx },
                           ModeCase { "Slicer", std::nullopt }, ModeCase { "", std::nullopt } })
        EXPECT_EQ (parse ({ "--snapshot", "s.png", "--mode", c.value }).mode, c.mode) << c.value;

    struct LookCase
    {
        const char* value;
        std::optional<juce::Point<int>> look;
    };
    // A look needs exactly two comma-separated parts; non-numeric parts read as 0, so "a,b" gives
    // (0, 0). Setting --look-b leaves lookA untouched.
    for (const auto& c : { LookCase { "3,2", juce::Point<int> (3, 2) }, LookCase { "3", std::nullopt },
                           LookCase { "1,2,3", std::nullopt }, LookCase { "a,b", juce::Point<int> (0, 0) } })
    {
        EXPECT_EQ (parse ({ "--snapshot", "s.png", "--look-b", c.value }).lookB, c.look) << c.value;
        EXPECT_EQ (parse ({ "--snapshot", "s.png", "--look-b", c.value }).lookA, std::nullopt);
    }

    struct StageCase
    {
        juce::StringArray arguments;
        int stage;
    };
    // The cases expect -1 when the stage is absent, has no value or is under 10. Values 10 to 12
    // are kept, and 99 becomes 13.
    for (const auto& c : { StageCase { { "--snapshot", "s" }, -1 }, StageCase { { "--update-stage", "9" }, -1 },
                           StageCase { { "--update-stage", "10" }, 10 }, StageCase { { "--update-stage", "12" }, 12 },
                           StageCase { { "--update-stage", "99" }, 13 }, StageCase { { "--update-stage" }, -1 } })
        EXPECT_EQ (parse (c.arguments).updateStage, c.stage) << c.arguments.joinIntoString (" ");

    // Every option at once. Only the format is lower-cased; seed, family, style, routing and
    // amount pass through as text. Valueless flags set their booleans, a relative --load resolves
    // against cwd, and an absolute --load-b stays as given.
    const auto o = parse ({ "--export", "f", "--format", "MP3", "--seed", "5eed1234", "--family", "5", "--style", "2",
                            "--routing", "1", "--amount", "4", "--advance", "1.5", "--pattern", "--auto", "--about",
                            "--stem", "--dual", "--load", "beat.wav", "--load-b", "/abs/cut.wav" });
    EXPECT_EQ (o.format, "mp3");
    EXPECT_EQ (o.seed, "5eed1234");
    EXPECT_EQ (o.family, "5");
    EXPECT_EQ (o.style, "2");
    EXPECT_EQ (o.routing, "1");
    EXPECT_EQ (o.amount, "4");
    EXPECT_EQ (o.advanceSeconds, 1.5);
    EXPECT_TRUE (o.playPattern && o.autoMode && o.showAbout && o.stem && o.dual);
    EXPECT_EQ (o.load.getFullPathName(), "/work/here/beat.wav");
    EXPECT_EQ (o.loadB.getFullPathName(), "/abs/cut.wav");
    EXPECT_EQ (parse ({ "--load", "~beat.wav" }).load.getFullPathName(), "/work/here/~beat.wav") << "no home folder";

    // A --load with no value leaves an empty File; absent flags stay false and the format empty.
    const auto none = parse ({ "--snapshot", "s.png", "--load" });
    EXPECT_EQ (none.load, juce::File());
    EXPECT_FALSE (none.playPattern || none.autoMode || none.showAbout || none.stem || none.dual);
    EXPECT_EQ (none.format, "");
}

TEST (RunnerOptions, LeadingDecimalReadsLikeAtol)
{
    struct Case
    {
        const char* text;
        juce::int64 value;
    };
    // atol-like reading: leading spaces are skipped, one sign is taken, and reading stops at the
    // first non-digit. No digits gives 0, so "x1" is 0 and "1.9" is 1.
    for (const auto& c : { Case { "42", 42 }, Case { "  7x", 7 }, Case { "-5", -5 }, Case { "+3", 3 }, Case { "x1", 0 },
                           Case { "", 0 }, Case { "1.9", 1 } })
        EXPECT_EQ (leadingDecimal (c.text), c.value) << c.text;
}
} // namespace
} // namespace qv
