/*
 * Draws the program's logo: a dark rounded square with a halftone wash, a tilted record image with
 * light reflections on its vinyl, a curved double-headed arrow over it, a small knob and an accent
 * outline. drawLogo sizes everything from the square's side, so the logo scales with any area.
 * renderLogoImage draws it into a fresh transparent image. drawRecord and drawLightArcs share the
 * record's centre and radius, and the arcs are drawn after the record so that they lie on top of
 * it. The arrow helpers can also be used on their own.
 */
#include "art/Logo.h"

#include "art/Paint.h"
#include "art/RecordArt.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv
{
namespace
{
/** One light reflection on the vinyl, in units of the record's radius. */
struct LightArc
{
    // Offsets and radius are multiples of the record's radius. start and sweep are radians as
    // addCentredArc takes them, and alpha is clamped to 0..1 when drawn.
    float dx, dy, radius, start, sweep, alpha;
};

constexpr std::array<LightArc, 6> lightArcs {{
    { -0.55f,  0.1f,  1.05f, 0.1f,  0.55f, 0.55f },
    { -0.4f,  -0.2f,  0.95f, 0.55f, 0.35f, 0.4f },
    {  0.6f,   0.35f, 1.15f, 3.7f,  0.45f, 0.5f },
    {  0.3f,  -0.65f, 0.9f,  2.2f,  0.4f,  0.35f },
    { -0.15f,  0.7f,  1.2f,  5.4f,  0.3f,  0.45f },
    {  0.7f,  -0.1f,  1.0f,  4.3f,  0.25f, 0.3f },
}};

juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
{
    // angle is in radians clockwise from twelve o'clock, with y growing downwards; angle 0 gives
    // the point one radius above the centre.
    return centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * radius;
}

juce::Rectangle<float> circleBounds (juce::Point<float> centre, float radius)
{
    return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
}

void drawRecord (juce::Graphics& g, juce::Point<float> c, float side, float recordRadius)
{
    const auto record = circleBounds (c, recordRadius);
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The record image is rendered at physical pixel size. A radius of 35.5 at scale 2 gives 142
    // px, and scales below 1 count as 1.
    auto imageSize = juce::roundToInt (2.0f * recordRadius * std::max (pixelScale, 1.0f));
    // Every size under 9, including zero and negative ones, becomes 8.
    if (imageSize < 9)
        imageSize = 8;

    const RecordLook look { ClassicBlack, GraffitiLabel };

    juce::Graphics::ScopedSaveState saved (g);
    // The rotation about the centre turns the shadow and the record together.
    g.addTransform (juce::AffineTransform::rotation (-0.42f, c.x, c.y));

    g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x8c)));
    // The shadow is the same disc shifted right and down. It is drawn before the record, so the
    // record covers most of it.
    g.fillEllipse (record.translated (0.018f * side, 0.026f * side));

    g.setOpacity (1.0f);
    g.drawImage (renderRecordImage (imageSize, 1.0f, 0, look, {}), record);
    g.drawImage (renderSheenImage (imageSize, look), record);
}

void drawLightArcs (juce::Graphics& g, juce::Point<float> c, float side, float recordRadius)
{
    const auto diameter = 2.0f * recordRadius;

    juce::Graphics::ScopedSaveState saved (g);
    juce::Path vinylOnly;
    // The outer disc is pulled in slightly so the arcs stay off the rim. With even-odd winding the
    // inner disc is cut out, leaving a ring.
    vinylOnly.addEllipse (circleBounds (c, recordRadius).reduced (0.02f * recordRadius));
    vinylOnly.addEllipse (circleBounds (c, 0.355f * diameter * 0.5f));
    vinylOnly.setUsingNonZeroWinding (false);
    g.reduceClipRegion (vinylOnly);

    // The stroke width follows the logo's side but never drops below 0.6 px.
    const juce::PathStrokeType stroke (std::max (0.0045f * side, 0.6f), juce::PathStrokeType::mitered,
                                       juce::PathStrokeType::butt);

    for (const auto& arc : lightArcs)
    {
        const auto centre = c + juce::Point<float> (arc.dx, arc.dy) * recordRadius;
        const auto radius = arc.radius * recordRadius;
        juce::Path path;
        // Each arc's circle is offset from the record's centre, so the ring clip trims it to
        // curved highlights across the vinyl.
        path.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, arc.start, arc.start + arc.sweep, true);

        const auto alpha = juce::roundToInt (255.0f * std::clamp (arc.alpha, 0.0f, 1.0f));
        g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (alpha)));
        g.strokePath (path, stroke);
    }
}
} // namespace

void addArrowHead (juce::Path& path, juce::Point<float> centre, float radius, float angle, float direction,
                   float size)
{
    const auto s = std::sin (angle);
    const auto c = std::cos (angle);
    const auto p = centre + juce::Point<float> (s, -c) * radius;
    // (c, s) is the clockwise tangent at angle; at angle 0 it points right along the top of the
    // circle. Multiplying by direction reverses it for -1.
    const auto tangent = juce::Point<float> (c, s) * direction;
    const juce::Point<float> radial (s, -c);

    // The tip reaches 1.7 sizes ahead of the point on the circle. The base sits 0.4 sizes behind
    // it and is 2.5 sizes wide across the radius.
    const auto tip = p + tangent * (1.7f * size);
    const auto base = p - tangent * (0.4f * size);

    path.addTriangle (tip, base + radial * (1.25f * size), base - radial * (1.25f * size));
}

void drawCurvedArrow (juce::Graphics& g, juce::Point<float> centre, float radius, float startAngle,
                      float endAngle, float thickness, juce::Colour colour)
{
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, startAngle, endAngle, true);

    juce::Path heads;
    // The end head points clockwise and the start head counter-clockwise, so both point away from
    // the arc's middle.
    addArrowHead (heads, centre, radius, endAngle, 1.0f, thickness);
    addArrowHead (heads, centre, radius, startAngle, -1.0f, thickness);

    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    const auto shadowOffset = juce::AffineTransform::translation (0.35f * thickness, 0.45f * thickness);

    // The shadow is the same shapes offset right and down. It goes first so the coloured arrow
    // covers it.
    g.setColour (juce::Colours::black);
    g.strokePath (arc, stroke, shadowOffset);
    g.fillPath (heads, shadowOffset);

    g.setColour (colour);
    g.strokePath (arc, stroke);
    g.fillPath (heads);
}

void drawLogo (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto side = std::min (area.getWidth(), area.getHeight());
    const auto square = juce::Rectangle<float> (side, side).withCentre (area.getCentre());
    const auto corner = 0.19f * side;

    juce::Graphics::ScopedSaveState saved (g);
    juce::Path rounded;
    // The corner radius is capped at half the side so that the rounded rectangle stays valid.
    rounded.addRoundedRectangle (square, std::min (corner, side * 0.5f));
    // This clip keeps every later step, including the record and the arrow, inside the rounded
    // square.
    g.reduceClipRegion (rounded);

    g.setColour (Palette::ink);
    g.fillRect (square);

    // The dots shrink from the bottom-left corner towards the centre.
    fillHalftone (g, square, juce::Colour (0xff2a2924u), 0.035f * side, square.getBottomLeft(), square.getCentre(),
                  1.0f);

    const auto recordRadius = 0.355f * side;
    const auto c = square.getCentre() + juce::Point<float> (0.0f, 0.01f * side);

    drawRecord (g, c, side, recordRadius);
    drawLightArcs (g, c, side, recordRadius);

    // The arrow runs over the top of the record from -1.15 to 1.15 radians, just outside its rim
    // at 1.2 radii.
    drawCurvedArrow (g, c, 1.2f * recordRadius, -1.15f, 1.15f, 0.034f * side, Palette::accent);

    const auto knob = 0.065f * side;
    // At 3.85 radians, sin is about -0.65 and -cos about 0.76, so the knob sits below and to the
    // left of the centre, inside the record at 0.8 radii.
    const auto knobCentre = onCircle (c, 0.8f * recordRadius, 3.85f);
    const auto knobBounds = juce::Rectangle<float> (knob, knob).withCentre (knobCentre);
    g.setColour (juce::Colours::black);
    g.fillEllipse (knobBounds.translated (0.012f * side, 0.016f * side));
    g.setColour (Palette::accentB);
    g.fillEllipse (knobBounds);

    const auto inset = 0.012f * side;
    // The outline is inset so that its stroke stays inside the square, and its side never goes
    // negative.
    const auto outlineSide = std::max (side - 2.0f * inset, 0.0f);
    g.setColour (Palette::accent.withAlpha (static_cast<juce::uint8> (0xe6)));
    g.drawRoundedRectangle ({ square.getX() + inset, square.getY() + inset, outlineSide, outlineSide }, corner,
                            std::max (0.02f * side, 1.0f));
}

juce::Image renderLogoImage (int size)
{
    // Sizes below 1 give a null image.
    if (size < 1)
        return {};

    // The image starts cleared, so everything outside the rounded square stays transparent.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    drawLogo (g, image.getBounds().toFloat());
    return image;
}
} // namespace qv
