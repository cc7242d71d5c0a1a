#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace qv::platform
{
/** The operating system's name as the log shows it. */
juce::String operatingSystemName();

/** The registers of the processor's brand leaves, as cpuid returns them: the highest extended
    leaf (from leaf 0x80000000), then EAX, EBX, ECX and EDX of leaves 0x80000002..0x80000004. */
struct CpuBrandLeaves
{
    std::uint32_t highestExtendedLeaf = 0;
    std::array<std::uint32_t, 12> registers {};
};

/** Reads the leaves from this processor; on a processor without cpuid (not x86-64) the
    highest leaf reads 0. */
CpuBrandLeaves readCpuBrandLeaves() noexcept;

/** The brand text the leaves hold: their 48 bytes read as a zero-terminated text with blanks
    trimmed at both ends; empty when the highest extended leaf is below 0x80000004. */
juce::String cpuBrandFromLeaves (const CpuBrandLeaves& leaves);

/** Total physical memory in bytes (sysinfo), 0 when the system does not say. */
std::uint64_t totalPhysicalMemoryBytes() noexcept;

/** The log's memory figure: bytes >> 20, plus 1. */
inline std::uint64_t memoryMegabytesForLog (std::uint64_t bytes) noexcept  { return (bytes >> 20) + 1; }
} // namespace qv::platform
