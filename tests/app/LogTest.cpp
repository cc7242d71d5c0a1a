// The log: its line format, the welcome block, the cut of an old log at start, lines before the
// logger exists, and the system line.

#include "support/StdRegex.h"  // first: see there

#include "app/Log.h"

#include "platform/SystemInfo.h"
#include "support/TempFolder.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>


namespace qv
{
namespace
{
// Each test gets a temporary home folder, and the destructor drops the logger so the next test
// starts with none, which the standard-error test asserts.
class LogTest : public ::testing::Test
{
protected:
    ~LogTest() override  { logger().reset(); }

    juce::File file() const  { return logFile(); }

    static std::string welcomePattern()
    {
        // The block opens with CRLF and a line of 58 asterisks, and its start time uses a 12-hour
        // am/pm clock, unlike the 24-hour time of ordinary lines.
        return std::string ("\r\n\\*{58}\r\n")
             + "orvek Tornadisk 1\\.0\\.0 \\(JUCE 7\\.0\\.5\\) - session started\r\n"
             + "Log started: \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d{1,2}:\\d\\d:\\d\\d[ap]m\r\n"
             + "\r\n";
    }

    static std::string linePattern (const std::string& levelAndText)
    {
        // A line is the date, two spaces, the padded level and the text, ending in CRLF.
        return R"(\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d\d:\d\d  )" + levelAndText + "\r\n";
    }

    test::TempHome home;
};

TEST (LogFormat, LinesShowDayMonthYearAnd24HourTime)
{
    // juce::Time months are zero-based: 2 is March, 11 December, 0 January. Each level is padded
    // to nine characters, so an empty text still keeps its padding.
    struct { juce::Time time; const char* level; const char* text; const char* line; } cases[] = {
        { juce::Time (2025, 2, 5, 9, 4, 7, 123, true), LogLevel::info, "hello", "5 Mar 2025 9:04:07  INFO     hello" },
        { juce::Time (2024, 11, 31, 23, 59, 0, 0, true), LogLevel::warning, "w", "31 Dec 2024 23:59:00  WARNING  w" },
        { juce::Time (2026, 0, 1, 0, 0, 9, 0, true), LogLevel::error, "", "1 Jan 2026 0:00:09  ERROR    " },
    };
    for (auto k : cases)
        EXPECT_EQ (formatLogLine (k.time, k.level, k.text), k.line);

    EXPECT_EQ (logWelcomeMessage(), "orvek Tornadisk 1.0.0 (JUCE 7.0.5) - session started");
    // The cases pin the megabyte count at whole MiB plus one: 16 GiB gives 16385, and 1048575
    // bytes, just under 1 MiB, gives 1.
    EXPECT_EQ (systemLogLine ("Linux", "Some CPU", (std::uint64_t) 16 << 30), "OS: Linux, CPU: Some CPU, RAM: 16385 MB");
    EXPECT_EQ (systemLogLine ("Linux", "", 1048575), "OS: Linux, CPU: , RAM: 1 MB");
}

TEST_F (LogTest, ANewLogStartsWithTheWelcomeBlockAndTheSystemLine)
{
    startLoggingTo (file(), "Test CPU", (std::uint64_t) 8 << 30);
    // A line break inside the text stays a bare LF; only the end of the line gets CRLF.
    writeLog (LogLevel::warning, "first\nsecond");

    const auto text = file().loadFileAsString().toStdString();
    // 8 GiB gives 8193 MB by the same plus-one rule.
    const std::regex expected (welcomePattern() + linePattern ("INFO     OS: Linux, CPU: Test CPU, RAM: 8193 MB")
                               + linePattern ("WARNING  first\nsecond"));
    EXPECT_TRUE (std::regex_match (text, expected)) << text;
}

TEST_F (LogTest, StartLoggingWritesTheRealSystemLineIntoTheAppDataFolder)
{
    startLogging();
    // With the temporary home, the log lands under its .config folder.
    EXPECT_EQ (logFile(), home.folder().getChildFile (".config/orvek/Tornadisk/Logs/Tornadisk.log"));
    const auto text = file().loadFileAsString();
    const auto ram = juce::String ((juce::uint64) platform::memoryMegabytesForLog (platform::totalPhysicalMemoryBytes()));
    EXPECT_TRUE (text.contains ("INFO     OS: Linux, CPU: " + platform::cpuBrandFromLeaves (platform::readCpuBrandLeaves())
                                + ", RAM: " + ram + " MB\r\n")) << text;
    EXPECT_GT (platform::totalPhysicalMemoryBytes(), 0u);
}

TEST_F (LogTest, AnOldLogIsCutBackToItsLast512KiBAtALineBreak)
{
    // 600 KiB of numbered lines; the cut point lands inside a line.
    std::string lines;
    // Numbered lines make each kept line unique; the text is cut to exactly 600 KiB.
    for (int i = 0; lines.size() < 600 * 1024; ++i)
        lines += "line " + std::to_string (1000000 + i) + " of the previous session\r\n";
    const juce::String old (lines.substr (0, 600 * 1024));
    file().getParentDirectory().createDirectory();
    ASSERT_TRUE (file().replaceWithText (old, false, false, nullptr));

    startLoggingTo (file(), "", 1 << 20);

    // 614400 − 524288 = 90112; the first CR or LF at or after that point marks where the kept text
    // begins, so no partial line survives.
    const auto cutPoint = old.length() - (int) maxLogBytesAtStart;
    const auto lineBreak = old.indexOfAnyOf ("\r\n", cutPoint);
    const auto kept = old.substring (lineBreak);  // the break itself is kept
    const auto text = file().loadFileAsString();
    ASSERT_TRUE (text.startsWith (kept));
    EXPECT_TRUE (std::regex_match (text.substring (kept.length()).toStdString(),
                                   std::regex (welcomePattern() + linePattern ("INFO     OS: Linux, CPU: , RAM: 2 MB"))));
}

TEST_F (LogTest, ACutLogStaysAsPrivateAsItWasAndALinkStays)
{
    // A log kept at 0600, the second time behind a link (as dotfile managers keep it): the cut
    // keeps its mode and writes through the link, and leaves nothing beside it.
    const auto real = home.folder().getChildFile ("kept/Tornadisk.log");
    const auto old = juce::String::repeatedString ("a line of the previous session\r\n", 20000);
    for (const bool throughALink : { false, true })
    {
        SCOPED_TRACE (throughALink ? "behind a link" : "the file itself");
        const auto named = throughALink ? file() : real;
        // 32-byte lines × 20000 = 640000 bytes, more than 512 KiB, so the cut always happens.
        ASSERT_TRUE (test::writeFileWithMode (real, old, 0600));
        if (throughALink)
            ASSERT_TRUE (file().getParentDirectory().createDirectory() && test::makeSymbolicLink (real.getFullPathName(), file()));

        startLoggingTo (named, "", 0);
        // Dropping the logger closes the file before its size, mode and link are checked.
        logger().reset();

        EXPECT_LT (real.getSize(), old.length());
        struct stat info {};
        ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0600u);
        EXPECT_EQ (file().isSymbolicLink(), throughALink);
        // The cut leaves no temporary or backup file beside the real log.
        EXPECT_EQ (test::entryNames (real.getParentDirectory()), juce::StringArray ("Tornadisk.log"));
    }
}

TEST_F (LogTest, ALogOfExactly512KiBIsKeptWhole)
{
    // 524286 x's plus CRLF total exactly maxLogBytesAtStart, which stays whole; the welcome
    // block's CRLF and asterisks follow directly.
    const juce::String old = juce::String::repeatedString ("x", (int) maxLogBytesAtStart - 2) + "\r\n";
    file().getParentDirectory().createDirectory();
    ASSERT_TRUE (file().replaceWithText (old, false, false, nullptr));
    startLoggingTo (file(), "", 0);
    EXPECT_TRUE (file().loadFileAsString().startsWith (old + "\r\n****"));
}

TEST_F (LogTest, WithoutALoggerOnlyWarningsAndErrorsGoToStandardError)
{
    // No logger yet: INFO is dropped, and WARNING and ERROR go to standard error ending in LF
    // rather than CRLF.
    ASSERT_EQ (logger(), nullptr);
    const std::pair<const char*, const char*> cases[] = {
        { LogLevel::info, "" },
        { LogLevel::warning, "WARNING  early words\n" },
        { LogLevel::error, "ERROR    early words\n" },
    };
    for (const auto& [level, shown] : cases)
    {
        ::testing::internal::CaptureStderr();
        writeLog (level, "early words");
        const auto err = ::testing::internal::GetCapturedStderr();
        if (*shown == 0)
            EXPECT_EQ (err, "") << level;
        else
            EXPECT_TRUE (std::regex_match (err, std::regex (R"(\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d\d:\d\d  )" + std::string (shown))))
                << err;
    }
    // Early lines are not held back for the file: none is created now, and none appears once
    // logging starts.
    EXPECT_FALSE (file().exists());

    startLoggingTo (file(), "", 0);
    EXPECT_FALSE (file().loadFileAsString().contains ("early words"));

    // With the logger, an INFO line is kept in the file and nothing reaches standard error.
    ::testing::internal::CaptureStderr();
    writeLog (LogLevel::info, "later words");
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE (file().loadFileAsString().contains ("INFO     later words\r\n"));
}

TEST (SystemInfo, TheBrandStringComesFromTheExtendedLeaves)
{
    platform::CpuBrandLeaves leaves;
    // Leading spaces in the brand bytes are trimmed from the result.
    const char brand[48] = "   Example(R) CPU 9000 @ 3.00GHz";
    std::memcpy (leaves.registers.data(), brand, 48);

    leaves.highestExtendedLeaf = 0x80000008u;
    EXPECT_EQ (platform::cpuBrandFromLeaves (leaves), "Example(R) CPU 9000 @ 3.00GHz");

    // The brand needs leaves up to 0x80000004, so a highest leaf of 0x80000003 or 0 gives an empty
    // string.
    leaves.highestExtendedLeaf = 0x80000003u;  // no brand leaves
    EXPECT_EQ (platform::cpuBrandFromLeaves (leaves), "");
    leaves.highestExtendedLeaf = 0;
    EXPECT_EQ (platform::cpuBrandFromLeaves (leaves), "");

    // All 48 bytes used: no terminator inside the leaves.
    std::memset (leaves.registers.data(), 'A', 48);
    leaves.highestExtendedLeaf = 0x80000004u;
    EXPECT_EQ (platform::cpuBrandFromLeaves (leaves), juce::String::repeatedString ("A", 48));

    EXPECT_EQ (platform::operatingSystemName(), "Linux");
    // Zero bytes still report 1 MB under the plus-one rule.
    EXPECT_EQ (platform::memoryMegabytesForLog (0), 1u);
    EXPECT_EQ (platform::memoryMegabytesForLog ((std::uint64_t) 1 << 20), 2u);
}
} // namespace
} // namespace qv
