// The update manager on loopback: a 100 MB installer downloaded and verified, its hashing beside
// the system's sha256sum on the same file, and how soon a cancel lands in either phase.

#include "platform/Launcher.h"
#include "platform/Sha.h"
#include "support/HttpTestServer.h"
#include "support/MessagePump.h"
#include "support/TempHome.h"
#include "update/UpdateManager.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qv;

// 100 MiB, which is 104,857,600 bytes; the release size, the served body and the hashed file all
// use this one figure.
constexpr size_t installerSize = 100u * 1024u * 1024u;

const std::string& installerBytes()
{
    // The lambda runs once, on the first call. The fixed seed gives the same bytes on every run,
    // so the hash and the served body always agree.
    static const std::string bytes = []
    {
        std::string b (installerSize, '\0');
        juce::Random random (7);
        random.fillBitsRandomly (b.data(), b.size());
        return b;
    }();
    return bytes;
}

const juce::String& installerSha()
{
    // The hash is taken once over the same static bytes, in lowercase hex, so that a complete
    // download matches the release's sha256.
    static const juce::String sha = []
    {
        platform::Sha256Digest digest;
        platform::sha256 (installerBytes().data(), installerBytes().size(), digest);
        return platform::toLowerHex (digest.data(), digest.size());
    }();
    return sha;
}

struct Loopback
{
    test::TempHome home;
    // Only "/slow" sets the trickle fields, so its body arrives in paced pieces. Every other path,
    // "/fast" included, sends the whole body as it stands.
    test::HttpTestServer server { [] (const std::string& path) -> test::HttpTestServer::Response
    {
        if (path == "/slow")
        {
            test::HttpTestServer::Response r;
            r.largeBody = &installerBytes();
            r.trickleBytes = 65536;
            r.trickleDelayMs = 5;
            return r;
        }
        test::HttpTestServer::Response r;
        r.largeBody = &installerBytes();
        return r;
    } };

    // A fresh manager for each iteration, with its downloads folder and updates.json inside the
    // temporary home. The release carries the real size and hash, so only a byte-exact download
    // can verify. Putting it in updateAvailable lets download() start as if from an offer.
    std::unique_ptr<UpdateManager> offer (const juce::String& route)
    {
        auto m = std::make_unique<UpdateManager> (UpdateManager::Config {
            {}, {}, "1.0.0", home.folder().getChildFile ("downloads").getFullPathName(),
            home.folder().getChildFile ("updates.json").getFullPathName() });
        UpdateRelease r;
        r.version = "1.0.1";
        r.file = "setup";
        r.url = server.url (route);
        r.size = (juce::int64) installerSize;
        r.sha256 = installerSha();
        m->setRelease (r);
        m->setState (UpdateManager::updateAvailable);
        return m;
    }
};

void BM_Download100MB (benchmark::State& state)
{
    Loopback loopback;

    for (auto _ : state)
    {
        auto m = loopback.offer ("/fast");
        // The time runs from download() until the state leaves downloading, with up to 120000 ms
        // of pumping. It is given in seconds because the benchmark uses manual time.
        const double start = juce::Time::getMillisecondCounterHiRes();
        m->download();
        test::pumpUntil ([&] { return m->getState() != UpdateManager::downloading; }, 120000);
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

        // Leaving downloading in any state but readyToInstall means the check failed or the wait
        // ran out.
        if (m->getState() != UpdateManager::readyToInstall)
            state.SkipWithError ("the download did not verify");
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) installerSize);
}
BENCHMARK (BM_Download100MB)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

/** The installer written once to a temporary file, removed when the program ends. */
juce::File hashedFile()
{
    // The file is static, and it is rewritten only when its size is wrong, so later calls and both
    // hash benchmarks reuse it.
    static const juce::TemporaryFile file ("update-bench");

    if (file.getFile().getSize() != (juce::int64) installerSize)
        file.getFile().replaceWithData (installerBytes().data(), installerBytes().size());

    return file.getFile();
}

void BM_HashOwn (benchmark::State& state)
{
    const auto file = hashedFile();

    for (auto _ : state)
        benchmark::DoNotOptimize (platform::shaHexOfFile (platform::ShaKind::sha256, file, {}));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) installerSize);
}
BENCHMARK (BM_HashOwn)->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_HashSha256sum (benchmark::State& state)
{
    const auto file = hashedFile();

    for (auto _ : state)
    {
        platform::LaunchOptions options;
        options.waitForExit = true;
        // waitForExit makes each iteration cover the whole sha256sum run. A launch failure or a
        // nonzero exit skips the run.
        const auto result = platform::launchProgram ("sha256sum", { file.getFullPathName() }, options);

        if (! result.started || result.exitCode != 0)
            state.SkipWithError ("sha256sum did not run");
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) installerSize);
}
BENCHMARK (BM_HashSha256sum)->Unit (benchmark::kMillisecond)->Iterations (5);

/** From the cancel to state 3, while the bytes arrive (arg 0) or while the file is hashed (arg 1). */
void BM_CancelLatency (benchmark::State& state)
{
    Loopback loopback;
    const bool whileHashing = state.range (0) == 1;

    for (auto _ : state)
    {
        // When hashing, the fast route is used and the wait lasts until setup.part holds every
        // byte, so the cancel comes after the transfer. Otherwise the slow route is cancelled once
        // progress passes 5%.
        auto m = loopback.offer (whileHashing ? "/fast" : "/slow");
        const auto partial = loopback.home.folder().getChildFile ("downloads/setup.part");
        m->download();

        if (whileHashing)
            test::pumpUntil ([&] { return partial.getSize() >= (juce::int64) installerSize; }, 60000);
        else
            test::pumpUntil ([&] { return m->getProgress() > 0.05; }, 60000);

        // Only the span from cancelDownload() to leaving downloading is timed.
        const double start = juce::Time::getMillisecondCounterHiRes();
        m->cancelDownload();
        test::pumpUntil ([&] { return m->getState() != UpdateManager::downloading; }, 60000);
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

        // Only the arrival case must go back to updateAvailable. Once all bytes are in,
        // verification may already have finished, so any end state is accepted there.
        if (m->getState() != UpdateManager::updateAvailable && ! whileHashing)
            state.SkipWithError ("the cancel did not return to the offer");
    }
}
BENCHMARK (BM_CancelLatency)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
