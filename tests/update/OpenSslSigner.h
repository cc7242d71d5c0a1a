#pragma once

// An independent Ed25519 signer for tests and benchmarks, on the system's
// libcrypto. The program itself only ever verifies.

#include "update/Ed25519.h"

#include <juce_core/juce_core.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qv::test
{
using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

class OpenSslSigner
{
public:
    explicit OpenSslSigner (const Ed25519Seed& seed)
        : key (EVP_PKEY_new_raw_private_key (EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()))
    {
        std::size_t size = publicKey.size();

        if (key == nullptr || EVP_PKEY_get_raw_public_key (key, publicKey.data(), &size) != 1)
            throw std::runtime_error ("OpenSSL refused the Ed25519 seed");
    }

    static OpenSslSigner random (juce::Random& rng)
    {
        Ed25519Seed seed;
        rng.fillBitsRandomly (seed.data(), seed.size());
        return OpenSslSigner (seed);
    }

    ~OpenSslSigner() { EVP_PKEY_free (key); }

    OpenSslSigner (OpenSslSigner&& other) noexcept
        : key (std::exchange (other.key, nullptr)), publicKey (other.publicKey) {}

    OpenSslSigner (const OpenSslSigner&) = delete;
    OpenSslSigner& operator= (const OpenSslSigner&) = delete;
    OpenSslSigner& operator= (OpenSslSigner&&) = delete;

    const Ed25519PublicKey& getPublicKey() const noexcept { return publicKey; }

    Ed25519Signature sign (const void* message, std::size_t size) const
    {
        Ed25519Signature signature {};
        std::size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool ok = context != nullptr
                        && EVP_DigestSignInit (context, nullptr, nullptr, nullptr, key) == 1
                        && EVP_DigestSign (context, signature.data(), &length,
                                           static_cast<const unsigned char*> (message), size) == 1
                        && length == signature.size();
        EVP_MD_CTX_free (context);

        if (! ok)
            throw std::runtime_error ("OpenSSL failed to sign");

        return signature;
    }

    Ed25519Signature sign (const juce::String& text) const
    {
        return sign (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    /** The DER SubjectPublicKeyInfo of the public key, as OpenSSL writes it. */
    juce::MemoryBlock subjectPublicKeyInfo() const
    {
        unsigned char* der = nullptr;
        const int size = i2d_PUBKEY (key, &der);

        if (size <= 0)
            throw std::runtime_error ("OpenSSL failed to write the public key");

        juce::MemoryBlock block (der, (std::size_t) size);
        OPENSSL_free (der);
        return block;
    }

private:
    EVP_PKEY* key = nullptr;
    Ed25519PublicKey publicKey {};
};

inline juce::String toBase64 (const void* data, std::size_t size)
{
    return juce::Base64::toBase64 (data, size);
}

template <std::size_t n>
juce::String toBase64 (const std::array<std::uint8_t, n>& bytes)
{
    return toBase64 (bytes.data(), n);
}

/** Bytes from hexadecimal text. */
inline std::vector<std::uint8_t> fromHex (const char* hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

template <std::size_t n>
std::array<std::uint8_t, n> arrayFromHex (const char* hex)
{
    const auto bytes = fromHex (hex);

    if (bytes.size() != n)
        throw std::invalid_argument ("wrong length of hexadecimal text");

    std::array<std::uint8_t, n> out {};
    std::copy (bytes.begin(), bytes.end(), out.begin());
    return out;
}
} // namespace qv::test
