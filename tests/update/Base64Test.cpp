/*
 * Tests decodeBase64 against a table of texts it must accept, with the bytes each decodes to, and
 * a list it must refuse. It then round-trips random blocks encoded by juce::Base64::toBase64
 * through it, in the standard alphabet with padding and in the URL-safe alphabet without. Both
 * alphabets, optional padding, and blanks between characters are covered.
 */
#include "update/Base64.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv
{
namespace
{
// Copies a block's bytes into a vector so gtest can compare and print them as values.
std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

TEST (Base64, AcceptedTexts)
{
    // Padding may be absent, partial or complete, and blanks and line ends anywhere are skipped,
    // even between padding characters. The two alphabets may be mixed within one text, and padding
    // alone decodes to nothing.
    const struct { const char* text; std::vector<std::uint8_t> bytes; } accepted[] = {
        { "", {} },
        { "QQ", { 0x41 } },
        { "QQ=", { 0x41 } },
        { "QQ==", { 0x41 } },
        { "QUI", { 0x41, 0x42 } },
        { "QUI=", { 0x41, 0x42 } },
        { "QUJD", { 0x41, 0x42, 0x43 } },
        { "QUJDRA==", { 0x41, 0x42, 0x43, 0x44 } },
        { " Q U\tJ\nD\r\n", { 0x41, 0x42, 0x43 } },
        { "QQ==\r\n", { 0x41 } },
        { "QQ=\n=  ", { 0x41 } },
        { "+/+/", { 0xfb, 0xff, 0xbf } },
        { "-_-_", { 0xfb, 0xff, 0xbf } },
        { "+_-/", { 0xfb, 0xff, 0xbf } },
        { "//8", { 0xff, 0xff } },
        { "==", {} },
    };

    for (const auto& a : accepted)
    {
        SCOPED_TRACE (juce::String ("text \"") + a.text + "\"");
        // The block starts with five bytes, so the empty cases show that a decode replaces its
        // contents rather than appending or leaving them.
        juce::MemoryBlock out ("stale", 5);
        EXPECT_TRUE (decodeBase64 (a.text, out));
        EXPECT_EQ (bytesOf (out), a.bytes);
    }
}

TEST (Base64, RefusedTexts)
{
    // One character carries 6 bits, less than a byte, so a final group of one character is refused
    // whatever padding follows it.
    const char* refused[] = {
        "Q",            // a lone character in the last group
        "QUJDR",
        "QUJDR===",
        "QQ=Q",         // a value after padding
        "QQ=\nQ=",
        "QQ===",        // three padding characters
        "QQ!=",         // not of either alphabet
        "QQ.Q",
        "QU\xc3\xa9",   // a letter outside ASCII
    };

    for (const char* text : refused)
    {
        juce::MemoryBlock out;
        EXPECT_FALSE (decodeBase64 (juce::String::fromUTF8 (text), out)) << "text \"" << text << "\"";
    }
}

TEST (Base64, RoundTripsTheFrameworkEncodingInBothAlphabets)
{
    juce::Random rng (99);

    // Sizes 0 to 69 give every remainder modulo 3 many times, so each padding length is tried.
    for (int size = 0; size < 70; ++size)
    {
        juce::MemoryBlock original ((std::size_t) size);
        rng.fillBitsRandomly (original.getData(), original.getSize());
        const auto standard = juce::Base64::toBase64 (original.getData(), original.getSize());
        const auto urlSafe = standard.replace ("+", "-").replace ("/", "_").trimCharactersAtEnd ("=");

        for (const auto& text : { standard, urlSafe })
        {
            juce::MemoryBlock decoded;
            ASSERT_TRUE (decodeBase64 (text, decoded)) << text;
            EXPECT_EQ (bytesOf (decoded), bytesOf (original)) << text;
        }
    }
}
} // namespace
} // namespace qv
