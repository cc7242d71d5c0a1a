/*
 * Keeps the processor flushing denormals while a FlushDenormalsScope lives, using MXCSR on SSE
 * targets and JUCE's status-register accessors elsewhere.
 */
#include "engine/FlushDenormals.h"

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
 #include <xmmintrin.h>
 #define QV_FP_CONTROL_SSE 1
#else
 #include <juce_audio_basics/juce_audio_basics.h>
 #define QV_FP_CONTROL_SSE 0
#endif

namespace qv
{
namespace
{
#if QV_FP_CONTROL_SSE
constexpr std::intptr_t flushDenormalBits = 0x8040;  // FTZ and DAZ in MXCSR
std::intptr_t readFpControl() noexcept                { return (std::intptr_t) _mm_getcsr(); }
void writeFpControl (std::intptr_t v) noexcept       { _mm_setcsr ((unsigned int) v); }
#else
constexpr std::intptr_t flushDenormalBits = std::intptr_t (1) << 24;  // FZ in FPCR
std::intptr_t readFpControl() noexcept                { return juce::FloatVectorOperations::getFpStatusRegister(); }
void writeFpControl (std::intptr_t v) noexcept       { juce::FloatVectorOperations::setFpStatusRegister (v); }
#endif
} // namespace

FlushDenormalsScope::FlushDenormalsScope() noexcept : saved (readFpControl())
{
    // ORs the bits in, so every other control bit stays as saved.
    writeFpControl (saved | flushDenormalBits);
}

FlushDenormalsScope::~FlushDenormalsScope() noexcept
{
    // Writes back the whole saved word, so nested scopes restore correctly only when destroyed in
    // reverse order.
    writeFpControl (saved);
}
} // namespace qv
