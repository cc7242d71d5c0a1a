#pragma once

// A 64-bit FNV-1a hash over the exact bits of values, for tests that pin an output bit for bit.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace qv::test
{

class Fingerprint
{
public:
    void addBytes (const void* data, std::size_t size) noexcept
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (std::size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    }

    /** Adds a number or an enum by its bits, so 0.0 and -0.0 (or two NaNs) differ. */
    template <typename T>
        requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    Fingerprint& add (T value) noexcept
    {
        addBytes (&value, sizeof (value));
        return *this;
    }

    Fingerprint& add (std::string_view text) noexcept
    {
        add (text.size());
        addBytes (text.data(), text.size());
        return *this;
    }

    std::uint64_t value() const noexcept { return hash; }

private:
    std::uint64_t hash = 0xCBF29CE484222325ull;
};

} // namespace qv::test
