#pragma once

#include <juce_core/juce_core.h>

namespace qv::setup
{

/** True for a relative path made of plain names joined by "/": no "..", ".", empty name,
    backslash or leading "/". Paths from "install.xml" and payload entry names must be plain
    before they reach a copy or a delete. */
bool isPlainRelativePath (const juce::String& path);

/** folder joined with path when path is plain and nothing that exists on the way below folder
    (the end included) is a symbolic link; otherwise the empty file. */
juce::File childWithoutLinks (const juce::File& folder, const juce::String& path);

} // namespace qv::setup
