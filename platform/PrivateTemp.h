#pragma once

#include <juce_core/juce_core.h>

namespace qv::platform
{

/**
    The calling user's private temporary folder, "orvek-<user id>" in $TMPDIR (when that is an
    absolute path) or /tmp, for anything that is later started or trusted.

    The folder is created with mode 0700 in one step when missing. At every call it is checked:
    it must be a real folder (not a link), owned by the calling user, with mode 0700. A folder
    another user could have made or can write is refused, never repaired: the result is then
    the empty file and error says why. Ask again at each use instead of keeping the path.

    Any thread.
*/
juce::File privateTemporaryFolder (juce::String* error = nullptr);

/** The same below an explicit absolute base folder. */
juce::File privateTemporaryFolderIn (const juce::File& base, juce::String* error = nullptr);

} // namespace qv::platform
