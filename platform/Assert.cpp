/*
 * Prints where an invariant broke and ends the process at once, for TORNADISK_ASSERT.
 */
#include "platform/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace qv::platform
{
void assertionFailed (const char* file, int line, const char* condition) noexcept
{
    std::fprintf (stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    // abort flushes no streams, so the line is written out before it.
    std::fflush (stderr);
    std::abort();
}
} // namespace qv::platform
