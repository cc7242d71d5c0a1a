/*
 * Checks two things about dragging files out. Local paths become file URIs in which spaces,
 * percent signs, hashes, question marks and double quotes are percent-escaped, while other
 * characters such as $ and parentheses pass unchanged. A scoped override replaces the object that
 * fileDragOut() returns, but only while the override is alive.
 */
#include "platform/FileDragOut.h"

#include <gtest/gtest.h>

namespace qv::platform
{
namespace
{
TEST (FileDragOut, PathsBecomeOneEscapedFileUri)
{
    const struct { const char* path; const char* uri; } cases[] = {
        { "/tmp/beat.wav", "file:///tmp/beat.wav" },
        { "/home/me/My Renders/take 1.wav", "file:///home/me/My%20Renders/take%201.wav" },
        { "/tmp/100%/a#b?.wav", "file:///tmp/100%25/a%23b%3F.wav" },
        { "/tmp/a \"b\" $(touch x)/c.wav", "file:///tmp/a%20%22b%22%20$(touch%20x)/c.wav" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fileUri (c.path), c.uri) << c.path;
}

TEST (FileDragOut, AnOverrideIsUsedUntilItGoes)
{
    // Refuses every drag and reports the left button as held, so the test can tell it apart from
    // the desktop object by its address.
    struct Refusing : FileDragOut
    {
        bool start (const juce::String&, std::function<void()>) override  { return false; }
        bool leftButtonDown() const override  { return true; }
    } refusing;

    auto* desktop = &fileDragOut();
    {
        const ScopedFileDragOutOverride use (refusing);
        EXPECT_EQ (&fileDragOut(), &refusing);
    }
    // Once the override goes out of scope, fileDragOut() returns the same object it returned
    // before, at the same address.
    EXPECT_EQ (&fileDragOut(), desktop);
}
} // namespace
} // namespace qv::platform
