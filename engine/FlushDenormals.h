#pragma once

#include <cstdint>

namespace qv
{
/** Sets the processor to flush denormal results and treat denormal inputs as zero for the life
    of the scope, and puts the previous floating-point control state back at its end. Live
    playback and offline renders both run under it, so the two give identical samples.
    Real-time safe; any thread. */
class FlushDenormalsScope
{
public:
    FlushDenormalsScope() noexcept;
    ~FlushDenormalsScope() noexcept;
    FlushDenormalsScope (const FlushDenormalsScope&) = delete;
    FlushDenormalsScope& operator= (const FlushDenormalsScope&) = delete;

private:
    std::intptr_t saved;
};
} // namespace qv
