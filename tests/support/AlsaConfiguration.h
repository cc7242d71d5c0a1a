#pragma once

// A real ALSA configuration for tests without a sound card: PCMs of type null, which play and
// record nothing, defined in a file of the test's own; and PCMs that are listed but cannot be
// opened, as the PulseAudio plugin's output is on a machine with no sound server.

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
        defineWithUnopenable ({}, pcms);
    }

    /** As define, with first PCMs that ALSA lists under their descriptions but that cannot be
        opened (their slave is defined nowhere). Named "pulse", one stands for the PulseAudio
        plugin's output with no server behind it, which the framework lists first. */
    void defineWithUnopenable (std::initializer_list<std::pair<const char*, const char*>> unopenable,
                               std::initializer_list<std::pair<const char*, const char*>> pcms)
    {
        juce::String text;
        for (const auto& [id, description] : unopenable)
            text << "pcm." << id << " { type empty slave.pcm \"tornadisk_nowhere\" hint { show on description \"" << description << "\" } }\n";
        for (const auto& [id, description] : pcms)
            text << "pcm." << id << " { type null hint { show on description \"" << description << "\" } }\n";
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** Replaces the file with this text of ALSA's configuration language, for PCMs of other
        types: a JACK output (jackPcm), a PulseAudio output, a chain of plugins. */
    void defineText (const juce::String& text)
    {
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** The definition of a PCM named id that plays into the JACK server's first two playback
        ports (the ALSA plugin "jack"), listed under its description; none when description is
        null. */
    static juce::String jackPcm (const char* id, const char* description)
    {
        juce::String text;
        text << "pcm." << id << " { type jack playback_ports { 0 system:playback_1 1 system:playback_2 }";
        if (description != nullptr)
            text << " hint { show on description \"" << description << "\" }";
        return text + " }\n";
    }

    /** The definition of a null PCM (plays nothing, opens anywhere) listed under its description. */
    static juce::String nullPcm (const char* id, const char* description)
    {
        return juce::String ("pcm.") + id + " { type null hint { show on description \"" + description + "\" } }\n";
    }

    /** Whether ALSA's plugin of that PCM type ("jack", "pulse") is installed, where Debian's
        libasound2-plugins puts it. */
    static bool pluginInstalled (const char* type)
    {
        const auto module = juce::String ("libasound_module_pcm_") + type + ".so";
        for (const auto* folder : { "/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/aarch64-linux-gnu/alsa-lib",
                                    "/usr/lib/i386-linux-gnu/alsa-lib", "/usr/lib/alsa-lib", "/usr/lib64/alsa-lib" })
            if (juce::File (folder).getChildFile (module).existsAsFile())
                return true;
        return false;
    }

    /** The configuration file, for the ALSA_CONFIG_PATH of a program a test starts. */
    juce::String path() const  { return file.getFullPathName(); }

private:
    static constexpr const char* variable = "ALSA_CONFIG_PATH";
    TempFolder folder;
    juce::File file = folder / "asound.conf";
    std::optional<std::string> previous;
};
} // namespace qv::test
