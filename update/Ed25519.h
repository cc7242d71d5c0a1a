#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv
{

/** A packed Ed25519 public key. */
using Ed25519PublicKey = std::array<std::uint8_t, 32>;

/**
    Checks a pure Ed25519 signature (no context, no prehash) of a message
    against a public key. True only for a valid signature: exactly 64 bytes,
    S below the group order, a key that decodes to a curve point not of
    small order (so the all-zero key verifies nothing), and [S]B - [h]A
    packing to exactly the bytes of R. Safe on any thread.
*/
bool verifyEd25519 (const void* signature, std::size_t signatureSize,
                    const void* message, std::size_t messageSize,
                    const Ed25519PublicKey& publicKey);

/**
    Reads an Ed25519 public key given as the Base64 text of a DER
    SubjectPublicKeyInfo, bare or in PEM armour. On success fills key and
    returns true; on failure key is left untouched.
*/
bool parseEd25519PublicKey (const juce::String& text, Ed25519PublicKey& key);

} // namespace qv
