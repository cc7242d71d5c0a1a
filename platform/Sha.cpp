/*
 * Computes SHA-256 and SHA-512 digests through OpenSSL's EVP interface. ShaHasher fetches the
 * algorithm and creates a context when it is built, feeds bytes through update and writes the
 * digest in finish. A failure, or finish itself, frees both, which leaves isReady false so later
 * calls return false. The one-shot sha256 and sha512 functions and shaHexOfFile build on it.
 * shaHexOfFile reads the file in fixed blocks, reports progress after each one and turns the
 * digest into lower-case hex with toLowerHex.
 */
#include "platform/Sha.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace qv::platform
{

ShaHasher::ShaHasher (ShaKind kind) noexcept
    : hashKind (kind)
{
    // A null library context and null properties fetch the implementation from OpenSSL's default
    // context.
    algorithm = EVP_MD_fetch (nullptr, kind == ShaKind::sha256 ? "SHA256" : "SHA512", nullptr);
    context = algorithm != nullptr ? EVP_MD_CTX_new() : nullptr;

    // A failed set-up releases everything, so isReady reports false instead of the constructor
    // failing loudly.
    if (context == nullptr || EVP_DigestInit_ex2 (context, algorithm, nullptr) != 1)
        release();
}

ShaHasher::~ShaHasher()
{
    release();
}

// Both free functions accept null, so release can run more than once: after a failure or finish,
// and again in the destructor.
void ShaHasher::release() noexcept
{
    // The hash state goes before the algorithm it was made from.
    EVP_MD_CTX_free (context);
    context = nullptr;
    EVP_MD_free (algorithm);
    algorithm = nullptr;
}

bool ShaHasher::isReady() const noexcept
{
    return context != nullptr;
}

bool ShaHasher::update (const void* data, std::size_t size) noexcept
{
    if (! isReady() || (data == nullptr && size > 0))
        return false;

    auto* bytes = static_cast<const std::uint8_t*> (data);

    while (size > 0)
    {
        // Large buffers go in pieces; e.g. 2.5 GiB is passed as 1 GiB, 1 GiB and 0.5 GiB.
        const auto piece = std::min (size, maxPieceSize);

        if (EVP_DigestUpdate (context, bytes, piece) != 1)
        {
            // After a failed update the hasher is released, so any further update or finish
            // returns false.
            release();
            return false;
        }

        bytes += piece;
        size -= piece;
    }

    return true;
}

bool ShaHasher::finish (std::uint8_t* digest) noexcept
{
    if (! isReady() || digest == nullptr)
        return false;

    unsigned int written = 0;
    // The count written must equal the kind's size, 32 for SHA-256 and 64 for SHA-512, or the
    // result is false.
    const bool ok = EVP_DigestFinal_ex (context, digest, &written) == 1
                    && written == shaDigestSize (hashKind);
    // Released whether or not the digest succeeded, so only the first finish can produce a digest.
    release();
    return ok;
}

namespace
{
    template <ShaKind kind, typename Digest>
    bool hashOnce (const void* data, std::size_t size, Digest& digest) noexcept
    {
        ShaHasher hasher (kind);
        return hasher.update (data, size) && hasher.finish (digest.data());
    }
} // namespace

bool sha256 (const void* data, std::size_t size, Sha256Digest& digest) noexcept
{
    return hashOnce<ShaKind::sha256> (data, size, digest);
}

bool sha512 (const void* data, std::size_t size, Sha512Digest& digest) noexcept
{
    return hashOnce<ShaKind::sha512> (data, size, digest);
}

juce::String toLowerHex (const std::uint8_t* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve (size * 2);

    for (std::size_t i = 0; i < size; ++i)
    {
        // High four bits first, then low four; e.g. a byte of value 165 gives "a5".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }

    return juce::String (text);
}

juce::String shaHexOfFile (ShaKind kind, const juce::File& file,
                           const std::function<bool (double fractionDone)>& shouldStop)
{
    // A folder opens for reading here, unlike on some systems; it has no bytes to hash.
    if (! file.existsAsFile())
        return {};

    juce::FileInputStream input (file);

    if (input.failedToOpen())
        return {};

    ShaHasher hasher (kind);

    if (! hasher.isReady())
        return {};

    // Kept at least 1 so an empty file never divides by zero; its first read returns nothing and
    // ends the loop anyway.
    const auto total = (double) std::max<juce::int64> (input.getTotalLength(), 1);
    std::vector<std::uint8_t> block ((std::size_t) shaFileBlockSize);
    juce::int64 hashed = 0;

    for (;;)
    {
        // Zero or a negative result ends the loop, so a read error finishes the hash like the end
        // of the file.
        const int read = input.read (block.data(), shaFileBlockSize);

        if (read <= 0)
            break;

        if (! hasher.update (block.data(), (std::size_t) read))
            return {};

        hashed += read;

        if (shouldStop && shouldStop ((double) hashed / total))
            return {};
    }

    // Sized for the larger SHA-512 digest; only shaDigestSize (kind) bytes of it become text.
    std::array<std::uint8_t, 64> digest {};

    if (! hasher.finish (digest.data()))
        return {};

    return toLowerHex (digest.data(), shaDigestSize (kind));
}

} // namespace qv::platform
