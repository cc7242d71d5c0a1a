#pragma once

// Writes an update manifest the way the publishing tool does: the inner document signed with a
// test key, carried as a string in the outer one.

#include "tests/update/OpenSslSigner.h"
#include "update/UpdateManifest.h"

namespace qv::test
{
/** A signed manifest offering one release for this platform. */
inline juce::String signedManifest (const OpenSslSigner& signer, const UpdateRelease& offered)
{
    auto* release = new juce::DynamicObject();
    release->setProperty ("version", offered.version);
    release->setProperty ("released", offered.released);
    release->setProperty ("notes", offered.notes);
    release->setProperty ("file", offered.file);
    release->setProperty ("url", offered.url);
    release->setProperty ("size", offered.size);
    release->setProperty ("sha256", offered.sha256);

    auto* releases = new juce::DynamicObject();
    releases->setProperty (manifestPlatformKey, juce::var (release));

    auto* inner = new juce::DynamicObject();
    inner->setProperty ("app", "tornadisk");
    inner->setProperty ("releases", juce::var (releases));
    const auto innerText = juce::JSON::toString (juce::var (inner), true);

    auto* outer = new juce::DynamicObject();
    outer->setProperty ("format", "orvek-update-1");
    outer->setProperty ("signed", innerText);
    outer->setProperty ("signature", toBase64 (signer.sign (innerText)));
    return juce::JSON::toString (juce::var (outer));
}

/** The Base64 text of a signer's public key, as the update manager's configuration takes it. */
inline juce::String publicKeyText (const OpenSslSigner& signer)
{
    const auto spki = signer.subjectPublicKeyInfo();
    return toBase64 (spki.getData(), spki.getSize());
}
} // namespace qv::test
