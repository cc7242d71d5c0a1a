#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv
{
/** A static picture drawn once into an image at the context's physical pixel scale and blitted on
    every paint; drawn again only when the size or that scale changes, or after drop(). Message
    thread. */
class CachedLayer
{
public:
    /** Draws the layer over area, first painting it through paintInto (g) when needed; paintInto
        draws over (0, 0, area's width, area's height). */
    template <typename PaintInto>
    void draw (juce::Graphics& g, juce::Rectangle<int> area, PaintInto&& paintInto)
    {
        const auto f = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto w = area.getWidth(), h = area.getHeight();
        if (picture.isNull() || f != pictureScale || w != width || h != height)
        {
            picture = juce::Image (juce::Image::ARGB, std::max (1, (int) std::ceil ((float) w * f)),
                                   std::max (1, (int) std::ceil ((float) h * f)), true);
            juce::Graphics layer (picture);
            layer.addTransform (juce::AffineTransform::scale (f));
            paintInto (layer);
            pictureScale = f;
            width = w;
            height = h;
            ++builds;
        }
        // At a fractional scale the layer often starts between two device pixels; resampling the
        // whole image for that costs more than the layer saves, so it is blitted at the nearest.
        juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImage (picture, area.toFloat());
    }

    /** The same over (0, 0, w, h). */
    template <typename PaintInto>
    void draw (juce::Graphics& g, int w, int h, PaintInto&& paintInto)
    {
        draw (g, { 0, 0, w, h }, std::forward<PaintInto> (paintInto));
    }

    /** Forgets the picture, so that the next draw paints it anew. */
    void drop()  { picture = {}; }

    /** The picture as last painted (null before the first draw and after drop()). */
    const juce::Image& image() const noexcept  { return picture; }

    /** The pixel scale the picture was painted at. */
    float scale() const noexcept  { return pictureScale; }

    /** How often the layer was painted. */
    int buildCount() const noexcept  { return builds; }

private:
    juce::Image picture;
    float pictureScale = 0.0f;
    int width = 0, height = 0;
    int builds = 0;
};
} // namespace qv
