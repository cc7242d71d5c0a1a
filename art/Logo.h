#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qv
{
/** Adds a closed triangular arrowhead at angle (radians clockwise from twelve o'clock) on the circle
    (centre, radius), pointing along the tangent: clockwise for direction +1, counter-clockwise for -1. */
void addArrowHead (juce::Path& path, juce::Point<float> centre, float radius, float angle, float direction,
                   float size);

/** An arc from startAngle to endAngle with an arrowhead at each end and a hard shadow. */
void drawCurvedArrow (juce::Graphics&, juce::Point<float> centre, float radius, float startAngle,
                      float endAngle, float thickness, juce::Colour colour);

/** The program's logo in the largest square centred in area; nothing outside its rounded square is touched. */
void drawLogo (juce::Graphics&, juce::Rectangle<float> area);

/** A size x size image, transparent outside the logo. */
juce::Image renderLogoImage (int size);
} // namespace qv
