#include "app/SettingsFile.h"

#include "app/Log.h"
#include "platform/Files.h"
#include "platform/SafeDocument.h"

#include <vector>

namespace qv
{
namespace
{
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";
} // namespace

std::unique_ptr<juce::XmlElement> settingsXml (const juce::StringPairArray& values)
{
    auto doc = std::make_unique<juce::XmlElement> (fileTag);

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc->createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);

        // A value that is XML is kept as such, as earlier versions stored it; only after the
        // checks, since the parser recurses and loops on some texts.
        if (auto child = platform::parseXmlText (values.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }

    return doc;
}

bool isReadableSettingsElement (const juce::XmlElement& properties)
{
    if (! properties.hasTagName (fileTag))
        return false;

    std::vector<const juce::XmlElement*> pending { &properties };
    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        bool text = false;

        for (const auto* child : element->getChildIterator())
        {
            if (child->isTextElement())
                text = true;
            else if (text)
                return false;
            else
                pending.push_back (child);
        }
    }

    return true;
}

juce::String settingsTextRefusal (const juce::String& text)
{
    if (auto tooLarge = platform::tooLargeToReadBack ("they", (juce::int64) text.getNumBytesAsUTF8(),
                                                      platform::documentBytesLimit, "a settings file");
        tooLarge.isNotEmpty())
        return tooLarge;

    const auto xml = platform::parseXmlText (text);
    if (xml == nullptr || ! isReadableSettingsElement (*xml))
        return "they would not read back";
    return {};
}

void readSettingsXml (const juce::XmlElement& properties, juce::StringPairArray& values)
{
    for (const auto* e : properties.getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;

        const auto* child = e->getFirstChildElement();
        values.set (name, child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                           : e->getStringAttribute (valueAttribute));
    }
}

//==============================================================================
SettingsFile::SettingsFile (const juce::File& f, const juce::XmlElement* properties)
    : juce::PropertySet (false), file (f)
{
    if (properties != nullptr)
        readSettingsXml (*properties, getAllProperties());
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl (getLock());
    stopTimer();

    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;

    // Never a file the next start would refuse and move aside with every setting in it.
    const auto text = settingsXml (getAllProperties())->toString();
    if (const auto refusal = settingsTextRefusal (text); refusal.isNotEmpty())
    {
        writeLog (LogLevel::warning, "Settings not saved: " + refusal + "; " + file.getFullPathName() + " is left as it was");
        return false;
    }

    if (! platform::replaceFileAtomically (file, text, 0644))
        return false;

    needsWriting = false;
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl (getLock());
    return needsWriting;
}

void SettingsFile::setNeedsToBeSaved (bool needed)
{
    const juce::ScopedLock sl (getLock());
    needsWriting = needed;
}

void SettingsFile::propertyChanged()
{
    needsWriting = true;
    startTimer (millisecondsBeforeSaving);
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}

} // namespace qv
