#include "update/UpdateManifest.h"

#include "platform/JsonText.h"
#include "update/Base64.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qv
{

namespace
{
    constexpr const char* notAManifest = "not an update manifest";
    constexpr const char* noSignature = "no signature";
    constexpr const char* badSignature = "the signature is not valid";
    constexpr const char* otherProgram = "the manifest is for another program";
    constexpr const char* noRelease = "no release for Linux";
    constexpr const char* incomplete = "the release is incomplete";

    /** A text read as a whole number the way the framework reads one (white space, an optional
        minus, then digits up to the first other character), but 0 when it does not fit 64 bits. */
    juce::int64 int64OfText (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';
        if (negative)
            ++p;

        std::uint64_t magnitude = 0;
        const std::uint64_t limit = negative ? (std::uint64_t) 1 << 63 : ((std::uint64_t) 1 << 63) - 1;

        for (; juce::CharacterFunctions::isDigit (*p); ++p)
        {
            const auto digit = (std::uint64_t) (*p - '0');
            if (magnitude > (limit - digit) / 10)
                return 0;
            magnitude = magnitude * 10 + digit;
        }

        return negative ? (juce::int64) (0 - magnitude) : (juce::int64) magnitude;
    }

    /** A member's text: a string as it is, a whole number in decimal; empty for anything else
        and for a member that is not there. */
    juce::String textOf (const platform::JsonValue& object, const char* name)
    {
        const auto& member = object[name];
        return member.isWhole() ? juce::String (member.asWhole()) : member.asString();
    }

    /** A JSON value read as a signed 64-bit integer; fractions are truncated. */
    juce::int64 int64Of (const platform::JsonValue& value)
    {
        if (value.isDouble())
        {
            // A number outside the 64-bit range has no integer form; it reads as 0.
            const double d = value.asDouble();
            const bool inRange = std::isfinite (d) && d >= -9223372036854775808.0
                                 && d < 9223372036854775808.0;
            return inRange ? (juce::int64) d : 0;
        }

        if (value.isString())
            return int64OfText (value.asString());

        return value.asWhole();
    }

    bool isValidVersion (const juce::String& version)
    {
        return version.matchesWildcard ("*.*.*", false) && version.containsOnly ("0123456789.");
    }

    /** A colon, a decimal port, then the end of the address or its path or query. */
    bool startsWithPort (juce::String::CharPointerType p)
    {
        if (*p != ':')
            return false;

        ++p;

        // A port is 1 to 65535, written in at most five digits.
        int port = 0;
        int digits = 0;

        for (; juce::CharacterFunctions::isDigit (*p); ++p)
        {
            if (++digits > 5)
                return false;
            port = port * 10 + (*p - '0');
        }

        if (port < 1 || port > 65535)
            return false;

        return p.isEmpty() || *p == '/' || *p == '?' || *p == '#';
    }

    bool isValidUrl (const juce::String& url)
    {
        if (url.startsWith ("https://"))
            return true;

        for (auto* localHost : { "http://127.0.0.1", "http://localhost" })
            if (url.startsWith (localHost))
                return startsWithPort (url.getCharPointer() + (int) std::strlen (localHost));

        return false;
    }

    bool isValidSha256 (const juce::String& lowerCaseSha256)
    {
        return lowerCaseSha256.length() == 64 && lowerCaseSha256.containsOnly ("0123456789abcdef");
    }

    bool isValidFileName (const juce::String& file)
    {
        return file.isNotEmpty() && ! file.containsAnyOf ("\\/:*?\"<>|");
    }

    bool isValidRelease (const UpdateRelease& r)
    {
        return isValidVersion (r.version) && isValidUrl (r.url) && isValidSha256 (r.sha256)
               && r.size > 0 && isValidFileName (r.file);
    }

    UpdateRelease readRelease (const platform::JsonValue& versionSource, const platform::JsonValue& downloadSource)
    {
        UpdateRelease r;
        r.version = textOf (versionSource, "version");
        r.released = textOf (versionSource, "released");
        r.notes = textOf (versionSource, "notes");
        r.file = textOf (downloadSource, "file");
        r.url = textOf (downloadSource, "url");
        r.size = int64Of (downloadSource["size"]);
        r.sha256 = textOf (downloadSource, "sha256").toLowerCase();
        return r;
    }

    /** The release object, or the flat form's parts; false when neither is there. */
    bool findRelease (const platform::JsonValue& inner, UpdateRelease& release)
    {
        const auto& nested = inner["releases"][manifestPlatformKey];

        if (nested.isObject())
        {
            release = readRelease (nested, nested);
            return true;
        }

        const auto& download = inner["platforms"][manifestPlatformKey];

        if (! download.isObject())
            return false;

        release = readRelease (inner, download);
        return true;
    }

    std::optional<UpdateRelease> fail (juce::String& error, const char* text)
    {
        error = text;
        return std::nullopt;
    }
} // namespace

std::optional<UpdateRelease> parseManifest (const juce::String& text,
                                            const Ed25519PublicKey& key,
                                            juce::String& error)
{
    // A manifest is a few kilobytes, nested three or four levels deep: a larger or deeper text,
    // or one that is not strict JSON in valid UTF-8, is refused as it is read.
    platform::JsonValue outer;

    if (! platform::parseJsonText (text, outer) || ! outer.isObject() || textOf (outer, "format") != "orvek-update-1")
        return fail (error, notAManifest);

    const auto signedText = textOf (outer, "signed");
    juce::MemoryBlock signature;

    if (signedText.isEmpty() || ! decodeBase64 (textOf (outer, "signature"), signature))
        return fail (error, noSignature);

    // The signed bytes are the decoded text as UTF-8 (the reader refuses a zero character, so
    // the text ends where its bytes do).
    const char* signedBytes = signedText.toRawUTF8();

    if (! verifyEd25519 (signature.getData(), signature.getSize(),
                         signedBytes, std::strlen (signedBytes), key))
        return fail (error, badSignature);

    // A whole number too wide for 64 bits reads as a double; as the size, it is a bad size.
    platform::JsonValue inner;

    if (! platform::parseJsonText (signedText, inner))
        return fail (error, otherProgram);

    if (textOf (inner, "app") != "tornadisk")
        return fail (error, otherProgram);

    UpdateRelease release;

    if (! findRelease (inner, release))
        return fail (error, noRelease);

    if (! isValidRelease (release))
        return fail (error, incomplete);

    return release;
}

} // namespace qv
