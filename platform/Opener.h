#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace qv::platform
{

/**
    The desktop's "open": hands a folder, a file or a web page to xdg-open, started with an
    argument list and not waited for. Each function returns whether xdg-open was started;
    the application it picks runs on its own. Nothing is ever executed as a program: a file
    with an execute bit is refused (reveal it instead). Any thread.
*/

/** Opens an existing folder in the file manager, or an existing regular file that has no
    execute bit with its default application. Anything else (missing, a device, a socket,
    an executable) is refused. */
bool openInShell (const juce::File& target);

/** openInShell with the opener (and so the application it picks) run as another user; only
    root may ask. An elevated installer opens its manual as the user who started it. */
bool openInShellAs (const juce::File& target, std::optional<uid_t> user);

/** Creates the folder when it is missing (an empty path is never created), then opens it in
    the file manager when it is a folder. False when nothing was opened. */
bool openFolderCreating (const juce::File& folder);

/** Opens the folder that holds an existing file or folder in the file manager. */
bool revealInFileManager (const juce::File& target);

/** Opens an "https://" address in the default browser; any other scheme, an address without
    a host, or one with blanks or control characters is refused. */
bool openWebPage (const juce::String& address);

/** True for the addresses openWebPage accepts. */
bool isOpenableWebAddress (const juce::String& address);

} // namespace qv::platform
