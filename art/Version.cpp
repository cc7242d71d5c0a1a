#include "art/Version.h"

namespace qv
{
juce::String programVersion()
{
    // The build's only reader of the project's version.
    return TORNADISK_VERSION;
}

juce::String programVersionLabel()
{
    return "v" + programVersion();
}
} // namespace qv
