#pragma once

#include "patterns/ScratchPattern.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace qv
{

/** x with 17 significant digits, full stop as decimal separator, whatever the locale,
    so the number reads back unchanged. */
juce::String doubleToText (double x);

/** Reads a number stored either as a number or as text; gives fallback for a missing,
    unreadable or non-finite value. Text is read from its start: "0.5x" gives 0.5. */
double varToDouble (const juce::var& value, double fallback);

/** The "Pattern" tree of a pattern, one "Event" child per event. */
juce::ValueTree patternToValueTree (const ScratchPattern& pattern);

/** Reads a "Pattern" tree; every missing or bad value gets its default and its clamp, and
    events without a positive duration or with unusable positions are left out. */
ScratchPattern patternFromValueTree (const juce::ValueTree& tree);

} // namespace qv
