/*
 * Draws the generated performance for the target deck as a cached image: a header, beat grid
 * lines, fader bars from the deck's gain curve, and the record-position curve over them. drawLane
 * paints the static lane once into an image sized in physical pixels, and renderedImage redraws it
 * only after invalidate or resized clears imageValid. tick polls the deck status each frame and
 * repaints only when the play position moves, and paint then lays the playhead and the PLAYING
 * label over the cached image. A click toggles pattern playback through the controller.
 */
#include "ui/panels/PatternLane.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "engine/AudioEngine.h"
#include "patterns/ScratchPattern.h"
#include "patterns/StrokeFamilies.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
const juce::Colour signalGreen { 0xff9dff3cu };

const CompiledPattern* patternOf (const AppController& c, int deck)
{
    // The mask keeps the index at 0 or 1; the result is null while no pattern is compiled for that
    // deck.
    return c.engine.deckPatterns[deck & 1].get();
}

/** Index of the last item whose time is not after t; the first when t precedes all. */
template <typename Items, typename TimeOf>
size_t itemInEffect (const Items& items, double t, TimeOf timeOf)
{
    // Items must be sorted by time; upper_bound finds the first item later than t, and the one
    // before it is in effect.
    const auto it = std::upper_bound (items.begin(), items.end(), t, [&] (double v, const auto& item) { return v < timeOf (item); });
    // On an empty range this also returns 0, so callers check for emptiness before indexing.
    return it == items.begin() ? 0 : (size_t) (it - items.begin()) - 1;
}

float gainAt (const Curve& curve, double t)
{
    if (curve.empty())
        return 0.0f;
    const auto i = itemInEffect (curve, t, [] (const CurvePoint& p) { return p.time; });
    const auto& point = curve[i];
    // A point's value is reached over a 1.2 ms ramp from the previous value rather than jumping.
    // For example, a step from 0 to 1 at t = 1.0 gives 0.5 at t = 1.0006.
    if (i > 0 && t >= point.time && t - point.time < 0.0012)
        return curve[i - 1].value + (point.value - curve[i - 1].value) * (float) ((t - point.time) / 0.0012);
    return point.value;
}

double displayScale()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // The image is rendered at least at 1:1, so a display reporting a scale below 1 does not make
    // it blurrier.
    return display != nullptr ? std::max (1.0, display->scale) : 1.0;
}
} // namespace

juce::String patternLaneHeader (const CompiledPattern& p)
{
    // Only events of kind 0 count as strokes. The header reads like "NAME | 12 strokes | 8 beats @
    // 120.0".
    const auto strokes = std::count_if (p.pattern.events.begin(), p.pattern.events.end(),
                                        [] (const PatternEvent& e) { return (int) e.kind == 0; });
    return juce::String (strokeFamilyName (p.pattern.family)).toUpperCase() + " | " + juce::String ((int) strokes)
           + " strokes | " + juce::String (p.pattern.lengthBeats, 0) + " beats @ " + juce::String (p.bpm, 1);
}

FittedLines emptyLaneLines (int w, int h)
{
    // The text is inset 6 px at each side, and its font may shrink from 14.04 down to 10 px to
    // fit.
    const juce::Rectangle<int> inside (6, 0, std::max (w - 12, 0), std::max (h, 0));
    return fitLines ("LOAD AUDIO TO GENERATE A PERFORMANCE", makeFont (TypefaceSlot::uiBold, 14.04f), 10.0f, inside.toFloat());
}

std::vector<juce::Point<float>> patternLanePoints (const CompiledPattern& p, int trackWidth, float curveHeight)
{
    const auto u = std::max (trackWidth, 0);
    const auto lo = p.minPosition;
    // The range is at least 0.001, so a pattern that never moves does not divide by zero.
    const auto range = std::max (p.maxPosition, lo + 0.001) - lo;
    std::vector<juce::Point<float>> points;
    points.reserve ((size_t) u + 1);
    for (int i = 0; i <= u; ++i)
    {
        // With u px there are u + 1 samples, so the curve reaches both ends of the track; a zero
        // width still yields one point at t = 0.
        const auto t = u == 0 ? 0.0 : i * p.lengthSeconds / u;
        auto position = 0.0;
        if (! p.segments.empty())
        {
            const auto& s = p.segments[itemInEffect (p.segments, t, [] (const MotionSegment& m) { return m.start; })];
            position = s.startPosition + s.positionAt (t - s.start);
        }
        // Higher positions are drawn higher. With lo = 0, max = 2, position 1 and curveHeight 40,
        // the point lands at y = 18 + 40 - 20 = 38.
        points.emplace_back ((float) (i + 6), (float) (18.0 + curveHeight - (position - lo) / range * curveHeight));
    }
    return points;
}

//==============================================================================
PatternLane::PatternLane (AppController& c) : controller (c)
{
    controller.addListener (this);
    setTooltip ("Generated performance: the line is the record movement (up = forward),\n"
                "the bars underneath are the fader. Click to play / stop the pattern.");
}

PatternLane::~PatternLane()
{
    controller.removeListener (this);
    image = {};
}

int PatternLane::targetDeck() const noexcept
{
    return controller.parameters().getRounded (ParamId::GenTargetDeck) == 1 ? 1 : 0;
}

void PatternLane::invalidate()
{
    imageValid = false;
    repaint();
}

void PatternLane::resized()
{
    imageValid = false;
}

void PatternLane::mouseDown (const juce::MouseEvent&)
{
    controller.setPatternPlaying (! controller.isPatternPlaying());
}

void PatternLane::tick()
{
    const auto& status = controller.deckStatus (targetDeck());
    // -1 marks "not playing", so stopping playback also changes the value and triggers a repaint.
    const auto p = status.patternPlaying.load (std::memory_order_relaxed) ? status.patternTime.load (std::memory_order_relaxed) : -1.0;
    if (p != lastPosition)
    {
        lastPosition = p;
        repaint();
    }
}

const juce::Image& PatternLane::renderedImage()
{
    if (! imageValid)
        renderImage();
    return image;
}

void PatternLane::renderImage()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto s = displayScale();
    // The image is sized in physical pixels (at least 1×1), and the scale transform lets drawLane
    // work in component coordinates.
    image = juce::Image (juce::Image::ARGB, std::max ((int) (w * s), 1), std::max ((int) (h * s), 1), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) s));
    imageValid = true;
    drawLane (g, w, h);
}

void PatternLane::drawLane (juce::Graphics& g, int w, int h) const
{
    drawWell (g, { 0.0f, 0.0f, (float) w, (float) h }, 3.0f);

    const auto deck = targetDeck();
    const auto* p = patternOf (controller, deck);
    if (p == nullptr)
    {
        g.setColour (Palette::textDim);
        drawLines (g, emptyLaneLines (w, h), juce::Justification::centred);
        return;
    }

    // Layout: an 18 px header band, then b = h - 36 for the body. The bottom 26% holds the fader
    // bars and the curve gets the rest less a 4 px gap. For h = 136: b = 100, f = 26, a = 70.
    const auto u = std::max (w - 12, 0);
    const auto b = (float) std::max (h - 36, 0);
    const auto f = 0.26f * b;
    const auto a = b - f - std::min (b - f, 4.0f);
    const auto length = p->lengthSeconds;

    if (b > 0.0f)
    {
        // One grid line per beat, with every fourth brighter; max (n, 1) guards a zero-beat
        // pattern.
        const auto n = (int) std::lround (p->pattern.lengthBeats);
        for (int i = 0; i <= n; ++i)
        {
            g.setColour (i % 4 == 0 ? Palette::outlineStrong.brighter (0.3f) : Palette::outlineStrong);
            g.fillRect ((float) (6 + i * u / std::max (n, 1)), 18.0f, 1.0f, b);
        }
    }

    const auto& gains = p->gainCurves[(size_t) deck];
    for (int i = 0; i < u; ++i)
    {
        const auto level = gainAt (gains, i * length / u);
        if (level > 0.01f)
        {
            // Opacity rises with the gain, from 0.25 at silence to 0.9 at full level.
            g.setColour (signalGreen.withAlpha (std::clamp (0.65f * level + 0.25f, 0.0f, 1.0f)));
            g.fillRect ((float) (i + 6), 18.0f + b - f * level, 1.0f, f * level);
        }
    }

    // points always holds at least one point, so front() has a value.
    const auto points = patternLanePoints (*p, u, a);
    juce::Path line;
    line.startNewSubPath (points.front());
    for (size_t i = 1; i < points.size(); ++i)
        line.lineTo (points[i]);
    const auto colour = deck == 1 ? Palette::accentB : Palette::accent;
    // A wide translucent stroke under the thin one gives the line a glow.
    g.setColour (colour.withAlpha ((juce::uint8) 0x40));
    g.strokePath (line, juce::PathStrokeType (4.0f));
    g.setColour (colour);
    g.strokePath (line, juce::PathStrokeType (1.6f));

    g.setColour (Palette::textSoft);
    // The header stops 60 px short of the right edge, leaving room for the PLAYING label that
    // paint draws there.
    drawFittedLines (g, patternLaneHeader (*p), makeFont (TypefaceSlot::mono, 11.0f), 9.0f,
                     juce::Rectangle<int> (8, 2, std::max (std::max (w - 16, 0) - 60, 0), 15).toFloat(), juce::Justification::left);
}

void PatternLane::paint (juce::Graphics& g)
{
    // The physical-pixel image is drawn back into the logical bounds, so it stays sharp on scaled
    // displays.
    g.drawImage (renderedImage(), getLocalBounds().toFloat());

    const auto deck = targetDeck();
    const auto* p = patternOf (controller, deck);
    const auto& status = controller.deckStatus (deck);
    if (p == nullptr || ! status.patternPlaying.load (std::memory_order_relaxed))
        return;

    const auto w = getWidth();
    // The playhead maps the play time over the same 6 px-inset track as the curve. Its 1.5 px bar
    // starts 4 px above the grid and ends 4 px below it.
    const auto x = (float) (status.patternTime.load (std::memory_order_relaxed) / p->lengthSeconds * std::max (w - 12, 0) + 6.0);
    g.setColour (Palette::text);
    g.fillRect (x - 0.75f, 14.0f, 1.5f, (float) (std::max (getHeight() - 36, 0) + 8));
    g.setColour (signalGreen);
    g.setFont (makeFont (TypefaceSlot::uiBold, 11.88f));
    g.drawText ("PLAYING", juce::Rectangle<int> (8, 2, std::max (w - 16, 0), 15), juce::Justification::centredRight, false);
}
} // namespace qv
