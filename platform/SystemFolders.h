#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace qv::platform
{

/** The system folders the installer places things in. */
enum class SystemFolder
{
    programFiles,         // /opt
    startMenu,            // /usr/local/share/applications
    sharedData,           // /usr/local/share: file types (MIME packages, desktop entries)
    desktop,              // the invoking user's desktop
    applicationData,      // the invoking user's $XDG_CONFIG_HOME (~/.config)
    localApplicationData  // the invoking user's $XDG_DATA_HOME (~/.local/share)
};

/** A user account as the system's user database has it. */
struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
    juce::String name;
    juce::File home;  // empty when the account names no absolute home folder
};

/** The account of a user id, when there is one. Any thread. */
std::optional<Account> accountOf (uid_t uid);

/** The user a program works for: under pkexec the user who asked for it (PKEXEC_UID), not root;
    otherwise the running user. */
struct InvokingUser
{
    uid_t uid = 0;
    juce::File home, configHome, dataHome, desktop;
};

/** The invoking user and that user's folders, or an empty home when the user or the home
    folder cannot be named. Under pkexec the environment is the administrator's, so the folders
    come from the user's account and user-dirs.dirs, never from $HOME or $XDG_*. Any thread. */
InvokingUser invokingUser();

/** Under pkexec, makes a file or folder root created among the invoking user's files belong to
    that user (the link itself, never what it points at); otherwise does nothing. */
void handToInvokingUser (const juce::File& file);

/** The folder, or the empty file when it cannot be named (error then says why): a folder is
    never made up on an empty base. Any thread. */
juce::File systemFolder (SystemFolder which, juce::String* error = nullptr);

} // namespace qv::platform
