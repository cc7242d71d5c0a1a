/*
 * Turns the raw arguments the framework kept into strictly decoded UTF-8 text, reports a refusal,
 * and has SIGXFSZ ignored. decodeArguments is pure; programArguments feeds it the framework's
 * count and values.
 */
#include "platform/ProgramStart.h"

#include "platform/AlertBoxes.h"
#include "platform/Files.h"
#include "platform/JsonText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace juce
{
// The process's arguments as main received them, which JUCE's start keeps (juce_core).
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace qv::platform
{
ProgramArguments decodeArguments (int count, const char* const* values)
{
    ProgramArguments result;
    // Starting at 1 skips the program's path, and a null entry ends the loop even when count is
    // larger.
    for (int i = 1; i < count && values != nullptr && values[i] != nullptr; ++i)
    {
        const auto text = decodeUtf8Text (values[i], std::strlen (values[i]));
        // Only the first bad argument is named: with "a", bad, "b", bad, arguments holds a and b
        // and error names argument 2.
        if (text)
            result.arguments.add (*text);
        else if (result.error.isEmpty())
            result.error = "Argument " + juce::String (i) + " is not valid UTF-8 text: \"" + escapedBytes (values[i])
                         + "\". Names and paths are read only as UTF-8, so nothing was done.";
    }
    return result;
}

ProgramArguments programArguments()
{
    return decodeArguments (juce::juce_argc, juce::juce_argv);
}

void sayArgumentsRefused (const ProgramArguments& refused, const juce::String& programName, bool inABox,
                          std::function<void()> done)
{
    // The error goes to standard error first, so it is shown even when no box can be.
    std::fprintf (stderr, "%s\n", refused.error.toRawUTF8());
    std::fflush (stderr);

    // Without a primary display done runs at once, before this function returns.
    if (! inABox || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        done();
        return;
    }

    showAlertBox (juce::MessageBoxOptions()
                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                      .withTitle (programName)
                      .withMessage (refused.error)
                      .withButton ("OK"),
                  [done = std::move (done)] (int) { done(); });
}

void ignoreFileSizeLimitSignal()
{
    // The zero initialisation leaves sa_flags at 0.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    ::sigaction (SIGXFSZ, &ignore, nullptr);
}

} // namespace qv::platform
