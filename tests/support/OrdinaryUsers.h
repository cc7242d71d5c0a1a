#pragma once

// Ordinary users for the cases a root's rights would pass whatever a file's mode or ACL says: a
// child process (support/CasesInChildren.h) becomes one of them, and a tree is given to one
// first. "nobody" (65534, of the group "nogroup", 65534) owns the files; another user of that
// group tries them.

#include "support/CasesInChildren.h"

#include <juce_core/juce_core.h>

#include <ftw.h>
#include <functional>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace qv::test
{
inline constexpr uid_t nobody = 65534;
inline constexpr gid_t nobodysGroup = 65534;

/** A user of nobody's group other than nobody, who belongs to no other group. */
inline constexpr uid_t anotherOfNobodysGroup = 65533;

/** The code of a case whose child could not become the user asked for. */
inline constexpr int cannotBecomeUser = 76;

/** Runs the case in a child process as the user uid, with gid its only group; cannotBecomeUser
    when the child could not become that user (the tests run as an ordinary user). */
inline int runCaseAsUser (uid_t uid, gid_t gid, const std::function<int()>& runCase)
{
    return runCaseInChild ([&runCase, uid, gid]
    {
        if (::setgroups (0, nullptr) != 0 || ::setresgid (gid, gid, gid) != 0 || ::setresuid (uid, uid, uid) != 0)
            return cannotBecomeUser;
        return runCase();
    });
}

/** Gives folder and everything below it to nobody and its group, never through a link. */
inline bool givenToNobody (const juce::File& folder)
{
    return ::nftw (folder.getFullPathName().toRawUTF8(), [] (const char* path, const struct stat*, int, struct FTW*)
    {
        return ::lchown (path, nobody, nobodysGroup);
    }, 16, FTW_PHYS) == 0;
}
} // namespace qv::test
