#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace qv
{

/**
    The program's settings: keys and text values kept in memory, saved as the settings file 3 s
    after a change (and by save, saveIfNeeded and at its end when changed), replacing the file
    atomically. Its values come from the element the caller read and checked, never from reading
    the file again; the file it writes is the framework's properties file format, which earlier
    versions read and wrote (settingsXml, readSettingsXml). A settings file over no file keeps its
    values in memory and saves nothing. Message thread.
*/
class SettingsFile : public juce::PropertySet,
                     private juce::Timer
{
public:
    /** Over file (none: nothing is ever saved), holding the values of a "PROPERTIES" element
        when one is given. */
    SettingsFile (const juce::File& file, const juce::XmlElement* properties);

    /** Saves when changed. */
    ~SettingsFile() override;

    /** Writes every value now; false when there is no file or it could not be written, or when
        the text would not read back (settingsTextRefusal: said in a WARNING, the file left as it
        was). */
    bool save();

    /** save when something changed since the last save; true when nothing needed saving. */
    bool saveIfNeeded();

    bool needsToBeSaved() const;
    void setNeedsToBeSaved (bool needed);

    const juce::File& getFile() const noexcept  { return file; }

    /** The wait between a change and its save. */
    static constexpr int millisecondsBeforeSaving = 3000;

protected:
    void propertyChanged() override;

private:
    void timerCallback() override;

    const juce::File file;
    bool needsWriting = false;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};

/** The element of a settings file holding the values: "PROPERTIES" with a "VALUE" for each key,
    named by "name"; a value that is an XML element (platform/SafeDocument.h's parseXmlText gives
    one) is kept as the child element, any other text as the attribute "val". Any thread. */
std::unique_ptr<juce::XmlElement> settingsXml (const juce::StringPairArray& values);

/** True when a settings file's element is one its values are read from: "PROPERTIES", with no
    element at or below it holding text before a child element (turning such a stored value back
    into text crashed the framework). Any thread. */
bool isReadableSettingsElement (const juce::XmlElement& properties);

/** Why a settings file's text would not read back (empty when it would): longer than the
    reader's limit, refused by the XML checks, or not a readable settings element. Any thread. */
juce::String settingsTextRefusal (const juce::String& text);

/** Adds the values of a "PROPERTIES" element to values: each "VALUE" with a name gives its first
    child as one line of XML, or else its "val". Any thread. */
void readSettingsXml (const juce::XmlElement& properties, juce::StringPairArray& values);

} // namespace qv
