/*
 * Lays out and paints the About page: a dimmed page with a centred card, a logo and title column
 * on the left, and shortcuts, credits and the log's path on the right. The pure aboutGeometry
 * function is recomputed by resized, paint and mouseDown, so buttons, card and click test always
 * agree on one layout. The card's pixels go through a CachedLayer that resized drops and paint
 * refills via paintAboutCard, which stacks its items top-down with Stack. The buttons open
 * folders, the log's folder and the licence agreement, falling back to its web page when the file
 * cannot be opened.
 */
#include "ui/views/AboutPanel.h"

#include "app/Log.h"
#include "art/Version.h"
#include "art/Brand.h"
#include "art/Logo.h"
#include "art/Paint.h"
#include "art/Typefaces.h"
#include "platform/Opener.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
// One row of the shortcut table: the key text goes in the accent colour in a fixed-width column
// and the description follows it.
struct ShortcutRow
{
    const char* key;
    const char* description;
};

// Drawn in this order, 23 px per row; rows that no longer fit the card get zero height from Stack.
constexpr ShortcutRow shortcutRows[] = {
    { "A  /  N", "AUTO start-stop  /  new AUTO take" },
    { "ALT+1 ... 4", "AUTO / SCRATCH / SLICER / FX" },
    { "SPACE", "play / stop deck A" },
    { "R  /  P", "randomize  /  play-stop pattern" },
    { "CTRL+L", "load audio" },
    { "CTRL+O  /  S", "open / save project (+SHIFT: save as)" },
    { "CTRL+E  /  R", "export  /  record a take" },
    { "CTRL+Z  /  Y", "undo  /  redo" },
    { "ESC", "cancel MIDI Learn, close this page" },
    { "KNOBS", "drag, SHIFT = fine, double-click = reset" },
    { "WAVEFORM", "wheel zoom, ALT+click cue, SHIFT+click start" },
    { "RIGHT-CLICK", "MIDI Learn; on a record: vinyl colour & label" },
};

// Built on every paint of the card; the public domain is spliced in twice, for the privacy and
// help paths.
juce::String creditsText()
{
    const juce::String domain (brand::webDomain);
    return "(c) orvek. All rights reserved. orvek Tornadisk is licensed, not sold: you use it under its licence "
           "agreement (EULA). Privacy: " + domain + "/privacy  -  help: " + domain + "/help.\n"
           "Fonts: Sedgwick Ave Display, Bungee, Barlow Condensed, Space Mono, Lobster, Great Vibes (SIL OFL 1.1), "
           "Permanent Marker (Apache 2.0). Built with JUCE; the libraries' licence texts are in the \"licenses\" "
           "folder of the program folder.";
}

/** A vertical stack: each item takes min (space left, its height) from the top. */
struct Stack
{
    // The y where the next item starts.
    int cursor;
    // Height still free below cursor; never negative.
    int left;

    // Returns the item's top and advances by what it really got. With cursor 100 and left 30, take
    // (64) returns 100 and leaves cursor 130, left 0; every later take returns 130 with zero
    // height, so items past the bottom collapse instead of spilling.
    int take (int height)
    {
        const auto h = std::min (left, height);
        const auto y = cursor;
        cursor += h;
        left -= h;
        return y;
    }
};
} // namespace

// The card is at most 1000 x 640 with a 30 px margin on each side otherwise. For an 800 x 600
// page: cw 740, ch 540, cx 30, cy 30, leftColumn 281, close at (724, 44).
AboutGeometry aboutGeometry (int w, int h) noexcept
{
    AboutGeometry g;
    const auto cw = std::min (w - 60, 1000);
    const auto ch = std::min (h - 60, 640);
    const auto cx = (w - cw) / 2;
    const auto cy = (h - ch) / 2;
    g.card = { cx, cy, cw, ch };
    g.leftColumn = cw * 38 / 100;
    g.close = { cx + cw - 46, cy + 14, 32, 30 };

    // The button row sits on the card's bottom edge; the buttons are 22 px shorter than the row.
    const auto rowHeight = std::min (ch, 58);
    const auto y = cy + ch - rowHeight;
    const auto height = std::max (rowHeight - 22, 0);
    constexpr int widths[] = { 150, 64, 104, 104, 104 };
    auto x = cx + g.leftColumn + 20;
    // Room for buttons: the right column less its 20 px indent and a 28 px right margin. Each
    // button takes min (room, its width) and then a gap of up to 6 px, so buttons shrink to zero
    // rather than overflow. With cw 740 the room is 411: 150, 64 and 104 fit with gaps, the fourth
    // gets 75 and the fifth 0.
    auto a = std::max (std::max (cw - g.leftColumn - 20, 0) - 28, 0);
    for (size_t i = 0; i < g.row.size(); ++i)
    {
        const auto width = std::min (a, widths[i]);
        g.row[i] = { x, y, width, height };
        a -= width;
        const auto gap = std::min (a, 6);
        a -= gap;
        x += width + gap;
    }
    return g;
}

juce::String aboutLogLine()
{
    return "Log: " + logFile().getFullPathName();
}

juce::Font aboutLogFont()
{
    return makeFont (TypefaceSlot::mono, 12.0f);
}

// fromFirstOccurrenceOf keeps only what follows the first "v", and yields an empty string when
// there is none.
juce::String aboutVersionLine()
{
    // getJUCEVersion gives "JUCE v7.0.5".
    const auto juceVersion = juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf ("v", false, false);
    return programVersionLabel() + "   |   JUCE " + juceVersion;
}

//==============================================================================
AboutPanel::AboutPanel (AppController& c) : controller (c)
{
    // Needed for Escape to reach keyPressed.
    setWantsKeyboardFocus (true);

    closeButton.setTooltip ("Close (Esc)");
    eulaButton.setTooltip ("The licence agreement of orvek Tornadisk");
    setLed (updatesButton, Palette::accent);

    // Folders may come from project files: each goes to the opener as one argument, never
    // through a shell, and nothing in them is ever run.
    closeButton.onClick = [this] { setVisible (false); };
    // With no onUpdates set the button does nothing.
    updatesButton.onClick = [this] { if (onUpdates) onUpdates(); };
    eulaButton.onClick = [] { openEula(); };
    logFolderButton.onClick = [] { platform::openInShell (logFile().getParentDirectory()); };
    dragCacheButton.onClick = [this] { platform::openFolderCreating (controller.dragCacheFolder); };
    exportsButton.onClick = [this] { platform::openFolderCreating (controller.exportFolder); };

    // Children added later lie above earlier ones.
    for (auto* b : { &closeButton, &logFolderButton, &dragCacheButton, &exportsButton, &updatesButton, &eulaButton })
        addAndMakeVisible (b);
}

AboutPanel::~AboutPanel() = default;

// Buttons use the same geometry as paint, so they land in the card's bottom row; dropping the
// cached card makes the next paint redraw it at the new size.
void AboutPanel::resized()
{
    const auto g = aboutGeometry (getWidth(), getHeight());
    closeButton.setBounds (g.close);
    updatesButton.setBounds (g.row[0]);
    eulaButton.setBounds (g.row[1]);
    logFolderButton.setBounds (g.row[2]);
    dragCacheButton.setBounds (g.row[3]);
    exportsButton.setBounds (g.row[4]);
    card.drop();
}

void AboutPanel::paint (juce::Graphics& g)
{
    // Dims the whole page around the card.
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xd1));

    const auto area = aboutGeometry (getWidth(), getHeight()).card;
    // The painter gets the card's area moved to (0, 0), so it draws the card relative to its own
    // top-left corner.
    card.draw (g, area, [&area] (juce::Graphics& cg) { paintAboutCard (cg, area.withZeroOrigin()); });
}

// Only a bare Escape closes; every other key returns false and passes on to the parent components.
bool AboutPanel::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        setVisible (false);
        return true;
    }
    return false;
}

// Clicks outside the card close the page; clicks on the card itself do nothing.
void AboutPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! aboutGeometry (getWidth(), getHeight()).card.contains (e.getPosition()))
        setVisible (false);
}

//==============================================================================
void paintAboutCard (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setColour (Palette::panel);
    g.fillRect (area);

    // A 4 px accent stripe at the top, or the whole height if shorter; t and r are the top and
    // height of what lies below it.
    const auto stripe = std::min (h, 4);
    g.setColour (Palette::accent);
    g.fillRect (x, y, w, stripe);
    const auto t = y + stripe;
    const auto r = h - stripe;

    fillHalftone (g, juce::Rectangle<int> (x, t, w, r).toFloat(), juce::Colour (0xff1c1b19), 6.0f,
                  { (float) x, (float) (y + h) }, { (float) x + (float) w / 2.0f, (float) t + (float) r / 2.0f }, 1.0f);

    // Left column: logo, brand, maker, subtitle, version.
    const auto lw = std::min (w, w * 38 / 100);
    {
        // 28 px insets on both sides; c is the content width, never negative.
        const auto lx = x + 28;
        const auto c = std::max (lw - 56, 0);
        // 24 px free above and below the column's items.
        Stack stack { t + 24, std::max (r - 48, 0) };

        // Logo side capped at 210 px, the column's width and the height left.
        const auto side = std::min ({ 210, c, stack.left });
        drawLogo (g, juce::Rectangle<int> (lx, stack.take (side), c, side).toFloat());
        stack.take (8);

        {
            // Drawn twice, a black copy 3 px down-right under the accent one; the saved state
            // keeps the slight rotation from reaching later drawing.
            const auto top = stack.take (64);
            const auto box = juce::Rectangle<int> (lx, top, c, stack.cursor - top).toFloat();
            const auto centre = box.getCentre();
            juce::Graphics::ScopedSaveState saved (g);
            g.addTransform (juce::AffineTransform::rotation (-0.04f, centre.x, centre.y));
            g.setFont (makeFont (TypefaceSlot::graffiti, 52.0f));
            g.setColour (juce::Colours::black);
            g.drawText ("Tornadisk", box.translated (3.0f, 3.0f), juce::Justification::centred, false);
            g.setColour (Palette::accent);
            g.drawText ("Tornadisk", box, juce::Justification::centred, false);
        }

        // Each line's box is what Stack actually gave, so once the column is full the text gets a
        // zero-height box.
        const auto line = [&] (const juce::String& text, int height, TypefaceSlot face, float size, juce::Colour colour)
        {
            const auto top = stack.take (height);
            g.setFont (makeFont (face, size));
            g.setColour (colour);
            g.drawText (text, juce::Rectangle<int> (lx, top, c, stack.cursor - top), juce::Justification::centred, false);
        };

        line ("orvek.", 30, TypefaceSlot::uiBold, 25.92f, Palette::text);
        stack.take (6);
        line ("TURNTABLE SCRATCH INSTRUMENT + AUTO DJ", 26, TypefaceSlot::uiBold, 19.44f, Palette::text);
        line (aboutVersionLine(), 22, TypefaceSlot::mono, 14.0f, Palette::textSoft);
    }

    // Right column: shortcuts, credits, diagnostics.
    {
        // Starts 20 px past the left column; rw also leaves 60 px on the right.
        const auto rx = x + lw + 20;
        const auto rw = std::max (w - lw - 80, 0);
        Stack stack { t + 22, std::max (r - 44, 0) };

        const auto heading = [&] (const char* badge, const char* title)
        {
            const auto top = stack.take (22);
            drawHeading (g, { rx, top, rw, stack.cursor - top }, badge, title, Palette::accent);
        };

        heading ("01", "Shortcuts");
        stack.take (8);

        // Key column 165 px wide, or the whole width when narrower; only the description is cut
        // with an ellipsis.
        const auto k = std::min (rw, 165);
        const auto keyFont = makeFont (TypefaceSlot::monoBold, 15.0f);
        const auto descriptionFont = makeFont (TypefaceSlot::uiSemiBold, 17.28f);
        for (const auto& row : shortcutRows)
        {
            const auto top = stack.take (23);
            const auto rh = stack.cursor - top;
            g.setFont (keyFont);
            g.setColour (Palette::accent);
            g.drawText (row.key, juce::Rectangle<int> (rx, top, k, rh), juce::Justification::centredLeft, false);
            g.setFont (descriptionFont);
            g.setColour (Palette::text);
            g.drawText (row.description, juce::Rectangle<int> (rx + k, top, rw - k, rh), juce::Justification::centredLeft, true);
        }

        // A heading with the area of its text below.
        const auto section = [&] (const char* badge, const char* title, int height)
        {
            // 8 px gap, 22 px heading, 6 px gap, then the body; returns the body's rectangle.
            stack.take (8);
            heading (badge, title);
            stack.take (6);
            const auto top = stack.take (height);
            return juce::Rectangle<int> (rx, top, rw, stack.cursor - top);
        };

        // Up to five lines in 92 px; 0.0 leaves the horizontal squeeze limit at the framework's
        // default.
        const auto credits = section ("02", "Credits & legal", 92);
        g.setFont (makeFont (TypefaceSlot::uiSemiBold, 15.66f));
        g.setColour (Palette::text);
        g.drawFittedText (creditsText(), credits, juce::Justification::topLeft, 5, 0.0f);

        // The log's path comes from the user's folders: on the line after "Log:" when it does not
        // fit beside it. The section draws its heading and rule in their own colours, so it comes
        // before the text's colour is set.
        const auto diagnostics = section ("03", "Diagnostics", 34);
        g.setColour (Palette::textSoft);
        drawFittedLines (g, aboutLogLine(), aboutLogFont(), smallestAboutLogHeight, diagnostics.toFloat(),
                         juce::Justification::left);
    }
}

//==============================================================================
juce::File eulaFile()
{
    // /proc/self/exe links to the running executable; resolving it gives the program's own folder.
    return juce::File ("/proc/self/exe").getLinkedTarget().getSiblingFile ("EULA.txt");
}

void openLicenceAgreement (const juce::File& eula)
{
    // The opener refuses anything but a plain, non-executable file: the agreement is shown, never run.
    if (eula.existsAsFile() && platform::openInShell (eula))
        return;
    // Reached when the file is missing or the opener does not open it.
    platform::openWebPage (brand::licencePage);
}

void openEula()
{
    openLicenceAgreement (eulaFile());
}
} // namespace qv
