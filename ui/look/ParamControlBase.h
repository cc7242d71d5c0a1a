#pragma once

#include "app/MidiLearnHost.h"
#include "app/MidiMapping.h"
#include "engine/ParameterStore.h"
#include "ui/look/ControlPoll.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qv
{
/** The base of every control bound to one parameter. It follows the store on every poll of the
    shared control poll (the store has no listeners: the MIDI thread, presets, undo and the
    controller write it too), follows the control's MIDI-learn state through the host (which may
    be null), and opens the control's context menu. Message thread only. */
class ParamControlBase : public juce::Component, public ControlPoll::Client
{
public:
    ParamControlBase (ParameterStore& store, ParamId id, MidiLearnHost* host);
    ~ParamControlBase() override;

    /** Shows a value the store now holds; never writes it back. */
    virtual void valueChanged (float value) = 0;

    /** Picks up store changes, hover changes and (with a host) the learn state and mapping, which
        it re-reads every 8th poll while learn is idle and on every poll otherwise. */
    void poll() override;

    ParamId parameter() const noexcept  { return paramId; }
    MidiTarget midiTarget() const noexcept  { return MidiTarget::parameter (paramId); }
    bool isLearning() const noexcept  { return learning; }
    bool isMapped() const noexcept  { return mapped; }

protected:
    /** The control menu for this parameter, with "Reset to default". */
    void showMenu();

    /** Puts the parameter back to its table default. */
    std::function<void()> resetAction() const;

    /** Writes a value the user chose: through the store's sanitising set, remembering what it kept. */
    void writeValue (float value);

    /** The value in the store now. */
    float storedValue() const noexcept  { return store.get (paramId); }

    /** The learn marks over an area of the control. */
    void paintLearnOverlay (juce::Graphics&, juce::Rectangle<float> area) const;

    ParameterStore& store;
    const ParamId paramId;
    MidiLearnHost* const host;
    float cachedValue;
    bool learning = false;
    bool mapped = false;
    bool dragged = false;
    int pollCount = 0;

private:
    juce::SharedResourcePointer<ControlPoll> controlPoll;
};

/** The slider that knobs and faders embed: range, step, default and skew come from the parameter
    table. Rotary styles have their own drag (right or up increases; 200 px covers the range, 1400 px
    with Shift or Ctrl); right-button presses call onRightClick and never change the value. */
class QvSlider : public juce::Slider
{
public:
    QvSlider() = default;
    ~QvSlider() override;

    /** Range, interval (1 unless continuous), double-click default, skew and the default value. */
    void setupForParam (ParamId id);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onRightClick;

private:
    bool isRotaryStyle() const noexcept;

    bool customDrag = false;
    juce::Point<float> lastPosition;
    double dragProportion = 0.0;
};

/** The mid point a parameter's slider shows halfway, for the parameters whose range is skewed;
    0 for every other parameter. */
float sliderSkewMidPoint (ParamId id) noexcept;

/** A text button whose right-button presses call onRightClick instead of pressing it: a right
    click never presses, toggles or clicks the button. The inner button of toggles and choice buttons. */
class RightClickTextButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onRightClick;
};
} // namespace qv
