#include "platform/SystemFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qv::platform
{
namespace
{
juce::File absoluteFolder (const char* text)
{
    if (text == nullptr || text[0] != '/')
        return {};
    return juce::File (juce::String::fromUTF8 (text));
}

juce::File homeOfAccount (uid_t uid)
{
    std::vector<char> buffer (16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r (uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    return absoluteFolder (entry.pw_dir);
}

/** XDG_DESKTOP_DIR from the user's user-dirs.dirs ("$HOME/..." or an absolute path), else ~/Desktop. */
juce::File desktopOf (const juce::File& home, const juce::File& configHome)
{
    const auto lines = juce::StringArray::fromLines (configHome.getChildFile ("user-dirs.dirs").loadFileAsString());
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (! trimmed.startsWith ("XDG_DESKTOP_DIR="))
            continue;

        const auto value = trimmed.fromFirstOccurrenceOf ("=", false, false).unquoted();
        if (value.startsWith ("$HOME/"))
            return home.getChildFile (value.substring (6));
        if (value.startsWithChar ('/'))
            return juce::File (value);
    }
    return home.getChildFile ("Desktop");
}

std::optional<uid_t> pkexecUser()
{
    if (::geteuid() != 0)
        return std::nullopt;

    const char* text = std::getenv ("PKEXEC_UID");
    if (text == nullptr || *text == 0)
        return std::nullopt;

    const juce::String value (text);
    if (! value.containsOnly ("0123456789") || value.length() > 10)
        return std::nullopt;
    return (uid_t) value.getLargeIntValue();
}
} // namespace

InvokingUser invokingUser()
{
    InvokingUser user;

    if (const auto invoker = pkexecUser())
    {
        user.uid = *invoker;
        user.home = homeOfAccount (*invoker);
        if (user.home == juce::File())
            return user;
        user.configHome = user.home.getChildFile (".config");
        user.dataHome = user.home.getChildFile (".local/share");
    }
    else
    {
        user.uid = ::geteuid();
        user.home = absoluteFolder (std::getenv ("HOME"));
        if (user.home == juce::File())
            user.home = homeOfAccount (user.uid);
        if (user.home == juce::File())
            return user;

        user.configHome = absoluteFolder (std::getenv ("XDG_CONFIG_HOME"));
        if (user.configHome == juce::File())
            user.configHome = user.home.getChildFile (".config");
        user.dataHome = absoluteFolder (std::getenv ("XDG_DATA_HOME"));
        if (user.dataHome == juce::File())
            user.dataHome = user.home.getChildFile (".local/share");
    }

    user.desktop = desktopOf (user.home, user.configHome);
    return user;
}

juce::File systemFolder (SystemFolder which, juce::String* error)
{
    switch (which)
    {
        case SystemFolder::programFiles: return juce::File ("/opt");
        case SystemFolder::startMenu:    return juce::File ("/usr/local/share/applications");
        case SystemFolder::sharedData:   return juce::File ("/usr/local/share");
        case SystemFolder::desktop:
        case SystemFolder::applicationData:
        case SystemFolder::localApplicationData:
            break;
    }

    const auto user = invokingUser();
    const auto folder = which == SystemFolder::desktop         ? user.desktop
                      : which == SystemFolder::applicationData ? user.configHome
                                                               : user.dataHome;
    if (folder == juce::File() && error != nullptr)
        *error = "The home folder of the user with the id " + juce::String ((juce::int64) user.uid) + " cannot be found.";
    return folder;
}

} // namespace qv::platform
