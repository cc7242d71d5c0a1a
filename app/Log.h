#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qv
{
/** The three level fields of a log line, each seven characters. */
namespace LogLevel
{
inline constexpr const char* info = "INFO   ";
inline constexpr const char* warning = "WARNING";
inline constexpr const char* error = "ERROR  ";
} // namespace LogLevel

/** "Tornadisk.log" in the "Logs" folder of the application data folder. Any thread. */
juce::File logFile();

/** The process-wide holder of the file logger: empty until startLogging, emptied by the
    application at shutdown after its last line. */
std::unique_ptr<juce::FileLogger>& logger();

/** Creates the log folder and the file logger (an old log is cut back to its last 512 KiB),
    then writes the system line. Message thread, once, before anything else logs. */
void startLogging();

/** The same on a chosen file, with the system line built from the given processor brand and
    memory size: the seam the tests use. */
void startLoggingTo (const juce::File& file, const juce::String& cpuBrand, std::uint64_t memoryBytes);

/** Appends one line, "<date time>  <level>  <text>", to the log; when no logger exists, a WARNING
    or ERROR line goes to the standard error output and an INFO line nowhere. Any thread. */
void writeLog (const char* level, const juce::String& text);

/** The line as it is written, without its line end: "5 Mar 2025 9:04:07  INFO     text". */
juce::String formatLogLine (juce::Time time, const char* level, const juce::String& text);

/** "orvek Tornadisk 1.0.0 (JUCE 7.0.5) - session started", from the JUCE the program is linked with. */
juce::String logWelcomeMessage();

/** "OS: Linux, CPU: <brand>, RAM: <n> MB". */
juce::String systemLogLine (const juce::String& os, const juce::String& cpuBrand, std::uint64_t memoryBytes);

/** The largest log kept at start; a longer one is cut back. */
inline constexpr juce::int64 maxLogBytesAtStart = 524288;
} // namespace qv
