#include "update/Base64.h"

#include <cwctype>

namespace qv
{

namespace
{
    constexpr int notBase64 = -1;

    /** The 6-bit value of a character of either alphabet, or notBase64. */
    int base64Value (juce::juce_wchar c) noexcept
    {
        if (c >= 'A' && c <= 'Z') return (int) (c - 'A');
        if (c >= 'a' && c <= 'z') return (int) (c - 'a') + 26;
        if (c >= '0' && c <= '9') return (int) (c - '0') + 52;
        if (c == '+' || c == '-') return 62;
        if (c == '/' || c == '_') return 63;
        return notBase64;
    }

    bool isBase64Space (juce::juce_wchar c) noexcept
    {
        return std::iswspace ((std::wint_t) c) != 0;
    }
} // namespace

bool decodeBase64 (const juce::String& text, juce::MemoryBlock& output)
{
    output.reset();
    juce::MemoryOutputStream bytes (output, false);

    std::uint32_t pendingBits = 0;
    int pendingCount = 0;
    int paddingCount = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '=')
        {
            ++paddingCount;
            continue;
        }

        if (isBase64Space (c))
            continue;

        const int value = base64Value (c);

        if (value == notBase64 || paddingCount > 0)
            return false;

        pendingBits = (pendingBits << 6) | (std::uint32_t) value;
        pendingCount += 6;

        if (pendingCount >= 8)
        {
            pendingCount -= 8;
            bytes.writeByte ((char) ((pendingBits >> pendingCount) & 0xff));
            pendingBits &= (1u << pendingCount) - 1u;
        }
    }

    // Two or four leftover bits are the tail of the last byte and are
    // dropped; six mean a lone character in the last group.
    return paddingCount <= 2 && pendingCount < 6;
}

} // namespace qv
