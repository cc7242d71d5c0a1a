#include "art/Logo.h"
#include "ui/look/Palette.h"

#include "art/JuceGuiEnvironment.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
juce::Rectangle<float> pathBounds (float angle, float direction)
{
    juce::Path p;
    addArrowHead (p, { 0.0f, 0.0f }, 10.0f, angle, direction, 1.0f);
    return p.getBounds();
}

void expectRect (juce::Rectangle<float> actual, float x, float y, float right, float bottom)
{
    EXPECT_NEAR (actual.getX(), x, 1e-4f);
    EXPECT_NEAR (actual.getY(), y, 1e-4f);
    EXPECT_NEAR (actual.getRight(), right, 1e-4f);
    EXPECT_NEAR (actual.getBottom(), bottom, 1e-4f);
}
} // namespace

TEST (Logo, ArrowHeadPointsAlongTheTangent)
{
    // At twelve o'clock the point is (0, -10); clockwise is +x; the base is 2.5 wide along the radius.
    expectRect (pathBounds (0.0f, 1.0f), -0.4f, -11.25f, 1.7f, -8.75f);
    expectRect (pathBounds (0.0f, -1.0f), -1.7f, -11.25f, 0.4f, -8.75f);
    // At three o'clock the point is (10, 0) and clockwise is +y.
    expectRect (pathBounds (juce::MathConstants<float>::halfPi, 1.0f), 8.75f, -0.4f, 11.25f, 1.7f);

    juce::Path p;
    addArrowHead (p, {}, 10.0f, 0.0f, 1.0f, 1.0f);
    addArrowHead (p, {}, 10.0f, 1.0f, -1.0f, 1.0f);
    EXPECT_TRUE (p.contains (0.5f, -10.0f));
    EXPECT_FALSE (p.contains (0.0f, 0.0f));
}

TEST (Logo, RenderedImageIsSquareWithClearCorners)
{
    for (const int size : { 256, 16 })
    {
        const auto image = renderLogoImage (size);
        ASSERT_EQ (image.getWidth(), size);
        ASSERT_EQ (image.getHeight(), size);
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
        // At 16 px the corner radius is about 3 px, so antialiasing may leave a trace in the corner pixel.
        const int fuzz = size < 32 ? 8 : 0;
        EXPECT_LE (image.getPixelAt (0, 0).getAlpha(), fuzz) << size;
        EXPECT_LE (image.getPixelAt (size - 1, 0).getAlpha(), fuzz) << size;
        EXPECT_LE (image.getPixelAt (0, size - 1).getAlpha(), fuzz) << size;
        EXPECT_LE (image.getPixelAt (size - 1, size - 1).getAlpha(), fuzz) << size;
        EXPECT_EQ (image.getPixelAt (size / 2, size / 2).getAlpha(), 255) << size;
    }

    EXPECT_FALSE (renderLogoImage (0).isValid());
}

TEST (Logo, TinyLogosStillRender)
{
    for (const int size : { 11, 4 })
    {
        const auto image = renderLogoImage (size);
        ASSERT_EQ (image.getWidth(), size);
        EXPECT_EQ (image.getPixelAt (size / 2, size / 2).getAlpha(), 255) << size;
    }
}

TEST (Logo, GroundIsInkAndOutlineIsAccent)
{
    const auto image = renderLogoImage (256);
    // Top middle, just inside the square: the ink ground (the halftone only fills the lower left).
    EXPECT_EQ (image.getPixelAt (128, 12), Palette::ink);
    // The accent outline runs 3 px (0.012 S) in from the edge, 5 px thick.
    const auto edge = image.getPixelAt (128, 3);
    EXPECT_GT (edge.getRed(), 200);
    EXPECT_GT (edge.getGreen(), 170);
    EXPECT_LT (edge.getBlue(), 60);
}

TEST (Logo, RepeatedRendersMatch)
{
    const auto a = renderLogoImage (96);
    const auto b = renderLogoImage (96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << "," << y;
}

TEST (Logo, WideAreaGetsACentredSquareAndNothingElse)
{
    const juce::Colour marker (0xff123456u);
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g (image);
        g.fillAll (marker);
        drawLogo (g, { 0.0f, 0.0f, 200.0f, 100.0f });
    }
    for (int y = 0; y < 100; ++y)
    {
        EXPECT_EQ (image.getPixelAt (49, y), marker) << y;
        EXPECT_EQ (image.getPixelAt (150, y), marker) << y;
    }
    EXPECT_EQ (image.getPixelAt (50, 0), marker) << "the square's corners are rounded off";
    EXPECT_NE (image.getPixelAt (100, 50), marker);
    EXPECT_NE (image.getPixelAt (100, 2), marker);
}
} // namespace qv
