#pragma once

#include "app/MidiMapping.h"

namespace qv
{
/** How controls start, stop, query and clear MIDI learn for their target and read its bindings.
    The controller implements it; controls hold it as a pointer that may be null. Message thread. */
class MidiLearnHost
{
public:
    virtual ~MidiLearnHost() = default;

    /** Arms learn for the target (re-targets when already armed): the next suitable MIDI message
        is bound to it. Shows an INFO status asking for a control to be moved. */
    virtual void beginLearn (MidiTarget target) = 0;

    /** Disarms learn and discards a capture not yet taken, with an INFO status; nothing when idle. */
    virtual void cancelLearn() = 0;

    /** True while learn is armed for exactly this target (same kind and id). */
    virtual bool isLearning (MidiTarget target) const = 0;

    /** Removes every binding of the target, saves the MIDI settings and shows an INFO status. */
    virtual void clearMapping (MidiTarget target) = 0;

    /** The source texts of the target's bindings joined with ", "; empty when there is none. */
    virtual juce::String mappingSummary (MidiTarget target) const = 0;
};
} // namespace qv
