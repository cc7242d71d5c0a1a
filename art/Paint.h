#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <vector>

namespace qv
{
/** A raised panel: fill, 1 px outline and a faint highlight along the top edge. */
void drawPanel (juce::Graphics&, juce::Rectangle<float> area, juce::Colour fill, float cornerRadius);

/** A sunken well. */
void drawWell (juce::Graphics&, juce::Rectangle<float> area, float cornerRadius);

/** A one-line text fitted to a width in a font: the whole text when it fits, else as many of its
    first characters as fit before "..." (blanks before the dots dropped), so that the whole stays
    within the width; empty when not even "..." fits. */
juce::String fitTextToWidth (const juce::String& text, const juce::Font& font, float width);

/** The whole pixels a one-line text takes in a font (its width rounded up). */
int textWidth (const juce::Font& font, const juce::String& text);

/** The font of the section captions. */
juce::Font sectionLabelFont();

/** A text set in lines inside an area: the font it fits in and each line with its box. The boxes
    are one font height each, stacked without overlap and centred vertically in the area. */
struct FittedLines
{
    struct Line
    {
        juce::String text;
        juce::Rectangle<float> box;
    };

    juce::Font font;
    std::vector<Line> lines;
};

/** Text broken into lines at its line breaks and at blanks, never inside a word, as fitLines
    breaks it: a word wider than the width stands alone on a line wider than the width. Pure. */
std::vector<juce::String> wrapLines (const juce::String& text, const juce::Font& font, float width);

/** The one rule for text that may not fit its area: the text is broken into lines at its line
    breaks and blanks, never inside a word, in the font or, when the lines do not fit the area
    (too many for its height, or a word wider than its width), in the largest font height down to
    smallestHeight (steps of 0.5 px) at which they do. When even that is too much, the lines there
    is room for are kept, the last of them ends with "..." (whole words left out before a word is
    cut), and a word wider than its line is cut and ends with "...". Nothing reaches past the
    area. Pure. */
FittedLines fitLines (const juce::String& text, const juce::Font& font, float smallestHeight, juce::Rectangle<float> area);

/** Draws fitted lines, each in its box with the given horizontal justification. */
void drawLines (juce::Graphics&, const FittedLines& fitted, juce::Justification horizontal);

/** Fits text to an area (fitLines) and draws it there (drawLines); returns what it drew. */
FittedLines drawFittedLines (juce::Graphics&, const juce::String& text, const juce::Font& font, float smallestHeight,
                             juce::Rectangle<float> area, juce::Justification horizontal);

/** A small upper-case section caption in sectionLabelFont, fitted to its area (fitLines), smaller
    down to smallestSectionLabelHeight, then cut with "...". */
inline constexpr float smallestSectionLabelHeight = 10.0f;
void drawSectionLabel (juce::Graphics&, const juce::String& text, juce::Rectangle<int> area,
                       juce::Justification justification);

/** A numbered heading: a badge box (skipped when badge is empty), the title and a rule to the right edge. */
void drawHeading (juce::Graphics&, juce::Rectangle<int> area, const juce::String& badge,
                  const juce::String& title, juce::Colour badgeColour);

/** A hexagonal field of dots whose radius shrinks from `from` towards `to`, filled as one path. */
void fillHalftone (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour, float spacing,
                   juce::Point<float> from, juce::Point<float> to, float strength);

/** A strip of masking tape with hand-lettered text, rotated by angle (radians) about its centre. */
void drawTapeLabel (juce::Graphics&, juce::Rectangle<float> area, const juce::String& text, float angle);

/** Calls visit (centre, radius) for every dot fillHalftone draws, row by row, left to right. */
template <typename Visitor>
void forEachHalftoneDot (juce::Rectangle<float> area, float spacing, juce::Point<float> from,
                         juce::Point<float> to, float strength, Visitor&& visit)
{
    spacing = std::max (spacing, 2.0f);
    strength = std::clamp (strength, 0.0f, 1.0f);
    const auto half = spacing * 0.5f;
    const auto maxRadius = spacing * 0.48f * strength;
    const auto d = to - from;
    const auto lengthSquared = std::max (d.x * d.x + d.y * d.y, 1.0f);
    const auto rowStep = 0.866f * spacing;

    for (int row = 0;; ++row)
    {
        const auto y = area.getY() + half + static_cast<float> (row) * rowStep;
        if (! (y < area.getBottom()))
            break;

        const auto x0 = area.getX() + half + ((row & 1) != 0 ? half : 0.0f);

        for (int column = 0;; ++column)
        {
            const auto x = x0 + static_cast<float> (column) * spacing;
            if (! (x < area.getRight()))
                break;

            const auto t = std::clamp (((x - from.x) * d.x + (y - from.y) * d.y) / lengthSquared, 0.0f, 1.0f);
            const auto radius = (1.0f - t) * maxRadius;

            if (radius > 0.25f)
                visit (juce::Point<float> (x, y), radius);
        }
    }
}
} // namespace qv
