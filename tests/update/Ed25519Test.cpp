/*
 * Tests verifyEd25519 and parseEd25519PublicKey. The RFC 8032 vectors must verify, and each single
 * flipped bit of signature, key or message must fail. Signatures of other lengths, S values at or
 * above the group order, and keys of small order must also be refused, while signatures made by
 * OpenSSL for random keys and messages must verify, including from several threads at once. The
 * PublicKeyText fixture builds one key's DER SubjectPublicKeyInfo with OpenSslSigner, checks the
 * bare and PEM-armoured texts that must parse, and checks that malformed ones leave the output key
 * untouched.
 */
#include "update/Ed25519.h"

#include "tests/update/OpenSslSigner.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <atomic>
#include <memory>
#include <thread>

namespace qv
{
namespace
{
using test::arrayFromHex;
using test::Ed25519Signature;
using test::fromHex;
using test::OpenSslSigner;

// Passes the fixed-size signature and the message as pointer and length.
bool verify (const Ed25519Signature& signature, const std::vector<std::uint8_t>& message,
             const Ed25519PublicKey& key)
{
    return verifyEd25519 (signature.data(), signature.size(), message.data(), message.size(), key);
}

//==============================================================================
struct RfcVector
{
    // All fields are hex text; the message may be empty. The secret key is used only to rebuild a
    // signer or its scalar, since verify needs just the public key.
    const char* name;
    const char* secretKey;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1.
const RfcVector rfcVectors[] = {
    { "test 1",
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
      "",
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
    { "test 2",
      "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
      "72",
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
    { "test 3",
      "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
      "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
      "af82",
      "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
    { "test SHA(abc)",
      "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
      "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
      "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704" },
};

TEST (Ed25519, RfcVectorsVerify)
{
    for (const auto& v : rfcVectors)
    {
        SCOPED_TRACE (v.name);
        EXPECT_TRUE (verify (arrayFromHex<64> (v.signature), fromHex (v.message),
                             arrayFromHex<32> (v.publicKey)));
    }
}

TEST (Ed25519, EveryFlippedBitOfAnRfcVectorFails)
{
    for (const auto& v : rfcVectors)
    {
        SCOPED_TRACE (v.name);
        const auto signature = arrayFromHex<64> (v.signature);
        const auto message = fromHex (v.message);
        const auto key = arrayFromHex<32> (v.publicKey);

        // 512 flips per vector; bit / 8 picks the byte and bit % 8 the bit within it, so bit 13
        // flips 1 << 5 in byte 1.
        for (std::size_t bit = 0; bit < signature.size() * 8; ++bit)
        {
            auto flipped = signature;
            flipped[bit / 8] ^= (std::uint8_t) (1u << (bit % 8));
            EXPECT_FALSE (verify (flipped, message, key)) << "signature bit " << bit;
        }

        for (std::size_t bit = 0; bit < key.size() * 8; ++bit)
        {
            auto flipped = key;
            flipped[bit / 8] ^= (std::uint8_t) (1u << (bit % 8));
            EXPECT_FALSE (verify (signature, message, flipped)) << "key bit " << bit;
        }

        // For "test 1" the message is empty, so this loop runs zero times and only the
        // longer-message check below applies.
        for (std::size_t bit = 0; bit < message.size() * 8; ++bit)
        {
            auto flipped = message;
            flipped[bit / 8] ^= (std::uint8_t) (1u << (bit % 8));
            EXPECT_FALSE (verify (signature, flipped, key)) << "message bit " << bit;
        }

        // An appended zero byte must fail too, so the length is part of what is checked, not just
        // the bytes.
        auto longer = message;
        longer.push_back (0);
        EXPECT_FALSE (verify (signature, longer, key)) << "message with one more byte";
    }
}

TEST (Ed25519, SignaturesOfOtherLengthsAreRefused)
{
    const auto& v = rfcVectors[1];
    const auto valid = fromHex (v.signature);
    const auto message = fromHex (v.message);
    const auto key = arrayFromHex<32> (v.publicKey);

    auto longer = valid;
    longer.push_back (0);
    // The refused lengths are 63, 65 and 0 bytes.
    const std::vector<std::uint8_t> shorter (valid.begin(), valid.end() - 1);

    for (const auto& signature : { shorter, longer, std::vector<std::uint8_t> {} })
        EXPECT_FALSE (verifyEd25519 (signature.data(), signature.size(), message.data(), message.size(), key))
            << signature.size() << " bytes";

    // A null signature with the right length is refused. The next line passes the same message and
    // key with the real bytes and succeeds, so each refusal comes from the signature argument
    // alone.
    EXPECT_FALSE (verifyEd25519 (nullptr, 64, message.data(), message.size(), key));
    EXPECT_TRUE (verifyEd25519 (valid.data(), 64, message.data(), message.size(), key));
}

//==============================================================================
// Little-endian arithmetic on 32-byte scalars, for forging S values.

using Scalar = std::array<std::uint8_t, 32>;

// L, stored least significant byte first like the S half of a signature.
const Scalar groupOrder = arrayFromHex<32> ("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// Adds byte by byte from the least significant, carrying into the next; a carry out of the last
// byte is lost, so the sum wraps at 2^256.
Scalar addScalars (const Scalar& a, const Scalar& b)
{
    Scalar sum {};
    unsigned carry = 0;

    for (std::size_t i = 0; i < sum.size(); ++i)
    {
        carry += (unsigned) a[i] + b[i];
        sum[i] = (std::uint8_t) carry;
        carry >>= 8;
    }

    return sum;
}

// R is bytes 0 to 31 of a signature and S bytes 32 to 63; this swaps only S.
Ed25519Signature withS (const Ed25519Signature& signature, const Scalar& s)
{
    auto forged = signature;
    std::copy (s.begin(), s.end(), forged.begin() + 32);
    return forged;
}

// Reads the S half of a signature as a scalar.
Scalar sOf (const Ed25519Signature& signature)
{
    Scalar s {};
    std::copy (signature.begin() + 32, signature.end(), s.begin());
    return s;
}

TEST (Ed25519, SAtOrAboveTheGroupOrderIsRefused)
{
    const auto& v = rfcVectors[2];
    const auto signature = arrayFromHex<64> (v.signature);
    const auto message = fromHex (v.message);
    const auto key = arrayFromHex<32> (v.publicKey);

    // [S + L]B equals [S]B, so only the range check can refuse these.
    EXPECT_FALSE (verify (withS (signature, addScalars (sOf (signature), groupOrder)), message, key));
    // S equal to L itself, the smallest value the range check must refuse.
    EXPECT_FALSE (verify (withS (signature, groupOrder), message, key));

    Scalar belowOrder = groupOrder;
    // Taking one off the least significant byte gives L - 1, the largest S the range check lets
    // through.
    belowOrder[0] -= 1;
    EXPECT_FALSE (verify (withS (signature, belowOrder), message, key)) << "L - 1 passes the range check but not the equation";
}

//==============================================================================
TEST (Ed25519, RandomKeysAndMessagesSignedByOpenSslVerify)
{
    // A fixed seed makes the 300 rounds repeatable.
    juce::Random rng (20260101);

    for (int round = 0; round < 300; ++round)
    {
        const auto signer = OpenSslSigner::random (rng);
        // Lengths run from 0 to 599, so empty messages occur, which is why the message change
        // below is guarded.
        std::vector<std::uint8_t> message ((std::size_t) rng.nextInt (600));
        rng.fillBitsRandomly (message.data(), message.size());
        const auto signature = signer.sign (message.data(), message.size());

        ASSERT_TRUE (verify (signature, message, signer.getPublicKey())) << "round " << round;

        // Between 1 and 255, so the XOR always changes the chosen byte.
        const auto delta = (std::uint8_t) (1 + rng.nextInt (255));

        if (! message.empty())
        {
            auto changed = message;
            changed[(std::size_t) rng.nextInt ((int) changed.size())] ^= delta;
            EXPECT_FALSE (verify (signature, changed, signer.getPublicKey())) << "round " << round;
        }

        auto changedSignature = signature;
        changedSignature[(std::size_t) rng.nextInt (64)] ^= delta;
        EXPECT_FALSE (verify (changedSignature, message, signer.getPublicKey())) << "round " << round;

        auto changedKey = signer.getPublicKey();
        changedKey[(std::size_t) rng.nextInt (32)] ^= delta;
        EXPECT_FALSE (verify (signature, message, changedKey)) << "round " << round;
    }
}

//==============================================================================
// Keys that are not canonical or of small order decode; the equation decides.
// With A the neutral point, [S]B = R + [h]A holds for any message when R
// packs [S]B, and an OpenSSL key pair gives exactly such an R and S: its
// public key is [a]B for the clamped secret scalar a.

Scalar reducedSecretScalar (const test::Ed25519Seed& seed)
{
    // Rebuilds the secret scalar as Ed25519 derives it: SHA-512 of the seed, then the low 32 bytes
    // clamped by clearing the three low bits and the top bit and setting the bit below it.
    std::uint8_t digest[64];
    SHA512 (seed.data(), seed.size(), digest);
    digest[0] &= 248;
    digest[31] &= 127;
    digest[31] |= 64;

    using Bn = std::unique_ptr<BIGNUM, decltype (&BN_free)>;
    Bn a (BN_lebin2bn (digest, 32, nullptr), BN_free);
    Bn order (BN_lebin2bn (groupOrder.data(), 32, nullptr), BN_free);
    Bn reduced (BN_new(), BN_free);
    std::unique_ptr<BN_CTX, decltype (&BN_CTX_free)> context (BN_CTX_new(), BN_CTX_free);
    // Reduces the clamped scalar modulo L with OpenSSL's BIGNUM so it fits as an S the range check
    // accepts. [a mod L]B equals [a]B, so the equation still holds.
    BN_mod (reduced.get(), a.get(), order.get(), context.get());

    Scalar s {};
    // Writes the reduced value little-endian, zero-padded to the 32 bytes of a scalar.
    BN_bn2lebinpad (reduced.get(), s.data(), (int) s.size());
    return s;
}

TEST (Ed25519, KeysOfSmallOrderVerifyNothing)
{
    // Signatures that would pass the equation for these keys: R is the neutral point with
    // S = 0 (a forgery needing no secret), and R = the RFC key with its secret scalar as S.
    const test::Ed25519Seed seed = arrayFromHex<32> (rfcVectors[0].secretKey);
    const auto publicKey = arrayFromHex<32> (rfcVectors[0].publicKey);
    const auto s = reducedSecretScalar (seed);

    // R is the public key [a]B and S is a mod L, so [S]B = R, and with a neutral key the equation
    // holds for every message.
    Ed25519Signature honestR {};
    std::copy (publicKey.begin(), publicKey.end(), honestR.begin());
    std::copy (s.begin(), s.end(), honestR.begin() + 32);
    // R packs y = 1, the neutral point, and S stays 0; [0]B is neutral, so this needs no secret at
    // all.
    Ed25519Signature neutralR {};
    neutralR[0] = 1;

    const struct { const char* name; const char* key; } smallOrderKeys[] = {
        { "all zero (order 4)", "0000000000000000000000000000000000000000000000000000000000000000" },
        { "y = 0 with the sign bit (order 4)", "0000000000000000000000000000000000000000000000000000000000000080" },
        { "neutral point", "0100000000000000000000000000000000000000000000000000000000000000" },
        { "neutral point, x = 0 with the sign bit", "0100000000000000000000000000000000000000000000000000000000000080" },
        { "neutral point with y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" },
        { "order 2, y = -1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" },
        { "order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a" },
        { "order 8, other sign", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa" },
        { "order 8, other y", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05" },
        { "order 8, other y and sign", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85" },
    };

    for (const auto& k : smallOrderKeys)
    {
        SCOPED_TRACE (k.name);
        const auto key = arrayFromHex<32> (k.key);

        // 32 one-byte messages per key, so the refusal cannot hinge on one message's hash.
        for (std::uint8_t m = 0; m < 32; ++m)
        {
            EXPECT_FALSE (verify (neutralR, { m }, key)) << (int) m;
            EXPECT_FALSE (verify (honestR, { m }, key)) << (int) m;
        }
    }

    // An ordinary key still verifies.
    const auto& v = rfcVectors[1];
    // A control: the refusals above come from the keys, not from a verifier that refuses
    // everything.
    EXPECT_TRUE (verify (arrayFromHex<64> (v.signature), fromHex (v.message), arrayFromHex<32> (v.publicKey)));
}

TEST (Ed25519, VerifiesFromSeveralThreadsAtOnce)
{
    const auto& v = rfcVectors[3];
    const auto signature = arrayFromHex<64> (v.signature);
    const auto message = fromHex (v.message);
    const auto key = arrayFromHex<32> (v.publicKey);
    // Four threads each verify eight times, so 32 successes are expected; any failure or lost
    // increment lowers the count.
    std::atomic<int> valid { 0 };

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 8; ++i)
                valid += verify (signature, message, key) ? 1 : 0;
        });

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (valid.load(), 32);
}

//==============================================================================
class PublicKeyText : public ::testing::Test
{
protected:
    // Built from rfcVectors[2]'s seed, so the key the texts must parse to is that vector's public
    // key.
    OpenSslSigner signer { arrayFromHex<32> (rfcVectors[2].secretKey) };
    // 44 bytes: a 12-byte header followed by the 32 key bytes.
    juce::MemoryBlock der = signer.subjectPublicKeyInfo();
    // 44 bytes is 14 whole groups of 3 plus 2 bytes, so the text is 15 groups of 4, 60 characters
    // ending in one '='.
    juce::String bare = test::toBase64 (der.getData(), der.getSize());

    // Wraps the Base64 text in lines of 40 characters, so 60 characters give lines of 40 and 20.
    // trailing goes before each lineEnd, header and footer lines included.
    juce::String pem (const char* lineEnd, const char* trailing = "") const
    {
        juce::String text;
        text << "-----BEGIN PUBLIC KEY-----" << trailing << lineEnd;
        for (int i = 0; i < bare.length(); i += 40)
            text << bare.substring (i, i + 40) << trailing << lineEnd;
        text << "-----END PUBLIC KEY-----" << trailing << lineEnd;
        return text;
    }

    // Filled with 0xa5 so a test can tell whether a parse wrote into the key.
    static Ed25519PublicKey untouched()
    {
        Ed25519PublicKey key;
        key.fill (0xa5);
        return key;
    }
};

TEST_F (PublicKeyText, AcceptedBareAndInPemArmour)
{
    ASSERT_EQ (der.getSize(), 44u);
    ASSERT_EQ (bare.length(), 60);
    const auto expected = arrayFromHex<32> (rfcVectors[2].publicKey);

    const struct { const char* name; juce::String text; } forms[] = {
        { "bare", bare },
        { "bare with a line end", bare + "\n" },
        { "PEM with LF", pem ("\n") },
        { "PEM with CRLF", pem ("\r\n") },
        { "PEM with CR", pem ("\r") },
        { "PEM with trailing blanks", pem ("\r\n", "  \t") },
        { "PEM with leading blanks", "  " + pem ("\n").replace ("\n", "\n  ") },
        { "URL-safe alphabet without padding", bare.replace ("+", "-").replace ("/", "_").trimCharactersAtEnd ("=") },
    };

    for (const auto& f : forms)
    {
        SCOPED_TRACE (f.name);
        auto key = untouched();
        EXPECT_TRUE (parseEd25519PublicKey (f.text, key));
        EXPECT_EQ (key, expected);
    }
}

TEST_F (PublicKeyText, RefusedAndLeftUntouched)
{
    auto otherHeader = der;
    // The length stays 44, so only the algorithm identifier makes this text wrong.
    static_cast<std::uint8_t*> (otherHeader.getData())[8] = 0x6e; // the X25519 algorithm
    auto longer = der;
    longer.append ("\0", 1);
    const juce::MemoryBlock shorter (der.getData(), der.getSize() - 1);
    const juce::MemoryBlock rawKey (signer.getPublicKey().data(), 32);

    const struct { const char* name; juce::String text; } refused[] = {
        { "empty", "" },
        { "armour only", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n" },
        { "another algorithm", test::toBase64 (otherHeader.getData(), otherHeader.getSize()) },
        { "45 bytes", test::toBase64 (longer.getData(), longer.getSize()) },
        { "43 bytes", test::toBase64 (shorter.getData(), shorter.getSize()) },
        { "the bare 32 key bytes", test::toBase64 (rawKey.getData(), rawKey.getSize()) },
        { "not Base64", bare.replaceSection (10, 1, "!") },
        { "a lone character more", bare.trimCharactersAtEnd ("=") + "AA" },
    };

    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.name);
        auto key = untouched();
        EXPECT_FALSE (parseEd25519PublicKey (r.text, key));
        // A refused text must not change the key at all, not even partly.
        EXPECT_EQ (key, untouched());
    }
}
} // namespace
} // namespace qv
