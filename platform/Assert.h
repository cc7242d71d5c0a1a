#pragma once

// The project's one assertion. TORNADISK_ASSERT (condition) states an invariant the code relies
// on. In a build configured with TORNADISK_ASSERTIONS=ON (the sanitizer passes of tools/test.sh)
// a broken invariant prints file, line and condition to stderr and aborts; otherwise the
// condition is not evaluated at all, so it costs nothing on the audio thread.

namespace qv::platform
{
/** Prints "file:line: assertion failed: condition" to stderr and aborts. Any thread. */
[[noreturn]] void assertionFailed (const char* file, int line, const char* condition) noexcept;
} // namespace qv::platform

#if defined(TORNADISK_ASSERTIONS) && TORNADISK_ASSERTIONS
    #define TORNADISK_ASSERT(condition) \
        ((condition) ? (void) 0 : ::qv::platform::assertionFailed (__FILE__, __LINE__, #condition))
#else
    // Unevaluated, but still compiled, so the condition cannot rot.
    #define TORNADISK_ASSERT(condition) ((void) sizeof (! (condition)))
#endif
