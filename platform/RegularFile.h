#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qv::platform
{
/** Opens a file for reading only when it is a regular file: a FIFO, device or socket named
    like one is refused at once instead of blocking in the open or in the first read. Null when
    the file is missing, not regular or unreadable. Any thread. */
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);

/** True when the path names an existing regular file (symbolic links followed). */
bool isRegularFile (const juce::File& file);
} // namespace qv::platform
