/*
 * Draws deck A's waveform panel and turns mouse input into view changes, seeks, scrubbing, cue and
 * start-offset setting, and slice edits. Drawing has two layers. drawStaticLayer renders the
 * overview strip, grid, pattern range, slices, detected sounds, onsets and ruler into a cached
 * image at the display scale. drawOverlay paints active slices, voices, cue, playheads, the hover
 * read-out and a hovered marker over that image on every paint. invalidate marks the cache stale,
 * and tick scrolls the view to follow playback and repaints when live state changes. The dragMode
 * value set in mouseDown (1 overview, 2 scrub, 3 marker, 4 pad) steers mouseDrag and mouseUp.
 */
#include "ui/panels/WaveformView.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "engine/ParamTable.h"
#include "patterns/ScratchPattern.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
bool inRange (float x, float lo, float hi) noexcept { return x >= lo && x <= hi; }

/** The left edge of a box `width` wide beside a line at x, `gap` px from it: right of the line, or
    left of it when the box would reach past `right`. */
float besideLine (float x, float width, float gap, float right) noexcept
{
    // Example: x 500, width 40, gap 3, right 520. 500 + 3 + 40 = 543 passes 520, so the box starts
    // at 457, left of the line.
    return x + gap + width <= right ? x + gap : x - gap - width;
}

juce::Font patternTagFont()  { return makeFont (TypefaceSlot::uiBold, 11.34f); }
juce::Font hoverFont()       { return makeFont (TypefaceSlot::mono, 11.0f); }

juce::String signedText (int v, const char* unit)
{
    // Only positive values get a "+", so menu items read "+5 st", "0 dB" and "-6 dB".
    return (v > 0 ? "+" : "") + juce::String (v) + unit;
}
} // namespace

WaveformView::WaveformView (AppController& c, SlicerModel* s) : controller (c), slicer (s)
{
    // Registers with the controller and the slicer; the destructor removes both registrations in
    // reverse order.
    controller.addListener (this);
    if (slicer != nullptr)
        slicer->addChangeListener (this);
    setOpaque (true);
    repaint();
}

WaveformView::~WaveformView()
{
    if (slicer != nullptr)
        slicer->removeChangeListener (this);
    controller.removeListener (this);
    cache = {};
}

//==============================================================================
WaveformView::Geometry WaveformView::geometry() const noexcept
{
    // Bands, top down: the overview well at y 4, O tall; the main lane from T + 4, M tall; the
    // ruler at rulerTop, P tall. W is the inner width between 6 px margins and R its right edge.
    // Example: 800x200 gives W 788, R 794, O 22, T 26, M 150, P 16, rulerTop 180.
    Geometry g;
    g.w = getWidth();
    g.h = getHeight();
    g.W = std::max (g.w - 12, 0);
    g.R = g.w > 12 ? (float) (g.w - 6) : 6.0f;
    const int h8 = std::max (g.h - 8, 0);
    g.O = std::min (h8, 22);
    g.T = std::min (h8, 26);
    // Up to 16 px below the lane is left for the ruler; when the height cannot spare that, M drops
    // to 0.
    g.M = h8 - g.T - std::min (h8 - g.T, 16);
    g.P = std::min (h8, 16);
    // For heights under 9, h8 and P are 0, so the ruler collapses to zero height at y 4.
    g.rulerTop = g.h < 9 ? 4 - g.P : g.h - 4 - g.P;
    return g;
}

float WaveformView::xOf (double t) const noexcept
{
    // viewStart maps to x 6 and viewStart + viewLength maps to 6 + W; timeAt is the inverse, with
    // W floored at 1 to avoid a zero division.
    return (float) (6.0 + (t - viewStart) / viewLength * geometry().W);
}

double WaveformView::timeAt (float x) const noexcept
{
    return (x - 6.0) / std::max (geometry().W, 1) * viewLength + viewStart;
}

double WaveformView::deckADuration() const noexcept
{
    const auto& source = controller.deckSlot (0).source;
    // 0 while deck A has no source; drawOverlay, mouseDown and mouseWheelMove treat that as
    // nothing to show or edit.
    return source != nullptr ? source->duration : 0.0;
}

double WaveformView::displayScale() const
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // The scale never drops below 1, so the cached image has at least as many pixels as the
    // component.
    return display != nullptr ? std::max (1.0, display->scale) : 1.0;
}

void WaveformView::invalidate()
{
    // The static layer is rebuilt on the next paint; the overlay is redrawn on every paint anyway.
    cacheValid = false;
    repaint();
}

void WaveformView::clampView()
{
    const auto v = qv::clampView ({ viewStart, viewLength }, deckADuration());
    viewStart = v.start;
    viewLength = v.length;
}

void WaveformView::resetView()
{
    viewStart = 0.0;
    // Shows the whole source; with no source this is the 0.5 s minimum that clampView allows.
    viewLength = std::max (deckADuration(), 0.5);
    invalidate();
}

//==============================================================================
void WaveformView::resized()                                  { cacheValid = false; }
void WaveformView::changeListenerCallback (juce::ChangeBroadcaster*) { invalidate(); }
void WaveformView::stateChanged()                             { invalidate(); }
void WaveformView::deckAnalysed (int deck)                    { if (deck == 0) invalidate(); }
// Only deck 0 drives this view. A new source resets the zoom, while a finished analysis only
// redraws.
void WaveformView::deckSourceChanged (int deck)               { if (deck == 0) resetView(); }

void WaveformView::tick()
{
    // Packs the generator's target deck, the routing mode and whether deck B plays deck A's source
    // into one number. These inputs decide what drawDetectedSounds shows, so any change rebuilds
    // the static layer.
    const int key = (controller.parameters().getRounded (ParamId::GenTargetDeck) + 4 * controller.parameters().getRounded (ParamId::AutoRouting)) * 4
                    + (controller.deckSource (1) == controller.deckSource (0) ? 1 : 0);
    if (key != repaintKey)
    {
        repaintKey = key;
        invalidate();
    }

    const auto& a = controller.deckStatus (0);
    const double duration = deckADuration();
    const double position = a.position.load (std::memory_order_relaxed);
    // Follow scrolling runs only when following, not dragging, zoomed in and playing, and only
    // once the playhead leaves the 5%..92% window. The playhead is then put 15% from the left.
    // Example: view 10..20 s with the playhead at 19.5 past 19.2 gives a new start of 18.0.
    if (follow && dragMode == 0 && viewLength < duration - 1e-6 && a.playing.load (std::memory_order_relaxed)
        && (position < viewStart + 0.05 * viewLength || position > viewStart + 0.92 * viewLength))
    {
        viewStart = position - 0.15 * viewLength;
        clampView();
        cacheValid = false;
    }

    const auto& host = controller.engine.host();
    const double positionB = controller.deckStatus (1).position.load (std::memory_order_relaxed);
    // Folds both active-slice masks into one value to compare with the value from the last tick.
    const auto hash = host.activeSlices (0) ^ (host.activeSlices (1) * 31u);
    int voices = 0;
    // Counts how many of the 16 engine voices are playing a slice.
    for (int i = 0; i < 16; ++i)
        voices += host.voiceSlice (i) >= 0 ? 1 : 0;

    // The repaint is skipped only when nothing moved and no voice sounds. With any voice playing
    // it repaints on every tick, since voice positions are not compared.
    if (cacheValid && position == lastPositionA && positionB == lastPositionB && hash == lastMaskHash
        && voices == lastVoiceCount && voices == 0)
        return;

    lastPositionA = position;
    lastPositionB = positionB;
    lastMaskHash = hash;
    lastVoiceCount = voices;
    repaint();
}

//==============================================================================
void WaveformView::paint (juce::Graphics& g)
{
    if (! cacheValid)
    {
        const double s = displayScale();
        const int iw = (int) (std::max (getWidth(), 1) * s);
        const int ih = (int) (std::max (getHeight(), 1) * s);
        // The image is reallocated only when its pixel size changes; otherwise it is redrawn in
        // place.
        if (cache.isNull() || cache.getWidth() != iw || cache.getHeight() != ih)
            cache = juce::Image (juce::Image::RGB, iw, ih, false);

        juce::Graphics cg (cache);
        // Drawing code works in component units, and the transform scales them to the image's
        // pixels.
        cg.addTransform (juce::AffineTransform::scale ((float) s));
        drawStaticLayer (cg);
        cacheValid = true;
    }

    // Draws the scaled image back into the component bounds.
    g.drawImage (cache, getLocalBounds().toFloat());
    drawOverlay (g);
}

void WaveformView::drawWaveformColumns (juce::Graphics& g, juce::Rectangle<float> area, double start, double length,
                                        bool dimmed) const
{
    const auto& data = controller.deckSlot (0).waveform;
    if (data == nullptr || data->levels.empty() || length <= 0.0)
        return;

    const int width = (int) area.getWidth();
    // Samples covered by one column decide which overview level is read.
    const double samplesPerPixel = data->sampleRate * length / std::max (width, 1);
    const auto& level = data->levels[(size_t) waveformLevelFor (*data, samplesPerPixel)];

    float peak = 0.0f;
    const auto& coarsest = data->levels.back();
    // The peak over the coarsest level sets one gain for the whole source: full-scale peaks reach
    // 95% of the half height, and quiet material is raised at most 4x. Example: peak 0.5 gives
    // gain 1.9.
    for (int i = 0; i < coarsest.numBins(); ++i)
        peak = std::max ({ peak, coarsest.maximum[(size_t) i], -coarsest.minimum[(size_t) i] });
    const float gain = peak > 0.0f ? std::min (0.95f / peak, 4.0f) : 1.0f;

    const double secondsPerBin = level.samplesPerBin / std::max (data->sampleRate, 1.0);
    const int bins = level.numBins();
    // The centre line is truncated to a whole pixel so the bars are symmetric about it.
    const float c = (float) (int) (area.getY() + area.getHeight() / 2.0f);
    const float a = area.getHeight() * 0.5f - 1.0f;

    for (int o = 0; o < width; ++o)
    {
        // Bins under column o. b1 is at least b0 + 1, so columns zoomed past the bin size still
        // read one bin. Clamping to the bin count makes columns past the end give b1 <= b0, and
        // those are skipped.
        const auto b0 = std::clamp ((int) std::floor ((o * length / width + start) / secondsPerBin), 0, bins);
        const auto b1 = std::clamp (std::max (b0 + 1, (int) std::floor (((o + 1) * length / width + start) / secondsPerBin)), 0, bins);
        if (b1 <= b0)
            continue;

        // Per column: the widest max and min, the largest RMS and the mean brightness over its
        // bins.
        float hi = 0.0f, lo = 0.0f, r = 0.0f, m = 0.0f;
        for (int b = b0; b < b1; ++b)
        {
            hi = std::max (hi, level.maximum[(size_t) b]);
            lo = std::min (lo, level.minimum[(size_t) b]);
            r = std::max (r, level.rms[(size_t) b]);
            m += level.brightness[(size_t) b];
        }
        m /= (float) (b1 - b0);

        // Brightness moves the outer colour from stone toward paper.
        auto outer = Palette::stone.interpolatedWith (Palette::paper, std::clamp (0.9f * m, 0.0f, 1.0f));
        // The dimmed overview draws peaks alone at about three-quarters opacity; the main lane
        // adds the inner RMS bar.
        if (dimmed)
            outer = outer.withAlpha ((juce::uint8) 0xbf);
        g.setColour (outer);
        g.fillRect (area.getX() + (float) o, c - hi * gain * a, 1.0f, std::max ((hi - lo) * gain * a, 1.0f));

        if (! dimmed)
        {
            g.setColour (Palette::sand.interpolatedWith (Palette::paper, 0.5f * m));
            g.fillRect (area.getX() + (float) o, c - r * gain * a, 1.0f, std::max (2.0f * r * gain * a, 1.0f));
        }
    }
}

void WaveformView::drawDetectedSounds (juce::Graphics& g, juce::Rectangle<float> area) const
{
    int deck = -1;
    // Picks the deck the detected sounds belong to. In Scratch it is the generator's target deck;
    // in Auto it is deck B unless routing is 1; otherwise there is none. The analysis is deck A's,
    // so sounds are shown only when that deck plays deck A's source.
    if (isMode (AppMode::Scratch))
        deck = controller.parameters().getRounded (ParamId::GenTargetDeck) == 1 ? 1 : 0;
    else if (isMode (AppMode::Auto))
        deck = controller.parameters().getRounded (ParamId::AutoRouting) == 1 ? -1 : 1;
    if (deck < 0 || controller.deckSource (deck) != controller.deckSource (0))
        return;

    const auto& analysis = controller.deckSlot (0).analysis;
    if (analysis == nullptr)
        return;

    // At most eight sounds are drawn, labelled S1 to S8.
    const auto count = std::min ((int) analysis->sounds.size(), 8);
    for (int k = 0; k < count; ++k)
    {
        const auto& sound = analysis->sounds[(size_t) k];
        const float xs = xOf (sound.start), xe = xOf (sound.start + sound.length);
        if (xe < area.getX() || xs > area.getRight())
            continue;

        const juce::Rectangle<float> band (xs, area.getY(), std::max (xe - xs, 1.0f), area.getHeight());
        g.setColour (Palette::accentB.withAlpha ((juce::uint8) 0x1a));
        g.fillRect (band);
        g.setColour (Palette::accentB.withAlpha ((juce::uint8) 0xcc));
        g.fillRect (band.withHeight (2.0f));
        g.fillRect ((float) (int) xs, area.getY(), 1.0f, area.getHeight());
        const juce::Rectangle<float> badge (xs + 1.0f, area.getY() + 3.0f, 22.0f, 13.0f);
        g.setColour (Palette::accentB);
        g.fillRect (badge);
        g.setColour (Palette::text);
        g.setFont (makeFont (TypefaceSlot::monoBold, 9.5f));
        g.drawText ("S" + juce::String (k + 1), badge, juce::Justification::centred, false);
    }
}

void WaveformView::drawStaticLayer (juce::Graphics& g)
{
    const auto geo = geometry();
    const float W = (float) geo.W, T = (float) geo.T, M = (float) geo.M, O = (float) geo.O, R = geo.R;

    g.fillAll (Palette::bar);
    drawWell (g, { 6.0f, 4.0f, W, O }, 2.0f);
    drawWell (g, { 6.0f, T + 4.0f, W, M }, 2.0f);

    const auto& slot = controller.deckSlot (0);
    // With no source the lane shows the loading or drop text, and nothing else is drawn.
    if (slot.source == nullptr)
    {
        g.setColour (Palette::textDim);
        g.setFont (makeFont (TypefaceSlot::uiBold, 17.28f));
        g.drawText (slot.state == DeckLoadState::Loading ? "LOADING..." : "DROP AUDIO HERE  -  WAV / AIFF / FLAC / MP3",
                    juce::Rectangle<float> (6.0f, T + 4.0f, W, M), juce::Justification::centred, false);
        return;
    }

    const double duration = slot.source->duration;
    // The whole source appears in the overview strip, inset 1 px and dimmed, with the visible
    // range boxed over it.
    drawWaveformColumns (g, { 7.0f, 5.0f, (float) std::max (geo.w - 14, 0), std::max (O - 2.0f, 0.0f) }, 0.0, duration, true);
    if (duration > 0.0)
    {
        // Visible range as fractions of the duration across W. Example: 10..20 s of a 100 s source
        // over W 788 gives x 84.8 to 163.6; the box is at least 2 px wide.
        const float x1 = (float) (viewStart / duration * W + 6.0);
        const float x2 = (float) ((viewStart + viewLength) / duration * W + 6.0);
        const juce::Rectangle<float> range (x1, 4.0f, std::max (x2 - x1, 2.0f), O);
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x1f));
        g.fillRect (range);
        g.setColour (Palette::accent.withAlpha (0.6f));
        g.drawRect (range, 1.0f);
    }

    {
        juce::Graphics::ScopedSaveState clip (g);
        // Clips grid, pattern, slice, sound and onset drawing to the inner lane so none of it
        // spills into the overview or ruler.
        g.reduceClipRegion (juce::Rectangle<int> (7, geo.T + 5, std::max (geo.w - 14, 0), std::max (geo.M - 2, 0)));
        // The PATTERN tag's box is worked out once so that slice labels can avoid it.
        const auto patternTag = patternTagArea();

        const double tempo = controller.bpm, offset = controller.gridOffset;
        const double division = gridDivisionBeats (controller.parameters().getRounded (ParamId::SlicerResolution));
        if (tempo > 0.0)
        {
            const double beat = 60.0 / tempo;
            // pb is a beat's width in pixels; under 3 px no grid is drawn.
            const double pb = beat / viewLength * W;
            if (pb >= 3.0)
            {
                // Beat indices count from the grid offset. Every fourth index, including 0 and
                // negatives such as -4, is a bar line; it is labelled i / 4 + 1 when beats exceed
                // 6 px.
                const auto first = (juce::int64) std::floor ((viewStart - offset) / beat);
                const auto last = (juce::int64) std::ceil ((viewStart + viewLength - offset) / beat);
                const auto barColour = Palette::outlineStrong.brighter (0.35f);
                for (auto i = first; i <= last; ++i)
                {
                    const float x = xOf ((double) i * beat + offset);
                    if (x < 6.0f || x > R)
                        continue;
                    const bool isBar = i % 4 == 0;
                    g.setColour (isBar ? barColour : Palette::outlineStrong);
                    g.fillRect ((float) (int) x, T + 4.0f, 1.0f, M);
                    if (isBar && pb > 6.0)
                    {
                        g.setColour (Palette::textDim);
                        g.setFont (makeFont (TypefaceSlot::mono, 10.0f));
                        g.drawText (juce::String (i / 4 + 1), juce::Rectangle<float> (x + 3.0f, T + 6.0f, 30.0f, 11.0f),
                                    juce::Justification::centredLeft, false);
                    }
                    // Sub-beat ticks sit at each multiple of the division below one beat, drawn
                    // only when they are over 8 px apart. The 0.999 bound stops rounding from
                    // adding a tick on the next beat.
                    if (division < 1.0 && division * pb > 8.0)
                    {
                        g.setColour (Palette::outlineStrong.withAlpha (0.35f));
                        for (double f = division; f < 0.999; f += division)
                        {
                            const float tx = (float) (x + f * pb);
                            if (tx >= 6.0f && tx <= R)
                                g.fillRect (tx, T + 4.0f + M - 8.0f, 1.0f, 8.0f);
                        }
                    }
                }
            }
        }

        // In Scratch mode the pattern's position range around its anchor is shaded and underlined,
        // and the anchor line carries the PATTERN tag.
        if (isMode (AppMode::Scratch))
            if (const auto pattern = controller.engine.deckPatterns[0])
            {
                const double anchor = pattern->anchorSeconds;
                const float x1 = std::max (xOf (anchor + pattern->minPosition), 6.0f);
                const float x2 = std::min (xOf (anchor + pattern->maxPosition), R);
                if (x2 > x1)
                {
                    g.setColour (Palette::accent.withAlpha (0.07f));
                    g.fillRect (x1, T + 4.0f, x2 - x1, M);
                    g.setColour (Palette::accent.withAlpha (0.55f));
                    g.fillRect (x1, T + M + 1.0f, x2 - x1, 3.0f);
                }
                const float xa = xOf (anchor);
                if (inRange (xa, 6.0f, R))
                {
                    g.setColour (Palette::accent.withAlpha (0.8f));
                    g.fillRect ((float) (int) xa, T + 4.0f, 1.0f, M);
                    g.setFont (patternTagFont());
                    g.drawText ("PATTERN", patternTag, juce::Justification::centredLeft, false);
                }
            }

        // The main waveform leaves 6 px above and below it within the lane.
        drawWaveformColumns (g, { 6.0f, T + 10.0f, W, std::max (M - 12.0f, 0.0f) }, viewStart, viewLength, false);

        const bool slicerMode = isMode (AppMode::Slicer);
        // Slices show in Slicer and Scratch modes. Odd slices get a faint band, and slices wider
        // than 26 px get a label with their number and MIDI note.
        if ((slicerMode || isMode (AppMode::Scratch)) && slicer != nullptr && slicer->duration > 0.0
            && ! slicer->layout.boundaries.empty())
        {
            const auto& b = slicer->layout.boundaries;
            const int count = slicer->sliceCount();
            const int baseNote = controller.parameters().getRounded (ParamId::SlicerBaseNote);
            for (int i = 0; i < count; ++i)
            {
                // Slice i ends at boundary i; the slice past the last boundary ends at the
                // slicer's duration.
                const double end = i < (int) b.size() ? b[(size_t) i] : slicer->duration;
                const float xs = std::max (xOf (slicer->sliceStart (i)), 6.0f), xe = std::min (xOf (end), R);
                if (! (xe > 6.0f && xs < R))
                    continue;
                if (i % 2 == 1)
                {
                    g.setColour (juce::Colours::white.withAlpha (slicerMode ? 0.035f : 0.02f));
                    g.fillRect (xs, T + 4.0f, xe - xs, M);
                }
                if (xe - xs > 26.0f)
                {
                    const int note = baseNote + i;
                    auto label = juce::String (i + 1);
                    // Note names go only up to 127, the MIDI maximum; later slices show just their
                    // number.
                    if (note <= 127)
                        label << "  " << midiNoteName (note);
                    g.setColour (slicerMode ? Palette::textSoft : Palette::textDim);
                    drawFittedLines (g, label, makeFont (TypefaceSlot::mono, 10.5f), smallestSliceLabelHeight,
                                     sliceLabelArea (xs, xe, patternTag), juce::Justification::left);
                }
            }
            for (auto boundary : b)
            {
                const float x = xOf (boundary);
                if (! inRange (x, 6.0f, R))
                    continue;
                const float xi = (float) (int) x;
                // In Slicer mode the boundaries can be dragged and get a triangle handle; in
                // Scratch mode they are plain dim lines.
                if (slicerMode)
                {
                    g.setColour (Palette::textSoft.withAlpha (0.85f));
                    g.fillRect (xi, T + 13.0f, 1.0f, T + 4.0f + M - (T + 13.0f));
                    juce::Path triangle;
                    triangle.addTriangle (x - 5.0f, T + 4.0f, x + 5.0f, T + 4.0f, x, T + 12.0f);
                    g.fillPath (triangle);
                }
                else
                {
                    g.setColour (Palette::textDim.withAlpha (0.7f));
                    g.fillRect (xi, T + 4.0f, 1.0f, M);
                }
            }
        }

        drawDetectedSounds (g, { 6.0f, T + 4.0f, W, M });

        // Onset ticks hang from the lane top, 3 px long plus up to 4 px more by strength.
        if (const auto& analysis = slot.analysis)
        {
            g.setColour (Palette::amber.withAlpha (0.45f));
            for (const auto& onset : analysis->onsets)
            {
                const float x = xOf (onset.time);
                if (inRange (x, 6.0f, R))
                    g.fillRect (x - 0.5f, T + 5.0f, 1.0f, 3.0f + 4.0f * onset.strength);
            }
        }
    }

    // Ruler labels take their decimals from the step. The loop stops 170 px before the right edge
    // to keep the LENGTH read-out clear.
    const double step = rulerStep (viewLength, geo.W);
    const float top = (float) geo.rulerTop, P = (float) geo.P;
    g.setFont (makeFont (TypefaceSlot::mono, 10.0f));
    // Starts at the first step multiple at or after viewStart.
    for (double t = std::ceil (viewStart / step) * step; t <= viewStart + viewLength; t += step)
    {
        const float x = xOf (t);
        if (x > R - 170.0f)
            break;
        g.setColour (Palette::textDim);
        g.fillRect ((float) (int) x, top, 1.0f, 4.0f);
        g.setColour (Palette::textSoft);
        g.drawText (formatClock (t, step), juce::Rectangle<float> (x + 3.0f, top, 60.0f, P), juce::Justification::centredLeft, false);
    }
    const float L = std::min (W, 120.0f);
    g.setColour (Palette::textSoft);
    g.drawText ("LENGTH " + formatClock (duration, 0.01), juce::Rectangle<float> (R - L, top, L, P),
                juce::Justification::centredRight, false);
}

void WaveformView::drawOverlay (juce::Graphics& g)
{
    const double duration = deckADuration();
    if (! (duration > 0.0))
        return;

    const auto geo = geometry();
    const float W = (float) geo.W, T = (float) geo.T, M = (float) geo.M, O = (float) geo.O, R = geo.R;
    const auto& host = controller.engine.host();

    if (slicer != nullptr)
    {
        const auto& b = slicer->layout.boundaries;
        // Slice i is bit i % 64 of mask i / 64, so only the first 128 slices can light up.
        const int count = std::min (slicer->sliceCount(), 128);
        for (int i = 0; i < count; ++i)
        {
            if (((host.activeSlices (i / 64) >> (i % 64)) & 1u) == 0)
                continue;
            const double end = i < (int) b.size() ? b[(size_t) i] : slicer->duration;
            const float xs = std::max (xOf (slicer->sliceStart (i)), 6.0f), xe = std::min (xOf (end), R);
            if (xe > xs)
            {
                g.setColour (Palette::accent.withAlpha (0.16f));
                g.fillRect (xs, T + 4.0f, xe - xs, M);
                g.setColour (Palette::accent);
                g.fillRect (xs, T + 4.0f, xe - xs, 2.0f);
            }
        }
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0xcc));
        // Each voice playing a slice draws a line at its play position.
        for (int v = 0; v < 16; ++v)
        {
            if (host.voiceSlice (v) < 0)
                continue;
            const float x = xOf (host.voicePosition (v));
            if (inRange (x, 6.0f, R))
                g.fillRect ((float) (int) x, T + 4.0f, 1.0f, M);
        }
    }

    const float bottom = T + 4.0f + M;
    // The cue triangle points up from the lane bottom.
    const float cx = xOf (controller.deckStatus (0).cuePoint.load (std::memory_order_relaxed));
    if (inRange (cx, 6.0f, R))
    {
        juce::Path cue;
        cue.addTriangle (cx - 5.0f, bottom, cx + 5.0f, bottom, cx, bottom - 7.0f);
        g.setColour (Palette::amber);
        g.fillPath (cue);
    }

    // Each playhead draws a line and a downward triangle in the lane, plus a thin mark at the same
    // time in the overview. Its bounds are 1 px wider than R's on each side, so heads still show
    // at the edges.
    const auto drawPlayhead = [&] (int deck, juce::Colour colour)
    {
        const auto& status = controller.deckStatus (deck);
        if (! status.hasSource.load (std::memory_order_relaxed))
            return;
        const double position = status.position.load (std::memory_order_relaxed);
        const float x = xOf (position);
        const float right = geo.w <= 12 ? 7.0f : (float) (geo.w - 5);
        if (! inRange (x, 5.0f, right))
            return;
        g.setColour (colour);
        g.fillRect (x - 0.75f, T + 4.0f, 1.5f, M);
        juce::Path head;
        head.addTriangle (x - 6.0f, T + 4.0f, x + 6.0f, T + 4.0f, x, T + 12.0f);
        g.fillPath (head);
        g.fillRect ((float) (position / duration * W + 6.0 - 0.5), 4.0f, 1.5f, O);
    };
    // Deck B's head is drawn first so deck A's lies on top; deck B's head appears only with two
    // decks and deck B mode 0.
    if (controller.dualDeck && controller.deckBMode == 0)
        drawPlayhead (1, Palette::accentB);
    drawPlayhead (0, Palette::accent);

    // A negative hoverX fails this test, which is how mouseMove and mouseExit hide the read-out.
    if (inRange (hoverX, 6.0f, R))
    {
        g.setColour (Palette::text.withAlpha ((juce::uint8) 0x40));
        g.fillRect ((float) (int) hoverX, T + 4.0f, 1.0f, M);
        const auto text = hoverText (timeAt (hoverX), controller.bpm, controller.gridOffset);
        const auto box = hoverBox (text);
        g.setColour (Palette::well.withAlpha ((juce::uint8) 0xd9));
        g.fillRect (box);
        g.setColour (Palette::text);
        g.setFont (hoverFont());
        g.drawText (text, box.reduced (3.0f, 0.0f), juce::Justification::centredLeft, false);
    }

    // The hovered marker is redrawn 2 px wide in the accent colour.
    if (slicer != nullptr && hoverMarker >= 0 && hoverMarker < (int) slicer->layout.boundaries.size())
    {
        g.setColour (Palette::accent);
        g.fillRect (xOf (slicer->layout.boundaries[(size_t) hoverMarker]) - 1.0f, T + 4.0f, 2.0f, M);
    }
}

juce::Rectangle<float> WaveformView::laneArea() const noexcept
{
    const auto geo = geometry();
    return { 6.0f, (float) (geo.T + 4), geo.R - 6.0f, (float) geo.M };
}

juce::Rectangle<float> WaveformView::patternTagArea() const
{
    const auto pattern = controller.engine.deckPatterns[0];
    if (! isMode (AppMode::Scratch) || pattern == nullptr)
        return {};
    const auto geo = geometry();
    const auto anchor = xOf (pattern->anchorSeconds);
    if (! inRange (anchor, 6.0f, geo.R))
        return {};
    const auto width = (float) textWidth (patternTagFont(), "PATTERN");
    // The tag sits at the lane bottom beside the anchor line and moves to the left of it near the
    // right edge.
    return { besideLine (anchor, width, 3.0f, geo.R), (float) (geo.T + geo.M - 12), width, 12.0f };
}

juce::Rectangle<float> WaveformView::sliceLabelArea (float xs, float xe, juce::Rectangle<float> patternTag) const
{
    const auto geo = geometry();
    auto left = xs + 4.0f, right = xe - 2.0f;
    // When the tag overlaps the label span, the label keeps the side away from it: a tag inside
    // the span cuts the label 3 px before the tag, and a tag at the left pushes the label to 3 px
    // after the tag's end.
    if (patternTag.getRight() > left && patternTag.getX() < right)
    {
        if (patternTag.getX() >= left)
            right = patternTag.getX() - 3.0f;
        else
            left = patternTag.getRight() + 3.0f;
    }
    // Width becomes 0 when no room is left, and min keeps x from passing the right end.
    return { std::min (left, right), (float) (geo.T + geo.M - 10), std::max (right - left, 0.0f), 12.0f };
}

juce::Rectangle<float> WaveformView::hoverBox (const juce::String& text) const
{
    const auto geo = geometry();
    const auto width = std::max (120.0f, (float) textWidth (hoverFont(), text) + 6.0f);
    // The box is at least 120 px wide and moves left of the pointer near the right edge, but never
    // past the left margin.
    return { std::max (besideLine (hoverX, width, 6.0f, geo.R), 6.0f), (float) (geo.T + 8), width, 15.0f };
}

//==============================================================================
int WaveformView::markerAt (float x) const
{
    if (! isMode (AppMode::Slicer) || slicer == nullptr || slicer->layout.boundaries.empty())
        return -1;

    int found = -1;
    // Nearest boundary within 5 px. With >=, a later boundary at equal distance wins, so of two
    // stacked markers the higher index is picked.
    float best = 5.0f;
    const auto& b = slicer->layout.boundaries;
    for (int i = 0; i < (int) b.size(); ++i)
    {
        const float distance = std::abs (xOf (b[(size_t) i]) - x);
        if (best >= distance)
        {
            best = distance;
            found = i;
        }
    }
    return found;
}

void WaveformView::mouseMove (const juce::MouseEvent& e)
{
    const auto geo = geometry();
    const auto p = e.getPosition();
    // Hover is tracked only inside the main lane.
    if (p.x >= 6 && p.y >= geo.T + 4 && (float) p.x < geo.R && p.y < geo.T + 4 + geo.M)
    {
        hoverX = e.position.x;
        hoverMarker = markerAt (e.position.x);
    }
    else
    {
        hoverX = -1.0f;
        hoverMarker = -1;
    }
    // Shows the resize cursor only over a marker in Slicer mode.
    setMouseCursor (hoverMarker >= 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void WaveformView::mouseExit (const juce::MouseEvent&)
{
    hoverX = -1.0f;
    hoverMarker = -1;
    repaint();
}

void WaveformView::mouseDown (const juce::MouseEvent& e)
{
    const double duration = deckADuration();
    if (! (duration > 0.0))
        return;

    const auto geo = geometry();
    const auto p = e.getPosition();
    // A press in the overview strip starts an overview drag and centres the view on the pointer at
    // once.
    if (p.x >= 6 && p.y >= 4 && (float) p.x < geo.R && p.y < geo.O + 4)
    {
        dragMode = 1;
        mouseDrag (e);
        return;
    }
    if (! (p.x >= 6 && p.y >= geo.T + 4 && (float) p.x < geo.R && p.y < geo.T + 4 + geo.M))
        return;

    // Time under the pointer, clamped to the source.
    const double t = std::clamp (timeAt (e.position.x), 0.0, duration);
    auto& host = controller.engine.host();

    if (isMode (AppMode::Slicer) && slicer != nullptr)
    {
        const int marker = markerAt (e.position.x);
        // In Slicer mode a left press on a marker starts dragging it, and a right press opens the
        // menu for the slice under the pointer. A plain left press elsewhere plays that slice as a
        // pad at velocity 110 until release; Alt skips the pad so the cue can be set instead.
        if (marker >= 0 && ! e.mods.isRightButtonDown())
        {
            dragMode = 3;
            dragMarker = marker;
            slicer->beginMarkerDrag();
            return;
        }
        if (e.mods.isRightButtonDown())
        {
            showSliceMenu (slicer->sliceIndexAt (t));
            return;
        }
        if (! e.mods.isAltDown() && slicer->sliceCount() > 0)
        {
            dragMode = 4;
            padSlice = slicer->sliceIndexAt (t);
            host.post (EngineCommand::slicerPad (padSlice, true, 110));
            return;
        }
    }

    // Alt sets the cue, and Shift in Scratch mode sets the generator start offset as a fraction of
    // the duration. Any other press seeks, touches the platter and starts a scrub.
    if (e.mods.isAltDown())
    {
        host.post (EngineCommand::setCuePoint (0, t));
        return;
    }
    if (e.mods.isShiftDown() && isMode (AppMode::Scratch))
    {
        controller.parameters().set (ParamId::GenStartOffset, (float) (t / duration));
        return;
    }

    dragMode = 2;
    host.post (EngineCommand::seek (0, t));
    controller.touchPlatter (0, true);
    // Reference time for the relative scratch moves in mouseDrag.
    lastScrubTime = t;
}

void WaveformView::mouseDrag (const juce::MouseEvent& e)
{
    const auto geo = geometry();
    // hoverX follows the pointer during any drag, even outside the lane.
    hoverX = e.position.x;

    if (dragMode == 1)
    {
        // The overview drag centres the view on the pointer's time and stops follow scrolling.
        viewStart = (e.position.x - 6.0) / std::max (geo.W, 1) * deckADuration() - viewLength * 0.5;
        clampView();
        follow = false;
        invalidate();
    }
    else if (dragMode == 2)
    {
        const double t = timeAt (e.position.x);
        // Scrubbing moves by the time since the last event, not to an absolute position.
        controller.scratchBy (0, t - lastScrubTime);
        lastScrubTime = t;
    }
    else if (dragMode == 3 && slicer != nullptr)
    {
        if (! slicer->dragging)
        {
            // The layout was replaced under the drag: it ends here.
            dragMode = 0;
            dragMarker = -1;
            invalidate();
            return;
        }

        double t = timeAt (e.position.x);
        if (! e.mods.isShiftDown() && controller.bpm > 0.0)
        {
            // Unless Shift is held, marker drags snap to a grid of whole beats within 7 px. The
            // division is rounded to whole beats, so divisions under half a beat round to 0 and
            // snap nothing. Example: 120 bpm with division 1 gives a 0.5 s grid.
            const double d = (double) std::lround (gridDivisionBeats (controller.parameters().getRounded (ParamId::SlicerResolution)));
            t = snapToGrid (t, d * 60.0 / controller.bpm, controller.gridOffset, geo.W / viewLength);
        }
        slicer->moveMarker (dragMarker, t);
        invalidate();
    }
}

void WaveformView::mouseUp (const juce::MouseEvent&)
{
    // Ends whichever action mouseDown began by releasing the platter, finishing the marker drag or
    // sending the pad's note-off. All drag state is then cleared.
    if (dragMode == 2)
        controller.engine.host().post (EngineCommand::platterTouch (0, false));
    else if (dragMode == 3 && slicer != nullptr)
        slicer->endMarkerDrag();
    else if (dragMode == 4 && padSlice >= 0)
        controller.engine.host().post (EngineCommand::slicerPad (padSlice, false, 0));

    dragMode = 0;
    padSlice = -1;
    dragMarker = -1;
}

void WaveformView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto geo = geometry();
    const auto p = e.getPosition();
    const bool inWaveform = p.x >= 6 && p.y >= geo.T + 4 && (float) p.x < geo.R && p.y < geo.T + 4 + geo.M;

    // Outside the Slicer lane a double click shows the whole source and turns follow scrolling
    // back on.
    if (! (inWaveform && isMode (AppMode::Slicer) && slicer != nullptr))
    {
        resetView();
        follow = true;
        return;
    }

    const int marker = markerAt (e.position.x);
    if (marker < 0)
    {
        const double t = timeAt (e.position.x);
        // A new boundary must be more than 5 ms from either end. It goes in sorted position, and
        // the split slice's pad settings are copied so both halves keep them.
        if (t > 0.005 && t < slicer->duration - 0.005)
        {
            auto copy = slicer->layout;
            const auto at = std::upper_bound (copy.boundaries.begin(), copy.boundaries.end(), t);
            copy.boundaries.insert (at, t);
            const auto k = (size_t) slicer->sliceIndexAt (t);
            const auto pad = k < copy.pads.size() ? copy.pads[k] : SlicePad {};
            copy.pads.insert (copy.pads.begin() + (std::ptrdiff_t) std::min (k, copy.pads.size()), pad);
            slicer->setLayout (copy, true);
        }
    }
    else
    {
        slicer->removeBoundary (marker);
    }
    invalidate();
}

void WaveformView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const double duration = deckADuration();
    if (! (duration > 0.0))
        return;

    const double dx = wheel.deltaX, dy = wheel.deltaY;
    // Shift or a mostly horizontal wheel pans by half the view length per unit of the larger delta
    // and stops following. A vertical wheel zooms about the pointer and turns follow back on.
    if (e.mods.isShiftDown() || std::abs (dx) > std::abs (dy))
    {
        viewStart -= (std::abs (dx) > std::abs (dy) ? dx : dy) * viewLength * 0.5;
        follow = false;
    }
    else
    {
        const auto v = zoomView ({ viewStart, viewLength }, timeAt (e.position.x), dy, duration);
        viewStart = v.start;
        viewLength = v.length;
        follow = true;
    }
    clampView();
    invalidate();
}

//==============================================================================
juce::PopupMenu WaveformView::buildSliceMenu (int slice) const
{
    juce::PopupMenu menu;
    if (slicer == nullptr)
        return menu;

    const auto& layout = slicer->layout;
    // A slice without a pad entry shows default settings.
    const auto pad = (size_t) slice < layout.pads.size() ? layout.pads[(size_t) slice] : SlicePad {};
    menu.addSectionHeader ("Slice " + juce::String (slice + 1));
    // Item ids: 1 reverse, 2 reset, 3 and 4 remove a marker, 1100 + semitones, 2100 + dB and 3000
    // + choke group; applySliceMenuResult decodes them by these ranges.
    menu.addItem (1, "Reverse", true, pad.reverse);

    juce::PopupMenu pitch, gain, choke;
    for (int st : { -12, -7, -5, -2, 0, 2, 5, 7, 12 })
        pitch.addItem (1100 + st, signedText (st, " st"), true, (int) pad.pitch == st);
    for (int db : { -12, -6, -3, 0, 3, 6 })
        gain.addItem (2100 + db, signedText (db, " dB"), true, (int) pad.gain == db);
    choke.addItem (3000, "None", true, pad.choke == 0);
    for (int group = 1; group <= 4; ++group)
        choke.addItem (3000 + group, "Group " + juce::String (group), true, pad.choke == group);

    menu.addSubMenu ("Pitch", pitch);
    menu.addSubMenu ("Gain", gain);
    menu.addSubMenu ("Choke group (Poly mode)", choke);
    menu.addSeparator();
    menu.addItem (2, "Reset slice settings");
    // Slice 0 has no start marker and the last slice has no end marker, so those items are
    // disabled.
    menu.addItem (3, "Remove marker at slice start", slice > 0);
    menu.addItem (4, "Remove marker at slice end", slice < (int) layout.boundaries.size());
    return menu;
}

void WaveformView::showSliceMenu (int slice)
{
    // Valid slices run from 0 to the boundary count, since the last slice ends at the duration.
    if (slicer == nullptr || ! (slicer->duration > 0.0) || slice < 0 || slice >= (int) slicer->layout.boundaries.size() + 1)
        return;

    const auto& layout = slicer->layout;
    const auto captured = (size_t) slice < layout.pads.size() ? layout.pads[(size_t) slice] : SlicePad {};
    // Neighbouring boundary times are captured now, -1 where there is none, so a later remove can
    // check that the layout still matches.
    const double startBoundary = slice > 0 ? layout.boundaries[(size_t) slice - 1] : -1.0;
    const double endBoundary = slice < (int) layout.boundaries.size() ? layout.boundaries[(size_t) slice] : -1.0;

    const auto mouse = juce::Desktop::getMousePosition();
    // The menu returns asynchronously, and the weak reference drops the result if the view is gone
    // by then.
    juce::WeakReference<WaveformView> weak (this);
    buildSliceMenu (slice).showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea ({ mouse.x, mouse.y, 0, 0 }),
        [weak, slice, captured, startBoundary, endBoundary] (int result)
        {
            if (auto* view = weak.get())
                view->applySliceMenuResult (slice, result, captured, startBoundary, endBoundary);
        });
}

void WaveformView::applySliceMenuResult (int slice, int result, SlicePad pad, double startBoundary, double endBoundary)
{
    // A result of 0 means the menu was dismissed.
    if (result == 0 || slicer == nullptr)
        return;

    if (result == 3 || result == 4)
    {
        const int index = result == 3 ? slice - 1 : slice;
        // The boundary is removed only if it still holds the captured time; if the layout changed
        // while the menu was open, nothing happens.
        const int still = boundaryStillAt (slicer->layout.boundaries, index, result == 3 ? startBoundary : endBoundary);
        if (still >= 0)
            slicer->removeBoundary (still);
        return;
    }

    // Edits apply to the pad captured when the menu opened, not to the current one. Example: id
    // 1107 sets pitch +7 and 2094 sets gain -6.
    if (result == 1)
        pad.reverse = ! pad.reverse;
    else if (result == 2)
        pad = SlicePad {};
    else if (result >= 1000 && result <= 1999)
        pad.pitch = (float) (result - 1100);
    else if (result >= 2000 && result <= 2999)
        pad.gain = (float) (result - 2100);
    else if (result >= 3000)
        pad.choke = result - 3000;

    // The pad is written only if the slice still exists and has a pad entry; the edited copy then
    // replaces the layout.
    if (slicer->duration > 0.0 && slice < slicer->sliceCount())
    {
        auto copy = slicer->layout;
        if ((size_t) slice < copy.pads.size())
        {
            copy.pads[(size_t) slice] = pad;
            slicer->setLayout (copy, true);
        }
    }
}
} // namespace qv
