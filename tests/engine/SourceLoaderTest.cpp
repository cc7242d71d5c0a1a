/*
 * Exercises the source loader at two levels: the static decode path (SourceLoader::decodeFile and
 * free helpers for names, messages, sample cleanup and size checks), and the threaded loader that
 * queues per-deck requests and posts results back to the message thread. Fixture files are written
 * into a scratch folder, some of them by external encoders; when an encoder is not installed, the
 * tests that need it skip. The asynchronous tests attach a Received recorder to the loader's three
 * handlers and pump the message loop until the expected results arrive. The lifetime tests pass in
 * a custom decode function that stalls or watches a decode, to check that superseding, stop
 * requests and destruction end work promptly and that no handler runs after the loader is gone.
 */
#include "engine/SourceLoader.h"
#include "engine/SourceAudio.h"
#include "engine/WaveformData.h"

#include "engine/AudioFixtures.h"
#include "platform/Clock.h"
#include "platform/UnfinishedWorkers.h"
#include "support/MessagePump.h"
#include "support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using qv::SourceLoader;
using qv::test::ScratchFolder;

// The user text expected when no reader accepts a file with an extension the loader does not read,
// as for notes.txt below; a .wav that fails gets damaged("WAV") instead.
const juce::String couldNotDecode = "Could not decode this file.\nTry WAV, AIFF, FLAC or MP3.";

/** What a file of a format the loader reads, that it could not decode, is answered with. */
juce::String damaged (const char* format)
{
    // For example, damaged("AIFF") gives the text for AIFF; the format word is spliced in
    // unchanged.
    return "This " + juce::String (format) + " file is damaged and could not be decoded.";
}

using qv::test::pumpFor;
using qv::test::pumpUntil;

// Everything one decodeFile call hands back: its return flag, the decoded buffer and rate, and the
// result record holding any message texts.
struct Decoded
{
    bool ok = false;
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    SourceLoader::Result result;
};

class SourceLoaderTest : public ::testing::Test
{
protected:
    // Both overloads go through the path string, so a test may pass a File or a raw path,
    // including an empty one.
    Decoded decode (const juce::File& file) { return decode (file.getFullPathName()); }

    Decoded decode (const juce::String& path)
    {
        Decoded d;
        // The buffer, rate and result are filled through references. On failure ok is false and
        // the result carries userMessage and logDetail.
        d.ok = SourceLoader::decodeFile (path, d.buffer, d.rate, d.result);
        return d;
    }

    // Writes a sine fixture of the given layout into the scratch folder. A failed write is only a
    // non-fatal expectation, and the File is still returned, so a later decode fails visibly.
    juce::File wav (const juce::String& name, int channels, int frames, double rate, int bits = 16)
    {
        const auto f = scratch.file (name);
        EXPECT_TRUE (qv::test::writeWav (f, qv::test::sineBuffer (channels, frames, rate), rate, bits));
        return f;
    }

    // Checks a failed decode: the flag must be false and both texts must match exactly, so any
    // change in wording breaks these tests.
    static void expectFailure (const Decoded& d, const juce::String& user, const juce::String& detail)
    {
        EXPECT_FALSE (d.ok);
        EXPECT_EQ (d.result.userMessage, user);
        EXPECT_EQ (d.result.logDetail, detail);
    }

    // Starts JUCE's message system, which the loader's posting and pumpUntil need. Members are
    // destroyed in reverse order, so this outlives both the loader and the scratch folder.
    juce::ScopedJuceInitialiser_GUI juce;
    ScratchFolder scratch;
    // A default-constructed loader shared by the TEST_F cases; its default thread name is checked
    // in LoadsThenAnalysesOnTheMessageThread.
    SourceLoader loader;
};

//==============================================================================
TEST (SourceLoaderHelpers, SourceNames)
{
    // sourceNameForPath drops the folder and only the last extension. "loop.final.wav" keeps
    // "loop.final", a name that is only ".wav" is kept whole, a dot in a folder name is ignored,
    // and an empty path gives an empty name.
    struct { const char* path; const char* name; } cases[] = {
        { "/music/loop.final.wav", "loop.final" }, { "/music/.wav", ".wav" }, { "/music.d/song", "song" },
        { "song.MP3", "song" },                    { "/music/plain", "plain" }, { "", "" },
    };

    for (auto c : cases)
        EXPECT_EQ (qv::sourceNameForPath (c.path), c.name) << c.path;
}

TEST (SourceLoaderHelpers, TooLongMessageShowsMinutesWithOneDecimal)
{
    // 1200.1 s is 20.0017 min, printed with one decimal as 20.0, so a file just over the limit
    // still reads 20.0. 1290 s is exactly 21.5 min.
    EXPECT_EQ (qv::tooLongMessage (1200.1),
               "This file is too long (20.0 min).\norvek Tornadisk accepts sources up to 20 minutes.");
    EXPECT_EQ (qv::tooLongMessage (1290.0),
               "This file is too long (21.5 min).\norvek Tornadisk accepts sources up to 20 minutes.");
}

TEST (SourceLoaderHelpers, NonFiniteSamplesAreSilenced)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The NaN and both infinities must become 0. The smallest denormal and a large finite value
    // must pass untouched, so only non-finite values are replaced.
    float x[] = { 0.5f, std::nanf (""), inf, -inf, -0.25f, std::numeric_limits<float>::denorm_min(), 3.0e38f };
    qv::silenceNonFinite (x, 7);
    const float expected[] = { 0.5f, 0.0f, 0.0f, 0.0f, -0.25f, std::numeric_limits<float>::denorm_min(), 3.0e38f };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (x[i], expected[i]) << i;
}

TEST (SourceLoaderHelpers, DeclaredDataMustFitTheFile)
{
    // Each row is frames, channels, bits per sample, file size and the expected verdict. 100
    // frames of 2 channels at 16 bits need 100*2*2 = 400 bytes, so a 400-byte file fits and 399
    // does not. 100 mono 24-bit frames need exactly 300 bytes. A billion stereo frames cannot fit
    // in 1000 bytes.
    struct { juce::int64 frames; int channels, bits; juce::int64 bytes; bool tooMuch; } cases[] = {
        { 100, 2, 16, 444, false },     // 400 bytes of audio and a header
        { 100, 2, 16, 400, false },
        { 100, 2, 16, 399, true },
        { 100, 1, 24, 300, false },
        { 1000000000, 2, 16, 1000, true },
        { 10, 1, 0, 0, false },         // no frame size: nothing to compare
    };

    for (auto c : cases)
        EXPECT_EQ (qv::declaresMoreThanFileHolds (c.frames, c.channels, c.bits, c.bytes), c.tooMuch) << c.frames << " " << c.bytes;
}

//==============================================================================
TEST_F (SourceLoaderTest, CanLoadByExtension)
{
    // No file exists at these paths, so the answer comes from the extension alone,
    // case-insensitively ("MP3"). No extension, a dot only in the folder name, .m4a and an empty
    // path are all refused.
    struct { const char* path; bool ok; } cases[] = {
        { "/music/song.MP3", true }, { "/music/song", false }, { "/music.d/song", false }, { "/music/track.bwf", true },
        { "/a/b.flac", true },       { "/a/b.ogg", true },     { "/a/b.opus", true },      { "/a/b.aiff", true },
        { "/a/b.aif", true },        { "/a/b.wav", true },     { "/a/b.m4a", false },      { "", false },
    };

    for (auto c : cases)
        EXPECT_EQ (SourceLoader::canLoad (c.path), c.ok) << c.path;
}

TEST_F (SourceLoaderTest, DecodesWavInEveryLayout)
{
    struct Case
    {
        const char* name;
        int channels, bits;
        double rate;
    };

    // Named cases cover a .bwf file name and rates other than 44.1 kHz.
    std::vector<Case> cases { { "broadcast.bwf", 2, 16, 44100.0 }, { "rate22.wav", 1, 32, 22050.0 }, { "rate96.wav", 2, 24, 96000.0 } };
    const char* const names[] = { "c1.wav", "c2.wav", "c3.wav", "c4.wav", "c5.wav", "c6.wav", "c7.wav", "c8.wav", "c9.wav", "c10.wav" };
    const int depths[] = { 16, 24, 32 };
    // Adds one file per channel count from 1 to 10, with channels % 3 picking the depth: 1 channel
    // gets 24 bits, 2 gets 32 and 3 gets 16, so each depth is met with several channel counts.
    for (int channels = 1; channels <= 10; ++channels)
        cases.push_back ({ names[channels - 1], channels, depths[channels % 3], 44100.0 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int frames = 3000;
        const auto original = qv::test::sineBuffer (c.channels, frames, c.rate, 100.0);
        const auto file = scratch.file (c.name);
        ASSERT_TRUE (qv::test::writeWav (file, original, c.rate, c.bits));

        const auto d = decode (file);
        ASSERT_TRUE (d.ok) << d.result.logDetail;
        EXPECT_EQ (d.rate, c.rate);
        // Files with more than eight channels come back with eight, so c9 and c10 expect 8.
        EXPECT_EQ (d.buffer.getNumChannels(), std::min (c.channels, 8));
        EXPECT_EQ (d.buffer.getNumSamples(), frames);
        EXPECT_TRUE (d.result.userMessage.isEmpty());

        // 16-bit files are quantised in steps of 1/32768; 24- and 32-bit files must agree to
        // within 1e-6.
        const float tolerance = c.bits == 16 ? 1.0f / 32768.0f : 1.0e-6f;
        // Every 101st frame is compared, which spreads the checks over all 3000 frames.
        for (int ch = 0; ch < d.buffer.getNumChannels(); ++ch)
            for (int i = 0; i < frames; i += 101)
                EXPECT_NEAR (d.buffer.getSample (ch, i), original.getSample (ch, i), tolerance) << ch << " " << i;
    }
}

TEST_F (SourceLoaderTest, NonFiniteSamplesLoadAsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    // A ramp of 0.01*i on both channels, written as 32-bit float so the untouched samples keep
    // their values.
    auto b = qv::test::makeBuffer (2, 100, [] (int, int i) { return 0.01f * (float) i; });
    b.setSample (0, 10, std::nanf (""));
    b.setSample (1, 20, inf);
    b.setSample (1, 21, -inf);
    const auto file = scratch.file ("nan.wav");
    ASSERT_TRUE (qv::test::writeWav (file, b, 44100.0, 32));

    const auto d = decode (file);
    ASSERT_TRUE (d.ok);
    EXPECT_EQ (d.buffer.getSample (0, 10), 0.0f);
    EXPECT_EQ (d.buffer.getSample (1, 20), 0.0f);
    EXPECT_EQ (d.buffer.getSample (1, 21), 0.0f);
    // A neighbour survives: frame 11 still reads 0.11 after frame 10 was silenced.
    EXPECT_EQ (d.buffer.getSample (0, 11), 0.11f);
}

TEST_F (SourceLoaderTest, DecodesAiff)
{
    const int frames = 44100;
    const auto aiff = scratch.file ("tone.aiff");
    const auto original = qv::test::sineBuffer (2, frames, 44100.0);
    // Written as 24-bit AIFF, so the right channel checked below must match within 1e-6.
    ASSERT_TRUE (qv::test::writeAiff (aiff, original, 44100.0, 24));

    const auto d = decode (aiff);
    ASSERT_TRUE (d.ok) << d.result.logDetail;
    EXPECT_EQ (d.buffer.getNumSamples(), frames);
    for (int i = 0; i < frames; i += 997)
        EXPECT_NEAR (d.buffer.getSample (1, i), original.getSample (1, i), 1.0e-6f);
}

// One compressed format: the encoder program to run, the fixture file name, the rate the decoded
// file must report, and how many frames past the expected length are allowed.
struct CompressedCase
{
    const char* encoder;
    const char* file;
    double expectedRate;
    int frameSlack; // encoder delay and padding the format keeps
};

// Parameterised over CompressedCase; it inherits the fixture, so decode, wav and scratch are
// available.
class CompressedDecoding : public SourceLoaderTest, public ::testing::WithParamInterface<CompressedCase>
{
};

TEST_P (CompressedDecoding, KeepsRateChannelsLengthAndSignal)
{
    const auto& c = GetParam();
    // Fixtures come from external encoders found on the system. Without the encoder, the case is
    // skipped rather than failed.
    if (qv::test::findProgram (c.encoder).isEmpty())
        GTEST_SKIP() << c.encoder << " is not installed, so no " << c.file << " fixture can be made";

    const double rate = 44100.0;
    const int frames = 44100;
    const auto source = wav ("tone.wav", 2, frames, rate);
    const auto target = scratch.file (c.file);
    ASSERT_TRUE (qv::test::encode (c.encoder, source, target));

    const auto d = decode (target);
    ASSERT_TRUE (d.ok) << d.result.logDetail;
    EXPECT_EQ (d.rate, c.expectedRate);
    EXPECT_EQ (d.buffer.getNumChannels(), 2);

    // Scales the input length to the decoded rate. For opus, 44100 * 48000 / 44100 gives 48000
    // expected frames; for the other formats it stays 44100.
    const int expectedFrames = (int) std::lround (frames * c.expectedRate / rate);
    // The decoded length must lie between the expected frame count and that count plus frameSlack.
    EXPECT_GE (d.buffer.getNumSamples(), expectedFrames);
    EXPECT_LE (d.buffer.getNumSamples(), expectedFrames + c.frameSlack);

    // The 440 Hz and 880 Hz sines (RMS 0.354) come through the codec.
    const int n = d.buffer.getNumSamples();
    // RMS is measured over the middle half, from n/4 for n/2 samples, leaving out the first and
    // last quarter.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (d.buffer.getRMSLevel (ch, n / 4, n / 2), 0.3536f, 0.02f) << ch;
}

// The name generator turns each fixture's extension into the test name suffix, for example
// "tone.flac" becomes "flac".
INSTANTIATE_TEST_SUITE_P (Formats, CompressedDecoding,
                          ::testing::Values (CompressedCase { "flac", "tone.flac", 44100.0, 0 },
                                             CompressedCase { "oggenc", "tone.ogg", 44100.0, 0 },
                                             CompressedCase { "opusenc", "tone.opus", 48000.0, 0 },
                                             CompressedCase { "lame", "tone.mp3", 44100.0, 0 }),
                          [] (const auto& info) { return juce::File (info.param.file).getFileExtension().substring (1).toStdString(); });

TEST_F (SourceLoaderTest, Mp3LoadsWithFfmpegsLengthAndSamplesAtEveryRate)
{
    const auto lame = qv::test::findProgram ("lame"), ffmpeg = qv::test::findProgram ("ffmpeg");
    if (lame.isEmpty() || ffmpeg.isEmpty())
        GTEST_SKIP() << "lame or ffmpeg is not installed";

    // MPEG-2.5 (8 to 12 kHz), MPEG-2 (16 to 24 kHz) and MPEG-1 (32 to 48 kHz), as lame writes
    // them: with a LAME header stating the encoder delay and padding, which are not audio.
    struct Case { double rate; const char* lameRate; };
    // lameRate is the --resample argument in kHz as lame takes it; rate is what the decoded file
    // must report.
    const Case cases[] = { { 8000.0, "8" },   { 11025.0, "11.025" }, { 12000.0, "12" },
                           { 16000.0, "16" }, { 22050.0, "22.05" },  { 24000.0, "24" },
                           { 32000.0, "32" }, { 44100.0, "44.1" },   { 48000.0, "48" } };

    // Every file is encoded first and ffmpeg decodes them all at once: its start-up is slow.
    const auto framesAt = [] (double rate) { return (int) (rate * 0.7) + 17; };
    // Each case's files share one stem, for example "44.1.wav", "44.1.mp3" and "44.1.f32".
    const auto name = [] (const Case& c, const char* extension) { return juce::String (c.lameRate) + extension; };
    // One ffmpeg child process per case. All are started before any is awaited.
    std::vector<std::unique_ptr<juce::ChildProcess>> decoders;

    for (const auto& c : cases)
    {
        const auto source = wav (name (c, ".wav"), 2, framesAt (c.rate), c.rate);
        const auto mp3 = scratch.file (name (c, ".mp3"));
        // lame resamples the 2-channel WAV to the case's rate while encoding it. framesAt gives,
        // for example, 44100 * 0.7 + 17 = 30887 frames at 44.1 kHz.
        ASSERT_TRUE (qv::test::runProgram ({ lame, "--quiet", "--resample", c.lameRate, source.getFullPathName(), mp3.getFullPathName() }));

        decoders.push_back (std::make_unique<juce::ChildProcess>());
        // ffmpeg writes raw interleaved 32-bit little-endian floats with no header; this is the
        // reference the loader's output is compared with.
        ASSERT_TRUE (decoders.back()->start ({ ffmpeg, "-v", "error", "-nostdin", "-i", mp3.getFullPathName(), "-f", "f32le",
                                               "-c:a", "pcm_f32le", scratch.file (name (c, ".f32")).getFullPathName() }, 0));
    }

    // Each reference decoder gets up to 60 s and must exit with code 0 before any comparison
    // starts.
    for (auto& d : decoders)
        ASSERT_TRUE (d->waitForProcessToFinish (60000) && d->getExitCode() == 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const int frames = framesAt (c.rate);
        const auto mp3 = scratch.file (name (c, ".mp3"));
        const auto raw = scratch.file (name (c, ".f32"));

        juce::MemoryBlock theirs;
        ASSERT_TRUE (raw.loadFileAsData (theirs));
        const auto* expected = static_cast<const float*> (theirs.getData());
        // Raw stereo floats take 2 * 4 bytes per frame, so 247096 bytes give 30887 frames.
        const int expectedFrames = (int) (theirs.getSize() / (2 * sizeof (float)));

        const auto d = decode (mp3);
        ASSERT_TRUE (d.ok) << d.result.logDetail;
        EXPECT_EQ (d.rate, c.rate);
        ASSERT_EQ (d.buffer.getNumChannels(), 2);
        // Together with the next check, the loader's length must equal both ffmpeg's length and
        // the encoder's input length exactly.
        EXPECT_EQ (d.buffer.getNumSamples(), expectedFrames);
        EXPECT_EQ (d.buffer.getNumSamples(), frames); // the encoder's input, to the frame

        // The largest absolute difference over every sample of both channels, read from ffmpeg's
        // interleaved data at index 2*i + ch.
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < std::min (expectedFrames, d.buffer.getNumSamples()); ++i)
                worst = std::max (worst, std::abs (d.buffer.getSample (ch, i) - expected[2 * i + ch]));

        EXPECT_LT (worst, 1.0e-4f);
    }
}

TEST_F (SourceLoaderTest, BrokenFilesGiveTheirTexts)
{
    const auto junk = scratch.file ("junk.wav");
    // A 17-character phrase repeated 200 times gives 3400 bytes of text under a .wav name. No
    // reader accepts it, yet the user text names WAV, unlike notes.txt below, which gets the same
    // log line.
    junk.replaceWithText (juce::String::repeatedString ("not audio at all ", 200));

    const auto empty = scratch.file ("empty.wav");
    // A valid header with zero frames, which must fail as empty rather than load.
    ASSERT_TRUE (qv::test::writeWav (empty, juce::AudioBuffer<float> (2, 0), 44100.0));

    const auto folder = scratch.file ("folder.wav");
    // A directory whose name ends in .wav, so its extension alone would pass canLoad.
    folder.createDirectory();

    const auto missing = scratch.file ("missing.wav").getFullPathName();
    const auto unknown = scratch.file ("notes.txt");
    unknown.replaceWithText ("hello");

    expectFailure (decode (junk), damaged ("WAV"), "No audio format reader accepted " + junk.getFullPathName());
    expectFailure (decode (empty), "This file contains no audio.", "Empty stream in " + empty.getFullPathName());
    expectFailure (decode (folder), "This is a folder, not an audio file.\nChoose an audio file inside it.",
                   "Rejected folder " + folder.getFullPathName());
    expectFailure (decode (missing), "File not found.", "Missing file: " + missing);
    // An empty path counts as missing, and its log text ends right after the colon.
    expectFailure (decode (juce::String()), "File not found.", "Missing file: ");
    expectFailure (decode (unknown), couldNotDecode, "No audio format reader accepted " + unknown.getFullPathName());
}

TEST_F (SourceLoaderTest, TruncatedFilesFailInsteadOfLoadingZeros)
{
    enum class Kind { wav, aiff, flac };

    // One truncation: either cutBytes are removed from the end, or, when keepBytes is non-zero,
    // the file is cut down to keepBytes.
    struct Case
    {
        const char* name;
        Kind kind;
        int cutBytes;
        int keepBytes = 0; // when set, the file is cut down to this many bytes instead
    };

    // A few bytes (less than the header, so the file still holds what it declares minus a
    // little), and half the file. A FLAC file cut inside its last frame, inside its frames,
    // and inside the padding before its first frame.
    const Case cases[] = { { "a.wav", Kind::wav, 10 },   { "b.wav", Kind::wav, 100000 },
                           { "c.aiff", Kind::aiff, 10 }, { "d.aiff", Kind::aiff, 100000 },
                           { "e.flac", Kind::flac, 10 }, { "f.flac", Kind::flac, 0, 30000 },
                           { "g.flac", Kind::flac, 0, 4000 } };

    // FLAC cases need the flac encoder. Without it they are skipped one by one, while the WAV and
    // AIFF cases still run.
    const bool haveFlac = qv::test::findProgram ("flac").isNotEmpty();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.kind == Kind::flac && ! haveFlac)
            continue;

        const auto file = scratch.file (c.name);
        // 50000 stereo frames at 16 bits take 200000 bytes of audio, so cutting 100000 bytes
        // leaves about half.
        const auto b = qv::test::sineBuffer (2, 50000, 44100.0);

        if (c.kind == Kind::flac)
        {
            const auto source = scratch.file ("flac-source.wav");
            ASSERT_TRUE (qv::test::writeWav (source, b, 44100.0));
            ASSERT_TRUE (qv::test::encode ("flac", source, file));
            // Checked before cutting, so a later failure comes from the truncation and not from
            // the encode.
            ASSERT_TRUE (decode (file).ok); // whole, it loads
        }
        else
        {
            ASSERT_TRUE (c.kind == Kind::aiff ? qv::test::writeAiff (file, b, 44100.0) : qv::test::writeWav (file, b, 44100.0));
        }

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // The file must be larger than what is cut or kept, or the truncation would not shorten
        // it.
        ASSERT_GT (bytes.getSize(), (size_t) std::max (c.cutBytes, c.keepBytes));
        // For example, b.wav loses 100000 bytes from its end, while f.flac is set to exactly 30000
        // bytes.
        bytes.setSize (c.keepBytes > 0 ? (size_t) c.keepBytes : bytes.getSize() - (size_t) c.cutBytes);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        // Every truncation, however small, must fail with its format's damaged-file text and a
        // read-failure log line.
        expectFailure (decode (file), damaged (c.kind == Kind::wav ? "WAV" : c.kind == Kind::aiff ? "AIFF" : "FLAC"),
                       "Read failed in " + file.getFullPathName());
    }
}

TEST_F (SourceLoaderTest, FlacWithoutItsLengthInTheHeaderStillLoads)
{
    if (qv::test::findProgram ("flac").isEmpty())
        GTEST_SKIP() << "flac is not installed";

    // A stream header that leaves the length open makes the reader scan the file to its end
    // before reading: running dry there is no sign of a cut file.
    const auto source = scratch.file ("open.wav");
    const auto original = qv::test::sineBuffer (2, 50000, 44100.0);
    ASSERT_TRUE (qv::test::writeWav (source, original, 44100.0));
    const auto file = scratch.file ("open.flac");
    ASSERT_TRUE (qv::test::encode ("flac", source, file));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // Works on the raw bytes: the 4-byte "fLaC" marker, then a 4-byte metadata block header, so
    // the block body begins at offset 8.
    auto* header = static_cast<juce::uint8*> (bytes.getData());
    ASSERT_EQ (std::memcmp (header, "fLaC", 4), 0);
    ASSERT_EQ (header[4] & 0x7f, 0); // the stream information block comes first
    // Its total sample count: the low 4 bits of byte 13 and bytes 14 to 17 of the block.
    header[8 + 13] &= 0xf0;
    // Clears bytes 14 to 17. With the 4 bits cleared above, the whole 36-bit sample count is zero,
    // which FLAC uses for an unknown length.
    std::fill (header + 8 + 14, header + 8 + 18, (juce::uint8) 0);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto d = decode (file);
    ASSERT_TRUE (d.ok) << d.result.logDetail;
    // All 50000 frames must still come back, and the last one must match the original within one
    // 16-bit step.
    ASSERT_EQ (d.buffer.getNumSamples(), 50000);
    EXPECT_NEAR (d.buffer.getSample (1, 49999), original.getSample (1, 49999), 1.0f / 32768.0f);
}

TEST_F (SourceLoaderTest, OggVorbisInsideAWavFileLoads)
{
    if (qv::test::findProgram ("oggenc").isEmpty())
        GTEST_SKIP() << "oggenc is not installed";

    // The WAV reader hands a file whose format tag says Ogg Vorbis to the Ogg Vorbis reader:
    // compressed data, so the file holds far fewer bytes than 16-bit samples would take.
    const int frames = 44100;
    const auto source = wav ("plain.wav", 2, frames, 44100.0);
    const auto ogg = scratch.file ("plain.ogg");
    ASSERT_TRUE (qv::test::encode ("oggenc", source, ogg));
    juce::MemoryBlock vorbis;
    ASSERT_TRUE (ogg.loadFileAsData (vorbis));

    // Builds a minimal RIFF/WAVE by hand. The RIFF size counts "WAVE" (4), the fmt chunk header
    // (8) and body (16), the data chunk header (8), and the Vorbis bytes.
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (4 + 8 + 16 + 8 + vorbis.getSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) 0x674f); // Ogg Vorbis, mode 1
    // After the format tag: 2 channels, a rate of 44100, byte rate and block align left at 0, and
    // 16 bits per sample.
    out.writeShort (2);
    out.writeInt (44100);
    out.writeInt (0);
    out.writeShort (0);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) vorbis.getSize());
    // The data chunk carries the whole .ogg file unchanged.
    out.write (vorbis.getData(), vorbis.getSize());

    const auto file = scratch.file ("vorbis.wav");
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));

    const auto d = decode (file);
    ASSERT_TRUE (d.ok) << d.result.logDetail;
    EXPECT_EQ (d.rate, 44100.0);
    // Length and level must match the original 44100-frame stereo sine.
    EXPECT_EQ (d.buffer.getNumSamples(), frames);
    EXPECT_NEAR (d.buffer.getRMSLevel (0, frames / 4, frames / 2), 0.3536f, 0.02f);
}

TEST_F (SourceLoaderTest, CraftedHeadersCannotForceHugeAllocations)
{
    // A WAV whose data chunk claims almost 4 GB at 4 MHz (268 s, so not too long) in a file
    // of a few kilobytes.
    const auto wavFile = wav ("crafted.wav", 2, 1000, 44100.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wavFile.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    const auto chunk = [&] (const char* id)
    {
        // Walks the chunks from offset 12, past "RIFF", its size and "WAVE". Each step skips the
        // 8-byte chunk header plus the little-endian size stored at i + 4. Returns the chunk
        // header, or null if the id never appears.
        for (size_t i = 12; i + 8 <= bytes.getSize(); i += 8 + (size_t) juce::ByteOrder::littleEndianInt (data + i + 4))
            if (std::memcmp (data + i, id, 4) == 0)
                return data + i;
        return (char*) nullptr;
    };

    auto* fmt = chunk ("fmt ");
    auto* dataChunk = chunk ("data");
    ASSERT_NE (fmt, nullptr);
    ASSERT_NE (dataChunk, nullptr);
    // Writes v little-endian, lowest byte first.
    const auto put32 = [] (char* at, juce::uint32 v) { for (int i = 0; i < 4; ++i) at[i] = (char) (v >> (8 * i)); };
    // fmt + 12 skips the 8-byte chunk header, the 2-byte format tag and the 2-byte channel count.
    put32 (fmt + 12, 4000000);      // sample rate
    // 0xfffffff0 bytes of 16-bit stereo at 4 MHz is 4294967280 / 16000000, about 268 s. That is
    // under the 20-minute limit, so the length check alone cannot reject it.
    put32 (dataChunk + 4, 0xfffffff0); // data size
    ASSERT_TRUE (wavFile.replaceWithData (bytes.getData(), bytes.getSize()));
    expectFailure (decode (wavFile), damaged ("WAV"), "Read failed in " + wavFile.getFullPathName());

    // A FLAC stream header that declares 20 minutes of 8 channels at 655,350 Hz, and no audio.
    juce::MemoryOutputStream flac;
    flac.write ("fLaC", 4);
    const juce::uint8 block[] = { 0x80, 0x00, 0x00, 0x22 }; // last block, STREAMINFO, 34 bytes
    flac.write (block, 4);
    juce::uint8 info[34] = {};
    info[0] = 0x10; info[1] = 0x00; info[2] = 0x10; info[3] = 0x00; // block sizes 4096
    // STREAMINFO stores the rate, channels - 1 and bits - 1 in 20, 3 and 5 bits, then a 36-bit
    // total sample count. Here the total is 1200 s * 655350 Hz = 786420000 frames.
    const juce::uint64 rate = 655350, channelsMinus1 = 7, bitsMinus1 = 15, total = 1200ull * 655350ull;
    // Shifting by 44, 41 and 36 packs those fields top-down into one 64-bit value, which the loop
    // below writes big-endian into bytes 10 to 17 of the block.
    const juce::uint64 packed = (rate << 44) | (channelsMinus1 << 41) | (bitsMinus1 << 36) | total;
    for (int i = 0; i < 8; ++i)
        info[10 + i] = (juce::uint8) (packed >> (56 - 8 * i));
    flac.write (info, 34);
    const auto flacFile = scratch.file ("crafted.flac");
    ASSERT_TRUE (flacFile.replaceWithData (flac.getData(), flac.getDataSize()));

    // Only a header exists, but the declared 786420000 frames of 8 channels sit within the
    // 20-minute limit, so the refusal must come from the memory check, leaving the buffer empty.
    const auto d = decode (flacFile);
    EXPECT_FALSE (d.ok);
    EXPECT_EQ (d.result.userMessage, "Not enough memory to load this file.");
    EXPECT_EQ (d.result.logDetail, "Refused 786420000 frames of 8 channels in " + flacFile.getFullPathName());
    EXPECT_EQ (d.buffer.getNumSamples(), 0);
}

TEST_F (SourceLoaderTest, ADecodeToldToStopGivesUpWithoutAText)
{
    const auto file = wav ("stop.wav", 2, 200000, 44100.0);
    int asked = 0;
    Decoded d;
    // The stop predicate counts its calls. The first returns false (1 > 1 fails) and the second
    // returns true, so one block is read before the decode gives up.
    d.ok = SourceLoader::decodeFile (file.getFullPathName(), d.buffer, d.rate, d.result, [&asked] { return ++asked > 1; });
    EXPECT_FALSE (d.ok);
    EXPECT_EQ (asked, 2); // asked before each block: the first went ahead, the second stopped
    // A stopped decode is not reported as an error: both texts stay empty.
    EXPECT_TRUE (d.result.userMessage.isEmpty());
    EXPECT_TRUE (d.result.logDetail.isEmpty());
}

TEST_F (SourceLoaderTest, TwentyMinutesLoadAndNoMore)
{
    // A tiny rate keeps these small: 100 frames per second.
    const auto exact = wav ("exact.wav", 1, 120000, 100.0);
    // 120000 frames at 100 Hz is 1200 s, exactly 20 minutes. 120010 frames is 1200.1 s, which the
    // message still shows as 20.0.
    const auto over = wav ("over.wav", 1, 120010, 100.0);

    const auto ok = decode (exact);
    EXPECT_TRUE (ok.ok);
    EXPECT_EQ (ok.buffer.getNumSamples(), 120000);

    expectFailure (decode (over), "This file is too long (20.0 min).\norvek Tornadisk accepts sources up to 20 minutes.",
                   "Rejected long file " + over.getFullPathName());
}

//==============================================================================
struct Received
{
    // Every Result the loader delivered, split by handler, in arrival order.
    std::vector<SourceLoader::Result> loaded, analysed, failed;

    // Binds the three handlers to this object, which must outlive every message the loader may
    // still deliver to them.
    void attach (SourceLoader& loader)
    {
        loader.onLoaded = [this] (const SourceLoader::Result& r) { loaded.push_back (r); };
        loader.onAnalysed = [this] (const SourceLoader::Result& r) { analysed.push_back (r); };
        loader.onFailed = [this] (const SourceLoader::Result& r) { failed.push_back (r); };
    }

    // The count of all results, used to prove that a failure came alone.
    size_t total() const { return loaded.size() + analysed.size() + failed.size(); }
};

TEST_F (SourceLoaderTest, LoadsThenAnalysesOnTheMessageThread)
{
    Received got;
    got.attach (loader);
    EXPECT_EQ (loader.getThreadName(), "orvek loader");

    const auto file = wav ("loop.final.wav", 2, 44100 * 3, 44100.0);
    // Deck 1. The first request on a fresh loader gets token 1.
    const auto token = loader.request (file.getFullPathName(), 1);
    EXPECT_EQ (token, 1);
    // The analysis follows the load, so once it arrives both results are in.
    ASSERT_TRUE (pumpUntil ([&] { return got.analysed.size() == 1; }));
    EXPECT_EQ (qv::test::threadsNamed ("orvek loader"), 1) << "the system keeps the thread's name";

    ASSERT_EQ (got.loaded.size(), 1u);
    const auto& loaded = got.loaded[0];
    EXPECT_EQ (loaded.deck, 1);
    EXPECT_EQ (loaded.token, token);
    EXPECT_EQ (loaded.path, file.getFullPathName());
    ASSERT_NE (loaded.source, nullptr);
    EXPECT_EQ (loaded.source->name, "loop.final");
    EXPECT_EQ (loaded.source->numChannels, 2);
    // levels[0] holds every one of the 132300 frames.
    EXPECT_EQ (loaded.source->levels[0].length, 44100 * 3);
    ASSERT_NE (loaded.waveform, nullptr);
    // The load result carries the source and waveform but no analysis. The analysed result below
    // reuses the same source and waveform pointers and adds the analysis.
    EXPECT_EQ (loaded.analysis, nullptr);
    EXPECT_GT (loaded.loadSeconds, 0.0);

    const auto& analysed = got.analysed[0];
    EXPECT_EQ (analysed.source, loaded.source);
    EXPECT_EQ (analysed.waveform, loaded.waveform);
    ASSERT_NE (analysed.analysis, nullptr);
    EXPECT_FALSE (analysed.analysis->cancelled);
    EXPECT_TRUE (got.failed.empty());
    // The thread posts the analysis, then ends the request: the message can come first.
    EXPECT_TRUE (pumpUntil ([&] { return ! loader.isBusy(); }));
}

TEST_F (SourceLoaderTest, LoadTimeIsReadFromThePlatformClock)
{
    // A clock that moves on by a quarter of a second each time it is read: the loader reads it
    // once when decoding starts and once when the waveform is built.
    struct SteppingClock final : qv::platform::ClockSource
    {
        // ticks and milliseconds advance the same counter, so any read moves the clock on by 250
        // ms.
        std::int64_t ticks() const noexcept override { return (std::int64_t) milliseconds(); }
        std::int64_t ticksPerSecond() const noexcept override { return 1000; }
        // Returns 250, 500 and so on for successive reads: a start of 250 and an end of 500 give a
        // load time of 0.25 s.
        double milliseconds() const noexcept override { return 250.0 * (double) ++reads; }
        mutable std::atomic<int> reads { 0 };
    } clock;

    Received got;
    got.attach (loader);
    const auto file = wav ("timed.wav", 1, 4000, 44100.0);
    {
        // The override is scoped so that later code reads the real clock. The request and the wait
        // both happen inside it.
        const qv::platform::ScopedClockOverride useIt (clock);
        loader.request (file.getFullPathName(), 0);
        ASSERT_TRUE (pumpUntil ([&] { return got.loaded.size() == 1; }));
    }

    EXPECT_EQ (got.loaded[0].loadSeconds, 0.25);
}

TEST_F (SourceLoaderTest, TenChannelsAreMixedFromTheFirstEight)
{
    Received got;
    got.attach (loader);

    // Channel c holds the constant 0.05 c. The first eight mix to 0.15 (0, 2, 4, 6) and 0.2
    // (1, 3, 5, 7); all ten would give 0.2 and 0.25.
    const auto file = scratch.file ("ten.wav");
    ASSERT_TRUE (qv::test::writeWav (file, qv::test::makeBuffer (10, 4000, [] (int c, int) { return 0.05f * (float) c; }), 44100.0, 32));
    loader.request (file.getFullPathName(), 0);
    ASSERT_TRUE (pumpUntil ([&] { return got.loaded.size() == 1; }));

    const auto& source = *got.loaded[0].source;
    // Ten channels become a stereo source, with even channels averaged into the first and odd ones
    // into the second.
    ASSERT_EQ (source.numChannels, 2);
    EXPECT_NEAR (source.levels[0].audio (0)[2000], 0.15f, 1e-6f);
    EXPECT_NEAR (source.levels[0].audio (1)[2000], 0.2f, 1e-6f);
}

TEST_F (SourceLoaderTest, FailureIsDeliveredOnce)
{
    Received got;
    got.attach (loader);
    // A path in the scratch folder that is never created.
    const auto path = scratch.file ("nothing.wav").getFullPathName();
    loader.request (path, 0);
    ASSERT_TRUE (pumpUntil ([&] { return got.failed.size() == 1; }));
    // Extra pumping gives any second delivery time to arrive before the total is checked.
    pumpFor (50);

    EXPECT_EQ (got.total(), 1u);
    EXPECT_EQ (got.failed[0].userMessage, "File not found.");
    EXPECT_EQ (got.failed[0].logDetail, "Missing file: " + path);
    EXPECT_EQ (got.failed[0].source, nullptr);
    // A failed request reports no source and a load time of zero.
    EXPECT_EQ (got.failed[0].loadSeconds, 0.0);
}

TEST_F (SourceLoaderTest, NewerRequestForADeckSupersedesTheOlder)
{
    Received got;
    got.attach (loader);
    // The older file is 30 s of stereo, a long job compared with the 2 s files requested after it.
    const auto older = wav ("older.wav", 2, 44100 * 30, 44100.0);
    const auto newer = wav ("newer.wav", 1, 44100 * 2, 44100.0);
    const auto other = wav ("other.wav", 1, 44100 * 2, 44100.0);

    const auto olderToken = loader.request (older.getFullPathName(), 0);
    const auto otherToken = loader.request (other.getFullPathName(), 1);
    const auto newerToken = loader.request (newer.getFullPathName(), 0);
    // As soon as the newer request is made, the older token stops being current for deck 0.
    EXPECT_FALSE (loader.isCurrent (0, olderToken));

    const auto queued = SourceLoader::TestSeam::queuedTokens (loader);
    // At most the other-deck and newer requests remain queued; the older one was removed, or had
    // already been taken from the queue.
    EXPECT_LE (queued.size(), 2u);
    EXPECT_EQ (std::count (queued.begin(), queued.end(), olderToken), 0);

    ASSERT_TRUE (pumpUntil ([&] { return got.analysed.size() == 2; }));
    // Extra pumping shows that no late result from the older request turns up.
    pumpFor (100);

    for (const auto* list : { &got.loaded, &got.analysed })
    {
        ASSERT_EQ (list->size(), 2u);
        // Deck B's request was made first and is served first; deck A's older request is gone.
        EXPECT_EQ ((*list)[0].token, otherToken);
        EXPECT_EQ ((*list)[1].token, newerToken);
    }

    EXPECT_TRUE (got.failed.empty());
}

TEST_F (SourceLoaderTest, LateCancelDoesNotCutTheCurrentAnalysisShort)
{
    // A cancel aimed at an earlier request can arrive after this one has started. The analysis
    // delivered must still be whole.
    Received got;
    got.attach (loader);
    const double rate = 44100.0;
    // A 40-sample click at 0.8 every 22050 samples, which is every half second at 44.1 kHz: two
    // per second, or 120 beats per minute, over 20 s.
    auto clicks = qv::test::makeBuffer (1, (int) (rate * 20), [&] (int, int i) { return i % 22050 < 40 ? 0.8f : 0.0f; });
    const auto file = scratch.file ("clicks.wav");
    ASSERT_TRUE (qv::test::writeWav (file, clicks, rate));

    // Replaces the recorder's onLoaded, so the cancel is issued on the message thread just as the
    // load result arrives.
    loader.onLoaded = [&] (const SourceLoader::Result& r)
    {
        got.loaded.push_back (r);
        SourceLoader::TestSeam::cancelAnalysis (loader); // the analysis is under way or about to start
    };

    loader.request (file.getFullPathName(), 0);
    ASSERT_TRUE (pumpUntil ([&] { return got.analysed.size() == 1; }));

    const auto& analysis = *got.analysed[0].analysis;
    EXPECT_FALSE (analysis.cancelled);
    EXPECT_EQ (analysis.bpm, 120.0);

    // Analysing the same source directly, with nullptr as the second argument, gives the reference
    // that the delivered analysis must equal.
    const auto direct = qv::analyseSource (*got.loaded[0].source, nullptr);
    EXPECT_EQ (analysis.onsets.size(), direct->onsets.size());
    EXPECT_EQ (analysis.cuts.size(), direct->cuts.size());
    EXPECT_EQ (analysis.onsetEnvelope, direct->onsetEnvelope);
}

TEST_F (SourceLoaderTest, HandlersMayBeSetAndClearedWhileLoadsAreUnderWay)
{
    // As the controller clears them on its way out: the loader thread copies a handler into
    // every result it posts, and a result posted after the clearing reaches nobody.
    const auto file = wav ("short.wav", 1, 2000, 44100.0);
    std::atomic<int> calls { 0 };
    // Decks 0 and 1 each load the same short file while the handlers are toggled.
    for (int deck = 0; deck < 2; ++deck)
        loader.request (file.getFullPathName(), deck);

    // 2000 rounds of setting and clearing run against the loader thread copying the handlers into
    // its results.
    for (int i = 0; i < 2000; ++i)
    {
        loader.onLoaded = [&calls] (const SourceLoader::Result&) { ++calls; };
        // Chained assignment copies the same handler into all three.
        loader.onFailed = loader.onAnalysed = loader.onLoaded;
        loader.onLoaded = loader.onAnalysed = loader.onFailed = nullptr;
    }

    // Waits until nothing is queued and nothing is running.
    ASSERT_TRUE (pumpUntil ([&] { return SourceLoader::TestSeam::queuedTokens (loader).empty() && ! loader.isBusy(); }));
    pumpFor (100); // results posted while a handler was set arrive now, with that handler
    // From here the count must stay still: results posted after the last clearing reach no
    // handler.
    const int before = calls.load();
    pumpFor (50);
    EXPECT_EQ (calls.load(), before);
    // The last assignment left onLoaded empty.
    EXPECT_FALSE (loader.onLoaded.get());
}

TEST_F (SourceLoaderTest, RequestsForAMissingDeckAreRefused)
{
    // A deck of 2 or -1 gets token 0, and nothing is queued.
    EXPECT_EQ (loader.request ("/a.wav", 2), 0);
    EXPECT_EQ (loader.request ("/a.wav", -1), 0);
    EXPECT_TRUE (SourceLoader::TestSeam::queuedTokens (loader).empty());
}

//==============================================================================
TEST (SourceLoaderLifetime, NoCallbackRunsAfterTheLoaderIsGone)
{
    // Builds its own loader in an inner scope, so the destruction point is under the test's
    // control.
    juce::ScopedJuceInitialiser_GUI juce;
    ScratchFolder scratch;
    const auto file = scratch.file ("short.wav");
    ASSERT_TRUE (qv::test::writeWav (file, qv::test::sineBuffer (1, 20000, 44100.0), 44100.0));

    int calls = 0;
    {
        SourceLoader loader;
        loader.onLoaded = loader.onAnalysed = loader.onFailed = [&] (const SourceLoader::Result&) { ++calls; };
        // One good load and one missing file, so both a success and a failure are pending.
        loader.request (file.getFullPathName(), 0);
        loader.request (scratch.file ("missing.wav").getFullPathName(), 1);

        // Let it finish without running the message loop, so its results wait in the queue.
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        // Polls for up to 20 s, sleeping 2 ms between checks, without pumping messages, so the
        // posted results stay undelivered.
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (SourceLoader::TestSeam::queuedTokens (loader).empty() && ! loader.isBusy())
                break;

            juce::Thread::sleep (2);
        }
    }

    // Pumping after the loader is destroyed delivers whatever was queued; none of it may reach a
    // handler.
    pumpFor (100);
    EXPECT_EQ (calls, 0);
}

TEST (SourceLoaderLifetime, AStalledDecodeHoldsUpNeitherNewerRequestsNorTheDestructor)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ScratchFolder scratch;
    const auto good = scratch.file ("good.wav");
    ASSERT_TRUE (qv::test::writeWav (good, qv::test::sineBuffer (1, 20000, 44100.0), 44100.0));
    const auto stuck = scratch.file ("stuck.wav").getFullPathName();

    // A decoder that never returns for one file and ignores every stop, until the test ends.
    auto release = std::make_shared<juce::WaitableEvent> (true);
    auto released = std::make_shared<std::atomic<int>> (0);
    // Matches the loader's decode signature. Every path except stuck goes to the real decodeFile
    // with the loader's stop check.
    SourceLoader::DecodeFunction decode = [release, released, stuck] (const juce::String& path, juce::AudioBuffer<float>& buffer,
                                                            double& rate, SourceLoader::Result& result,
                                                            const qv::platform::ShouldStop& shouldStop)
    {
        if (path == stuck)
        {
            // Waits with no timeout and never asks shouldStop, so nothing the loader does can end
            // it before release.
            release->wait (-1);
            ++*released;
            return false;
        }

        return SourceLoader::decodeFile (path, buffer, rate, result, shouldStop);
    };

    Received got;
    // A loader built with a thread name and the custom decode function.
    auto loader = std::make_unique<SourceLoader> ("orvek loader", decode);
    got.attach (*loader);

    loader->request (stuck, 0);
    // isBusy shows the stuck decode has been taken up before the next request is made.
    ASSERT_TRUE (pumpUntil ([&] { return loader->isBusy(); }));
    const auto newer = loader->request (good.getFullPathName(), 0);
    // The newer request for the same deck loads within 5 s although the stuck decode never
    // returns.
    ASSERT_TRUE (pumpUntil ([&] { return got.loaded.size() == 1; }, 5000));
    EXPECT_EQ (got.loaded[0].token, newer);

    // A request for the other deck waits behind the stuck one only until that is replaced.
    loader->request (stuck, 1);
    const auto other = loader->request (good.getFullPathName(), 0);
    // 100 ms of pumping brings no new load, so deck 0's request really is waiting.
    pumpFor (100);
    EXPECT_EQ (got.loaded.size(), 1u);
    const auto replacement = loader->request (good.getFullPathName(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return got.loaded.size() == 3; }, 5000));
    // Both then load in request order: deck 0's waiting request first, then deck 1's replacement.
    EXPECT_EQ (got.loaded[1].token, other);
    EXPECT_EQ (got.loaded[2].token, replacement);

    // Taken from the queue (the loader may still be analysing the last file before that).
    loader->request (stuck, 1);
    // An empty queue and a busy loader mean the third stuck decode has been taken up before the
    // loader is destroyed.
    ASSERT_TRUE (pumpUntil ([&] { return SourceLoader::TestSeam::queuedTokens (*loader).empty() && loader->isBusy(); }));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    loader.reset();
    // Destruction must finish within 2 s, even with a decode that ignores every stop.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);

    // The three stuck decodes are neither detached nor killed: they still run, held where the
    // program's end finds them.
    EXPECT_EQ (qv::platform::unfinishedWorkers(), juce::StringArray ("orvek decode", "orvek decode", "orvek decode"));
    EXPECT_EQ (qv::test::threadsNamed ("orvek decode"), 3);
    // A zero-millisecond join cannot succeed while those threads are still held.
    EXPECT_FALSE (qv::platform::joinUnfinishedWorkers (0));

    EXPECT_TRUE (got.failed.empty());
    release->signal(); // lets the stopped decodes end
    // Each released decode increments released before returning false.
    EXPECT_TRUE (pumpUntil ([&] { return released->load() == 3; }, 5000));
    // Once they have ended, joining them within 5 s succeeds and no thread of that name remains.
    EXPECT_TRUE (qv::platform::joinUnfinishedWorkers (5000));
    EXPECT_EQ (qv::test::threadsNamedAfterJoin ("orvek decode", 0), 0);
}

TEST (SourceLoaderLifetime, ASupersededDecodeIsToldToStopAndReadsNoFurther)
{
    // The older file is read block by block (the stop is asked before each); after its first
    // block the decode is held until the loader has either told it to stop or gone on to the
    // newer request without it. Left running, a superseded decode reads its file to the end:
    // up to 20 minutes of audio held for nobody.
    juce::ScopedJuceInitialiser_GUI juce;
    ScratchFolder scratch;
    const auto older = scratch.file ("older.wav");
    const auto newer = scratch.file ("newer.wav");
    ASSERT_TRUE (qv::test::writeWav (older, qv::test::sineBuffer (2, 44100 * 30, 44100.0), 44100.0));
    ASSERT_TRUE (qv::test::writeWav (newer, qv::test::sineBuffer (1, 20000, 44100.0), 44100.0));

    struct Watch
    {
        // State shared with the decode thread: when the first block was read, when the older
        // decode ended, whether the newer decode began, whether the older one succeeded, and how
        // many older blocks were read.
        juce::WaitableEvent firstBlockRead, olderEnded;
        std::atomic<bool> newerStarted { false }, olderDecoded { false };
        std::atomic<int> olderBlocks { 0 };
    };
    // Held by a shared pointer, so the decode lambda keeps it alive for as long as the thread
    // needs it.
    auto watch = std::make_shared<Watch>();
    const auto olderPath = older.getFullPathName();

    SourceLoader::DecodeFunction decode = [watch, olderPath] (const juce::String& path, juce::AudioBuffer<float>& buffer,
                                                              double& rate, SourceLoader::Result& result,
                                                              const qv::platform::ShouldStop& shouldStop)
    {
        if (path != olderPath)
        {
            watch->newerStarted = true;
            return SourceLoader::decodeFile (path, buffer, rate, result, shouldStop);
        }

        // Wraps the loader's stop check in a predicate that is asked before each block and counts
        // the blocks read in olderBlocks.
        const bool ok = SourceLoader::decodeFile (path, buffer, rate, result, [&]
        {
            // At the second check, after one block, it signals the test and waits until the loader
            // asks to stop or starts the newer decode.
            if (watch->olderBlocks.load() == 1)
            {
                watch->firstBlockRead.signal();
                while (! shouldStop() && ! watch->newerStarted.load())
                    juce::Thread::sleep (1);
            }

            // Stops only when the loader says so; otherwise it counts the block and lets it be
            // read.
            if (shouldStop())
                return true;

            ++watch->olderBlocks;
            return false;
        });

        watch->olderDecoded = ok;
        watch->olderEnded.signal();
        return ok;
    };

    Received got;
    SourceLoader loader ("orvek loader", decode);
    got.attach (loader);

    loader.request (olderPath, 0);
    // The newer request is made only once the older decode is held after its first block.
    ASSERT_TRUE (watch->firstBlockRead.wait (5000));
    const auto newerToken = loader.request (newer.getFullPathName(), 0);

    ASSERT_TRUE (watch->olderEnded.wait (5000));
    // A false result and a block count of one show that the stop ended the older decode at its
    // held check.
    EXPECT_FALSE (watch->olderDecoded.load()) << "the superseded decode ran to its end";
    EXPECT_EQ (watch->olderBlocks.load(), 1) << "blocks read of the superseded file";

    // Only the newer file's load is delivered.
    ASSERT_TRUE (pumpUntil ([&] { return got.loaded.size() == 1; }, 5000));
    EXPECT_EQ (got.loaded[0].token, newerToken);
    EXPECT_TRUE (got.failed.empty());
}

TEST (SourceLoaderLifetime, DestructionDuringALoadEndsPromptly)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ScratchFolder scratch;
    const auto file = scratch.file ("long.wav");
    ASSERT_TRUE (qv::test::writeWav (file, qv::test::sineBuffer (2, 44100 * 120, 44100.0), 44100.0));

    // Each round destroys a fresh loader 0, 5, 40 or 150 ms into loading the 120 s stereo file, so
    // destruction comes at different stages of the work.
    for (int waitMs : { 0, 5, 40, 150 })
    {
        auto loader = std::make_unique<SourceLoader>();
        int calls = 0;
        loader->onLoaded = loader->onAnalysed = loader->onFailed = [&] (const SourceLoader::Result&) { ++calls; };
        loader->request (file.getFullPathName(), 0);
        juce::Thread::sleep (waitMs);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The reset is timed; it must take less than destructionWaitMs.
        loader.reset();
        const auto took = juce::Time::getMillisecondCounterHiRes() - start;

        // Within the destructor's wait: decoding and analysis stop at their next check, so the
        // thread ends by itself and is never killed.
        EXPECT_LT (took, (double) SourceLoader::destructionWaitMs) << waitMs;
        pumpFor (20);
        // No handler may run after destruction, not even for results posted before it.
        EXPECT_EQ (calls, 0);
    }
}

} // namespace
