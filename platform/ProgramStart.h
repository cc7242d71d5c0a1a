#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qv::platform
{

/** A program's arguments as text, or why they could not be taken. */
struct ProgramArguments
{
    juce::StringArray arguments;
    juce::String error;  // empty when every argument was taken

    bool ok() const noexcept { return error.isEmpty(); }
};

/** The arguments values[1] .. values[count - 1] (values[0] is the program's own path), each
    decoded strictly as UTF-8. An argument that is not valid UTF-8 is refused whole, never
    decoded leniently: the framework's own reading of the arguments takes the overlong form of
    "/" (C0 AF) for a separator, so a name would become a path. error then names the first such
    argument by its number and its text with every byte outside printable ASCII written as
    \xHH; arguments then holds only the arguments that were valid, for the caller to tell what
    kind of start was asked for (a command without a window, or an interactive one) and to do
    nothing else with them. Pure. */
ProgramArguments decodeArguments (int count, const char* const* values);

/** The arguments this process was started with, as decodeArguments takes them. Any thread once
    the framework's application has started. */
ProgramArguments programArguments();

/** Says why the arguments were refused: error on the standard error, and also in a warning box
    titled programName when inABox and a display is there (an interactive start, where the
    standard error may be seen by nobody). Then done is called: at once, or once the box is
    closed. Message thread. */
void sayArgumentsRefused (const ProgramArguments& refused, const juce::String& programName, bool inABox,
                          std::function<void()> done);

/** Has a write beyond the file-size limit (ulimit -f, RLIMIT_FSIZE) fail with EFBIG, which the
    writer reports, instead of the system ending the process with SIGXFSZ part-way through a
    write. Both programs call it first thing. Any thread. */
void ignoreFileSizeLimitSignal();

} // namespace qv::platform
