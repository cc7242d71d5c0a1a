#include "app/Log.h"

#include "app/AppController.h"
#include "art/Version.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/SystemInfo.h"

#include <cstring>
#include <iostream>

namespace qv
{
juce::File logFile()
{
    return AppController::appDataFolder().getChildFile ("Logs").getChildFile ("Tornadisk.log");
}

std::unique_ptr<juce::FileLogger>& logger()
{
    static std::unique_ptr<juce::FileLogger> holder;
    return holder;
}

juce::String logWelcomeMessage()
{
    return "orvek Tornadisk " + programVersion()
         + " (JUCE " + juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "."
         + juce::String (JUCE_BUILDNUMBER) + ") - session started";
}

juce::String systemLogLine (const juce::String& os, const juce::String& cpuBrand, std::uint64_t memoryBytes)
{
    return "OS: " + os + ", CPU: " + cpuBrand + ", RAM: "
         + juce::String ((juce::uint64) platform::memoryMegabytesForLog (memoryBytes)) + " MB";
}

namespace
{
/** Cuts a log longer than maxBytes back to its last maxBytes, from the first line break (CR or
    LF) at or after the cut, which is kept; a log without one there before a zero byte or its end
    is left as it is. As the framework's file logger cuts it, but through the programs' one atomic
    write: a log kept private stays so, one kept as a link is written through it, and a start
    killed meanwhile leaves nothing the next would not clear. A failed cut keeps the whole log. */
void cutBackLog (const juce::File& file, juce::int64 maxBytes)
{
    const auto in = platform::openRegularFile (file);
    if (in == nullptr || in->getTotalLength() <= maxBytes || ! in->setPosition (in->getTotalLength() - maxBytes))
        return;

    juce::MemoryBlock tail;
    in->readIntoMemoryBlock (tail);
    const auto* bytes = static_cast<const char*> (tail.getData());
    for (size_t i = 0; i < tail.getSize() && bytes[i] != 0; ++i)
    {
        if (bytes[i] == '\n' || bytes[i] == '\r')
        {
            platform::replaceFileAtomically (file, bytes + i, tail.getSize() - i, platform::newFileMode);
            return;
        }
    }
}
} // namespace

void startLoggingTo (const juce::File& file, const juce::String& cpuBrand, std::uint64_t memoryBytes)
{
    file.getParentDirectory().createDirectory();
    cutBackLog (file, maxLogBytesAtStart);
    logger() = std::make_unique<juce::FileLogger> (file, logWelcomeMessage(), -1);  // cut above
    writeLog (LogLevel::info, systemLogLine (platform::operatingSystemName(), cpuBrand, memoryBytes));
}

void startLogging()
{
    startLoggingTo (logFile(), platform::cpuBrandFromLeaves (platform::readCpuBrandLeaves()),
                    platform::totalPhysicalMemoryBytes());
}

juce::String formatLogLine (juce::Time time, const char* level, const juce::String& text)
{
    return juce::String (time.getDayOfMonth()) + " " + time.getMonthName (true) + " " + juce::String (time.getYear())
         + " " + juce::String (time.getHours()) + ":" + juce::String (time.getMinutes()).paddedLeft ('0', 2) + ":"
         + juce::String (time.getSeconds()).paddedLeft ('0', 2) + "  " + level + "  " + text;
}

void writeLog (const char* level, const juce::String& text)
{
    auto& holder = logger();

    // Without a log file (the image commands and the runner) a run that goes well prints only its
    // result: INFO lines are dropped, warnings and errors still reach the user.
    if (holder == nullptr && std::strcmp (level, LogLevel::info) == 0)
        return;

    const auto line = formatLogLine (juce::Time::getCurrentTime(), level, text);
    if (holder != nullptr)
        holder->logMessage (line);
    else
        std::cerr << line << std::endl;
}
} // namespace qv
