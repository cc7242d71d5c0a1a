#pragma once

#include <juce_core/juce_core.h>

namespace qv
{

/**
    Decodes Base64 written in the standard or the URL-safe alphabet (mixable),
    with or without "=" padding; white space is skipped anywhere.

    The output is emptied first. Returns true when the whole text is
    acceptable; on failure the output holds whatever was decoded before the
    fault and should be ignored.
*/
bool decodeBase64 (const juce::String& text, juce::MemoryBlock& output);

} // namespace qv
