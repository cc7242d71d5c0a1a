#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace qv
{
/** The nine embedded faces, each in a fixed slot named for its role. */
enum class TypefaceSlot : int
{
    uiSemiBold = 0,  // Barlow Condensed SemiBold: tooltips, card body text
    uiBold,          // Barlow Condensed Bold: the main interface face
    mono,            // Space Mono Regular: values, times, numbers
    monoBold,        // Space Mono Bold: bold numbers
    marker,          // Permanent Marker: hand-lettered texts
    graffiti,        // Sedgwick Ave Display: the wordmark
    display,         // Bungee: big display texts
    script,          // Lobster: the midnight-script record label
    flourish         // Great Vibes: the brushed-gold record label
};

inline constexpr int typefaceSlotCount = 9;

/** The two interface faces are drawn at their nominal size times this (13 -> 14.04 px). */
inline constexpr float uiFaceScale = 1.08f;

using TypefaceSet = std::array<juce::Typeface::Ptr, typefaceSlotCount>;

/** The typeface set, built from the embedded font files on the first call (safe from any thread) and
    kept until the program exits. A slot is null when its font file could not be turned into a face. */
const TypefaceSet& getTypefaces();

/** A fresh set of the nine faces made from the embedded font files, each drawing the characters
    its file lacks with installed faces (FallbackTypeface); getTypefaces builds its set with it. */
TypefaceSet createTypefaceSet();

/** The face in one slot of the set (may be null). */
const juce::Typeface::Ptr& typefaceFor (TypefaceSlot slot);

/** A font of the given face and height; the default sans-serif face when the face is null. */
juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);

/** makeFont for a slot of the typeface set. */
juce::Font makeFont (TypefaceSlot slot, float height);
} // namespace qv
