#pragma once

// What every controller test needs: a temporary home with its XDG folders, no display (but in a
// program that shows windows, the one it has: see programShowsWindows), an ALSA
// configuration of the test's own (empty until a test defines outputs; programs the test starts
// inherit it), JACK pointed at a server of this process's own (none runs unless a test starts one), JUCE's
// message manager, and the log written to a file the test can read. Controllers live on the heap,
// as in the program: with the engine's command rings inside, one is too big for a thread's stack.

#include "app/AnalysedSource.h"
#include "app/AppController.h"
#include "app/Log.h"
#include "platform/Files.h"
#include "support/AlsaConfiguration.h"
#include "support/DummyJackServer.h"
#include "support/EngineTestSources.h"
#include "support/QuietController.h"
#include "support/TempHome.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace qv::test
{
class ControllerFixture : public ::testing::Test
{
protected:
    ControllerFixture()
    {
        if (! programShowsWindows)
            home.set ("DISPLAY", noDisplay);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        DummyJackServer::useServer (DummyJackServer::defaultName());
        logger() = std::make_unique<juce::FileLogger> (logPath(), "test log", 0);
    }

    ~ControllerFixture() override
    {
        logger().reset();
    }

    juce::File logPath() const  { return home.folder().getChildFile ("test.log"); }

    /** Everything logged so far (the test logger's welcome block included). */
    juce::String logText() const  { return logPath().loadFileAsString(); }

    /** A controller that writes nothing and whose timer the test runs by hand. */
    static std::unique_ptr<AppController> quietController()  { return test::quietController(); }

    /** A stereo 48 kHz 16-bit WAV in the temporary home: silence, or the given sample in both
        channels. */
    juce::File writeWav (const juce::String& name, double seconds, std::function<float (int)> sample = {})
    {
        const auto file = platform::childFile (home.folder(), name);
        const int frames = (int) std::lround (seconds * 48000.0);
        juce::AudioBuffer<float> buffer (2, frames);
        buffer.clear();
        if (sample)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (0, i, sample (i)), buffer.setSample (1, i, sample (i));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        return file;
    }

    /** Puts a decoded and analysed sine source on deck A without the loader; with userTempo the
        tempo counts as the user's before the analysis arrives. */
    static void giveAnalysedSource (AppController& c, const juce::String& path, double seconds, bool userTempo)
    {
        test::giveAnalysedSource (c, path, seconds, userTempo);
    }

    /** Writes a settings file holding the given keys and values. */
    static void writeSettings (std::initializer_list<std::pair<const char*, juce::String>> values)
    {
        juce::XmlElement root ("PROPERTIES");
        for (const auto& [key, value] : values)
        {
            auto* e = root.createNewChildElement ("VALUE");
            e->setAttribute ("name", key);
            e->setAttribute ("val", value);
        }
        const auto file = AppController::settingsFile();
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (root.writeTo (file));
    }

    /** A fresh reading of the settings file as the controller keeps it. */
    static std::unique_ptr<juce::PropertiesFile> readSettings()
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return std::make_unique<juce::PropertiesFile> (AppController::settingsFile(), options);
    }

    /** The tempo a project file holds, -1 when it does not read as a project. */
    static double bpmIn (const juce::File& file)
    {
        ProjectDocument d;
        juce::String error;
        juce::StringArray warnings;
        return readProjectFile (file, d, error, warnings) ? d.bpm : -1.0;
    }

    TempHome home;
    AlsaConfiguration alsa;  // before the controllers, which open ALSA's outputs
    juce::ScopedJuceInitialiser_GUI juce;
};

/** Counts what the controller tells its listeners. */
struct CountingListener : AppController::Listener
{
    void deckSourceChanged (int deck) override  { ++sourceChanges[deck & 1]; }
    void deckAnalysed (int deck) override       { ++analysed[deck & 1]; }
    void stateChanged() override                { ++states; }
    void statusChanged() override               { ++statuses; }
    void patternChanged() override              { ++patterns; }
    void autoChanged() override                 { ++autos; }

    int sourceChanges[2] {}, analysed[2] {}, states = 0, statuses = 0, patterns = 0, autos = 0;
};
} // namespace qv::test
