#include "engine/AudioFormats.h"
#include "platform/OpusAudioFormat.h"

#include "engine/AudioFixtures.h"

#include <gtest/gtest.h>

namespace
{
using qv::test::ScratchFolder;

TEST (AudioFormats, RegistryHoldsTheReadersInOrder)
{
    struct Expected
    {
        const char* name;
        juce::StringArray extensions;
    };

    const Expected expected[] = {
        { "WAV file", { ".wav", ".bwf" } },   { "AIFF file", { ".aiff", ".aif" } }, { "FLAC file", { ".flac" } },
        { "Ogg-Vorbis file", { ".ogg" } },    { "Opus file", { ".opus" } },         { "MP3 file", { ".mp3" } },
    };

    auto& manager = qv::audioFormatManager();
    ASSERT_EQ (manager.getNumKnownFormats(), 6);
    EXPECT_EQ (&manager, &qv::audioFormatManager());

    for (int i = 0; i < 6; ++i)
    {
        auto* format = manager.getKnownFormat (i);
        EXPECT_EQ (format->getFormatName(), expected[i].name);
        EXPECT_EQ (format->getFileExtensions(), expected[i].extensions) << expected[i].name;
    }
}

TEST (AudioFormats, ExtensionsComeFromTheFileNameOnly)
{
    struct Case
    {
        const char* path;
        const char* extension;
        bool loadable;
    };

    const Case cases[] = {
        { "/music/song.MP3", ".MP3", true },
        { "/music/song", "", false },
        { "/music.d/song", "", false },          // the only dot is in a folder name
        { "/music/track.bwf", ".bwf", true },
        { "/music/loop.final.wav", ".wav", true },
        { "/music/.wav", ".wav", true },
        { "/music/take.Opus", ".Opus", true },
        { "/music/a.aif", ".aif", true },
        { "/music/notes.txt", ".txt", false },
        { "/music/trailing.", ".", false },
        { "", "", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (qv::fileExtensionOf (c.path), c.extension) << c.path;
        EXPECT_EQ (qv::isLoadableExtension (c.path), c.loadable) << c.path;
    }
}

TEST (AudioFormats, OnlyWavAndAiffCountAsUncompressed)
{
    auto& manager = qv::audioFormatManager();
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        EXPECT_EQ (qv::isUncompressedFormat (*manager.getKnownFormat (i)), i < 2) << i;
}

//==============================================================================
class OpusReading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qv::test::findProgram ("opusenc").isEmpty())
            GTEST_SKIP() << "opusenc is not installed; the Opus reader is not tested";

        const auto wav = scratch.file ("tone.wav");
        ASSERT_TRUE (qv::test::writeWav (wav, qv::test::sineBuffer (2, 48000, 48000.0, 440.0), 48000.0));
        ASSERT_TRUE (qv::test::encode ("opusenc", wav, opus));
    }

    std::unique_ptr<juce::AudioFormatReader> open()
    {
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (opus.createInputStream().release(), true));
    }

    ScratchFolder scratch;
    juce::File opus = scratch.file ("tone.opus");
    qv::OpusAudioFormat format;
};

TEST_F (OpusReading, DecodesWholeFileAt48kHz)
{
    auto reader = open();
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "Opus file");
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->lengthInSamples, 48000); // pre-skip and padding removed

    juce::AudioBuffer<float> b (2, 48000);
    ASSERT_TRUE (reader->read (&b, 0, 48000, 0, true, true));

    // 440 Hz on the left, 880 Hz on the right, amplitude 0.5: RMS about 0.354 on both.
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR (b.getRMSLevel (c, 4800, 38400), 0.3536f, 0.02f) << c;
}

TEST_F (OpusReading, SeekingGivesTheSameSamplesAsReadingThrough)
{
    auto through = open();
    auto seeking = open();
    ASSERT_NE (through, nullptr);

    juce::AudioBuffer<float> all (2, 48000), part (2, 1000);
    ASSERT_TRUE (through->read (&all, 0, 48000, 0, true, true));
    ASSERT_TRUE (seeking->read (&part, 0, 1000, 30000, true, true));

    // The decoder restarts after a seek, so samples are close rather than equal; they must
    // line up, though: the best match is at a lag of 0.
    int bestLag = 99;
    double bestError = 1e30;
    for (int lag = -6; lag <= 6; ++lag)
    {
        double error = 0.0;
        for (int i = 0; i < 1000; ++i)
            error += std::abs (part.getSample (0, i) - all.getSample (0, 30000 + i + lag));

        if (error < bestError)
        {
            bestError = error;
            bestLag = lag;
        }
    }

    EXPECT_EQ (bestLag, 0);
    EXPECT_LT (bestError / 1000.0, 0.05);

    // Past the end reads silence.
    juce::AudioBuffer<float> tail (2, 100);
    ASSERT_TRUE (seeking->read (&tail, 0, 100, 47950, true, true));
    EXPECT_EQ (tail.getMagnitude (50, 50), 0.0f);
}

TEST (OpusFormat, RefusesOtherDataAndLeavesTheStreamToTheCaller)
{
    qv::OpusAudioFormat format;
    juce::MemoryBlock junk (4096, true);
    juce::MemoryInputStream stream (junk, false);
    EXPECT_EQ (format.createReaderFor (&stream, false), nullptr);
    EXPECT_EQ (stream.getTotalLength(), 4096); // still ours, still usable

    auto* owned = new juce::MemoryInputStream (junk, true);
    EXPECT_EQ (format.createReaderFor (owned, true), nullptr); // deleted by the format
}

} // namespace
