#pragma once

// A file's permission bits, and the process's umask set for a test's while.

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace qv::test
{
/** The permission bits of a file (a link's target's, not the link's); -1 when nothing is there. */
inline int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

/** Sets the process's umask for its lifetime. */
class ScopedUmask
{
public:
    explicit ScopedUmask (mode_t mask) noexcept : previous (::umask (mask)) {}
    ~ScopedUmask() { ::umask (previous); }
    ScopedUmask (const ScopedUmask&) = delete;
    ScopedUmask& operator= (const ScopedUmask&) = delete;

private:
    mode_t previous;
};
} // namespace qv::test
