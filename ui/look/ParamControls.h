#pragma once

#include "ui/look/ParamControlBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qv
{
// The concrete parameter controls and the action button. Message thread only; the controls follow
// the store (and the learn host) on the shared control poll.

/** The help lines the controls' tooltips carry under the parameter's name. */
namespace ControlHelp
{
inline constexpr const char* knob = "Drag up/down  |  SHIFT: fine  |  Double-click: reset  |  Right-click: MIDI Learn";
inline constexpr const char* choice = "Click: next  |  Right-click: choose / MIDI Learn";
inline constexpr const char* segmented = "Click a cell  |  Right-click: MIDI Learn";
inline constexpr const char* stepper = "Click - / +  or use the wheel  |  Right-click: MIDI Learn";
} // namespace ControlHelp

/** A parameter's display name, a line break and a help line. */
juce::String controlTooltip (ParamId id, const char* help);

/** A rotary knob with a label strip that shows the value while the dial is hovered. */
class ParamKnob : public ParamControlBase
{
public:
    /** An empty label means the parameter's display name. */
    ParamKnob (ParameterStore&, ParamId, MidiLearnHost*, juce::String label);

    /** The tooltip becomes the text and the knob's help line. */
    void setDescription (const juce::String& text);

    /** The colour of the value arc. */
    void setAccent (juce::Colour colour);

    void valueChanged (float value) override;
    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    QvSlider& getSlider() noexcept  { return slider; }
    const juce::String& getLabel() const noexcept  { return label; }

    /** The height of the label strip under the dial in a knob of height h. */
    static int labelStripHeight (int h) noexcept  { return std::min (h, h < 66 ? 17 : 32); }

    /** The dial's diameter in a knob of w x h: the dial fills the width and the height above the label strip. */
    static int faceSize (int w, int h) noexcept  { return std::max (std::min (w, h - labelStripHeight (h)), 0); }

    /** Shown instead of the formatted value when not empty; an owner that changes it repaints. */
    juce::String valueText;

    /** Where the name and the value are fitted under the dial (fitLines: smaller, then cut with
        "..."), labelGap px in from either side so that the names of knobs side by side never
        meet. A knob lower than 66 px has one line for both: the name, or the value while hovered. */
    struct Strip
    {
        juce::Rectangle<int> name, value;
    };
    Strip strip() const noexcept;
    static constexpr int labelGap = 2;

private:
    QvSlider slider;
    juce::String label;
};

/** A linear fader with a label strip. An inverted fader shows and writes min + max - value, so the
    top of a vertical fader is the minimum. */
class ParamFader : public ParamControlBase
{
public:
    ParamFader (ParameterStore&, ParamId, MidiLearnHost*, bool horizontal, juce::String label);

    void valueChanged (float value) override;
    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    QvSlider& getSlider() noexcept  { return slider; }

    /** An owner that sets this after construction calls valueChanged with the store's value. */
    bool inverted = false;

private:
    float sliderToParam (double sliderValue) const noexcept;

    QvSlider slider;
    juce::String label;
};

/** A lit on/off button. */
class ParamToggle : public ParamControlBase
{
public:
    using Button = RightClickTextButton;

    ParamToggle (ParameterStore&, ParamId, MidiLearnHost*, juce::String label, juce::Colour led);

    void valueChanged (float value) override;
    void resized() override;
    void paintOverChildren (juce::Graphics&) override;

    Button& getButton() noexcept  { return button; }

private:
    Button button;
};

/** A button showing the current choice; a click steps to the next (wrapping), a right click opens
    the choice menu. */
class ParamChoiceButton : public ParamControlBase
{
public:
    using Button = RightClickTextButton;

    ParamChoiceButton (ParameterStore&, ParamId, MidiLearnHost*, juce::String prefix);

    /** The button text: the prefix and the formatted stored value. */
    void refreshText();

    void valueChanged (float value) override;
    void resized() override;
    void paintOverChildren (juce::Graphics&) override;

    Button& getButton() noexcept  { return button; }

    /** The choice menu's own items: one per label, id 100 + its index, the current one ticked. */
    void addChoiceItems (juce::PopupMenu& menu) const;

    /** Applies a picked choice menu item. */
    void pickChoice (int itemId);

private:
    void nextChoice();
    void showChoiceMenu();

    juce::String prefix;
    Button button;
};

/** A row of cells, one per choice; cells at or above cellLimit are dim and cannot be chosen. */
class ParamSegmented : public ParamControlBase, public juce::SettableTooltipClient
{
public:
    /** Empty labels mean the choice labels, or else the formatted whole values of the range. */
    ParamSegmented (ParameterStore&, ParamId, MidiLearnHost*, juce::StringArray labels, juce::Colour accent);

    void setCaption (const juce::String& text);

    void valueChanged (float value) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The area the cells take (below the caption band). */
    juce::Rectangle<int> cellsArea() const noexcept;

    const juce::StringArray& getLabels() const noexcept  { return labels; }

    /** Cells at or above this index are drawn dim and ignore clicks. */
    int cellLimit = 1 << 20;

private:
    float cellWidth() const noexcept;

    juce::StringArray labels;
    juce::String caption;
    juce::Colour accent;
    int valueOffset;
};

/** A minus / value / plus box that steps a whole-numbered parameter. */
class ParamStepper : public ParamControlBase, public juce::SettableTooltipClient
{
public:
    ParamStepper (ParameterStore&, ParamId, MidiLearnHost*, juce::String caption);

    /** Adds delta to the stored value, kept inside the range, and writes it. */
    void step (int delta);

    void valueChanged (float value) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    int captionHeight() const noexcept;
    int buttonWidth() const noexcept;

    juce::String caption;
};

/** A momentary button bound to a MIDI action, so that MIDI learn can map it. Clicks call onPress
    (and onRelease when releaseEnabled); with a host it follows its learn state and mapping on every
    poll of the shared control poll. */
class ActionButton : public juce::TextButton, public ControlPoll::Client
{
public:
    ActionButton (juce::String text, MidiTarget target, MidiLearnHost* host);
    ~ActionButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void poll() override;
    void paintOverChildren (juce::Graphics&) override;

    bool isLearning() const noexcept  { return learning; }
    bool isMapped() const noexcept  { return mapped; }

    std::function<void()> onPress;
    std::function<void()> onRelease;
    bool releaseEnabled = false;

protected:
    MidiTarget target;
    MidiLearnHost* host;
    bool learning = false;
    bool mapped = false;
    bool pressed = false;

private:
    juce::SharedResourcePointer<ControlPoll> controlPoll;
};
} // namespace qv
