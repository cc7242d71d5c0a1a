/*
 * Implements the concrete parameter controls and a momentary ActionButton. Each control is a
 * ParamControlBase that draws or embeds a widget and turns user gestures into writeValue calls.
 * The two directions are kept apart: gestures write through writeValue and repaint, while
 * valueChanged updates the widget with dontSendNotification so a value shown from the store is not
 * written back. Right-button presses open a menu rather than change the value. Each control paints
 * its learn marks in paintOverChildren, above any embedded slider or button.
 */
#include "ui/look/ParamControls.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "ui/look/ControlMenu.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
// Gives a control a tooltip of the parameter's display name over the help line, built by
// controlTooltip.
void setTooltipOf (juce::SettableTooltipClient& client, ParamId id, const char* help)
{
    client.setTooltip (controlTooltip (id, help));
}

// Reflects v across the middle of the parameter's range, so applying it twice gives v back. For a
// range of 0..10, 3 becomes 7; for -12..12, 5 becomes -5.
float mirrored (ParamId id, float v) noexcept
{
    const auto& row = paramInfo (id);
    return row.minValue + row.maxValue - v;
}
} // namespace

juce::String controlTooltip (ParamId id, const char* help)
{
    return juce::String (paramInfo (id).name) + "\n" + help;
}

//==============================================================================
ParamKnob::ParamKnob (ParameterStore& s, ParamId id, MidiLearnHost* h, juce::String labelText)
    : ParamControlBase (s, id, h), label (labelText.isEmpty() ? juce::String (paramInfo (id).name) : labelText)
{
    const auto& row = paramInfo (id);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setupForParam (id);
    // Seeded without notification, so building the knob does not fire onValueChange and write the
    // store's own value back.
    slider.setValue (storedValue(), juce::dontSendNotification);
    // Marks the range as symmetric around zero (min < 0 < max and min + max within 0.001).
    // drawRotarySlider passes this to drawKnob, which then starts the value arc at the top. A
    // range of -1..1 qualifies; -1..2 does not.
    slider.getProperties().set ("bipolar", row.minValue < 0.0f && 0.0f < row.maxValue
                                               && std::abs (row.minValue + row.maxValue) < 0.001f);
    setTooltipOf (slider, id, ControlHelp::knob);
    // A user turn writes the new value and repaints, so the label strip's value text follows the
    // dial.
    slider.onValueChange = [this]
    {
        writeValue (static_cast<float> (slider.getValue()));
        repaint();
    };
    // QvSlider calls this on a right-button press, which leaves the value untouched.
    slider.onRightClick = [this] { showMenu(); };
    addAndMakeVisible (slider);
}

void ParamKnob::setDescription (const juce::String& text)
{
    // Replaces the parameter-name line that the constructor put in the tooltip.
    slider.setTooltip (text + "\n" + ControlHelp::knob);
}

void ParamKnob::setAccent (juce::Colour colour)
{
    // The colour is stored as its ARGB bits cast to int; colourProperty reads it back under the
    // same key.
    slider.getProperties().set ("accent", static_cast<int> (colour.getARGB()));
    slider.repaint();
}

void ParamKnob::valueChanged (float value)
{
    // dontSendNotification keeps onValueChange silent, so a value that came from the store is not
    // written back to it.
    slider.setValue (value, juce::dontSendNotification);
    repaint();
}

void ParamKnob::resized()
{
    // The dial takes everything above the label strip; labelStripHeight gives the same heights
    // that strip() uses.
    slider.setBounds (0, 0, getWidth(), getHeight() - labelStripHeight (getHeight()));
}

ParamKnob::Strip ParamKnob::strip() const noexcept
{
    const auto w = getWidth(), h = getHeight();
    // The side inset is capped at a quarter of the width, so a narrow knob keeps most of its
    // strip.
    const auto gap = std::min (labelGap, w / 4);
    // Under 66 px the name and the value share one line. paint detects this case because both
    // rectangles are equal.
    if (h < 66)
    {
        const auto s = std::min (h, 17);
        const auto line = juce::Rectangle<int> (0, h - s, w, s).reduced (gap, 0);
        return { line, line };
    }
    // Otherwise the strip is up to 32 px: the name takes its top 17 px and the value takes the
    // rest. For h = 80, the name fills y 48..65 and the value fills y 65..80.
    const auto s = std::min (h, 32);
    const auto b = std::min (s, 17);
    return { juce::Rectangle<int> (0, h - s, w, b).reduced (gap, 0), juce::Rectangle<int> (0, h - s + b, w, s - b).reduced (gap, 0) };
}

void ParamKnob::paint (juce::Graphics& g)
{
    const auto hovered = slider.isMouseOverOrDragging();
    // An owner-set valueText takes priority over the parameter's own formatting.
    const auto value = valueText.isNotEmpty() ? valueText : paramValueText (paramId, storedValue());
    const auto enabledColour = isEnabled() ? Palette::text : Palette::textDim;
    const auto areas = strip();
    const auto valueFont = makeFont (TypefaceSlot::mono, 12.0f);

    if (areas.name == areas.value)  // one line: the name, or the value while hovered
    {
        g.setColour (hovered ? Palette::accent : enabledColour);
        if (hovered)
            drawFittedLines (g, value, valueFont, 9.0f, areas.value.toFloat(), juce::Justification::centred);
        else
            drawFittedLines (g, label.toLowerCase(), makeFont (TypefaceSlot::marker, 14.0f), 10.0f, areas.name.toFloat(),
                             juce::Justification::centred);
        return;
    }

    g.setColour (enabledColour);
    drawFittedLines (g, label.toLowerCase(), makeFont (TypefaceSlot::marker, 15.0f), 10.0f, areas.name.toFloat(),
                     juce::Justification::centred);

    // In two-line mode the value is always shown, and it is accented only while the dial is
    // hovered or dragged.
    g.setColour (hovered ? Palette::accent : Palette::textSoft);
    drawFittedLines (g, value, valueFont, 9.0f, areas.value.toFloat(), juce::Justification::centred);
}

void ParamKnob::paintOverChildren (juce::Graphics& g)
{
    // Painted over the children so the learn marks sit above the embedded slider.
    paintLearnOverlay (g, getLocalBounds().toFloat());
}

//==============================================================================
ParamFader::ParamFader (ParameterStore& s, ParamId id, MidiLearnHost* h, bool horizontal, juce::String labelText)
    : ParamControlBase (s, id, h), label (std::move (labelText))
{
    slider.setSliderStyle (horizontal ? juce::Slider::LinearHorizontal : juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setupForParam (id);
    slider.setValue (storedValue(), juce::dontSendNotification);
    // Without snapping, a click on the track does not jump the value; only a drag moves it.
    slider.setSliderSnapsToMousePosition (false);
    setTooltipOf (slider, id, ControlHelp::knob);
    slider.onValueChange = [this]
    {
        // When the fader is inverted, the slider position is mirrored back before it is written.
        writeValue (sliderToParam (slider.getValue()));
        repaint();
    };
    slider.onRightClick = [this] { showMenu(); };
    addAndMakeVisible (slider);
}

float ParamFader::sliderToParam (double sliderValue) const noexcept
{
    const auto v = static_cast<float> (sliderValue);
    return inverted ? mirrored (paramId, v) : v;
}

void ParamFader::valueChanged (float value)
{
    // This is the inverse of sliderToParam. Mirroring is its own inverse, so the same formula
    // serves both directions.
    slider.setValue (inverted ? mirrored (paramId, value) : value, juce::dontSendNotification);
    repaint();
}

void ParamFader::resized()
{
    // A label reserves up to 15 px at the bottom; an unlabelled fader gives the slider the whole
    // area.
    if (label.isNotEmpty())
        slider.setBounds (0, 0, getWidth(), getHeight() - std::min (getHeight(), 15));
    else
        slider.setBounds (getLocalBounds());
}

void ParamFader::paint (juce::Graphics& g)
{
    // An unlabelled fader draws nothing of its own.
    if (label.isEmpty())
        return;

    const auto s = std::min (getHeight(), 14);
    const auto strip = juce::Rectangle<int> (0, getHeight() - s, getWidth(), s).toFloat();

    // While the slider is hovered or dragged, the strip shows the formatted stored value in place
    // of the name.
    if (slider.isMouseOverOrDragging())
    {
        g.setColour (Palette::accent);
        drawFittedLines (g, paramValueText (paramId, storedValue()), makeFont (TypefaceSlot::mono, 10.5f), 8.0f, strip,
                         juce::Justification::centred);
    }
    else
    {
        g.setColour (Palette::text);
        drawFittedLines (g, label.toLowerCase(), makeFont (TypefaceSlot::marker, 12.5f), 9.5f, strip, juce::Justification::centred);
    }
}

void ParamFader::paintOverChildren (juce::Graphics& g)
{
    paintLearnOverlay (g, getLocalBounds().toFloat());
}

//==============================================================================
ParamToggle::ParamToggle (ParameterStore& s, ParamId id, MidiLearnHost* h, juce::String labelText, juce::Colour led)
    : ParamControlBase (s, id, h), button (labelText)
{
    // A click flips the state before onClick runs, so onClick reads the new state.
    button.setClickingTogglesState (true);
    // Any stored value of 0.5 or more shows as on; valueChanged uses the same threshold.
    button.setToggleState (storedValue() >= 0.5f, juce::dontSendNotification);
    button.getProperties().set ("led", static_cast<int> (led.getARGB()));
    // The toggle shares the knob's help line.
    setTooltipOf (button, id, ControlHelp::knob);
    // Writes exactly 1 or 0.
    button.onClick = [this] { writeValue (button.getToggleState() ? 1.0f : 0.0f); };
    button.onRightClick = [this] { showMenu(); };
    addAndMakeVisible (button);
}

void ParamToggle::valueChanged (float value)
{
    // Silent, so a value shown from the store never triggers onClick and a write.
    button.setToggleState (value >= 0.5f, juce::dontSendNotification);
}

void ParamToggle::resized()
{
    button.setBounds (getLocalBounds());
}

void ParamToggle::paintOverChildren (juce::Graphics& g)
{
    paintLearnOverlay (g, getLocalBounds().toFloat());
}

//==============================================================================
ParamChoiceButton::ParamChoiceButton (ParameterStore& s, ParamId id, MidiLearnHost* h, juce::String prefixText)
    : ParamControlBase (s, id, h), prefix (std::move (prefixText))
{
    setTooltipOf (button, id, ControlHelp::choice);
    button.onClick = [this] { nextChoice(); };
    button.onRightClick = [this] { showChoiceMenu(); };
    addAndMakeVisible (button);
    // Fills the button text now, instead of waiting for valueChanged.
    refreshText();
}

void ParamChoiceButton::refreshText()
{
    button.setButtonText (prefix + paramValueText (paramId, storedValue()));
}

void ParamChoiceButton::nextChoice()
{
    const auto& row = paramInfo (paramId);
    // Rounds the stored value, steps up one, and wraps to the minimum past the maximum. With a
    // range of 0..3, 3 becomes 0.
    auto n = juce::roundToInt (storedValue()) + 1;
    if (n > static_cast<int> (row.maxValue))
        n = static_cast<int> (row.minValue);

    writeValue (static_cast<float> (n));
    // refreshText re-reads the store, so it shows the value as the store kept it after sanitising.
    refreshText();
}

void ParamChoiceButton::addChoiceItems (juce::PopupMenu& menu) const
{
    const auto labels = paramChoiceLabels (paramId);
    // Label index i stands for whole value i, both for the tick here and in pickChoice.
    const auto current = juce::roundToInt (storedValue());
    for (int i = 0; i < labels.size(); ++i)
        menu.addItem (controlMenuFirstOwnerItem + i, labels[i], true, i == current);
}

void ParamChoiceButton::pickChoice (int itemId)
{
    // Turns the item id back into the label index and writes that index as the value.
    writeValue (static_cast<float> (itemId - controlMenuFirstOwnerItem));
    refreshText();
}

void ParamChoiceButton::showChoiceMenu()
{
    // The menu calls back only while this control exists: it checks its owner first.
    showControlMenu (*this, host, midiTarget(), resetAction(),
                     [this] (juce::PopupMenu& menu) { addChoiceItems (menu); },
                     [this] (int item) { pickChoice (item); });
}

// The value argument is ignored; refreshText re-reads the store.
void ParamChoiceButton::valueChanged (float)
{
    refreshText();
}

void ParamChoiceButton::resized()
{
    button.setBounds (getLocalBounds());
}

void ParamChoiceButton::paintOverChildren (juce::Graphics& g)
{
    paintLearnOverlay (g, getLocalBounds().toFloat());
}

//==============================================================================
ParamSegmented::ParamSegmented (ParameterStore& s, ParamId id, MidiLearnHost* h, juce::StringArray labelTexts,
                                juce::Colour accentColour)
    : ParamControlBase (s, id, h), labels (std::move (labelTexts)), accent (accentColour),
      valueOffset (static_cast<int> (paramInfo (id).minValue))
{
    const auto& row = paramInfo (id);
    // Labels fall back to the table's choice labels, and after that to one formatted label per
    // whole value from min to max.
    if (labels.isEmpty())
        labels = paramChoiceLabels (id);
    if (labels.isEmpty())
        for (auto v = static_cast<int> (row.minValue); v <= static_cast<int> (row.maxValue); ++v)
            labels.add (paramValueText (id, static_cast<float> (v)));

    // The tooltip is set on the component itself, since the cells are painted and there is no
    // child widget.
    setTooltipOf (*this, id, ControlHelp::segmented);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ParamSegmented::setCaption (const juce::String& text)
{
    caption = text;
    repaint();
}

juce::Rectangle<int> ParamSegmented::cellsArea() const noexcept
{
    // A caption takes a band of up to 16 px at the top; without one, the cells fill the control.
    const auto captionHeight = caption.isNotEmpty() ? std::min (getHeight(), 16) : 0;
    return { 0, captionHeight, getWidth(), getHeight() - captionHeight };
}

float ParamSegmented::cellWidth() const noexcept
{
    const auto n = labels.size();
    const auto w = static_cast<float> (getWidth());
    // With fewer than two labels, the single cell (or the empty row) spans the whole width.
    return n >= 2 ? w / static_cast<float> (n) : w;
}

void ParamSegmented::valueChanged (float)
{
    repaint();
}

void ParamSegmented::paint (juce::Graphics& g)
{
    const auto cells = cellsArea();
    const auto top = static_cast<float> (cells.getY());
    const auto cellsHeight = static_cast<float> (cells.getHeight());

    if (caption.isNotEmpty())
    {
        g.setColour (Palette::text);
        drawFittedLines (g, caption.toLowerCase(), makeFont (TypefaceSlot::marker, 14.5f), 10.5f,
                         juce::Rectangle<int> (0, 0, getWidth(), cells.getY()).toFloat(), juce::Justification::left);
    }

    g.setColour (Palette::well);
    g.fillRect (cells);

    // The selected cell is the rounded stored value less the range minimum. For a range of 1..4, a
    // stored 3 selects cell 2.
    const auto selected = juce::roundToInt (storedValue()) - valueOffset;
    const auto cw = cellWidth();
    const auto font = makeFont (TypefaceSlot::uiBold, std::min (0.6f * cellsHeight, 16.0f) * uiFaceScale);

    for (int i = 0; i < labels.size(); ++i)
    {
        const auto x = static_cast<float> (i) * cw;
        // Cells at or above cellLimit, and all cells when the control is disabled, are drawn dim.
        const auto live = isEnabled() && i < cellLimit;

        if (i == selected)
        {
            g.setColour (live ? accent : Palette::textDim);
            // The selected cell is filled 1 px inside its bounds, with sizes clamped at zero, and
            // its label is then drawn in ink.
            g.fillRect (juce::Rectangle<float> (x + 1.0f, top + 1.0f, std::max (cw - 2.0f, 0.0f),
                                                std::max (cellsHeight - 2.0f, 0.0f)));
            g.setColour (Palette::ink);
        }
        else
        {
            g.setColour (live ? Palette::text : Palette::textDim);
        }

        drawFittedLines (g, labels[i], font, 0.75f * font.getHeight(),
                         { x + 2.0f, top, std::max (cw - 4.0f, 0.0f), cellsHeight }, juce::Justification::centred);

        // A divider is drawn at each cell's left edge except the first. It is inset 3 px top and
        // bottom, so it appears only when cells are taller than 6 px.
        if (i > 0 && cellsHeight > 6.0f)
        {
            g.setColour (Palette::outline);
            g.fillRect (juce::Rectangle<float> (std::trunc (x), top + 3.0f, 1.0f, cellsHeight - 6.0f));
        }
    }

    g.setColour (Palette::outline);
    g.drawRect (cells, 1);
}

void ParamSegmented::paintOverChildren (juce::Graphics& g)
{
    // The learn marks cover only the cells, not the caption.
    paintLearnOverlay (g, cellsArea().toFloat());
}

void ParamSegmented::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        showMenu();
        return;
    }

    const auto p = e.getPosition();
    const auto n = labels.size();
    // Clicks are ignored when there are no labels, when they land in the caption band, or when
    // they fall outside the bounds.
    if (n == 0 || p.x < 0 || p.y < cellsArea().getY() || p.x >= getWidth() || p.y >= getHeight())
        return;

    // Integer scaling picks the cell: with width 120, 4 cells and x = 95, the cell is 380 / 120 =
    // 3. The max guards a zero width, and the clamp keeps the right edge in range.
    const auto cell = std::clamp (p.x * n / std::max (getWidth(), 1), 0, n - 1);
    if (cell < cellLimit && isEnabled())
    {
        // Writes the cell index plus the range minimum, the inverse of the mapping in paint.
        writeValue (static_cast<float> (cell + valueOffset));
        repaint();
    }
}

//==============================================================================
ParamStepper::ParamStepper (ParameterStore& s, ParamId id, MidiLearnHost* h, juce::String captionText)
    : ParamControlBase (s, id, h), caption (std::move (captionText))
{
    setTooltipOf (*this, id, ControlHelp::stepper);
}

int ParamStepper::captionHeight() const noexcept
{
    return caption.isNotEmpty() ? std::min (getHeight(), 16) : 0;
}

int ParamStepper::buttonWidth() const noexcept
{
    // The buttons are square, as high as the box below the caption, but no wider than a third of
    // the control.
    return std::min (getWidth() / 3, getHeight() - captionHeight());
}

void ParamStepper::step (int delta)
{
    const auto& row = paramInfo (paramId);
    // Clamped to the range, so stepping past an end writes the end value again: with max 8, 8 + 1
    // stays 8.
    writeValue (std::clamp (storedValue() + static_cast<float> (delta), row.minValue, row.maxValue));
    repaint();
}

void ParamStepper::valueChanged (float)
{
    repaint();
}

void ParamStepper::paint (juce::Graphics& g)
{
    const auto ch = captionHeight();
    const auto w = getWidth();
    const auto h = getHeight() - ch;
    const auto bw = buttonWidth();

    if (caption.isNotEmpty())
    {
        g.setColour (Palette::text);
        drawFittedLines (g, caption.toLowerCase(), makeFont (TypefaceSlot::marker, 13.0f), 10.0f,
                         juce::Rectangle<int> (0, 0, w, ch).toFloat(), juce::Justification::left);
    }

    const juce::Rectangle<int> box (0, ch, w, h);
    g.setColour (Palette::well);
    g.fillRect (box);
    g.setColour (Palette::outline);
    g.drawRect (box, 1);

    // The size of the sign glyphs follows the button width.
    g.setFont (makeFont (TypefaceSlot::display, static_cast<float> (bw) / 2.0f));
    for (const auto& [x, sign] : { std::pair { 0, "-" }, std::pair { w - bw, "+" } })
    {
        const juce::Rectangle<int> r (x, ch, bw, h);
        g.setColour (Palette::button);
        g.fillRect (r.reduced (1));
        g.setColour (Palette::accent);
        g.drawText (sign, r, juce::Justification::centred, false);
    }

    g.setColour (Palette::text);
    const auto valueFont = makeFont (TypefaceSlot::monoBold, std::min (0.6f * static_cast<float> (h), 16.0f));
    // The value sits between the buttons, inset by a quarter of that space but at most 2 px per
    // side.
    drawFittedLines (g, paramValueText (paramId, storedValue()), valueFont, 0.75f * valueFont.getHeight(),
                     juce::Rectangle<int> (bw, ch, std::max (w - 2 * bw, 0), h).reduced (std::min (2, std::max (w - 2 * bw, 0) / 4), 0).toFloat(),
                     juce::Justification::centred);
}

void ParamStepper::paintOverChildren (juce::Graphics& g)
{
    paintLearnOverlay (g, getLocalBounds().toFloat());
}

void ParamStepper::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        showMenu();
        return;
    }

    const auto x = e.getPosition().x;
    const auto bw = buttonWidth();
    // Presses between the buttons do nothing, and a press exactly at getWidth() - bw falls in
    // neither button.
    if (x < bw)
        step (-1);
    else if (x > getWidth() - bw)
        step (1);
}

void ParamStepper::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Each wheel event steps once, whatever its size; a purely horizontal scroll does nothing.
    if (wheel.deltaY > 0.0f)
        step (1);
    else if (wheel.deltaY < 0.0f)
        step (-1);
}

//==============================================================================
ActionButton::ActionButton (juce::String text, MidiTarget t, MidiLearnHost* h)
    : juce::TextButton (text), target (t), host (h)
{
    // Only a button with a host has learn state to follow, so only such a button joins the shared
    // poll.
    if (host != nullptr)
        controlPoll->add (this);
}

ActionButton::~ActionButton()
{
    // Leaves the poll before the members go, so the poll does not reach a button being destroyed.
    controlPoll->remove (this);
    onPress = nullptr;
    onRelease = nullptr;
}

void ActionButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        // Without a target there is nothing to map, so the right click is swallowed. With a
        // target, the menu has no reset action and no items of its own.
        if (! target.isNone())
            showControlMenu (*this, host, target, {}, {}, {});
        return;
    }

    // The base handling runs first; pressed then records, for mouseUp, that a left press began
    // here.
    juce::TextButton::mouseDown (e);
    pressed = true;
    if (onPress)
        onPress();
}

void ActionButton::mouseUp (const juce::MouseEvent& e)
{
    // Right-button releases belong to the menu gesture, not to a press.
    if (e.mods.isRightButtonDown())
        return;

    juce::TextButton::mouseUp (e);
    // onRelease fires only after a press that mouseDown saw, and only when releaseEnabled is set.
    if (pressed)
    {
        pressed = false;
        if (releaseEnabled && onRelease)
            onRelease();
    }
}

void ActionButton::poll()
{
    if (host == nullptr)
        return;

    const auto l = host->isLearning (target);
    const auto m = host->mappingSummary (target).isNotEmpty();
    // The repaint is skipped only when learn is idle now and was idle before, with the mapping
    // unchanged. While learning, every poll repaints.
    if (! l && l == learning && m == mapped)
        return;

    learning = l;
    mapped = m;
    repaint();
}

void ActionButton::paintOverChildren (juce::Graphics& g)
{
    // The flags read on the last poll decide which marks are drawn.
    drawLearnOverlay (g, getLocalBounds().toFloat(), learning, mapped);
}
} // namespace qv
