/*
 * Gathers what the log shows of this machine: the system's name, the processor's brand text and
 * its total physical memory. readCpuBrandLeaves only collects raw cpuid registers, and
 * cpuBrandFromLeaves turns any such set into text.
 */
#include "platform/SystemInfo.h"

#include <cstring>
#include <sys/sysinfo.h>

#if defined(__x86_64__) || defined(__i386__)
 #include <cpuid.h>
#endif

namespace qv::platform
{
juce::String operatingSystemName()
{
    return "Linux";
}

CpuBrandLeaves readCpuBrandLeaves() noexcept
{
    CpuBrandLeaves leaves;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid (0x80000000u, a, b, c, d);
    leaves.highestExtendedLeaf = a;
    // The brand leaves are read only when the highest extended leaf reaches 0x80000004; otherwise
    // every register stays zero.
    if (a >= 0x80000004u)
    {
        for (unsigned leaf = 0; leaf < 3; ++leaf)
        {
            __cpuid (0x80000002u + leaf, a, b, c, d);
            leaves.registers[leaf * 4 + 0] = a;
            leaves.registers[leaf * 4 + 1] = b;
            leaves.registers[leaf * 4 + 2] = c;
            leaves.registers[leaf * 4 + 3] = d;
        }
    }
#endif
    return leaves;
}

juce::String cpuBrandFromLeaves (const CpuBrandLeaves& leaves)
{
    if (leaves.highestExtendedLeaf < 0x80000004u)
        return {};

    // The 49th byte stays zero, so the text is terminated even when the 48 register bytes hold no
    // zero.
    char text[49] {};
    std::memcpy (text, leaves.registers.data(), 48);  // little-endian register bytes, in order
    return juce::String (juce::CharPointer_UTF8 (text)).trim();
}

std::uint64_t totalPhysicalMemoryBytes() noexcept
{
    struct sysinfo info {};
    if (::sysinfo (&info) != 0)
        return 0;
    // Both values are widened before multiplying: totalram counts units of mem_unit bytes, and the
    // product can exceed 32 bits.
    return (std::uint64_t) info.totalram * (std::uint64_t) info.mem_unit;
}
} // namespace qv::platform
