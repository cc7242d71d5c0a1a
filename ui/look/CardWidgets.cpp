/*
 * Paints the full-window cards and their parts. OverlayCard darkens its whole area, then draws a
 * centred card with a panel fill, halftone, accent strip, outline, wordmark, title and a header
 * rule that subclasses draw beneath. CardButton paints a filled primary or outlined secondary
 * face. cardButtonWidth measures with the same cardButtonFont that paintButton draws with, so a
 * width it returns fits the drawn label.
 */
#include "ui/look/CardWidgets.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
OverlayCard::OverlayCard (const juce::String& titleText) : title (titleText) {}

juce::Rectangle<float> OverlayCard::cardBounds() const
{
    // Centred whether or not it fits. In an 800 x 600 window the default 680 x 460 card starts at
    // (60, 70). In a 600 wide window it starts at x = -40 and overhangs both sides equally.
    return { static_cast<float> (getWidth()) / 2.0f - cardWidth / 2.0f,
             static_cast<float> (getHeight()) / 2.0f - cardHeight / 2.0f, cardWidth, cardHeight };
}

void OverlayCard::paint (juce::Graphics& g)
{
    // With the default 0.72 this gives round (183.6) = 184. The clamp stops values outside 0..1
    // from wrapping when cast to uint8.
    const auto alpha = std::clamp (juce::roundToInt (255.0f * backdropAlpha), 0, 255);
    g.fillAll (juce::Colours::black.withAlpha (static_cast<juce::uint8> (alpha)));

    const auto card = cardBounds();
    const auto x = card.getX(), y = card.getY(), w = card.getWidth(), h = card.getHeight();

    g.setColour (Palette::panel);
    g.fillRect (card);
    // Laid over the panel fill before the strip and outline, so those stay on top of the texture.
    fillHalftone (g, card, juce::Colour (0xff1c1b19u), 6.0f, { x, y + h }, { x + w / 2.0f, y + h / 2.0f }, 1.0f);

    g.setColour (Palette::accent);
    g.fillRect (juce::Rectangle<float> (x, y, w, 4.0f));
    g.setColour (Palette::outline);
    g.drawRect (card, 1.0f);

    g.setColour (Palette::text);
    g.setFont (makeFont (TypefaceSlot::uiBold, 14.0f * uiFaceScale));
    // The max keeps the box width from going negative when the card is narrower than 30 px.
    g.drawText ("orvek.", juce::Rectangle<float> (x + 30.0f, y + 10.0f, std::max (w - 30.0f, 0.0f), 20.0f),
                juce::Justification::centredLeft, false);

    {
        // Restores the transform, font and colour at the end of the block, so the title below is
        // drawn unrotated.
        juce::Graphics::ScopedSaveState saved (g);
        // A slight tilt about a point near the middle of the wordmark box, which spans x + 30..230
        // and y + 22..60.
        g.addTransform (juce::AffineTransform::rotation (-0.035f, x + 128.0f, y + 39.0f));
        g.setFont (makeFont (TypefaceSlot::graffiti, 30.0f));
        // A black copy 2 px right of and below the accent copy drawn next, which gives the
        // wordmark a drop shadow.
        g.setColour (juce::Colours::black);
        g.drawText ("Tornadisk", juce::Rectangle<float> (x + 30.0f, y + 22.0f, 200.0f, 38.0f),
                    juce::Justification::centredLeft, false);
        g.setColour (Palette::accent);
        g.drawText ("Tornadisk", juce::Rectangle<float> (x + 28.0f, y + 20.0f, 200.0f, 38.0f),
                    juce::Justification::centredLeft, false);
    }

    g.setColour (Palette::accent);
    g.setFont (makeFont (TypefaceSlot::uiBold, 15.0f * uiFaceScale).withExtraKerningFactor (0.18f));
    // Right-aligned to end 30 px short of the card's right edge. The 54 px box runs from y + 4
    // down to the rule at y + 58.
    g.drawText (title, juce::Rectangle<float> (x, y + 4.0f, std::max (w - 30.0f, 0.0f), 54.0f),
                juce::Justification::centredRight, false);

    g.setColour (Palette::outline);
    g.fillRect (juce::Rectangle<float> (x + 24.0f, y + 58.0f, w - 48.0f, 1.0f));
}

//==============================================================================
CardButton::CardButton (const juce::String& text, int buttonStyle) : juce::Button (text), style (buttonStyle)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::Font cardButtonFont()
{
    return makeFont (TypefaceSlot::uiBold, 16.0f * uiFaceScale).withExtraKerningFactor (0.08f);
}

void CardButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Inset 1 px on each side; while pressed the face drops 1 px.
    const juce::Rectangle<float> r (1.0f, down ? 2.0f : 1.0f, std::max (static_cast<float> (getWidth()) - 2.0f, 0.0f),
                                    std::max (static_cast<float> (getHeight()) - 2.0f, 0.0f));
    // Multiplies every alpha below, so a disabled button draws at 35 % of its normal opacity.
    const auto f = isEnabled() ? 1.0f : 0.35f;

    juce::Colour textColour;
    if (style != 0)
    {
        // The highlighted primary fill is a fixed colour, not taken from the palette.
        g.setColour ((highlighted ? juce::Colour (0xffffdd4du) : Palette::accent).withMultipliedAlpha (f));
        g.fillRect (r);
        textColour = Palette::ink;
    }
    else
    {
        if (highlighted)
        {
            g.setColour (Palette::button);
            g.fillRect (r);
        }
        // The outline is drawn for both states; its fill appears only on hover.
        g.setColour (Palette::text.withMultipliedAlpha (0.8f * f));
        g.drawRect (r, 1.5f);
        textColour = Palette::text;
    }

    g.setColour (textColour.withMultipliedAlpha (f));
    g.setFont (cardButtonFont());
    g.drawText (getButtonText(), r, juce::Justification::centred, false);
}

float cardButtonWidth (const CardButton& button, float minWidth)
{
    // A label 57.3 px wide gives ceil 58 + 40 = 98. With a minWidth of 120 the result is 120.
    const auto textWidth = std::ceil (cardButtonFont().getStringWidthFloat (button.getButtonText()));
    return std::max (textWidth + 40.0f, minWidth);
}

float drawCardHeading (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text)
{
    g.setColour (Palette::text);
    g.setFont (makeFont (TypefaceSlot::display, 24.0f));
    g.drawText (text.toUpperCase(), juce::Rectangle<float> (area.getX(), area.getY(), area.getWidth(), 32.0f),
                juce::Justification::centredLeft, false);

    g.setColour (Palette::accent);
    g.fillRect (juce::Rectangle<float> (area.getX(), area.getY() + 36.0f, 40.0f, 3.0f));
    // A fixed height: the 32 px heading, a 4 px gap and the 3 px bar end at 39, and the rest is
    // spacing.
    return 50.0f;
}

juce::TextLayout layoutCardText (const juce::String& text, float width, float fontHeight, juce::Colour colour)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::left);
    attributed.setWordWrap (juce::AttributedString::byWord);
    // The spacing comes from the unscaled height, while the font below is scaled by uiFaceScale. A
    // height of 14 adds 3.08 px between lines.
    attributed.setLineSpacing (0.22f * fontHeight);
    attributed.append (text, makeFont (TypefaceSlot::uiSemiBold, fontHeight * uiFaceScale), colour);

    juce::TextLayout layout;
    // The very large height limit means the text is never cut off; callers read the layout's own
    // height.
    layout.createLayout (attributed, width, 10000000.0f);
    return layout;
}
} // namespace qv
