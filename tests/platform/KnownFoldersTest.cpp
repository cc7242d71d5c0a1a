/*
 * Checks that xdgBaseFolder uses an XDG value only when it is an absolute path, dropping a
 * trailing slash, and otherwise falls back to the given folder under home.
 */
#include "platform/KnownFolders.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
TEST (KnownFolders, XdgValuesCountOnlyWhenAbsolute)
{
    const juce::File home ("/home/someone");
    struct { const char* value; const char* folder; } cases[] = {
        { "/srv/conf", "/srv/conf" },
        { "/srv/conf/", "/srv/conf" },
        { nullptr, "/home/someone/.config" },
        { "", "/home/someone/.config" },
        { "conf", "/home/someone/.config" },
        { "./conf", "/home/someone/.config" },
        { "~/conf", "/home/someone/.config" },
    };
    for (auto k : cases)
        EXPECT_EQ (platform::xdgBaseFolder (k.value, home, ".config"), juce::File (k.folder))
            << (k.value != nullptr ? k.value : "(unset)");
}
} // namespace
} // namespace qv
