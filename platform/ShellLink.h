#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qv::platform
{

/** What a shortcut starts: a program is run, a document is opened with its default application. */
enum class LinkTarget
{
    program,
    document
};

/**
    A shortcut, written as a freedesktop desktop entry: a program as Type=Application whose Exec
    runs the quoted program path with no arguments, a document as Type=Link with a file:// URL.
    The entry's Name is the link file's name without ".desktop", its Comment the description.
    An existing file of the link's name is replaced. False when the file cannot be written or a
    path holds control characters (a desktop entry cannot carry them).

    Any thread.
*/
bool createShellLink (const juce::File& link, const juce::File& target, LinkTarget kind,
                      const juce::String& description);

/** A text as a desktop entry string value (backslash, line breaks and tabs escaped), or nothing
    when it holds other control characters. */
std::optional<juce::String> desktopEntryString (const juce::String& text);

/** A path as one quoted argument of a desktop entry's Exec key, already escaped as a string
    value, or nothing when it holds control characters. */
std::optional<juce::String> desktopExecArgument (const juce::String& path);

} // namespace qv::platform
