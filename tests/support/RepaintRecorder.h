#pragma once

// Collects the areas a component tree repaints, as a window's peer would: set on the top
// component as its cached image (and the component made visible), every repaint in the tree
// reaches it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv::test
{
struct RepaintRecorder : juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::RectangleList<int>& areas) : dirty (areas) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override  { dirty.add ({ 0, 0, 1 << 16, 1 << 16 }); return true; }
    bool invalidate (const juce::Rectangle<int>& area) override  { dirty.add (area); return true; }
    void releaseResources() override {}

    juce::RectangleList<int>& dirty;
};
} // namespace qv::test
