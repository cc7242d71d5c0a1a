// Build tool: appends a zip archive with its trailer to the installer executable.
//   tornadisk_append_payload <installer> <zip> <output>
#include "platform/Payload.h"

#include <cstdio>
#include <sys/stat.h>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fputs ("usage: tornadisk_append_payload <installer> <zip> <output>\n", stderr);
        return 2;
    }

    const juce::File output (juce::String::fromUTF8 (argv[3]));
    if (! qv::platform::Payload::append (juce::File (juce::String::fromUTF8 (argv[1])), juce::File (juce::String::fromUTF8 (argv[2])), output)
        || ::chmod (output.getFullPathName().toRawUTF8(), 0755) != 0)
    {
        std::fprintf (stderr, "could not write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
