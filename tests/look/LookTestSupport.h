#pragma once

// Helpers shared by the look tests: images to paint into, colour comparisons with a tolerance and
// synthetic mouse events.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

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

/** A synthetic mouse event on a component, at a point of its own, with the given buttons and keys;
    for a drag, pressed at `downAt`. */
inline juce::MouseEvent mouseEventOn (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods,
                                      std::optional<juce::Point<float>> downAt = std::nullopt)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, downAt.value_or (at), now, 1, false);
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
