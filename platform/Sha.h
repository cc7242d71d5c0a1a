#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

struct evp_md_st;
struct evp_md_ctx_st;

namespace qv::platform
{

enum class ShaKind
{
    sha256,
    sha512
};

/** Number of digest bytes of a hash kind: 32 or 64. */
constexpr std::size_t shaDigestSize (ShaKind kind) noexcept
{
    return kind == ShaKind::sha256 ? 32 : 64;
}

/**
    Incremental SHA-256 or SHA-512 on the system's crypto library.

    Create it, feed it with update() as often as needed, then call finish()
    once. Every call reports failure through its result; after a failure or
    after finish() the hasher refuses further work. Not copyable; one thread
    at a time.
*/
class ShaHasher
{
public:
    explicit ShaHasher (ShaKind kind) noexcept;
    ~ShaHasher();

    ShaHasher (const ShaHasher&) = delete;
    ShaHasher& operator= (const ShaHasher&) = delete;

    ShaKind kind() const noexcept { return hashKind; }

    /** True while the hasher can still take data. */
    bool isReady() const noexcept;

    /** Hashes size bytes; the data is handed on in pieces of at most 1 GiB. */
    bool update (const void* data, std::size_t size) noexcept;

    /** Writes shaDigestSize (kind()) bytes to digest. */
    bool finish (std::uint8_t* digest) noexcept;

    /** The largest piece handed to the library in one call. */
    static constexpr std::size_t maxPieceSize = std::size_t { 1 } << 30;

private:
    void release() noexcept;

    ShaKind hashKind;
    evp_md_st* algorithm = nullptr;
    evp_md_ctx_st* context = nullptr;
};

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

/** One-shot hashes; false when the crypto library fails. */
bool sha256 (const void* data, std::size_t size, Sha256Digest& digest) noexcept;
bool sha512 (const void* data, std::size_t size, Sha512Digest& digest) noexcept;

/** Lower-case hexadecimal text of bytes, without separators. */
juce::String toLowerHex (const std::uint8_t* bytes, std::size_t size);

/**
    Hashes a file block by block (1 MiB at a time) and returns the digest as
    lower-case hexadecimal text, or "" when the file cannot be opened, the
    hash fails, or shouldStop answers true.

    After each block, shouldStop receives the bytes hashed so far divided by
    the file's size (at least 1); an empty shouldStop never stops. A read
    error ends the reading like the end of the file does. Only regular files
    are hashed.
*/
juce::String shaHexOfFile (ShaKind kind, const juce::File& file,
                           const std::function<bool (double fractionDone)>& shouldStop);

/** Size of the blocks shaHexOfFile reads. */
constexpr int shaFileBlockSize = 1 << 20;

} // namespace qv::platform
