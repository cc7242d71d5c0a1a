/*
 * Builds the bottom bar's controls, wires them to the controller, and paints the status badge, the
 * message, the tempo caption and the DSP readout. The constructor registers the bar as a
 * controller listener and the destructor removes it. stateChanged rewrites the tempo field and EST
 * from controller.bpm and bpmUserSet, then repaints. resized stores the areas that statusBarLayout
 * derives from needs(h) and the delivery strip's needs, and paint, badgeArea and textArea read
 * those stored areas. tick repaints only dspArea, and only when the readout's numbers or colour
 * differ from the ones last shown.
 */
#include "ui/views/StatusBar.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "platform/Clock.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"
#include "ui/views/BarRules.h"
#include "ui/views/DeliveryStrip.h"

namespace qv
{
namespace
{
juce::Font tempoFieldFont()  { return makeFont (TypefaceSlot::mono, 16.0f); }
juce::Font dspFont()         { return makeFont (TypefaceSlot::mono, 12.5f); }
} // namespace

StatusBar::StatusBar (AppController& c) : controller (c)
{
    tempoField.setJustificationType (juce::Justification::centred);
    tempoField.setFont (tempoFieldFont());
    // Editable on double-click only; losing focus keeps the typed text instead of discarding it.
    tempoField.setEditable (false, true, false);
    tempoField.setColour (juce::Label::textColourId, Palette::text);
    tempoField.setColour (juce::Label::backgroundWhenEditingColourId, Palette::well);
    tempoField.setColour (juce::Label::textWhenEditingColourId, Palette::text);
    tempoField.setTooltip ("Session tempo. Double-click to type a value.\n"
                           "Used by the beat grid, the slicer and the pattern generator.");
    tempoField.onTextChange = [this]
    {
        // Text that typedTempo rejects sets nothing, and refreshTempo then puts the current tempo
        // back in the field with two decimals.
        if (const auto value = typedTempo (tempoField.getText()))
            controller.setTempo (*value);
        refreshTempo();
    };

    tap.setTooltip ("Tap tempo: click in time with the music");
    halve.setTooltip ("Halve the tempo");
    doubleTempo.setTooltip ("Double the tempo");
    est.setTooltip ("Use the automatically estimated tempo and beat grid");
    setLed (est, Palette::amber);

    tap.onClick = [this]
    {
        // Each tap goes into controller.tapTimes with the high-resolution millisecond time; the
        // tempo changes only when tapTempo yields a value.
        if (const auto value = tapTempo (controller.tapTimes, platform::millisecondCounterHiRes()))
            controller.setTempo (*value);
    };
    // Halving and doubling go through setTempo, like typed and tapped values.
    halve.onClick = [this] { controller.setTempo (controller.bpm * 0.5); };
    doubleTempo.onClick = [this] { controller.setTempo (controller.bpm * 2.0); };
    est.onClick = [this]
    {
        // EST reads deck 0's analysis. Without an analysis or a positive estimate, tempo and grid
        // stay as they are, but the tempo still counts as not user-set and listeners are notified.
        const auto& analysis = controller.decks[0].analysis;
        if (analysis != nullptr && analysis->bpm > 0.0)
        {
            controller.bpm = analysis->bpm;
            controller.gridOffset = analysis->firstBeatOffset;
        }
        controller.bpmUserSet = false;
        controller.notifyChanged();
    };

    controller.addListener (this);
    for (auto* child : std::initializer_list<juce::Component*> { &tempoField, &tap, &halve, &doubleTempo, &est })
        addAndMakeVisible (child);
    // Fills the field and lights EST for the state at construction, before the first stateChanged.
    refreshTempo();
}

StatusBar::~StatusBar()
{
    controller.removeListener (this);
}

void StatusBar::refreshTempo()
{
    tempoField.setText (juce::String (controller.bpm, 2), juce::dontSendNotification);
    est.setToggleState (! controller.bpmUserSet, juce::dontSendNotification);
}

void StatusBar::stateChanged()
{
    refreshTempo();
    repaint();
}

void StatusBar::tick()
{
    const auto& host = controller.engine.host();
    const auto peak = host.peakLoad();
    // What the readout would show: the load moves a little all the time, the numbers far less.
    const auto percents = dspPercents (host.cpuLoad(), peak);
    const auto colour = dspColour (peak);
    // Comparing against the last shown values keeps the bar from repainting on every tick.
    if (percents != shownPercents || colour != shownDspColour)
    {
        shownPercents = percents;
        shownDspColour = colour;
        repaint (dspArea);
    }
}

StatusBarNeeds StatusBar::needs (int h)
{
    StatusBarNeeds n;
    // The caption is measured upper-cased for tempoCaption(false), plus 4 px.
    n.caption = textWidth (sectionLabelFont(), tempoCaption (false).toUpperCase()) + 4;
    const auto border = tempoField.getBorderSize();
    // The field is sized for "240.00" in its own font plus the label's left and right border and 2
    // px.
    n.field = textWidth (tempoFieldFont(), "240.00") + border.getLeftAndRight() + 2;
    // Buttons are measured 16 px shorter than the bar, never below 0.
    const auto buttonHeight = std::max (h - 16, 0);
    n.tap = buttonLabelWidth (tap, buttonHeight);
    n.halve = buttonLabelWidth (halve, buttonHeight);
    n.doubleTempo = buttonLabelWidth (doubleTempo, buttonHeight);
    n.est = buttonLabelWidth (est, buttonHeight);
    // The readout is measured with dspText(1, 1).
    n.dsp = textWidth (dspFont(), dspText (1.0f, 1.0f)) + 2;
    return n;
}

void StatusBar::resized()
{
    const auto h = getHeight();
    // The delivery strip is asked for its needs at the bar height less 8 px; without a strip, the
    // layout gets no strip parts.
    const auto stripParts = deliveryStrip != nullptr ? deliveryStripParts (deliveryStrip->needs (std::max (h - 8, 0)))
                                                     : std::vector<BarPart> {};
    const auto l = statusBarLayout (getWidth(), h, needs (h), stripParts);
    if (deliveryStrip != nullptr)
    {
        deliveryStrip->setBounds (l.strip);
        deliveryStrip->resized();  // its needs may have changed at the same size
    }
    messageArea = l.message;
    tempoArea = l.tempo;
    captionArea = l.caption;
    dspArea = l.dsp;
    tempoField.setBounds (l.field);
    tap.setBounds (l.tap);
    halve.setBounds (l.halve);
    doubleTempo.setBounds (l.doubleTempo);
    est.setBounds (l.est);
}

juce::Rectangle<int> StatusBar::badgeArea() const noexcept
{
    // The badge sits 9 px inside the message area's top and bottom and is at most 92 px wide; a
    // 40-px-tall area gives a 22-px-tall badge.
    return { messageArea.getX(), messageArea.getY() + 9, std::min (messageArea.getWidth(), 92), std::max (messageArea.getHeight() - 18, 0) };
}

juce::Rectangle<int> StatusBar::textArea() const noexcept
{
    // The text starts 10 px right of the badge, trimmed by no more than the area's width: a 300-px
    // area with a 92-px badge leaves 198 px.
    return messageArea.withTrimmedLeft (std::min (messageArea.getWidth(), badgeArea().getWidth() + 10));
}

FittedLines StatusBar::messageLines() const
{
    // "\r\n" is replaced first, so a CRLF becomes two blanks rather than four.
    const auto text = controller.statusText.replace ("\r\n", "  ").replace ("\n", "  ").replace ("\r", "  ");
    return fitLines (text, makeFont (TypefaceSlot::uiSemiBold, 16.74f), smallestMessageHeight, textArea().toFloat());
}

juce::String StatusBar::tooltipAt (juce::Point<int> position) const
{
    // The tooltip gives the raw status text, not the fitted and possibly cut lines.
    return textArea().contains (position) ? controller.statusText : juce::String();
}

juce::String StatusBar::getTooltip()
{
    return tooltipAt (getMouseXYRelative());
}

void StatusBar::paint (juce::Graphics& g)
{
    g.fillAll (Palette::bar);
    if (getWidth() > 0)
    {
        // A 1-px hairline at half alpha along the top edge.
        g.setColour (Palette::outlineStrong.withAlpha (static_cast<juce::uint8> (0x80)));
        g.fillRect (0, 0, getWidth(), 1);
    }

    const auto badge = statusBadge (controller.statusKind);
    const auto badgeBox = badgeArea();
    // The badge is filled with its colour at low alpha, then outlined and labelled in the full
    // colour.
    g.setColour (badge.colour.withAlpha (static_cast<juce::uint8> (0x29)));
    g.fillRoundedRectangle (badgeBox.toFloat(), 3.0f);
    g.setColour (badge.colour);
    g.drawRoundedRectangle (badgeBox.toFloat(), 3.0f, 1.0f);
    g.setFont (makeFont (TypefaceSlot::uiBold, 14.58f));
    g.drawText (badge.text, badgeBox, juce::Justification::centred, false);

    if (g.clipRegionIntersects (textArea()))  // not for the DSP readout's own repaints
    {
        // Error messages are drawn in red, every other kind in the normal text colour.
        g.setColour (controller.statusKind == StatusKind::Error ? Palette::alertRed : Palette::text);
        drawLines (g, messageLines(), juce::Justification::left);
    }

    drawSectionLabel (g, tempoCaption (controller.bpmUserSet), captionArea, juce::Justification::centredLeft);

    const auto& host = controller.engine.host();
    g.setFont (dspFont());
    // The colour follows the peak load alone; the text shows both the current and the peak load.
    g.setColour (dspColour (host.peakLoad()));
    g.drawText (dspText (host.cpuLoad(), host.peakLoad()), dspArea, juce::Justification::centredLeft, false);
}
} // namespace qv
