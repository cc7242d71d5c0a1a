// Throughput of the export writers on one minute of stereo audio at 48 kHz (the counter
// "x_realtime" is seconds of audio written per second), MP3 encoding beside the `lame`
// command-line encoder on the same PCM, and 16-bit dithered WAV beside `sox ... dither` on the
// same audio. Goals: MP3 encoding no slower than 1.2x the `lame` CLI; 16-bit dithered WAV
// within 2x of sox. The test audio is built once, before any timing.

#include "app/ExportWriter.h"
#include "app/Mp3Export.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds = 60;

const juce::AudioBuffer<float>& minuteOfAudio()
{
    static const auto audio = []
    {
        juce::AudioBuffer<float> b (2, (int) rate * seconds);
        juce::Random random (3);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, 0.4f * (float) std::sin (0.031 * i * (c + 1)) + 0.05f * (random.nextFloat() - 0.5f));

        return b;
    }();
    return audio;
}

struct BenchFolder
{
    BenchFolder() : root (juce::File::createTempFile ("tornadisk-bench")) { root.createDirectory(); }
    ~BenchFolder() { root.deleteRecursively(); }
    juce::File root;
};

void reportRealTime (benchmark::State& state)
{
    state.counters["x_realtime"] = benchmark::Counter ((double) seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void writeFormat (benchmark::State& state, qv::ExportFileType type, int bits, bool dither)
{
    BenchFolder folder;
    qv::ExportFormat format;
    format.format = type;
    format.bits = bits;
    format.dither = dither;
    format.kbps = 320;
    const auto target = folder.root.getChildFile (juce::String ("out") + qv::exportFileExtension (type));
    const auto& audio = minuteOfAudio();
    juce::String error;

    for (auto _ : state)
        if (! qv::writeExportFile (target, audio, rate, format, error))
            state.SkipWithError (error.toRawUTF8());

    reportRealTime (state);
}

void BM_WriteWav16Dithered (benchmark::State& state) { writeFormat (state, qv::ExportFileType::Wav, 16, true); }
void BM_WriteWav24 (benchmark::State& state)         { writeFormat (state, qv::ExportFileType::Wav, 24, false); }
void BM_WriteFlac24 (benchmark::State& state)        { writeFormat (state, qv::ExportFileType::Flac, 24, false); }
void BM_WriteMp3At320 (benchmark::State& state)      { writeFormat (state, qv::ExportFileType::Mp3, 24, false); }

BENCHMARK (BM_WriteWav16Dithered)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_WriteWav24)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WriteFlac24)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WriteMp3At320)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

/** A command-line tool on the same minute, written beforehand as PCM of `inputBits`: the
    arguments are made from the input and output paths. */
void timeCommandLine (benchmark::State& state, int inputBits, const char* outputName, const char* notInstalled,
                      const std::function<juce::StringArray (const juce::String&, const juce::String&)>& arguments)
{
    BenchFolder folder;
    const auto input = folder.root.getChildFile ("in.wav");
    const auto output = folder.root.getChildFile (outputName);
    qv::ExportFormat format;
    format.bits = inputBits;
    juce::String error;

    if (! qv::writeExportFile (input, minuteOfAudio(), rate, format, error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    const auto command = arguments (input.getFullPathName(), output.getFullPathName());

    for (auto _ : state)
    {
        juce::ChildProcess tool;

        if (! tool.start (command))
        {
            state.SkipWithError (notInstalled);
            return;
        }

        tool.waitForProcessToFinish (120000);
    }

    reportRealTime (state);
}

/** The `lame` command-line encoder on 16-bit PCM of the minute. */
void BM_LameCommandLineAt320 (benchmark::State& state)
{
    timeCommandLine (state, 16, "out.mp3", "the lame encoder is not installed", [] (const juce::String& in, const juce::String& out) {
        return juce::StringArray { "lame", "--quiet", "-b", "320", "--cbr", in, out };
    });
}
BENCHMARK (BM_LameCommandLineAt320)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

/** `sox` dithering a 32-bit float WAV of the minute to 16 bits. */
void BM_SoxDitherTo16Bits (benchmark::State& state)
{
    timeCommandLine (state, 32, "out16.wav", "sox is not installed", [] (const juce::String& in, const juce::String& out) {
        return juce::StringArray { "sox", in, "-b", "16", out, "dither" };
    });
}
BENCHMARK (BM_SoxDitherTo16Bits)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
