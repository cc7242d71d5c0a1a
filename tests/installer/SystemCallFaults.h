#pragma once

// Faults injected into the system calls by which the installer changes a folder's entries, as a
// tracer injects them: the test program's own definitions of rename, renameat, unlink, unlinkat,
// rmdir, remove and mkdir (KilledOperationsTest.cpp) ask the fault set here before they call the
// C library's, in this process and in the children it forks.

#include <juce_core/juce_core.h>

#include <functional>

namespace qv::setup::test
{
/** The calls a fault may fail. */
enum class SystemCall { rename, remove, makeFolder };

/** Given the call and the absolute path it changes (a rename's target; from is the file a rename
    moves there, empty for the other calls), an errno to fail it with, or 0 to let it run. */
using SystemCallFault = std::function<int (SystemCall, const juce::String& path, const juce::String& from)>;

/** The fault the calls ask; none while empty. */
inline SystemCallFault systemCallFault;

/** Sets a fault for its lifetime. */
class InjectedFault
{
public:
    explicit InjectedFault (SystemCallFault fault) { systemCallFault = std::move (fault); }
    ~InjectedFault() { systemCallFault = nullptr; }

    InjectedFault (const InjectedFault&) = delete;
    InjectedFault& operator= (const InjectedFault&) = delete;
};

/** A fault that refuses to remove (or rename over) anything at the given files, as for
    immutable files (EPERM). */
inline SystemCallFault immutable (const juce::Array<juce::File>& files)
{
    return [files] (SystemCall call, const juce::String& path, const juce::String&)
    {
        return call != SystemCall::makeFolder && files.contains (juce::File (path)) ? EPERM : 0;
    };
}
} // namespace qv::setup::test
