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
    type->createNewChildElement ("sub-class-of")->setAttribute ("type", "application/xml");
    type->createNewChildElement ("glob")->setAttribute ("pattern", "*" + p.extension);

    juce::XmlElement::TextFormat unixText;
    unixText.newLineChars = "\n";

    const auto file = mimePackageFile (p);
    return file.getParentDirectory().createDirectory().wasOk()
        && replaceFileAtomically (file, info.toString (unixText), 0644);
}

bool writeDesktopEntry (const FileTypeProjection& p, const juce::String& description, const juce::String& program)
{
    const auto name = desktopEntryString (description.isNotEmpty() ? description : p.progId);
    const auto exec = desktopExecArgument (program);
    if (! name.has_value() || ! exec.has_value())
        return false;

    juce::String text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << *name << "\n"
         << "Exec=" << *exec << " %f\n"
         << "MimeType=" << p.mimeType << ";\n"
         << "NoDisplay=true\n"
         << "Terminal=false\n";

    const auto file = desktopEntryFile (p);
    return file.getParentDirectory().createDirectory().wasOk() && replaceFileAtomically (file, text, 0644);
}
} // namespace

juce::String programOfCommand (const juce::String& command)
{
    const auto text = command.trimStart();
    if (text.startsWithChar ('"'))
        return text.substring (1).upToFirstOccurrenceOf ("\"", false, false);
    return text.upToFirstOccurrenceOf (" ", false, false);
}

bool projectFileType (const KeyStore& store, const FileTypeProjection& p)
{
    const auto owner = store.getValue (p.classesRoot + p.extension + "\\");
    const auto description = store.getValue (p.classesRoot + p.progId + "\\");
    const auto program = programOfCommand (store.getValue (p.classesRoot + p.progId + "\\shell\\open\\command\\"));

    const bool mimePackage = owner == p.progId ? writeMimePackage (p, description)
                                               : mimePackageFile (p).deleteFile();

    const bool desktopEntry = program.startsWithChar ('/') ? writeDesktopEntry (p, description, program)
                                                           : desktopEntryFile (p).deleteFile();

    if (p.updateDatabases)
    {
        LaunchOptions waited;
        waited.waitForExit = true;
        launchProgram ("update-mime-database", { p.sharedData.getChildFile ("mime").getFullPathName() }, waited);
        launchProgram ("update-desktop-database", { "-q", p.sharedData.getChildFile ("applications").getFullPathName() }, waited);
    }
    return mimePackage && desktopEntry;
}

} // namespace qv::platform
