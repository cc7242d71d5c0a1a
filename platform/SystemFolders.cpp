/*
 * Names the folders an installer writes into, on behalf of the user who invoked it. pkexecUser
 * trusts PKEXEC_UID only in a root process. In that case invokingUser takes the user's home from
 * the password database and derives the config and data folders from it; otherwise it uses HOME
 * and the XDG variables, falling back to the database. desktopOf reads the desktop folder from
 * user-dirs.dirs. systemFolder returns fixed system paths or these user folders, and
 * handToInvokingUser gives created files back to that user.
 */
#include "platform/SystemFolders.h"

#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/SafeDocument.h"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qv::platform
{
namespace
{
juce::File absoluteFolder (const char* text)
{
    // Only absolute paths count; null, empty or relative text gives the empty File that callers
    // test for.
    if (text == nullptr || text[0] != '/')
        return {};
    return juce::File (juce::String::fromUTF8 (text));
}

juce::File homeOfAccount (uid_t uid)
{
    const auto account = accountOf (uid);
    return account.has_value() ? account->home : juce::File();
}

/** XDG_DESKTOP_DIR from the user's user-dirs.dirs ("$HOME/..." or an absolute path), else ~/Desktop. */
juce::File desktopOf (const juce::File& home, const juce::File& configHome)
{
    // Read as the root installer may read it: a FIFO or device in its place fails at once.
    const auto lines = juce::StringArray::fromLines (readDocumentText (configHome.getChildFile ("user-dirs.dirs"),
                                                                       documentBytesLimit).text);
    // Lines are checked in order and the first usable value wins; a value of neither form falls
    // through to later lines and finally to ~/Desktop.
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (! trimmed.startsWith ("XDG_DESKTOP_DIR="))
            continue;

        const auto value = trimmed.fromFirstOccurrenceOf ("=", false, false).unquoted();
        // substring (6) drops the six characters of "$HOME/"; e.g. "$HOME/Work" gives the folder
        // Work under home.
        if (value.startsWith ("$HOME/"))
            return fileAtPath (home, value.substring (6));
        if (value.startsWithChar ('/'))
            return juce::File (value);
    }
    return home.getChildFile ("Desktop");
}

std::optional<uid_t> pkexecUser()
{
    // PKEXEC_UID is honoured only when the effective uid is 0, so an ordinary process cannot
    // redirect its folders by setting it.
    if (::geteuid() != 0)
        return std::nullopt;

    const char* text = std::getenv ("PKEXEC_UID");
    if (text == nullptr || *text == 0)
        return std::nullopt;

    const juce::String value (text);
    // Only digits are accepted, at most 10 of them; e.g. "1000" gives 1000, while "-1" or "12a"
    // give nothing.
    if (! value.containsOnly ("0123456789") || value.length() > 10)
        return std::nullopt;
    return (uid_t) value.getLargeIntValue();
}
} // namespace

std::optional<Account> accountOf (uid_t uid)
{
    // getpwuid_r stores the entry's strings in this 16 KiB buffer; if it fails or finds no entry,
    // there is no account.
    std::vector<char> buffer (16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r (uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;

    Account account;
    account.uid = uid;
    account.gid = entry.pw_gid;
    account.name = juce::String::fromUTF8 (entry.pw_name);
    // home stays empty when pw_dir is not an absolute path, as Account promises.
    account.home = absoluteFolder (entry.pw_dir);
    return account;
}

InvokingUser invokingUser()
{
    InvokingUser user;

    if (const auto invoker = pkexecUser())
    {
        user.uid = *invoker;
        user.home = homeOfAccount (*invoker);
        // Without a home, configHome, dataHome and desktop stay empty, so no folder is built on an
        // empty base.
        if (user.home == juce::File())
            return user;
        // No environment text is passed, since under pkexec the environment belongs to the
        // administrator.
        user.configHome = xdgBaseFolder (nullptr, user.home, ".config");
        user.dataHome = xdgBaseFolder (nullptr, user.home, ".local/share");
    }
    else
    {
        user.uid = ::geteuid();
        user.home = absoluteFolder (std::getenv ("HOME"));
        if (user.home == juce::File())
            user.home = homeOfAccount (user.uid);
        if (user.home == juce::File())
            return user;

        user.configHome = xdgBaseFolder (std::getenv ("XDG_CONFIG_HOME"), user.home, ".config");
        user.dataHome = xdgBaseFolder (std::getenv ("XDG_DATA_HOME"), user.home, ".local/share");
    }

    user.desktop = desktopOf (user.home, user.configHome);
    return user;
}

void handToInvokingUser (const juce::File& file)
{
    const auto invoker = pkexecUser();
    // There is nothing to hand over outside pkexec, or when the invoker is root.
    if (! invoker.has_value() || *invoker == 0)
        return;

    if (const auto account = accountOf (*invoker))
        [[maybe_unused]] const int ignored = ::lchown (file.getFullPathName().toRawUTF8(), account->uid, account->gid);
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
    // desktop, applicationData and localApplicationData map to the user's desktop, configHome and
    // dataHome.
    const auto folder = which == SystemFolder::desktop         ? user.desktop
                      : which == SystemFolder::applicationData ? user.configHome
                                                               : user.dataHome;
    // error is optional and is set only when the folder comes back empty.
    if (folder == juce::File() && error != nullptr)
        *error = "The home folder of the user with the id " + juce::String ((juce::int64) user.uid) + " cannot be found.";
    return folder;
}

} // namespace qv::platform
