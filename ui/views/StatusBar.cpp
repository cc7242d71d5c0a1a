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
StatusBar::StatusBar (AppController& c) : controller (c)
{
    tempoField.setJustificationType (juce::Justification::centred);
    tempoField.setFont (makeFont (TypefaceSlot::mono, 16.0f));
    tempoField.setEditable (false, true, false);
    tempoField.setColour (juce::Label::textColourId, Palette::text);
    tempoField.setColour (juce::Label::backgroundWhenEditingColourId, Palette::well);
    tempoField.setColour (juce::Label::textWhenEditingColourId, Palette::text);
    tempoField.setTooltip ("Session tempo. Double-click to type a value.\n"
                           "Used by the beat grid, the slicer and the pattern generator.");
    tempoField.onTextChange = [this]
    {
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
        if (const auto value = tapTempo (controller.tapTimes, platform::millisecondCounterHiRes()))
            controller.setTempo (*value);
    };
    halve.onClick = [this] { controller.setTempo (controller.bpm * 0.5); };
    doubleTempo.onClick = [this] { controller.setTempo (controller.bpm * 2.0); };
    est.onClick = [this]
    {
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
    if (percents != shownPercents || colour != shownDspColour)
    {
        shownPercents = percents;
        shownDspColour = colour;
        repaint (dspArea);
    }
}

void StatusBar::resized()
{
    const auto w = getWidth(), h = getHeight();
    auto c = std::max (w - 24, 0);
    if (deliveryStrip != nullptr)
    {
        const auto d = std::min ({ c / 2, 640, c });
        deliveryStrip->setBounds (12 + c - d, 4, d, std::max (h - 8, 0));
        c -= d;
    }
    c -= std::min (c, 12);
    const auto dspWidth = std::min (c, 110);
    dspArea = { 12 + c - dspWidth, 0, dspWidth, h };
    c -= dspWidth;
    c -= std::min (c, 12);
    const auto tempoWidth = std::min (c, 330);
    tempoArea = { 12 + c - tempoWidth, 0, tempoWidth, h };
    c -= tempoWidth;

    auto x = tempoArea.getX();
    auto rest = tempoArea.getWidth();
    const auto take = [&rest] (int wanted)
    {
        const auto got = std::max (std::min (rest, wanted), 0);
        rest -= got;
        return got;
    };
    x += take (72);
    const auto field = take (70);
    tempoField.setBounds (x, 7, field, std::max (h - 14, 0));
    x += field + take (4);
    for (auto [button, width] : { std::pair<juce::Button*, int> { &tap, 50 }, { &halve, 42 }, { &doubleTempo, 42 }, { &est, 42 } })
    {
        const auto got = take (width);
        button->setBounds (juce::Rectangle<int> (x, 8, got, std::max (h - 16, 0)).reduced (std::min (2, got / 2), 0));
        x += got;
    }
    messageArea = { 12, 0, c, h };
}

juce::Rectangle<int> StatusBar::badgeArea() const noexcept
{
    return { messageArea.getX(), messageArea.getY() + 9, std::min (messageArea.getWidth(), 92), std::max (messageArea.getHeight() - 18, 0) };
}

juce::Rectangle<int> StatusBar::textArea() const noexcept
{
    return messageArea.withTrimmedLeft (std::min (messageArea.getWidth(), badgeArea().getWidth() + 10));
}

void StatusBar::paint (juce::Graphics& g)
{
    g.fillAll (Palette::bar);
    if (getWidth() > 0)
    {
        g.setColour (Palette::outlineStrong.withAlpha (static_cast<juce::uint8> (0x80)));
        g.fillRect (0, 0, getWidth(), 1);
    }

    const auto badge = statusBadge (controller.statusKind);
    const auto badgeBox = badgeArea();
    g.setColour (badge.colour.withAlpha (static_cast<juce::uint8> (0x29)));
    g.fillRoundedRectangle (badgeBox.toFloat(), 3.0f);
    g.setColour (badge.colour);
    g.drawRoundedRectangle (badgeBox.toFloat(), 3.0f, 1.0f);
    g.setFont (makeFont (TypefaceSlot::uiBold, 14.58f));
    g.drawText (badge.text, badgeBox, juce::Justification::centred, false);

    g.setFont (makeFont (TypefaceSlot::uiSemiBold, 16.74f));
    g.setColour (controller.statusKind == StatusKind::Error ? Palette::alertRed : Palette::text);
    drawFittedLine (g, controller.statusText.replace ("\r\n", "  ").replace ("\n", "  ").replace ("\r", "  "), textArea().toFloat(),
                    juce::Justification::centredLeft);

    drawSectionLabel (g, tempoCaption (controller.bpmUserSet), { tempoArea.getX(), tempoArea.getY(), 70, tempoArea.getHeight() },
                      juce::Justification::centredLeft);

    const auto& host = controller.engine.host();
    g.setFont (makeFont (TypefaceSlot::mono, 12.5f));
    g.setColour (dspColour (host.peakLoad()));
    g.drawText (dspText (host.cpuLoad(), host.peakLoad()), dspArea, juce::Justification::centredLeft, false);
}
} // namespace qv
