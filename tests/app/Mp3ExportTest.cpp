/*
 * Checks the MP3 export path: mapping a render rate to an MPEG rate, picking the encoder's output
 * type, turning floats into dithered 16-bit PCM, interleaving blocks, encoding with the system
 * LAME library and stopping or failing partway. Each test writes into its own ExportFolder.
 * Results are checked with outside tools: probeStream reads the codec, rate, channels and bit
 * rate, and mpg123 decodes back to WAV so the frames can be counted. The dither check rebuilds the
 * generator's stream from mp3DitherSeed on its own, so each rounded sample can be compared
 * exactly. The stop and failure checks watch the temporary file beside the target and what is left
 * once the write is given up.
 */
#include "app/ExportWriter.h"
#include "app/Mp3Export.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"
#include "tests/app/ExportFileTools.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv
{
namespace
{
using platform::Mp3OutputType;
using test::ExportFolder;
using test::probeStream;

// Channel c gets a half-scale sine at 440 + 110·c Hz, so the two stereo channels differ (440 and
// 550 Hz).
juce::AudioBuffer<float> toneBuffer (int channels, int frames, double rate)
{
    juce::AudioBuffer<float> b (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (440.0 + 110.0 * c) * i / rate));

    return b;
}

/** Frames mpg123 decodes from a file, read from the WAV it writes. */
juce::int64 decodedFrames (const juce::File& mp3, const juce::File& wav, int channels)
{
    // mpg123 -w writes the decoded audio as WAV. Each sample is taken as two bytes, so 8000 data
    // bytes in stereo are 2000 frames. Returns -1 when the WAV has no data chunk.
    test::runTool ({ "mpg123", "-q", "-w", wav.getFullPathName(), mp3.getFullPathName() });
    const auto chunks = test::riffChunks (wav);
    const auto* samples = test::findChunk (chunks, "data");
    return samples == nullptr ? -1 : (juce::int64) samples->body.size() / (2 * channels);
}

TEST (Mp3Export, SampleRatesMapToTheThreeMpegRates)
{
    // Rates that aren't positive fall back to 48000, and 22050 goes up to 32000. 88200 comes down
    // to 44100, and near 44100 the split lies between 44100.5, which gives 44100, and 44102, which
    // gives 48000.
    const std::pair<double, double> cases[] = {
        { 0.0, 48000.0 }, { -5.0, 48000.0 }, { 22050.0, 32000.0 }, { 32000.0, 32000.0 }, { 44100.5, 44100.0 },
        { 44099.0, 44100.0 }, { 88200.0, 44100.0 }, { 96000.0, 48000.0 }, { 44102.0, 48000.0 }, { 48000.0, 48000.0 },
    };

    for (const auto& [rate, expected] : cases)
        EXPECT_EQ (mp3SampleRateFor (rate), expected) << rate;
}

TEST (Mp3Export, OutputTypeIsTheNearestBitRateAtTheExactRateAndChannels)
{
    // Only one 44.1 kHz stereo type and one 48 kHz mono type are offered, so requests at those
    // rates and channel counts get them whatever bit rate is asked for.
    const std::vector<Mp3OutputType> offered = {
        { 44100, 2, 128 }, { 48000, 1, 192 }, { 48000, 2, 32 }, { 48000, 2, 40 },
        { 48000, 2, 160 }, { 48000, 2, 192 }, { 48000, 2, 224 }, { 48000, 2, 320 },
    };
    struct Case { double rate; int channels; int kbps; int expectedKbps; };
    // The nearest bit rate is found by absolute difference. 200 is 8 from 192 and 24 from 224, so
    // it gets 192; 210 is 18 and 14 away, so it gets 224; 999 is capped at 320.
    const Case cases[] = {
        { 48000.0, 2, 192, 192 }, { 48000.0, 2, 200, 192 }, { 48000.0, 2, 210, 224 },
        { 48000.0, 2, 36, 32 },    // a tie keeps the earlier type
        { 48000.0, 2, 999, 320 }, { 48000.0, 1, 96, 192 }, { 44100.0, 2, 320, 128 },
        { 47999.6, 2, 160, 160 },  // the rate is rounded first
    };

    for (const auto& c : cases)
    {
        juce::String error;
        const auto type = pickMp3OutputType (offered, c.rate, c.channels, c.kbps, error);
        ASSERT_TRUE (type.has_value()) << c.rate << " " << c.kbps;
        EXPECT_EQ (type->kbps, c.expectedKbps) << c.kbps;
        EXPECT_EQ (type->channels, c.channels);
        EXPECT_TRUE (error.isEmpty());
    }

    juce::String error;
    // With no offered type at the rate and channel count, the call fails and the error gives the
    // rate in kHz with one decimal, so 22050 reads 22.1. An empty list fails the same way.
    EXPECT_FALSE (pickMp3OutputType (offered, 22050.0, 2, 192, error).has_value());
    EXPECT_EQ (error, "The MP3 encoder does not support 22.1 kHz / 2 channel(s). Use 44.1 or 48 kHz.");
    EXPECT_FALSE (pickMp3OutputType ({}, 48000.0, 1, 192, error).has_value());
    EXPECT_EQ (error, "The MP3 encoder does not support 48.0 kHz / 1 channel(s). Use 44.1 or 48 kHz.");
}

TEST (Mp3Export, PcmIsDitheredRoundedAndClampedNeverWrapped)
{
    // Reference: the same two-output SplitMix64 steps, from the MP3 seed.
    auto mix = [] (std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::uint64_t state = 0x4D50335156ull;
    DitherGenerator generator (mp3DitherSeed);

    for (int i = 0; i < 2000; ++i)
    {
        // Two outputs are drawn per sample and the state moves on to the second one, so the
        // generator must draw exactly two values on each call to stay in step with this reference.
        const auto a = mix (state + 0x9E3779B97F4A7C15ull);
        const auto b = mix (a + 0x9E3779B97F4A7C15ull);
        state = b;
        // Shifting right by 11 keeps 53 bits, and multiplying by 2^-53 gives a value in [0, 1).
        // The difference of two such values lies in (-1, 1) with a triangular spread, at most one
        // 16-bit step either way.
        const double noise = (double) (a >> 11) * 0x1.0p-53 - (double) (b >> 11) * 0x1.0p-53;
        const float sample = (float) std::sin (i * 0.37);
        // The sample is scaled by 32767, the noise is added, and the result is rounded and then
        // clamped, so values past full scale saturate instead of wrapping.
        const auto expected = (std::int16_t) std::clamp (std::round (sample * 32767.0 + noise), -32768.0, 32767.0);
        ASSERT_EQ (mp3PcmSample (sample, generator), expected) << i;
    }

    DitherGenerator g (mp3DitherSeed);
    for (int i = 0; i < 5000; ++i)
    {
        const auto top = mp3PcmSample (1.0f, g);
        // 1.0 scales to 32767, and the noise in (-1, 1) rounds it to 32766..32768, with the clamp
        // turning 32768 into 32767. -1.0 gives -32768..-32766 in the same way.
        ASSERT_TRUE (top == 32767 || top == 32766) << top;
        const auto bottom = mp3PcmSample (-1.0f, g);
        ASSERT_TRUE (bottom >= -32768 && bottom <= -32766) << bottom;
        // Four times full scale lies far outside the range, so the clamp holds it at the limit
        // whatever the noise is.
        ASSERT_EQ (mp3PcmSample (4.0f, g), 32767);
        ASSERT_EQ (mp3PcmSample (-4.0f, g), -32768);
    }
}

TEST (Mp3Export, BlocksInterleaveFrameByFrame)
{
    juce::AudioBuffer<float> audio (2, 3);
    for (int i = 0; i < 3; ++i)
    {
        audio.setSample (0, i, 0.1f * (float) (i + 1));
        audio.setSample (1, i, -0.1f * (float) (i + 1));
    }

    // Both generators start from the same seed. The expected samples are drawn frame by frame and
    // channel by channel, so matching values show that the block is laid out L0 R0 L1 R1 L2 R2 and
    // uses the dither in that order.
    DitherGenerator forBlock (mp3DitherSeed), forSamples (mp3DitherSeed);
    std::int16_t block[6] {};
    fillMp3Block (audio, 2, 0, 3, forBlock, block);

    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (block[2 * i + c], mp3PcmSample (audio.getSample (c, i), forSamples)) << i << " " << c;
}

TEST (Mp3Export, EncodesFilesThatIndependentDecodersRead)
{
    ASSERT_TRUE (isMp3EncoderAvailable());
    struct Case { int channels; double rate; int kbps; int frames; };
    // Stereo 48 kHz with a length that isn't a multiple of 4096, mono at 44.1 kHz, and a short
    // stereo file at 32 kHz and 96 kbps.
    const Case cases[] = { { 2, 48000.0, 192, 4096 * 5 + 1234 }, { 1, 44100.0, 128, 44100 }, { 2, 32000.0, 96, 1000 } };

    for (const auto& c : cases)
    {
        ExportFolder folder;
        const auto file = folder.file ("tone.mp3");
        juce::String error;
        ASSERT_TRUE (writeMp3File (file, toneBuffer (c.channels, c.frames, c.rate), c.rate, c.kbps, error)) << error;
        EXPECT_TRUE (error.isEmpty());

        const auto probe = probeStream (file);
        EXPECT_EQ (probe["codec_name"], "mp3");
        EXPECT_EQ (probe["sample_rate"], juce::String ((int) c.rate));
        EXPECT_EQ (probe["channels"], juce::String (c.channels));
        // probeStream reports the bit rate in bits per second, so 192 kbps must read 192000.
        EXPECT_EQ (probe["bit_rate"], juce::String (c.kbps * 1000));

        // The decoder adds the codec's delay and padding, never drops audio.
        const auto frames = decodedFrames (file, folder.file ("back.wav"), c.channels);
        EXPECT_GE (frames, c.frames);
        // The decoded length may exceed the input by the encoder's delay and padding, and is
        // bounded here to under 4000 extra frames.
        EXPECT_LT (frames, c.frames + 4000);
    }
}

TEST (Mp3Export, TheSameRenderGivesTheSameFile)
{
    ExportFolder folder;
    // Two encodings of one buffer must match byte for byte, so nothing in the output may change
    // between calls, the dither's starting state included.
    const auto audio = toneBuffer (2, 30000, 48000.0);
    juce::String error;
    ASSERT_TRUE (writeMp3File (folder.file ("1.mp3"), audio, 48000.0, 320, error));
    ASSERT_TRUE (writeMp3File (folder.file ("2.mp3"), audio, 48000.0, 320, error));
    EXPECT_TRUE (folder.file ("1.mp3").hasIdenticalContentTo (folder.file ("2.mp3")));
}

TEST (Mp3Export, ExportGoesThroughTheTemporaryFileAndCarriesNoMetadata)
{
    ExportFolder folder;
    ExportFormat format;
    format.format = ExportFileType::Mp3;
    format.kbps = 256;
    format.tempoBpm = 120.0;
    format.lengthBeats = 8.0;
    const auto target = folder.file ("Exports/Take.mp3");
    juce::String error;
    ASSERT_TRUE (writeExportFile (target, toneBuffer (2, 9000, 44100.0), 44100.0, format, error)) << error;
    // Only the final name is left in the folder, so the temporary file was renamed into place.
    EXPECT_EQ (test::entryNames (target.getParentDirectory()), juce::StringArray ("Take.mp3")) << "no temporary file is left";
    EXPECT_EQ (probeStream (target)["bit_rate"], "256000");

    // The raw bytes are searched for two text markers, and neither may appear, so the tempo and
    // length set above are not written into the MP3.
    juce::MemoryBlock bytes;
    target.loadFileAsData (bytes);
    const std::string text ((const char*) bytes.getData(), bytes.getSize());
    EXPECT_EQ (text.find ("Tornadisk"), std::string::npos);
    EXPECT_EQ (text.find ("acid"), std::string::npos);
}

TEST (Mp3Export, AnEncodingAskedToStopEndsBetweenBlocksAndLeavesNoFile)
{
    ASSERT_TRUE (isMp3EncoderAvailable());
    const auto audio = toneBuffer (2, mp3BlockFrames * 40, 48000.0);

    {
        ExportFolder folder;
        const auto file = folder.file ("stopped.mp3");
        int asks = 0;
        bool partialWhileEncoding = false;
        juce::String error = "before";

        // The callback is asked between blocks and returns true on its 20th call. While it runs,
        // the folder must hold a single temporary-named file and no target.
        EXPECT_FALSE (writeMp3File (file, audio, 48000.0, 192, error, platform::Mp3Library::system(), [&]
        {
            // Written under the one atomic write's temporary name, never at the target's.
            const auto names = test::entryNames (folder.folder());
            partialWhileEncoding = partialWhileEncoding
                                   || (names.size() == 1 && platform::isTemporaryFileName (names[0]) && ! file.exists());
            return ++asks == 20;
        }));
        // A stop returns false with an empty error, so a caller can tell a cancel from a failure
        // by the error text.
        EXPECT_TRUE (error.isEmpty()) << "a stop is no failure: " << error;
        EXPECT_EQ (asks, 20) << "nothing more is encoded once the stop is seen";
        EXPECT_TRUE (partialWhileEncoding);
        EXPECT_FALSE (file.exists());
        EXPECT_TRUE (test::entryNames (folder.folder()).isEmpty());
    }

    // Through the export, which writes beside the target first: neither file is left.
    ExportFolder folder;
    ExportFormat format;
    format.format = ExportFileType::Mp3;
    format.kbps = 192;
    int asks = 0;
    juce::String error;
    // The fifth call stops the export, and the folder ends empty: neither the export's file nor
    // the encoder's temporary file is left.
    EXPECT_FALSE (writeExportFile (folder.file ("Take.mp3"), audio, 48000.0, format, error, [&] { return ++asks == 5; }));
    EXPECT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (asks, 5);
    EXPECT_EQ (folder.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (Mp3Export, AStoppedOrFailedEncodingRemovesOnlyItsOwnFile)
{
    // The encoder gives up its write through the write itself, never by a path: a file another
    // program put at the temporary file's name meanwhile, and the earlier file at the target,
    // stay as they were, whether the encoding was stopped or the disk filled up.
    ASSERT_TRUE (isMp3EncoderAvailable());
    const auto audio = toneBuffer (2, mp3BlockFrames * 40, 48000.0);
    struct Case
    {
        const char* what;
        bool stop;  // else the disk fills up
    };
    // Two runs: a stop on the 20th call, and a 48 KiB file-size limit that makes a write fail.
    for (const auto& k : { Case { "stopped", true }, Case { "on a full disk", false } })
    {
        SCOPED_TRACE (k.what);
        ExportFolder folder;
        const auto file = folder.file ("Take.mp3");
        ASSERT_TRUE (file.replaceWithText ("the earlier take"));
        juce::File lookAlike;
        int asks = 0;
        juce::String error;
        // Finds the encoder's temporary file by its name and puts a new file with the same name in
        // its place, so removing by path afterwards would delete the wrong file.
        const auto putInItsPlace = [&]
        {
            // Once the encoder has begun: its temporary file is replaced by another of that name.
            for (const auto& name : test::entryNames (folder.folder()))
                if (platform::isTemporaryFileName (name))
                    lookAlike = folder.file (name);
            EXPECT_TRUE (lookAlike.deleteFile() && lookAlike.replaceWithText ("another program's"));
        };

        bool written = true;
        if (k.stop)
        {
            // The temporary file is swapped on the 10th call and the encoding stops on the 20th.
            written = writeMp3File (file, audio, 48000.0, 192, error, platform::Mp3Library::system(), [&]
            {
                if (++asks == 10)
                    putInItsPlace();
                return asks == 20;
            });
        }
        else
        {
            const test::FileSizeLimit full (48 * 1024);
            // This callback never asks to stop, so only the size limit ends the write; the swap
            // happens on the second call.
            written = writeMp3File (file, audio, 48000.0, 192, error, platform::Mp3Library::system(), [&]
            {
                if (++asks == 2)
                    putInItsPlace();
                return false;
            });
        }
        EXPECT_FALSE (written);
        EXPECT_EQ (error, k.stop ? "" : "Writing the file failed: the file is larger than the disk or the system lets it be.");
        ASSERT_NE (lookAlike, juce::File());
        EXPECT_EQ (lookAlike.loadFileAsString(), "another program's");
        EXPECT_EQ (file.loadFileAsString(), "the earlier take");
        // Exactly two entries stay: the look-alike and the earlier take, both unchanged.
        EXPECT_EQ (test::entryNames (folder.folder()), juce::StringArray (lookAlike.getFileName(), "Take.mp3"));
    }
}

TEST (Mp3Export, AMissingLibraryIsReportedWithItsReason)
{
    // Loading a library name that does not exist leaves the library unloaded and offering no
    // output types.
    const platform::Mp3Library missing ("libmp3lame-not-installed.so.0");
    EXPECT_FALSE (missing.isLoaded());
    EXPECT_TRUE (platform::mp3OutputTypes (missing).empty());

    ExportFolder folder;
    const auto file = folder.file ("x.mp3");
    juce::String error;
    EXPECT_FALSE (writeMp3File (file, toneBuffer (2, 100, 48000.0), 48000.0, 192, error, missing));
    // The error wraps the loader's reason in fixed text that names the library and says what to
    // install.
    EXPECT_TRUE (error.startsWith ("The MP3 encoder is not available (")) << error;
    EXPECT_TRUE (error.contains ("libmp3lame-not-installed.so.0")) << error;
    EXPECT_TRUE (error.endsWith ("). Install the LAME MP3 encoder, libmp3lame.")) << error;
    EXPECT_FALSE (file.exists());
}

TEST (Mp3Export, UnsupportedRatesFailWithAMessage)
{
    ExportFolder folder;
    juce::String error;
    // 22050 Hz stereo is refused before any file is created.
    EXPECT_FALSE (writeMp3File (folder.file ("a.mp3"), toneBuffer (2, 100, 22050.0), 22050.0, 192, error));
    EXPECT_EQ (error, "The MP3 encoder does not support 22.1 kHz / 2 channel(s). Use 44.1 or 48 kHz.");
    EXPECT_FALSE (folder.file ("a.mp3").exists());
}
} // namespace
} // namespace qv
