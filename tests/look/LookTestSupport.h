#pragma once

// Helpers shared by the look tests: images to paint into and colour comparisons with a tolerance.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace qv::test
{
inline juce::Image blankImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

inline ::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
}

/** The pixel at a point given in floating coordinates (truncated). */
inline juce::Colour pixelAt (const juce::Image& image, float x, float y)
{
    return image.getPixelAt (static_cast<int> (x), static_cast<int> (y));
}

/** Paints a component (and its children) into an image of its size. */
inline juce::Image paintComponent (juce::Component& c)
{
    auto image = blankImage (std::max (c.getWidth(), 1), std::max (c.getHeight(), 1));
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}
} // namespace qv::test
