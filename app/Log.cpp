#include "app/Log.h"

#include "app/AppController.h"
#include "art/Version.h"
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

void startLoggingTo (const juce::File& file, const juce::String& cpuBrand, std::uint64_t memoryBytes)
{
    file.getParentDirectory().createDirectory();
    logger() = std::make_unique<juce::FileLogger> (file, logWelcomeMessage(), maxLogBytesAtStart);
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
