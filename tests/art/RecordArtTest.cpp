/*
 * Tests the record artwork in three layers: the lattice value noise and its fractal sum against an
 * independent 64-bit reference, the per-radius rules (groove pitch and ripple, brightness zones,
 * vinyl colours, splatter blobs), and the rendered record and sheen images. The image tests check
 * the size floor, transparent areas, bit-for-bit repeat renders, deck and label differences and
 * sample pixels at known radii. Including the shared JUCE environment starts the GUI services that
 * text drawing on labels needs for the whole executable.
 */
#include "art/RecordArt.h"
#include "ui/look/Palette.h"

#include "art/JuceGuiEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace qv
{
namespace
{
// An independent reference of the lattice hash, in 64-bit arithmetic reduced to 32 bits.
double referenceHash (std::int64_t g)
{
    // Every intermediate is masked to 32 bits so the unsigned 64-bit products wrap as 32-bit
    // arithmetic would. The final mask keeps 31 bits, so the result lies in [0, 1). For g = 0: h =
    // 0, inner = 789221, value = 1376312589, giving about 0.641, the figure checked at the origin
    // below.
    const std::uint64_t mask = 0xffffffffu;
    const auto gg = static_cast<std::uint64_t> (g) & mask;
    const auto h = (gg ^ (gg << 13)) & mask;
    const auto inner = (((h * h) & mask) * 15731u + 789221u) & mask;
    const auto value = ((h * inner + 1376312589u) & mask) & 0x7fffffffu;
    return static_cast<double> (value) / 2147483648.0;
}

// Finds the cell by flooring, so negative inputs go down: x = -1.3 gives ix = -2 and a fraction of
// 0.7. The right and lower corners add the axis multiplier to the product, which equals
// multiplying ix + 1. Smoothstep weights then blend the four corner hashes bilinearly.
double referenceValueNoise (double x, double y)
{
    const auto ix = static_cast<std::int64_t> (std::floor (x));
    const auto iy = static_cast<std::int64_t> (std::floor (y));
    const auto a = ix * 73856093;
    const auto b = iy * 19349663;
    // Each product is cut to 32 bits before the xor, as the engine's hash sees it.
    const auto corner = [] (std::int64_t p, std::int64_t q) { return referenceHash ((p & 0xffffffff) ^ (q & 0xffffffff)); };
    const auto s = [] (double t) { return t * t * (3.0 - 2.0 * t); };
    const auto sx = s (x - static_cast<double> (ix));
    const auto sy = s (y - static_cast<double> (iy));
    const auto top = corner (a, b) * (1.0 - sx) + corner (a + 73856093, b) * sx;
    const auto bottom = corner (a, b + 19349663) * (1.0 - sx) + corner (a + 73856093, b + 19349663) * sx;
    return top * (1.0 - sy) + bottom * sy;
}

// Compares only width × pixelStride bytes of each row, so any padding at the end of a line cannot
// make equal images differ. Images of different bounds are unequal at once.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), static_cast<size_t> (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

/** The pixel whose centre lies at radius r (fraction of the half size) straight below the image centre. */
juce::Colour pixelBelowCentre (const juce::Image& image, float r)
{
    // For a 256 image, half = 128 and r = 0.3 give floor (38.4) = 38, so the pixel (128, 166),
    // whose centre sits 38.5 px below the middle.
    const auto half = image.getWidth() / 2;
    return image.getPixelAt (half, half + static_cast<int> (std::floor (r * static_cast<float> (half))));
}

juce::uint8 byteOf (double fraction)
{
    // Clamps to [0, 1] and rounds to the nearest byte: 0.052 × 0.75 × 255 = 9.945 becomes 10, as
    // the classic black dead-wax check expects.
    return static_cast<juce::uint8> (std::lround (std::clamp (fraction, 0.0, 1.0) * 255.0));
}

// Label 6 draws no label, as the clear-centre test shows, so these images show the bare vinyl.
const RecordLook noLabel { ClassicBlack, 6 };
} // namespace

//==============================================================================
TEST (RecordNoise, ValueNoiseAtLatticePointsIsTheHash)
{
    const std::pair<int, int> points[] = { { 0, 0 }, { 1, 0 }, { 0, 1 }, { -1, -1 }, { 17, -3 }, { -250, 999 } };

    for (const auto& [x, y] : points)
    {
        // At integer points both smoothstep weights are 0, so only the top-left corner's hash
        // counts.
        const auto expected = referenceHash ((static_cast<std::int64_t> (x) * 73856093 & 0xffffffff)
                                             ^ (static_cast<std::int64_t> (y) * 19349663 & 0xffffffff));
        EXPECT_NEAR (valueNoise (static_cast<float> (x), static_cast<float> (y)), expected, 1e-7) << x << "," << y;
    }

    EXPECT_NEAR (valueNoise (0.0f, 0.0f), 1376312589.0 / 2147483648.0, 1e-7);
}

TEST (RecordNoise, ValueNoiseBlendsSmoothlyBetweenCorners)
{
    // Negative points check the flooring; at x = 100.5 the product 100 × 73856093 passes 32 bits,
    // so the masking matters. The 2e-6 tolerance allows for valueNoise working in float.
    const float points[][2] = { { 0.5f, 0.5f }, { 0.25f, 0.75f }, { -1.3f, 2.6f }, { 12.9f, -7.05f }, { 100.5f, 0.5f } };

    for (const auto& p : points)
        EXPECT_NEAR (valueNoise (p[0], p[1]), referenceValueNoise (p[0], p[1]), 2e-6) << p[0] << "," << p[1];

    // Scans a 6 × 6 area to check the output stays in [0, 1), which follows from the 31-bit hash.
    for (float x = -3.0f; x < 3.0f; x += 0.37f)
        for (float y = -3.0f; y < 3.0f; y += 0.41f)
        {
            const auto v = valueNoise (x, y);
            ASSERT_GE (v, 0.0f);
            ASSERT_LT (v, 1.0f);
        }
}

TEST (RecordNoise, FractalNoiseWeighsThreeOctaves)
{
    const float points[][2] = { { 0.0f, 0.0f }, { 0.3f, -0.8f }, { 1.3f, 1.3f } };

    for (const auto& p : points)
    {
        const double x = p[0], y = p[1];
        // The octave weights 0.55, 0.3 and 0.15 add up to 1, so the sum keeps the [0, 1) range of
        // a single octave.
        const auto expected = 0.55 * referenceValueNoise (x, y)
                            + 0.3 * referenceValueNoise (2.1 * x + 7.3, 2.1 * y - 3.1)
                            + 0.15 * referenceValueNoise (4.3 * x - 1.7, 4.3 * y + 9.2);
        EXPECT_NEAR (fractalNoise (p[0], p[1]), expected, 1e-5) << x << "," << y;
    }
}

//==============================================================================
TEST (RecordRules, NamesOfTheVinyls)
{
    // Ids 7, 9 and -1 lie outside the named range and give an empty string, not a null pointer.
    const std::pair<int, const char*> names[] = {
        { 0, "Classic black" }, { 1, "Smoke" }, { 2, "Blood red" }, { 3, "Hazard yellow" },
        { 4, "Bone marble" }, { 5, "Night blue" }, { 6, "Splatter" }, { 7, "" }, { 9, "" }, { -1, "" },
    };
    for (const auto& [vinyl, name] : names)
        EXPECT_STREQ (vinylColourName (vinyl), name) << vinyl;
}

TEST (RecordRules, GroovePitchAndRipple)
{
    // At or below a scale of 1.0 the pitch holds at 2.1.
    EXPECT_FLOAT_EQ (groovePitch (0.5f), 2.1f);
    EXPECT_FLOAT_EQ (groovePitch (1.0f), 2.1f);
    EXPECT_FLOAT_EQ (groovePitch (2.0f), 3.2f);

    // The ripple amplitude is a per-vinyl constant k times |sin (π/p) / (π/p)|. For p = 2.1 that
    // factor is about 0.667. Vinyls 0 and 6 use k = 0.3, vinyl 4 uses 0.1, and the rest, including
    // the unknown 9, use 0.18.
    const auto sinc = [] (double pitch) { const auto w = juce::MathConstants<double>::pi / pitch; return std::abs (std::sin (w) / w); };
    const std::pair<int, double> ks[] = { { 0, 0.3 }, { 6, 0.3 }, { 4, 0.1 }, { 1, 0.18 }, { 5, 0.18 }, { 9, 0.18 } };

    for (const auto& [vinyl, k] : ks)
    {
        EXPECT_NEAR (grooveRippleAmplitude (vinyl, 2.1f), k * sinc (2.1), 1e-6) << vinyl;
        EXPECT_NEAR (grooveRippleAmplitude (vinyl, 3.2f), k * sinc (3.2), 1e-6) << vinyl;
    }
}

TEST (RecordRules, BrightnessZones)
{
    const float half = 256.0f, pitch = 2.1f, amplitude = 0.2f;

    // Near the outer edge the brightness is a flat 1.18, in the dead wax a flat 0.75, and in the
    // lead-in 1.03 plus a small sine of the pixel radius.
    EXPECT_FLOAT_EQ (vinylBrightness (0.99f, half, pitch, amplitude), 1.18f);
    EXPECT_FLOAT_EQ (vinylBrightness (0.36f, half, pitch, amplitude), 0.75f);
    EXPECT_NEAR (vinylBrightness (0.4f, half, pitch, amplitude), 1.03 + 0.03 * std::sin (0.35 * 0.4 * 256.0), 1e-5);
    // Each gap between tracks is flat 1.1 for at least 0.006 past its start and has ended by
    // 0.008.
    for (const auto gap : { 0.87f, 0.74f, 0.62f, 0.51f })
    {
        EXPECT_FLOAT_EQ (vinylBrightness (gap, half, pitch, amplitude), 1.1f);
        EXPECT_FLOAT_EQ (vinylBrightness (gap + 0.006f, half, pitch, amplitude), 1.1f);
        EXPECT_NE (vinylBrightness (gap + 0.008f, half, pitch, amplitude), 1.1f);
    }

    // Grooves: a ripple of the given amplitude plus a small per-turn offset within +-0.045.
    for (float r = 0.44f; r < 0.5f; r += 0.0013f)
    {
        const auto b = vinylBrightness (r, half, pitch, amplitude);
        // The bound is half the given amplitude plus the 0.045 per-turn offset, plus float slack.
        EXPECT_LE (std::abs (b - 1.0f), 0.5f * amplitude + 0.045f + 1e-6f) << r;
    }
}

TEST (RecordRules, PlainVinylColoursFollowTheRadius)
{
    // Non-splatter vinyls ignore the blobs, so an empty set is enough for them.
    const SplatterBlobs none {};
    const auto r = 0.5f;
    const auto night = vinylBaseColour (NightBlue, 0.3f, 0.4f, r, none);
    EXPECT_FLOAT_EQ (night.r, 0.08f - 0.03f * r);
    EXPECT_FLOAT_EQ (night.g, 0.24f - 0.09f * r);
    EXPECT_FLOAT_EQ (night.b, 0.48f - 0.15f * r);

    // An unknown vinyl gets a fixed colour that does not depend on the radius, the same as classic
    // black's dead-wax base used further down.
    const auto unknown = vinylBaseColour (9, 0.3f, 0.4f, r, none);
    EXPECT_FLOAT_EQ (unknown.r, 0.052f);
    EXPECT_FLOAT_EQ (unknown.g, 0.048f);
    EXPECT_FLOAT_EQ (unknown.b, 0.046f);

    const auto marble = vinylBaseColour (BoneMarble, 0.3f, 0.4f, r, none);
    // Marble darkens from 0.86 by at most 0.38 × 0.55 = 0.209 in red.
    EXPECT_LE (marble.r, 0.86f);
    EXPECT_GE (marble.r, 0.86f - 0.38f * 0.55f);
}

TEST (RecordRules, SplatterBlobsAreFixedPerDeck)
{
    // The blobs depend only on the deck: the same deck gives the same blobs, and another deck
    // changes at least one position.
    const auto a = makeSplatterBlobs (0);
    const auto b = makeSplatterBlobs (1);
    const auto again = makeSplatterBlobs (0);

    bool differ = false;
    for (int i = 0; i < splatterBlobCount; ++i)
    {
        const auto distance = std::hypot (a[(size_t) i].x, a[(size_t) i].y);
        EXPECT_GE (distance, 0.35f - 1e-5f);
        EXPECT_LE (distance, 0.97f + 1e-5f);
        EXPECT_GE (a[(size_t) i].radius, 0.012f);
        EXPECT_LE (a[(size_t) i].radius, 0.062f);
        EXPECT_EQ (a[(size_t) i].x, again[(size_t) i].x);
        differ = differ || a[(size_t) i].x != b[(size_t) i].x;
    }
    EXPECT_TRUE (differ);

    // Inside a blob the colour is the blob's own; the ground is nearly black.
    const auto& blob = a[0];
    // The tolerance is loose because the blob colour may be shaded inside the blob.
    const auto inside = vinylBaseColour (Splatter, blob.x, blob.y, std::hypot (blob.x, blob.y), a);
    EXPECT_NEAR (inside.r, blob.colour.r, 0.35f);
    const auto ground = vinylBaseColour (Splatter, 0.0f, 0.0f, 0.0f, a);
    EXPECT_FLOAT_EQ (ground.r, 0.05f);
}

//==============================================================================
TEST (RecordImage, SizeIsAtLeastSixteen)
{
    // Any size below 16, including zero and negative sizes, gives a 16 px image for both the
    // record and the sheen.
    const std::pair<int, int> sizes[] = { { -5, 16 }, { 0, 16 }, { 15, 16 }, { 16, 16 }, { 17, 17 }, { 64, 64 } };
    for (const auto& [asked, made] : sizes)
    {
        const auto record = renderRecordImage (asked, 1.0f, 0, {}, {});
        EXPECT_EQ (record.getWidth(), made) << asked;
        EXPECT_EQ (record.getHeight(), made) << asked;
        EXPECT_EQ (record.getFormat(), juce::Image::ARGB);

        const auto sheen = renderSheenImage (asked, {});
        EXPECT_EQ (sheen.getWidth(), made) << asked;
        EXPECT_EQ (sheen.getHeight(), made) << asked;
    }
}

TEST (RecordImage, WithoutALabelCornersAndCentreStayClear)
{
    // Labels 6, 7 and -1 all draw no label: the corners and the hole out to 0.3 stay transparent
    // while the vinyl at 0.6 is opaque.
    for (const int label : { 6, 7, -1 })
    {
        const auto image = renderRecordImage (256, 1.0f, 0, { ClassicBlack, label }, "Title");
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << label;
        EXPECT_EQ (image.getPixelAt (255, 255).getAlpha(), 0) << label;
        EXPECT_EQ (image.getPixelAt (255, 0).getAlpha(), 0) << label;
        EXPECT_EQ (image.getPixelAt (128, 128).getAlpha(), 0) << label;
        EXPECT_EQ (pixelBelowCentre (image, 0.3f).getAlpha(), 0) << label;
        EXPECT_EQ (pixelBelowCentre (image, 0.6f).getAlpha(), 255) << label;
    }
}

TEST (RecordImage, DeadWaxIsTheVinylAtThreeQuarterBrightness)
{
    // At r = 0.365 (between the clear centre and the lead-in) nothing is drawn over the vinyl.
    const int n = 512;
    // The colours follow the radius of the pixel's centre: for n = 512 the half size is 256, floor
    // (93.44) = 93, and 93.5 / 256 gives about 0.3652. The expected colours therefore use this
    // radius rather than 0.365.
    const auto r = (std::floor (0.365 * 256.0) + 0.5) / 256.0;

    const auto black = pixelBelowCentre (renderRecordImage (n, 1.0f, 0, noLabel, {}), 0.365f);
    EXPECT_EQ (black, juce::Colour (byteOf (0.052 * 0.75), byteOf (0.048 * 0.75), byteOf (0.046 * 0.75), (juce::uint8) 255));
    EXPECT_EQ (black, juce::Colour (10, 9, 9));

    // Rendered on deck 1 to show the dead-wax colour does not depend on the deck.
    const auto red = pixelBelowCentre (renderRecordImage (n, 1.0f, 1, { BloodRed, 6 }, {}), 0.365f);
    EXPECT_EQ (red, juce::Colour (byteOf ((0.55 - 0.19 * r) * 0.75), byteOf ((0.05 - 0.02 * r) * 0.75),
                                  byteOf ((0.06 - 0.02 * r) * 0.75), (juce::uint8) 255));

    const auto yellow = pixelBelowCentre (renderRecordImage (n, 1.0f, 0, { HazardYellow, 6 }, {}), 0.365f);
    EXPECT_EQ (yellow, juce::Colour (byteOf ((0.86 - 0.16 * r) * 0.75), byteOf ((0.64 - 0.14 * r) * 0.75),
                                     byteOf ((0.05 - 0.02 * r) * 0.75), (juce::uint8) 255));
}

TEST (RecordImage, RepeatedRendersAreBitIdentical)
{
    // Covers a vinyl and label pair of each kind, including splatter and several text labels, so
    // any unseeded randomness or font state would show.
    const RecordLook looks[] = { { ClassicBlack, GraffitiLabel }, { BoneMarble, BrushedGoldLabel },
                                 { Splatter, OldSchoolPrintLabel }, { NightBlue, MidnightScriptLabel },
                                 { Smoke, WhiteLabelPromo } };
    for (const auto& look : looks)
        for (const int deck : { 0, 1 })
        {
            EXPECT_TRUE (sameImages (renderRecordImage (200, 1.5f, deck, look, "Side Cut"),
                                     renderRecordImage (200, 1.5f, deck, look, "Side Cut")))
                << look.vinyl << "/" << look.label << " deck " << deck;
        }

    EXPECT_TRUE (sameImages (renderSheenImage (200, { HazardYellow, 0 }), renderSheenImage (200, { HazardYellow, 0 })));
}

TEST (RecordImage, DecksDifferAndLabelFiveIsGraffiti)
{
    // Deck 1 differs from deck 0, while deck 3 draws exactly as deck 1.
    EXPECT_FALSE (sameImages (renderRecordImage (128, 1.0f, 0, noLabel, {}), renderRecordImage (128, 1.0f, 1, noLabel, {})))
        << "dust and hairlines are seeded per deck";
    EXPECT_TRUE (sameImages (renderRecordImage (128, 1.0f, 3, {}, {}), renderRecordImage (128, 1.0f, 1, {}, {})))
        << "any deck but 0 is deck B";
    // Label 5 renders the same as label 0.
    EXPECT_TRUE (sameImages (renderRecordImage (128, 1.0f, 0, { Smoke, 5 }, "x"), renderRecordImage (128, 1.0f, 0, { Smoke, 0 }, "x")));
}

TEST (RecordImage, EmptyTitlesOnLabelsThatNameTheRecord)
{
    // For these two labels an empty title draws the same as the titles given here, while the
    // graffiti label draws an empty title differently from "Untitled".
    EXPECT_TRUE (sameImages (renderRecordImage (256, 1.0f, 0, { ClassicBlack, BrushedGoldLabel }, {}),
                             renderRecordImage (256, 1.0f, 0, { ClassicBlack, BrushedGoldLabel }, "Tornadisk")));
    EXPECT_TRUE (sameImages (renderRecordImage (256, 1.0f, 0, { ClassicBlack, WhiteLabelPromo }, {}),
                             renderRecordImage (256, 1.0f, 0, { ClassicBlack, WhiteLabelPromo }, "untitled")));
    EXPECT_FALSE (sameImages (renderRecordImage (256, 1.0f, 0, { ClassicBlack, GraffitiLabel }, {}),
                              renderRecordImage (256, 1.0f, 0, { ClassicBlack, GraffitiLabel }, "Untitled")));
}

TEST (RecordImage, UnknownVinylDrawsAsClassicBlackWithTheCommonRipple)
{
    // The unknown vinyl matches classic black in the dead wax, where no ripple is drawn, and
    // differs elsewhere because its ripple uses k = 0.18 instead of 0.3.
    const auto black = renderRecordImage (256, 1.0f, 0, noLabel, {});
    const auto unknown = renderRecordImage (256, 1.0f, 0, { 9, 6 }, {});
    EXPECT_EQ (pixelBelowCentre (unknown, 0.365f), pixelBelowCentre (black, 0.365f));
    EXPECT_FALSE (sameImages (black, unknown)) << "the groove ripple is 0.18, not 0.3";
}

TEST (RecordImage, LabelCoversTheCentre)
{
    const auto graffitiA = renderRecordImage (256, 1.0f, 0, { ClassicBlack, GraffitiLabel }, {});
    EXPECT_EQ (graffitiA.getPixelAt (128, 128).getAlpha(), 255);
    // Right of the centre, clear of the texts, the ring and the halftone (which fades out at the
    // centre), the disc is the deck colour.
    const auto e = 0.355f * 128.0f;
    // e is 45.44 px, so the sampled pixel is (166, 132), a point on the label right of the centre.
    const auto px = static_cast<int> (128.0f + 0.85f * e), py = static_cast<int> (128.0f + 0.1f * e);
    EXPECT_EQ (graffitiA.getPixelAt (px, py), Palette::accent);
    const auto graffitiB = renderRecordImage (256, 1.0f, 1, { ClassicBlack, GraffitiLabel }, {});
    EXPECT_EQ (graffitiB.getPixelAt (px, py), Palette::accentB);
}

TEST (SheenImage, LightLivesOnlyOnTheVinylRing)
{
    // The corner, the centre and the hole out to 0.3 carry no light at all.
    const auto sheen = renderSheenImage (256, {});
    EXPECT_EQ (sheen.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (sheen.getPixelAt (128, 128).getAlpha(), 0);
    EXPECT_EQ (pixelBelowCentre (sheen, 0.3f).getAlpha(), 0);

    int lit = 0, shaded = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            const auto c = sheen.getPixelAt (x, y);
            if (c.getAlpha() == 0)
                continue;
            // Normalised coordinates of the pixel centre, so rho is the radius as a fraction of
            // the half size.
            const auto u = (x + 0.5f - 128.0f) / 128.0f, v = (y + 0.5f - 128.0f) / 128.0f;
            const auto rho = std::sqrt (u * u + v * v);
            ASSERT_GE (rho, 0.3834f - 1e-4f);
            ASSERT_LE (rho, 0.995f + 1e-4f);
            // byteOf (0.75) is 191, the highest alpha any sheen pixel may have.
            ASSERT_LE (c.getAlpha(), byteOf (0.75));
            (c.getRed() > 128 ? lit : shaded)++;
        }
    // Both bright and dark pixels must be plentiful, so the sheen both lights and shades the ring.
    EXPECT_GT (lit, 100);
    EXPECT_GT (shaded, 100);
}
} // namespace qv
