#pragma once

// A small disk of a test's own: a tmpfs of a few hundred KiB or a few inodes mounted on a folder
// in a child process with a mount namespace of its own, so that a write fails as it does on a
// full disk (ENOSPC) and the mount reaches no other process. Such a mount needs the rights to
// make one (the tests run as root): a case that cannot have it returns cannotMount, and the
// test skips.

#include "support/CasesInChildren.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <sched.h>
#include <sys/mount.h>

namespace qv::test
{
/** The code of a case that could not have a mount namespace, or a mount, of its own. */
inline constexpr int cannotMount = 77;

/** Runs the case in a child process (runCaseInChild) whose mounts are its own and private, so
    that none reaches the test or another process, and all end with it; cannotMount when the
    namespace cannot be made. */
inline int runCaseWithOwnMounts (const std::function<int()>& runCase, const ChildRunOptions& options = { 120000 })
{
    return runCaseInChild ([&runCase]
    {
        // Private first: a mount made below a shared one would reach the test's namespace too.
        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return cannotMount;
        return runCase();
    }, options);
}

/** In a case of runCaseWithOwnMounts: a tmpfs with the options given ("size=256k",
    "nr_inodes=40") mounted on folder, made first. False when it cannot be mounted. */
inline bool mountSmallDisk (const juce::File& folder, const juce::String& options)
{
    return folder.createDirectory().wasOk()
        && ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options.toRawUTF8()) == 0;
}

/** Gives the small disk on folder other options ("size=8m"), keeping what it holds. */
inline bool resizeSmallDisk (const juce::File& folder, const juce::String& options)
{
    return ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_REMOUNT, options.toRawUTF8()) == 0;
}
} // namespace qv::test
