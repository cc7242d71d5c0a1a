// The programs' JSON reader and writer: the grammar, numbers, strings and limits it reads, objects
// and their names (given twice, or by the hundred thousand), files read through it, what the
// writer writes reading back, and the texts that crashed the framework's parser, run in child
// processes.

#include "platform/JsonText.h"

#include "support/CasesInChildren.h"
#include "support/JsonValues.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

namespace qv::platform
{
namespace
{
using test::TempFolder;

/** A value written out so that two values compare as text: every type, number and byte shows. */
std::string canonical (const JsonValue& v)
{
    // Each kind gets its own leading letter, so a whole 1 ("i1") and a double 1 ("d1") never
    // compare equal, and a string keeps its exact bytes after "s".
    if (v.isNull())
        return "n";
    if (v.isBool())
        return v.asBool() ? "t" : "f";
    if (v.isWhole())
        return "i" + std::to_string (v.asWhole());
    if (v.isDouble())
    {
        // %.17g prints seventeen significant digits, enough to tell any two doubles apart: 0.1
        // prints as d0.10000000000000001, and -0.0 keeps its sign as d-0; forty bytes hold the
        // letter, sign, digits, point and exponent.
        char text[40];
        std::snprintf (text, sizeof (text), "d%.17g", v.asDouble());
        return text;
    }
    if (v.isString())
        return "s" + v.asString().toStdString();
    if (const auto* items = v.array())
    {
        // Every item is followed by a comma, the last one too, so an empty array is "[]" and a
        // one-item array "[i1,]", the form every expected value below is written in.
        std::string s = "[";
        for (const auto& item : *items)
            s += canonical (item) + ",";
        return s + "]";
    }
    if (const auto* object = v.object())
    {
        // Members are printed in the object's own order with their names bare, so a comparison
        // checks the order of names as well as their values.
        std::string s = "{";
        for (const auto& member : *object)
            s += member.name.toStdString() + ":" + canonical (member.value) + ",";
        return s + "}";
    }
    // No expected value contains "?", so a value of any other kind fails every comparison it is
    // in.
    return "?";
}

/** The canonical value of a text, or "refused". */
std::string read (const std::string& bytes, juce::int64 limit = largestJsonBytes)
{
    // A refused text must also leave the output value null, so no half-built value survives a
    // failure; the limit defaults to largestJsonBytes.
    JsonValue value;
    if (! parseJsonBytes (bytes.data(), bytes.size(), value, limit))
    {
        EXPECT_TRUE (value.isNull()) << bytes;
        return "refused";
    }
    return canonical (value);
}

std::string nestedArrays (int depth)
{
    // Depth 3 gives "[[[]]]": depth opening brackets, then as many closing ones, nested depth
    // levels deep.
    return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
}

//==============================================================================
TEST (JsonText, TheGrammarIsStrict)
{
    // Each case pairs a text with its canonical value or "refused"; the zero-byte case builds its
    // string with an explicit length of 3 so the zero is part of the bytes handed to the reader.
    const struct { const char* what; std::string text; std::string value; } cases[] = {
        { "an object", R"({"a": [1, {"b": null}], "c": "x", "d": true, "e": false})", "{a:[i1,{b:n,},],c:sx,d:t,e:f,}" },
        { "white space of four kinds", " \t\r\n[ 1 ,\n2 ] \r\n", "[i1,i2,]" },
        { "empty containers", R"({"a": [], "b": {}})", "{a:[],b:{},}" },
        { "a value at the top", "\"x\"", "sx" },
        { "a number at the top", "17", "i17" },
        { "the later of two equal names", R"({"a": 1, "b": 2, "a": 3})", "{a:i3,b:i2,}" },
        { "empty text", "", "refused" },
        { "only white space", " \r\n", "refused" },
        { "a byte-order mark", "\xef\xbb\xbf{}", "refused" },
        { "single quotes", "{'a': 1}", "refused" },
        { "a name without quotes", "{a: 1}", "refused" },
        { "an empty name", R"({"": 1})", "refused" },
        { "text after the value", "{} x", "refused" },
        { "a second value", "[1] [2]", "refused" },
        { "a trailing comma in an array", "[1,]", "refused" },
        { "a trailing comma in an object", R"({"a": 1,})", "refused" },
        { "a missing comma", "[1 2]", "refused" },
        { "a missing colon", R"({"a" 1})", "refused" },
        { "an unclosed array", "[1, 2", "refused" },
        { "an unclosed string", "[\"abc", "refused" },
        { "a form feed as white space", "\f[]", "refused" },
        { "words in capitals", "[True, NULL]", "refused" },
        { "a cut word", "[tru]", "refused" },
        { "undefined", "[undefined]", "refused" },
        { "a zero byte after the value", std::string ("{}\0", 3), "refused" },
    };

    // Going through read means an accepted case also checks kinds: "17" must come back as a whole,
    // not as a double.
    for (const auto& c : cases)
        EXPECT_EQ (read (c.text), c.value) << c.what;
}

TEST (JsonText, NumbersAreReadByTheGrammarWithoutOverflow)
{
    // Numbers in the signed 64-bit range read as wholes, and one past either end becomes a double;
    // too large for a double is refused, while 1e-400 underflows to d0; "-0" is the whole 0, but
    // "-0.0" is a double and keeps its sign.
    const struct { const char* text; std::string value; } cases[] = {
        { "0", "i0" },
        { "-0", "i0" },
        { "2147483647", "i2147483647" },
        { "-2147483647", "i-2147483647" },
        { "2147483648", "i2147483648" },
        { "-2147483648", "i-2147483648" },
        { "-2147483649", "i-2147483649" },
        { "9223372036854775807", "i9223372036854775807" },
        { "-9223372036854775808", "i-9223372036854775808" },
        { "9223372036854775808", "d9.2233720368547758e+18" },
        { "-9223372036854775809", "d-9.2233720368547758e+18" },
        { "99999999999999999999", "d1e+20" },
        { "1.5", "d1.5" },
        { "-0.0", "d-0" },
        { "1e3", "d1000" },
        { "1E+3", "d1000" },
        { "25e-1", "d2.5" },
        { "1.7976931348623157e308", "d1.7976931348623157e+308" },
        { "4.9e-324", "d4.9406564584124654e-324" },
        { "1e-400", "d0" },
        { "9e000000000123456789", "refused" },  // beyond a double
        { "1e400", "refused" },
        { "-1e400", "refused" },
        { "1e+1234567890", "refused" },
        { "-", "refused" },
        { "-:", "refused" },                      // the framework read ':' as the digit 10
        { "-:9223372036854775807", "refused" },
        { "- 1", "refused" },
        { "+1", "refused" },
        { "01", "refused" },
        { "0000000000000000000000001", "refused" },
        { "1.", "refused" },
        { ".5", "refused" },
        { "1e", "refused" },
        { "1e+", "refused" },
        { "0x10", "refused" },
        { "NaN", "refused" },
        { "Infinity", "refused" },
        { "1.0e5.0", "refused" },
    };

    // The text itself is the failure message, since each number case is short.
    for (const auto& c : cases)
        EXPECT_EQ (read (c.text), c.value) << c.text;

    // A number of 300 digits is a double; 400 digits is beyond one.
    EXPECT_EQ (read ("1" + std::string (300, '0')), "d1.0000000000000001e+300");
    // A 401-digit number is past a double's range like 1e400, and putting it inside an array shows
    // the refusal holds inside a container too.
    EXPECT_EQ (read ("[1" + std::string (400, '0') + "]"), "refused");
}

TEST (JsonText, StringsAreDecodedOnceAndMustBeValid)
{
    const struct { const char* what; std::string text; std::string value; } cases[] = {
        { "the short escapes", R"("\" \\ \/ \b \f \n \r \t")", "s\" \\ / \b \f \n \r \t" },
        { "a BMP escape", R"("\u00e9\u20AC")", "s\xc3\xa9\xe2\x82\xac" },
        { "a surrogate pair", R"("\ud83d\udd25")", "s\xf0\x9f\x94\xa5" },
        { "the same character in UTF-8", "\"\xf0\x9f\x94\xa5\"", "s\xf0\x9f\x94\xa5" },
        { "the highest character", R"("\udbff\udfff")", "s\xf4\x8f\xbf\xbf" },
        { "a lone high surrogate", R"("\ud83d")", "refused" },
        { "a high surrogate before text", R"("\ud83dx")", "refused" },
        { "two high surrogates", R"("\ud83d\ud83d")", "refused" },
        { "a lone low surrogate", R"("\udd25")", "refused" },
        { "a zero character", R"("a\u0000b")", "refused" },
        { "a short unicode escape", R"("\u12")", "refused" },
        { "a unicode escape that is not hex", R"("\u12g4")", "refused" },
        { "the framework's bell escape", R"("\a")", "refused" },
        { "an unknown escape", R"("\x41")", "refused" },
        { "a raw line feed", "\"a\nb\"", "refused" },
        { "a raw tab", "\"a\tb\"", "refused" },
        { "a raw DEL", "\"a\x7f\"", "s" "a\x7f" },
        { "a lead byte before the closing quote", "[\"\xc9\"]", "refused" },
        { "a lead byte before an opening quote", "[\xc9\"[[[[\"]", "refused" },
        { "every hidden-bracket lead byte", "[\"\xcd\", \"\xe9\", \"\xed\"]", "refused" },
        { "a continuation byte alone", "\"\x80\"", "refused" },
        { "an overlong slash", "\"\xc0\xaf\"", "refused" },
        { "an overlong three-byte form", "\"\xe0\x80\xaf\"", "refused" },
        { "an encoded surrogate", "\"\xed\xa0\xbd\"", "refused" },
        { "above U+10FFFF", "\"\xf4\x90\x80\x80\"", "refused" },
        { "a cut sequence", "\"\xe2\x82\"", "refused" },
        { "0xFF", "\"\xff\"", "refused" },
        { "a non-ASCII byte outside a string", "[1]\xc3\xa9", "refused" },
    };

    // The case name is the failure message, since many texts hold bytes that print badly.
    for (const auto& c : cases)
        EXPECT_EQ (read (c.text), c.value) << c.what;
}

TEST (JsonText, NestingAndSizeAreBoundedByTheReaderItself)
{
    // Exactly deepestJsonNesting levels are read and one more is refused, so the bound is
    // inclusive.
    EXPECT_NE (read (nestedArrays (deepestJsonNesting)), "refused");
    EXPECT_EQ (read (nestedArrays (deepestJsonNesting + 1)), "refused");
    // Thirty thousand open brackets with nothing closed must come back as a plain refusal.
    EXPECT_EQ (read (std::string (30000, '[')), "refused");

    // Thirty thousand objects each opened as the value of "a" nest the same way through objects
    // instead of arrays.
    std::string objects;
    for (int i = 0; i < 30000; ++i)
        objects += "{\"a\":";
    EXPECT_EQ (read (objects), "refused");

    // Brackets in strings are text.
    EXPECT_EQ (read ("{\"a\": \"" + std::string (100, '[') + "\"}"), "{a:s" + std::string (100, '[') + ",}");

    // The longest text within the limit is read, one byte more is not, and a caller may allow more.
    const auto longest = "\"" + std::string ((size_t) largestJsonBytes - 2, 'x') + "\"";
    EXPECT_EQ (read (longest).size(), (size_t) largestJsonBytes - 1);
    // One trailing space makes largestJsonBytes + 1 bytes: refused under the default limit, read
    // when the caller raises the limit by one, so the limit is inclusive.
    EXPECT_EQ (read (longest + " "), "refused");
    EXPECT_EQ (read (longest + " ", largestJsonBytes + 1).size(), (size_t) largestJsonBytes - 1);

    // A text whose juce::String was made from bytes that are not UTF-8 is refused too.
    JsonValue value;
    // The five bytes are [ " 0xC9 " ]: the lead byte has a quote after it, not a continuation
    // byte, and the text-taking entry point refuses it as the byte one does.
    EXPECT_FALSE (parseJsonText (juce::String::fromUTF8 ("[\"\xc9\"]", 5), value));
}

TEST (JsonText, OnlyValidUtf8WithoutZeroBytesIsDecoded)
{
    // Each case says whether decodeUtf8Text accepts the bytes; empty input decodes to an empty
    // text, and a zero byte, overlong form, encoded surrogate, value above U+10FFFF, cut sequence
    // or 0xFF each gives no value.
    const struct { std::string bytes; bool decodes; } cases[] = {
        { "", true },
        { "plain", true },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\xa5", true },
        { std::string ("a\0b", 3), false },
        { "\xc9\"", false },
        { "\xed\xa0\x80", false },
        { "\xc0\x80", false },
        { "\xf4\x90\x80\x80", false },
        { "\xe2\x82", false },
        { "\xff", false },
    };

    for (const auto& c : cases)
    {
        const auto text = decodeUtf8Text (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text.has_value(), c.decodes) << c.bytes;
        // A decoded text must give back exactly the bytes it came from, with nothing replaced.
        if (text)
            EXPECT_EQ (text->toStdString(), c.bytes);
    }
}

//==============================================================================
TEST (JsonText, ANameGivenTwiceKeepsItsFirstPlaceAndItsLastValue)
{
    // The framework's reader does the same; the writer then writes each name once.
    const struct { const char* what; std::string text; std::string value; bool frameworkReadsIt = true; } cases[] = {
        { "a name again after another", R"({"a": 1, "b": 2, "a": 3})", "{a:i3,b:i2,}" },
        { "three times in a row", R"({"a": 1, "a": 2, "a": 3})", "{a:i3,}" },
        { "values of other kinds", R"({"a": [1], "b": 0, "a": {"c": 1, "c": "x"}})", "{a:{c:sx,},b:i0,}" },
        { "a null given last", R"({"a": 1, "a": null})", "{a:n,}" },
        { "the same name in two objects", R"({"x": {"a": 1}, "y": {"a": 2}})", "{x:{a:i1,},y:{a:i2,},}" },
        { "the same name once escaped", R"({"\u0061b": 1, "ab": 2})", "{ab:i2,}" },
        // The framework reads the two halves of a pair as two characters.
        { "the same character escaped as a pair", "{\"\\ud83d\\udd25\": 1, \"\xf0\x9f\x94\xa5\": 2}", "{\xf0\x9f\x94\xa5:i2,}", false },
        { "names that only look alike", "{\"a\": 1, \"a \": 2, \"A\": 3, \"\\u00e9\": 4, \"e\\u0301\": 5, \"ab\": 6}",
          "{a:i1,a :i2,A:i3,\xc3\xa9:i4,e\xcc\x81:i5,ab:i6,}" },
    };

    // Cases default to frameworkReadsIt = true; only the escaped pair is marked false, because the
    // framework would not see its name as the same as the raw UTF-8 name.
    for (const auto& c : cases)
    {
        EXPECT_EQ (read (c.text), c.value) << c.what;
        if (! c.frameworkReadsIt)
            continue;

        // Writing our value and the framework's reading of the same text must give the same
        // layout, so both keep a repeated name at its first place with its last value.
        JsonValue value;
        ASSERT_TRUE (parseJsonBytes (c.text.data(), c.text.size(), value)) << c.what;
        const auto framework = juce::JSON::parse (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));
        EXPECT_EQ (writeJsonText (value, true), juce::JSON::toString (framework, true)) << c.what << ": as the framework reads it";
    }

    // Far apart among many names, and in an object made by a caller.
    std::string many = "{\"n0\": -1";
    // Names n1 to n9999 sit between the two n0s, so n0, first -1 and last 0, must keep place 0 and
    // take 0 while the size stays 10000.
    for (int i = 1; i < 10000; ++i)
        many += ", \"n" + std::to_string (i) + "\": " + std::to_string (i);
    many += ", \"n0\": 0}";
    JsonValue value;
    ASSERT_TRUE (parseJsonBytes (many.data(), many.size(), value));
    ASSERT_EQ (value.object()->size(), 10000u);
    EXPECT_EQ ((*value.object())[0].name, "n0");
    EXPECT_EQ (value["n0"].asWhole(), 0);
    EXPECT_EQ (value["n9999"].asWhole(), 9999);

    // An object built in code merges names the same way: b keeps its first place and takes 3.
    const JsonObject made { { "b", 1 }, { "a", 2 }, { "b", 3 } };
    EXPECT_EQ (canonical (made), "{b:i3,a:i2,}");
}

TEST (JsonText, ObjectsKeepTheirOrderAndFindEveryName)
{
    // Names whose order by bytes differs from the order given, prefixes of each other, and
    // characters beyond ASCII, which sort after it.
    const char* const names[] = { "zeta", "a", "ab", "\xc3\xa9t\xc3\xa9", "A", "a b", "\xf0\x9f\x94\xa5", "abc" };
    std::vector<JsonMember> members;
    // Each name's value is its index, so the canonical form shows where every name sits.
    for (int i = 0; i < (int) std::size (names); ++i)
        members.push_back ({ juce::String::fromUTF8 (names[i]), i });
    JsonObject object (std::move (members));

    // For each place, placeOf must give that place and find must give the address of the value
    // stored there; the missing names include the empty name, prefixes ("zet", "\xc3\xa9") and
    // extensions ("abcd").
    const auto check = [&object] (const std::string& value)
    {
        EXPECT_EQ (canonical (object), value);
        for (size_t place = 0; place < object.size(); ++place)
        {
            EXPECT_EQ (object.placeOf (object[place].name), place) << object[place].name;
            EXPECT_EQ (object.find (object[place].name), &object[place].value);
        }
        for (const char* missing : { "", "bb", "abcd", "Z", "\xc3\xa9", "zet" })
            EXPECT_FALSE (object.contains (juce::String::fromUTF8 (missing))) << missing;
    };

    check ("{zeta:i0,a:i1,ab:i2,\xc3\xa9t\xc3\xa9:i3,A:i4,a b:i5,\xf0\x9f\x94\xa5:i6,abc:i7,}");

    // Setting an existing name replaces its value where it stands; a new name goes at the end.
    object.set ("ab", "two");
    object.set ("b", true);
    check ("{zeta:i0,a:i1,ab:stwo,\xc3\xa9t\xc3\xa9:i3,A:i4,a b:i5,\xf0\x9f\x94\xa5:i6,abc:i7,b:t,}");

    // keepOnly is asked by place: with zeta, a, ab, été, A, a b, 🔥, abc, b at places 0 to 8,
    // dropping places 1, 4 and 7 removes a, A and abc, and check then shows the rest are still
    // found.
    object.keepOnly ([] (size_t place) { return place % 3 != 1; });
    check ("{zeta:i0,ab:stwo,\xc3\xa9t\xc3\xa9:i3,a b:i5,\xf0\x9f\x94\xa5:i6,b:t,}");
    EXPECT_FALSE (object.contains ("a"));
    EXPECT_FALSE (object.contains ("abc"));

    // Keeping nothing leaves an empty object that check still walks and finds nothing in.
    object.keepOnly ([] (size_t) { return false; });
    check ("{}");
    EXPECT_TRUE (object.isEmpty());

    // A value's members are asked through the value; anything but an object has none.
    const JsonValue value (JsonObject { { "a", JsonObject { { "b", "x" } } } });
    // Indexing through a missing member or into any non-object gives null, so chains like
    // value["b"]["a"] need no checks along the way.
    EXPECT_EQ (value["a"]["b"].asString(), "x");
    EXPECT_TRUE (value["b"]["a"].isNull());
    EXPECT_TRUE (JsonValue ("a")["a"].isNull());
    // An array is not indexed by a name, even one that spells a number.
    EXPECT_TRUE (JsonValue (JsonArray { 1 })["0"].isNull());
}

TEST (JsonText, AnObjectOfAHundredThousandNamesIsReadWhole)
{
    // A megabyte of short distinct names: the framework's name containers took seconds for
    // each ten thousand, the index takes them all at once.
    std::string text = "{";
    // Because 7919 shares no factor with 100000, (i * 7919) % 100000 visits every number below
    // 100000 once, giving 100000 distinct names in a scrambled order; i = 1 gives "7919" at place
    // 1.
    for (int i = 0; i < 100000; ++i)
        text += (i == 0 ? "\"" : ",\"") + std::to_string ((i * 7919) % 100000) + "\":" + std::to_string (i % 10);
    text += "}";
    // The whole text must fit the default limit, so the read below is not refused for size.
    ASSERT_LE (text.size(), (size_t) largestJsonBytes);

    JsonValue value;
    ASSERT_TRUE (parseJsonBytes (text.data(), text.size(), value));
    const auto& object = *value.object();
    ASSERT_EQ (object.size(), 100000u);
    EXPECT_EQ (object[1].name, "7919");
    // Every 997th name is looked up and must hold i % 10, the value written for it.
    for (int i = 0; i < 100000; i += 997)
        EXPECT_EQ (value[juce::String ((i * 7919) % 100000)].asWhole(), i % 10);
    EXPECT_FALSE (object.contains ("100000"));

    // And it is written back as it was read, name by name (with a space after each colon and
    // comma, beyond the default limit).
    JsonValue back;
    // The layout adds spaces that take the written text past largestJsonBytes, so it is read back
    // under twice that limit and must write out the same again.
    ASSERT_TRUE (parseJsonText (writeJsonText (value, true), back, 2 * largestJsonBytes));
    EXPECT_EQ (writeJsonText (back, true), writeJsonText (value, true));
}

//==============================================================================
TEST (JsonText, WhatIsWrittenReadsBackAsTheSameValue)
{
    // The names hold non-ASCII characters and every kind of control byte, and the numbers include
    // both signed zeros, the smallest and largest doubles and the 64-bit and 32-bit extremes.
    const JsonValue value (JsonObject {
        { juce::String::fromUTF8 ("fire \xf0\x9f\x94\xa5 caf\xc3\xa9.wav"), (juce::int64) 1767323046000 },
        { "controls \a\b\f\n\r\t\x01\x1f\x7f \"\\/", 1 },
        { "numbers", JsonArray { 0.1, 1e300, -0.0, 100.0, 5e-324, 1.7976931348623157e308,
                                 std::numeric_limits<juce::int64>::min(), std::numeric_limits<juce::int64>::max(),
                                 std::numeric_limits<int>::min(), 2147483647 } },
        { "nested", JsonArray { JsonArray(), JsonObject(), true, false, JsonValue() } },
    });

    for (const bool oneLine : { false, true })
    {
        const auto text = writeJsonText (value, oneLine);
        // Only printable ASCII, CR and LF may appear, so non-ASCII and control characters must be
        // written as escapes, and the indented layout must not use tabs.
        EXPECT_TRUE (text.containsOnly (juce::String::fromUTF8 (" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\r\n")))
            << "written as ASCII";
        JsonValue back;
        ASSERT_TRUE (parseJsonText (text, back)) << text;
        // Comparing canonical forms checks kinds as well: 100.0 must stay a double and the 64-bit
        // extremes must stay wholes.
        EXPECT_EQ (canonical (back), canonical (value)) << text;
    }

    // What JSON cannot hold is written as null.
    EXPECT_EQ (writeJsonText (JsonArray { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() }, true),
               "[null, null]");
}

TEST (JsonText, TheLayoutIsTheFrameworksOwn)
{
    // Files written before keep their form: the same text for what both writers write alike.
    auto* inner = new juce::DynamicObject();
    // Each DynamicObject is handed to a juce::var, which holds it by reference count from then on.
    inner->setProperty ("t", 5);
    auto* object = new juce::DynamicObject();
    object->setProperty ("a_0123456789.wav", (juce::int64) 1765000000123);
    object->setProperty ("list", juce::Array<juce::var> { 1, "two", juce::var (inner), juce::var (juce::Array<juce::var>()) });
    object->setProperty ("empty", juce::var (new juce::DynamicObject()));
    object->setProperty ("skippedUpdate", "1.2.3");
    const juce::var value (object);

    // Both the indented and the one-line layouts must match the framework's own text byte for
    // byte.
    EXPECT_EQ (writeJsonText (test::jsonOf (value)), juce::JSON::toString (value));
    EXPECT_EQ (writeJsonText (test::jsonOf (value), true), juce::JSON::toString (value, true));
}

//==============================================================================
TEST (JsonText, DocumentsOfFilesGiveTheirValueOrWhyNot)
{
    TempFolder temp;
    const auto write = [&temp] (const char* name, const std::string& bytes)
    {
        const auto f = temp / name;
        // An empty text goes through replaceWithText, so that case still leaves a file of zero
        // bytes, which must read as notValid below.
        EXPECT_TRUE (bytes.empty() ? f.replaceWithText ({}) : f.replaceWithData (bytes.data(), bytes.size()));
        return f;
    };

    const auto json = readJsonDocument (write ("a.json", "{\"a\": [1, 2], \"b\": \"x\"}"), documentBytesLimit);
    EXPECT_EQ (json.failure, DocumentFailure::none);
    EXPECT_EQ (json.value["b"].asString(), "x");

    // A number past the 64-bit range is no failure in a document; it reads as the double 1e20.
    const auto wide = readJsonDocument (write ("w.json", "{\"a\": 99999999999999999999}"), documentBytesLimit);
    EXPECT_EQ (wide.failure, DocumentFailure::none);
    EXPECT_EQ (wide.value["a"].asDouble(), 1e20);

    // Each text, the empty file among them, must fail as notValid and leave the value null.
    for (const std::string text : { "{\"a\": ", "not json", "", "[\"\\ud83d\"]", "{\"a\": -:}" })
    {
        const auto read = readJsonDocument (write ("b.json", text), documentBytesLimit);
        EXPECT_EQ (read.failure, DocumentFailure::notValid) << text;
        EXPECT_TRUE (read.value.isNull()) << text;
    }
    // Thirty-three levels are past the deepest nesting the reader allows, so a document that deep
    // is notValid rather than read.
    EXPECT_EQ (readJsonDocument (write ("c.json", nestedArrays (33)), documentBytesLimit).failure, DocumentFailure::notValid);
    // A folder, a missing path and a file over the byte limit each get a failure of their own.
    EXPECT_EQ (readJsonDocument (temp.folder(), documentBytesLimit).failure, DocumentFailure::notAFile);
    EXPECT_EQ (readJsonDocument (temp / "none.json", documentBytesLimit).failure, DocumentFailure::missing);
    // "[1,   2]" is eight bytes against a limit of four, so it is tooLarge even though the text is
    // valid.
    EXPECT_EQ (readJsonDocument (write ("d.json", "[1,   2]"), 4).failure, DocumentFailure::tooLarge);
}

TEST (JsonText, TextsThatCrashedTheFrameworksParserAreRefusedAsTheyAreRead)
{
    // Each case is a juce::String, as the framework's parser takes one.
    const struct { const char* what; juce::String text; } cases[] = {
        // Within a megabyte: a state file of the programs could hold it.
        { "a million brackets", juce::String::repeatedString ("[", 1000000) },
        // The framework reads a lead byte 0xC9-0xCD or 0xE9-0xED as white space and skips the
        // quote after it with it: a check that takes the quote to open a string misses the rest.
        { "brackets hidden behind a lead byte", juce::String::fromUTF8 ("[\xc9\"") + juce::String::repeatedString ("[", 60000) },
        { "brackets hidden behind a three-byte lead", juce::String::fromUTF8 ("{\"a\": \xed\"x") + juce::String::repeatedString ("{\"a\":", 60000) },
    };

    for (const auto& c : cases)
    {
        // The text is copied to a local that outlives both children's calls, since each lambda
        // takes it by reference.
        const auto text = c.text;
        // runCaseInChild runs the lambda in a child process, and caseEndName names how it ended:
        // "crashed", or the number the lambda returned; the framework's parser is expected to
        // crash.
        EXPECT_EQ (test::caseEndName (test::runCaseInChild ([&text] { return juce::JSON::parse (text).isVoid() ? 0 : 1; })),
                   "crashed") << c.what;
        EXPECT_EQ (test::caseEndName (test::runCaseInChild ([&text]
        {
            // Ours must end by returning 0, meaning the text was refused without the child
            // crashing.
            JsonValue value;
            return parseJsonText (text, value) ? 1 : 0;
        })), "0") << c.what;
    }
}
} // namespace
} // namespace qv::platform
