// The JSON reader against an independent strict one: seeded random texts and damaged copies of
// the documents the programs write (the drag index, the update state, update manifests) are read
// by both, and each text must be refused by both or read as the same value by both. Python's json
// module is the other reader, run once over the whole corpus; its limits are made ours (valid
// UTF-8, 32 levels, a megabyte, no zero character, lone surrogate, empty name or number beyond a
// double). Every value read must also read back the same from what the writer makes of it.

#include "platform/JsonText.h"

#include "support/JsonValues.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qv::platform
{
namespace
{
// The strict reader's script. A text is judged R if it is over a megabyte, is not UTF-8, or holds
// NaN or Infinity, an empty member name, a zero character, a lone surrogate or a container nested
// 32 deep; any other error is caught as R too. Otherwise the text is judged A followed by the
// value's canonical form. Integers inside 64 bits are printed as i, and all other numbers as d
// with 17 significant digits, so 99999999999999999999 becomes d1e+20. Strings and names are
// printed as the hex of their UTF-8. Because the values are kept in a dict, a repeated name keeps
// its first place and its last value.
const char* const oracleScript = R"PY(
import json, math, sys
if hasattr (sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits (0)

LIMIT = 1 << 20
DEPTH = 32

class Refused (Exception):
    pass

def refuse (*args):
    raise Refused()

def members (pairs):
    d = {}
    for k, v in pairs:
        if k == "":
            raise Refused()
        d[k] = v
    return d

def text (s):
    if "\x00" in s or any (0xD800 <= ord (c) <= 0xDFFF for c in s):
        raise Refused()
    return s.encode ("utf-8").hex()

def canonical (v, depth):
    if v is None: return "n"
    if v is True: return "t"
    if v is False: return "f"
    if isinstance (v, int):
        if -2**63 <= v < 2**63:
            return "i%d" % v
        return "d%.17g" % float (v)
    if isinstance (v, float):
        if math.isinf (v) or math.isnan (v):
            raise Refused()
        return "d%.17g" % v
    if isinstance (v, str):
        return "s" + text (v)
    if depth >= DEPTH:
        raise Refused()
    if isinstance (v, list):
        return "[" + "".join (canonical (x, depth + 1) + "," for x in v) + "]"
    return "{" + "".join (text (k) + ":" + canonical (x, depth + 1) + "," for k, x in v.items()) + "}"

def judge (data):
    try:
        if len (data) > LIMIT:
            return "R"
        value = json.loads (data.decode ("utf-8"), object_pairs_hook = members, parse_constant = refuse)
        return "A" + canonical (value, 0)
    except Exception:
        return "R"

with open (sys.argv[1]) as corpus, open (sys.argv[2], "w") as out:
    for line in corpus:
        out.write (judge (bytes.fromhex (line.strip())) + "\n")
print ("judged")
)PY";

// Lowercase hex of every byte, two digits each, as bytes.hex() and bytes.fromhex() use in the
// script; byte 0xc3 gives "c3". The cast to unsigned char keeps bytes above 0x7f from giving
// negative indexes.
std::string hex (const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve (bytes.size() * 2);
    for (const auto b : bytes)
    {
        s += digits[((unsigned char) b) >> 4];
        s += digits[((unsigned char) b) & 15];
    }
    return s;
}

/** The value in the oracle's form. */
std::string canonical (const JsonValue& v)
{
    if (v.isNull())
        return "n";
    if (v.isBool())
        return v.asBool() ? "t" : "f";
    // A number the reader keeps whole must be one the script sees as an int inside 64 bits,
    // otherwise one side prints i and the other prints d.
    if (v.isWhole())
        return "i" + std::to_string (v.asWhole());
    if (v.isDouble())
    {
        char text[40];
        // The same %.17g format as the script, so both sides print any double with the same
        // digits; 0.1 prints as 0.10000000000000001.
        std::snprintf (text, sizeof (text), "d%.17g", v.asDouble());
        return text;
    }
    if (v.isString())
        return "s" + hex (v.asString().toStdString());
    if (const auto* items = v.array())
    {
        std::string s = "[";
        for (const auto& item : *items)
            s += canonical (item) + ",";
        return s + "]";
    }
    if (const auto* object = v.object())
    {
        std::string s = "{";
        // Members are printed in the order the object keeps them, and that order must match the
        // script's dict order for the two forms to agree.
        for (const auto& member : *object)
            s += hex (member.name.toStdString()) + ":" + canonical (member.value) + ",";
        return s + "}";
    }
    // The script never prints "?", so a value of no known kind always counts as a mismatch.
    return "?";
}

/** Seeded texts: documents as the programs write them, random values, their damaged copies and
    random token soup. */
class Corpus
{
public:
    // Kept in a fixed order: line i of the corpus file and line i of the judged file both describe
    // texts[i].
    std::vector<std::string> texts;

    Corpus()
    {
        std::vector<std::string> documents;
        // Each sample value is written three ways: this writer's default form, its one-line form,
        // and juce::JSON::toString.
        for (const auto& v : { dragIndex(), updateState(), manifest(), juce::var (innerManifest()) })
        {
            documents.push_back (writeJsonText (test::jsonOf (v)).toStdString());
            documents.push_back (writeJsonText (test::jsonOf (v), true).toStdString());
            documents.push_back (juce::JSON::toString (v).toStdString());
        }
        // The inner manifest's own JSON text is also added as it is, not wrapped as a string
        // value.
        documents.push_back (innerManifest().toStdString());
        for (int i = 0; i < 60; ++i)
            documents.push_back (writeJsonText (test::jsonOf (randomValue (0)), random (2) == 0).toStdString());

        // The damaged copies are drawn from every document, the 60 random ones included.
        texts = documents;
        for (int i = 0; i < 3200; ++i)
            texts.push_back (damaged (documents[random (documents.size())]));
        for (int i = 0; i < 600; ++i)
            texts.push_back (soup());
        // Nesting of 60000 and 100000 brackets, far past 32 levels, which both readers must
        // refuse; Python's recursion limit raises on such depth, and judge turns that into R as
        // well.
        texts.push_back ("[\xc9\"" + std::string (60000, '['));
        texts.push_back (std::string (100000, '['));
    }

private:
    // A fixed seed makes the corpus the same on every run, so a reported case number always names
    // the same text.
    std::mt19937 rng { 0x15e1d };

    // Uniform over 0 to count - 1, so every caller passes a count of at least 1.
    size_t random (size_t count) { return std::uniform_int_distribution<size_t> (0, count - 1) (rng); }

    const std::vector<std::string> tokens {
        "[", "{", "]", "}", "\"", "\\", "-", ":", ",", "-:", "0", "7", "e", "E+", ".", "'", " ", "\t", "\f", "\r\n",
        "\\u", "\\ud83d", "\\udd25", "\\ud83d\\udd25", "\\u0000", "\\u00e9", "\\a", "\\/", "null", "true", "fals",
        "1e400", "-1e400", "1e-400", "4.9e-324", "99999999999999999999", "-9223372036854775808", "-9223372036854775809",
        "9223372036854775807", "2147483648", "-0", "01", "1.", ".5", "\"\":", "\"a\":",
        "\xc9", "\xcd\"", "\xe9\"", "\xed\"", "\xed\xa0\x80", "\xc0\xaf", "\xff", "\xf4\x90\x80\x80", "\xe2\x82",
        "\xc3\xa9", "\xf0\x9f\x94\xa5", std::string (1, '\0'), "\x01", "\x7f",
    };

    // Names mapped mostly to 64-bit whole numbers, with a fraction, a string and an array mixed
    // in.
    static juce::var dragIndex()
    {
        auto* index = new juce::DynamicObject();
        index->setProperty ("beat_0123456789.wav", (juce::int64) 1767323046000);
        index->setProperty (juce::String::fromUTF8 ("fire_\xf0\x9f\x94\xa5_loop_ABCDEF0123.wav"), (juce::int64) 1767323047123);
        index->setProperty (juce::String::fromUTF8 ("caf\xc3\xa9_9876543210.flac"), 1767323048000.5);
        index->setProperty ("text.wav", "yesterday");
        index->setProperty ("list.wav", juce::Array<juce::var> { 1, -86400000, 1e300 });
        return juce::var (index);
    }

    static juce::var updateState()
    {
        auto* state = new juce::DynamicObject();
        state->setProperty ("skippedUpdate", "1.0.1");
        return juce::var (state);
    }

    // Returned as JSON text rather than as a value. manifest stores it as a string, so that
    // document holds JSON escaped inside a JSON string.
    static juce::String innerManifest()
    {
        auto* release = new juce::DynamicObject();
        release->setProperty ("version", "1.0.1");
        release->setProperty ("notes", juce::String::fromUTF8 ("Faster loading.\nA new record label: caf\xc3\xa9. \xf0\x9f\x94\xa5"));
        release->setProperty ("url", "https://orvek.example/setup.bin");
        release->setProperty ("size", 123456);
        release->setProperty ("sha256", juce::String::repeatedString ("ab", 32));
        auto* releases = new juce::DynamicObject();
        releases->setProperty ("linux-x64", juce::var (release));
        auto* inner = new juce::DynamicObject();
        inner->setProperty ("app", "tornadisk");
        inner->setProperty ("releases", juce::var (releases));
        return juce::JSON::toString (juce::var (inner), true);
    }

    static juce::var manifest()
    {
        auto* outer = new juce::DynamicObject();
        outer->setProperty ("format", "orvek-update-1");
        outer->setProperty ("signed", innerManifest());
        outer->setProperty ("signature", juce::String::repeatedString ("QUJD", 21) + "==");
        return juce::var (outer);
    }

    juce::var randomValue (int depth)
    {
        // Below depth 5 all ten kinds can be drawn. From depth 5 on only cases 0 to 6, scalars and
        // strings, can be drawn, so nesting stops there.
        switch (random (depth < 5 ? 10 : 7))
        {
            case 0:  return juce::var();
            case 1:  return random (2) == 0;
            case 2:  return (int) rng();
            // Two 32-bit draws from mt19937 are joined into one 64-bit value that covers the whole
            // int64 range.
            case 3:  return (juce::int64) (((std::uint64_t) rng() << 32) | rng());
            // A 32-bit signed mantissa scaled by 2 raised to a power from -1075 to 1024, which
            // reaches subnormals as well as the largest magnitudes.
            case 4:  return std::ldexp ((double) rng() - 2147483648.0, (int) random (2100) - 1075);
            case 5:
            case 6:
            {
                juce::String s;
                // A mix of plain letters, characters that JSON must escape, control characters,
                // and characters beyond 16 bits.
                const juce::juce_wchar chars[] = { 'a', ' ', '"', '\\', '\n', 0x7, 0x1f, 0x7f, 0xe9, 0x20ac, 0xfffd, 0x1f525, 0x10ffff };
                for (size_t n = random (12); n > 0; --n)
                    s += juce::String::charToString (chars[random (std::size (chars))]);
                return s;
            }
            case 7:
            case 8:
            {
                juce::Array<juce::var> items;
                for (size_t n = random (5); n > 0; --n)
                    items.add (randomValue (depth + 1));
                return items;
            }
            default:
            {
                auto* object = new juce::DynamicObject();
                for (size_t n = random (5); n > 0; --n)
                    object->setProperty ("k" + juce::String ((int) random (6)), randomValue (depth + 1));
                return juce::var (object);
            }
        }
    }

    std::string damaged (std::string text)
    {
        // One to three edits. Each position ranges over 0 to size, so an insert can land at the
        // very end.
        for (size_t changes = 1 + random (3); changes > 0; --changes)
        {
            const auto at = random (text.size() + 1);
            switch (random (7))
            {
                case 0:
                    // An empty text has no byte to overwrite. Otherwise at may equal size, so it
                    // is pulled back to the last byte.
                    if (! text.empty())
                        text[std::min (at, text.size() - 1)] = (char) random (256);
                    break;
                case 1:
                case 2:
                    text.insert (at, tokens[random (tokens.size())]);
                    break;
                case 3:
                    // erase clips a count that runs past the end, so removing up to 7 bytes near
                    // the end stays in range.
                    text.erase (at, random (8));
                    break;
                case 4:
                    text.resize (at);
                    break;
                case 5:
                {
                    // The wrapping depths sit around the 32-level limit: 31 or 32 plus the text's
                    // own nesting may cross it, and 500 always does.
                    const auto depth = std::vector<size_t> { 1, 30, 31, 32, 33, 40, 500 }[random (7)];
                    text = std::string (depth, '[') + text + std::string (depth, ']');
                    break;
                }
                default:
                    // Copies a slice of 0 to 39 bytes from one random place to another,
                    // duplicating fragments of the text.
                    text.insert (at, text.substr (random (text.size() + 1), random (40)));
                    break;
            }
        }
        return text;
    }

    std::string soup()
    {
        std::string text;
        // Between 1 and 12 random tokens.
        for (size_t n = 1 + random (12); n > 0; --n)
            text += tokens[random (tokens.size())];
        return text;
    }
};

TEST (JsonTextDifferential, WhatIsReadIsWhatAStrictReaderReadsAndWhatIsWrittenReadsBack)
{
    const Corpus corpus;
    test::TempFolder temp;

    std::string lines;
    for (const auto& text : corpus.texts)
        lines += hex (text) + "\n";
    // One hex line per text, so zero bytes, newlines and invalid UTF-8 all survive the text file
    // that the script reads.
    ASSERT_TRUE ((temp / "corpus.txt").replaceWithText (lines));
    ASSERT_TRUE ((temp / "oracle.py").replaceWithText (oracleScript));

    const auto printed = test::runTool ({ "python3", (temp / "oracle.py").getFullPathName(), (temp / "corpus.txt").getFullPathName(),
                                          (temp / "judged.txt").getFullPathName() }, 120000);
    // The script prints "judged" only after writing every line, so any other output means Python
    // or its json module did not run through.
    ASSERT_EQ (printed.trim(), "judged") << "python3 with its json module runs";

    juce::StringArray judged;
    judged.addLines ((temp / "judged.txt").loadFileAsString());
    judged.removeEmptyStrings();
    // A count that differed would shift every judgement onto the wrong text, so the test stops
    // here.
    ASSERT_EQ ((size_t) judged.size(), corpus.texts.size());

    int accepted = 0, mismatches = 0;
    for (size_t i = 0; i < corpus.texts.size(); ++i)
    {
        const auto& text = corpus.texts[i];
        JsonValue value;
        // The bytes go in with their length, so an embedded zero byte is seen rather than ending
        // the text.
        const bool read = parseJsonBytes (text.data(), text.size(), value);
        const auto mine = read ? "A" + canonical (value) : std::string ("R");
        // Every mismatch is counted, but only the first ten are reported, each cut to 200
        // characters.
        if (mine != judged[(int) i].toStdString() && ++mismatches <= 10)
            ADD_FAILURE() << "case " << i << " (" << hex (text.substr (0, 200)) << "): read as " << mine.substr (0, 200)
                          << ", the strict reader's: " << judged[(int) i].substring (0, 200);
        if (! read)
            continue;

        ++accepted;
        // Each accepted value is written in both forms and read back. The value must come back
        // unchanged, and writing it again must give the same text.
        for (const bool oneLine : { false, true })
        {
            const auto written = writeJsonText (value, oneLine);
            JsonValue back;
            ASSERT_TRUE (parseJsonText (written, back)) << "case " << i << ": " << written;
            EXPECT_EQ (canonical (back), canonical (value)) << "case " << i;
            EXPECT_EQ (writeJsonText (back, oneLine), written) << "case " << i;
        }
    }

    // Both kinds occur in numbers that make the comparison mean something.
    EXPECT_GT (accepted, (int) corpus.texts.size() / 10);
    // With 3875 texts (73 documents, 3200 damaged copies, 600 soups and two deep ones), more than
    // 387 must be accepted and more than 1291 refused.
    EXPECT_GT ((int) corpus.texts.size() - accepted, (int) corpus.texts.size() / 3);
}
} // namespace
} // namespace qv::platform
