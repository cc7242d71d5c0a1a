// A program started with a descriptor handed to it as its descriptor 3 (platform/Launcher.h).
//   descriptors <report>              writes into report, one line each, the descriptors above
//                                     standard error it started with ("<number> <what is open>"),
//                                     and returns 0.
//   lock <lock file> <ready> <go>     takes the lock file handed over (platform/LockFiles.h),
//                                     writes what became of it ("taken") into ready, then waits
//                                     until go exists (60 s at most) and returns 0 without
//                                     removing the lock file, as a session that did not end its
//                                     work.
// Each report is written under another name and renamed into place, so it is whole once it is
// there.

#include "platform/LockFiles.h"
#include "support/LockFileStates.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
bool writeReport (const std::string& path, const std::string& text)
{
    const auto part = path + ".part";
    FILE* file = std::fopen (part.c_str(), "w");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite (text.data(), 1, text.size(), file) == text.size();
    return std::fclose (file) == 0 && written && std::rename (part.c_str(), path.c_str()) == 0;
}

/** The descriptors above standard error, each with what it is open on, in ascending order. */
std::string descriptorsAboveStandardError()
{
    DIR* folder = ::opendir ("/proc/self/fd");
    if (folder == nullptr)
        return "cannot list /proc/self/fd\n";

    std::string lines;
    std::vector<int> numbers;
    while (const auto* entry = ::readdir (folder))
    {
        char* end = nullptr;
        const long number = std::strtol (entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && number > 2 && number != ::dirfd (folder))
            numbers.push_back ((int) number);
    }
    ::closedir (folder);

    std::sort (numbers.begin(), numbers.end());
    for (const int number : numbers)
    {
        char target[4096] = {};
        const auto link = "/proc/self/fd/" + std::to_string (number);
        const auto length = ::readlink (link.c_str(), target, sizeof (target) - 1);
        lines += std::to_string (number) + " " + (length > 0 ? std::string (target, (size_t) length) : "?") + "\n";
    }
    return lines;
}
} // namespace

int main (int argc, char** argv)
{
    // Listed before anything else is opened.
    if (argc == 3 && std::strcmp (argv[1], "descriptors") == 0)
        return writeReport (argv[2], descriptorsAboveStandardError()) ? 0 : 1;

    if (argc == 5 && std::strcmp (argv[1], "lock") == 0)
    {
        auto claim = qv::platform::takeHandedLockFile (juce::File (juce::String::fromUTF8 (argv[2])), 3);
        if (! writeReport (argv[3], std::string (qv::test::lockStateName (claim.state)) + "\n"))
            return 1;

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (::access (argv[4], F_OK) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return 0;
    }

    std::fprintf (stderr, "usage: descriptors <report> | lock <lock file> <ready> <go>\n");
    return 2;
}
