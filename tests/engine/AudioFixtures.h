#pragma once

// Audio files written at test time: JUCE's writers for WAV and AIFF, Debian's encoders (run
// with an argument list, never a shell) for the compressed formats.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>

namespace qv::test
{

/** A private folder, removed with everything in it. */
class ScratchFolder
{
public:
    ScratchFolder() : root (juce::File::createTempFile ("tornadisk-audio"))
    {
        root.createDirectory();
    }

    ~ScratchFolder() { root.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return root.getChildFile (name); }
    const juce::File& folder() const noexcept { return root; }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

private:
    juce::File root;
};

/** Fills a buffer: channel c, frame i = generator (c, i). */
inline juce::AudioBuffer<float> makeBuffer (int channels, int frames, const std::function<float (int, int)>& generator)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, generator (c, i));

    return b;
}

/** A sine on every channel, channel c at (c + 1) times the frequency. */
inline juce::AudioBuffer<float> sineBuffer (int channels, int frames, double rate, double frequency = 440.0, float level = 0.5f)
{
    return makeBuffer (channels, frames, [=] (int c, int i)
    {
        return level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (c + 1) * i / rate);
    });
}

inline bool writeWith (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer,
                       double rate, int bits)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeWith (wav, file, buffer, rate, bits);
}

inline bool writeAiff (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
{
    juce::AiffAudioFormat aiff;
    return writeWith (aiff, file, buffer, rate, bits);
}

/** The full path of a program on PATH, or an empty text. */
inline juce::String findProgram (const juce::String& name)
{
    juce::StringArray dirs;
    dirs.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {});
    for (const auto& d : dirs)
    {
        const auto candidate = juce::File (d).getChildFile (name);
        if (d.isNotEmpty() && candidate.existsAsFile())
            return candidate.getFullPathName();
    }

    return {};
}

/** Runs a program with arguments; true when it exits with 0 within a minute. */
inline bool runProgram (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    process.readAllProcessOutput();
    return process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

/** Encodes a WAV file with a Debian encoder into the named target; the encoder's name is the
    first argument. Returns false when the encoder is missing or fails. */
inline bool encode (const juce::String& program, const juce::File& wav, const juce::File& target)
{
    const auto exe = findProgram (program);
    if (exe.isEmpty())
        return false;

    const auto in = wav.getFullPathName(), out = target.getFullPathName();
    juce::StringArray args;
    if (program == "opusenc")
        args = { exe, "--quiet", in, out };
    else if (program == "oggenc")
        args = { exe, "--quiet", "-o", out, in };
    else if (program == "flac")
        args = { exe, "--silent", "--force", "-o", out, in };
    else if (program == "lame")
        args = { exe, "--quiet", in, out };
    else
        return false;

    return runProgram (args) && target.existsAsFile();
}

} // namespace qv::test
