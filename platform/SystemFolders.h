#pragma once

#include <juce_core/juce_core.h>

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

/** The folder, or the empty file when it cannot be named (error then says why): a folder is
    never made up on an empty base. Any thread. */
juce::File systemFolder (SystemFolder which, juce::String* error = nullptr);

} // namespace qv::platform
