// The project built inside another one (add_subdirectory) with that project's compiler: the
// warnings of our own code stay warnings there; only our own build makes them errors.

#include "support/RunTool.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace qv::test
{
TEST (EmbeddedBuild, AHostProjectWithItsOwnCompilerGetsOurWarningsWithoutMakingThemErrors)
{
    TempFolder temp;
    const auto host = temp / "host";
    ASSERT_TRUE (host.createDirectory());
    ASSERT_TRUE (host.getChildFile ("CMakeLists.txt")
                     .replaceWithText ("cmake_minimum_required(VERSION 3.25)\n"
                                       "project(Host LANGUAGES C CXX)\n"
                                       "add_subdirectory(\"" TORNADISK_SOURCE_DIR "\" tornadisk)\n"));

    // The host's default compiler (Debian's gcc), as a project that adds us would have it.
    const auto build = temp / "build";
    const auto output = runTool ({ "env", "-u", "CC", "-u", "CXX", "cmake", "-S", host.getFullPathName(),
                                   "-B", build.getFullPathName(), "-G", "Ninja" },
                                 300000);
    const auto rules = build.getChildFile ("build.ninja").loadFileAsString();
    ASSERT_TRUE (rules.contains ("-Wall")) << output;
    EXPECT_FALSE (rules.contains ("-Werror")) << output;
}
} // namespace qv::test
