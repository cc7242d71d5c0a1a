/*
 * Times the two update-check costs that involve signatures: checking an Ed25519 signature over a
 * 2048-byte message, and parsing a signed manifest. The manifest is an inner JSON text that the
 * signer signs, carried as a string in an outer JSON object next to its base64 signature. Both
 * benchmarks sign with a signer made from a generator seeded with 7.
 */
#include "update/Ed25519.h"
#include "update/UpdateManifest.h"

#include "tests/update/OpenSslSigner.h"

#include <benchmark/benchmark.h>

namespace
{
using qv::test::OpenSslSigner;

// The verified message's length, set near the inner manifest's size so that the two benchmarks
// measure comparable inputs.
constexpr int manifestSize = 2048;

OpenSslSigner benchSigner()
{
    juce::Random rng (7);
    return OpenSslSigner::random (rng);
}

/** An inner manifest text of about 2 KB, most of it release notes. */
juce::String innerManifest()
{
    auto release = std::make_unique<juce::DynamicObject>();
    release->setProperty ("version", "1.4.2");
    release->setProperty ("released", "2026-11-02T12:00:00Z");
    release->setProperty ("file", "orvek Tornadisk Setup 1.4.2");
    release->setProperty ("url", "https://updates.example.com/tornadisk/orvek-Tornadisk-Setup-1.4.2");
    release->setProperty ("size", 48'211'456);
    release->setProperty ("sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    // 38 copies of this 44-byte line make 1672 bytes of notes, most of the inner text.
    release->setProperty ("notes", juce::String::repeatedString ("Smoother platter drag and a new AUTO style.\n", 38));

    auto releases = std::make_unique<juce::DynamicObject>();
    // Each release() hands the object to a var that then owns it, so the unique_ptr frees nothing.
    releases->setProperty (qv::manifestPlatformKey, juce::var (release.release()));

    auto inner = std::make_unique<juce::DynamicObject>();
    inner->setProperty ("app", "tornadisk");
    inner->setProperty ("releases", juce::var (releases.release()));
    return juce::JSON::toString (juce::var (inner.release()), true);
}

void verifyTwoKilobyteMessage (benchmark::State& state)
{
    const auto signer = benchSigner();
    std::vector<std::uint8_t> message (manifestSize, 0x5a);
    const auto signature = signer.sign (message.data(), message.size());

    for (auto _ : state)
    {
        const bool ok = qv::verifyEd25519 (signature.data(), signature.size(),
                                           message.data(), message.size(), signer.getPublicKey());
        benchmark::DoNotOptimize (ok);
    }
}
BENCHMARK (verifyTwoKilobyteMessage)->Unit (benchmark::kMicrosecond);

void parseSignedTwoKilobyteManifest (benchmark::State& state)
{
    const auto signer = benchSigner();
    const auto inner = innerManifest();
    // The signature covers the inner text exactly as it is stored in "signed".
    const auto signature = signer.sign (inner);

    auto outer = std::make_unique<juce::DynamicObject>();
    outer->setProperty ("format", "orvek-update-1");
    outer->setProperty ("signed", inner);
    outer->setProperty ("signature", qv::test::toBase64 (signature));
    const auto text = juce::JSON::toString (juce::var (outer.release()));

    for (auto _ : state)
    {
        juce::String error;
        auto release = qv::parseManifest (text, signer.getPublicKey(), error);

        if (! release)
            state.SkipWithError (error.toRawUTF8());

        benchmark::DoNotOptimize (release);
    }

    // Reports the inner text's real UTF-8 size, so the "about 2 KB" can be checked.
    state.counters["innerBytes"] = (double) inner.getNumBytesAsUTF8();
}
BENCHMARK (parseSignedTwoKilobyteManifest)->Unit (benchmark::kMicrosecond);
} // namespace
