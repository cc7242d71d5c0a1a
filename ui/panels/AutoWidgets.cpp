/*
 * Implements the AUTO panel's custom controls and its schedule ticker. ChoiceList and ModeKnob are
 * bound to parameters through ParamControlBase: clicks and drags go through writeValue, and
 * valueChanged only repaints. ModeKnob builds a fresh ModeKnobGeometry from the current size and
 * stored value for painting and for hit-testing, so both agree on where each step number sits.
 * SegmentedButtons keeps its own selected index and reports clicks through onChange, and
 * AutoButton reads controller.autoRunning in paintButton. AutoTicker pulls the controller's
 * schedule on each tick, repaints only when show sees a change, and lays entries out through
 * layoutTicker when painting.
 */
#include "ui/panels/AutoWidgets.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "platform/Clock.h"
#include "ui/look/ControlMenu.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

/** Pixels a drag moves per knob step. */
constexpr float dragPixelsPerStep = 26.0f;
/** How near a press must come to a step number to choose it. */
constexpr float numberHitRadius = 12.0f;

juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    // Clamps to 0..255 before narrowing to uint8, so an out-of-range alpha saturates instead of
    // wrapping.
    return c.withAlpha (static_cast<juce::uint8> (std::clamp (alpha, 0, 255)));
}
} // namespace

//==============================================================================
ChoiceList::ChoiceList (ParameterStore& s, ParamId id, MidiLearnHost* h, std::vector<Item> itemList, juce::Colour c)
    : ParamControlBase (s, id, h), items (std::move (itemList)), colour (c)
{
    setTooltip (controlTooltip (id, "Click to choose  |  Right-click: MIDI Learn"));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ChoiceList::valueChanged (float)
{
    repaint();
}

void ChoiceList::paint (juce::Graphics& g)
{
    const auto n = static_cast<int> (items.size());
    const auto w = static_cast<float> (getWidth());
    // Rows share the height equally; max(1, n) avoids dividing by zero for an empty list.
    const auto rowH = static_cast<float> (getHeight()) / static_cast<float> (std::max (1, n));
    // The stored value is rounded to pick the row, so a value of 2.4 highlights row 2.
    const auto cur = juce::roundToInt (storedValue());
    const auto descH = std::min (0.42f * rowH, 14.5f);
    // Text sizes follow the row height up to their caps. Rows 30 px high give a 12.6 px
    // description and a 15 px name before uiFaceScale; taller rows reach the caps of 14.5 and 18.
    const auto nameH = std::min (0.5f * rowH, 18.0f) * uiFaceScale;
    const auto innerH = std::max (rowH - 2.0f, 0.0f);

    // When the mouse is outside the list, its point is set to -1,-1 so no row counts as hovered.
    const auto mouse = isMouseOver (true) ? getMouseXYRelative().toFloat() : juce::Point<float> (-1.0f, -1.0f);
    const auto nameFont = makeFont (TypefaceSlot::uiBold, nameH).withExtraKerningFactor (0.06f);
    const auto descFont = makeFont (TypefaceSlot::marker, descH);

    for (int i = 0; i < n; ++i)
    {
        const auto y = static_cast<float> (i) * rowH;
        const juce::Rectangle<float> fillArea (0.0f, y + 1.0f, w, innerH);
        const auto selected = i == cur;

        // The hover fill is only drawn on rows that are not selected, so the selection colour
        // always wins.
        if (selected)
        {
            g.setColour (colour);
            g.fillRect (fillArea);
        }
        else if (isMouseOver (true) && juce::Rectangle<float> (0.0f, y, w, rowH).contains (mouse))
        {
            g.setColour (Palette::button);
            g.fillRect (fillArea);
        }

        auto x = std::min (w, 8.0f);
        auto rest = w - x;
        const auto& [name, description] = items[(size_t) i];
        // The name gets its measured width plus 10 px, never more than the row has left; the
        // description takes what remains.
        const auto nameW = std::min (nameFont.getStringWidthFloat (name) + 10.0f, rest);
        g.setColour (selected ? Palette::ink : Palette::text);
        g.setFont (nameFont);
        g.drawText (name, juce::Rectangle<float> (x, y + 1.0f, nameW, innerH), juce::Justification::centredLeft, false);
        x += nameW;
        rest -= nameW;

        g.setColour (selected ? withAlphaByte (Palette::ink, 0xcc) : Palette::textSoft);
        // Descriptions may shrink to three quarters of their font height before they are cut.
        drawFittedLines (g, description, descFont, 0.75f * descH,
                         juce::Rectangle<float> (x + 2.0f, y + 1.0f, std::max (rest - 4.0f, 0.0f), innerH), juce::Justification::left);

        // A 1 px separator is drawn at a row's top only when neither that row nor the one above is
        // selected, so no line crosses the selected fill.
        if (i > 0 && i != cur && i - 1 != cur)
        {
            g.setColour (Palette::outline);
            g.fillRect (0, static_cast<int> (y), getWidth(), 1);
        }
    }
}

void ChoiceList::paintOverChildren (juce::Graphics& g)
{
    paintLearnOverlay (g, getLocalBounds().toFloat());
}

void ChoiceList::mouseDown (const juce::MouseEvent& e)
{
    // A right-click opens the base class's menu instead of choosing a row.
    if (e.mods.isRightButtonDown())
    {
        showMenu();
        return;
    }

    const auto n = static_cast<int> (items.size());
    if (n == 0)
        return;

    // Picks the row from the click height in integer maths: with 6 items in 300 px, a click at y
    // 130 gives 6 * 130 / 300 = 2.
    const auto index = std::clamp (n * e.getPosition().y / std::max (1, getHeight()), 0, n - 1);
    writeValue (static_cast<float> (index));
    repaint();
}

//==============================================================================
ModeKnobGeometry::ModeKnobGeometry (int width, int height, ParamId id, float value) noexcept
{
    // The dial keeps 22 px on each side and 16 px at the top for the step numbers, and gives up 96
    // px of height in all. Example: 196 x 300 px gives a 152 px diameter centred at (98, 118).
    const auto aw = static_cast<float> (std::max (width - 44, 0));
    const auto ah = static_cast<float> (std::max (std::max (height - 64, 0) - 32, 0));
    diameter = std::min (aw, ah);
    radius = diameter / 2.0f;
    centre = { 22.0f + aw / 2.0f, 16.0f + ah / 2.0f };

    const auto& row = paramInfo (id);
    // The step count is the span of the parameter's range: minValue 0 and maxValue 5 give 5 steps,
    // drawn as the numbers 1 to 6.
    steps = static_cast<int> (std::lround (row.maxValue - row.minValue));
    // current counts from 0 at minValue, matching the step indices used by angle and setStep.
    current = static_cast<int> (std::lround (value)) - static_cast<int> (row.minValue);
}

float ModeKnobGeometry::angle (int step) const noexcept
{
    // Steps spread over 1.5 pi starting at 1.25 pi, a 270 degree arc. With 5 steps they are 0.3 pi
    // apart, and the last lands at 2.75 pi.
    return (1.25f + 1.5f * static_cast<float> (step) / static_cast<float> (std::max (1, steps))) * pi;
}

juce::Point<float> ModeKnobGeometry::numberPosition (int step) const noexcept
{
    const auto a = angle (step);
    // With y growing downward, (sin a, -cos a) puts angle 0 at the top, so 1.25 pi lies lower left
    // and 2.75 pi lower right. The numbers sit 13 px outside the dial.
    return centre + juce::Point<float> (std::sin (a), -std::cos (a)) * (radius + 13.0f);
}

ModeKnob::ModeKnob (ParameterStore& s, ParamId id, MidiLearnHost* h, std::function<juce::String (int)> text)
    : ParamControlBase (s, id, h), levelText (std::move (text))
{
    setTooltip (controlTooltip (id, "Drag up/down, mouse wheel or click a number  |  Right-click: MIDI Learn"));
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

ModeKnobGeometry ModeKnob::geometry() const noexcept
{
    return { getWidth(), getHeight(), paramId, storedValue() };
}

void ModeKnob::valueChanged (float)
{
    repaint();
}

void ModeKnob::paint (juce::Graphics& g)
{
    const auto k = geometry();
    const auto c = k.centre;
    const auto r = k.radius;
    const auto numberFont = makeFont (TypefaceSlot::display, 12.5f);

    for (int i = 0; i <= k.steps; ++i)
    {
        const auto a = k.angle (i);
        const juce::Point<float> direction (std::sin (a), -std::cos (a));
        const auto p = k.numberPosition (i);
        const auto isCurrent = i == k.current;

        g.setColour (isCurrent ? Palette::accent : Palette::textDim);
        g.drawLine ({ c + direction * (r + 1.0f), c + direction * (r + 5.0f) }, 2.0f);

        const juce::Rectangle<float> box (p.x - 9.0f, p.y - 5.0f, 18.0f, 16.0f);
        if (isCurrent)
        {
            g.setColour (Palette::accent);
            g.fillRect (box);
            g.setColour (Palette::ink);
        }
        else
        {
            g.setColour (Palette::textSoft);
        }
        g.setFont (numberFont);
        g.drawText (juce::String (i + 1), box, juce::Justification::centred, false);
    }

    // The dial is set from the step fraction, so it snaps to a step even when the stored value
    // lies between two steps.
    drawKnob (g, { c.x - r, c.y - r, k.diameter, k.diameter },
              static_cast<float> (k.current) / static_cast<float> (std::max (1, k.steps)), false, Palette::accent, isEnabled());

    const auto h = getHeight();
    // The bottom band, up to 62 px, holds the value name (up to 26 px) and then the level line;
    // without a levelText function that line is empty.
    const auto b = std::min (h, 62);
    const auto t = h - b;
    const auto nameHeight = std::min (b, 26);
    g.setColour (Palette::accent);
    g.setFont (makeFont (TypefaceSlot::display, 20.0f));
    g.drawText (paramValueText (paramId, storedValue()).toUpperCase(), 0, t, getWidth(), nameHeight,
                juce::Justification::centred, false);

    g.setColour (Palette::text);
    drawFittedLines (g, levelText ? levelText (k.current) : juce::String(), makeFont (TypefaceSlot::uiSemiBold, 16.2f), 12.0f,
                     juce::Rectangle<int> (0, t + nameHeight, getWidth(), std::max (b - nameHeight, 0)).toFloat(),
                     juce::Justification::centred);
}

void ModeKnob::paintOverChildren (juce::Graphics& g)
{
    const auto k = geometry();
    // The learn overlay covers the dial plus 18 px on each side, which takes in the step numbers
    // at radius + 13.
    paintLearnOverlay (g, { k.centre.x - k.radius - 18.0f, k.centre.y - k.radius - 18.0f, k.diameter + 36.0f, k.diameter + 36.0f });
}

void ModeKnob::setStep (int step)
{
    const auto& row = paramInfo (paramId);
    // The step counts from minValue and the result is clamped to the parameter range, so callers
    // may pass any int.
    writeValue (std::clamp (row.minValue + static_cast<float> (step), row.minValue, row.maxValue));
    repaint();
}

void ModeKnob::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        showMenu();
        return;
    }

    const auto k = geometry();
    // A press within 12 px of a step number selects that step at once and also starts any drag
    // from it.
    for (int i = 0; i <= k.steps; ++i)
    {
        if (e.position.getDistanceFrom (k.numberPosition (i)) < numberHitRadius)
        {
            setStep (i);
            dragStartStep = i;
            dragStartY = e.position.y;
            return;
        }
    }

    // A press anywhere else only records the drag origin; the value changes only once the mouse
    // drags.
    dragStartY = e.position.y;
    dragStartStep = k.current;
}

void ModeKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    const auto steps = geometry().steps;
    // Dragging up raises the step, one step per 26 px, rounded: 60 px up moves lround(2.31) = 2
    // steps from the step at press time.
    const auto moved = static_cast<int> (std::lround ((dragStartY - e.position.y) / dragPixelsPerStep));
    setStep (std::clamp (dragStartStep + moved, 0, steps));
}

void ModeKnob::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY == 0.0f)
        return;
    const auto k = geometry();
    // Each wheel event moves one step whatever the size of the delta; only its sign sets the
    // direction.
    setStep (std::clamp (k.current + (wheel.deltaY > 0.0f ? 1 : -1), 0, k.steps));
}

void ModeKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    // A double-click restores the parameter's default through the store instead of through
    // writeValue.
    cachedValue = store.reset (paramId);
    repaint();
}

//==============================================================================
SegmentedButtons::SegmentedButtons (juce::StringArray labelTexts, juce::String captionText)
    : labels (std::move (labelTexts)), caption (std::move (captionText))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

SegmentedButtons::~SegmentedButtons()
{
    onChange = nullptr;
}

int SegmentedButtons::captionHeight() const noexcept
{
    // The caption takes 16 px, or the whole height if that is smaller. With no caption there is no
    // strip, and the cells start at the top.
    return caption.isNotEmpty() ? std::min (getHeight(), 16) : 0;
}

void SegmentedButtons::paint (juce::Graphics& g)
{
    const auto capH = captionHeight();
    const auto w = getWidth();
    const auto cellsH = getHeight() - capH;

    if (caption.isNotEmpty())
    {
        g.setColour (Palette::text);
        drawFittedLines (g, caption, makeFont (TypefaceSlot::marker, 13.0f), 10.0f,
                         juce::Rectangle<int> (0, 0, w, capH).toFloat(), juce::Justification::left);
    }

    const juce::Rectangle<int> cells (0, capH, w, cellsH);
    g.setColour (Palette::well);
    g.fillRect (cells);

    const auto n = labels.size();
    // Cells have equal widths; max(1, n) guards an empty label list.
    const auto cellW = static_cast<float> (w) / static_cast<float> (std::max (1, n));
    const auto h = static_cast<float> (cellsH);
    const auto top = static_cast<float> (capH);
    const auto font = makeFont (TypefaceSlot::uiBold, std::min (0.56f * h, 15.0f) * uiFaceScale);

    for (int i = 0; i < n; ++i)
    {
        const auto x = static_cast<float> (i) * cellW;
        if (i == selected)
        {
            g.setColour (Palette::accent);
            g.fillRect (juce::Rectangle<float> (x + 1.0f, top + 1.0f, std::max (cellW - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f)));
            g.setColour (Palette::ink);
        }
        else
        {
            g.setColour (Palette::text);
        }
        // labelArea uses the same cell maths as this loop, so each label is inset from its cell's
        // edges.
        drawFittedLines (g, labels[i], font, 0.75f * font.getHeight(), labelArea (i), juce::Justification::centred);
    }

    g.setColour (Palette::outline);
    g.drawRect (cells, 1);
}

juce::Rectangle<float> SegmentedButtons::labelArea (int index) const noexcept
{
    const auto capH = captionHeight();
    const auto cellW = static_cast<float> (getWidth()) / static_cast<float> (std::max (1, labels.size()));
    const juce::Rectangle<float> cell (static_cast<float> (index) * cellW, static_cast<float> (capH), cellW,
                                       static_cast<float> (std::max (getHeight() - capH, 0)));
    // The inset is capped at half the cell width, so a narrow cell never gets a negative width.
    return cell.reduced (std::min (3.0f, cellW / 2.0f), 0.0f);
}

void SegmentedButtons::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // Clicks on the caption or outside the bounds select nothing.
    if (p.x < 0 || p.y < captionHeight() || p.x >= getWidth() || p.y >= getHeight())
        return;

    const auto n = labels.size();
    if (n <= 0)
        return;

    // Picks the cell from x in integer maths: 4 cells in 200 px, x 120 gives 120 * 4 / 200 = 2.
    const auto index = std::clamp (p.x * n / std::max (1, getWidth()), 0, n - 1);
    if (index != selected)
    {
        selected = index;
        repaint();
    }
    // onChange fires even when the cell was already selected, so the owner sees every click.
    if (onChange)
        onChange (index);
}

//==============================================================================
AutoButton::AutoButton (juce::String text, MidiTarget t, MidiLearnHost* h, AppController& c)
    : ActionButton (std::move (text), t, h), controller (c)
{
}

float AutoButton::pulseInset (double milliseconds) noexcept
{
    // The phase advances 0.005 rad per ms, so one pulse lasts 2 pi / 0.005, about 1257 ms; fmod
    // keeps large counter values in range for sin.
    const auto phase = std::fmod (milliseconds * 0.005, juce::MathConstants<double>::twoPi);
    // The inset swings between 7 and 9 px.
    return 7.0f + 2.0f * (0.5f + 0.5f * static_cast<float> (std::sin (phase)));
}

void AutoButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = static_cast<float> (std::max (getWidth() - 2, 0));
    const auto h = static_cast<float> (std::max (getHeight() - 2, 0));
    const auto x0 = 1.0f;
    // A pressed button is drawn 1 px lower.
    const auto y0 = down ? 2.0f : 1.0f;

    // While AUTO runs, the face becomes a pulsing STOP frame; AutoPanel::tick repaints the button
    // every frame so that the inset moves.
    if (controller.autoRunning)
    {
        g.setColour (Palette::accent);
        g.fillRect (x0, y0, w, h);

        const auto inset = pulseInset (platform::millisecondCounterHiRes());
        const auto iw = std::max (w - 2.0f * inset, 0.0f);
        const auto ih = std::max (h - 2.0f * inset, 0.0f);
        g.setColour (Palette::ink);
        g.fillRect (x0 + inset, y0 + inset, iw, ih);

        g.setColour (Palette::accent);
        g.setFont (makeFont (TypefaceSlot::display, std::min (0.42f * ih, 36.0f)));
        // STOP takes the top 68 % of the inner area and the caption line the bottom 38 %; the two
        // boxes overlap by 6 %.
        g.drawText ("STOP", juce::Rectangle<float> (x0 + inset, y0 + inset, iw, std::max (ih - 0.32f * ih, 0.0f)),
                    juce::Justification::centred, false);

        g.setColour (Palette::text);
        g.setFont (makeFont (TypefaceSlot::uiBold, std::min (0.2f * ih, 17.0f) * uiFaceScale));
        g.drawText ("CUTTING ON THE BAR", juce::Rectangle<float> (x0 + inset, y0 + inset + 0.62f * ih, iw, std::max (0.38f * ih, 0.0f)),
                    juce::Justification::centred, false);
        return;
    }

    g.setColour (highlighted ? juce::Colour (0xffffdd4du) : Palette::accent);
    g.fillRect (x0, y0, w, h);

    fillHalftone (g, { x0 + 0.62f * w, y0, std::max (0.38f * w, 0.0f), std::max (0.5f * h, 0.0f) },
                  withAlphaByte (Palette::ink, 0x2e), 6.0f, { x0 + w, y0 }, { x0 + w / 2.0f, y0 + h / 2.0f }, 1.0f);

    {
        juce::Graphics::ScopedSaveState state (g);
        // The rotation is made inside ScopedSaveState, so the caption line below is drawn
        // straight.
        g.addTransform (juce::AffineTransform::rotation (-0.06f, x0 + w / 2.0f, y0 + h / 2.0f));
        g.setColour (Palette::ink);
        g.setFont (makeFont (TypefaceSlot::graffiti, std::min (0.62f * h, 66.0f)));
        g.drawText ("AUTO", juce::Rectangle<float> (x0, y0, w, std::max (0.78f * h, 0.0f)), juce::Justification::centred, false);
    }

    g.setColour (Palette::ink);
    g.setFont (makeFont (TypefaceSlot::uiBold, std::min (0.16f * h, 17.0f) * uiFaceScale));
    g.drawText ("PRESS IT - IT CUTS BY ITSELF", juce::Rectangle<float> (x0, y0 + 0.72f * h, w, 0.28f * h),
                juce::Justification::centred, false);
}

//==============================================================================
bool isTickerTrick (const juce::String& label) noexcept
{
    // Labels that count as tricks are drawn in the B colour. The match is exact and
    // case-sensitive, apart from the FILL prefix.
    return label.startsWith ("FILL") || label == "BACKSPIN" || label == "DROP" || label == "BRAKE" || label == "STUTTER";
}

TickerLayout layoutTicker (const std::vector<AutoScheduleEntry>& items, int progress, int width, int height)
{
    TickerLayout layout;
    const auto iw = std::max (width - 16, 0);
    const auto ih = std::max (height - 12, 0);

    std::vector<const AutoScheduleEntry*> lanes[2];
    // Splits entries into two lanes by the low bit of deck, keeping their order within each lane.
    for (const auto& item : items)
        lanes[item.deck & 1].push_back (&item);

    const auto laneCount = (lanes[0].empty() ? 0 : 1) + (lanes[1].empty() ? 0 : 1);
    // Only lanes that have entries share the height, so a single deck gets the whole ticker.
    const auto laneH = ih / std::max (1, laneCount);
    auto top = 6;
    auto remaining = ih;
    const auto badgeW = std::min (iw, 22);

    // Deck B's lane is laid out first, so it sits above deck A's lane.
    for (const auto deck : { 1, 0 })
    {
        const auto& lane = lanes[deck];
        if (lane.empty())
            continue;

        const auto rowH = std::min (remaining, laneH);
        const auto rowTop = top;
        top += rowH;
        remaining -= rowH;
        const auto barH = static_cast<float> (std::max (rowH - 4, 0));
        const auto barTop = static_cast<float> (rowTop + 2);

        const auto badgeH = std::min (barH, 20.0f);
        layout.badges.push_back ({ deck,
                                   { static_cast<float> ((badgeW - 20) / 2 + 8), barTop + (barH - badgeH) / 2.0f, 20.0f, badgeH },
                                   { 8.0f, barTop, static_cast<float> (badgeW), barH } });

        // Bar cells start after the 22 px badge and a 6 px gap. Example: width 416 gives iw 400,
        // x0 36 and stripW 372.
        const auto gap = std::min (iw - badgeW, 6);
        const auto x0 = static_cast<float> (8 + badgeW + gap);
        const auto stripW = static_cast<float> (iw - badgeW - gap);
        int total = 0;
        for (const auto* item : lane)
            total += std::max (1, item->bars);
        // Every bar in the lane gets the same width: entries of 4, 4 and 8 bars over 372 px give
        // 16 cells of 23.25 px.
        const auto cellW = stripW / static_cast<float> (std::max (1, total));

        auto x = x0;
        for (const auto* item : lane)
        {
            for (int s = 0; s < item->bars; ++s)
            {
                TickerLayout::Cell cell;
                cell.deck = deck;
                cell.box = { x + 1.5f, barTop, std::max (cellW - 3.0f, 0.0f), barH };
                cell.textArea = juce::Rectangle<float> (x + 4.5f, static_cast<float> (rowTop + 3), std::max (cellW - 9.0f, 0.0f),
                                                        std::max (barH - 2.0f, 0.0f)).toNearestInt();
                cell.barHeight = barH;
                // Labels are per bar; a bar past the end of the entry's labels gets an empty
                // label.
                cell.label = s < item->labels.size() ? item->labels[s] : juce::String();
                cell.playing = item->playing;
                // progress is the bar index inside the playing entry, so only that entry's
                // matching bar is current; -1 marks no current bar.
                cell.current = item->playing && s == progress;
                cell.trick = isTickerTrick (cell.label);
                layout.cells.push_back (std::move (cell));
                x += cellW;
            }
        }
    }
    return layout;
}

FittedLines tickerCellLines (const TickerLayout::Cell& cell)
{
    const auto font = makeFont (TypefaceSlot::uiBold, std::min (0.45f * cell.barHeight, 15.0f) * uiFaceScale);
    // A "-" label is shown as "rest"; the font grows with the bar height up to 15 px before
    // uiFaceScale.
    return fitLines (cell.label == "-" ? juce::String ("rest") : cell.label, font, smallestTickerCellHeight, cell.textArea.toFloat());
}

const char* const AutoTicker::instructionsText
    = "1. beat on deck A   2. acapella / vocal on deck B (or keep B = copy of A)\n3. hit AUTO - it finds the words and cuts them on the bar";
const char* const AutoTicker::waitingText = "waiting for the next bar...";

AutoTicker::AutoTicker (AppController& c) : controller (c) {}

int AutoTicker::playingStep (const std::vector<AutoScheduleEntry>& list) const noexcept
{
    for (const auto& item : list)
    {
        if (! item.playing)
            continue;
        const auto& status = controller.deckStatus (item.deck);
        const auto length = status.patternLength.load (std::memory_order_relaxed);
        // A zero, negative or NaN pattern length gives step 0 instead of a division by it.
        if (! (length > 0.0))
            return 0;
        // Takes the bar from the share of the pattern already played: 3 s into an 8 s pattern with
        // 4 bars gives trunc(1.5) = 1. Only the first playing entry counts; when none plays, the
        // result is -1.
        return static_cast<int> (std::trunc (status.patternTime.load (std::memory_order_relaxed) / length * item.bars));
    }
    return -1;
}

void AutoTicker::tick()
{
    const auto running = controller.autoRunning;
    // When AUTO is stopped the schedule is not asked for, and the empty list leads paint to show
    // the instructions.
    auto list = running ? controller.autoSchedule() : std::vector<AutoScheduleEntry> {};
    const auto progress = playingStep (list);
    show (std::move (list), progress, running);
}

bool AutoTicker::show (std::vector<AutoScheduleEntry> list, int progress, bool running)
{
    // The change test requires the same running flag and progress, and entry by entry the same
    // eventId and playing flag; labels and bar counts are not compared. show returns true only
    // when it stored the list and repainted.
    const auto same = running == lastRunning && progress == lastProgress && list.size() == items.size()
                   && std::equal (list.begin(), list.end(), items.begin(), [] (const auto& a, const auto& b)
                                  { return a.eventId == b.eventId && a.playing == b.playing; });
    if (same)
        return false;

    items = std::move (list);
    lastProgress = progress;
    lastRunning = running;
    repaint();
    return true;
}

juce::String AutoTicker::idleText() const
{
    // There are three states. Stopped shows the instructions, running with an empty schedule shows
    // the waiting note, and otherwise the empty string tells paint to lay out the lanes.
    if (! lastRunning)
        return instructionsText;
    return items.empty() ? waitingText : "";
}

FittedLines AutoTicker::idleLines() const
{
    // Uses 8 px sides and 6 px top and bottom, the same insets layoutTicker uses for the lanes.
    const juce::Rectangle<int> inside (8, 6, std::max (getWidth() - 16, 0), std::max (getHeight() - 12, 0));
    return fitLines (idleText(), makeFont (TypefaceSlot::marker, 15.5f), 10.5f, inside.toFloat());
}

void AutoTicker::paint (juce::Graphics& g)
{
    drawWell (g, getLocalBounds().toFloat(), 1.0f);

    if (idleText().isNotEmpty())
    {
        g.setColour (Palette::text);
        drawLines (g, idleLines(), juce::Justification::left);
        return;
    }

    const auto layout = layoutTicker (items, lastProgress, getWidth(), getHeight());

    g.setFont (makeFont (TypefaceSlot::display, 12.0f));
    for (const auto& badge : layout.badges)
    {
        g.setColour (badge.deck == 0 ? Palette::accent : Palette::accentB);
        g.fillRect (badge.box);
        g.setColour (badge.deck == 0 ? Palette::ink : Palette::text);
        g.drawText (badge.deck == 0 ? "A" : "B", badge.letterArea, juce::Justification::centred, false);
    }

    const auto playingCell = Palette::button.brighter (0.15f);
    for (const auto& cell : layout.cells)
    {
        // The current bar comes first. Trick cells follow at a stronger alpha while playing and a
        // weaker one otherwise. Plain cells come last, lighter while their entry plays.
        if (cell.current)
            g.setColour (Palette::accent);
        else if (cell.trick)
            g.setColour (withAlphaByte (Palette::accentB, cell.playing ? 0x8c : 0x4c));
        else
            g.setColour (cell.playing ? playingCell : Palette::button);
        g.fillRect (cell.box);

        // Rests get dim text, and the current bar's text is ink on the accent fill.
        g.setColour (cell.current ? Palette::ink : cell.label == "-" ? Palette::textDim : Palette::text);
        drawLines (g, tickerCellLines (cell), juce::Justification::centred);
    }
}
} // namespace qv
