/*
 * Draws and lays out the top bar. ModeTab paints a numbered badge square, its label and, while
 * pulsing, a red dot. TopBar builds the four tabs and ten buttons. Tab presses and the deck-count
 * buttons write controller state directly, and the other eight buttons call std::function members
 * that the owner assigns. stateChanged mirrors controller.mode, dualDeck and autoRunning into
 * toggle states and the AUTO tab's pulse. needs measures with the drawing fonts for topBarLayout.
 * The static background (fill, halftone, accent line, wordmark, version) lives in a CachedLayer,
 * which resized drops because the background depends on the size and on brandArea.
 */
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
    // At 0.006 rad per millisecond, one pulse takes about 1047 ms. fmod keeps the sine's argument
    // small as the clock grows.
    const auto phase = std::fmod (t * 0.006, juce::MathConstants<double>::twoPi);
    // 0.55 ± 0.45 puts the alpha between 0.1 and 1.0; jlimit only guards rounding.
    return static_cast<float> (juce::jlimit (0.0, 1.0, 0.55 + 0.45 * std::sin (phase)));
}

juce::Font ModeTab::labelFont (int h)
{
    // The size is 0.42 of the tab height, capped at 21 before uiFaceScale: a 40-px tab gives 16.8.
    auto font = makeFont (TypefaceSlot::uiBold, std::min (0.42f * static_cast<float> (h), 21.0f) * uiFaceScale);
    font.setExtraKerningFactor (0.06f);
    return font;
}

// Counts the badge at its full 22 px, although paintButton shrinks it in short or narrow tabs.
int ModeTab::neededWidth (int h) const
{
    // The label starts 8 + 22 + 7 px in and ends 8 px before the right edge; 2 px of air.
    return textWidth (labelFont (h), labelText) + 47;
}

void ModeTab::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = getWidth(), h = getHeight();
    const auto on = getToggleState();
    if (on)
        g.fillAll (Palette::accent);
    else if (highlighted)
        g.fillAll (Palette::button);

    // s is the badge side (h - 14, at most 22), a the width inside the 8-px side margins, m the
    // width the badge gets. With h = 40 and w = 100: s = 22, a = 84, m = 22.
    const auto s = std::min (h - 14, 22);
    const auto a = std::max (w - 16, 0);
    const auto m = std::min (a, s);
    // When the tab is too narrow (m < s), the square shifts left by half the shortfall. A pressed
    // tab draws 1 px lower.
    const auto square = juce::Rectangle<int> (8 + (m - s) / 2, (h - s) / 2 + (down ? 1 : 0), s, s).toFloat();
    const auto numberColour = on ? Palette::accent : Palette::accent.withAlpha (static_cast<juce::uint8> (0xd9));
    // The active tab gets a filled ink square with an accent number; inactive tabs get an outlined
    // square with the number at alpha 0xd9.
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

    // The label starts up to 7 px after the badge and takes the width that remains.
    const auto gap = std::min (a - m, 7);
    g.setFont (labelFont (h));
    g.setColour (on ? Palette::ink : Palette::text);
    g.drawText (labelText, juce::Rectangle<int> (8 + m + gap, down ? 1 : 0, a - m - gap, std::max (h, 0)),
                juce::Justification::centredLeft, false);

    // The dot's alpha is read from the clock at paint time, so it changes only when the tab
    // repaints.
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
    // Opaque is valid because renderBackground fills the whole bar.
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
        // The lambda copies the mode. Pressing the tab already active returns early, so listeners
        // are not notified needlessly.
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
        // Leaving two-deck mode stops deck 1's transport before listeners hear of the change.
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
    // Handlers are pointers to members, read at click time, so the owner can assign them after
    // construction; an empty function makes the click do nothing.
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

    // Sets every toggle and the pulse from the controller's state at construction.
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
    // The tab is repainted only when the running state actually flips.
    if (controller.autoRunning != autoTab.pulsing)
    {
        autoTab.pulsing = controller.autoRunning;
        autoTab.repaint();
    }
}

namespace
{
juce::Font wordmarkFont()  { return makeFont (TypefaceSlot::graffiti, 31.0f); }
juce::Font versionFont()   { return makeFont (TypefaceSlot::mono, 10.0f); }
} // namespace

TopBarNeeds TopBar::needs (int h)
{
    TopBarNeeds n;
    // The wordmark's box is its width + 6; the version follows 8 px after it.
    n.brand = textWidth (wordmarkFont(), "Tornadisk") + 6 + 8 + textWidth (versionFont(), programVersionLabel()) + 2;
    const auto tabs = tabsInOrder();
    // Tabs are measured at the bar height less 3 px, never below 0; buttons at a fixed 28 px.
    const auto H = std::max (h - 3, 0);
    for (size_t i = 0; i < tabs.size(); ++i)
        n.tabs[i] = tabs[i]->neededWidth (H);
    const auto buttons = buttonsInOrder();
    for (size_t i = 0; i < buttons.size(); ++i)
        n.buttons[i] = buttonLabelWidth (*buttons[i], 28);
    return n;
}

void TopBar::resized()
{
    const auto l = topBarLayout (getWidth(), getHeight(), needs (getHeight()));
    brandArea = l.brand;
    const auto tabs = tabsInOrder();
    for (size_t i = 0; i < tabs.size(); ++i)
        tabs[i]->setBounds (l.tabs[i]);
    const auto buttons = buttonsInOrder();
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds (l.buttons[i]);
    // Dropping the cache makes the next paint render the background again at the new size and
    // brandArea.
    background.drop();
}

void TopBar::renderBackground (juce::Graphics& g, int w, int h)
{
    const auto hf = static_cast<float> (h);
    g.fillAll (Palette::bar);
    // The halftone runs to 40 px past the brand block; its two points run from bottom-left to
    // top-right.
    const auto halftoneRight = static_cast<float> (std::max (brandArea.getRight() + 40, 0));
    fillHalftone (g, { 0.0f, 0.0f, halftoneRight, hf }, juce::Colour (0xff1d1c1au), 5.0f, { 0.0f, hf },
                  { halftoneRight, 0.0f }, 1.0f);
    g.setColour (Palette::accent);
    // The accent line at the bottom is 3 px thick, or the whole height when the bar is shorter.
    const auto line = std::min (h, 3);
    g.fillRect (0, h - line, w, line);

    const auto wordFont = wordmarkFont();
    // The wordmark box is the text width plus 6, capped at the brand block's width.
    const auto tw = std::min (brandArea.getWidth(), static_cast<int> (wordFont.getStringWidthFloat ("Tornadisk")) + 6);
    const auto box = juce::Rectangle<int> (brandArea.getX(), brandArea.getY() + 15, tw, std::max (brandArea.getHeight() - 16, 0));
    {
        juce::Graphics::ScopedSaveState state (g);
        // Tilts the wordmark by -0.035 rad about its box's centre; the saved state drops the
        // transform afterwards.
        g.addTransform (juce::AffineTransform::rotation (-0.035f, static_cast<float> (brandArea.getX() + tw / 2),
                                                          static_cast<float> (box.getY() + box.getHeight() / 2)));
        g.setFont (wordFont);
        g.setColour (Palette::black);
        // A black copy offset by 2 px is drawn first, as a shadow under the accent text.
        g.drawText ("Tornadisk", box.translated (2, 2), juce::Justification::centredLeft, false);
        g.setColour (Palette::accent);
        g.drawText ("Tornadisk", box, juce::Justification::centredLeft, false);
    }
    g.setFont (makeFont (TypefaceSlot::uiBold, 16.2f));
    g.setColour (Palette::text);
    g.drawText ("orvek.", brandArea.getX() + 1, 1, 60, 15, juce::Justification::centredLeft, false);
    g.setFont (versionFont());
    g.setColour (Palette::textDim);
    // The version sits 8 px after the wordmark box, in whatever width the brand block has left.
    g.drawText (programVersionLabel(), brandArea.getX() + tw + 8, brandArea.getY() + 8, std::max (brandArea.getWidth() - tw - 8, 0), 14,
                juce::Justification::centredLeft, false);
}

void TopBar::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    // renderBackground runs only through the cached layer; child components paint on top.
    background.draw (g, w, h, [this, w, h] (juce::Graphics& layer) { renderBackground (layer, w, h); });
}
} // namespace qv
