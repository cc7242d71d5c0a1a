#include "update/UpdateManifest.h"

#include "tests/update/OpenSslSigner.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv
{
namespace
{
using test::OpenSslSigner;

const juce::var omitted; // a member left out of an object

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        if (! value.isVoid())
            o->setProperty (name, value);
    return juce::var (o);
}

juce::var withMember (const juce::var& source, const char* name, const juce::var& value)
{
    auto copy = juce::var (source.getDynamicObject()->clone().get());
    if (value.isVoid())
        copy.getDynamicObject()->removeProperty (name);
    else
        copy.getDynamicObject()->setProperty (name, value);
    return copy;
}

const juce::String validSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

juce::var validRelease()
{
    return object ({ { "version", "1.0.1" },
                     { "released", "2026-11-02T12:00:00Z" },
                     { "notes", juce::String::fromUTF8 ("Faster loading.\nA new record label: caf\xc3\xa9.") },
                     { "file", "orvek Tornadisk Setup 1.0.1" },
                     { "url", "https://updates.example.com/tornadisk/setup-1.0.1" },
                     { "size", 123456 },
                     { "sha256", validSha256 } });
}

juce::var innerWith (const juce::var& release, const char* platform = manifestPlatformKey)
{
    return object ({ { "app", "tornadisk" }, { "releases", object ({ { platform, release } }) } });
}

juce::String toJson (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

/** Every character written as a \u escape, so the outer text differs from the signed bytes. */
juce::String escapedJsonString (const juce::String& text)
{
    juce::String out ("\"");
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        out << "\\u" << juce::String::toHexString ((int) p.getAndAdvance()).paddedLeft ('0', 4);
    return out + "\"";
}

juce::String fieldOf (const UpdateRelease& r, const juce::String& name)
{
    if (name == "version")  return r.version;
    if (name == "released") return r.released;
    if (name == "notes")    return r.notes;
    if (name == "file")     return r.file;
    if (name == "url")      return r.url;
    if (name == "sha256")   return r.sha256;
    if (name == "size")     return juce::String (r.size);
    return "unknown field " + name;
}

class Manifest : public ::testing::Test
{
protected:
    OpenSslSigner signer { test::arrayFromHex<32> ("0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9") };
    OpenSslSigner stranger { test::arrayFromHex<32> ("f9e8d7c6b5a4938271605f4e3d2c1b0af9e8d7c6b5a4938271605f4e3d2c1b0a") };

    juce::String outer (const juce::var& format, const juce::var& signedText, const juce::var& signature) const
    {
        return toJson (object ({ { "format", format }, { "signed", signedText }, { "signature", signature } }));
    }

    juce::String signedBy (const OpenSslSigner& by, const juce::String& innerText) const
    {
        return outer ("orvek-update-1", innerText, test::toBase64 (by.sign (innerText)));
    }

    juce::String manifestOf (const juce::var& inner) const
    {
        return signedBy (signer, toJson (inner));
    }

    std::optional<UpdateRelease> parse (const juce::String& text, juce::String& error) const
    {
        return parseManifest (text, signer.getPublicKey(), error);
    }

    juce::String errorOf (const juce::String& text) const
    {
        juce::String error;
        const auto release = parse (text, error);
        return release ? juce::String ("accepted") : error;
    }
};

//==============================================================================
TEST_F (Manifest, ReadsEveryFieldOfAValidRelease)
{
    juce::String error ("left alone");
    const auto release = parse (manifestOf (innerWith (validRelease())), error);

    ASSERT_TRUE (release.has_value()) << error;
    EXPECT_EQ (error, "left alone");
    EXPECT_EQ (release->version, "1.0.1");
    EXPECT_EQ (release->released, "2026-11-02T12:00:00Z");
    EXPECT_EQ (release->notes, juce::String::fromUTF8 ("Faster loading.\nA new record label: caf\xc3\xa9."));
    EXPECT_EQ (release->file, "orvek Tornadisk Setup 1.0.1");
    EXPECT_EQ (release->url, "https://updates.example.com/tornadisk/setup-1.0.1");
    EXPECT_EQ (release->size, 123456);
    EXPECT_EQ (release->sha256, validSha256);
}

struct FieldCase
{
    const char* field;
    juce::var value;
    const char* stored; // what the release holds, or nullptr when the manifest is refused
};

TEST_F (Manifest, FieldRules)
{
    const FieldCase cases[] = {
        { "version", "1.0", nullptr },
        { "version", "1.0.0-beta", nullptr },
        { "version", "v1.0.0", nullptr },
        { "version", "", nullptr },
        { "version", omitted, nullptr },
        { "version", "1..0", "1..0" },
        { "version", "1.0.0.1", "1.0.0.1" },
        { "version", "10.20.30", "10.20.30" },

        { "url", "HTTPS://updates.example.com/setup", nullptr },
        { "url", "Https://updates.example.com/setup", nullptr },
        { "url", "http://updates.example.com/setup", nullptr },
        { "url", "http://localhost/setup", nullptr },
        { "url", "http://127.0.0.1/setup", nullptr },
        { "url", "http://127.0.0.1:/setup", nullptr },
        { "url", "http://127.0.0.1:8080@updates.example.com/setup", nullptr },
        { "url", "http://localhost:80:81/setup", nullptr },
        { "url", "http://localhost.example.com:8080/setup", nullptr },
        { "url", "HTTP://127.0.0.1:8080/setup", nullptr },
        { "url", "ftp://updates.example.com/setup", nullptr },
        { "url", omitted, nullptr },
        { "url", "http://127.0.0.1:99999999999999999999/setup", nullptr },
        { "url", "http://127.0.0.1:65536/setup", nullptr },
        { "url", "http://localhost:0/setup", nullptr },
        { "url", "http://localhost:000080/setup", nullptr },
        { "url", "http://localhost:65535/setup", "http://localhost:65535/setup" },
        { "url", "http://127.0.0.1:8080/setup", "http://127.0.0.1:8080/setup" },
        { "url", "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "url", "http://localhost:41234/a/setup?x=1", "http://localhost:41234/a/setup?x=1" },

        { "sha256", validSha256.toUpperCase(), validSha256.toRawUTF8() },
        { "sha256", validSha256.dropLastCharacters (1), nullptr },
        { "sha256", validSha256 + "0", nullptr },
        { "sha256", validSha256.replaceSection (0, 1, "g"), nullptr },
        { "sha256", validSha256.replaceSection (0, 1, " "), nullptr },
        { "sha256", omitted, nullptr },

        { "size", 0, nullptr },
        { "size", -1, nullptr },
        { "size", omitted, nullptr },
        { "size", "123", "123" },
        { "size", "12 bytes", "12" },
        { "size", "bytes", nullptr },
        { "size", "18446744073709551617", nullptr },
        { "size", "99999999999999999999", nullptr },
        { "size", "9223372036854775807", "9223372036854775807" },
        { "size", (juce::int64) 5'000'000'000, "5000000000" },
        { "size", 2.9, "2" },
        { "size", 0.5, nullptr },
        { "size", 1.0e30, nullptr },

        { "file", "", nullptr },
        { "file", omitted, nullptr },
        { "file", "Setup 1.0.1.run", "Setup 1.0.1.run" },

        { "released", omitted, "" },
        { "notes", omitted, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.field) + " = " + (c.value.isVoid() ? juce::String ("(missing)") : c.value.toString()));
        juce::String error;
        const auto release = parse (manifestOf (innerWith (withMember (validRelease(), c.field, c.value))), error);

        if (c.stored == nullptr)
        {
            EXPECT_FALSE (release.has_value());
            EXPECT_EQ (error, "the release is incomplete");
        }
        else
        {
            ASSERT_TRUE (release.has_value()) << error;
            EXPECT_EQ (fieldOf (*release, c.field), juce::String (c.stored));
        }
    }
}

TEST_F (Manifest, FileNamesWithAPathOrReservedCharacterAreRefused)
{
    for (const char* reserved : { "\\", "/", ":", "*", "?", "\"", "<", ">", "|" })
    {
        const auto release = withMember (validRelease(), "file", juce::String ("Setup") + reserved + "1.run");
        EXPECT_EQ (errorOf (manifestOf (innerWith (release))), "the release is incomplete") << reserved;
    }
}

//==============================================================================
TEST_F (Manifest, DeepLargeOrUnreadableTextsAreRefusedBeforeParsing)
{
    const auto inner = toJson (innerWith (validRelease()));
    const auto signature = test::toBase64 (signer.sign (inner));
    const juce::String deep = juce::String::repeatedString ("[", 50000);
    const auto deepInner = "{\"app\": \"tornadisk\", \"x\": " + juce::String::repeatedString ("[", 5000) + "}";
    const auto wideSize = inner.replace ("123456", "18446744073709551617");
    ASSERT_NE (wideSize, inner);

    const struct { const char* name; juce::String text; const char* error; } cases[] = {
        { "50,000 nested brackets", deep, "not an update manifest" },
        { "50,000 nested objects", juce::String::repeatedString ("{\"a\":", 50000), "not an update manifest" },
        { "deep nesting after the members", outer ("orvek-update-1", inner, signature).dropLastCharacters (1) + ", \"x\": " + deep + "}",
          "not an update manifest" },
        { "more than a megabyte", outer ("orvek-update-1", inner, signature).dropLastCharacters (1) + ", \"x\": \""
                                      + juce::String::repeatedString ("x", 1 << 20) + "\"}", "not an update manifest" },
        { "a signed text nested deeply", signedBy (signer, deepInner), "the manifest is for another program" },
        { "a size of 2^64 + 1", signedBy (signer, wideSize), "the release is incomplete" },
        { "a minus before a colon outside", outer ("orvek-update-1", inner, signature).dropLastCharacters (1)
                                                + ", \"x\": -:9223372036854775807}", "not an update manifest" },
        { "brackets behind a lead byte the framework read as white space",
          juce::String::fromUTF8 ("[\xc9\"") + juce::String::repeatedString ("[", 60000), "not an update manifest" },
        { "valid text with a byte that is not UTF-8 after it",
          outer ("orvek-update-1", inner, signature) + juce::String::fromUTF8 ("\xc9"), "not an update manifest" },
        { "a lone surrogate in the signed text",
          signedBy (signer, inner.replace ("Faster", "\\ud83d")), "the manifest is for another program" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        EXPECT_FALSE (parse (c.text, error).has_value());
        EXPECT_EQ (error, c.error);
    }

    // Brackets inside strings, long fractions, whole numbers wider than 64 bits (doubles) and
    // deep but bounded nesting are fine.
    auto busy = withMember (innerWith (validRelease()), "extra",
                            juce::JSON::parse ("[[[[[[[[1.2345678901234567890123456789e-5, \"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"]]]]]]]]"));
    juce::String error;
    const auto release = parse (signedBy (signer, toJson (busy)).dropLastCharacters (1) + ", \"x\": -99999999999999999999}", error);
    ASSERT_TRUE (release.has_value()) << error;
    EXPECT_EQ (release->size, 123456);
}

TEST_F (Manifest, DocumentDiagnostics)
{
    const auto inner = toJson (innerWith (validRelease()));
    const auto signature = test::toBase64 (signer.sign (inner));
    const auto shortSignature = juce::Base64::toBase64 (signer.sign (inner).data(), 63);
    auto changedInner = inner.replace ("1.0.1", "1.0.2");

    const struct { const char* name; juce::String text; const char* error; } cases[] = {
        { "empty text", "", "not an update manifest" },
        { "not JSON", "{\"format\": \"orvek-update-1\",", "not an update manifest" },
        { "an array", "[\"orvek-update-1\"]", "not an update manifest" },
        { "another format", outer ("orvek-update-2", inner, signature), "not an update manifest" },
        { "format in capitals", outer ("ORVEK-UPDATE-1", inner, signature), "not an update manifest" },
        { "no format", outer (omitted, inner, signature), "not an update manifest" },
        { "empty signed text", outer ("orvek-update-1", "", signature), "no signature" },
        { "no signed text", outer ("orvek-update-1", omitted, signature), "no signature" },
        { "signature not Base64", outer ("orvek-update-1", inner, "***"), "no signature" },
        { "no signature", outer ("orvek-update-1", inner, omitted), "the signature is not valid" },
        { "signature of 63 bytes", outer ("orvek-update-1", inner, shortSignature), "the signature is not valid" },
        { "inner text changed after signing", outer ("orvek-update-1", changedInner, signature), "the signature is not valid" },
        { "signed with another key", signedBy (stranger, inner), "the signature is not valid" },
        { "inner text not JSON", signedBy (signer, "tornadisk"), "the manifest is for another program" },
        { "inner text for another app", manifestOf (withMember (innerWith (validRelease()), "app", "tornadisk2")), "the manifest is for another program" },
        { "inner text without app", manifestOf (withMember (innerWith (validRelease()), "app", omitted)), "the manifest is for another program" },
        { "other platforms only", manifestOf (innerWith (validRelease(), "win-x64")), "no release for Linux" },
        { "release that is not an object", manifestOf (innerWith ("1.0.1")), "no release for Linux" },
        { "flat form without a download object",
          manifestOf (object ({ { "app", "tornadisk" }, { "version", "1.0.1" }, { "platforms", object ({ { "linux-x64", "x" } }) } })),
          "no release for Linux" },
    };

    ASSERT_NE (changedInner, inner);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        EXPECT_FALSE (parse (c.text, error).has_value());
        EXPECT_EQ (error, c.error);
    }
}

TEST_F (Manifest, OnlyTheDecodedSignedTextCounts)
{
    const auto inner = toJson (innerWith (validRelease()));
    const auto signature = signer.sign (inner);
    const auto urlSafe = test::toBase64 (signature).replace ("+", "-").replace ("/", "_").trimCharactersAtEnd ("=");
    const auto wrapped = test::toBase64 (signature).replaceSection (40, 0, "\r\n  ");

    // Other member order and spacing, every signed character escaped, and the
    // signature in the URL-safe alphabet without padding.
    const auto rewritten = "  {\"signature\" : \"" + urlSafe + "\",\n \"signed\":" + escapedJsonString (inner)
                           + ", \"comment\": [1, 2], \"format\":\"orvek-update-1\"}\n";

    for (const auto& text : { rewritten, outer ("orvek-update-1", inner, wrapped) })
    {
        juce::String error;
        const auto release = parse (text, error);
        ASSERT_TRUE (release.has_value()) << error << "\n" << text;
        EXPECT_EQ (release->version, "1.0.1");
    }
}

TEST_F (Manifest, FlatFormAndItsPrecedence)
{
    const auto download = object ({ { "file", "Setup-2.run" },
                                     { "url", "https://updates.example.com/setup-2" },
                                     { "size", "2048" },
                                     { "sha256", validSha256.toUpperCase() } });
    const auto flat = object ({ { "app", "tornadisk" },
                                { "version", "2.0.0" },
                                { "released", "2027-01-01" },
                                { "notes", "Flat." },
                                { "platforms", object ({ { "linux-x64", download }, { "win-x64", 5 } }) } });

    juce::String error;
    const auto release = parse (manifestOf (flat), error);
    ASSERT_TRUE (release.has_value()) << error;
    EXPECT_EQ (release->version, "2.0.0");
    EXPECT_EQ (release->released, "2027-01-01");
    EXPECT_EQ (release->notes, "Flat.");
    EXPECT_EQ (release->file, "Setup-2.run");
    EXPECT_EQ (release->url, "https://updates.example.com/setup-2");
    EXPECT_EQ (release->size, 2048);
    EXPECT_EQ (release->sha256, validSha256);

    // A release object wins over the flat members.
    const auto both = withMember (flat, "releases", object ({ { "linux-x64", validRelease() } }));
    const auto fromBoth = parse (manifestOf (both), error);
    ASSERT_TRUE (fromBoth.has_value()) << error;
    EXPECT_EQ (fromBoth->version, "1.0.1");
    EXPECT_EQ (fromBoth->file, "orvek Tornadisk Setup 1.0.1");

    // A release entry that is not an object falls back to the flat form.
    const auto notAnObject = withMember (flat, "releases", object ({ { "linux-x64", "1.0.1" } }));
    const auto fromFlat = parse (manifestOf (notAnObject), error);
    ASSERT_TRUE (fromFlat.has_value()) << error;
    EXPECT_EQ (fromFlat->version, "2.0.0");

    // The flat form's version follows the same rules.
    EXPECT_EQ (errorOf (manifestOf (withMember (flat, "version", "2.0"))), "the release is incomplete");
}
} // namespace
} // namespace qv
