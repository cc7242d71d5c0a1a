/*
 * Checks SHA-256 and SHA-512 three ways: the one-shot functions and a ShaHasher fed in one update
 * against published digests, a hasher fed random-sized pieces against one fed the whole buffer,
 * and shaHexOfFile against hexOf of the same bytes written to a temporary file. A hasher takes
 * update calls and then one finish, after which it refuses all work. shaHexOfFile calls its
 * callback after each block it reads, and a true return cancels it with an empty result.
 */
#include "platform/Sha.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::platform
{
namespace
{
// Hashes in one update. The 64-byte buffer fits either digest, and only shaDigestSize(kind) bytes
// are turned to hex. The && skips finish when update fails, and any failure gives "failed", which
// never equals a hex digest.
juce::String hexOf (ShaKind kind, const void* data, std::size_t size)
{
    std::array<std::uint8_t, 64> digest {};
    ShaHasher hasher (kind);
    const bool ok = hasher.update (data, size) && hasher.finish (digest.data());
    return ok ? toLowerHex (digest.data(), shaDigestSize (kind)) : juce::String ("failed");
}

// Any kind other than sha256 takes the SHA-512 path.
juce::String oneShotHex (ShaKind kind, const std::string& text)
{
    if (kind == ShaKind::sha256)
    {
        Sha256Digest digest {};
        return sha256 (text.data(), text.size(), digest) ? toLowerHex (digest.data(), digest.size()) : "failed";
    }

    Sha512Digest digest {};
    return sha512 (text.data(), text.size(), digest) ? toLowerHex (digest.data(), digest.size()) : "failed";
}

struct NistVector
{
    ShaKind kind;
    std::string message;
    const char* digest;
};

// 56 bytes: with the pad byte and the 8-byte length this needs 65 bytes, so the padding spills
// into a second 64-byte block.
const std::string twoBlocks256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes: one pad byte and a 16-byte length make 129, one more than a 128-byte SHA-512 block,
// so two blocks are hashed.
const std::string twoBlocks512 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// FIPS 180-2 examples and the one-million-"a" vectors.
const NistVector nistVectors[] = {
    { ShaKind::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    { ShaKind::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    { ShaKind::sha256, twoBlocks256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    { ShaKind::sha256, std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    { ShaKind::sha512, "", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e" },
    { ShaKind::sha512, "abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
    { ShaKind::sha512, twoBlocks512, "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
    { ShaKind::sha512, std::string (1000000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b" },
};

TEST (Sha, PublishedVectors)
{
    for (const auto& v : nistVectors)
    {
        // Names the kind and the length rather than the message, so a failure on the million-byte
        // input prints a short line.
        SCOPED_TRACE (testing::Message() << (v.kind == ShaKind::sha256 ? "SHA-256 of " : "SHA-512 of ")
                                         << v.message.size() << " bytes");
        EXPECT_EQ (oneShotHex (v.kind, v.message), v.digest);
        EXPECT_EQ (hexOf (v.kind, v.message.data(), v.message.size()), v.digest);
    }
}

TEST (Sha, IncrementalEqualsOneShot)
{
    // The fixed seed makes the data, the piece sizes and any failing round repeatable.
    juce::Random rng (42);
    std::vector<std::uint8_t> data (70'000);
    rng.fillBitsRandomly (data.data(), data.size());

    for (const auto kind : { ShaKind::sha256, ShaKind::sha512 })
    {
        const auto expected = hexOf (kind, data.data(), data.size());

        // The rounds draw different piece sequences from one generator. nextInt(301) gives 0 to
        // 300, so zero-length updates occur and must succeed, and std::min trims the last piece to
        // what remains.
        for (int round = 0; round < 20; ++round)
        {
            ShaHasher hasher (kind);
            std::size_t done = 0;

            while (done < data.size())
            {
                // Pieces of 0 to 300 bytes, straddling block boundaries at random.
                const auto piece = std::min<std::size_t> ((std::size_t) rng.nextInt (301), data.size() - done);
                ASSERT_TRUE (hasher.update (data.data() + done, piece));
                done += piece;
            }

            std::array<std::uint8_t, 64> digest {};
            ASSERT_TRUE (hasher.finish (digest.data()));
            EXPECT_EQ (toLowerHex (digest.data(), shaDigestSize (kind)), expected) << "round " << round;
        }
    }
}

TEST (Sha, HasherRefusesWorkAfterFinishing)
{
    ShaHasher hasher (ShaKind::sha256);
    std::array<std::uint8_t, 32> digest {};
    // Finishing an untouched hasher gives a digest; after that it is not ready and refuses both
    // update and a second finish.
    ASSERT_TRUE (hasher.finish (digest.data()));

    EXPECT_FALSE (hasher.isReady());
    EXPECT_FALSE (hasher.update ("abc", 3));
    EXPECT_FALSE (hasher.finish (digest.data()));
}

//==============================================================================
class ShaFile : public ::testing::Test
{
protected:
    juce::TemporaryFile temp { ".bin" };
    juce::File file = temp.getFile();
    std::vector<std::uint8_t> data;

    // Keeps the seeded random bytes in data so tests can hash them in memory. setPosition(0) and
    // truncate empty the file first, because a FileOutputStream on an existing file writes after
    // its old contents.
    void writeBytes (std::size_t size)
    {
        juce::Random rng (7);
        data.resize (size);
        rng.fillBitsRandomly (data.data(), data.size());
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (0) && out.truncate().wasOk());
        if (size > 0)
        {
            ASSERT_TRUE (out.write (data.data(), data.size()));
        }
    }
};

TEST_F (ShaFile, HashesBlockByBlockAndReportsTheFractionDone)
{
    writeBytes (2 * shaFileBlockSize + 1234);
    std::vector<double> fractions;

    for (const auto kind : { ShaKind::sha256, ShaKind::sha512 })
    {
        fractions.clear();
        const auto hex = shaHexOfFile (kind, file, [&] (double f) { fractions.push_back (f); return false; });

        EXPECT_EQ (hex, hexOf (kind, data.data(), data.size()));
        const double total = (double) data.size();
        // With 2 × shaFileBlockSize + 1234 bytes, the callback runs once per read: after each full
        // block, and then at exactly 1.0 after the 1234-byte tail. Returning false lets hashing go
        // on.
        EXPECT_EQ (fractions, (std::vector<double> { shaFileBlockSize / total, 2 * shaFileBlockSize / total, 1.0 }));
    }
}

TEST_F (ShaFile, CancelMidFileGivesNoDigest)
{
    writeBytes (3 * shaFileBlockSize);
    int calls = 0;

    // Over three blocks the callback refuses on its second call; the empty result and a count of
    // two show that hashing read nothing more.
    EXPECT_EQ (shaHexOfFile (ShaKind::sha256, file, [&] (double) { return ++calls >= 2; }), "");
    EXPECT_EQ (calls, 2) << "hashing stops at the first refusal";
}

TEST_F (ShaFile, CancelAfterTheLastBlockStillGivesNoDigest)
{
    writeBytes (100);
    // 100 bytes fit in one block, so the only callback comes at 1.0, and refusing even then gives
    // no digest.
    EXPECT_EQ (shaHexOfFile (ShaKind::sha256, file, [] (double f) { return f >= 1.0; }), "");
}

TEST_F (ShaFile, EmptyAndMissingFiles)
{
    writeBytes (0);
    int calls = 0;
    // A zero-byte file gives the same digest as the empty vector above, and the callback is never
    // called.
    EXPECT_EQ (shaHexOfFile (ShaKind::sha256, file, [&] (double) { ++calls; return false; }),
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (calls, 0);

    // A missing path and a folder both give an empty string; {} passes no callback.
    EXPECT_EQ (shaHexOfFile (ShaKind::sha256, file.getSiblingFile ("missing.bin"), {}), "");
    EXPECT_EQ (shaHexOfFile (ShaKind::sha256, file.getParentDirectory(), {}), "") << "a folder is not a file";
}
} // namespace
} // namespace qv::platform
