#include "engine/SourceAudio.h"
#include "engine/WaveformData.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

juce::AudioBuffer<float> makeStereo (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    std::uint32_t state = 1;

    for (int i = 0; i < frames; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float hiss = (float) (state >> 9) * (1.0f / 8388608.0f) - 1.0f;
        const float tone = (float) std::sin (0.0627 * i);
        left[i] = 0.5f * tone + 0.1f * hiss;
        right[i] = 0.5f * tone - 0.1f * hiss;
    }

    return buffer;
}

const qv::SourceAudio& oneMinute()
{
    static const auto source = qv::SourceAudio::build (makeStereo (60 * (int) rate), rate, "bench", "bench.wav").source;
    return *source;
}

// One output frame per call, moving through the source at the given speed.
void readAtSpeed (benchmark::State& state)
{
    const auto& source = oneMinute();
    const double speed = (double) state.range (0) / 2.0;
    const double end = (double) source.levels[0].length - 100.0;
    double position = 100.0;
    float left = 0.0f, right = 0.0f;

    for (auto _ : state)
    {
        source.read (position, speed, left, right);
        benchmark::DoNotOptimize (left);
        benchmark::DoNotOptimize (right);
        position += speed;
        if (position >= end)
            position = 100.0;
    }

    state.SetLabel ("speed " + std::to_string (speed));
}
BENCHMARK (readAtSpeed)->Arg (1)->Arg (2)->Arg (6)->Arg (32)->Arg (64); // speeds 0.5, 1, 3, 16, 32

// Blocks of 32 output frames read at once, as a deck or a slicer voice reads them; the time
// per iteration is for one frame, to compare with readAtSpeed.
void readBlockAtSpeed (benchmark::State& state)
{
    constexpr int block = 32;
    const auto& source = oneMinute();
    const double speed = (double) state.range (0) / 2.0;
    const double end = (double) source.levels[0].length - 100.0 - block * speed;
    double position = 100.0;
    double positions[block], speeds[block];
    float left[block], right[block];
    std::fill_n (speeds, block, speed);

    for (auto _ : state)
    {
        for (int k = 0; k < block; ++k)
            positions[k] = position + k * speed;

        source.readBlock (positions, speeds, block, left, right);
        benchmark::DoNotOptimize (left);
        benchmark::DoNotOptimize (right);
        position += block * speed;
        if (position >= end)
            position = 100.0;
    }

    state.SetItemsProcessed (state.iterations() * block);
    state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * block,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel ("speed " + std::to_string (speed));
}
BENCHMARK (readBlockAtSpeed)->Arg (1)->Arg (2)->Arg (6)->Arg (32)->Arg (64);

// A hand scratching: the speed swings between -peak and +peak within 0.1 s of 48 kHz output,
// so it changes every frame, crosses zero and moves through the levels; read in blocks of 32.
void readBlockScratching (benchmark::State& state)
{
    constexpr int block = 32;
    const auto& source = oneMinute();
    const double peak = (double) state.range (0);
    const double middle = (double) source.levels[0].length * 0.5;
    constexpr int period = 4800;
    std::vector<double> swing ((size_t) period);
    for (int i = 0; i < period; ++i)
        swing[(size_t) i] = peak * std::sin ((double) i * (2.0 * std::numbers::pi / period));

    double positions[block];
    float left[block], right[block];
    double position = middle;
    int frame = 0;

    for (auto _ : state)
    {
        const double* speeds = swing.data() + frame;

        for (int k = 0; k < block; ++k)
        {
            positions[k] = position;
            position += speeds[k];
        }

        frame = (frame + block) % period;
        source.readBlock (positions, speeds, block, left, right);
        benchmark::DoNotOptimize (left);
        benchmark::DoNotOptimize (right);
    }

    state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * block,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (readBlockScratching)->Arg (2)->Arg (8)->Arg (30);

const juce::AudioBuffer<float>& twentyMinutes()
{
    static const auto buffer = makeStereo (20 * 60 * (int) rate);
    return buffer;
}

// Goal: under 3 s for 20 minutes of stereo at 44.1 kHz, on one core. The first build of a
// process also pays for the system handing out fresh memory (about 0.8 GB here), which in a
// virtual machine can cost more than the build itself; the minimum shows the build alone.
double minimumOf (const std::vector<double>& values)
{
    return *std::min_element (values.begin(), values.end());
}

void buildTwentyMinutes (benchmark::State& state)
{
    const auto& buffer = twentyMinutes();

    for (auto _ : state)
    {
        auto result = qv::SourceAudio::build (buffer, rate, "bench", "bench.wav");
        benchmark::DoNotOptimize (result.source.get());
    }
}
BENCHMARK (buildTwentyMinutes)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (3)
    ->ComputeStatistics ("min", minimumOf);

void waveformOfTwentyMinutes (benchmark::State& state)
{
    const auto source = qv::SourceAudio::build (twentyMinutes(), rate, "bench", "bench.wav").source;

    for (auto _ : state)
        benchmark::DoNotOptimize (qv::WaveformData::build (*source).get());
}
BENCHMARK (waveformOfTwentyMinutes)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace
