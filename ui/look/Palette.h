#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qv
{
/** The named colours every view, the look and feel and the installer draw with. Header-only so that
    any program can share it without linking the look library. */
namespace Palette
{
inline const juce::Colour ink           { 0xff0a0a0au };  // dark ink on accent and light surfaces
inline const juce::Colour alertRed      { 0xffff4d4du };  // error and overload red
inline const juce::Colour black         { 0xff000000u };
inline const juce::Colour accent        { 0xffffd21fu };  // accent yellow, deck A
inline const juce::Colour paper         { 0xfff4efe3u };  // light cream
inline const juce::Colour textDim       { 0xff8a8478u };  // disabled text, ticks
inline const juce::Colour hotRed        { 0xffff2d43u };  // live and active marks
inline const juce::Colour stone         { 0xff6f6a60u };  // mid grey
inline const juce::Colour panel         { 0xff121212u };  // panels, cards, alert windows
inline const juce::Colour accentB       { 0xffff4f2eu };  // orange-red, deck B
inline const juce::Colour signalGreen   { 0xff9dff3cu };  // centre detent, ready lights
inline const juce::Colour well          { 0xff050505u };  // sunken wells and slots
inline const juce::Colour amber         { 0xffffa21au };  // MIDI-learn marks, warnings
inline const juce::Colour sand          { 0xffb3ad9fu };  // light grey-beige
inline const juce::Colour text          { 0xfff1ece1u };  // primary text
inline const juce::Colour textSoft      { 0xffc2bcaeu };  // secondary text, section labels
inline const juce::Colour window        { 0xff090909u };  // main window background
inline const juce::Colour outline       { 0xff262523u };  // 1 px outlines and rules
inline const juce::Colour bar           { 0xff0e0e0eu };  // status bar, top bar, waveform
inline const juce::Colour outlineStrong { 0xff2c2b29u };  // scheme outline, scroll bar thumbs
inline const juce::Colour button        { 0xff1c1c1bu };  // unlit button body
} // namespace Palette
} // namespace qv
