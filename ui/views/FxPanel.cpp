/*
 * Builds and runs the FX mode panel. fxPanelLayout turns a panel size into rectangles for four
 * sections and every control; resized applies them and drops the cached background, and paint
 * draws the headings and tape labels through that background, then the FX-return meter on top.
 * tick polls the engine's FX meter once a frame and decays the shown level with fxReturnLevel. It
 * repaints only the meter's area, and only when fxReturnLitSegments gives a new count. The meter
 * maths and the geometry are free functions that can be called without a panel.
 */
#include "ui/views/FxPanel.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace qv
{
namespace
{
// One text per effect, given in the constructor to both decks' knobs of that kind.
const char* const driveText = "Drive: warm tube-ish saturation - fatter, louder cuts";
const char* const crushText = "Crush: bit depth and sample-rate reduction - SP-1200 grit";
const char* const autoGainText = "Auto gain: quiet sources are brought up to scratch level, loud beats tamed";

/** Two knobs side by side, each half the width. */
void splitPair (juce::Rectangle<int> row, juce::Rectangle<int>& left, juce::Rectangle<int>& right)
{
    // The left half gets width / 2 rounded down, so an odd pixel goes to the right: a row of 101
    // gives 50 and 51.
    left = row.removeFromLeft (row.getWidth() / 2);
    right = row;
}
} // namespace

// The level falls by a factor of 0.85 a frame unless the new peak is higher: from 1.0 with no
// peaks it reads 0.85, 0.72, 0.61 and so on. A NaN or infinite peak counts as 0, so it can never
// lift the meter.
float fxReturnLevel (float shown, float peak) noexcept
{
    return std::max (shown * 0.85f, std::isfinite (peak) ? peak : 0.0f);
}

// The square root spreads quiet levels over more segments: 0.25 lights 6 and 0.01 lights 1. A
// level goes dark only below about 0.0017, where sqrt x 12 rounds to 0. NaN and infinities light
// none.
int fxReturnLitSegments (float level) noexcept
{
    const auto t = std::isfinite (level) ? std::clamp (level, 0.0f, 1.0f) : 0.0f;
    return (int) std::lround (std::sqrt (t) * 12.0f);
}

// Unlit segments share one dark colour; lit ones are the accent for segments 0..9 and accentB for
// the top two.
juce::Colour fxReturnSegmentColour (int i, int lit) noexcept
{
    if (i >= lit)
        return juce::Colour (0xff1f1e1c);
    return i < 10 ? Palette::accent : Palette::accentB;
}

FxPanelLayout fxPanelLayout (int w, int h)
{
    // Margins of 12 at the sides and 8 at top and bottom leave a x b, and u is a twentieth of a.
    // With w = 1200: a = 1176 and u = 58, so echo is 348, space 232, dirt 232, plus three 18-pixel
    // gaps. Vinyl takes the remaining 310, which also absorbs the remainder of a / 20. In a very
    // narrow panel removeFromLeft gives only what is left, so later sections can be empty.
    FxPanelLayout l;
    const auto a = std::max (0, w - 24), b = std::max (0, h - 16), u = a / 20;
    juce::Rectangle<int> row (12, 8, a, b);
    l.echo = row.removeFromLeft (6 * u);
    row.removeFromLeft (18);
    l.space = row.removeFromLeft (4 * u);
    row.removeFromLeft (18);
    l.dirt = row.removeFromLeft (4 * u);
    row.removeFromLeft (18);
    l.vinyl = row;

    // Every section starts under a 26-pixel strip for its heading, which paint draws 18 high
    // there. A section shorter than 26 becomes empty rather than negative.
    const auto below = [] (juce::Rectangle<int> section) { return section.withTrimmedTop (std::min (26, section.getHeight())); };

    // Echo throw.
    {
        auto r = below (l.echo);
        l.echoTime = r.removeFromTop (44);
        r.removeFromTop (6);
        // The knobs stop 28 pixels above the section's bottom, where paint puts the tape label (24
        // from the bottom, 20 high). They are never taller than 96 and never negative.
        const auto knobHeight = std::max (0, std::min (96, r.getHeight() - 28));
        auto knobs = r.withHeight (knobHeight);
        // Four equal quarters; the up to three pixels of width % 4 stay unused at the right.
        const auto quarter = knobs.getWidth() / 4;
        l.feedback = knobs.removeFromLeft (quarter);
        l.dubTone = knobs.removeFromLeft (quarter);
        l.echoSendA = knobs.removeFromLeft (quarter);
        l.echoSendB = knobs.removeFromLeft (quarter);
    }

    // Space.
    {
        auto r = below (l.space);
        // A 16-pixel column at the right holds the meter. Its rectangle is measured from the whole
        // section: it starts 30 below the top and ends 40 above the bottom, which leaves room for
        // the "FX" caption paint draws under it.
        auto meterColumn = r.removeFromRight (16);
        l.meter = { meterColumn.getX(), l.space.getY() + 30, meterColumn.getWidth(), std::max (0, l.space.getHeight() - 70) };
        r.removeFromRight (8);
        // Two rows of two knobs, each row at most 96 high. The first row takes at most half the
        // height and the second the rest, again capped at 96.
        auto first = r.removeFromTop (std::min (96, r.getHeight() / 2));
        auto second = r.removeFromTop (std::min (96, r.getHeight()));
        splitPair (first, l.size, l.fxReturn);
        splitPair (second, l.verbSendA, l.verbSendB);
    }

    // Dirt.
    {
        auto r = below (l.dirt);
        auto first = r.removeFromTop (std::min (96, r.getHeight() / 2));
        auto second = r.removeFromTop (std::min (96, r.getHeight()));
        splitPair (first, l.driveA, l.crushA);
        splitPair (second, l.driveB, l.crushB);
    }

    // Vinyl & speed.
    {
        auto r = below (l.vinyl);
        // Crackle sits at the left: at most 110 wide or a third of the width, and at most 96 tall.
        l.crackle = r.removeFromLeft (std::min (110, r.getWidth() / 3)).withHeight (std::min (96, r.getHeight()));
        r.removeFromLeft (10);
        // Toggle rows are measured from the whole vinyl section: (height - 56) / 2 capped at 34,
        // less 4. For a section 254 high that is min (34, 99) - 4 = 30; for a section of 65 pixels
        // or fewer it is 0.
        const auto rowHeight = std::max (0, std::min (34, (l.vinyl.getHeight() - 56) / 2) - 4);
        // The rows start 28 below the section's top, right of crackle, and run to the section's
        // bottom.
        auto rows = juce::Rectangle<int> (r.getX(), l.vinyl.getY() + 28, r.getWidth(), std::max (0, l.vinyl.getBottom() - (l.vinyl.getY() + 28)));
        auto rpmRow = rows.removeFromTop (rowHeight);
        rows.removeFromTop (6);
        auto gainRow = rows.removeFromTop (rowHeight);
        splitPair (rpmRow, l.rpm45A, l.rpm45B);
        splitPair (gainRow, l.autoGainA, l.autoGainB);
        // Two pixels come off each side, so the A and B switches of a row do not touch.
        for (auto* t : { &l.rpm45A, &l.rpm45B, &l.autoGainA, &l.autoGainB })
            *t = t->reduced (2, 0);
    }
    return l;
}

//==============================================================================
FxPanel::FxPanel (AppController& c, MidiLearnHost* h)
    : controller (c),
      echoTime (c.parameters(), ParamId::FxEchoTime, h, { "1/16", "1/8", "1/8.", "1/4", "1/4.", "1/2", "BAR" }, Palette::accent),
      feedback (c.parameters(), ParamId::FxEchoFeedback, h, "Feedback"),
      dubTone (c.parameters(), ParamId::FxEchoTone, h, "Dub Tone"),
      echoSendA (c.parameters(), ParamId::DeckAEcho, h, "Send A"),
      echoSendB (c.parameters(), ParamId::DeckBEcho, h, "Send B"),
      size (c.parameters(), ParamId::FxVerbSize, h, "Size"),
      verbSendA (c.parameters(), ParamId::DeckAVerb, h, "Send A"),
      verbSendB (c.parameters(), ParamId::DeckBVerb, h, "Send B"),
      fxReturn (c.parameters(), ParamId::FxReturn, h, "FX Return"),
      driveA (c.parameters(), ParamId::DeckADrive, h, "Drive A"),
      crushA (c.parameters(), ParamId::DeckACrush, h, "Crush A"),
      driveB (c.parameters(), ParamId::DeckBDrive, h, "Drive B"),
      crushB (c.parameters(), ParamId::DeckBCrush, h, "Crush B"),
      crackle (c.parameters(), ParamId::FxVinyl, h, "Crackle"),
      rpm45A (c.parameters(), ParamId::DeckARpm45, h, "A  45 RPM", Palette::accent),
      rpm45B (c.parameters(), ParamId::DeckBRpm45, h, "B  45 RPM", Palette::accentB),
      autoGainA (c.parameters(), ParamId::DeckAAutoGain, h, "A  AUTO GAIN", Palette::accent),
      autoGainB (c.parameters(), ParamId::DeckBAutoGain, h, "B  AUTO GAIN", Palette::accentB)
{
    echoTime.setTooltip ("echo time (synced to deck A)");
    feedback.setDescription ("Echo feedback: how many repeats");
    dubTone.setDescription ("Dub tone: dark, dubby repeats (left) ... bright (right)");
    echoSendA.setDescription ("Deck A into the echo (patterns and AUTO add their own throws on top)");
    echoSendB.setDescription ("Deck B into the echo (patterns and AUTO add their own throws on top)");
    size.setDescription ("Reverb room size");
    fxReturn.setDescription ("Level of echo + reverb in the master");
    driveA.setDescription (driveText);
    crushA.setDescription (crushText);
    driveB.setDescription (driveText);
    crushB.setDescription (crushText);
    crackle.setDescription ("Vinyl: crackle, hiss and rumble while the record moves");
    rpm45A.getButton().setTooltip ("Deck A plays at 45 RPM (35 % faster and higher) - the classic chipmunk scratch");
    rpm45B.getButton().setTooltip ("Deck B plays at 45 RPM (35 % faster and higher) - the classic chipmunk scratch");
    autoGainA.getButton().setTooltip (autoGainText);
    autoGainB.getButton().setTooltip (autoGainText);

    // Deck A's controls take the accent colour and deck B's accentB, the same colours the toggles
    // get in the initialiser.
    for (auto* k : { &echoSendA, &verbSendA, &driveA, &crushA })
        k->setAccent (Palette::accent);
    for (auto* k : { &echoSendB, &verbSendB, &driveB, &crushB })
        k->setAccent (Palette::accentB);

    // The controls are of three types, so the list is spelt as Component pointers to give the
    // braced list one element type.
    for (juce::Component* child : std::initializer_list<juce::Component*> {
             &echoTime, &feedback, &dubTone, &echoSendA, &echoSendB, &size, &verbSendA, &verbSendB, &fxReturn, &driveA,
             &crushA, &driveB, &crushB, &crackle, &rpm45A, &rpm45B, &autoGainA, &autoGainB })
        addAndMakeVisible (child);
}

void FxPanel::tick()
{
    // Every frame's level is kept, so that the fall goes on to dark; the meter repaints only when
    // what it shows, its lit segments, changes.
    const auto litBefore = level < 0.0f ? -1 : fxReturnLitSegments (level);
    // The max with 0 keeps the -1 start from feeding the decay.
    level = fxReturnLevel (std::max (level, 0.0f), controller.engine.host().takeFxMeter());
    if (fxReturnLitSegments (level) != litBefore)
        repaint (layout.meter.expanded (2));
}

void FxPanel::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    // The static picture goes through background; resized drops it, so a new size draws it again.
    background.draw (g, w, h, [this, w, h] (juce::Graphics& bg) {
        drawPanel (bg, juce::Rectangle<int> (0, 0, w, h).toFloat(), Palette::panel, 2.0f);
        const auto heading = [&bg] (juce::Rectangle<int> r, const char* badge, const char* title) {
            drawHeading (bg, r.withHeight (std::min (18, r.getHeight())), badge, title, Palette::accent);
        };
        heading (layout.echo, "01", "Echo throw");
        heading (layout.space, "02", "Space");
        heading (layout.dirt, "03", "Dirt");
        heading (layout.vinyl, "04", "Vinyl & speed");
        drawTapeLabel (bg, { (float) layout.echo.getX() + 6.0f, (float) layout.echo.getBottom() - 24.0f, 190.0f, 20.0f },
                       "patterns throw into this echo", -0.02f);
        drawTapeLabel (bg, { (float) layout.vinyl.getRight() - 176.0f, (float) layout.vinyl.getBottom() - 24.0f, 170.0f, 20.0f },
                       "auto gain = no quiet cuts", 0.025f);
    });

    // The meter is drawn over the background on every paint: the well fill, then twelve segments
    // from the bottom up.
    const auto m = layout.meter.toFloat();
    g.setColour (Palette::well);
    g.fillRect (m);
    const auto lit = fxReturnLitSegments (level);
    // For a meter 184 high a segment's pitch is about 15.3. Each segment starts 1 below its slot's
    // top and is 2 shorter than the pitch, leaving a 2-pixel gap between segments, and is inset
    // 1.5 on each side.
    const auto segment = m.getHeight() / 12.0f;
    for (int i = 0; i < 12; ++i)
    {
        g.setColour (fxReturnSegmentColour (i, lit));
        g.fillRect (m.getX() + 1.5f, m.getBottom() - (float) (i + 1) * segment + 1.0f, std::max (0.0f, m.getWidth() - 3.0f),
                    std::max (0.0f, segment - 2.0f));
    }
    g.setColour (Palette::textSoft);
    g.setFont (makeFont (TypefaceSlot::uiBold, 11.88f));
    // The caption sits 2 below the meter, 14 high, in the 40 pixels the layout leaves under it.
    g.drawText ("FX", juce::Rectangle<float> (m.getX(), m.getBottom() + 2.0f, m.getWidth(), 14.0f), juce::Justification::centred, false);
}

void FxPanel::resized()
{
    layout = fxPanelLayout (getWidth(), getHeight());
    echoTime.setBounds (layout.echoTime);
    feedback.setBounds (layout.feedback);
    dubTone.setBounds (layout.dubTone);
    echoSendA.setBounds (layout.echoSendA);
    echoSendB.setBounds (layout.echoSendB);
    size.setBounds (layout.size);
    fxReturn.setBounds (layout.fxReturn);
    verbSendA.setBounds (layout.verbSendA);
    verbSendB.setBounds (layout.verbSendB);
    driveA.setBounds (layout.driveA);
    crushA.setBounds (layout.crushA);
    driveB.setBounds (layout.driveB);
    crushB.setBounds (layout.crushB);
    crackle.setBounds (layout.crackle);
    rpm45A.setBounds (layout.rpm45A);
    rpm45B.setBounds (layout.rpm45B);
    autoGainA.setBounds (layout.autoGainA);
    autoGainB.setBounds (layout.autoGainB);
    // Dropped after the new bounds are set, so the next paint draws the background at the new
    // size.
    background.drop();
}
} // namespace qv
