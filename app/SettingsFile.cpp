/*
 * Keeps the program's settings as a vector of key, text and optional element, with a map from each
 * key to its index that every lookup, set and removal keeps in step with the vector. A change
 * marks the values unwritten and restarts the timer, so a burst of changes ends in one save after
 * the wait. save builds the file's text through settingsText, which checks the whole text against
 * the refusal a read applies and leaves values out until it passes, then replaces the file
 * atomically. settingsXml and readSettingsXml are the two directions of the file's element, and
 * the constructor takes its values only from an element already read.
 */
#include "app/SettingsFile.h"

#include "app/Log.h"
#include "platform/Files.h"
#include "platform/SafeDocument.h"

#include <algorithm>

namespace qv
{
namespace
{
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
const juce::Identifier nameAttribute { "name" };
// Shared by settingsXml and readSettingsXml: a change to either name makes existing files read
// back without their values, since a "VALUE" without a name is skipped.
const juce::Identifier valueAttribute { "val" };

/** True when an element at or below root holds text before a child element: the framework
    cannot write such an element on one line, nor read it back from a settings file. */
bool holdsTextBeforeAnElement (const juce::XmlElement& root)
{
    // Depth-first with a stack of its own, so deep nesting grows this vector and not the call
    // stack.
    std::vector<const juce::XmlElement*> pending { &root };
    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        // Whether a text child came before in this element: children text then element give true,
        // while element then text push the element to be searched and the walk goes on.
        bool text = false;

        for (const auto* child : element->getChildIterator())
        {
            if (child->isTextElement())
                text = true;
            else if (text)
                return true;
            else
                pending.push_back (child);
        }
    }
    return false;
}

/** The element's text as a value holds it: on one line, without a header. */
juce::String oneLine (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

/** settingsTextRefusal, said of subject. */
juce::String refusal (const juce::String& text, const juce::String& subject)
{
    // Size first: text over documentBytesLimit gets tooLargeToReadBack's sentence before any parse
    // is tried; then the text must parse with the read's checks and be a readable settings
    // element.
    if (auto tooLarge = platform::tooLargeToReadBack (subject, (juce::int64) text.getNumBytesAsUTF8(),
                                                      platform::documentBytesLimit, "a settings file");
        tooLarge.isNotEmpty())
        return tooLarge;

    const auto xml = platform::parseXmlText (text);
    if (xml == nullptr || ! isReadableSettingsElement (*xml))
        return subject + " would not read back";
    return {};
}

/** The values left out of a save that are named in the log, each in a WARNING; one more tells
    how many others were left out. */
constexpr int valuesNamedInTheLog = 20;

juce::int64 bytesOf (const juce::String& text)
{
    return (juce::int64) text.getNumBytesAsUTF8();
}
} // namespace

std::unique_ptr<juce::XmlElement> settingsXml (const std::vector<SettingsValue>& values)
{
    auto doc = std::make_unique<juce::XmlElement> (fileTag);

    // Added from the last, each in front: adding at the end walks the whole list every time.
    for (auto v = values.rbegin(); v != values.rend(); ++v)
    {
        auto e = std::make_unique<juce::XmlElement> (valueTag);
        e->setAttribute (nameAttribute, v->key);
        if (v->element != nullptr)
            e->addChildElement (new juce::XmlElement (*v->element));
        else
            e->setAttribute (valueAttribute, v->text);
        doc->prependChildElement (e.release());
    }

    return doc;
}

bool isReadableSettingsElement (const juce::XmlElement& properties)
{
    return properties.hasTagName (fileTag) && ! holdsTextBeforeAnElement (properties);
}

juce::String settingsTextRefusal (const juce::String& text)
{
    return refusal (text, "they");
}

juce::String settingsText (const std::vector<SettingsValue>& values, juce::StringArray& leftOut, juce::String& why)
{
    // The whole file first: when it reads back as it stands, nothing goes into leftOut.
    const auto whole = settingsXml (values)->toString();
    why = settingsTextRefusal (whole);
    if (why.isEmpty())
        return whole;

    // Each value alone: one that would not read back even so is left out. The file's text is the
    // text around its values and each value's own text, so the others' bytes add up.
    const auto named = [] (const SettingsValue& v) { return "Settings value \"" + v.key + "\" not saved: "; };
    struct Sized
    {
        size_t index;
        juce::int64 bytes;
    };
    std::vector<Sized> kept;
    // Bytes of the file outside its values, measured once from the first value kept: twice its
    // lone file less a file of it twice. E.g. alone 100 bytes, twice 160: each copy adds 60, so
    // around is 2 * 100 - 160 = 40. It stays -1 when every value is refused alone, and then
    // nothing is kept.
    juce::int64 around = -1;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto alone = settingsXml ({ values[i] })->toString();
        if (const auto refused = refusal (alone, "it"); refused.isNotEmpty())
        {
            leftOut.add (named (values[i]) + refused);
            continue;
        }
        if (around < 0)
            around = 2 * bytesOf (alone) - bytesOf (settingsXml ({ values[i], values[i] })->toString());
        // A value's own bytes are its lone file less the text around it, so around plus every kept
        // value's bytes is the whole file's size.
        kept.push_back ({ i, bytesOf (alone) - around });
    }

    // While the whole is too large, the largest value is left out: the fewest values are lost.
    juce::int64 total = around;
    for (const auto& k : kept)
        total += k.bytes;
    // Largest first; the stable sort keeps equal sizes in their order, so of two equal values the
    // earlier is left out first.
    std::stable_sort (kept.begin(), kept.end(), [] (const Sized& a, const Sized& b) { return a.bytes > b.bytes; });
    size_t first = 0;
    // Each pass logs the total as it stood before this value goes.
    for (; first < kept.size() && total > platform::documentBytesLimit; ++first)
    {
        leftOut.add (named (values[kept[first].index])
                     + platform::tooLargeToReadBack ("with it the settings", total, platform::documentBytesLimit, "a settings file"));
        total -= kept[first].bytes;
    }

    kept.erase (kept.begin(), kept.begin() + (std::ptrdiff_t) first);
    // Back in index order, so the saved file keeps the order the values were first set in.
    std::sort (kept.begin(), kept.end(), [] (const Sized& a, const Sized& b) { return a.index < b.index; });
    std::vector<SettingsValue> rest;
    rest.reserve (kept.size());
    for (const auto& k : kept)
        rest.push_back (values[k.index]);

    const auto text = settingsXml (rest)->toString();
    // Checked again on the real text; when it still would not read back, the empty text goes back
    // with why set.
    why = settingsTextRefusal (text);
    return why.isEmpty() ? text : juce::String();
}

std::vector<SettingsValue> readSettingsXml (const juce::XmlElement& properties)
{
    std::vector<SettingsValue> values;
    std::map<juce::String, size_t> positions;

    for (const auto* e : properties.getChildWithTagNameIterator (valueTag))
    {
        SettingsValue v;
        v.key = e->getStringAttribute (nameAttribute);
        if (v.key.isEmpty())
            continue;

        // An element as first child makes an element value, its text rebuilt on one line as
        // setValue stores it; a text first child gives all the text inside; no child gives "val".
        if (const auto* child = e->getFirstChildElement(); child != nullptr && ! child->isTextElement())
        {
            v.element = std::make_shared<const juce::XmlElement> (*child);
            v.text = oneLine (*child);
        }
        else
        {
            v.text = child != nullptr ? e->getAllSubText() : e->getStringAttribute (valueAttribute);
        }

        // A repeated key overwrites at its first index: a, b, a' read as [a', b].
        if (const auto [at, added] = positions.emplace (v.key, values.size()); ! added)
            values[at->second] = std::move (v);
        else
            values.push_back (std::move (v));
    }

    return values;
}

//==============================================================================
SettingsFile::SettingsFile (const juce::File& f, const juce::XmlElement* properties)
    : file (f)
{
    // Without an element the settings start empty; the file itself is never read here.
    if (properties == nullptr)
        return;

    values = readSettingsXml (*properties);
    for (size_t i = 0; i < values.size(); ++i)
        positions.emplace (values[i].key, i);
}

SettingsFile::~SettingsFile()
{
    // Its result is dropped; a failed write still reaches the log and onSaveFailed.
    saveIfNeeded();
}

const SettingsValue* SettingsFile::find (const juce::String& key) const
{
    const auto found = positions.find (key);
    // A pointer into values, valid only until the next set that appends or removeValue.
    return found != positions.end() ? &values[found->second] : nullptr;
}

juce::String SettingsFile::getValue (const juce::String& key, const juce::String& fallback) const
{
    const auto* v = find (key);
    return v != nullptr ? v->text : fallback;
}

int SettingsFile::getIntValue (const juce::String& key, int fallback) const
{
    const auto* v = find (key);
    return v != nullptr ? v->text.getIntValue() : fallback;
}

double SettingsFile::getDoubleValue (const juce::String& key, double fallback) const
{
    const auto* v = find (key);
    return v != nullptr ? v->text.getDoubleValue() : fallback;
}

bool SettingsFile::getBoolValue (const juce::String& key, bool fallback) const
{
    const auto* v = find (key);
    // Read as a whole number: "1" and "2" give true, "true" reads as 0 and gives false.
    return v != nullptr ? v->text.getIntValue() != 0 : fallback;
}

std::unique_ptr<juce::XmlElement> SettingsFile::getXmlValue (const juce::String& key) const
{
    const auto* v = find (key);
    if (v == nullptr)
        return nullptr;
    return v->element != nullptr ? std::make_unique<juce::XmlElement> (*v->element) : platform::parseXmlText (v->text);
}

bool SettingsFile::containsKey (const juce::String& key) const
{
    return find (key) != nullptr;
}

juce::StringArray SettingsFile::getAllKeys() const
{
    juce::StringArray keys;
    keys.ensureStorageAllocated ((int) values.size());
    for (const auto& v : values)
        keys.add (v.key);
    return keys;
}

void SettingsFile::setValue (const juce::String& key, const juce::var& value)
{
    // Numbers are stored as their var text and read back by juce::String in getIntValue and
    // getDoubleValue.
    set ({ key, value.toString(), nullptr });
}

void SettingsFile::setValue (const juce::String& key, const juce::XmlElement* xml)
{
    if (xml == nullptr)
    {
        // Null stores the empty text, replacing any element value under the key.
        set ({ key, {}, nullptr });
        return;
    }

    if (holdsTextBeforeAnElement (*xml))
    {
        writeLog (LogLevel::warning, "Settings value \"" + key + "\" not set: its element holds text before a child element");
        return;
    }

    set ({ key, oneLine (*xml), std::make_shared<const juce::XmlElement> (*xml) });
}

void SettingsFile::removeValue (const juce::String& key)
{
    const auto found = positions.find (key);
    if (found == positions.end())
        return;

    const auto at = found->second;
    positions.erase (found);
    values.erase (values.begin() + (std::ptrdiff_t) at);
    // Every index past the removed one moves down one so the map matches the vector again; this
    // walks the whole map.
    for (auto& [k, position] : positions)
        if (position > at)
            --position;
    changed();
}

void SettingsFile::set (SettingsValue value)
{
    if (value.key.isEmpty())
        return;

    if (const auto found = positions.find (value.key); found != positions.end())
    {
        auto& old = values[found->second];
        // The same text and the same kind, element or text, count as unchanged: no save is
        // scheduled.
        if (old.text == value.text && (old.element != nullptr) == (value.element != nullptr))
            return;
        old = std::move (value);
    }
    else
    {
        positions.emplace (value.key, values.size());
        values.push_back (std::move (value));
    }
    changed();
}

bool SettingsFile::save()
{
    // Stopped first so no timer save follows this one; after a failure it stays stopped until the
    // next change.
    stopTimer();

    // No file, or a folder that cannot be made: false with nothing logged, and the values stay
    // unwritten.
    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;

    // Never a file the next start would refuse and move aside with every setting in it: what
    // would keep it from reading back is left out, and only that.
    juce::StringArray leftOut;
    juce::String refused;
    const auto text = settingsText (values, leftOut, refused);
    for (int i = 0; i < leftOut.size() && i < valuesNamedInTheLog; ++i)
        writeLog (LogLevel::warning, leftOut[i]);
    if (leftOut.size() > valuesNamedInTheLog)
        writeLog (LogLevel::warning, juce::String (leftOut.size() - valuesNamedInTheLog) + " more settings values not saved, so that the file reads back");
    if (refused.isNotEmpty())
    {
        writeLog (LogLevel::warning, "Settings not saved: " + refused + "; " + file.getFullPathName() + " is left as it was");
        return false;
    }

    if (const auto written = platform::replaceFileAtomically (file, text, platform::newFileMode); ! written)
    {
        const auto why = "Settings not saved: " + file.getFullPathName() + " could not be written: "
                       + platform::writeErrorText (written);
        writeLog (LogLevel::warning, why);
        if (onSaveFailed)
            onSaveFailed (why);
        return false;
    }

    // Cleared only after a write succeeds, so a failed save leaves the values for saveIfNeeded and
    // the destructor.
    needsWriting = false;
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    return ! needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    return needsWriting;
}

void SettingsFile::setNeedsToBeSaved (bool needed)
{
    needsWriting = needed;
}

void SettingsFile::changed()
{
    needsWriting = true;
    // startTimer restarts a running timer, so changes less than 3 s apart push the save back until
    // they pause.
    startTimer (millisecondsBeforeSaving);
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}

} // namespace qv
