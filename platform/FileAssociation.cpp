/*
 * Projects file-type keys from the key store onto the two files desktops read. projectFileType
 * reads the extension's owner, the ProgID's description and its open command's program, then
 * writes or removes a shared-mime-info package and a hidden desktop entry under sharedData. Writes
 * go through an atomic replacement that refuses a link at the name, and a removal also clears
 * replacement leftovers in its folder. commandLineArgument and programOfCommand quote and parse
 * one argument so that a quoted text reads back unchanged.
 */
#include "platform/FileAssociation.h"

#include "platform/Files.h"
#include "platform/Launcher.h"
#include "platform/ShellLink.h"

namespace qv::platform
{
namespace
{
juce::File mimePackageFile (const FileTypeProjection& p)
{
    return p.sharedData.getChildFile ("mime/packages").getChildFile (p.packageName + ".xml");
}

juce::File desktopEntryFile (const FileTypeProjection& p)
{
    return p.sharedData.getChildFile ("applications").getChildFile (p.progId + ".desktop");
}

bool writeMimePackage (const FileTypeProjection& p, const juce::String& description)
{
    juce::XmlElement info ("mime-info");
    info.setAttribute ("xmlns", "http://www.freedesktop.org/standards/shared-mime-info");
    auto* type = info.createNewChildElement ("mime-type");
    type->setAttribute ("type", p.mimeType);
    if (description.isNotEmpty())
        type->createNewChildElement ("comment")->addTextElement (description);
    // The type is declared a subclass of XML, and the glob puts "*" before the extension with its
    // dot, so ".tornadisk" gives "*.tornadisk".
    type->createNewChildElement ("sub-class-of")->setAttribute ("type", "application/xml");
    type->createNewChildElement ("glob")->setAttribute ("pattern", "*" + p.extension);

    // Unix line ends for the package, whatever the format's default.
    juce::XmlElement::TextFormat unixText;
    unixText.newLineChars = "\n";

    const auto file = mimePackageFile (p);
    return file.getParentDirectory().createDirectory().wasOk()
        && replaceFileAtomically (file, info.toString (unixText), 0644, TargetLink::refused);
}

bool writeDesktopEntry (const FileTypeProjection& p, const juce::String& description, const juce::String& program)
{
    // The description names the entry, else the ProgID; when either the name or the Exec argument
    // has no value, nothing is written and false is returned.
    const auto name = desktopEntryString (description.isNotEmpty() ? description : p.progId);
    const auto exec = desktopExecArgument (program);
    if (! name.has_value() || ! exec.has_value())
        return false;

    juce::String text;
    // %f has the desktop append one file's path, the MimeType list ends with its separator, and
    // NoDisplay keeps the entry out of menus.
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << *name << "\n"
         << "Exec=" << *exec << " %f\n"
         << "MimeType=" << p.mimeType << ";\n"
         << "NoDisplay=true\n"
         << "Terminal=false\n";

    const auto file = desktopEntryFile (p);
    return file.getParentDirectory().createDirectory().wasOk() && replaceFileAtomically (file, text, 0644, TargetLink::refused);
}

/** Removes a projected file, and with it what writes of it killed part-way left in its folder
    (the programs' temporary files that no writer holds): no write there will come to clear them. */
bool removeProjected (const juce::File& file)
{
    // A file already absent counts as removed, so a projection with nothing to remove succeeds;
    // leftovers are cleared whether or not the deletion worked.
    const bool removed = file.deleteFile();
    removeReplacementLeftovers (file.getParentDirectory());
    return removed;
}
} // namespace

juce::String commandLineArgument (const juce::String& text)
{
    juce::String quoted ("\"");
    int backslashes = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes before a double quote are doubled and the quote takes one more.
        quoted << juce::String::repeatedString ("\\", c == '"' ? 2 * backslashes + 1 : backslashes)
               << juce::String::charToString (c);
        backslashes = 0;
    }
    return quoted + juce::String::repeatedString ("\\", 2 * backslashes) + "\"";
}

juce::String programOfCommand (const juce::String& command)
{
    juce::String program;
    bool inQuotes = false;
    // Backslashes are counted until the next character decides what they give. Example: a\\"b
    // gives a\b, the two backslashes becoming one and the quote opening; "/opt/q v/run" -x gives
    // /opt/q v/run, the blank inside quotes kept.
    int backslashes = 0;
    const auto text = command.trimStart();
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        if (c == '"')
        {
            program << juce::String::repeatedString ("\\", backslashes / 2);
            if (backslashes % 2 != 0)
                program << '"';
            else
                inQuotes = ! inQuotes;
            backslashes = 0;
            continue;
        }

        program << juce::String::repeatedString ("\\", backslashes);
        backslashes = 0;
        // A blank outside quotes ends the first argument; a text without one is the program whole,
        // trailing backslashes kept as they are.
        if (! inQuotes && (c == ' ' || c == '\t'))
            return program;
        program << juce::String::charToString (c);
    }
    return program + juce::String::repeatedString ("\\", backslashes);
}

bool projectFileType (const KeyStore& store, const FileTypeProjection& p)
{
    const auto owner = store.getValue (p.classesRoot + p.extension + "\\");
    const auto description = store.getValue (p.classesRoot + p.progId + "\\");
    const auto program = programOfCommand (store.getValue (p.classesRoot + p.progId + "\\shell\\open\\command\\"));

    // An owner other than the ProgID removes the package; a program that is not an absolute path
    // removes the desktop entry.
    const bool mimePackage = owner == p.progId ? writeMimePackage (p, description)
                                               : removeProjected (mimePackageFile (p));

    const bool desktopEntry = program.startsWithChar ('/') ? writeDesktopEntry (p, description, program)
                                                           : removeProjected (desktopEntryFile (p));

    // Each refresh waits for its program to end; what the launches return is not used.
    if (p.updateDatabases)
    {
        LaunchOptions waited;
        waited.waitForExit = true;
        launchProgram ("update-mime-database", { p.sharedData.getChildFile ("mime").getFullPathName() }, waited);
        launchProgram ("update-desktop-database", { "-q", p.sharedData.getChildFile ("applications").getFullPathName() }, waited);
    }
    // Both files were handled before the results are combined, so a failure of one never skips the
    // other.
    return mimePackage && desktopEntry;
}

} // namespace qv::platform
