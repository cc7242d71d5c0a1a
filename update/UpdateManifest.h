#pragma once

#include "update/Ed25519.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace qv
{

/** A release as an update manifest offers it. */
struct UpdateRelease
{
    juce::String version, released, notes, file, url, sha256;
    juce::int64 size = 0;
};

/** The platform key read under "releases" and "platforms" of a manifest. */
inline constexpr const char* manifestPlatformKey = "linux-x64";

/**
    Checks an update manifest's format and Ed25519 signature and reads its
    release for this platform. Texts that are not strict JSON in valid UTF-8,
    above a megabyte or nested more than 32 levels deep are refused as they
    are read. Returns the release when every rule holds;
    otherwise returns nothing and writes a short diagnostic to error (which
    is left alone on success). Keeps no state; safe on any thread.
*/
std::optional<UpdateRelease> parseManifest (const juce::String& text,
                                            const Ed25519PublicKey& key,
                                            juce::String& error);

} // namespace qv
