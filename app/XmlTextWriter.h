#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <string>
#include <vector>

namespace qv
{

/** The text the framework gives a double-valued juce::var ("1.0", "0.800000011920929"), made
    without its stream formatting for the common magnitudes. */
juce::String varDoubleText (double x);

/** Writes a document element by element as the very text that juce::ValueTree::createXml and
    juce::XmlElement::toString with the default text format give for the same tree (declaration,
    two blanks of indentation per level, attributes continued on a new line past 60 characters,
    "/>" for elements without children, CR LF), without building either of them. Takes the same
    calls as ValueTreeWriter. Any thread; one writer per document. */
class XmlTextWriter
{
public:
    /** expectedSize: room taken at once, so a large document is not copied as it grows. */
    explicit XmlTextWriter (size_t expectedSize = 64 * 1024);

    void begin (const juce::Identifier& type);
    void text (const juce::Identifier& name, const juce::String& value);
    void number (const juce::Identifier& name, double value);
    void integer (const juce::Identifier& name, int value);
    void integer64 (const juce::Identifier& name, juce::int64 value);
    void real (const juce::Identifier& name, double value);
    void flag (const juce::Identifier& name, bool value);
    void properties (const juce::ValueTree& from);
    void tree (const juce::ValueTree& subtree);
    void end();

    /** The UTF-8 text so far; the whole document once the first element has ended. */
    const char* data() const noexcept { return out.data(); }
    size_t size() const noexcept { return out.size(); }
    juce::String toString() const { return juce::String::fromUTF8 (out.data(), (int) out.size()); }

    /** Hands the text over; the writer is empty afterwards. */
    std::string takeText() noexcept { return std::move (out); }

private:
    struct Element
    {
        juce::String type;
        size_t indent = 0;
        size_t attributeIndent = 0;
        int lineLength = 0;
        bool hasChildren = false;
    };

    void attribute (const juce::String& name, const char* value, size_t length);
    void attribute (const juce::String& name, const juce::String& value);
    void numberAttribute (const juce::String& name, const char* digits, size_t length); // nothing to escape
    size_t startAttribute (const juce::String& name);
    void endAttribute (size_t start);
    void newLine (size_t spaces);
    void escaped (const char* value, size_t length);
    void escaped (const juce::String& value);
    void varValue (const juce::Identifier& name, const juce::var& value);

    std::string out;
    std::vector<Element> open;
};

} // namespace qv
