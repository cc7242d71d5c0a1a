#pragma once

// A real ALSA configuration for tests without a sound card: PCMs of type null, which play and
// record nothing, defined in a file of the test's own.

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace qv::test
{
/** Points ALSA at a configuration file of the test's own while it lives (empty until define):
    ALSA then reads only that file, and reads it again once it has been replaced. */
class AlsaConfiguration
{
public:
    AlsaConfiguration()
    {
        if (const char* value = std::getenv (variable))
            previous = value;
        define ({});
        ::setenv (variable, file.getFullPathName().toRawUTF8(), 1);
    }

    ~AlsaConfiguration()
    {
        if (previous.has_value())
            ::setenv (variable, previous->c_str(), 1);
        else
            ::unsetenv (variable);
    }

    AlsaConfiguration (const AlsaConfiguration&) = delete;
    AlsaConfiguration& operator= (const AlsaConfiguration&) = delete;

    /** Replaces the file with one that defines these PCMs (identifier and description), each of
        type null and shown in ALSA's name hints under its description. */
    void define (std::initializer_list<std::pair<const char*, const char*>> pcms)
    {
        juce::String text;
        for (const auto& [id, description] : pcms)
            text << "pcm." << id << " { type null hint { show on description \"" << description << "\" } }\n";
        ASSERT_TRUE (file.replaceWithText (text));
    }

private:
    static constexpr const char* variable = "ALSA_CONFIG_PATH";
    TempFolder folder;
    juce::File file = folder / "asound.conf";
    std::optional<std::string> previous;
};
} // namespace qv::test
