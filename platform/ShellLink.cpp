#include "platform/ShellLink.h"

#include "platform/Files.h"


namespace qv::platform
{
namespace
{
bool hasControlCharacters (const juce::String& text, bool allowLineBreaks)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Tab, newline and carriage return pass only when allowLineBreaks is set, since only
        // desktopEntryString escapes them; DEL counts as a control character.
        if ((c < 0x20 || c == 0x7f) && ! (allowLineBreaks && (c == '\n' || c == '\t' || c == '\r')))
            return true;
    }
    return false;
}

/** Percent-encodes a path for a file:// URL: unreserved characters and "/" stay. */
juce::String fileUrl (const juce::String& path)
{
    juce::String url ("file://");
    const auto utf8 = path.toStdString();
    // Works on the UTF-8 bytes, so each byte of a multi-byte character gets its own escape; e.g. a
    // space becomes %20.
    for (const unsigned char c : utf8)
    {
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            url << (char) c;
        else
            url << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }
    return url;
}
} // namespace

std::optional<juce::String> desktopEntryString (const juce::String& text)
{
    if (hasControlCharacters (text, true))
        return std::nullopt;

    // The backslash is escaped first, so the backslashes added for \n, \t and \r are not doubled
    // again.
    return text.replace ("\\", "\\\\").replace ("\n", "\\n").replace ("\t", "\\t").replace ("\r", "\\r");
}

std::optional<juce::String> desktopExecArgument (const juce::String& path)
{
    if (path.isEmpty() || hasControlCharacters (path, false))
        return std::nullopt;

    // Inside the quotes, ", `, $ and \ take a backslash; "%" is doubled (field codes); then the
    // whole is escaped once more as a string value, which doubles every backslash again.
    juce::String quoted;
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Example: the path /a$b is quoted as "/a\$b", and the string-value escaping then writes
        // it into the file as "/a\\$b"; 50% becomes 50%%.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted << '\\';
        if (c == '%')
            quoted << '%';
        quoted << juce::String::charToString (c);
    }
    return desktopEntryString ("\"" + quoted + "\"");
}

bool createShellLink (const juce::File& link, const juce::File& target, LinkTarget kind,
                      const juce::String& description)
{
    const auto name = desktopEntryString (link.getFileNameWithoutExtension());
    const auto comment = desktopEntryString (description);
    const auto path = target.getFullPathName();
    // The target path is checked here as well, since the document branch never passes it through
    // desktopExecArgument.
    if (! name.has_value() || ! comment.has_value() || hasControlCharacters (path, false))
        return false;

    // A comment that only repeats the name says nothing (and desktop-file-validate warns).
    const auto commentLine = *comment == *name || comment->isEmpty() ? juce::String() : "Comment=" + *comment + "\n";

    juce::String text;
    text << "[Desktop Entry]\n";

    if (kind == LinkTarget::program)
    {
        const auto exec = desktopExecArgument (path);
        if (! exec.has_value())
            return false;
        text << "Type=Application\n"
             << "Name=" << *name << "\n"
             << commentLine
             << "Exec=" << *exec << "\n"
             << "Terminal=false\n";
    }
    else
    {
        text << "Type=Link\n"
             << "Name=" << *name << "\n"
             << commentLine
             << "URL=" << fileUrl (path) << "\n";
    }

    // The whole entry is written in one call with mode 0644, readable by every user.
    return replaceFileAtomically (link, text, 0644, TargetLink::refused);
}

} // namespace qv::platform
