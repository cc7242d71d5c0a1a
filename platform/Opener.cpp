/*
 * Hands paths and web addresses to xdg-open: each function checks its target first, by stat or by
 * the address rules below, and starts the opener only when the check passes, optionally as another
 * user.
 */
#include "platform/Opener.h"

#include "platform/Launcher.h"

#include <sys/stat.h>

namespace qv::platform
{
namespace
{
bool startOpener (const juce::String& argument, std::optional<uid_t> user = std::nullopt)
{
    LaunchOptions options;
    options.runAsUser = user;
    return launchProgram ("xdg-open", { argument }, options).started;
}
} // namespace

bool openInShell (const juce::File& target)
{
    return openInShellAs (target, std::nullopt);
}

bool openInShellAs (const juce::File& target, std::optional<uid_t> user)
{
    const auto path = target.getFullPathName();
    struct stat info {};
    // stat follows links, so a link counts as whatever it points to, and a missing target or a
    // dangling link fails here.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
        return false;

    const bool folder = S_ISDIR (info.st_mode);
    // Any one of the three execute bits is enough to refuse a regular file.
    const bool plainFile = S_ISREG (info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;

    // The path is absolute, so xdg-open can never take it for an option.
    return (folder || plainFile) && startOpener (path, user);
}

bool openFolderCreating (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty())
        return false;
    // Whether creating succeeded is not checked; what counts is whether a folder stands there
    // afterwards.
    folder.createDirectory();
    return folder.isDirectory() && openInShell (folder);
}

bool revealInFileManager (const juce::File& target)
{
    const auto path = target.getFullPathName();
    struct stat info {};
    // lstat, so a link counts as existing even when what it points to is gone, and its folder is
    // still opened.
    if (path.isEmpty() || ::lstat (path.toRawUTF8(), &info) != 0)
        return false;

    return openInShell (target.getParentDirectory());
}

bool isOpenableWebAddress (const juce::String& address)
{
    if (! address.startsWithIgnoreCase ("https://"))
        return false;

    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p <= 0x20 || *p == 0x7f)
            return false;

    const auto host = address.substring (8).upToFirstOccurrenceOf ("/", false, false)
                                           .upToFirstOccurrenceOf ("?", false, false)
                                           .upToFirstOccurrenceOf ("#", false, false);
    return host.isNotEmpty();
}

bool openWebPage (const juce::String& address)
{
    return isOpenableWebAddress (address) && startOpener (address);
}

} // namespace qv::platform
