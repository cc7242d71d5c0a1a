#pragma once

#include "platform/SafeDocument.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace qv::platform
{
/** The deepest nesting of JSON arrays and objects read, and the largest JSON text read unless a
    caller gives its own limit: far beyond what the programs write, and the parser recurses once
    per level. */
inline constexpr int deepestJsonNesting = 32;
inline constexpr juce::int64 largestJsonBytes = 1 << 20;

/** Bytes as text when they are valid UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
    above U+10FFFF) without a zero byte, which a juce::String cannot hold; nothing otherwise. The
    text holds exactly these bytes. Any thread. */
std::optional<juce::String> decodeUtf8Text (const void* data, size_t size);

/** Parses a JSON text (RFC 8259) in one pass over its UTF-8 bytes, into the values the framework's
    parser gives: objects as DynamicObject, arrays, strings, bools, null as void, whole numbers as
    int when they fit 32 bits and as int64 when they fit 64, other numbers as double. What the
    grammar does not allow is refused, and so are: invalid UTF-8, a text above limitBytes, nesting
    deeper than deepestJsonNesting, lone surrogates in "\u" escapes, a zero character, an empty
    member name (none of which a juce::String, Identifier or var holds), and numbers beyond the
    range of a double. On refusal returns false and leaves result void. Any thread. */
bool parseJsonText (const juce::String& text, juce::var& result, juce::int64 limitBytes = largestJsonBytes);

/** The same on bytes that have not been decoded. Any thread. */
bool parseJsonBytes (const char* data, size_t size, juce::var& result, juce::int64 limitBytes = largestJsonBytes);

/** Writes a value as JSON that parseJsonText reads back as the same value, laid out as the
    framework's writer lays it out (two-space indents and CR LF, or all on one line). Characters
    outside printable ASCII are written as "\u" escapes (pairs beyond U+FFFF), doubles with as
    many digits as they need to read back exactly and always with a point or an exponent;
    non-finite numbers, undefined and what JSON has no form for are written as null. Any thread. */
juce::String writeJsonText (const juce::var& value, bool allOnOneLine = false);

/** A JSON file's value, or why there is none. */
struct JsonDocumentRead
{
    juce::var value;
    DocumentFailure failure = DocumentFailure::none;
};

/** readDocumentText, then parseJsonText with the same limit. Any thread. */
JsonDocumentRead readJsonDocument (const juce::File& file, juce::int64 limitBytes);
} // namespace qv::platform
