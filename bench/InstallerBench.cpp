// Cost of installing a 50 MB program, first into an empty folder and then again over an
// unchanged installation (an update or repair of the same version). Goals: the second run
// writes no file of the payload and takes under a tenth of the first; the peak memory of the
// process grows by under a quarter of the payload (the archive is streamed, never loaded).
// Beside it, without a goal, the first install of many small files, where what each file costs
// beyond its bytes (making, flushing and renaming it) shows.

#include "installer/Engine.h"
#include "platform/Launcher.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <sys/resource.h>

namespace
{
constexpr int programBytes = 50 << 20;

long peakResidentKb()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/** A program-like file of 50 MB: pseudo-random bytes with repeats, so it deflates roughly as
    much as machine code does. Written a megabyte at a time to keep this process small. */
void writeProgram (const juce::File& file)
{
    juce::FileOutputStream out (file);
    juce::Random random (2026);
    juce::MemoryBlock block (1 << 20);
    for (int written = 0; written < programBytes; written += (int) block.getSize())
    {
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        for (size_t i = 0; i < block.getSize(); ++i)
            bytes[i] = (i % 64) < 32 ? (juce::uint8) random.nextInt (256) : bytes[i - 32];
        out.write (block.getData(), block.getSize());
    }
}

/** Small files of 4 KB each, spread over a few folders as licences and manuals are. */
void writeSmallFiles (const juce::File& app, int count)
{
    juce::Random random (2026);
    juce::MemoryBlock block (4096);
    for (int i = 0; i < count; ++i)
    {
        random.fillBitsRandomly (block.getData(), block.getSize());
        const auto file = app.getChildFile ("folder " + juce::String (i % 4)).getChildFile ("file " + juce::String (i) + ".txt");
        file.getParentDirectory().createDirectory();
        file.replaceWithData (block.getData(), block.getSize());
    }
}

struct Stage
{
    qv::test::TempFolder temp;
    juce::File zip = temp / "payload.zip";

    /** A payload of the 50 MB program and the licence, or of smallFiles small files. */
    explicit Stage (int smallFiles = 0)
    {
        ::setenv ("TZ", "UTC", 1);
        const auto app = temp / "stage/App";
        app.createDirectory();
        if (smallFiles == 0)
            writeProgram (app.getChildFile ("orvek Tornadisk"));
        else
            writeSmallFiles (app, smallFiles);
        app.getChildFile ("EULA.txt").replaceWithText ("The licence agreement.\n");

        const auto previous = juce::File::getCurrentWorkingDirectory();
        (temp / "stage").setAsCurrentWorkingDirectory();
        qv::platform::LaunchOptions waited;
        waited.waitForExit = true;
        qv::platform::launchProgram ("zip", { "-q", "-r", "-1", zip.getFullPathName(), "." }, waited);
        previous.setAsCurrentWorkingDirectory();

        (temp / "stage").deleteRecursively();
        (temp / "bin").createDirectory();
        (temp / "bin/setup").replaceWithText ("#!/bin/sh\n");
    }

    /** An installer of this payload whose root folder is emptied first. */
    std::unique_ptr<qv::setup::Engine> installerOverAnEmptyRoot() const
    {
        const auto root = temp / "root";
        root.deleteRecursively();
        root.createDirectory();

        auto engine = std::make_unique<qv::setup::Engine> (root);
        engine->payloadZip = zip;
        engine->installerFile = temp / "bin/setup";
        return engine;
    }
};

double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void BM_InstallFirstThenUnchanged (benchmark::State& state)
{
    Stage stage;
    double first = 0, second = 0, growth = 0;
    int writtenSecond = -1;

    for (auto _ : state)
    {
        const auto engineOwner = stage.installerOverAnEmptyRoot();
        auto& engine = *engineOwner;

        const auto peakBefore = peakResidentKb();
        first = secondsOf ([&] { engine.install (engine.defaultOptions(), engine.readState(), {}); });
        growth = (double) (peakResidentKb() - peakBefore) * 1024.0 / programBytes;

        second = secondsOf ([&] { engine.install (engine.defaultOptions(), engine.readState(), {}); });
        writtenSecond = engine.log[1].fromFirstOccurrenceOf (": ", false, false).getIntValue();
    }

    state.counters["first_ms"] = first * 1000.0;
    state.counters["second_ms"] = second * 1000.0;
    state.counters["second_over_first"] = second / first;          // goal: under 0.1
    state.counters["written_second"] = writtenSecond;               // goal: 0
    state.counters["peak_growth_of_payload"] = growth;              // goal: under 0.25
}
BENCHMARK (BM_InstallFirstThenUnchanged)->Iterations (3)->Unit (benchmark::kMillisecond);

void BM_InstallManySmallFiles (benchmark::State& state)
{
    const auto files = (int) state.range (0);
    Stage stage (files);
    double first = 0;

    for (auto _ : state)
    {
        const auto engineOwner = stage.installerOverAnEmptyRoot();
        auto& engine = *engineOwner;
        first = secondsOf ([&] { engine.install (engine.defaultOptions(), engine.readState(), {}); });
    }

    state.counters["first_ms"] = first * 1000.0;
    state.counters["ms_per_file"] = first * 1000.0 / (files + 3);  // the licence, the setup copy and the manifest too
}
BENCHMARK (BM_InstallManySmallFiles)->Arg (24)->Arg (500)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace
