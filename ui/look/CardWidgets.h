#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
// The pieces the full-window cards are built from. Message thread only.

/** A full-window overlay: darkens everything behind it and draws a centred card with the brand
    header and a title. Subclasses call OverlayCard::paint first, then draw their content below the
    header rule (58 px under the card's top). Message thread only. */
class OverlayCard : public juce::Component
{
public:
    explicit OverlayCard (const juce::String& title);

    void paint (juce::Graphics&) override;

    /** The card's rectangle for the current size: centred, also when it overhangs a smaller window. */
    juce::Rectangle<float> cardBounds() const;

    float cardWidth = 680.0f;
    float cardHeight = 460.0f;
    float backdropAlpha = 0.72f;
    juce::String title;
};

/** The flat button of the cards: primary (filled, any style but 0) or secondary (outlined, style 0). */
class CardButton : public juce::Button
{
public:
    CardButton (const juce::String& text, int style);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    int style = 0;
};

/** The font of card buttons' texts. */
juce::Font cardButtonFont();

/** The width that fits the button's text: its width in the card button font, rounded up, plus 40,
    and never less than minWidth. */
float cardButtonWidth (const CardButton& button, float minWidth);

/** A large upper-case heading with a short accent bar under it, at the top of area; returns the
    height it used (50). */
float drawCardHeading (juce::Graphics&, juce::Rectangle<float> area, const juce::String& text);

/** The cards' body text laid out for drawing at the given width (word-wrapped, left-aligned). */
juce::TextLayout layoutCardText (const juce::String& text, float width, float fontHeight, juce::Colour colour);
} // namespace qv
