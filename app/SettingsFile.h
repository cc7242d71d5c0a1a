#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qv
{

/** One setting: its key and its text; a value set or read as an element keeps that element and
    is stored as one, any other value is text and is stored as text. */
struct SettingsValue
{
    juce::String key;
    juce::String text;                                  ///< an element's is the element on one line
    std::shared_ptr<const juce::XmlElement> element;    ///< none for text
};

/**
    The program's settings: keys and values kept in memory in the order they were first set,
    found by key in time growing with the logarithm of their number, saved as the settings file
    3 s after a change (and by save, saveIfNeeded and at its end when changed), replacing the
    file atomically. Its values come from the element the caller read and checked, never from
    reading the file again; the file it writes is the framework's properties file format, which
    earlier versions read and wrote (settingsXml, readSettingsXml). Its calls are those of the
    framework's PropertySet, whose list of values searches them one by one. A settings file over
    no file keeps its values in memory and saves nothing. Message thread.
*/
class SettingsFile : private juce::Timer
{
public:
    /** Over file (none: nothing is ever saved), holding the values of a "PROPERTIES" element
        when one is given. */
    SettingsFile (const juce::File& file, const juce::XmlElement* properties);

    /** Saves when changed. */
    ~SettingsFile() override;

    /** The value's text, or fallback when there is no such key. */
    juce::String getValue (const juce::String& key, const juce::String& fallback = {}) const;
    /** The value's text as a number (juce::String's reading), or fallback when there is no such key. */
    int getIntValue (const juce::String& key, int fallback = 0) const;
    double getDoubleValue (const juce::String& key, double fallback = 0.0) const;
    /** True when the value's text reads as a whole number other than 0; fallback when there is no such key. */
    bool getBoolValue (const juce::String& key, bool fallback = false) const;
    /** The value's element: the one it was set with or read as, else its text parsed after the
        XML checks (platform/SafeDocument.h's parseXmlText); null when there is none. */
    std::unique_ptr<juce::XmlElement> getXmlValue (const juce::String& key) const;

    bool containsKey (const juce::String& key) const;
    /** The keys in the order they were first set. */
    juce::StringArray getAllKeys() const;

    /** Sets the value as text (juce::var's text of it) and schedules a save when it changed. An
        empty key is ignored. */
    void setValue (const juce::String& key, const juce::var& value);
    /** Sets the value as the element, which is stored as one (null: the empty text). An element
        holding text before a child element, which the framework cannot turn back into text, is
        refused with a WARNING and the value stays as it was. */
    void setValue (const juce::String& key, const juce::XmlElement* xml);
    void removeValue (const juce::String& key);

    /** Writes every value now; false when there is no file or it could not be written. A value
        that would keep the file from reading back is left out (settingsText), named in a
        WARNING (the first 20; one more WARNING counts the others); the file stays as it was,
        with a WARNING, only when the rest would still not read back. A write that fails is
        named in a WARNING, "Settings not saved: <path> could not be written: <why>", and the same
        text goes to onSaveFailed; the values stay to be saved. */
    bool save();

    /** Told the text of a save whose write failed (the status of the program that holds the
        settings). */
    std::function<void (const juce::String& text)> onSaveFailed;

    /** save when something changed since the last save; true when nothing needed saving. */
    bool saveIfNeeded();

    bool needsToBeSaved() const;
    void setNeedsToBeSaved (bool needed);

    const juce::File& getFile() const noexcept  { return file; }

    /** The wait between a change and its save. */
    static constexpr int millisecondsBeforeSaving = 3000;

private:
    void timerCallback() override;
    void set (SettingsValue value);
    void changed();

    const juce::File file;
    std::vector<SettingsValue> values;
    std::map<juce::String, size_t> positions;   // of each key in values

    /** The value stored under key, or nullptr. */
    const SettingsValue* find (const juce::String& key) const;
    bool needsWriting = false;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};

/** The element of a settings file holding the values, in order: "PROPERTIES" with a "VALUE" for
    each key, named by "name"; a value's element is kept as the child element, text as the
    attribute "val". Any thread. */
std::unique_ptr<juce::XmlElement> settingsXml (const std::vector<SettingsValue>& values);

/** True when a settings file's element is one its values are read from: "PROPERTIES", with no
    element at or below it holding text before a child element (turning such a stored value back
    into text crashed the framework). Any thread. */
bool isReadableSettingsElement (const juce::XmlElement& properties);

/** Why a settings file's text would not read back (empty when it would): longer than the
    reader's limit, refused by the XML checks, or not a readable settings element. Any thread. */
juce::String settingsTextRefusal (const juce::String& text);

/** The text of a settings file holding the values (settingsXml), and in leftOut a sentence for
    each value left out so that it reads back: a value that would not read back even alone, then,
    while the whole is over the reader's limit, the largest of the others. Empty, with why in
    refusal, when the rest would still not read back. Any thread. */
juce::String settingsText (const std::vector<SettingsValue>& values, juce::StringArray& leftOut, juce::String& refusal);

/** The values of a "PROPERTIES" element in order: each "VALUE" with a name gives its first child
    element (its text on one line), or else the text it holds, or else its "val"; of a key named
    twice the last value is kept, in the place of the first. Any thread. */
std::vector<SettingsValue> readSettingsXml (const juce::XmlElement& properties);

} // namespace qv
