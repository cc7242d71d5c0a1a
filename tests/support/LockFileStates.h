#pragma once

// The name of what became of a lock file's take or making (platform/LockFiles.h), for a test's
// messages and for what a child program reports.

#include "platform/LockFiles.h"

namespace qv::test
{
/** The state's name as it is written in the code ("taken", "held"...). Pure. */
inline const char* lockStateName (platform::LockFileClaim::State state)
{
    using State = platform::LockFileClaim::State;
    switch (state)
    {
        case State::taken:        return "taken";
        case State::absent:       return "absent";
        case State::held:         return "held";
        case State::standing:     return "standing";
        case State::notALockFile: return "notALockFile";
        case State::failed:       return "failed";
    }
    return "?";
}
} // namespace qv::test
