/*
 * Renders the record artwork as images. paintVinyl writes each pixel of the vinyl straight into a
 * cleared ARGB bitmap, as vinylBaseColour times vinylBrightness in unit coordinates where the
 * record's edge is r = 1. Vector layers are then blended over it with juce::Graphics: run-out
 * spiral, one label style, dust and hairlines, and the cue tape. A separate sheen image of angular
 * highlights is built the same way, pixel by pixel. Every random layer uses a fixed seed per deck
 * or style, so the same arguments give the same images.
 */
#include "art/RecordArt.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Radii as fractions of the record's half size.
constexpr float innerTransparentRadius = 0.3479f;
// Between innerTransparentRadius and this radius the vinyl is drawn as dark dead wax (brightness
// 0.75).
constexpr float deadWaxRadius = 0.37985f;
constexpr float leadInRadius = 0.43f;
constexpr float rimRadius = 0.986f;
// The label disc (0.355) is larger than the transparent centre (0.3479), so a drawn label covers
// that hole completely; with no label the hole stays transparent.
constexpr float labelRadiusFraction = 0.355f;
// vinylBrightness draws a bright band within ±0.007 of each of these four radii.
constexpr std::array<float, 4> trackGaps { 0.87f, 0.74f, 0.62f, 0.51f };

// A label value that draws the graffiti label as well.
constexpr int graffitiLabelAlias = 5;

// The sheen starts just outside the label (0.355) and fades in from here over 0.12 of the radius.
constexpr float sheenInnerRadius = 0.3834f;
constexpr float sheenOuterRadius = 0.995f;

juce::uint8 alphaByte (float fraction)
{
    // Fractions outside [0, 1] clamp to 0 or 255; for example 0.2 gives 51.
    return static_cast<juce::uint8> (std::clamp (juce::roundToInt (255.0f * fraction), 0, 255));
}

juce::Colour withAlphaFraction (juce::Colour c, float fraction)
{
    return c.withAlpha (alphaByte (fraction));
}

RgbF towards (RgbF from, RgbF to, float w)
{
    // Linear interpolation per channel: w = 0 gives from, w = 1 gives to, w = 0.5 the midpoint.
    return { from.r + (to.r - from.r) * w, from.g + (to.g - from.g) * w, from.b + (to.b - from.b) * w };
}

RgbF fractionsOf (juce::Colour c)
{
    return { c.getRed() / 255.0f, c.getGreen() / 255.0f, c.getBlue() / 255.0f };
}

float smoothStep (float t)
{
    // Cubic easing with 0 → 0, 0.5 → 0.5, 1 → 1 and zero slope at both ends, so interpolated noise
    // shows no creases along lattice lines.
    return t * t * (3.0f - 2.0f * t);
}

juce::String deckLetter (int deck)
{
    // Any deck other than 0 is side B.
    return deck == 0 ? "A" : "B";
}

juce::Rectangle<float> circleBounds (float cx, float cy, float radius)
{
    return { cx - radius, cy - radius, 2.0f * radius, 2.0f * radius };
}

void strokeCircle (juce::Graphics& g, float cx, float cy, float radius, float thickness)
{
    g.drawEllipse (circleBounds (cx, cy, radius), thickness);
}

void drawLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area)
{
    g.drawText (text, area, juce::Justification::centred, false);
}

void drawFitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, int lines,
                 float minimumScale)
{
    // drawFittedText takes an integer rectangle, so the area is rounded; text may wrap to the
    // given number of lines and shrink horizontally down to minimumScale.
    g.drawFittedText (text, area.toNearestInt(), juce::Justification::centred, lines, minimumScale);
}

/** The point at angle a (radians clockwise from twelve o'clock) on the circle (cx, cy, radius). */
juce::Point<float> onCircle (float cx, float cy, float radius, float a)
{
    // Screen y grows downward, so a = π/2 gives (cx + radius, cy), three o'clock.
    return { cx + radius * std::sin (a), cy - radius * std::cos (a) };
}

juce::ColourGradient diagonalGradient (juce::Colour topLeft, juce::Colour bottomRight, float cx, float cy, float e)
{
    // Runs across the bounding square of a disc of radius e, from its top-left to its bottom-right
    // corner.
    return juce::ColourGradient (topLeft, cx - e, cy - e, bottomRight, cx + e, cy + e, false);
}

//==============================================================================
struct VinylRules
{
    int vinyl;
    float half;
    float pitch;
    float amplitude;
    // Held by reference, so a VinylRules must not outlive the blobs it names; paintVinyl keeps
    // both as locals.
    const SplatterBlobs& blobs;
};

juce::PixelARGB vinylPixel (const VinylRules& rules, float u, float v, float r)
{
    const auto base = vinylBaseColour (rules.vinyl, u, v, r, rules.blobs);
    const auto b = vinylBrightness (r, rules.half, rules.pitch, rules.amplitude);
    // Antialiases the outer edge: alpha is 1 until half a pixel inside r = 1 and 0 from half a
    // pixel outside; with half = 100, r = 1.0 gives 0.5. The inner edge at innerTransparentRadius
    // is cut without blending.
    const auto alpha = std::clamp ((1.0f - r) * rules.half + 0.5f, 0.0f, 1.0f);

    // getPixelARGB gives the premultiplied form the ARGB image stores.
    return juce::Colour::fromFloatRGBA (std::clamp (base.r * b, 0.0f, 1.0f),
                                        std::clamp (base.g * b, 0.0f, 1.0f),
                                        std::clamp (base.b * b, 0.0f, 1.0f),
                                        alpha)
        .getPixelARGB();
}

void paintVinyl (juce::Image& image, int deck, const RecordLook& look, float scale)
{
    const auto n = image.getWidth();
    const auto half = static_cast<float> (n) * 0.5f;
    const auto pitch = groovePitch (scale);
    // Blobs are only generated for Splatter; other vinyls get a default array that vinylBaseColour
    // never reads.
    const SplatterBlobs blobs = look.vinyl == Splatter ? makeSplatterBlobs (deck) : SplatterBlobs {};
    const VinylRules rules { look.vinyl, half, pitch, grooveRippleAmplitude (look.vinyl, pitch), blobs };
    // One pixel past the rim, where vinylPixel's alpha has already reached 0; with half = 100 this
    // is 1.01.
    const auto outerLimit = 1.0f + 1.0f / half;

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < n; ++y)
    {
        // The +0.5 samples the pixel centre; for n = 200, y = 0 gives v = −0.995 and y = 199 gives
        // 0.995.
        const auto v = (static_cast<float> (y) + 0.5f - half) / half;
        auto* line = pixels.getLinePointer (y);

        for (int x = 0; x < n; ++x)
        {
            const auto u = (static_cast<float> (x) + 0.5f - half) / half;
            const auto r = std::sqrt (u * u + v * v);

            // Skipped pixels keep the transparent fill the image was created with.
            if (r >= outerLimit || r < innerTransparentRadius)
                continue;

            *reinterpret_cast<juce::PixelARGB*> (line + x * pixels.pixelStride) = vinylPixel (rules, u, v, r);
        }
    }
}

void strokeHairline (juce::Graphics& g, const juce::Path& path, float scale, juce::uint8 alpha)
{
    g.setColour (juce::Colours::white.withAlpha (alpha));
    // Never thinner than 0.6 px; above scale 1.2 the width is 0.5 × scale. Butt caps end each
    // stroke exactly at its path ends.
    g.strokePath (path, juce::PathStrokeType (std::max (0.6f, 0.5f * scale), juce::PathStrokeType::mitered,
                                              juce::PathStrokeType::butt));
}

void drawRunOutSpiral (juce::Graphics& g, float half, float scale)
{
    juce::Path spiral;

    // 361 points over two full turns (phi runs to 4π), with the radius shrinking from 0.425 to
    // 0.39 of half, inside the lead-in band and outside the dead wax.
    for (int j = 0; j <= 360; ++j)
    {
        const auto fraction = static_cast<float> (j) / 360.0f;
        const auto phi = 2.0f * twoPi * fraction;
        const auto radius = (0.425f - 0.035f * fraction) * half;
        const auto p = onCircle (half, half, radius, phi);

        if (j == 0)
            spiral.startNewSubPath (p);
        else
            spiral.lineTo (p);
    }

    strokeHairline (g, spiral, scale, 0x0f);
}

void drawDustAndHairlines (juce::Graphics& g, float half, float scale, int deck)
{
    // One generator feeds both loops, so adding or removing any nextFloat call moves every speck
    // and arc drawn after it.
    juce::Random random (deck == 0 ? 4242 : 2424);

    for (int i = 0; i < 70; ++i)
    {
        const auto theta = twoPi * random.nextFloat();
        // Specks lie between 0.45 and 0.98 of half, outside the label and inside the rim.
        const auto distance = (0.45f + 0.53f * random.nextFloat()) * half;
        const auto size = std::max (0.8f, (0.6f + 1.2f * random.nextFloat()) * scale);
        const auto alpha = 0.1f + 0.2f * random.nextFloat();
        const auto centre = onCircle (half, half, distance, theta);

        g.setColour (withAlphaFraction (juce::Colours::white, alpha));
        g.fillEllipse (centre.x - size * 0.5f, centre.y - size * 0.5f, size, size);
    }

    for (int i = 0; i < 4; ++i)
    {
        const auto radius = (0.5f + 0.45f * random.nextFloat()) * half;
        const auto start = twoPi * random.nextFloat();
        // Each hairline arc spans 0.15 to 0.55 radians.
        const auto end = start + 0.15f + 0.4f * random.nextFloat();

        juce::Path arc;
        arc.addCentredArc (half, half, radius, radius, 0.0f, start, end, true);
        strokeHairline (g, arc, scale, 0x12);
    }
}

// The record is square and centred at (half, half), so centre serves as both cx and cy. Styles
// outside the listed cases draw nothing.
void drawLabel (juce::Graphics& g, int style, float centre, float e, int deck, const juce::String& title)
{
    switch (style)
    {
        case GraffitiLabel:
        case graffitiLabelAlias:  drawGraffitiLabel (g, centre, centre, e, deck, title); break;
        case MidnightScriptLabel: drawMidnightScriptLabel (g, centre, centre, e, deck, title); break;
        case BrushedGoldLabel:    drawBrushedGoldLabel (g, centre, centre, e, deck, title); break;
        case OldSchoolPrintLabel: drawOldSchoolPrintLabel (g, centre, centre, e, deck, title); break;
        case WhiteLabelPromo:     drawWhiteLabelPromo (g, centre, centre, e, deck, title); break;
        default: break;
    }
}

//==============================================================================
juce::PixelARGB sheenPixel (float u, float v, float rho, juce::Colour lightColour, float strength)
{
    // The sheen depends only on angle and radius, so each ring of the disc gets the same pattern
    // scaled by fade.
    const auto a = std::atan2 (v, u);
    // Noise is sampled along the angle at fixed y values, giving streaks that vary around the disc
    // rather than outward.
    const auto base = 0.65f + 0.7f * (0.6f * valueNoise (60.0f * a + 100.0f, 0.5f)
                                      + 0.4f * valueNoise (190.0f * a + 30.0f, 3.5f));
    // Each clamped cosine lobe raised to a high power is a narrow highlight; cos(2·…) peaks every
    // π, so those highlights come in opposite pairs and cos(4·…) gives four.
    const auto lights = 0.1f * std::pow (std::max (0.0f, std::cos (4.0f * (a + 0.44247788f))), 10.0f)
                      + 0.62f * std::pow (std::max (0.0f, std::cos (2.0f * (a + 0.9424779f))), 7.0f)
                      + 0.28f * std::pow (std::max (0.0f, std::cos (2.0f * (a - 0.5654867f))), 12.0f);
    // Ramps from 0 at sheenInnerRadius to full 0.12 further out, and dims by up to 35% toward the
    // rim; at rho = 0.4434 it is 0.5 × 0.845 ≈ 0.42.
    const auto fade = (1.0f - 0.35f * rho) * std::clamp ((rho - sheenInnerRadius) / 0.12f, 0.0f, 1.0f);
    const auto light = std::clamp (fade * base * lights * strength, 0.0f, 0.75f);
    const auto shade = 0.22f * std::pow (std::max (0.0f, std::cos (2.0f * (a - 0.6283185f))), 3.0f) * fade;

    // Whichever of light and shade is stronger wins: light minus half the shade as tinted light,
    // otherwise their difference as black.
    if (shade < light)
        return lightColour.withAlpha (light - shade * 0.5f).getPixelARGB();

    return juce::Colours::black.withAlpha (shade - light).getPixelARGB();
}
} // namespace

//==============================================================================
const char* vinylColourName (int vinyl)
{
    switch (vinyl)
    {
        case ClassicBlack: return "Classic black";
        case Smoke:        return "Smoke";
        case BloodRed:     return "Blood red";
        case HazardYellow: return "Hazard yellow";
        case BoneMarble:   return "Bone marble";
        case NightBlue:    return "Night blue";
        case Splatter:     return "Splatter";
        // Unknown vinyl values give an empty name even though they draw as ClassicBlack.
        default:           return "";
    }
}

float latticeHash (std::uint32_t g)
{
    const std::uint32_t h = g ^ (g << 13);
    // Unsigned arithmetic wraps modulo 2^32, and the mask keeps 31 bits, so value lies in [0,
    // 2^31) before being scaled by 2^−31.
    const std::uint32_t value = (h * (h * h * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
    // In double first: a 31-bit value does not fit a float's mantissa and could round up to 1.
    return std::min (static_cast<float> (static_cast<double> (value) * 0x1p-31), 0x1.fffffep-1f);
}

// Bilinear interpolation of hashed values at the four lattice corners around (x, y), eased by
// smoothStep; a convex mix of values in [0, 1) stays in [0, 1). At integer points the result is
// exactly that corner's hash.
float valueNoise (float x, float y)
{
    const auto ix = static_cast<int> (std::floor (x));
    const auto iy = static_cast<int> (std::floor (y));
    const auto a = static_cast<std::uint32_t> (ix) * 73856093u;
    const auto b = static_cast<std::uint32_t> (iy) * 19349663u;
    // Equals (ix + 1) × 73856093 modulo 2^32, so the neighbouring corner needs no second multiply;
    // likewise for b1.
    const auto a1 = a + 73856093u;
    const auto b1 = b + 19349663u;

    const auto h00 = latticeHash (a ^ b);
    const auto h10 = latticeHash (a1 ^ b);
    const auto h01 = latticeHash (a ^ b1);
    const auto h11 = latticeHash (a1 ^ b1);

    // For x = 2.25, ix = 2 and the eased weight is smoothStep(0.25) = 0.15625.
    const auto sx = smoothStep (x - static_cast<float> (ix));
    const auto sy = smoothStep (y - static_cast<float> (iy));
    const auto top = h00 + (h10 - h00) * sx;
    const auto bottom = h01 + (h11 - h01) * sx;
    return top + (bottom - top) * sy;
}

float fractalNoise (float x, float y)
{
    // The weights sum to 1, so the result stays in [0, 1); each octave's lattice is shifted by its
    // own offset.
    return 0.55f * valueNoise (x, y)
         + 0.3f * valueNoise (2.1f * x + 7.3f, 2.1f * y - 3.1f)
         + 0.15f * valueNoise (4.3f * x - 1.7f, 4.3f * y + 9.2f);
}

SplatterBlobs makeSplatterBlobs (int deck)
{
    const std::array<RgbF, 3> colours { fractionsOf (Palette::accent), fractionsOf (Palette::accentB),
                                        RgbF { 0.92f, 0.9f, 0.85f } };
    // The order of random draws per blob (angle, distance, size, colour) fixes the pattern;
    // reordering them changes every blob.
    juce::Random random (deck == 0 ? 808 : 909);
    SplatterBlobs blobs;

    for (auto& blob : blobs)
    {
        const auto theta = twoPi * random.nextFloat();
        // Blob centres lie 0.35 to 0.97 of the record's radius from its centre.
        const auto distance = 0.35f + 0.62f * random.nextFloat();
        const auto f = random.nextFloat();
        // Squaring f skews most blobs small: radius spans 0.012 to 0.062, with half of them below
        // about 0.0245.
        blob.radius = 0.012f + 0.05f * f * f;
        blob.colour = colours[static_cast<size_t> (random.nextInt (3))];
        blob.x = distance * std::cos (theta);
        blob.y = distance * std::sin (theta);
    }

    return blobs;
}

float groovePitch (float scale)
{
    // At least 2.1 px; scale 2 gives 3.2.
    return std::max (2.1f, 1.6f * scale);
}

float grooveRippleAmplitude (int vinyl, float pitch)
{
    const auto k = (vinyl == ClassicBlack || vinyl == Splatter) ? 0.3f : (vinyl == BoneMarble ? 0.1f : 0.18f);
    const auto w = pi / pitch;
    // Scales k by |sin(w)/w| with w = π/pitch, damping the ripple as grooves approach pixel size;
    // at the minimum pitch 2.1, w ≈ 1.496 and the factor ≈ 0.667, so ClassicBlack gets 0.2. Large
    // pitches approach the full k.
    return k * std::abs (std::sin (w) / w);
}

RgbF vinylBaseColour (int vinyl, float u, float v, float r, const SplatterBlobs& blobs)
{
    switch (vinyl)
    {
        // Solid colours darken linearly outward; Smoke at r = 0.5 is (0.16, 0.16, 0.18).
        case Smoke:        return { 0.2f - 0.08f * r, 0.2f - 0.08f * r, 0.22f - 0.08f * r };
        case BloodRed:     return { 0.55f - 0.19f * r, 0.05f - 0.02f * r, 0.06f - 0.02f * r };
        case HazardYellow: return { 0.86f - 0.16f * r, 0.64f - 0.14f * r, 0.05f - 0.02f * r };
        case NightBlue:    return { 0.08f - 0.03f * r, 0.24f - 0.09f * r, 0.48f - 0.15f * r };

        case BoneMarble:
        {
            const auto p = fractalNoise (1.3f * u, 1.3f * v);
            const auto q = fractalNoise (4.0f * p + 3.0f * u, 3.0f * v);
            // Veins darken where the warped noise q is near 0.5; the sixth power keeps them
            // narrow, and m peaks at 0.55.
            const auto m = 0.55f * std::pow (1.0f - std::abs (2.0f * q - 1.0f), 6.0f);
            return { 0.86f - 0.38f * m, 0.83f - 0.36f * m, 0.76f - 0.31f * m };
        }

        case Splatter:
        {
            RgbF colour { 0.05f, 0.045f, 0.045f };

            // Blobs blend in array order, so later blobs paint over earlier ones where they
            // overlap.
            for (const auto& blob : blobs)
            {
                const auto du = u - blob.x;
                const auto dv = v - blob.y;
                const auto reach = 1.2f * blob.radius;

                // The reject radius (1.2) lies beyond the blend edge (1.15), so no pixel that
                // would be blended is skipped.
                if (du * du + dv * dv >= reach * reach)  // cheap reject, well outside the blob's edge
                    continue;

                const auto t = std::hypot (du, dv) / blob.radius;

                if (t < 1.15f)
                    colour = towards (colour, blob.colour, std::clamp ((1.15f - t) * 6.0f, 0.0f, 1.0f));
            }

            return colour;
        }

        default:           return { 0.052f, 0.048f, 0.046f };
    }
}

float vinylBrightness (float r, float half, float pitch, float rippleAmplitude)
{
    // The checks run outward from the rim test, so their order decides overlaps: the rim band
    // above 0.986 wins over everything else.
    if (r > rimRadius)
        return 1.18f;

    if (r < deadWaxRadius)
        return 0.75f;

    if (r < leadInRadius)
        return 1.03f + 0.03f * std::sin (0.35f * r * half);

    for (const auto gap : trackGaps)
        if (std::abs (r - gap) < 0.007f)
            return 1.1f;

    // w counts grooves from the centre; its fractional part drives the sine ripple and its integer
    // part picks the groove. With half = 100 and pitch 2.1, r = 0.6 gives w ≈ 28.57, groove 28.
    const auto w = r * half / pitch;
    const auto turn = static_cast<std::uint32_t> (static_cast<std::int32_t> (std::floor (w))) * 0x9E3779B1u;
    // Hashing the groove index gives each groove its own brightness offset within ±0.045.
    return 1.0f + 0.5f * std::sin (twoPi * w) * rippleAmplitude + 0.09f * (latticeHash (turn) - 0.5f);
}

//==============================================================================
juce::Image renderRecordImage (int size, float scale, int deck, const RecordLook& look, const juce::String& title)
{
    // Sizes below 16 are raised to 16.
    const auto n = std::max (16, size);
    // The true argument clears the image to transparent, which paintVinyl relies on for the pixels
    // it skips.
    juce::Image image (juce::Image::ARGB, n, n, true);
    const auto half = static_cast<float> (n) * 0.5f;
    const auto labelRadius = labelRadiusFraction * half;

    // paintVinyl's bitmap access ends when it returns, before the Graphics context below is
    // created on the same image.
    paintVinyl (image, deck, look, scale);

    juce::Graphics g (image);
    drawRunOutSpiral (g, half, scale);
    drawLabel (g, look.label, half, labelRadius, deck, title);
    drawDustAndHairlines (g, half, scale, deck);
    // With labelRadius = 0.355 × half, this rectangle spans 0.4 × half centred horizontally, with
    // its centre 0.625 × half above the record's centre; at half = 100 it is (80, 33.25, 40, 8.5).
    drawTapeLabel (g, { half - 0.2f * half, half - 0.27f * half - labelRadius - 0.0425f * half,
                        0.4f * half, 0.085f * half },
                   "CUE >", -0.5f * pi);
    return image;
}

juce::Image renderSheenImage (int size, const RecordLook& look)
{
    const auto n = std::max (16, size);
    juce::Image image (juce::Image::ARGB, n, n, true);
    const auto half = static_cast<float> (n) * 0.5f;
    const auto plainLight = look.vinyl == ClassicBlack || look.vinyl == Splatter;
    // ClassicBlack and Splatter get pure white light; other vinyls get white moved 20% toward
    // 0xffffffe0.
    const auto lightColour = plainLight ? juce::Colours::white
                                        : juce::Colours::white.interpolatedWith (juce::Colour (0xffffffe0u), 0.2f);
    const auto strength = look.vinyl == ClassicBlack ? 0.55f : (look.vinyl == BoneMarble ? 0.35f : 0.45f);

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < n; ++y)
    {
        const auto v = (static_cast<float> (y) + 0.5f - half) / half;
        auto* line = pixels.getLinePointer (y);

        for (int x = 0; x < n; ++x)
        {
            const auto u = (static_cast<float> (x) + 0.5f - half) / half;
            const auto rho = std::sqrt (u * u + v * v);

            // Both edges of the sheen ring are hard; pixels outside it stay transparent. The image
            // does not depend on the deck.
            if (rho > sheenOuterRadius || rho < sheenInnerRadius)
                continue;

            *reinterpret_cast<juce::PixelARGB*> (line + x * pixels.pixelStride)
                = sheenPixel (u, v, rho, lightColour, strength);
        }
    }

    return image;
}

//==============================================================================
void drawGraffitiLabel (juce::Graphics& g, float cx, float cy, float e, int deck, const juce::String& title)
{
    // Deck 0 uses Palette::ink on Palette::accent, any other deck Palette::text on
    // Palette::accentB.
    const auto ink = deck == 0 ? Palette::ink : Palette::text;
    const auto disc = circleBounds (cx, cy, e);

    g.setColour (deck == 0 ? Palette::accent : Palette::accentB);
    g.fillEllipse (disc);

    {
        // The clip is undone when this block ends, so later drawing is not limited to the disc.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addEllipse (disc);
        g.reduceClipRegion (clip);
        fillHalftone (g, disc, ink.withAlpha (static_cast<juce::uint8> (0x29)), std::max (3.0f, 0.075f * e),
                      disc.getBottomLeft(), disc.getCentre(), 1.0f);
    }

    g.setColour (ink.withAlpha (static_cast<juce::uint8> (0x73)));
    strokeCircle (g, cx, cy, e - 0.06f * e, std::max (1.0f, 0.01f * e));

    g.setColour (ink);
    {
        juce::Graphics::ScopedSaveState saved (g);
        // The tilt of −0.12 rad about the centre applies only to the wordmark inside this block.
        g.addTransform (juce::AffineTransform::rotation (-0.12f, cx, cy));
        g.setFont (makeFont (TypefaceSlot::graffiti, 0.4f * e));
        drawLine (g, "Tornadisk", { cx - 0.95f * e, cy - 0.705f * e, 1.9f * e, 0.45f * e });
    }

    g.setFont (makeFont (TypefaceSlot::marker, 0.16f * e));
    drawLine (g, "orvek.", { cx - 0.26f * e, cy - 0.3f * e, 1.2f * e, 0.2f * e });

    // An empty title draws nothing; otherwise it is upper-cased, wrapped to at most two lines and
    // shrunk to at most 70%.
    if (title.isNotEmpty())
    {
        g.setFont (makeFont (TypefaceSlot::uiBold, 0.2052f * e));
        drawFitted (g, title.toUpperCase(), { cx - 0.75f * e, cy + 0.18f * e, 1.5f * e, 0.36f * e }, 2, 0.7f);
    }

    g.setFont (makeFont (TypefaceSlot::mono, 0.1f * e));
    drawLine (g, "SIDE " + deckLetter (deck) + " / 33 1/3", { cx - 0.8f * e, cy + 0.62f * e, 1.6f * e, 0.16f * e });
}

void drawMidnightScriptLabel (juce::Graphics& g, float cx, float cy, float e, int deck, const juce::String& title)
{
    const juce::Colour cream (0xffe8dba4u);

    g.setGradientFill (diagonalGradient (juce::Colour (0xff14223au).brighter (0.15f), juce::Colour (0xff0f1a2cu),
                                         cx, cy, e));
    g.fillEllipse (circleBounds (cx, cy, e));

    // Cream stays the current colour for the ring, wordmark, rules and every text line below.
    g.setColour (cream);
    const auto t = std::max (1.0f, 0.012f * e);
    strokeCircle (g, cx, cy, e - 0.07f * e, t);

    g.setFont (makeFont (TypefaceSlot::script, 0.36f * e));
    drawFitted (g, "Tornadisk", { cx - 0.775f * e, cy - 0.65f * e, 1.55f * e, 0.46f * e }, 1, 0.8f);

    // The two rules sit at cy ± 0.1e, each centred on its line, bracketing the SIDE/RPM row
    // between them.
    g.fillRect (juce::Rectangle<float> (cx - 0.92f * e, cy - 0.1f * e - t * 0.5f, 1.84f * e, t));
    g.fillRect (juce::Rectangle<float> (cx - 0.92f * e, cy + 0.1f * e - t * 0.5f, 1.84f * e, t));

    g.setFont (makeFont (TypefaceSlot::uiBold, 0.1512f * e));
    drawLine (g, "SIDE " + deckLetter (deck), { cx - 0.85f * e, cy - 0.1f * e, 0.6f * e, 0.2f * e });
    drawLine (g, "33 RPM", { cx + 0.25f * e, cy - 0.1f * e, 0.6f * e, 0.2f * e });

    if (title.isNotEmpty())
    {
        g.setFont (makeFont (TypefaceSlot::uiBold, 0.162f * e));
        drawFitted (g, title.toUpperCase(), { cx - 0.75f * e, cy + 0.2f * e, 1.5f * e, 0.32f * e }, 2, 0.7f);
    }

    g.setFont (makeFont (TypefaceSlot::mono, 0.085f * e));
    drawLine (g, "orvek. records", { cx - 0.65f * e, cy + 0.63f * e, 1.3f * e, 0.14f * e });
}

void drawBrushedGoldLabel (juce::Graphics& g, float cx, float cy, float e, int /*deck*/, const juce::String& title)
{
    auto gradient = diagonalGradient (juce::Colour (0xffe9c27au), juce::Colour (0xff9c6a2au), cx, cy, e);
    gradient.addColour (0.5, juce::Colour (0xffd2a052u));
    g.setGradientFill (gradient);
    g.fillEllipse (circleBounds (cx, cy, e));

    // The seed is fixed and the deck is ignored, so both decks get identical brushing.
    juce::Random random (31);
    const auto step = std::max (0.7f, 0.006f * e);

    // Rings run inward by step until 0.05e; with e = 100 the step is 0.7 and about 135 rings are
    // drawn.
    for (auto radius = 0.99f * e; radius > 0.05f * e; radius -= step)
    {
        const auto white = random.nextBool();
        const auto alpha = 0.03f + 0.04f * random.nextFloat();
        g.setColour (withAlphaFraction (white ? juce::Colours::white : juce::Colours::black, alpha));
        strokeCircle (g, cx, cy, radius, 0.7f);
    }

    g.setColour (juce::Colour (0x55fff3d6u));
    g.fillEllipse (circleBounds (cx, cy, 0.13f * e));

    g.setColour (juce::Colour (0xff120d06u));
    g.setFont (makeFont (TypefaceSlot::flourish, 0.4f * e));
    drawFitted (g, title.isEmpty() ? juce::String ("Tornadisk") : title,
                { cx - 0.9f * e, cy - 0.25f * e, 1.8f * e, 0.5f * e }, 1, 0.6f);

    g.setFont (makeFont (TypefaceSlot::flourish, 0.2f * e));
    drawLine (g, "by orvek.", { cx - 0.6f * e, cy + 0.3f * e, 1.2f * e, 0.3f * e });
}

void drawOldSchoolPrintLabel (juce::Graphics& g, float cx, float cy, float e, int deck, const juce::String& title)
{
    const juce::Colour red (0xffc4282cu);
    const juce::Colour paperColour (0xffeee5cfu);

    g.setColour (paperColour);
    g.fillEllipse (circleBounds (cx, cy, e));

    juce::Random random (deck == 0 ? 1961 : 1972);

    for (int i = 0; i < 26; ++i)
    {
        const auto theta = twoPi * random.nextFloat();
        // The square root of a uniform value spreads the stains evenly over the disc's area rather
        // than crowding the centre.
        const auto distance = std::sqrt (random.nextFloat()) * 0.9f * e;
        const auto width = (0.05f + 0.12f * random.nextFloat()) * e;
        const auto alpha = 0.04f + 0.05f * random.nextFloat();
        const auto centre = onCircle (cx, cy, distance, theta);

        g.setColour (withAlphaFraction (juce::Colour (0xff8a7350u), alpha));
        g.fillEllipse (juce::Rectangle<float> (width, 0.7f * width).withCentre (centre));
    }

    g.setColour (red);
    strokeCircle (g, cx, cy, e - 0.05f * e, std::max (1.0f, 0.02f * e));
    strokeCircle (g, cx, cy, e - 0.11f * e, std::max (0.8f, 0.008f * e));

    const auto dot = 0.014f * e;

    // 72 dots, one every 5°, on a ring at 0.92e.
    for (int i = 0; i < 72; ++i)
    {
        const auto centre = onCircle (cx, cy, 0.92f * e, juce::degreesToRadians (5.0f * static_cast<float> (i)));
        g.fillEllipse (juce::Rectangle<float> (dot, dot).withCentre (centre));
    }

    // Filled red behind the two text halves drawn in paper colour; they span 0.729e each, leaving
    // a 0.162e gap centred on cx.
    const juce::Rectangle<float> band (cx - 0.81f * e, cy - 0.12f * e, 1.62f * e, 0.2f * e);
    g.fillRect (band);

    g.setColour (paperColour);
    g.setFont (makeFont (TypefaceSlot::uiBold, 0.1404f * e));
    drawLine (g, "LONG PLAY", { cx - 0.81f * e, cy - 0.12f * e, 0.729f * e, 0.2f * e });
    drawLine (g, "SIDE " + deckLetter (deck), { cx + 0.081f * e, cy - 0.12f * e, 0.729f * e, 0.2f * e });

    g.setColour (red);
    g.setFont (makeFont (TypefaceSlot::uiBold, 0.1836f * e));
    drawLine (g, "ORVEK. RECORDS", { cx - 0.7f * e, cy - 0.66f * e, 1.4f * e, 0.22f * e });

    g.setFont (makeFont (TypefaceSlot::mono, 0.09f * e));
    drawLine (g, "33 1/3", { cx - 0.3f * e, cy - 0.4f * e, 0.6f * e, 0.14f * e });
    drawLine (g, "TK-01", { cx + 0.35f * e, cy + 0.13f * e, 0.5f * e, 0.14f * e });

    if (title.isNotEmpty())
    {
        g.setFont (makeFont (TypefaceSlot::uiBold, 0.1404f * e));
        drawFitted (g, title.toUpperCase(), { cx - 0.65f * e, cy + 0.25f * e, 1.3f * e, 0.3f * e }, 2, 0.7f);
    }

    // This saved state lasts until the function returns, so the rotation affects only the text
    // after it.
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::rotation (-0.25f, cx - 0.45f * e, cy - 0.72f * e));
    g.setColour (juce::Colour (0xcc243c8cu));
    g.setFont (makeFont (TypefaceSlot::marker, 0.16f * e));
    drawLine (g, "fresh!", { cx - 0.75f * e, cy - 0.82f * e, 0.6f * e, 0.2f * e });
}

void drawWhiteLabelPromo (juce::Graphics& g, float cx, float cy, float e, int deck, const juce::String& title)
{
    const juce::Colour ink (0xff111111u);

    g.setColour (juce::Colour (0xfff4f1e8u));
    g.fillEllipse (circleBounds (cx, cy, e));

    g.setColour (juce::Colour (0x22000000u));
    strokeCircle (g, cx, cy, e - 0.04f * e, 1.0f);

    g.setColour (ink);
    g.setFont (makeFont (TypefaceSlot::marker, 0.34f * e));
    drawLine (g, deckLetter (deck), { cx - 0.2f * e, cy - 0.75f * e, 0.4f * e, 0.4f * e });
    // The ring's 0.44e square is slightly larger than the 0.4e box of the letter it surrounds.
    g.drawEllipse ({ cx - 0.22f * e, cy - 0.77f * e, 0.44f * e, 0.44f * e }, std::max (1.2f, 0.025f * e));

    // The −0.1 rad tilt applies to the title and the promo line and is undone on return.
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::rotation (-0.1f, cx, cy));

    g.setFont (makeFont (TypefaceSlot::marker, 0.2f * e));
    drawFitted (g, title.isEmpty() ? juce::String ("untitled") : title,
                { cx - 0.8f * e, cy + 0.08f * e, 1.6f * e, 0.5f * e }, 2, 0.7f);

    g.setFont (makeFont (TypefaceSlot::mono, 0.075f * e));
    drawLine (g, "PROMO - NOT FOR SALE", { cx - 0.7f * e, cy + 0.66f * e, 1.4f * e, 0.12f * e });
}
} // namespace qv
