#pragma once

#include "art/Paint.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
/** The main program's look and feel: the palette's dark scheme, its own knobs, faders, buttons,
    combo boxes, menus, labels and tooltips. Views ask for variants through component properties:
    "accent" (ARGB), "led" (ARGB, see setLed), "ledHint", "bipolar", "centreDetent" and "big".
    Message thread only; holds no state that changes after construction. */
class QvLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QvLookAndFeel();

    // Typefaces: the framework's own faces (alert windows and their text fields, the framework's
    // file browser) draw what they lack with installed faces, as the built-in faces do.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    // Buttons
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    // Combo boxes
    void drawComboBox (juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    // Popup menus
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    // Labels
    juce::Font getLabelFont (juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    // Sliders (the rotary start and end angles are ignored: every knob has the same 270-degree track)
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Tooltips
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    // Alert windows: the icon whole inside the box, the text beside it (alertBoxLayout)
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
};

/** Where an alert box puts its icon and its text (the title first). */
struct AlertBoxLayout
{
    juce::Rectangle<int> icon, text;
};

/** The icon and text areas in an alert window's box (its bounds less the 1-pixel outline): the
    icon a square wholly inside the box, 12 pixels in from its top-left corner and within the 80
    pixels the alert window leaves for it beside the text; the text from 30 pixels down, beside the
    icon, to the box's right and down to 20 pixels above the buttons. Without an icon there is no
    icon area and the text spans the box. Pure. */
AlertBoxLayout alertBoxLayout (juce::Rectangle<int> box, bool withIcon, int buttonHeight) noexcept;

// The look and feel's property helpers and painters. Message thread.

/** The component's property `name` as an ARGB colour, or fallback when it is absent (or name is empty). */
juce::Colour colourProperty (const juce::Component& c, const char* name, juce::Colour fallback);

/** Gives a button its lit colour (the property "led") and repaints it. */
void setLed (juce::Component& c, juce::Colour colour);

/** The least width a text button of the given height needs to show text whole, unsquashed: the
    text's width in the font its look and feel draws it in, the 4 px inset at either side and 2 px
    of air at either side. Empty text takes the button's own text. */
int buttonLabelWidth (juce::TextButton& button, int height, const juce::String& text = {});

/** How far a button's label may be squeezed across before it is cut with an ellipsis. */
inline constexpr float narrowestLabelScale = 0.7f;

/** The factor a one-line label's font height is scaled by so that it fits its width before it is
    squeezed or cut: 1 when it fits, otherwise what makes it fit, never below three quarters (a
    label that still does not fit is then squeezed and at last cut as before). Any thread. */
float labelShrinkToFit (float neededWidth, float availableWidth) noexcept;

/** How small a label's or a toggle button's text may get, as a share of its font's height, before
    it is cut with "...". */
inline constexpr float smallestLabelScale = 0.75f;

/** A label's text as the look and feel draws it: fitted (fitLines) inside the label's border in
    its look and feel's label font, smaller down to smallestLabelScale of it, then cut with "...".
    Message thread. */
FittedLines labelLines (juce::Label&);

/** Where a toggle button's text goes, right of its tick box, and the text as the look and feel
    draws it there: fitted (fitLines) in the framework's toggle font, smaller down to
    smallestLabelScale of it, then cut with "...". Message thread. */
juce::Rectangle<float> toggleTextArea (const juce::Button&);
FittedLines toggleLines (const juce::Button&);

/** The font a one-line button label is drawn in within room pixels: font itself when the text fits
    squeezed as far as narrowestLabelScale, otherwise smaller until it does, down to three quarters
    of its height. Message thread. */
juce::Font labelFontToFit (const juce::Font& font, const juce::String& text, float room);

/** Whether text is shown whole in a button label of room pixels (drawn in labelFontToFit's font,
    squeezed at most to narrowestLabelScale). Message thread. */
bool labelFitsWhole (const juce::Font& font, const juce::String& text, float room);

/** A knob face in area; position is the normalised value 0..1. A bipolar knob's value arc starts at
    the top; a disabled knob draws its arc and pointer dim. */
void drawKnob (juce::Graphics&, juce::Rectangle<float> area, float position, bool bipolar,
               juce::Colour accent, bool enabled);

/** A fader cap with grip lines and an accent stripe across the direction of travel. */
void drawFaderCap (juce::Graphics&, juce::Rectangle<float> cap, bool horizontal, juce::Colour accent);

/** The text colour of a button: dim when disabled; when lit, ink on a bright led colour, else text. */
juce::Colour buttonTextColour (const juce::Button& button);

/** The tooltip font (also used to size the tooltip). */
juce::Font tooltipFont();

/** The lines a tooltip shows: its own lines, each broken at blanks to fit width in the font, and
    a word wider than that (a long path) broken after a '/' that lets its start fit, else where
    the width ends; nothing is left out. Pure. */
juce::StringArray tooltipLines (const juce::String& text, const juce::Font& font, float width);

/** How long the mouse rests on a control before its tooltip shows, in every window. */
inline constexpr int tooltipDelayMs = 600;
} // namespace qv
