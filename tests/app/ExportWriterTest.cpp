/*
 * Checks the export writer by reading its files back with independent tools: the RIFF walker and
 * ffprobe from ExportFileTools, plus local decoders for 16-bit PCM, fixed-width text fields and
 * the INFO software entry. A separate SplitMix64 reference produces the dither offsets the writer
 * must reproduce sample for sample. Each test writes into its own ExportFolder, so folder listings
 * taken during or after a write show only what that write left behind. The tests cover chunk
 * layout and metadata, sample exactness, dither, temporary-file handling, stopping midway, and the
 * error texts for each way a write can fail.
 */
#include "app/ExportWriter.h"
#include "platform/Files.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"
#include "tests/app/ExportFileTools.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <cstring>

namespace qv
{
namespace
{
using test::ExportFolder;
using test::findChunk;
using test::probeStream;
using test::readLe16;
using test::readLe32;
using test::riffChunks;

// A textbook SplitMix64 stream, written apart from the code under test.
std::uint64_t splitMixNext (std::uint64_t& state)
{
    // The standard SplitMix64 step: advance the state by the fixed increment, then mix a copy with
    // two xor-shift-multiply rounds; the state itself is only ever advanced, never mixed.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/** The dither offsets of the first n samples: each takes two outputs, the second output being
    the stream's next state (a SplitMix64 stream reseeded with its own output). */
std::vector<float> referenceDither (std::uint64_t seed, int n)
{
    // Draw order matters: offset i uses outputs 2i and 2i+1, so a writer that draws channel by
    // channel must consume them in the same sequence.
    std::vector<float> d;
    std::uint64_t state = seed;

    for (int i = 0; i < n; ++i)
    {
        // Assigning the output back to state reseeds the stream with that output, so it is not a
        // plain SplitMix64 sequence.
        const auto a = splitMixNext (state);
        state = a;
        const auto b = splitMixNext (state);
        state = b;
        // The top 53 bits divided by 2^53 give a uniform value in [0, 1); the difference of two
        // such values is triangular in (-1, 1), and dividing by 32768 keeps it below one 16-bit
        // step.
        const float ua = (float) ((double) (a >> 11) / 9007199254740992.0);
        const float ub = (float) ((double) (b >> 11) / 9007199254740992.0);
        d.push_back ((ua - ub) / 32768.0f);
    }

    return d;
}

// Every sample holds the same value, so any written sample that differs from the exact quantised
// level shows that dither was added.
juce::AudioBuffer<float> constantBuffer (int channels, int frames, float value)
{
    juce::AudioBuffer<float> b (channels, frames);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, frames);

    return b;
}

// Channel c runs at 0.01·(c+1) radians per sample, so the channels differ and a swapped channel
// order would be caught; the peak never exceeds level.
juce::AudioBuffer<float> sineBuffer (int channels, int frames, float level)
{
    juce::AudioBuffer<float> b (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, level * (float) std::sin (0.01 * i * (c + 1)));

    return b;
}

// Tempo and beats default to 0, which the acid tests treat as no tempo.
ExportFormat formatOf (ExportFileType type, int bits, bool dither = false, double tempo = 0.0, double beats = 0.0)
{
    ExportFormat f;
    f.format = type;
    f.bits = bits;
    f.dither = dither;
    f.tempoBpm = tempo;
    f.lengthBeats = beats;
    return f;
}

// Reads little-endian 16-bit samples still interleaved; a trailing odd byte is dropped by the
// integer division.
std::vector<std::int16_t> pcm16 (const test::RiffChunk& data)
{
    std::vector<std::int16_t> s (data.body.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (std::int16_t) readLe16 (data.body.data() + 2 * i);
    return s;
}

// strnlen stops at the first NUL or after length bytes, so a NUL-padded fixed field reads without
// its padding and a full field with no NUL still ends at its boundary.
juce::String fixedText (const std::vector<std::uint8_t>& body, size_t offset, size_t length)
{
    return juce::String::fromUTF8 ((const char*) body.data() + offset,
                                   (int) strnlen ((const char*) body.data() + offset, length));
}

/** The software entry of a LIST/INFO chunk, empty when there is none. */
juce::String infoSoftware (const std::vector<test::RiffChunk>& chunks)
{
    for (const auto& c : chunks)
    {
        // Only LIST chunks whose body starts with the INFO form type are searched; the first four
        // bytes are that type, so sub-chunks begin at offset 4.
        if (c.id != "LIST" || c.body.size() < 4 || std::memcmp (c.body.data(), "INFO", 4) != 0)
            continue;

        for (size_t pos = 4; pos + 8 <= c.body.size();)
        {
            const auto size = readLe32 (c.body.data() + pos + 4);
            if (std::memcmp (c.body.data() + pos, "ISFT", 4) == 0)
                return fixedText (c.body, pos + 8, size);
            // Sub-chunks are padded to even length, so an odd size of 5 advances by 8 + 5 + 1 = 14
            // bytes.
            pos += 8 + size + (size & 1);
        }
    }

    return {};
}

//==============================================================================
TEST (ExportDither, GeneratorFollowsTheReferenceStream)
{
    // The first SplitMix64 output from state 0 is a published constant.
    DitherGenerator zero (0);
    // A generator seeded with 0 must give the first SplitMix64 output from state 0, which pins the
    // mixing and not only the distribution.
    EXPECT_EQ (zero.next().a, 0xE220A8397B1DCDAFull);

    DitherGenerator generator (exportDitherSeed);
    // This literal must equal exportDitherSeed, or every comparison below fails from the first
    // sample.
    const auto expected = referenceDither (0x7176546F726E61ull, 1000);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const float d = tpdfDither16 (generator);
        // Exact float equality: the writer must compute ua, ub and the scaling exactly as the
        // reference does, not merely something close.
        ASSERT_EQ (d, expected[i]) << "sample " << i;
        ASSERT_LT (std::abs (d), 1.0f / 32768.0f);
    }
}

TEST (ExportFiles, TheTemporaryFileIsHiddenAndTheProgramsOwnAndAUsersFilesBesideStay)
{
    // Files a user keeps beside the export, named as earlier writers named their temporary files.
    ExportFolder folder;
    // These names must survive untouched, which shows the writer's cleanup of leftover temporary
    // files does not match them.
    const juce::StringArray theirs { "Beat_A.partial.wav", "Beat_A.wav.new", ".Beat_A_temp1a2b3c4d.wav" };
    for (const auto& name : theirs)
        ASSERT_TRUE (folder.file (name).replaceWithText ("the user's"));

    // The longest name a folder holds is written too: the temporary name does not grow with it.
    const juce::StringArray targets { "Beat_A.wav", juce::String::repeatedString ("b", 251) + ".wav" };
    for (const auto& name : targets)
    {
        const auto target = folder.file (name);
        juce::StringArray whileWriting;
        juce::String error;
        // The callback runs between blocks while the temporary file exists; returning false lets
        // the write go on, so the listing captures the folder mid-write.
        ASSERT_TRUE (writeExportFile (target, sineBuffer (2, 48000, 0.5f), 48000.0, formatOf (ExportFileType::Wav, 24), error, [&]
        {
            whileWriting = test::entryNames (folder.folder());
            return false;
        })) << error;

        // After removing the user's files and both target names, exactly one entry is left, and it
        // must be the writer's temporary file.
        for (const auto* known : { &theirs, &targets })
            for (const auto& name : *known)
                whileWriting.removeString (name);
        ASSERT_EQ (whileWriting.size(), 1) << whileWriting.joinIntoString (", ");
        EXPECT_TRUE (platform::isTemporaryFileName (whileWriting[0])) << whileWriting[0];
        EXPECT_TRUE (target.existsAsFile());
    }

    for (const auto& name : theirs)
        EXPECT_EQ (folder.file (name).loadFileAsString(), "the user's") << name;
    // Three user files plus the two finished targets: five entries, with no temporary file left
    // behind.
    EXPECT_EQ (test::entryNames (folder.folder()).size(), theirs.size() + 2);
}

TEST (ExportFiles, WavCarriesDescriptionSoftwareAndTempoBeforeTheAudio)
{
    ExportFolder folder;
    const auto target = folder.file ("Beat_A.wav");
    juce::String error;
    ASSERT_TRUE (writeExportFile (target, sineBuffer (2, 48000, 0.5f), 48000.0,
                                  formatOf (ExportFileType::Wav, 24, true, 120.0, 8.0), error)) << error;
    EXPECT_TRUE (error.isEmpty());
    // A successful write leaves only the target; the temporary name used during the write is gone.
    EXPECT_EQ (test::entryNames (folder.folder()), juce::StringArray ("Beat_A.wav")) << "no temporary file is left";

    const auto chunks = riffChunks (target);
    std::vector<std::string> ids;
    for (const auto& c : chunks)
        if (c.id != "JUNK" && c.id != "smpl") // padding, and the empty sampler chunk JUCE always adds
            ids.push_back (c.id);
    // Metadata chunks must come before data so readers that stop at data still see them; JUNK and
    // smpl are left out so their presence or position does not matter.
    EXPECT_EQ (ids, (std::vector<std::string> { "fmt ", "bext", "LIST", "acid", "data" }));

    const auto* bext = findChunk (chunks, "bext");
    ASSERT_NE (bext, nullptr);
    // Broadcast WAV layout: description at offset 0 (256 bytes), originator at 256 (32 bytes),
    // origination date at 320 (10 bytes).
    EXPECT_EQ (fixedText (bext->body, 0, 256), "orvek Tornadisk render");
    EXPECT_EQ (fixedText (bext->body, 256, 32), "orvek Tornadisk");
    const auto date = fixedText (bext->body, 320, 10);  // yyyy-mm-dd
    EXPECT_TRUE (date.length() == 10 && date.containsOnly ("0123456789-") && date[4] == '-' && date[7] == '-') << date;
    EXPECT_EQ (infoSoftware (chunks), "orvek Tornadisk");

    const auto* acid = findChunk (chunks, "acid");
    ASSERT_NE (acid, nullptr);
    ASSERT_GE (acid->body.size(), 24u);
    // acid layout: flags at 0, beat count at 12, meter denominator at 16, numerator at 18, tempo
    // as a 32-bit float at 20, so at least 24 bytes are needed.
    const auto flags = readLe32 (acid->body.data());
    EXPECT_EQ (flags & 0x01u, 0u);     // not a one-shot
    EXPECT_EQ (flags & 0x04u, 0x04u);  // stretches with the host's tempo
    EXPECT_EQ (readLe32 (acid->body.data() + 12), 8u);  // beats
    EXPECT_EQ (readLe16 (acid->body.data() + 16), 4u);  // denominator
    EXPECT_EQ (readLe16 (acid->body.data() + 18), 4u);  // numerator
    float tempo = 0.0f;
    std::memcpy (&tempo, acid->body.data() + 20, 4);
    EXPECT_FLOAT_EQ (tempo, 120.0f);

    const auto probe = probeStream (target);
    EXPECT_EQ (probe["codec_name"], "pcm_s24le");
    EXPECT_EQ (probe["sample_rate"], "48000");
    EXPECT_EQ (probe["channels"], "2");
    // 48000 frames × 2 channels × 3 bytes for 24 bits = 288000 bytes.
    EXPECT_EQ (findChunk (chunks, "data")->body.size(), 48000u * 2 * 3);
}

TEST (ExportFiles, AcidBeatsRoundHalvesToEvenAndNoTempoMeansNoAcid)
{
    ExportFolder folder;
    juce::String error;
    ASSERT_TRUE (writeExportFile (folder.file ("a.wav"), sineBuffer (1, 100, 0.5f), 44100.0,
                                  formatOf (ExportFileType::Wav, 16, false, 93.5, 6.5), error));
    const auto withTempo = riffChunks (folder.file ("a.wav"));
    const auto* acid = findChunk (withTempo, "acid");
    ASSERT_NE (acid, nullptr);
    // 6.5 beats is written as 6: a half rounds to the even neighbour, so 7.5 would give 8.
    EXPECT_EQ (readLe32 (acid->body.data() + 12), 6u);

    ASSERT_TRUE (writeExportFile (folder.file ("b.wav"), sineBuffer (1, 100, 0.5f), 44100.0,
                                  formatOf (ExportFileType::Wav, 16, false, 0.0, 8.0), error));
    const auto chunks = riffChunks (folder.file ("b.wav"));
    // A tempo of 0 leaves out the acid chunk, but the INFO software entry is still written.
    EXPECT_EQ (findChunk (chunks, "acid"), nullptr);
    EXPECT_EQ (infoSoftware (chunks), "orvek Tornadisk");
}

TEST (ExportFiles, ThirtyTwoBitWavIsFloatAndExact)
{
    ExportFolder folder;
    const auto audio = sineBuffer (2, 1000, 0.9f);
    juce::String error;
    // With 32 bits the dither flag is ignored: float samples are stored as given.
    ASSERT_TRUE (writeExportFile (folder.file ("f.wav"), audio, 96000.0, formatOf (ExportFileType::Wav, 32, true), error));
    EXPECT_EQ (probeStream (folder.file ("f.wav"))["codec_name"], "pcm_f32le");

    const auto chunks = riffChunks (folder.file ("f.wav"));
    const auto* data = findChunk (chunks, "data");
    ASSERT_NE (data, nullptr);
    // 1000 frames × 2 channels × 4 bytes = 8000 bytes, interleaved frame by frame.
    ASSERT_EQ (data->body.size(), 1000u * 2 * 4);

    for (int i = 0; i < 1000; ++i)
        for (int c = 0; c < 2; ++c)
        {
            float v;
            std::memcpy (&v, data->body.data() + 4 * (2 * i + c), 4);
            // Bit-exact comparison: no gain, clipping or dither may touch 32-bit float output.
            ASSERT_EQ (v, audio.getSample (c, i)) << "frame " << i;
        }
}

TEST (ExportFiles, AiffAndFlacAreWrittenWithAtMost24BitsAndNoMetadata)
{
    struct Case { ExportFileType type; const char* name; const char* codec; };
    // Both cases ask for 32 bits with dither and tempo set; the expected codecs show that AIFF and
    // FLAC are capped at 24 bits.
    const Case cases[] = { { ExportFileType::Aiff, "loop.aif", "pcm_s24be" }, { ExportFileType::Flac, "loop.flac", "flac" } };

    for (const auto& c : cases)
    {
        ExportFolder folder;
        juce::String error;
        ASSERT_TRUE (writeExportFile (folder.file (c.name), sineBuffer (2, 4800, 0.5f), 48000.0,
                                      formatOf (c.type, 32, true, 120.0, 8.0), error)) << error;
        const auto probe = probeStream (folder.file (c.name));
        EXPECT_EQ (probe["codec_name"], c.codec) << c.name;
        // ffprobe reports PCM depth under bits_per_sample and FLAC depth under
        // bits_per_raw_sample, so either field may carry the 24.
        EXPECT_EQ (probe["bits_per_raw_sample"] == "24" || probe["bits_per_sample"] == "24", true) << c.name;
        EXPECT_EQ (probe["channels"], "2");

        juce::MemoryBlock bytes;
        folder.file (c.name).loadFileAsData (bytes);
        const std::string text ((const char*) bytes.getData(), bytes.getSize());
        // A raw byte search over the whole file finds neither the software name nor an acid tag,
        // so neither format carries the WAV metadata.
        EXPECT_EQ (text.find ("Tornadisk"), std::string::npos) << c.name;
        EXPECT_EQ (text.find ("acid"), std::string::npos) << c.name;
    }
}

TEST (ExportFiles, SixteenBitDitherIsTheSeededTriangularNoise)
{
    // 0.25 is exactly 8192 steps, so a written sample is 8192 when the dither was not negative
    // and 8191 when it was clearly negative; channel 0 takes the first offsets, channel 1 the following ones,
    // also across the blocks the file is written in.
    const int frames = 20000;
    ExportFolder folder;
    juce::String error;
    // Two identical dithered writes must give identical samples: the generator is reseeded for
    // each export rather than continuing from the previous one.
    ASSERT_TRUE (writeExportFile (folder.file ("d1.wav"), constantBuffer (2, frames, 0.25f), 48000.0,
                                  formatOf (ExportFileType::Wav, 16, true), error));
    ASSERT_TRUE (writeExportFile (folder.file ("d2.wav"), constantBuffer (2, frames, 0.25f), 48000.0,
                                  formatOf (ExportFileType::Wav, 16, true), error));
    ASSERT_TRUE (writeExportFile (folder.file ("plain.wav"), constantBuffer (2, frames, 0.25f), 48000.0,
                                  formatOf (ExportFileType::Wav, 16, false), error));

    const auto dithered = pcm16 (*findChunk (riffChunks (folder.file ("d1.wav")), "data"));
    const auto again = pcm16 (*findChunk (riffChunks (folder.file ("d2.wav")), "data"));
    const auto plain = pcm16 (*findChunk (riffChunks (folder.file ("plain.wav")), "data"));
    // 20000 frames × 2 channels = 40000 interleaved samples.
    ASSERT_EQ (dithered.size(), (size_t) frames * 2);
    EXPECT_EQ (dithered, again);

    // Offsets are taken channel-major: channel 0 uses d[0..19999] and channel 1 uses
    // d[20000..39999], while the file interleaves them as frame-major.
    const auto d = referenceDither (0x7176546F726E61ull, 2 * frames);
    int changed = 0;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const auto written = dithered[(size_t) (2 * i + c)];
            const auto offset = d[(size_t) (c * frames + i)];
            // Offsets between -1e-7 and 0 are checked by neither branch, since such tiny negatives
            // may still land on 8192.
            if (offset >= 0.0f)
            {
                ASSERT_EQ (written, 8192) << "channel " << c << " frame " << i;
            }
            else if (offset < -1.0e-7f) // tinier negatives round back up to 8192
            {
                ASSERT_EQ (written, 8191) << "channel " << c << " frame " << i;
            }
            // Without dither, 0.25 × 32768 = 8192 is exact in every sample.
            ASSERT_EQ (plain[(size_t) (2 * i + c)], 8192);
            changed += written != 8192;
        }

    // Out of 40000 samples about 20000 should drop to 8191; requiring more than 10000 is a loose
    // check that dither was actually applied.
    EXPECT_GT (changed, frames / 2);  // about half the offsets are negative
}

TEST (ExportFiles, DitherIsNeverAddedAbove16Bits)
{
    ExportFolder folder;
    juce::String error;
    ASSERT_TRUE (writeExportFile (folder.file ("d.wav"), constantBuffer (1, 500, 0.25f), 48000.0,
                                  formatOf (ExportFileType::Wav, 24, true), error));
    const auto chunks = riffChunks (folder.file ("d.wav"));
    const auto* data = findChunk (chunks, "data");
    ASSERT_NE (data, nullptr);

    for (size_t i = 0; i < 500; ++i)
    {
        const auto* p = data->body.data() + 3 * i;
        // 0.25 at 24 bits is 0.25 × 2^23 = 0x200000 exactly, so any added dither would change
        // these three little-endian bytes.
        ASSERT_EQ ((int) p[0] | (p[1] << 8) | (p[2] << 16), 0x200000) << i;
    }
}

TEST (ExportFiles, FoldersAreCreatedAndOldFilesReplacedOnlyWhenTheNewOneIsComplete)
{
    ExportFolder folder;
    const auto target = folder.file ("deep/er/take.wav");
    juce::String error;
    // The target's folders deep/er do not exist yet; the write must create both levels.
    ASSERT_TRUE (writeExportFile (target, sineBuffer (2, 100, 0.5f), 48000.0, formatOf (ExportFileType::Wav, 16), error));

    // The temporary file an export killed midway long ago left goes, and the finished file
    // replaces the target.
    const auto stale = target.getSiblingFile (juce::String (platform::temporaryNamePrefix) + "00000000deadbeef");
    ASSERT_TRUE (stale.replaceWithText ("stale"));
    ASSERT_TRUE (platform::setModificationTimeMs (stale, juce::Time::currentTimeMillis() - platform::leftoverAgeMs - 60000));
    ASSERT_TRUE (writeExportFile (target, sineBuffer (2, 200, 0.5f), 48000.0, formatOf (ExportFileType::Wav, 16), error));
    // 200 frames × 2 × 2 bytes = 800 proves the second write replaced the first file of 100
    // frames.
    EXPECT_EQ (findChunk (riffChunks (target), "data")->body.size(), 200u * 2 * 2);
    // Only the new file remains: the aged leftover was removed and no new temporary file was left
    // behind.
    EXPECT_EQ (test::entryNames (target.getParentDirectory()), juce::StringArray ("take.wav"));
}

TEST (ExportFiles, FailuresExplainThemselvesAndLeaveNoTemporaryFile)
{
    ExportFolder folder;
    juce::String error;
    const auto audio = sineBuffer (2, 100, 0.5f);

    // Zero frames fail before any file is made.
    EXPECT_FALSE (writeExportFile (folder.file ("e.wav"), juce::AudioBuffer<float> (2, 0), 48000.0, formatOf (ExportFileType::Wav, 24), error));
    EXPECT_EQ (error, "Nothing to export (empty render).");

    const auto blocker = folder.file ("plainfile");
    blocker.replaceWithText ("x");
    // The parent path runs through a regular file, so creating the folder sub fails, and the
    // message names the folder that could not be made.
    EXPECT_FALSE (writeExportFile (blocker.getChildFile ("sub/out.wav"), audio, 48000.0, formatOf (ExportFileType::Wav, 24), error));
    EXPECT_EQ (error, "Cannot create the folder " + blocker.getChildFile ("sub").getFullPathName());

    // A name longer than a folder holds says so.
    const auto target = folder.file (juce::String::repeatedString ("n", 253) + ".wav");
    EXPECT_FALSE (writeExportFile (target, audio, 48000.0, formatOf (ExportFileType::Wav, 24), error));
    EXPECT_EQ (error, "Cannot write to " + target.getFullPathName() + ": the name or the path is longer than the file system allows");

    EXPECT_FALSE (writeExportFile (folder.file ("odd.wav"), audio, 48000.0, formatOf (ExportFileType::Wav, 12), error));
    EXPECT_EQ (error, "The WAV 12-bit format is not supported for these settings.");
    // After all four failures only the blocker file exists: no target and no temporary file.
    EXPECT_EQ (test::entryNames (folder.folder()), juce::StringArray ("plainfile"));
}

TEST (ExportFiles, AFailedMoveLeavesTheTargetUntouched)
{
    // A target that is a folder with contents cannot be replaced by a file.
    ExportFolder folder;
    const auto target = folder.file ("held.wav");
    ASSERT_TRUE (target.createDirectory().wasOk());
    target.getChildFile ("inside.txt").replaceWithText ("mine");
    juce::String error;

    // The final move cannot replace a non-empty folder; the failure must leave its contents
    // untouched.
    EXPECT_FALSE (writeExportFile (target, sineBuffer (2, 100, 0.5f), 48000.0, formatOf (ExportFileType::Wav, 24), error));
    EXPECT_EQ (error, "Cannot write to " + target.getFullPathName() + ": a folder is in its place");
    EXPECT_EQ (target.getChildFile ("inside.txt").loadFileAsString(), "mine");
    EXPECT_EQ (test::entryNames (folder.folder()), juce::StringArray ("held.wav"));
}

TEST (ExportFiles, AWriteAskedToStopEndsBetweenBlocksAndLeavesNoFile)
{
    struct Case { ExportFileType type; int bits; bool dither; };
    const Case cases[] = { { ExportFileType::Wav, 16, true }, { ExportFileType::Wav, 24, false },
                           { ExportFileType::Aiff, 24, false }, { ExportFileType::Flac, 16, false } };
    // 192000 frames span many write blocks, so the third ask comes well before the end.
    const auto audio = sineBuffer (2, 48000 * 4, 0.5f); // many blocks

    for (const auto& c : cases)
    {
        ExportFolder folder;
        const auto target = folder.file (juce::String ("stopped") + exportFileExtension (c.type));
        int asks = 0;
        bool temporaryWhileWriting = false;
        // Starting from a non-empty error proves that a stopped write clears it instead of leaving
        // stale text.
        juce::String error = "before";

        const bool ok = writeExportFile (target, audio, 48000.0, formatOf (c.type, c.bits, c.dither), error, [&]
        {
            const auto names = test::entryNames (folder.folder());
            // At least one ask must find exactly one entry, the temporary file, so asks happen
            // while partial output exists.
            temporaryWhileWriting = temporaryWhileWriting || (names.size() == 1 && platform::isTemporaryFileName (names[0]));
            return ++asks == 3;
        });

        EXPECT_FALSE (ok) << c.bits;
        EXPECT_TRUE (error.isEmpty()) << "a stop is no failure: " << error;
        // Three asks exactly: once the callback returns true, no further block is written and no
        // further ask is made.
        EXPECT_EQ (asks, 3) << "nothing more is written once the stop is seen";
        EXPECT_TRUE (temporaryWhileWriting);
        EXPECT_EQ (folder.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << "neither the partial file nor the target is left";
    }

    // A stop asked for on the last block only comes too late: the file is complete.
    ExportFolder folder;
    int asks = 0;
    juce::String error;
    EXPECT_TRUE (writeExportFile (folder.file ("whole.wav"), sineBuffer (2, 100, 0.5f), 48000.0,
                                  formatOf (ExportFileType::Wav, 24), error, [&] { return ++asks > 1; }));
    EXPECT_EQ (asks, 1);
}

TEST (ExportFiles, AFailedWriteSaysWhyWhereTheSystemSays)
{
    struct Case { int error; const char* text; };
    // Errno 0 gets a generic text, ENOSPC and EFBIG get their own wording, and other codes use the
    // system's message, as EIO shows.
    const Case cases[] = {
        { 0, "Writing the file failed (disk full?)." },
        { ENOSPC, "Writing the file failed: the disk is full." },
        { EFBIG, "Writing the file failed: the file is larger than the disk or the system lets it be." },
        { EIO, "Writing the file failed: Input/output error." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (exportWriteFailureText (c.error), c.text) << c.error;
}

TEST (ExportFiles, ATruncatedFileIsAnErrorAndKeepsTheEarlierExport)
{
    ExportFolder folder;
    const auto target = folder.file ("full.wav");
    target.replaceWithText ("the earlier export");
    juce::Random random (7);
    // 48000 frames × 2 × 3 bytes = 288000 bytes of noise, which FLAC cannot compress below the
    // 100000-byte limit either.
    juce::AudioBuffer<float> big (2, 48000); // noise: 288 kB at 24 bits, even in FLAC
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < big.getNumSamples(); ++i)
            big.setSample (c, i, random.nextFloat() - 0.5f);
    juce::String error;
    bool ok = true;

    for (auto type : { ExportFileType::Wav, ExportFileType::Flac })
    {
        {
            // The limit is scoped so it ends before the checks and before the next format's write.
            test::FileSizeLimit limit (100000);
            ok = writeExportFile (target, big, 48000.0, formatOf (type, 24), error);
        }

        EXPECT_FALSE (ok);
        // The size limit leads to EFBIG, which must be reported as such and not as a full disk.
        EXPECT_EQ (error, "Writing the file failed: the file is larger than the disk or the system lets it be.") << "the limit's reason, not a full disk's";
        EXPECT_EQ (target.loadFileAsString(), "the earlier export");
        EXPECT_EQ (test::entryNames (folder.folder()), juce::StringArray ("full.wav"));
    }
}
} // namespace
} // namespace qv
