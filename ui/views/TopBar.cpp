#include "ui/views/TopBar.h"

#include "art/Version.h"
#include "art/Paint.h"
#include "art/Typefaces.h"
#include "platform/Clock.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"

#include <cmath>

namespace qv
{
ModeTab::ModeTab (juce::String badge, juce::String label, MidiTarget t, MidiLearnHost* h)
    : ActionButton (label, t, h), badgeText (std::move (badge)), labelText (std::move (label))
{
}

float ModeTab::pulseAlpha (double t) noexcept
{
    const auto phase = std::fmod (t * 0.006, juce::MathConstants<double>::twoPi);
    return static_cast<float> (juce::jlimit (0.0, 1.0, 0.55 + 0.45 * std::sin (phase)));
}

void ModeTab::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = getWidth(), h = getHeight();
    const auto on = getToggleState();
    if (on)
        g.fillAll (Palette::accent);
    else if (highlighted)
        g.fillAll (Palette::button);

    const auto s = std::min (h - 14, 22);
    const auto a = std::max (w - 16, 0);
    const auto m = std::min (a, s);
    const auto square = juce::Rectangle<int> (8 + (m - s) / 2, (h - s) / 2 + (down ? 1 : 0), s, s).toFloat();
    const auto numberColour = on ? Palette::accent : Palette::accent.withAlpha (static_cast<juce::uint8> (0xd9));
    if (on)
    {
        g.setColour (Palette::ink);
        g.fillRect (square);
    }
    else
    {
        g.setColour (numberColour);
        g.drawRect (square, 1.5f);
    }
    g.setColour (numberColour);
    g.setFont (makeFont (TypefaceSlot::display, 0.52f * static_cast<float> (s)));
    g.drawText (badgeText, square.translated (0.0f, 0.5f), juce::Justification::centred, false);

    const auto gap = std::min (a - m, 7);
    auto font = makeFont (TypefaceSlot::uiBold, std::min (0.42f * static_cast<float> (h), 21.0f) * uiFaceScale);
    font.setExtraKerningFactor (0.06f);
    g.setFont (font);
    g.setColour (on ? Palette::ink : Palette::text);
    g.drawText (labelText, juce::Rectangle<int> (8 + m + gap, down ? 1 : 0, a - m - gap, std::max (h, 0)),
                juce::Justification::centredLeft, false);

    if (pulsing)
    {
        g.setColour (Palette::hotRed.withAlpha (pulseAlpha (platform::millisecondCounterHiRes())));
        g.fillEllipse (static_cast<float> (w) - 12.5f, 5.5f, 7.0f, 7.0f);
    }
}

//==============================================================================
TopBar::TopBar (AppController& c, MidiLearnHost* learnHost)
    : controller (c),
      autoTab ("01", "AUTO", MidiTarget::action (MidiAction::AutoMode), learnHost),
      scratchTab ("02", "SCRATCH", MidiTarget::action (MidiAction::ScratchMode), learnHost),
      slicerTab ("03", "SLICER", MidiTarget::action (MidiAction::SlicerMode), learnHost),
      fxTab ("04", "FX", MidiTarget::action (MidiAction::FxMode), learnHost)
{
    controller.addListener (this);
    setOpaque (true);

    autoTab.setTooltip ("AUTO: press one button and the program scratches over your beat by itself -\n"
                        "it picks the sounds, mixes the patterns and stays on the bar.");
    scratchTab.setTooltip ("SCRATCH: build a pattern by hand - families, strokes, cuts, RANDOMIZE");
    slicerTab.setTooltip ("SLICER: beat slices played from MIDI notes or pads");
    fxTab.setTooltip ("FX: echo throws, reverb, drive, bitcrush, vinyl, 45 RPM, auto gain");

    const std::pair<ModeTab*, AppMode> tabs[] = { { &autoTab, AppMode::Auto }, { &scratchTab, AppMode::Scratch },
                                                  { &slicerTab, AppMode::Slicer }, { &fxTab, AppMode::Fx } };
    for (const auto& [tab, mode] : tabs)
    {
        tab->onPress = [this, m = mode]
        {
            if (controller.mode == m)
                return;
            controller.mode = m;
            controller.notifyChanged();
        };
        addAndMakeVisible (*tab);
    }

    oneDeck.setTooltip ("One turntable");
    twoDecks.setTooltip ("Two turntables with a battle mixer");
    loadAudio.setTooltip ("Load an audio file onto deck A (or drop a file anywhere)  -  Ctrl+L");
    open.setTooltip ("Open a project (.tornadisk)  -  Ctrl+O");
    save.setTooltip ("Save the project  -  Ctrl+S");
    undo.setTooltip ("Undo  -  Ctrl+Z");
    redo.setTooltip ("Redo  -  Ctrl+Y");
    midi.setTooltip ("MIDI devices, channel and mappings (lights up on MIDI input)");
    audio.setTooltip ("Audio device, buffer size and sample rate");
    help.setTooltip ("About Tornadisk: the program, updates, keyboard shortcuts, interface size and diagnostics");
    setLed (oneDeck, Palette::text);
    setLed (twoDecks, Palette::text);
    setLed (loadAudio, Palette::accent);
    loadAudio.getProperties().set ("ledHint", true);
    setLed (midi, Palette::signalGreen);

    oneDeck.onClick = [this]
    {
        if (! controller.dualDeck)
            return;
        controller.dualDeck = false;
        controller.sendTransport (1, TransportOp::Stop);
        controller.notifyChanged();
    };
    twoDecks.onClick = [this]
    {
        if (controller.dualDeck)
            return;
        controller.dualDeck = true;
        controller.notifyChanged();
    };
    const std::pair<juce::TextButton*, std::function<void()> TopBar::*> handlers[] = {
        { &loadAudio, &TopBar::onLoadAudio }, { &open, &TopBar::onOpen }, { &save, &TopBar::onSave },
        { &undo, &TopBar::onUndo }, { &redo, &TopBar::onRedo }, { &midi, &TopBar::onMidi },
        { &audio, &TopBar::onAudio }, { &help, &TopBar::onHelp },
    };
    for (const auto& [button, handler] : handlers)
        button->onClick = [this, h = handler]
        {
            if (this->*h)
                (this->*h)();
        };
    for (auto* b : { &oneDeck, &twoDecks, &loadAudio, &open, &save, &undo, &redo, &midi, &audio, &help })
        addAndMakeVisible (*b);

    stateChanged();
}

TopBar::~TopBar()
{
    controller.removeListener (this);
}

void TopBar::stateChanged()
{
    const auto mode = controller.mode;
    autoTab.setToggleState (mode == AppMode::Auto, juce::dontSendNotification);
    scratchTab.setToggleState (mode == AppMode::Scratch, juce::dontSendNotification);
    slicerTab.setToggleState (mode == AppMode::Slicer, juce::dontSendNotification);
    fxTab.setToggleState (mode == AppMode::Fx, juce::dontSendNotification);
    oneDeck.setToggleState (! controller.dualDeck, juce::dontSendNotification);
    twoDecks.setToggleState (controller.dualDeck, juce::dontSendNotification);
    if (controller.autoRunning != autoTab.pulsing)
    {
        autoTab.pulsing = controller.autoRunning;
        autoTab.repaint();
    }
}

void TopBar::resized()
{
    const auto w = getWidth(), h = getHeight();
    auto r = std::max (w - 24, 0);
    const auto H = std::max (h - 3, 0);
    const auto take = [&r] (int wanted)
    {
        const auto got = std::max (std::min (r, wanted), 0);
        r -= got;
        return got;
    };

    brandArea = { 12, 0, take (262), H };
    auto x = brandArea.getRight();
    const auto tabWidth = take (520);
    const auto quarter = tabWidth / 4;
    for (auto* tab : { &autoTab, &scratchTab, &slicerTab, &fxTab })
    {
        tab->setBounds (x, 0, std::max (quarter - 4, 0), H);
        x += quarter;
    }
    x = brandArea.getRight() + tabWidth;

    const auto y = (H - 28) / 2;
    x += take (18);
    const auto one = take (72);
    oneDeck.setBounds (x, y, one, 28);
    x += one + take (4);
    twoDecks.setBounds (x, y, take (76), 28);

    // Right to left from the right end; what is left of r runs out at LOAD AUDIO first.
    auto right = 12 + (w - 24 > 0 ? w - 24 : 0);
    const auto placeRight = [&] (juce::Component* c, int width)
    {
        const auto got = take (width);
        right -= got;
        if (c != nullptr)
            c->setBounds (right, y, got, 28);
    };
    const std::pair<juce::Component*, int> rightToLeft[] = {
        { &help, 30 }, { nullptr, 6 }, { &audio, 62 }, { nullptr, 4 }, { &midi, 54 }, { nullptr, 14 },
        { &redo, 54 }, { nullptr, 4 }, { &undo, 54 }, { nullptr, 14 }, { &save, 54 }, { nullptr, 4 },
        { &open, 54 }, { nullptr, 4 }, { &loadAudio, 122 },
    };
    for (const auto& [component, width] : rightToLeft)
        placeRight (component, width);

    background.drop();
}

void TopBar::renderBackground (juce::Graphics& g, int w, int h)
{
    const auto hf = static_cast<float> (h);
    g.fillAll (Palette::bar);
    const auto halftoneRight = static_cast<float> (std::max (brandArea.getRight() + 40, 0));
    fillHalftone (g, { 0.0f, 0.0f, halftoneRight, hf }, juce::Colour (0xff1d1c1au), 5.0f, { 0.0f, hf },
                  { halftoneRight, 0.0f }, 1.0f);
    g.setColour (Palette::accent);
    const auto line = std::min (h, 3);
    g.fillRect (0, h - line, w, line);

    const auto wordFont = makeFont (TypefaceSlot::graffiti, 31.0f);
    const auto tw = std::min (brandArea.getWidth(), static_cast<int> (wordFont.getStringWidthFloat ("Tornadisk")) + 6);
    const auto box = juce::Rectangle<int> (brandArea.getX(), brandArea.getY() + 15, tw, std::max (brandArea.getHeight() - 16, 0));
    {
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::rotation (-0.035f, static_cast<float> (brandArea.getX() + tw / 2),
                                                          static_cast<float> (box.getY() + box.getHeight() / 2)));
        g.setFont (wordFont);
        g.setColour (Palette::black);
        g.drawText ("Tornadisk", box.translated (2, 2), juce::Justification::centredLeft, false);
        g.setColour (Palette::accent);
        g.drawText ("Tornadisk", box, juce::Justification::centredLeft, false);
    }
    g.setFont (makeFont (TypefaceSlot::uiBold, 16.2f));
    g.setColour (Palette::text);
    g.drawText ("orvek.", brandArea.getX() + 1, 1, 60, 15, juce::Justification::centredLeft, false);
    g.setFont (makeFont (TypefaceSlot::mono, 10.0f));
    g.setColour (Palette::textDim);
    g.drawText (programVersionLabel(), brandArea.getX() + tw + 8, brandArea.getY() + 8, std::max (brandArea.getWidth() - tw - 8, 0), 14,
                juce::Justification::centredLeft, false);
}

void TopBar::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    background.draw (g, w, h, [this, w, h] (juce::Graphics& layer) { renderBackground (layer, w, h); });
}
} // namespace qv
