// The whole loader on a 20-minute 44.1 kHz stereo source: decode, build, waveform and analysis,
// with the peak memory it takes; the same from MP3; and the analysis alone next to
// `aubio tempo` on the same file.
//
// Goals: WAV end to end under 6 s on one core, peak memory under 3 x the decoded size, the
// analysis faster than aubio, and decoding 20 minutes of MP3 or FLAC through the loader's decode
// step no slower than `ffmpeg -i file -f null -` on the same file.

#include "engine/SourceAnalysis.h"
#include "engine/SourceAudio.h"
#include "engine/SourceLoader.h"

#include "engine/AudioFixtures.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double rate = 44100.0;
// Just under 20 minutes, so that the MP3 encoder's delay and padding keep it within the limit.
constexpr double seconds = 1199.9;
constexpr juce::int64 frames = (juce::int64) (rate * seconds);
constexpr double decodedBytes = (double) frames * 2 * sizeof (float);

/** Music-like material: a bass line, a chord pad and a drum pattern at 96 BPM. */
float material (int channel, juce::int64 i)
{
    const double t = (double) i / rate;
    const double beat = t * 96.0 / 60.0;
    const double inBeat = beat - std::floor (beat);
    const double kick = std::exp (-inBeat * 60.0 / 96.0 / 0.04) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * inBeat);
    const double pad = 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * channel) * t);
    const double hat = ((i * 1103515245 + 12345) >> 16 & 0x7fff) / 32768.0 - 0.5;
    const double off = inBeat > 0.5 ? std::exp (-(inBeat - 0.5) * 60.0 / 96.0 / 0.01) : 0.0;
    return (float) (0.5 * kick + pad + 0.2 * hat * off);
}

/** The fixtures, written once per run into a private folder. */
struct Fixtures
{
    Fixtures()
    {
        auto stream = wav.createOutputStream();
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
        if (writer != nullptr)
        {
            stream.release(); // the writer owns it now
            juce::AudioBuffer<float> block (2, 65536);
            for (juce::int64 start = 0; start < frames; start += block.getNumSamples())
            {
                const int n = (int) std::min<juce::int64> (block.getNumSamples(), frames - start);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        block.setSample (c, i, material (c, start + i));
                writer->writeFromAudioSampleBuffer (block, 0, n);
            }
        }
    }

    const juce::File& mp3File()
    {
        if (! mp3.existsAsFile())
            qv::test::encode ("lame", wav, mp3);

        return mp3;
    }

    const juce::File& flacFile()
    {
        if (! flac.existsAsFile())
            qv::test::encode ("flac", wav, flac);

        return flac;
    }

    qv::test::ScratchFolder scratch;
    juce::File wav = scratch.file ("twenty-minutes.wav");
    juce::File mp3 = scratch.file ("twenty-minutes.mp3");
    juce::File flac = scratch.file ("twenty-minutes.flac");
};

Fixtures& fixtures()
{
    static Fixtures f;
    return f;
}

/** CPU seconds used so far by this process (every thread) or by its finished children. */
double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
         + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

/** Samples the resident size every millisecond while it lives. */
class PeakMemory
{
public:
    PeakMemory() : baseline (residentBytes()), peak (baseline)
    {
        sampler = std::thread ([this]
        {
            while (! done.load())
            {
                peak = std::max (peak.load(), residentBytes());
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }

    ~PeakMemory() { stop(); }

    double stop()
    {
        if (sampler.joinable())
        {
            done = true;
            sampler.join();
        }

        return peak.load() - baseline;
    }

private:
    double baseline;
    std::atomic<double> peak;
    std::atomic<bool> done { false };
    std::thread sampler;
};

void loadThroughTheLoader (benchmark::State& state, const juce::File& file)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (! file.existsAsFile())
    {
        state.SkipWithError ("the fixture could not be made");
        return;
    }

    for (auto _ : state)
    {
        std::shared_ptr<qv::AnalysisResult> analysis;
        double loadSeconds = 0.0, peakBytes = 0.0;
        juce::String failure;
        bool failed = false;
        const double cpuBefore = cpuSeconds (RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        {
            PeakMemory memory;
            qv::SourceLoader loader;
            loader.onLoaded = [&] (const qv::SourceLoader::Result& r) { loadSeconds = r.loadSeconds; };
            loader.onAnalysed = [&] (const qv::SourceLoader::Result& r) { analysis = r.analysis; };
            loader.onFailed = [&] (const qv::SourceLoader::Result& r) { failed = true; failure = r.logDetail; };
            loader.request (file.getFullPathName(), 0);

            while (analysis == nullptr && ! failed)
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));

            peakBytes = memory.stop();
        }

        if (failed)
        {
            state.SkipWithError (("the load failed: " + failure).toRawUTF8());
            return;
        }

        state.counters["end_to_end_s"] = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_s"] = cpuSeconds (RUSAGE_SELF) - cpuBefore;
        state.counters["load_s"] = loadSeconds;
        state.counters["peak_MB"] = peakBytes / 1.0e6;
        state.counters["peak_x_decoded"] = peakBytes / decodedBytes;
        state.counters["bpm"] = analysis->bpm;
    }
}

void BM_LoadWavTwentyMinutes (benchmark::State& state)
{
    loadThroughTheLoader (state, fixtures().wav);
}

void BM_LoadMp3TwentyMinutes (benchmark::State& state)
{
    loadThroughTheLoader (state, fixtures().mp3File());
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void BM_AnalysisAgainstAubio (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioBuffer<float> decoded;
    double sourceRate = 0.0;
    qv::SourceLoader::Result result;
    if (! qv::SourceLoader::decodeFile (fixtures().wav.getFullPathName(), decoded, sourceRate, result))
    {
        state.SkipWithError ("the fixture could not be decoded");
        return;
    }

    const auto source = qv::SourceAudio::build (decoded, sourceRate, "bench", fixtures().wav.getFullPathName()).source;
    decoded = {};
    const auto aubio = qv::test::findProgram ("aubio");

    for (auto _ : state)
    {
        std::shared_ptr<qv::AnalysisResult> analysis;
        const double cpuBefore = cpuSeconds (RUSAGE_SELF);
        const double ours = secondsOf ([&] { analysis = qv::analyseSource (*source, nullptr); });
        const double oursCpu = cpuSeconds (RUSAGE_SELF) - cpuBefore;
        benchmark::DoNotOptimize (analysis);

        state.counters["analysis_s"] = ours;
        state.counters["analysis_cpu_s"] = oursCpu;
        if (aubio.isNotEmpty())
        {
            const double childBefore = cpuSeconds (RUSAGE_CHILDREN);
            const double theirs = secondsOf ([&] { qv::test::runProgram ({ aubio, "tempo", "-i", fixtures().wav.getFullPathName() }); });
            const double theirsCpu = cpuSeconds (RUSAGE_CHILDREN) - childBefore;
            state.counters["aubio_tempo_s"] = theirs;
            state.counters["aubio_tempo_cpu_s"] = theirsCpu;
            state.counters["aubio_over_ours_cpu"] = theirsCpu / oursCpu;
        }
    }
}

/** The loader's decode step on a file beside `ffmpeg -i file -f null -`, which decodes the same
    file and throws the samples away. Both run on one core; the figures are wall and CPU time. */
void decodeAgainstFfmpeg (benchmark::State& state, const juce::File& file)
{
    const auto ffmpeg = qv::test::findProgram ("ffmpeg");
    if (! file.existsAsFile() || ffmpeg.isEmpty())
    {
        state.SkipWithError ("the fixture could not be made, or ffmpeg is missing");
        return;
    }

    for (auto _ : state)
    {
        juce::AudioBuffer<float> decoded;
        double sourceRate = 0.0;
        qv::SourceLoader::Result result;
        bool ok = false;
        const double cpuBefore = cpuSeconds (RUSAGE_SELF);
        const double ours = secondsOf ([&] { ok = qv::SourceLoader::decodeFile (file.getFullPathName(), decoded, sourceRate, result); });
        const double oursCpu = cpuSeconds (RUSAGE_SELF) - cpuBefore;
        if (! ok)
        {
            state.SkipWithError (("the decode failed: " + result.logDetail).toRawUTF8());
            return;
        }

        const auto frames = decoded.getNumSamples();
        const auto channels = decoded.getNumChannels();
        decoded = {};

        // What a fresh buffer of that size costs by itself: the system has to provide it
        // zeroed, page by page. ffmpeg's null output keeps no samples, so it never pays this.
        const double fresh = secondsOf ([&]
        {
            juce::AudioBuffer<float> probe (channels, frames);
            probe.clear();
            benchmark::DoNotOptimize (probe.getReadPointer (0));
        });

        const double childBefore = cpuSeconds (RUSAGE_CHILDREN);
        bool ran = false;
        const double theirs = secondsOf ([&]
        {
            ran = qv::test::runProgram ({ ffmpeg, "-v", "error", "-nostdin", "-threads", "1", "-i", file.getFullPathName(), "-f", "null", "-" });
        });
        const double theirsCpu = cpuSeconds (RUSAGE_CHILDREN) - childBefore;
        if (! ran)
        {
            state.SkipWithError ("ffmpeg failed");
            return;
        }

        state.counters["frames"] = (double) frames;
        state.counters["decode_s"] = ours;
        state.counters["decode_cpu_s"] = oursCpu;
        state.counters["fresh_buffer_s"] = fresh;
        state.counters["ffmpeg_s"] = theirs;
        state.counters["ffmpeg_cpu_s"] = theirsCpu;
        state.counters["ffmpeg_over_ours"] = theirs / ours;
    }
}

void BM_DecodeMp3AgainstFfmpeg (benchmark::State& state)
{
    decodeAgainstFfmpeg (state, fixtures().mp3File());
}

void BM_DecodeFlacAgainstFfmpeg (benchmark::State& state)
{
    decodeAgainstFfmpeg (state, fixtures().flacFile());
}

} // namespace

BENCHMARK (BM_LoadWavTwentyMinutes)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_LoadMp3TwentyMinutes)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_DecodeMp3AgainstFfmpeg)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_DecodeFlacAgainstFfmpeg)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_AnalysisAgainstAubio)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
