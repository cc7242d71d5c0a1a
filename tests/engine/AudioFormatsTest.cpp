/*
 * Checks the app's audio format registry and its readers. The registry tests check that
 * qv::audioFormatManager holds six formats in a fixed order, how file names map to extensions, and
 * which formats count as uncompressed. The Opus tests need opusenc on PATH: they write a
 * one-second stereo sine to a WAV file, encode it, and check its length, level and seeking through
 * qv::OpusAudioFormat. The pcm namespace builds WAV and AIFF files byte by byte in memory. These
 * are fed to qv::PcmAudioFormat to check exact sample reads and the refusal of headers it cannot
 * read.
 */
#include "engine/AudioFormats.h"
#include "platform/OpusAudioFormat.h"

#include "engine/AudioFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace
{
using qv::test::ScratchFolder;

// Two calls to qv::audioFormatManager must return the same manager, and index i must hold the i-th
// expected entry. Index order matters because OnlyWavAndAiffCountAsUncompressed relies on WAV and
// AIFF being at 0 and 1.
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
    // An ASSERT rather than an EXPECT, so the loop below never asks for a format index that does
    // not exist.
    ASSERT_EQ (manager.getNumKnownFormats(), 6);
    EXPECT_EQ (&manager, &qv::audioFormatManager());

    for (int i = 0; i < 6; ++i)
    {
        auto* format = manager.getKnownFormat (i);
        EXPECT_EQ (format->getFormatName(), expected[i].name);
        EXPECT_EQ (format->getFileExtensions(), expected[i].extensions) << expected[i].name;
    }
}

// The extension is the text from the last dot of the final path component, with its case kept.
// Loadability ignores case, as ".MP3" and ".Opus" show. A bare ".wav" name still counts, while a
// trailing dot gives "." and is not loadable.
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
    // i < 2 holds only for WAV and AIFF, given the registry order checked above.
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        EXPECT_EQ (qv::isUncompressedFormat (*manager.getKnownFormat (i)), i < 2) << i;
}

//==============================================================================
class OpusReading : public ::testing::Test
{
protected:
    // GTEST_SKIP in SetUp skips the test body too. An ASSERT failure here stops the test before it
    // opens a missing file.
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
        // The released stream passes to the format: the reader owns it on success, and the format
        // deletes it on failure because the flag is true.
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (opus.createInputStream().release(), true));
    }

    ScratchFolder scratch;
    // Initialised from scratch, so scratch must stay declared before this member; members are
    // built in declaration order.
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
    // The decoded length equals the 48000 frames written to the WAV file.
    EXPECT_EQ (reader->lengthInSamples, 48000); // pre-skip and padding removed

    juce::AudioBuffer<float> b (2, 48000);
    // Reads all 48000 frames of both channels from position 0. The RMS check below then uses
    // frames 4800 to 43200, away from both ends.
    ASSERT_TRUE (reader->read (&b, 0, 48000, 0, true, true));

    // 440 Hz on the left, 880 Hz on the right, amplitude 0.5: RMS about 0.354 on both.
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR (b.getRMSLevel (c, 4800, 38400), 0.3536f, 0.02f) << c;
}

// Two separate readers, so the seek in one cannot disturb the straight read in the other.
TEST_F (OpusReading, SeekingGivesTheSameSamplesAsReadingThrough)
{
    auto through = open();
    auto seeking = open();
    ASSERT_NE (through, nullptr);

    juce::AudioBuffer<float> all (2, 48000), part (2, 1000);
    ASSERT_TRUE (through->read (&all, 0, 48000, 0, true, true));
    // Starting at frame 30000 makes this reader seek instead of decoding from the start.
    ASSERT_TRUE (seeking->read (&part, 0, 1000, 30000, true, true));

    // The decoder restarts after a seek, so samples are close rather than equal; they must
    // line up, though: the best match is at a lag of 0.
    int bestLag = 99;
    double bestError = 1e30;
    // For each lag from -6 to 6, this sums the absolute difference on channel 0 against the full
    // read shifted by that lag. The indices stay within 29994 to 31005, inside the 48000 frames.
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
    // A mean error under 0.05 per sample, against a peak of 0.5.
    EXPECT_LT (bestError / 1000.0, 0.05);

    // Past the end reads silence.
    juce::AudioBuffer<float> tail (2, 100);
    // Frames 47950 to 47999 are still inside the file, and frames 48000 to 48049 lie past it.
    // getMagnitude (50, 50) checks only that second half.
    ASSERT_TRUE (seeking->read (&tail, 0, 100, 47950, true, true));
    EXPECT_EQ (tail.getMagnitude (50, 50), 0.0f);
}

TEST (OpusFormat, RefusesOtherDataAndLeavesTheStreamToTheCaller)
{
    qv::OpusAudioFormat format;
    // 4096 zero-filled bytes, since the second argument clears the block.
    juce::MemoryBlock junk (4096, true);
    juce::MemoryInputStream stream (junk, false);
    EXPECT_EQ (format.createReaderFor (&stream, false), nullptr);
    // The stream lives on the stack and the flag was false, so the format must not delete it after
    // refusing.
    EXPECT_EQ (stream.getTotalLength(), 4096); // still ours, still usable

    // This stream keeps its own copy of the bytes, and passing true hands it over, so the test
    // never deletes it.
    auto* owned = new juce::MemoryInputStream (junk, true);
    EXPECT_EQ (format.createReaderFor (owned, true), nullptr); // deleted by the format
}

} // namespace

//==============================================================================
namespace pcm
{
/** One sample layout of an uncompressed file, written by hand so the reader is checked
    against the formats' own definitions rather than against another reader. */
struct Layout
{
    const char* name;
    // Chooses the AIFF branch of fileBytes, and the AIFF container in the test.
    bool aiff;
    const char* form;        // "RIFF", "RF64" or "BW64"; "AIFF" or "AIFC"
    juce::uint32 tag;        // WAV format tag (0xfffe: extensible); unused for AIFF
    const char* compression; // AIFF-C compression type
    // Significant bits. The container is rounded up to whole bytes, so 12 bits are stored in 2
    // bytes.
    int bits;
    // With isFloat, 32 bits gives float and any other size gives double. unsignedBytes adds 128 to
    // each integer sample, as 8-bit WAV stores it.
    bool isFloat, bigEndian, unsignedBytes;
};

// Interleaved frame by frame: frame 0 holds 0.5, -0.25 and 0 for channels 0 to 2, and frame 1
// holds -1, 0.125 and 0.75. Each is a multiple of 1/8, so even 8 bits holds it exactly (0.125 ×
// 128 = 16).
const float values[] = { 0.5f, -0.25f, 0.0f, -1.0f, 0.125f, 0.75f };
constexpr int channels = 3;
// channels × frames must equal the six entries of values.
constexpr int frames = 2;

// Writes the low bytes of v, most significant first when bigEndian. For example, 0x1234 in 2 bytes
// gives 0x12 0x34, or 0x34 0x12 little-endian.
void putInteger (juce::MemoryOutputStream& out, juce::uint64 v, int bytes, bool bigEndian)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) (v >> (8 * (bigEndian ? bytes - 1 - i : i))));
}

juce::MemoryBlock sampleBytes (const Layout& l)
{
    juce::MemoryOutputStream out;
    const int bytes = (l.bits + 7) / 8;
    for (const float x : values)
    {
        if (l.isFloat && l.bits == 32)
            putInteger (out, std::bit_cast<juce::uint32> (x), 4, l.bigEndian);
        else if (l.isFloat)
            putInteger (out, std::bit_cast<juce::uint64> ((double) x), 8, l.bigEndian);
        else
        {
            // Left-justified in its container, as both formats store samples.
            auto v = (juce::int64) std::llround ((double) x * (double) (1ll << (l.bits - 1)));
            // Clamps at the largest positive code, for example 127 at 8 bits, so a value of +1.0
            // would not wrap.
            v = std::min (v, (1ll << (l.bits - 1)) - 1);
            if (l.unsignedBytes)
                v += 128;
            // Shifting fills the unused low bits with zeros. For 0.5 at 12 bits, llround gives
            // 1024, which is shifted by 4 to 0x4000 in 2 bytes. For -1.0 in 8-bit WAV, -128
            // becomes 0 after the 128 offset.
            putInteger (out, (juce::uint64) (v << (8 * bytes - l.bits)), bytes, l.bigEndian);
        }
    }

    return out.getMemoryBlock();
}

// Builds a whole file image. AIFF gets FORM, COMM and SSND chunks. WAV gets RIFF, RF64 or BW64,
// then an optional ds64 chunk, then fmt and data chunks.
juce::MemoryBlock fileBytes (const Layout& l)
{
    const auto samples = sampleBytes (l);
    juce::MemoryOutputStream out;
    const auto size = (juce::uint32) samples.getSize();

    if (l.aiff)
    {
        const bool compressed = std::strcmp (l.form, "AIFC") == 0;
        // AIFF-C appends a 4-byte compression type and a 2-byte empty name to COMM.
        const juce::uint32 commSize = compressed ? 24 : 18;
        out.write ("FORM", 4);
        // Counts the form type, the COMM header and body, the SSND header, its 8 bytes of offset
        // and block size, and the samples. For 16-bit AIFF this is 4 + 8 + 18 + 16 + 12 = 58.
        out.writeIntBigEndian ((int) (4 + 8 + commSize + 16 + size));
        out.write (l.form, 4);
        out.write ("COMM", 4);
        out.writeIntBigEndian ((int) commSize);
        out.writeShortBigEndian (channels);
        out.writeIntBigEndian (frames);
        out.writeShortBigEndian ((short) l.bits);
        // COMM keeps the rate in a ten-byte field; the test expects it to read back as 48000.
        const juce::uint8 rate48000[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
        out.write (rate48000, 10);
        if (compressed)
        {
            out.write (l.compression, 4);
            out.writeShort (0); // an empty name
        }
        out.write ("SSND", 4);
        out.writeIntBigEndian ((int) (8 + size));
        // Offset and block size are both zero, so the samples start right after them.
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
        // Six samples of any whole byte size are an even count, so no pad byte is needed.
        out << samples;
        return out.getMemoryBlock();
    }

    // The wide forms write -1 in their size fields and keep the real sizes in ds64.
    const bool wide = std::strcmp (l.form, "RIFF") != 0;
    const bool extensible = l.tag == 0xfffe;
    const int bytes = (l.bits + 7) / 8;
    out.write (l.form, 4);
    // "WAVE" + fmt header + fmt body + data header + samples. For 16-bit RIFF this is 4 + 8 + 16 +
    // 8 + 12 = 48.
    out.writeInt (wide ? -1 : (int) (4 + 8 + (extensible ? 40 : 16) + 8 + size));
    out.write ("WAVE", 4);
    if (wide)
    {
        out.write ("ds64", 4);
        // The ds64 body is three 64-bit sizes followed by a 4-byte table count, 28 bytes in all.
        out.writeInt (28);
        out.writeInt64 (0);
        out.writeInt64 (size);
        out.writeInt64 (frames);
        out.writeInt (0);
    }
    out.write ("fmt ", 4);
    // The extensible body is the 16 basic bytes plus a 2-byte extension size and 22 bytes of
    // extension.
    out.writeInt (extensible ? 40 : 16);
    out.writeShort ((short) l.tag);
    out.writeShort (channels);
    out.writeInt (48000);
    // Byte rate and block align. At 16 bits these are 48000 × 3 × 2 = 288000 and 6.
    out.writeInt (48000 * channels * bytes);
    out.writeShort ((short) (channels * bytes));
    out.writeShort ((short) l.bits);
    if (extensible)
    {
        out.writeShort (22);
        out.writeShort ((short) l.bits);
        // Channel mask with the three lowest bits set, one bit per channel.
        out.writeInt (7);
        const juce::uint8 guidTail[14] = { 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        // The subformat identifier begins with the plain tag's code, 1 for integer or 3 for float,
        // followed by the fixed 14 bytes.
        out.writeShort (l.isFloat ? 3 : 1);
        out.write (guidTail, 14);
    }
    out.write ("data", 4);
    out.writeInt (wide ? -1 : (int) size);
    out << samples;
    return out.getMemoryBlock();
}
} // namespace pcm

TEST (PcmFormats, EverySampleLayoutReadsExactly)
{
    using pcm::Layout;
    // Covers unsigned 8-bit WAV, 12 bits in a 16-bit container, extensible headers, RF64 and BW64,
    // big-endian AIFF, and AIFF-C stored as none, little-endian "sowt", fl32 and FL64.
    const Layout layouts[] = {
        { "wav 8", false, "RIFF", 1, "", 8, false, false, true },
        { "wav 16", false, "RIFF", 1, "", 16, false, false, false },
        { "wav 24", false, "RIFF", 1, "", 24, false, false, false },
        { "wav 32", false, "RIFF", 1, "", 32, false, false, false },
        { "wav 12 in 16", false, "RIFF", 1, "", 12, false, false, false },
        { "wav float", false, "RIFF", 3, "", 32, true, false, false },
        { "wav double", false, "RIFF", 3, "", 64, true, false, false },
        { "wav extensible 24", false, "RIFF", 0xfffe, "", 24, false, false, false },
        { "wav extensible float", false, "RIFF", 0xfffe, "", 32, true, false, false },
        { "rf64 16", false, "RF64", 1, "", 16, false, false, false },
        { "bw64 24", false, "BW64", 1, "", 24, false, false, false },
        { "aiff 8", true, "AIFF", 0, "", 8, false, true, false },
        { "aiff 16", true, "AIFF", 0, "", 16, false, true, false },
        { "aiff 24", true, "AIFF", 0, "", 24, false, true, false },
        { "aiff 32", true, "AIFF", 0, "", 32, false, true, false },
        { "aifc none", true, "AIFC", 0, "NONE", 16, false, true, false },
        { "aifc sowt", true, "AIFC", 0, "sowt", 24, false, false, false },
        { "aifc fl32", true, "AIFC", 0, "fl32", 32, true, true, false },
        { "aifc FL64", true, "AIFC", 0, "FL64", 64, true, true, false },
    };

    for (const auto& l : layouts)
    {
        SCOPED_TRACE (l.name);
        qv::PcmAudioFormat format (l.aiff ? qv::PcmAudioFormat::Container::aiff : qv::PcmAudioFormat::Container::wav);
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::MemoryInputStream (pcm::fileBytes (l), true), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        ASSERT_EQ (reader->numChannels, (unsigned int) pcm::channels);
        ASSERT_EQ (reader->lengthInSamples, pcm::frames);

        juce::AudioBuffer<float> b (pcm::channels, pcm::frames);
        ASSERT_TRUE (reader->read (&b, 0, pcm::frames, 0, true, true));
        for (int i = 0; i < pcm::frames; ++i)
            for (int c = 0; c < pcm::channels; ++c)
            {
                // Every value is a whole number of steps at every size, so the reads are exact.
                EXPECT_EQ (b.getSample (c, i), pcm::values[i * pcm::channels + c]) << c << " " << i;
            }
    }
}

TEST (PcmFormats, HeadersThatCannotBeReadAreRefused)
{
    // A memory stream that owns a copy of the bytes is handed to the format. The lambda returns
    // true when no reader comes back.
    const auto refuses = [] (bool aiff, juce::MemoryBlock bytes)
    {
        qv::PcmAudioFormat format (aiff ? qv::PcmAudioFormat::Container::aiff : qv::PcmAudioFormat::Container::wav);
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
        return reader == nullptr;
    };

    const pcm::Layout wav16 { "", false, "RIFF", 1, "", 16, false, false, false };
    const pcm::Layout aiff16 { "", true, "AIFC", 0, "NONE", 16, false, true, false };
    // Both baseline images must open, so each refusal below comes from the one field it changes.
    EXPECT_FALSE (refuses (false, pcm::fileBytes (wav16)));
    EXPECT_FALSE (refuses (true, pcm::fileBytes (aiff16)));

    auto tag = wav16;
    tag.tag = 2; // ADPCM
    EXPECT_TRUE (refuses (false, pcm::fileBytes (tag)));

    auto floats = wav16;
    floats.tag = 3; // float samples of 16 bits do not exist
    EXPECT_TRUE (refuses (false, pcm::fileBytes (floats)));

    auto compression = aiff16;
    // Only the AIFF-C compression type differs from aiff16.
    compression.compression = "ima4";
    EXPECT_TRUE (refuses (true, pcm::fileBytes (compression)));

    // Cut inside the header, and no data chunk at all.
    auto cut = pcm::fileBytes (wav16);
    // 30 bytes is the 12-byte RIFF header, the 8-byte fmt header and 10 of the 16 fmt body bytes.
    cut.setSize (30);
    EXPECT_TRUE (refuses (false, cut));
    // Twelve bytes: the form header alone, with no fmt, COMM or data chunk after it.
    EXPECT_TRUE (refuses (false, juce::MemoryBlock ("RIFF\0\0\0\0WAVE", 12)));
    EXPECT_TRUE (refuses (true, juce::MemoryBlock ("FORM\0\0\0\0AIFF", 12)));

    // Cut inside the data: the header opens, the read fails.
    auto short16 = pcm::fileBytes (wav16);
    // The header still claims 12 data bytes but only 10 remain. The reader opens with 2 frames,
    // and the read then fails for lack of the last sample.
    short16.setSize (short16.getSize() - 2);
    qv::PcmAudioFormat format (qv::PcmAudioFormat::Container::wav);
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (short16, true), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> b (pcm::channels, pcm::frames);
    EXPECT_FALSE (reader->read (&b, 0, pcm::frames, 0, true, true));
}
