/*
 * Gives the interface its look: a LookAndFeel_V4 subclass that sets the palette colours once, then
 * draws buttons, toggles, combo boxes, menus, labels, sliders, tooltips and alert boxes. It also
 * provides free helpers that the controls call directly. Per-component settings travel as
 * component properties read here: the "led" and "accent" colours, stored as ARGB ints and read by
 * colourProperty, and the flags "big", "ledHint", "bipolar" and "centreDetent". Button and label
 * text is shrunk by labelFontToFit or fitLines down to the smallest scales before it is cut;
 * labelLines and toggleLines repeat the fonts and areas the draw calls use. Tooltips are wrapped
 * twice by the same rule in tooltipLines: once by getTooltipBounds to size the box and once by
 * drawTooltip to fill it.
 */
#include "ui/look/QvLookAndFeel.h"

#include "art/Paint.h"
#include "art/FallbackTypeface.h"
#include "art/Typefaces.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
// Knob angles follow the framework's arc convention, measured clockwise from twelve o'clock. The
// track runs from 225° (lower left) to 495°, which is 135° (lower right), a sweep of 1.5π.
constexpr float trackStart = 1.25f * pi;
constexpr float trackEnd = 2.75f * pi;

const juce::Colour menuBackground { 0xff0f0f0eu };

juce::Rectangle<float> hairlineBounds (float width, float height)
{
    // Inset by half a pixel so a 1 px stroke along the edge covers whole pixels; sizes are clamped
    // at zero.
    return { 0.5f, 0.5f, std::max (width - 1.0f, 0.0f), std::max (height - 1.0f, 0.0f) };
}

/** The framework's toggle font height for a button, and the side of its tick box. */
float toggleFontHeight (const juce::Button& button)
{
    // For example, a 24 px button gives 15, because 0.75 × 24 = 18 is capped at 15.
    return std::min (15.0f, 0.75f * static_cast<float> (button.getHeight()));
}

float toggleTickSide (const juce::Button& button)
{
    return 1.1f * toggleFontHeight (button);
}

bool boolProperty (const juce::Component& c, const char* name)
{
    // A missing property reads as a void var, which converts to false.
    return static_cast<bool> (c.getProperties()[name]);
}

void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to,
                float thickness)
{
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    // Butt caps end the stroke exactly at from and to, so the value arc never runs past the track
    // ends.
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                                             juce::PathStrokeType::butt));
}

// Perceived brightness of a colour, 0..1.
float perceivedBrightness (juce::Colour c)
{
    const auto r = c.getFloatRed(), gr = c.getFloatGreen(), b = c.getFloatBlue();
    // For example, pure red gives √0.241 ≈ 0.49, pure green gives √0.691 ≈ 0.83, and white gives
    // 1.
    return std::sqrt (0.241f * r * r + 0.691f * gr * gr + 0.068f * b * b);
}
} // namespace

//==============================================================================
QvLookAndFeel::QvLookAndFeel()
{
    struct Entry { int id; juce::Colour colour; };
    const Entry colours[] = {
        { juce::ResizableWindow::backgroundColourId, Palette::window },
        { juce::TextButton::buttonColourId, Palette::button },
        { juce::TextButton::buttonOnColourId, Palette::accent },
        { juce::TextButton::textColourOffId, Palette::text },
        { juce::TextButton::textColourOnId, Palette::ink },
        { juce::ComboBox::backgroundColourId, Palette::well },
        { juce::ComboBox::textColourId, Palette::text },
        { juce::ComboBox::outlineColourId, Palette::outline },
        { juce::ComboBox::arrowColourId, Palette::accent },
        { juce::PopupMenu::backgroundColourId, menuBackground },
        { juce::PopupMenu::textColourId, Palette::text },
        { juce::PopupMenu::highlightedBackgroundColourId, Palette::accent },
        { juce::PopupMenu::highlightedTextColourId, Palette::ink },
        { juce::PopupMenu::headerTextColourId, Palette::accent },
        { juce::Label::textColourId, Palette::text },
        { juce::Label::backgroundColourId, juce::Colours::transparentBlack },
        { juce::TextEditor::backgroundColourId, Palette::well },
        { juce::TextEditor::textColourId, Palette::text },
        { juce::TextEditor::outlineColourId, Palette::outline },
        { juce::TextEditor::focusedOutlineColourId, Palette::accent },
        { juce::TextEditor::highlightColourId, Palette::accent.withAlpha (static_cast<juce::uint8> (0x59)) },
        { juce::CaretComponent::caretColourId, Palette::accent },
        { juce::Slider::textBoxTextColourId, Palette::text },
        { juce::Slider::textBoxBackgroundColourId, Palette::well },
        { juce::Slider::textBoxOutlineColourId, Palette::outline },
        { juce::TooltipWindow::backgroundColourId, juce::Colour (0xff141413u) },
        { juce::TooltipWindow::textColourId, Palette::text },
        { juce::TooltipWindow::outlineColourId, Palette::accent },
        { juce::AlertWindow::backgroundColourId, Palette::panel },
        { juce::AlertWindow::textColourId, Palette::text },
        { juce::AlertWindow::outlineColourId, Palette::accent },
        { juce::ScrollBar::thumbColourId, Palette::outlineStrong },
        { juce::ListBox::backgroundColourId, Palette::well },
        { juce::ListBox::textColourId, Palette::text },
        { juce::ToggleButton::textColourId, Palette::text },
        { juce::ToggleButton::tickColourId, Palette::accent },
        { juce::ToggleButton::tickDisabledColourId, Palette::textDim },
        { juce::GroupComponent::outlineColourId, Palette::outline },
        { juce::GroupComponent::textColourId, Palette::textSoft },
    };

    // The ids are set on this look itself, so every component drawn with it picks them up unless
    // the component sets its own.
    for (const auto& e : colours)
        setColour (e.id, e.colour);

    // Assigned in place: setColourScheme would re-run the base class's colour set-up and undo the table above.
    getCurrentColourScheme() = ColourScheme (Palette::panel, Palette::well, menuBackground,
                                             Palette::outlineStrong, Palette::text, Palette::accent,
                                             Palette::ink, Palette::accent, Palette::text);
}

//==============================================================================
void QvLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                          bool highlighted, bool down)
{
    const auto w = static_cast<float> (button.getWidth());
    const auto h = static_cast<float> (button.getHeight());
    const auto b = hairlineBounds (w, h);
    // The "led" property picks the lit colour per button, falling back to the accent; the colour
    // argument passed in is not used.
    const auto led = colourProperty (button, "led", Palette::accent);
    const auto enabled = button.isEnabled();

    // Only an enabled button is drawn lit; a toggled but disabled button falls through to the
    // unlit style.
    if (button.getToggleState() && enabled)
    {
        // Pressing darkens the lit colour, and hovering brightens it.
        g.setColour (down ? led.darker (0.25f) : highlighted ? led.brighter (0.1f) : led);
        g.fillRect (b);
        return;
    }

    // Unlit, the button uses a fixed colour while pressed and the button colour otherwise. A
    // disabled button is faded to 45% alpha.
    auto base = down ? juce::Colour (0xff0b0b0bu) : Palette::button;
    if (! enabled)
        base = base.withMultipliedAlpha (0.45f);
    else if (highlighted && ! down)
        base = base.brighter (0.08f);

    g.setColour (base);
    g.fillRect (b);

    // On hover the outline takes the LED colour at partial alpha; otherwise it uses a fixed
    // colour.
    g.setColour (highlighted && enabled ? led.withAlpha (static_cast<juce::uint8> (0xb2)) : juce::Colour (0xff302f2cu));
    g.drawRect (b, 1.0f);

    // "ledHint" adds a 3 px stripe of the LED colour down the left edge, drawn only while the
    // button is enabled.
    if (enabled && boolProperty (button, "ledHint"))
    {
        g.setColour (led.withAlpha (static_cast<juce::uint8> (0xcc)));
        g.fillRect (juce::Rectangle<float> (0.5f, 0.5f, 3.0f, std::max (h - 1.0f, 0.0f)));
    }
}

juce::Typeface::Ptr QvLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    return FallbackTypeface::around (LookAndFeel_V4::getTypefaceForFont (font));
}

juce::Font QvLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    const auto h = static_cast<float> (buttonHeight);
    // The "big" property switches to the display face at up to 19 px; a 40 px button gets 16.8.
    if (boolProperty (button, "big"))
        return makeFont (TypefaceSlot::display, std::min (0.42f * h, 19.0f));

    // A 24 px button gets uiBold at 0.52 × 24 = 12.48, scaled by uiFaceScale. From about 27 px
    // upward the size stays at 14.
    return makeFont (TypefaceSlot::uiBold, std::min (0.52f * h, 14.0f) * uiFaceScale).withExtraKerningFactor (0.05f);
}

void QvLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    g.setColour (buttonTextColour (button));

    const auto text = button.getButtonText();
    // A newline allows two lines; anything beyond that is left to drawFittedText's limit of two.
    const auto lines = text.containsChar ('\n') ? 2 : 1;
    // The text area is inset 4 px on each side and 2 px top and bottom, and nudged 1 px down while
    // pressed.
    const juce::Rectangle<int> area (4, 2 + (down ? 1 : 0), std::max (button.getWidth() - 8, 0),
                                     std::max (button.getHeight() - 4, 0));
    const auto font = getTextButtonFont (button, button.getHeight());
    // A single line is shrunk to the width first; drawFittedText may then squeeze it horizontally
    // down to narrowestLabelScale.
    g.setFont (lines == 1 ? labelFontToFit (font, text, static_cast<float> (area.getWidth())) : font);
    g.drawFittedText (text, area, juce::Justification::centred, lines, narrowestLabelScale);
}

void QvLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto tick = toggleTickSide (button);
    // The tick box sits 4 px in from the left, centred vertically.
    drawTickBox (g, button, 4.0f, (static_cast<float> (button.getHeight()) - tick) * 0.5f, tick, tick, button.getToggleState(),
                 button.isEnabled(), highlighted, down);
    g.setColour (button.findColour (juce::ToggleButton::textColourId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    // Draws the lines fitted by toggleLines into toggleTextArea, to the right of the box.
    drawLines (g, toggleLines (button), juce::Justification::left);
}

//==============================================================================
void QvLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                  juce::ComboBox& box)
{
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);
    drawWell (g, { 0.0f, 0.0f, w, h }, 1.0f);

    juce::Path arrow;
    // A small downward triangle 8 px wide, 7 px in from the right edge and centred vertically.
    arrow.addTriangle (w - 15.0f, h / 2.0f - 2.0f, w - 7.0f, h / 2.0f - 2.0f, w - 11.0f, h / 2.0f + 3.0f);
    g.setColour (box.isEnabled() ? Palette::accent : Palette::textDim);
    g.fillPath (arrow);
}

juce::Font QvLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return makeFont (TypefaceSlot::uiBold, std::min (0.58f * static_cast<float> (box.getHeight()), 15.0f) * uiFaceScale);
}

void QvLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
    g.setColour (Palette::accent);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font QvLookAndFeel::getPopupMenuFont()
{
    return makeFont (TypefaceSlot::uiBold, 16.0f * uiFaceScale);
}

juce::Font QvLookAndFeel::getLabelFont (juce::Label& label)
{
    // A label without a height yet (the framework fits a caption to its text as soon as it is
    // attached, before it is placed) is measured in the largest size it can take, so that it is
    // never fitted narrower than its text.
    constexpr float largest = 15.0f;
    // For example, a 20 px label gets 14.4 before uiFaceScale is applied.
    const auto height = label.getHeight() > 0 ? std::min (0.72f * static_cast<float> (label.getHeight()), largest) : largest;
    return makeFont (TypefaceSlot::uiBold, height * uiFaceScale);
}

void QvLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
    // While the label is being edited, the text editor shows the text, so only the background and
    // outline are drawn here.
    if (! label.isBeingEdited())
    {
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        drawLines (g, labelLines (label), label.getJustificationType());
    }
    // The outline keeps full alpha while the label is being edited, even on a disabled label.
    g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (label.isBeingEdited() ? 1.0f : alpha));
    g.drawRect (label.getLocalBounds());
}

//==============================================================================
void QvLookAndFeel::drawLinearSlider (juce::Graphics& g, int xi, int yi, int wi, int hi, float sliderPos,
                                      float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto accent = colourProperty (slider, "accent", Palette::accent);
    // "centreDetent" is used only in the vertical branch below.
    const auto detent = boolProperty (slider, "centreDetent");
    const auto x = static_cast<float> (xi), y = static_cast<float> (yi);
    const auto width = static_cast<float> (wi), height = static_cast<float> (hi);
    const auto cx = x + width / 2.0f, cy = y + height / 2.0f;

    // LinearBar is drawn the same way as a horizontal slider.
    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar)
    {
        const juce::Rectangle<float> slot (x, cy - 2.0f, width, 4.0f);
        g.setColour (Palette::well);
        g.fillRect (slot);
        g.setColour (Palette::outline);
        g.drawRect (slot, 1.0f);

        g.setColour (Palette::textDim);
        // Eleven ticks run along the top, and every fifth (0, 5 and 10) is longer.
        for (int i = 0; i <= 10; ++i)
        {
            const auto tx = x + static_cast<float> (i) * width / 10.0f;
            const auto major = i % 5 == 0;
            g.drawLine (tx, y + 1.0f, tx, major ? y + 6.0f : y + 3.5f, 1.0f);
        }

        // The cap is half the height wide, kept within 14..24 px, and is centred on sliderPos.
        const auto capW = std::clamp (height / 2.0f, 14.0f, 24.0f);
        const auto capH = height - 4.0f;
        drawFaderCap (g, { sliderPos - capW / 2.0f, cy - capH / 2.0f, capW, capH }, true, accent);
        return;
    }

    const juce::Rectangle<float> slot (cx - 2.0f, y, 4.0f, height);
    g.setColour (Palette::well);
    g.fillRect (slot);
    g.setColour (Palette::outline);
    g.drawRect (slot, 1.0f);

    g.setColour (Palette::textDim);
    // Ticks run on both sides of the slot, 5 px out, and are longer at the ends and the middle.
    for (int i = 0; i <= 10; ++i)
    {
        const auto ty = y + static_cast<float> (i) * height / 10.0f;
        const auto length = i % 5 == 0 ? 7.0f : 3.5f;
        g.drawLine (cx - 5.0f - length, ty, cx - 5.0f, ty, 1.0f);
        g.drawLine (cx + 5.0f, ty, cx + 5.0f + length, ty, 1.0f);
    }

    // The detent is a signalGreen line at the vertical centre, spanning 90% of the width.
    if (detent)
    {
        g.setColour (Palette::signalGreen);
        g.fillRect (juce::Rectangle<float> (cx - 0.45f * width, cy - 0.75f, 0.9f * width, 1.5f));
    }

    // The cap height is half the width, kept within 14..26 px. Its width leaves 1 px on each side,
    // up to 38 px.
    const auto capH = std::clamp (width / 2.0f, 14.0f, 26.0f);
    const auto capW = std::min (width - 2.0f, 38.0f);
    drawFaderCap (g, { cx - capW / 2.0f, sliderPos - capH / 2.0f, capW, capH }, false, accent);
}

void QvLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float, float, juce::Slider& slider)
{
    // Only the slider's "bipolar" and "accent" properties and its enabled state are passed to
    // drawKnob.
    drawKnob (g, juce::Rectangle<int> (x, y, width, height).toFloat(), sliderPos, boolProperty (slider, "bipolar"),
              colourProperty (slider, "accent", Palette::accent), slider.isEnabled());
}

//==============================================================================
juce::Font tooltipFont()
{
    return makeFont (TypefaceSlot::uiSemiBold, 14.5f * uiFaceScale);
}

juce::StringArray tooltipLines (const juce::String& text, const juce::Font& font, float width)
{
    const auto fits = [&font, width] (const juce::String& s) { return font.getStringWidthFloat (s) <= width; };

    // Broken at blanks as any fitted text is; a word wider than the tip goes on over lines: after
    // a '/' when one fits, so that a path breaks between its folders, else where the width ends.
    juce::StringArray out;
    for (auto line : wrapLines (text, font, width))
    {
        // A line that still overflows after word wrapping is cut into pieces until the rest fits.
        while (! fits (line))
        {
            // end starts at 1, so each piece keeps at least one character and the loop always
            // advances, even when a single character is too wide.
            int end = 1;
            while (end < line.length() && fits (line.substring (0, end + 1)))
                ++end;
            const auto slash = line.substring (0, end).lastIndexOfChar ('/');
            // A '/' at index 0 is not used as a break. For example, if "/a/very/lo" is the longest
            // prefix of "/a/very/long/path" that fits, the last slash is at 7, so "/a/very/" is
            // emitted and "long/path" carries on.
            const auto cut = slash > 0 ? slash + 1 : end;
            out.add (line.substring (0, cut));
            line = line.substring (cut);
        }
        out.add (line);
    }
    return out;
}

juce::Rectangle<int> QvLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                      juce::Rectangle<int> parentArea)
{
    const auto font = tooltipFont();
    // Text may use up to 440 px less 24 px of padding, or the parent's width less the padding when
    // the parent is narrower.
    const auto widest = std::min (440, parentArea.getWidth()) - 24;
    const auto lines = tooltipLines (tipText, font, static_cast<float> (std::max (widest, 1)));

    float longest = 0.0f;
    for (const auto& line : lines)
        longest = std::max (longest, font.getStringWidthFloat (line));

    // The width is the longest line plus the padding, capped at 440. The truncation to int here is
    // why drawTooltip wraps with 1 px of slack.
    const auto w = std::min (static_cast<int> (longest) + 24, 440);
    // The height is one font height per line plus 10 px.
    const auto h = static_cast<int> (static_cast<float> (lines.size()) * font.getHeight()) + 10;

    // The tip opens toward the roomier side: left of the pointer when the pointer is right of
    // centre, and above it when the pointer is below centre. In a 1000 px parent, a pointer at x =
    // 700 with w = 200 gives left = 488.
    auto left = screenPos.x > parentArea.getCentreX() ? screenPos.x - w - 12 : screenPos.x + 18;
    auto top = screenPos.y > parentArea.getCentreY() ? screenPos.y - h - 6 : screenPos.y + 12;

    // The box is then clamped inside the parent; the max keeps the clamp range valid when the box
    // is wider than the parent.
    left = std::clamp (left, parentArea.getX(), parentArea.getX() + std::max (parentArea.getWidth() - w, 0));
    top = std::clamp (top, parentArea.getY(), parentArea.getY() + std::max (parentArea.getHeight() - h, 0));

    // The size is also capped at the parent's size.
    return { left, top, std::min (parentArea.getWidth(), w), std::min (parentArea.getHeight(), h) };
}

void QvLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (0, 0, width, height);

    g.setColour (Palette::accent);
    // A 3 px accent bar runs down the left edge.
    g.fillRect (0, 0, 3, height);

    g.setColour (Palette::outline);
    g.drawRect (0, 0, width, height, 1);

    // The lines getTooltipBounds made room for: the box is as wide as the widest of them.
    g.setColour (findColour (juce::TooltipWindow::textColourId));
    const auto font = tooltipFont();
    g.setFont (font);
    // Wraps to the width less the padding that getTooltipBounds added, plus 1 px, so the truncated
    // width still holds each line measured there.
    const auto lines = tooltipLines (text, font, static_cast<float> (std::max (width - 24, 1)) + 1.0f);
    const auto lineHeight = font.getHeight();
    // Lines start 4 px down and are centred vertically in the remaining space.
    auto y = 4.0f + std::max (static_cast<float> (height - 8) - lineHeight * static_cast<float> (lines.size()), 0.0f) / 2.0f;
    for (const auto& line : lines)
    {
        g.drawFittedText (line, juce::Rectangle<float> (10.0f, y, static_cast<float> (std::max (width - 20, 0)), lineHeight).toNearestInt(),
                          juce::Justification::centredLeft, 1);
        y += lineHeight;
    }
}

void QvLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                  juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // Everything after this is clipped one pixel inside, so the fill, icon and text never cover
    // the outer edge of this outline.
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto box = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (box);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (box.toFloat(), cornerSize);

    const auto type = alert.getAlertType();
    // The icon column is reserved only when the alert has an icon type.
    const auto layout = alertBoxLayout (box, type != juce::MessageBoxIconType::NoIcon, getAlertWindowButtonHeight());
    if (! layout.icon.isEmpty())
    {
        // The framework's shapes and colours: a triangle with "!" for a warning, else a circle
        // with "i" or "?", the character cut out of the shape.
        const auto r = layout.icon.toFloat();
        juce::Path icon;
        char character = '?';
        juce::Colour colour;
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle (r.getCentreX(), r.getY(), r.getRight(), r.getBottom(), r.getX(), r.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
            colour = juce::Colour (0x66ff2a00);
        }
        else
        {
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (r);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
        }

        juce::GlyphArrangement glyphs;
        // The character is fitted into the icon square at 90% of its height, in the framework's
        // default bold font.
        glyphs.addFittedText ({ r.getHeight() * 0.9f, juce::Font::bold }, juce::String::charToString ((juce::juce_wchar) character),
                              r.getX(), r.getY(), r.getWidth(), r.getHeight(), juce::Justification::centred, false);
        // The glyph outline is appended to the icon path. With even-odd filling set on the next
        // line, the overlap becomes a hole.
        glyphs.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // Draws the window's own text layout into the text rectangle from alertBoxLayout.
    textLayout.draw (g, layout.text.toFloat());
}

//==============================================================================
AlertBoxLayout alertBoxLayout (juce::Rectangle<int> box, bool withIcon, int buttonHeight) noexcept
{
    // The alert window lays its text out for the room left beside an 80-pixel icon column.
    constexpr int iconColumn = 80, iconInset = 12, textTop = 30, gapAboveButtons = 20;

    const auto textX = box.getX() + (withIcon ? iconColumn : 0);
    AlertBoxLayout layout;
    // The text top is fixed at 30, not offset by the box's y. Its height leaves room for the
    // buttons and a 20 px gap above them.
    layout.text = { textX, textTop, std::max (0, box.getRight() - textX),
                    std::max (0, box.getHeight() - buttonHeight - gapAboveButtons) };
    if (withIcon)
    {
        // The icon side is the column width less both insets (56 px), less still when the box is
        // short, and never negative. For example, a 400 × 200 box at (1, 1) with 28 px buttons
        // puts the text at x 81, 320 wide and 152 high, with a 56 px icon at (13, 13).
        const auto side = std::max (0, std::min (iconColumn - 2 * iconInset, box.getHeight() - 2 * iconInset));
        layout.icon = { box.getX() + iconInset, box.getY() + iconInset, side, side };
    }
    return layout;
}

juce::Colour buttonTextColour (const juce::Button& button)
{
    if (! button.isEnabled())
        return Palette::textDim;
    // A lit button uses ink on an LED brighter than 0.55 and light text on a darker one. A pure
    // red LED (0.49) keeps light text, while a pure green one (0.83) gets ink.
    if (button.getToggleState())
        return perceivedBrightness (colourProperty (button, "led", Palette::accent)) > 0.55f ? Palette::ink : Palette::text;
    return Palette::text;
}

juce::Colour colourProperty (const juce::Component& c, const char* name, juce::Colour fallback)
{
    // A null or empty key never matches a property, so it yields the fallback.
    if (name == nullptr || *name == 0)
        return fallback;

    const auto* value = c.getProperties().getVarPointer (name);
    if (value == nullptr || value->isVoid())
        return fallback;

    // The property holds the ARGB bits as a signed int. Converting through int64 to uint32
    // restores the same 32 bits, so colours with the top bit set read back intact.
    return juce::Colour (static_cast<juce::uint32> (static_cast<juce::int64> (*value)));
}

void setLed (juce::Component& c, juce::Colour colour)
{
    // Uses the same key and encoding that colourProperty, drawButtonBackground and
    // buttonTextColour read.
    c.getProperties().set ("led", static_cast<int> (colour.getARGB()));
    c.repaint();
}

FittedLines labelLines (juce::Label& label)
{
    auto& look = label.getLookAndFeel();
    const auto font = look.getLabelFont (label);
    const auto area = look.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()).toFloat();
    // The text may shrink to smallestLabelScale of the label font's height before it is cut.
    return fitLines (label.getText(), font, smallestLabelScale * font.getHeight(), area);
}

juce::Rectangle<float> toggleTextArea (const juce::Button& button)
{
    // The area starts past the tick box (which sits 4 px in) plus a gap, rounded, and keeps 2 px
    // free on the right.
    return button.getLocalBounds().toFloat().withTrimmedLeft (std::round (toggleTickSide (button)) + 10.0f).withTrimmedRight (2.0f);
}

FittedLines toggleLines (const juce::Button& button)
{
    // A plain font of the toggle height, not a typeface slot.
    const juce::Font font (toggleFontHeight (button));
    return fitLines (button.getButtonText(), font, smallestLabelScale * font.getHeight(), toggleTextArea (button));
}

float labelShrinkToFit (float neededWidth, float availableWidth) noexcept
{
    constexpr auto smallest = smallestLabelScale;
    if (neededWidth <= availableWidth)
        return 1.0f;
    // For example, 120 px needed in 90 px gives 0.75 unless smallestLabelScale is larger; a
    // negative room counts as 0.
    return std::max (std::max (availableWidth, 0.0f) / neededWidth, smallest);
}

juce::Font labelFontToFit (const juce::Font& font, const juce::String& text, float room)
{
    // The width follows the height nearly but not exactly (hinting, rounding): a second look
    // settles what the first left over.
    const auto smallest = smallestLabelScale * font.getHeight();
    auto shown = font;
    for (int pass = 0; pass < 3; ++pass)
    {
        // The width is judged after the horizontal squeeze that drawFittedText allows, so the text
        // needs only narrowestLabelScale of its width to fit.
        const auto factor = labelShrinkToFit (static_cast<float> (textWidth (shown, text)) * narrowestLabelScale, room);
        // Capping the factor at 0.999 makes every pass shrink at least a little, and the height
        // never goes below the smallest.
        const auto height = std::max (shown.getHeight() * std::min (factor, 0.999f), smallest);
        // Stops once the text fits or once shrinking no longer lowers the height, after at most
        // three passes.
        if (factor >= 1.0f || height >= shown.getHeight())
            break;
        shown = shown.withHeight (height);
    }
    return shown;
}

bool labelFitsWhole (const juce::Font& font, const juce::String& text, float room)
{
    // True when even the shrunk font needs no cut.
    return static_cast<float> (textWidth (labelFontToFit (font, text, room), text)) * narrowestLabelScale <= room;
}

int buttonLabelWidth (juce::TextButton& button, int height, const juce::String& text)
{
    const auto font = button.getLookAndFeel().getTextButtonFont (button, height);
    const auto shown = text.isEmpty() ? button.getButtonText() : text;
    // The text width in the button's font plus 12 px, which is more than the 8 px that
    // drawButtonText takes from the width. An empty text means the button's current text.
    return textWidth (font, shown) + 12;
}

void drawKnob (juce::Graphics& g, juce::Rectangle<float> area, float position, bool bipolar, juce::Colour accent,
               bool enabled)
{
    const auto size = std::min (area.getWidth(), area.getHeight());
    // R is the outer radius less 1 px, and t is the track thickness (7% of size, at least 2). r
    // centres the stroke so its outer edge meets R.
    const auto R = size / 2.0f - 1.0f;
    const auto t = std::max (0.07f * size, 2.0f);
    const auto r = R - t / 2.0f;
    const auto c = area.getCentre();

    // Position 0..1 maps over 1.5π from trackStart, so 0.5 gives 2π, straight up.
    const auto a = trackStart + 1.5f * pi * std::clamp (position, 0.0f, 1.0f);

    g.setColour (juce::Colour (0xff232220u));
    strokeArc (g, c, r, trackStart, trackEnd, t);

    // A bipolar arc starts at the top and runs to either side; otherwise the arc starts at the
    // track start.
    const auto origin = bipolar ? 2.0f * pi : trackStart;
    // Skipped when the value sits at the origin, where the arc would be only a dot.
    if (std::abs (a - origin) > 0.01f)
    {
        g.setColour (enabled ? accent : Palette::textDim);
        strokeArc (g, c, r, std::min (a, origin), std::max (a, origin), t);
    }

    // The body diameter is 1.42 R, and b is its top-left corner.
    const auto D = 1.42f * R;
    const juce::Point<float> b (c.x - D / 2.0f, c.y - D / 2.0f);

    // The halftone shadow is drawn only above 34 px and is offset toward the lower right.
    if (size > 34.0f)
        fillHalftone (g, { b.x - 0.02f * R, b.y + 0.02f * R, D + 0.24f * R, D + 0.24f * R }, juce::Colours::black,
                      std::max (0.055f * size, 2.4f), { b.x + D, b.y + D }, b, 0.9f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2927u), b.x, b.y,
                                             juce::Colour (0xff0d0d0cu), b.x + D, b.y + D, false));
    g.fillEllipse (b.x, b.y, D, D);

    g.setColour (juce::Colour (0xff3a3835u));
    g.drawEllipse (b.x + 0.5f, b.y + 0.5f, std::max (D - 1.0f, 0.0f), std::max (D - 1.0f, 0.0f), 1.0f);

    // The cap is inset 0.16 R on every side of the body.
    const auto capD = std::max (D - 0.32f * R, 0.0f);
    g.setColour (juce::Colour (0xff111110u));
    g.fillEllipse (b.x + 0.16f * R, b.y + 0.16f * R, capD, capD);

    // The unit vector for angle a in the arc convention; at a = 2π it is (0, -1), pointing up.
    const juce::Point<float> direction (std::sin (a), -std::cos (a));
    g.setColour (enabled ? Palette::text : Palette::textDim);
    // The pointer runs from 20% to 70% of R out from the centre.
    g.drawLine ({ c + direction * (0.2f * R), c + direction * (0.7f * R) }, std::max (0.06f * size, 2.0f));
}

void drawFaderCap (juce::Graphics& g, juce::Rectangle<float> cap, bool horizontal, juce::Colour accent)
{
    const auto x = cap.getX(), y = cap.getY(), w = cap.getWidth(), h = cap.getHeight();
    const auto cx = cap.getCentreX(), cy = cap.getCentreY();

    g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x99)));
    // The shadow is offset 1.5 px right and 2.5 px down.
    g.fillRect (juce::Rectangle<float> (x + 1.5f, y + 2.5f, w, h));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2e2d2au), x, y, juce::Colour (0xff121211u), x, y + h, false));
    g.fillRect (cap);

    g.setColour (juce::Colour (0xff060606u));
    // Four grip lines lie across the cap at ±0.17 and ±0.34 of its length from the centre. They
    // are left out when the cap is 6 px or thinner across.
    for (const int k : { -2, -1, 1, 2 })
    {
        if (horizontal && h > 6.0f)
        {
            const auto lx = std::trunc (cx + static_cast<float> (k) * 0.17f * w);
            g.fillRect (juce::Rectangle<float> (lx, y + 3.0f, 1.0f, h - 6.0f));
        }
        else if (! horizontal && w > 6.0f)
        {
            const auto ly = std::trunc (cy + static_cast<float> (k) * 0.17f * h);
            g.fillRect (juce::Rectangle<float> (x + 3.0f, ly, w - 6.0f, 1.0f));
        }
    }

    g.setColour (accent);
    if (horizontal)
        g.fillRect (juce::Rectangle<float> (cx - 1.5f, cy - (h - 4.0f) / 2.0f, 3.0f, h - 4.0f));
    else
        g.fillRect (juce::Rectangle<float> (cx - (w - 4.0f) / 2.0f, cy - 1.5f, w - 4.0f, 3.0f));

    g.setColour (juce::Colour (0xff45433fu));
    g.drawRect (cap, 1.0f);
}
} // namespace qv
