#include "update/UpdateManifest.h"

#include "update/Base64.h"

#include <cmath>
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

    juce::String textOf (const juce::var& object, const char* name)
    {
        return object.getProperty (name, {}).toString();
    }

    /** A JSON value read as a signed 64-bit integer; fractions are truncated. */
    juce::int64 int64Of (const juce::var& value)
    {
        if (value.isDouble())
        {
            // A number outside the 64-bit range has no integer form; it reads as 0.
            const double d = value;
            const bool inRange = std::isfinite (d) && d >= -9223372036854775808.0
                                 && d < 9223372036854775808.0;
            return inRange ? (juce::int64) d : 0;
        }

        return (juce::int64) value;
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

        if (! juce::CharacterFunctions::isDigit (*p))
            return false;

        while (juce::CharacterFunctions::isDigit (*p))
            ++p;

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

    UpdateRelease readRelease (const juce::var& versionSource, const juce::var& downloadSource)
    {
        UpdateRelease r;
        r.version = textOf (versionSource, "version");
        r.released = textOf (versionSource, "released");
        r.notes = textOf (versionSource, "notes");
        r.file = textOf (downloadSource, "file");
        r.url = textOf (downloadSource, "url");
        r.size = int64Of (downloadSource.getProperty ("size", {}));
        r.sha256 = textOf (downloadSource, "sha256").toLowerCase();
        return r;
    }

    /** The release object, or the flat form's parts; false when neither is there. */
    bool findRelease (const juce::var& inner, UpdateRelease& release)
    {
        const auto nested = inner.getProperty ("releases", {}).getProperty (manifestPlatformKey, {});

        if (nested.isObject())
        {
            release = readRelease (nested, nested);
            return true;
        }

        const auto download = inner.getProperty ("platforms", {}).getProperty (manifestPlatformKey, {});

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
    const auto outer = juce::JSON::parse (text);

    if (! outer.isObject() || textOf (outer, "format") != "orvek-update-1")
        return fail (error, notAManifest);

    const auto signedText = textOf (outer, "signed");
    juce::MemoryBlock signature;

    if (signedText.isEmpty() || ! decodeBase64 (textOf (outer, "signature"), signature))
        return fail (error, noSignature);

    // The signed bytes are the decoded text as UTF-8, up to a zero character if it holds one.
    const char* signedBytes = signedText.toRawUTF8();

    if (! verifyEd25519 (signature.getData(), signature.getSize(),
                         signedBytes, std::strlen (signedBytes), key))
        return fail (error, badSignature);

    const auto inner = juce::JSON::parse (signedText);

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
