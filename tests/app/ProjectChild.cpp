// Started by the project tests and killed by them with SIGKILL at random moments.
//   save <file>: saves two different large projects (full slices and mappings, four-bar patterns) to file in turn, for ever, and says
//   "written" on its standard output once the first is on disk.

#include "ProjectFixtures.h"

#include <iostream>

int main (int argc, char** argv)
{
    const juce::String command = argc > 1 ? argv[1] : "";

    if (command == "save" && argc > 2)
    {
        const juce::File file (juce::String::fromUTF8 (argv[2]));
        const qv::ProjectDocument documents[] = { qv::test::largeDocument (0, false), qv::test::largeDocument (1, false) };

        for (int i = 0, count = 0;; i ^= 1, ++count)
        {
            juce::String error;
            if (! qv::writeProject (file, documents[i], error))
            {
                std::cerr << error << std::endl;
                return 1;
            }

            if (count == 0)
                std::cout << "written" << std::endl;
        }
    }

    std::cerr << "usage: tornadisk_child_Project save <file>" << std::endl;
    return 2;
}
