/*
 * Encodes a float render into MP3 through a loaded LAME library. writeMp3File picks an output type
 * the library offers at the render's rounded rate and channel count, then feeds blocks of
 * dithered, interleaved 16-bit PCM to the encoder and drains its bytes into a FileReplacement. A
 * guard abandons that replacement on every early return, so only a fully encoded, non-empty result
 * is left to commit. The other functions supply the rate mapping, the user messages and the
 * one-time availability check.
 */
#include "app/Mp3Export.h"

#include <cmath>

namespace qv
{
namespace
{
juce::String notAvailableText (const platform::Mp3Library& library)
{
    return "The MP3 encoder is not available (" + library.loadError()
         + "). Install the LAME MP3 encoder, libmp3lame.";
}

/** Writes the bytes produced so far and empties the list, counting them. */
bool drain (std::vector<unsigned char>& bytes, platform::FileReplacement& out, juce::int64& total)
{
    // An empty list counts as written, so a block that produced no bytes yet does not end the
    // encoding.
    const bool ok = bytes.empty() || out.write (bytes.data(), bytes.size());
    total += (juce::int64) bytes.size();
    bytes.clear();
    return ok;
}
} // namespace

bool isMp3EncoderAvailable()
{
    // A function-local static is initialised once even under concurrent first calls, so the
    // library is probed once per run. The encoder counts as available when it offers at least one
    // output type.
    static const bool available = ! platform::mp3OutputTypes (platform::Mp3Library::system()).empty();
    return available;
}

namespace
{
constexpr const char* installAdvice = "install the LAME MP3 encoder, libmp3lame";
}

juce::String mp3UnavailableMessage()
{
    return juce::String ("MP3 encoding is not available on this system (") + installAdvice + "). Choose WAV.";
}

juce::String mp3MissingHint()
{
    return juce::String ("MP3 encoder not available on this system (") + installAdvice + ").";
}

double mp3SampleRateFor (double rate) noexcept
{
    // Examples: 0 or a negative rate gives 48000, 22050 gives 32000, 88200 gives 44100 and 96000
    // gives 48000.
    if (rate <= 0.0)
        return 48000.0;

    if (rate <= 32000.0)
        return 32000.0;

    if (std::abs (rate - 44100.0) <= 1.0 || std::abs (rate - 88200.0) <= 1.0)
        return 44100.0;

    return 48000.0;
}

std::optional<platform::Mp3OutputType> pickMp3OutputType (const std::vector<platform::Mp3OutputType>& offered,
                                                          double rate, int channels, int kbps, juce::String& error)
{
    // Types are matched on whole hertz, so a rate of 44100.4 compares as 44100.
    const auto roundedRate = (long long) std::nearbyint (rate);
    // kbps x 1000 / 8 bytes per second: 128 kbps wants 16000 bytes per second.
    const auto wanted = (long long) kbps * 125;
    std::optional<platform::Mp3OutputType> best;
    std::uint32_t bestDistance = 0xFFFFFFFFu;

    for (const auto& type : offered)
    {
        if (type.sampleRate != roundedRate || type.channels != channels)
            continue;

        // The distance is in bytes per second. With 128 kbps wanted, an offered 16000 gives 0 and
        // an offered 20000 gives 4000.
        const auto distance = (std::uint32_t) std::llabs ((long long) type.averageBytesPerSecond() - wanted);

        if (distance < bestDistance)
        {
            best = type;
            bestDistance = distance;
        }
    }

    if (! best)
        error = "The MP3 encoder does not support " + juce::String (rate / 1000.0, 1) + " kHz / "
              + juce::String (channels) + " channel(s). Use 44.1 or 48 kHz.";

    return best;
}

juce::String mp3ResultText (int code)
{
    return "LAME error " + juce::String (code);
}

std::int16_t mp3PcmSample (float sample, DitherGenerator& generator) noexcept
{
    // Each sample takes one generator step. Two uniform values drawn the same way are subtracted,
    // so the added dither is centred on zero.
    const auto step = generator.next();
    const double value = std::round ((double) sample * 32767.0
                                     + (DitherGenerator::uniform (step.a) - DitherGenerator::uniform (step.b)));

    // std::round passes NaN through, and converting NaN to an integer is undefined, so a NaN
    // sample becomes silence.
    if (std::isnan (value))
        return 0;

    // The clamp also catches a full-scale sample pushed past the range by the dither, such as 1.0
    // with a positive dither.
    return (std::int16_t) juce::jlimit (-32768.0, 32767.0, value);
}

void fillMp3Block (const juce::AudioBuffer<float>& audio, int channels, int start, int n,
                   DitherGenerator& generator, std::int16_t* interleaved) noexcept
{
    // The caller's buffer must hold n x channels values. writeMp3File sizes it for mp3BlockFrames
    // frames, which n never exceeds.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            *interleaved++ = mp3PcmSample (audio.getSample (c, start + i), generator);
}

bool writeMp3File (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int kbps,
                   juce::String& error, const platform::Mp3Library& library, const platform::ShouldStop& shouldStop)
{
    // The encoding overload abandons the replacement itself on failure. This overload only commits
    // after success and turns a failed commit into the message.
    platform::FileReplacement out (file, platform::newFileMode);
    if (! writeMp3File (out, audio, rate, kbps, error, library, shouldStop))
        return false;

    if (const auto committed = out.commit(); ! committed)
    {
        error = "Cannot write to " + file.getFullPathName() + ": " + platform::writeErrorText (committed);
        return false;
    }
    return true;
}

bool writeMp3File (platform::FileReplacement& out, const juce::AudioBuffer<float>& audio, double rate, int kbps,
                   juce::String& error, const platform::Mp3Library& library, const platform::ShouldStop& shouldStop)
{
    // The message is cleared first so that a stop, which sets no message, leaves it empty. The
    // caller can then tell a stop apart from a failure.
    error.clear();
    // Whatever ends the encoding early, nothing of it is left.
    struct AbandonUnlessDone
    {
        platform::FileReplacement& out;
        bool done = false;
        ~AbandonUnlessDone() { if (! done) out.abandon(); }
    } abandonUnlessDone { out };

    if (! library.isLoaded())
    {
        error = notAvailableText (library);
        return false;
    }

    // A render with more than two channels is encoded from its first two.
    const int channels = juce::jlimit (1, 2, audio.getNumChannels());
    const auto type = pickMp3OutputType (platform::mp3OutputTypes (library), rate, channels, kbps, error);

    if (! type)
        return false;

    int code = 0;
    auto encoder = platform::Mp3Encoder::create (library, *type, code);

    if (encoder == nullptr)
    {
        error = "Could not start the MP3 encoder (" + mp3ResultText (code) + ").";
        return false;
    }

    // A replacement that already carries an error is refused before any audio is converted.
    if (out.error() != 0)
    {
        error = "Cannot write to " + out.replacedFile().getFullPathName() + ": " + platform::writeErrorText (out.result());
        return false;
    }

    // A fresh generator with the fixed seed for each file makes the same render get the same
    // dither every time.
    DitherGenerator generator (mp3DitherSeed);
    std::vector<std::int16_t> pcm ((size_t) mp3BlockFrames * (size_t) channels);
    std::vector<unsigned char> bytes;
    juce::int64 total = 0;
    bool written = true;
    bool stopped = false;

    // The loop ends at the end of the audio, on the first encoder error or on the first failed
    // write. Each block is drained right after encoding, so bytes do not pile up across blocks.
    for (int start = 0; start < audio.getNumSamples() && code == 0 && written; start += mp3BlockFrames)
    {
        if (shouldStop && shouldStop())
        {
            stopped = true;
            break;
        }

        // The last block may be short: 10000 frames give blocks of 4096, 4096 and 1808.
        const int n = juce::jmin (mp3BlockFrames, audio.getNumSamples() - start);
        fillMp3Block (audio, channels, start, n, generator, pcm.data());
        code = encoder->encode (pcm.data(), n, bytes);
        written = drain (bytes, out, total);
    }

    if (code == 0 && written && ! stopped)
    {
        // finish flushes what the encoder still holds. It runs only after a loop that ended
        // cleanly and was not stopped.
        code = encoder->finish (bytes);
        written = drain (bytes, out, total);
    }

    if (stopped)
        return false;

    // total counts the bytes of every drain, so a run in which the encoder returns nothing ends
    // here instead of leaving an empty file.
    if (code != 0 || ! written || total <= 0)
    {
        if (code != 0)
            error = "MP3 encoding failed (" + mp3ResultText (code) + ").";
        else if (! written)
            error = exportWriteFailureText (out.error());
        else
            error = "MP3 encoding failed (the encoder gave no data).";
        return false;
    }

    // Only here is the guard disarmed, which leaves the replacement for the caller to commit.
    abandonUnlessDone.done = true;
    return true;
}
} // namespace qv
