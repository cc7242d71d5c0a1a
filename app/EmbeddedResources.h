#pragma once

#include <cstdint>

namespace qv::EmbeddedResources
{
/** How many resources are built in: the 21 factory presets, then the 9 font files. */
inline constexpr int namedResourceListSize = 30;

/** The resource names, in table order. */
extern const char* const namedResourceList[namedResourceListSize];

/** The file each resource was made from; entry i describes the same resource as namedResourceList[i]. */
extern const char* const sourceFileNames[namedResourceListSize];

/** The bytes of the named resource (followed by one zero byte not counted in size), or nullptr with
    size 0 when no resource has that name. Pure; callable from any thread. */
const char* getNamedResource (const char* resourceName, int& size) noexcept;

/** The lookup hash of a name: h = h * 31 + c over its bytes taken as signed, wrapping at 32 bits. */
constexpr std::uint32_t resourceNameHash (const char* name) noexcept
{
    std::uint32_t h = 0;
    for (; *name != 0; ++name)
        h = h * 31u + static_cast<std::uint32_t> (static_cast<std::int32_t> (static_cast<signed char> (*name)));
    return h;
}
} // namespace qv::EmbeddedResources
