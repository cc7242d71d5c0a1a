/*
 * Makes or checks a per-user folder named "orvek-" plus the effective user id below a base
 * temporary folder, refusing rather than repairing anything found wrong. privateTemporaryFolder
 * picks the base and hands over to privateTemporaryFolderIn, which creates the folder, opens it
 * without following links, and checks type, owner and mode on that open descriptor. Every failure
 * goes through refuse, which sets the error text and returns an empty File.
 */
#include "platform/PrivateTemp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
juce::File refuse (juce::String* error, const juce::String& why)
{
    if (error != nullptr)
        *error = why;
    return {};
}
} // namespace

juce::File privateTemporaryFolderIn (const juce::File& base, juce::String* error)
{
    const auto basePath = base.getFullPathName();
    if (! basePath.startsWithChar ('/'))
        return refuse (error, "The temporary folder has no absolute path.");

    // With effective user id 1000 and base /tmp this gives /tmp/orvek-1000, so each user gets a
    // folder of their own.
    const auto folder = base.getChildFile ("orvek-" + juce::String ((juce::int64) ::geteuid()));
    const auto path = folder.getFullPathName();

    const bool created = ::mkdir (path.toRawUTF8(), 0700) == 0;
    // EEXIST is let through because an existing entry, which may be a file or a link, is checked
    // below instead of trusted.
    if (! created && errno != EEXIST)
        return refuse (error, "Could not create the folder " + path + ": " + juce::String (std::strerror (errno)));

    // Opening without following links, then checking the open folder, leaves no gap between
    // the check and what was checked.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refuse (error, "The temporary folder " + path + " is not a folder of its own.");

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0;

    // A new folder gets exactly 0700 whatever the umask took away.
    if (ok && created && (info.st_mode & 07777) != 0700)
        ok = ::fchmod (fd, 0700) == 0 && ::fstat (fd, &info) == 0;

    ::close (fd);

    if (! ok)
        return refuse (error, "Could not check the temporary folder " + path + ".");
    // These checks read the stat of the opened descriptor, so they describe the folder actually
    // opened, not whatever the path names now.
    if (! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return refuse (error, "The temporary folder " + path + " belongs to another user.");
    // An existing folder with mode 0755 is refused here, since only a folder this call created was
    // given 0700.
    if ((info.st_mode & 07777) != 0700)
        return refuse (error, "Others can reach the temporary folder " + path + ".");

    // Clearing on success keeps a reused error string from holding an earlier message.
    if (error != nullptr)
        error->clear();
    return folder;
}

juce::File privateTemporaryFolder (juce::String* error)
{
    const char* tmpdir = std::getenv ("TMPDIR");
    // An unset or relative TMPDIR, such as "tmp", falls back to /tmp.
    const bool usable = tmpdir != nullptr && tmpdir[0] == '/';
    return privateTemporaryFolderIn (juce::File (usable ? juce::String::fromUTF8 (tmpdir) : juce::String ("/tmp")), error);
}

} // namespace qv::platform
