/*
 * Drawing helpers for panels, wells, headings, tape labels and halftone dots, plus the one
 * text-fitting rule used for captions. Text fitting works in layers. wrapLines breaks text at line
 * breaks and blanks. fitLines shrinks the font in half-pixel steps until linesFit accepts the
 * lines or the smallest height is reached, then cuts what is left with cutWithDots and
 * endWithDots. drawLines draws the result, and drawFittedLines does both steps. The fitting
 * functions only measure with the given font and touch no graphics state.
 */
#include "art/Paint.h"

#include "art/Typefaces.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace qv
{
namespace
{
juce::Rectangle<float> hairlineBounds (juce::Rectangle<float> area)
{
    // Moving half a pixel in from each edge puts a 1 px stroke on pixel centres inside the area.
    // Width and height never go below zero.
    return { area.getX() + 0.5f, area.getY() + 0.5f,
             std::max (area.getWidth() - 1.0f, 0.0f), std::max (area.getHeight() - 1.0f, 0.0f) };
}

// Each end of the tape is a zigzag of five steps, each a fifth of the height. Steps 0, 2 and 4 dip
// 2.5 px inwards at their middle, so for a height of 20 the dips are 2, 10 and 18 px below the
// top. The left end is walked from bottom to top, so the outline stays one closed loop.
juce::Path tapeOutline (juce::Rectangle<float> area)
{
    const auto x = area.getX(), y = area.getY();
    const auto right = area.getRight(), bottom = area.getBottom();
    const auto u = area.getHeight() / 5.0f;
    constexpr float notchDepth = 2.5f;

    juce::Path p;
    p.startNewSubPath (x, y);
    p.lineTo (right, y);

    for (int i = 0; i < 5; ++i)
    {
        const auto n = (i % 2 == 0) ? notchDepth : 0.0f;
        p.lineTo (right - n, y + (static_cast<float> (i) + 0.5f) * u);
        p.lineTo (right, y + static_cast<float> (i + 1) * u);
    }

    p.lineTo (x, bottom);

    for (int i = 4; i >= 0; --i)
    {
        const auto n = (i % 2 == 0) ? notchDepth : 0.0f;
        p.lineTo (x + n, y + (static_cast<float> (i) + 0.5f) * u);
        p.lineTo (x, y + static_cast<float> (i) * u);
    }

    p.closeSubPath();
    return p;
}
} // namespace

void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour fill, float cornerRadius)
{
    g.setColour (fill);
    g.fillRoundedRectangle (area, cornerRadius);

    g.setColour (Palette::outline);
    g.drawRoundedRectangle (hairlineBounds (area), cornerRadius, 1.0f);

    // The highlight spans only the straight part of the top edge between the corner arcs. It is
    // skipped when the corners take the whole width.
    const auto left = area.getX() + cornerRadius;
    const auto right = area.getRight() - cornerRadius;

    if (right > left)
    {
        // Truncating to a whole pixel puts the one-pixel highlight on a pixel row just below the
        // top edge.
        const auto top = static_cast<float> (static_cast<int> (area.getY()));
        g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x09)));
        g.fillRect (juce::Rectangle<float> (left, top + 1.0f, right - left, 1.0f));
    }
}

void drawWell (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    g.setColour (Palette::well);
    g.fillRoundedRectangle (area, cornerRadius);

    g.setColour (juce::Colour (0xff1f1e1cu));
    g.drawRoundedRectangle (hairlineBounds (area), cornerRadius, 1.0f);
}

namespace
{
const juce::String dots ("...");

/** The longest start of text that fits width with "..." after it (blanks before the dots
    dropped); empty when not even the dots fit. */
juce::String cutWithDots (const juce::String& text, const juce::Font& font, float width)
{
    const auto cutAt = [&] (int n) { return text.substring (0, n).trimEnd() + dots; };
    if (font.getStringWidthFloat (dots) > width)
        return {};

    // A longer start is never narrower.
    int fits = 0, tooLong = text.length() + 1;
    // This is a binary search over the number of characters kept. fits always holds a count that
    // fits (0 does, since the dots alone were checked), and tooLong never does. For "Hello" the
    // search starts at 0 and 6, tries 3, then 4 or 1, and so on. Counts up to the whole length are
    // tried, so a text that fits with the dots keeps every character.
    while (tooLong - fits > 1)
    {
        const auto middle = (fits + tooLong) / 2;
        if (font.getStringWidthFloat (cutAt (middle)) <= width)
            fits = middle;
        else
            tooLong = middle;
    }
    return cutAt (fits);
}

/** A line that goes on beyond what is shown: whole words left out from its end until it fits
    with "..." after it, then, for a single word, its characters. */
juce::String endWithDots (juce::String line, const juce::Font& font, float width)
{
    line = line.trimEnd();
    // Words are dropped from the end while the line still has a blank and is too wide with the
    // dots. A lone word, or a line that still does not fit, is then cut by characters.
    while (line.containsChar (' ') && font.getStringWidthFloat (line + dots) > width)
        line = line.upToLastOccurrenceOf (" ", false, false).trimEnd();
    return cutWithDots (line, font, width);
}

bool linesFit (const std::vector<juce::String>& lines, const juce::Font& font, juce::Rectangle<float> area)
{
    // The height test comes first, since it needs no measuring.
    if (static_cast<float> (lines.size()) * font.getHeight() > area.getHeight())
        return false;
    return std::all_of (lines.begin(), lines.end(),
                        [&] (const juce::String& line) { return font.getStringWidthFloat (line) <= area.getWidth(); });
}
} // namespace

std::vector<juce::String> wrapLines (const juce::String& text, const juce::Font& font, float width)
{
    std::vector<juce::String> lines;
    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        // Words with the blanks after them, so that runs of blanks inside a line stay as written.
        juce::String line;
        // Each word carries the blanks after it. Blanks at the start of a paragraph form a word of
        // their own, which joins the first line without a break.
        for (auto start = 0; start < paragraph.length();)
        {
            auto end = start;
            while (end < paragraph.length() && paragraph[end] != ' ')
                ++end;
            while (end < paragraph.length() && paragraph[end] == ' ')
                ++end;
            const auto word = paragraph.substring (start, end);
            start = end;

            // A break comes only when the line already holds a visible word, so a word wider than
            // the width gets a line to itself rather than an empty line before it. Trailing blanks
            // are left out of the measurement.
            if (line.trimEnd().isNotEmpty() && font.getStringWidthFloat ((line + word).trimEnd()) > width)
            {
                lines.push_back (line.trimEnd());
                line.clear();
            }
            line += word;
        }
        // An empty paragraph still pushes an empty line, so blank lines in the text are kept.
        lines.push_back (line.trimEnd());
    }
    return lines;
}

juce::String fitTextToWidth (const juce::String& text, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat (text) <= width)
        return text;
    return cutWithDots (text, font, width);
}

FittedLines fitLines (const juce::String& text, const juce::Font& font, float smallestHeight, juce::Rectangle<float> area)
{
    FittedLines fitted { font, {} };
    auto lines = wrapLines (text, fitted.font, area.getWidth());
    // Each pass shrinks the font by 0.5 px while the next height stays at or above smallestHeight.
    // From 13 down to 10, that is at most seven heights (13, 12.5, … 10), each one rewrapped.
    while (! linesFit (lines, fitted.font, area) && fitted.font.getHeight() - 0.5f >= smallestHeight)
    {
        fitted.font = fitted.font.withHeight (fitted.font.getHeight() - 0.5f);
        lines = wrapLines (text, fitted.font, area.getWidth());
    }

    // As small as allowed and still too much: the last line there is room for ends with dots, and
    // so does a word wider than its line.
    const auto lineHeight = fitted.font.getHeight();
    // room counts the whole lines the area holds. A height of 25 with 10 px lines gives 2, so a
    // third line is dropped and the second ends with dots. A line taller than the area gives no
    // lines.
    const auto room = static_cast<size_t> (std::max (0.0f, std::floor (area.getHeight() / lineHeight)));
    const auto cut = lines.size() > room;
    lines.resize (std::min (lines.size(), room));
    for (auto& line : lines)
        line = cut && &line == &lines.back() ? endWithDots (line, fitted.font, area.getWidth())
                                             : fitTextToWidth (line, fitted.font, area.getWidth());

    // The block of lines is centred vertically, which splits any leftover fraction of a line above
    // and below it.
    auto y = area.getY() + (area.getHeight() - lineHeight * static_cast<float> (lines.size())) / 2.0f;
    for (const auto& line : lines)
    {
        fitted.lines.push_back ({ line, { area.getX(), y, area.getWidth(), lineHeight } });
        y += lineHeight;
    }
    return fitted;
}

void drawLines (juce::Graphics& g, const FittedLines& fitted, juce::Justification horizontal)
{
    g.setFont (fitted.font);
    // Only the caller's horizontal flags are kept; vertical centring within each line box always
    // applies.
    const auto justification = juce::Justification (horizontal.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);
    for (const auto& line : fitted.lines)
        g.drawText (line.text, line.box, justification, false);
}

FittedLines drawFittedLines (juce::Graphics& g, const juce::String& text, const juce::Font& font, float smallestHeight,
                             juce::Rectangle<float> area, juce::Justification horizontal)
{
    auto fitted = fitLines (text, font, smallestHeight, area);
    drawLines (g, fitted, horizontal);
    return fitted;
}

int textWidth (const juce::Font& font, const juce::String& text)
{
    // The width is rounded up so that a box of this width never clips the text.
    return static_cast<int> (std::ceil (font.getStringWidthFloat (text)));
}

juce::Font sectionLabelFont()
{
    return makeFont (TypefaceSlot::uiBold, 13.0f * uiFaceScale).withExtraKerningFactor (0.12f);
}

void drawSectionLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                       juce::Justification justification)
{
    g.setColour (Palette::textSoft);
    drawFittedLines (g, text.toUpperCase(), sectionLabelFont(), smallestSectionLabelHeight, area.toFloat(), justification);
}

void drawHeading (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& badge,
                  const juce::String& title, juce::Colour badgeColour)
{
    auto x = area.getX();
    auto w = area.getWidth();
    const auto y = area.getY();
    const auto h = area.getHeight();

    if (badge.isNotEmpty())
    {
        // The badge box is 4 px wider than its height, but never wider than the area.
        const auto side = std::min (w, h + 4);
        g.setColour (badgeColour);
        g.fillRect (x, y, side, h);

        g.setColour (Palette::ink);
        g.setFont (makeFont (TypefaceSlot::display, 0.62f * static_cast<float> (h)));
        g.drawText (badge, juce::Rectangle<float> (static_cast<float> (x), static_cast<float> (y) + 0.5f,
                                                   static_cast<float> (side), static_cast<float> (h)),
                    juce::Justification::centred, false);

        x += side;
        w -= side;
        // Each gap is capped by the width left, so w never goes negative here.
        const auto gap = std::min (w, 8);
        x += gap;
        w -= gap;
    }

    const auto font = makeFont (TypefaceSlot::uiBold, static_cast<float> (h) * 0.86f * uiFaceScale)
                          .withExtraKerningFactor (0.16f);
    const auto upperTitle = title.toUpperCase();
    // The title's box is its measured width plus 2 px, capped at the remaining width; the rule
    // starts after it.
    const auto measured = static_cast<int> (std::ceil (font.getStringWidthFloat (upperTitle))) + 2;
    const auto titleWidth = std::min (w, measured);

    g.setColour (Palette::text);
    g.setFont (font);
    g.drawText (upperTitle, juce::Rectangle<int> (x, y, titleWidth, h), juce::Justification::centredLeft, false);
    w -= titleWidth;

    const auto gap = std::min (w, 10);
    w -= gap;

    // Take a 300 by 20 area with a badge: the badge takes 24 px and the gap 8, leaving 268. A 100
    // px title leaves 168, and after the 10 px gap a 158 px rule is drawn at row y + 9. A rule of
    // 8 px or less is left out.
    if (w > 8)
    {
        g.setColour (Palette::outline);
        g.fillRect (x + titleWidth + gap, y + (h - 1) / 2, w, 1);
    }
}

void fillHalftone (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float spacing,
                   juce::Point<float> from, juce::Point<float> to, float strength)
{
    juce::Path dots;
    // Every dot is gathered into one path so the field is filled with a single call; an area with
    // no dots draws nothing.
    forEachHalftoneDot (area, spacing, from, to, strength, [&dots] (juce::Point<float> centre, float radius)
    {
        dots.addEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
    });

    if (dots.isEmpty())
        return;

    g.setColour (colour);
    g.fillPath (dots);
}

void drawTapeLabel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, float angle)
{
    juce::Graphics::ScopedSaveState saved (g);
    // The saved state restores the transform when the function returns, so the rotation applies
    // only to this label.
    g.addTransform (juce::AffineTransform::rotation (angle, area.getCentreX(), area.getCentreY()));

    const auto outline = tapeOutline (area);

    g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x59)));
    // The shadow is the same outline offset 1 px right and 1.5 px down, drawn before the tape.
    g.fillPath (outline, juce::AffineTransform::translation (1.0f, 1.5f));

    g.setColour (juce::Colour (0xffe9dfc3u));
    g.fillPath (outline);

    g.setColour (Palette::ink);
    g.setFont (makeFont (TypefaceSlot::marker, 0.62f * area.getHeight()));
    const juce::Rectangle<int> textArea (juce::roundToInt (area.getX() + 5.0f),
                                         juce::roundToInt (area.getY() + 1.0f),
                                         juce::roundToInt (std::max (area.getWidth() - 10.0f, 0.0f)),
                                         juce::roundToInt (std::max (area.getHeight() - 2.0f, 0.0f)));
    // The text is inset 5 px at each end and 1 px at top and bottom. It is kept to one line and
    // may be squeezed horizontally to 0.7 of its width before it is cut.
    g.drawFittedText (text, textArea, juce::Justification::centred, 1, 0.7f);
}
} // namespace qv
