#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace qv
{
/** A static picture drawn once into an image at the context's physical pixel scale and blitted on
    every paint; drawn again only when the size or that scale changes, or after drop(). */
class CachedLayer
{
public:
    /** Draws the layer over (0, 0, w, h), first painting it through paintInto (g, w, h) when needed. */
    template <typename PaintInto>
    void draw (juce::Graphics& g, int w, int h, PaintInto&& paintInto)
    {
        const auto f = g.getInternalContext().getPhysicalPixelScaleFactor();
        if (image.isNull() || f != scale || w != width || h != height)
        {
            image = juce::Image (juce::Image::ARGB, std::max (1, (int) std::ceil ((float) w * f)),
                                 std::max (1, (int) std::ceil ((float) h * f)), true);
            juce::Graphics layer (image);
            layer.addTransform (juce::AffineTransform::scale (f));
            paintInto (layer);
            scale = f;
            width = w;
            height = h;
            ++builds;
        }
        // At a fractional scale the layer often starts between two device pixels; resampling the
        // whole image for that costs more than the layer saves, so it is blitted at the nearest.
        juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImage (image, juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h));
    }

    void drop()  { image = {}; }

    /** How often the layer was painted. */
    int buildCount() const noexcept  { return builds; }

private:
    juce::Image image;
    float scale = 0.0f;
    int width = 0, height = 0;
    int builds = 0;
};
} // namespace qv
