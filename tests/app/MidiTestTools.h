#pragma once

#include "app/MidiMapping.h"

namespace qv::test
{
/** A mapping from its fields, in the order a reader names them. */
inline MidiMapping mapping (MidiSourceKind source, int channel, int number, MidiTarget target,
                            MidiCcMode mode = MidiCcMode::Absolute, bool invert = false)
{
    MidiMapping m;
    m.source = source;
    m.channel = channel;
    m.number = number;
    m.mode = mode;
    m.target = target;
    m.invert = invert;
    return m;
}
} // namespace qv::test
