// Damaged and unusual files through the loader's decode step: each load runs in a child process
// with a time limit, so a decoder that hangs or kills its process is caught and named instead of
// taking the test run with it. Every load must end in a source or one of the loader's texts.

#include "engine/SourceLoader.h"
#include "engine/AudioFormats.h"

#include "engine/AudioFixtures.h"
#include "support/CasesInChildren.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using qv::SourceLoader;
using qv::test::ScratchFolder;
using qv::test::underSanitizer;

/** The end of one load, as the child process reports it by its exit code. Codes stay clear of
    the small ones a sanitizer exits with. */
enum class Outcome
{
    loaded = 40,
    couldNotDecode,
    noAudio,
    notFound,
    tooLong,
    noMemory,
    otherText,  // a failure without one of the loader's texts
    crashed,    // ended by a signal or an unexpected exit code
    timedOut,
};

std::string nameOf (Outcome o)
{
    switch (o)
    {
        case Outcome::loaded:         return "loaded";
        case Outcome::couldNotDecode: return "could not decode";
        case Outcome::noAudio:        return "no audio";
        case Outcome::notFound:       return "not found";
        case Outcome::tooLong:        return "too long";
        case Outcome::noMemory:       return "not enough memory";
        case Outcome::otherText:      return "a text of its own";
        case Outcome::crashed:        return "crashed";
        case Outcome::timedOut:       return "timed out";
    }

    return "?";
}

Outcome classify (bool ok, const SourceLoader::Result& r)
{
    if (ok)
        return Outcome::loaded;

    if (r.userMessage == "Could not decode this file.\nTry WAV, AIFF, FLAC or MP3."
        || (r.userMessage.startsWith ("This ") && r.userMessage.endsWith (" file is damaged and could not be decoded.")))
        return Outcome::couldNotDecode;
    if (r.userMessage == "This file contains no audio.")
        return Outcome::noAudio;
    if (r.userMessage == "File not found.")
        return Outcome::notFound;
    if (r.userMessage == "Not enough memory to load this file.")
        return Outcome::noMemory;
    if (r.userMessage.startsWith ("This file is too long ("))
        return Outcome::tooLong;

    return Outcome::otherText;
}

bool isOneOfTheLoadersEnds (Outcome o)
{
    return o != Outcome::otherText && o != Outcome::crashed && o != Outcome::timedOut;
}

/** Loads files in child processes (support/CasesInChildren.h): a child that dies or stalls
    names the file it was loading. */
std::vector<Outcome> loadInChildren (const std::vector<juce::File>& files)
{
    const auto codes = qv::test::runCasesInChildren (files.size(), [&files] (size_t i)
    {
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        SourceLoader::Result result;
        const bool ok = SourceLoader::decodeFile (files[i].getFullPathName(), buffer, rate, result);
        return (int) classify (ok, result);
    });

    std::vector<Outcome> outcomes;
    for (const auto code : codes)
        outcomes.push_back (code == qv::test::caseTimedOut ? Outcome::timedOut
                            : code >= (int) Outcome::loaded && code <= (int) Outcome::otherText ? (Outcome) code
                                                                                                 : Outcome::crashed);
    return outcomes;
}

/** Loads one file in a child process and says how it ended. */
Outcome loadInChild (const juce::File& file)
{
    return loadInChildren ({ file })[0];
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock b;
    file.loadFileAsData (b);
    return b;
}

void write (const juce::File& file, const juce::MemoryBlock& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

//==============================================================================
// Headers written by hand, so that every field can be given any value.

void put16le (juce::MemoryOutputStream& out, int v) { out.writeShort ((short) v); }
void put32le (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
void put16be (juce::MemoryOutputStream& out, int v) { out.writeShortBigEndian ((short) v); }
void put32be (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeIntBigEndian ((int) v); }

/** 16-bit PCM samples: frame i, channel c = (i * 37 + c * 1000) modulo 20000, less 10000. */
juce::int16 pcmValue (int frame, int channel)
{
    return (juce::int16) ((frame * 37 + channel * 1000) % 20000 - 10000);
}

struct WavSpec
{
    int channels = 2;
    int frames = 100;
    bool extensible = false;
    juce::uint32 channelMask = 3;
    juce::MemoryBlock trailer; // chunks after the data chunk, written as they are
};

juce::MemoryBlock wavBytes (const WavSpec& spec)
{
    juce::MemoryOutputStream fmt, data, out;
    put16le (fmt, spec.extensible ? 0xfffe : 1);
    put16le (fmt, spec.channels);
    put32le (fmt, 44100);
    put32le (fmt, (juce::uint32) (44100 * spec.channels * 2));
    put16le (fmt, spec.channels * 2);
    put16le (fmt, 16);
    if (spec.extensible)
    {
        put16le (fmt, 22);
        put16le (fmt, 16);
        put32le (fmt, spec.channelMask);
        const juce::uint8 pcmGuid[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        fmt.write (pcmGuid, 16);
    }

    for (int i = 0; i < spec.frames; ++i)
        for (int c = 0; c < spec.channels; ++c)
            put16le (data, pcmValue (i, c));

    out.write ("RIFF", 4);
    put32le (out, (juce::uint32) (4 + 8 + fmt.getDataSize() + 8 + data.getDataSize() + spec.trailer.getSize()));
    out.write ("WAVEfmt ", 8);
    put32le (out, (juce::uint32) fmt.getDataSize());
    out << fmt.getMemoryBlock();
    out.write ("data", 4);
    put32le (out, (juce::uint32) data.getDataSize());
    out << data.getMemoryBlock();
    out << spec.trailer;
    return out.getMemoryBlock();
}

juce::MemoryBlock aiffBytes (int channels, int bits, int frames, int bytesPerFrame)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) (frames * bytesPerFrame);
    out.write ("FORM", 4);
    put32be (out, 4 + 8 + 18 + 8 + 8 + dataBytes);
    out.write ("AIFFCOMM", 8);
    put32be (out, 18);
    put16be (out, channels);
    put32be (out, (juce::uint32) frames);
    put16be (out, bits);
    const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate44100, 10);
    out.write ("SSND", 4);
    put32be (out, 8 + dataBytes);
    put32be (out, 0);
    put32be (out, 0);
    for (juce::uint32 i = 0; i < dataBytes; ++i)
        out.writeByte ((char) (i * 7));

    return out.getMemoryBlock();
}

Outcome decodeHere (const juce::File& file, juce::AudioBuffer<float>& buffer)
{
    double rate = 0.0;
    SourceLoader::Result result;
    return classify (SourceLoader::decodeFile (file.getFullPathName(), buffer, rate, result), result);
}

//==============================================================================
TEST (DamagedFiles, FilesThatOnceHungOrCrashedTheLoaderEndInASourceOrAText)
{
    ScratchFolder scratch;

    /** A cue-label list of the given size holding one sub-chunk that starts with the given text. */
    const auto labelList = [] (juce::uint32 listSize, const char* id, juce::uint32 size, const std::string& text)
    {
        juce::MemoryOutputStream t;
        t.write ("LIST", 4);
        put32le (t, listSize);
        t.write ("adtl", 4);
        t.write (id, 4);
        put32le (t, size);
        t.write (text.data(), text.size());
        return t.getMemoryBlock();
    };

    // A label cut off at the end of the file, and a list that declares far more than the file holds.
    const auto cutLabels = labelList (40, "labl", 30, std::string ("\1\0\0\0cut", 7));
    const auto labelsPastTheEnd = labelList (0x7ffffff0, "note", 0x7fff0000, {});

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        Outcome expected;
        int channels = 0; // of a loaded file whose samples are checked against pcmValue
    };

    WavSpec manyChannels;
    manyChannels.channels = 3000;
    manyChannels.frames = 10;
    WavSpec cut;
    cut.trailer = cutLabels;
    WavSpec past;
    past.trailer = labelsPastTheEnd;
    WavSpec topMask;
    topMask.extensible = true;
    topMask.channelMask = 0x80000000u;

    const Case cases[] = {
        { "channels3000.wav", wavBytes (manyChannels), Outcome::loaded, 8 },
        { "labels-cut.wav", wavBytes (cut), Outcome::loaded, 2 },
        { "labels-past-end.wav", wavBytes (past), Outcome::loaded, 2 },
        { "mask-top-bit.wav", wavBytes (topMask), Outcome::loaded, 2 },
        { "bits32767.aiff", aiffBytes (1, 32767, 100, 4096), Outcome::couldNotDecode },
        { "bits0x8000.aiff", aiffBytes (1, 0x8000, 100, 1), Outcome::couldNotDecode },
        { "one-bit-stereo.aiff", aiffBytes (2, 1, 100, 2), Outcome::loaded },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = scratch.file (c.name);
        write (file, c.bytes);
        ASSERT_EQ (nameOf (loadInChild (file)), nameOf (c.expected));

        if (c.channels > 0)
        {
            juce::AudioBuffer<float> b;
            ASSERT_EQ (decodeHere (file, b), Outcome::loaded);
            ASSERT_EQ (b.getNumChannels(), c.channels);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    ASSERT_EQ (b.getSample (ch, i), pcmValue (i, ch) / 32768.0f) << ch << " " << i;
        }
    }
}

TEST (DamagedFiles, AFifoNamedLikeAudioGivesItsTextAtOnce)
{
    ScratchFolder scratch;
    const auto fifo = scratch.file ("x.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    juce::AudioBuffer<float> b;
    double rate = 0.0;
    SourceLoader::Result result;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Nobody ever writes to the FIFO: an open or read that waits for a writer never returns,
    // and the test's own time limit would end it.
    EXPECT_FALSE (SourceLoader::decodeFile (fifo.getFullPathName(), b, rate, result));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    EXPECT_EQ (result.userMessage, "Could not decode this file.\nTry WAV, AIFF, FLAC or MP3.");
    EXPECT_EQ (result.logDetail, "No audio format reader accepted " + fifo.getFullPathName());
}

//==============================================================================
/** The offset of the first frame of a FLAC file: after "fLaC" and every metadata block. */
size_t flacFramesStart (const juce::MemoryBlock& bytes)
{
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    size_t pos = 4;
    for (;;)
    {
        const bool last = (p[pos] & 0x80) != 0;
        pos += 4 + (size_t) ((p[pos + 1] << 16) | (p[pos + 2] << 8) | p[pos + 3]);
        if (last)
            return pos;
    }
}

/** Sets the total sample count of a FLAC file's stream information. */
void setFlacTotal (juce::MemoryBlock& bytes, juce::uint64 total)
{
    auto* info = static_cast<juce::uint8*> (bytes.getData()) + 8;
    info[13] = (juce::uint8) ((info[13] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        info[14 + i] = (juce::uint8) (total >> (24 - 8 * i));
}

TEST (DamagedFiles, FlacFilesWithABrokenFrameAreRefused)
{
    if (qv::test::findProgram ("flac").isEmpty())
        GTEST_SKIP() << "flac is not installed";

    ScratchFolder scratch;
    const int frames = 20000;
    const auto make = [&] (const char* name, int channels, int bits)
    {
        const auto wav = scratch.file (juce::String (name) + ".wav");
        const auto flac = scratch.file (juce::String (name) + ".flac");
        EXPECT_TRUE (qv::test::writeWav (wav, qv::test::sineBuffer (channels, frames, 44100.0), 44100.0, bits));
        EXPECT_TRUE (qv::test::encode ("flac", wav, flac));
        return bytesOf (flac);
    };

    const auto stereo16 = make ("stereo16", 2, 16);
    const auto stereo24 = make ("stereo24", 2, 24);
    const auto mono16 = make ("mono16", 1, 16);

    /** The first file's header and frames, then the frames of the second, with a length that
        covers both, so the reader reaches the foreign frames. */
    const auto spliced = [] (const juce::MemoryBlock& first, const juce::MemoryBlock& second)
    {
        juce::MemoryBlock out (first);
        const auto from = flacFramesStart (second);
        out.append (static_cast<const char*> (second.getData()) + from, second.getSize() - from);
        setFlacTotal (out, 2 * frames);
        return out;
    };

    juce::MemoryBlock damagedFrame (stereo16);
    const auto framesAt = flacFramesStart (damagedFrame);
    static_cast<juce::uint8*> (damagedFrame.getData())[framesAt + (damagedFrame.getSize() - framesAt) / 2] ^= 0x10;

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    const Case cases[] = {
        { "bit-depth-changes.flac", spliced (stereo16, stereo24) },
        { "channels-change.flac", spliced (stereo16, mono16) },
        { "more-channels.flac", spliced (mono16, stereo16) },
        { "damaged-frame.flac", damagedFrame },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = scratch.file (c.name);
        write (file, c.bytes);

        juce::AudioBuffer<float> b;
        double rate = 0.0;
        SourceLoader::Result result;
        EXPECT_FALSE (SourceLoader::decodeFile (file.getFullPathName(), b, rate, result));
        EXPECT_EQ (result.userMessage, "This FLAC file is damaged and could not be decoded.");
        EXPECT_EQ (result.logDetail, "Read failed in " + file.getFullPathName());
    }

    // The same splice with the length left open is measured by decoding, and refused there.
    auto open = spliced (stereo16, stereo24);
    setFlacTotal (open, 0);
    const auto file = scratch.file ("open-length.flac");
    write (file, open);
    juce::AudioBuffer<float> b;
    EXPECT_EQ (nameOf (decodeHere (file, b)), nameOf (Outcome::couldNotDecode));
}

//==============================================================================
/** One valid file of every format, small, made at test time. */
struct Fixture
{
    juce::String name;
    juce::MemoryBlock bytes;
};

std::vector<Fixture> makeFixtures (const ScratchFolder& scratch)
{
    std::vector<Fixture> fixtures;
    const auto tone = qv::test::sineBuffer (2, 6000, 22050.0, 330.0);
    const auto monoTone = qv::test::sineBuffer (1, 6000, 22050.0, 330.0);

    const auto add = [&] (const juce::String& name, const juce::File& file)
    {
        if (file.existsAsFile())
            fixtures.push_back ({ name, bytesOf (file) });
    };

    const auto wav16 = scratch.file ("fixture16.wav");
    qv::test::writeWav (wav16, tone, 22050.0, 16);
    add ("pcm16.wav", wav16);

    const auto wavFloat = scratch.file ("fixture-float.wav");
    qv::test::writeWav (wavFloat, monoTone, 22050.0, 32);
    add ("float.wav", wavFloat);

    const auto aiff = scratch.file ("fixture.aiff");
    qv::test::writeAiff (aiff, tone, 22050.0, 24);
    add ("pcm24.aiff", aiff);

    const struct { const char* encoder; const char* name; } encoded[] = {
        { "flac", "tone.flac" }, { "oggenc", "tone.ogg" }, { "opusenc", "tone.opus" }, { "lame", "tone.mp3" },
    };

    for (const auto& e : encoded)
    {
        const auto target = scratch.file (juce::String ("fixture-") + e.name);
        if (qv::test::encode (e.encoder, wav16, target))
            add (e.name, target);
    }

    return fixtures;
}

/** A seeded change to a valid file: flipped bits, a cut, a header field set to an extreme,
    a burst of noise, or a field set and a cut together. The description says which. */
juce::MemoryBlock mutate (const juce::MemoryBlock& original, std::uint64_t seed, juce::String& description)
{
    std::mt19937_64 random (seed);
    juce::MemoryBlock b (original);
    auto* p = static_cast<juce::uint8*> (b.getData());
    const auto size = b.getSize();
    const auto below = [&random] (size_t n) { return n == 0 ? (size_t) 0 : (size_t) (random() % n); };

    const auto setField = [&]
    {
        const size_t width = (size_t) 1 << below (3);              // 1, 2 or 4 bytes
        const size_t at = below (std::min<size_t> (size, 256) - std::min<size_t> (size, width) + 1);
        const juce::uint8 patterns[][2] = { { 0x00, 0x00 }, { 0xff, 0xff }, { 0x7f, 0xff }, { 0x80, 0x00 }, { 0x00, 0x80 }, { 0xff, 0x7f } };
        const auto& pattern = patterns[below (6)];
        for (size_t i = 0; i < width && at + i < size; ++i)
            p[at + i] = i == 0 ? pattern[0] : (i + 1 == width ? pattern[1] : pattern[0]);

        description << "field of " << (int) width << " at " << (int) at << "; ";
    };

    switch (below (5))
    {
        case 0:
        {
            const auto flips = 1 + below (12);
            for (size_t i = 0; i < flips; ++i)
                p[below (size)] ^= (juce::uint8) (1u << below (8));

            description << (int) flips << " bit flips; ";
            break;
        }

        case 1:
        {
            const auto keep = below (size);
            b.setSize (keep);
            description << "cut to " << (int) keep << "; ";
            break;
        }

        case 2:
            setField();
            break;

        case 3:
        {
            const auto at = below (size);
            const auto length = std::min (size - at, 1 + below (64));
            for (size_t i = 0; i < length; ++i)
                p[at + i] = (juce::uint8) random();

            description << (int) length << " noise bytes at " << (int) at << "; ";
            break;
        }

        default:
        {
            setField();
            const auto keep = size / 2 + below (size / 2);
            b.setSize (keep);
            description << "cut to " << (int) keep << "; ";
            break;
        }
    }

    return b;
}

/** Gives every Ogg page of the file its right checksum again, so that a change inside a page
    reaches the decoder instead of making the page unreadable. */
void repairOggChecksums (juce::MemoryBlock& bytes)
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();

    auto* p = static_cast<juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();
    for (size_t at = 0; at + 27 <= size; ++at)
    {
        if (std::memcmp (p + at, "OggS", 4) != 0)
            continue;

        const size_t segments = p[at + 26];
        if (at + 27 + segments > size)
            return;

        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            length += p[at + 27 + i];

        if (at + length > size)
            return;

        std::memset (p + at + 22, 0, 4);
        juce::uint32 crc = 0;
        for (size_t i = 0; i < length; ++i)
            crc = (crc << 8) ^ table[((crc >> 24) ^ p[at + i]) & 0xff];

        for (int i = 0; i < 4; ++i)
            p[at + 22 + (size_t) i] = (juce::uint8) (crc >> (8 * i));

        at += length - 1;
    }
}

TEST (DamagedFiles, SeededMutationsOfEveryFormatEndInASourceOrAText)
{
    ScratchFolder scratch;
    const auto fixtures = makeFixtures (scratch);
    ASSERT_GE (fixtures.size(), 3u);

    // Set up once here, so that no child spends its time on it.
    qv::audioFormatManager();

    const int perFixture = underSanitizer ? 100 : 450;
    std::map<Outcome, int> tally;

    for (const auto& fixture : fixtures)
    {
        // The file as made loads.
        const auto valid = scratch.file ("valid-" + fixture.name);
        write (valid, fixture.bytes);
        EXPECT_EQ (nameOf (loadInChild (valid)), nameOf (Outcome::loaded)) << fixture.name;

        std::vector<juce::File> files;
        juce::StringArray labels;
        for (int i = 0; i < perFixture; ++i)
        {
            const auto seed = (std::uint64_t) (fixture.name.hashCode64() ^ (juce::int64) i * 0x9e3779b97f4a7c15);
            juce::String description;
            auto bytes = mutate (fixture.bytes, seed, description);
            // With their checksums right, three in four Ogg mutations reach the decoder proper:
            // about one in twelve of those crashed inside libvorbis through a seeking reader.
            if ((fixture.name.endsWith (".ogg") || fixture.name.endsWith (".opus")) && i % 4 != 0)
            {
                repairOggChecksums (bytes);
                description << "checksums repaired; ";
            }

            files.push_back (scratch.file ("m" + juce::String (i) + "-" + fixture.name));
            write (files.back(), bytes);
            labels.add (fixture.name + " mutation " + juce::String (i) + ": " + description);
        }

        const auto outcomes = loadInChildren (files);
        for (size_t i = 0; i < files.size(); ++i)
        {
            ++tally[outcomes[i]];
            EXPECT_TRUE (isOneOfTheLoadersEnds (outcomes[i])) << labels[(int) i] << nameOf (outcomes[i]);
            if (isOneOfTheLoadersEnds (outcomes[i]))
                files[i].deleteFile();
        }
    }

    for (const auto& [outcome, count] : tally)
        std::printf ("%s: %d\n", nameOf (outcome).c_str(), count);
}

} // namespace
