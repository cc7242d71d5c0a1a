#pragma once

#include "platform/SafeDocument.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace qv::platform
{
/** The deepest nesting of JSON arrays and objects read, and the largest JSON text read unless a
    caller gives its own limit: far beyond what the programs write, and the parser recurses once
    per level. */
inline constexpr int deepestJsonNesting = 32;
inline constexpr juce::int64 largestJsonBytes = 1 << 20;

class JsonValue;
class JsonObject;

/** A JSON array's items. */
using JsonArray = std::vector<JsonValue>;

/** A JSON value as the programs' reader gives it and their writer takes it: null, a boolean, a
    whole number that fits 64 bits, another number (a double), a string, an array or an object.
    An array or object is shared by the copies of a value and never changed once in one, so a
    copy costs nothing and a value may be read on several threads at once. Any thread. */
class JsonValue
{
public:
    JsonValue() noexcept = default;  ///< null
    JsonValue (bool b) noexcept : value (b) {}
    template <typename Whole, std::enable_if_t<std::is_integral_v<Whole> && ! std::is_same_v<Whole, bool>, int> = 0>
    JsonValue (Whole n) noexcept : value ((juce::int64) n) {}
    JsonValue (double d) noexcept : value (d) {}
    JsonValue (juce::String s) : value (std::move (s)) {}
    JsonValue (const char* s) : value (juce::String::fromUTF8 (s)) {}
    JsonValue (JsonArray items);
    JsonValue (JsonObject members);

    bool isNull() const noexcept    { return std::holds_alternative<std::monostate> (value); }
    bool isBool() const noexcept    { return std::holds_alternative<bool> (value); }
    bool isWhole() const noexcept   { return std::holds_alternative<juce::int64> (value); }
    bool isDouble() const noexcept  { return std::holds_alternative<double> (value); }
    bool isNumber() const noexcept  { return isWhole() || isDouble(); }
    bool isString() const noexcept  { return std::holds_alternative<juce::String> (value); }
    bool isArray() const noexcept   { return array() != nullptr; }
    bool isObject() const noexcept  { return object() != nullptr; }

    /** The boolean; false for any other value. */
    bool asBool() const noexcept;
    /** The whole number; 0 for any other value. */
    juce::int64 asWhole() const noexcept;
    /** Either kind of number as a double; 0 for any other value. */
    double asDouble() const noexcept;
    /** The string; empty for any other value. */
    const juce::String& asString() const noexcept;
    /** The items or members; null for any other value. */
    const JsonArray* array() const noexcept;
    const JsonObject* object() const noexcept;

    /** The member of that name when this is an object that has one; null otherwise. */
    const JsonValue& operator[] (juce::StringRef name) const noexcept;

private:
    std::variant<std::monostate, bool, juce::int64, double, juce::String,
                 std::shared_ptr<const JsonArray>, std::shared_ptr<const JsonObject>> value;
};

/** One member of a JSON object. */
struct JsonMember
{
    juce::String name;
    JsonValue value;
};

/** A JSON object: its members in the order they were given, with an index of their places
    sorted by name (UTF-8 byte order), so an object of n members is made in n log n and a name
    found in log n, whatever the names; no name ever goes into the framework's name containers
    (juce::Identifier's pool, NamedValueSet), which insert and search one name at a time.
    A name is held once: where one is given more than once, its member stays where the name came
    first and holds the value given last, as the framework's reader does. Any thread; one
    writer at a time. */
class JsonObject
{
public:
    JsonObject() = default;
    explicit JsonObject (std::vector<JsonMember> members);
    JsonObject (std::initializer_list<JsonMember> members) : JsonObject (std::vector<JsonMember> (members)) {}

    size_t size() const noexcept   { return members.size(); }
    bool isEmpty() const noexcept  { return members.empty(); }
    auto begin() const noexcept    { return members.cbegin(); }
    auto end() const noexcept      { return members.cend(); }
    const JsonMember& operator[] (size_t place) const noexcept { return members[place]; }

    /** The place of the member of that name, or none. */
    std::optional<size_t> placeOf (juce::StringRef name) const noexcept;
    /** The value of the member of that name, or null when there is none. */
    const JsonValue* find (juce::StringRef name) const noexcept;
    bool contains (juce::StringRef name) const noexcept { return placeOf (name).has_value(); }

    /** Gives the member of that name this value, adding it at the end when there is none. Linear
        in the members at worst (the index makes room): for a few changes; many members are
        made at once by the constructor. */
    void set (const juce::String& name, JsonValue value);

    /** Keeps, in their order, only the members for whose place keep returns true. Linear. */
    void keepOnly (const std::function<bool (size_t place)>& keep);

private:
    std::vector<JsonMember> members;
    std::vector<std::uint32_t> byName;  // places in members, in the order of their names

    /** The first entry of byName whose name is not before name (UTF-8 byte order). */
    std::vector<std::uint32_t>::const_iterator firstNotBefore (const char* name) const noexcept;
};

/** Bytes as text when they are valid UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
    above U+10FFFF) without a zero byte, which a juce::String cannot hold; nothing otherwise. The
    text holds exactly these bytes. Any thread. */
std::optional<juce::String> decodeUtf8Text (const void* data, size_t size);

/** Parses a JSON text (RFC 8259) in one pass over its UTF-8 bytes, in time in proportion to its
    length (n log n in the members of its largest object): whole numbers that fit 64 bits as
    whole, other numbers as double, objects as JsonObject (a name given twice: the last value
    wins, in the first one's place). What the grammar does not allow is refused, and so are:
    invalid UTF-8, a text above limitBytes, nesting deeper than deepestJsonNesting, lone
    surrogates in "\u" escapes, a zero character (which a juce::String cannot hold), an empty
    member name (which no document of the programs holds), and numbers beyond the range of a
    double. On refusal returns false and leaves result null. Any thread. */
bool parseJsonText (const juce::String& text, JsonValue& result, juce::int64 limitBytes = largestJsonBytes);

/** The same on bytes that have not been decoded. Any thread. */
bool parseJsonBytes (const char* data, size_t size, JsonValue& result, juce::int64 limitBytes = largestJsonBytes);

/** Writes a value as JSON that parseJsonText reads back as the same value, laid out as the
    framework's writer lays it out (two-space indents and CR LF, or all on one line). Characters
    outside printable ASCII are written as "\u" escapes (pairs beyond U+FFFF), doubles with as
    many digits as they need to read back exactly and always with a point or an exponent;
    non-finite numbers are written as null. Any thread. */
juce::String writeJsonText (const JsonValue& value, bool allOnOneLine = false);

/** A JSON file's value, or why there is none. */
struct JsonDocumentRead
{
    JsonValue value;
    DocumentFailure failure = DocumentFailure::none;
};

/** readDocumentText, then parseJsonText with the same limit. Any thread. */
JsonDocumentRead readJsonDocument (const juce::File& file, juce::int64 limitBytes);
} // namespace qv::platform
