/*
 * Implements the base of parameter-bound controls and the slider and button they use. Each control
 * registers with the shared ControlPoll for its whole life. On each poll it compares the store's
 * value with its cache, repaints on hover or drag changes, and refreshes its learn and mapped
 * marks. QvSlider replaces juce::Slider's rotary drag with its own, and it and
 * RightClickTextButton route right clicks to a callback.
 */
#include "ui/look/ParamControlBase.h"

#include "ui/look/ControlMenu.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
// Any NaN counts as a change.
bool differs (float a, float b) noexcept
{
    return std::isnan (a) || std::isnan (b) || a != b;
}
} // namespace

ParamControlBase::ParamControlBase (ParameterStore& s, ParamId id, MidiLearnHost* h)
    : store (s), paramId (id), host (h), cachedValue (s.get (id))
{
    controlPoll->add (this);
}

ParamControlBase::~ParamControlBase()
{
    controlPoll->remove (this);
}

void ParamControlBase::poll()
{
    const auto v = store.get (paramId);
    if (differs (v, cachedValue))
    {
        // The cache is updated before valueChanged, so a handler that reads it sees the new value.
        cachedValue = v;
        valueChanged (v);
    }

    const auto d = isMouseOverOrDragging (true);
    if (d != dragged)
    {
        dragged = d;
        repaint();
    }

    if (host == nullptr)
        return;

    const auto target = midiTarget();
    const auto l = host->isLearning (target);

    // While not learning, now or at the last poll, the mapping summary is read only on every
    // eighth poll.
    if (! l && ! learning)
    {
        ++pollCount;
        if (pollCount % 8 != 0)
            return;
    }

    const auto m = host->mappingSummary (target).isNotEmpty();

    // While learning, or in the poll just after it stops, the control repaints every poll. That
    // animates the pulse and clears the outline.
    if (! l && ! learning && m == mapped)
        return;

    learning = l;
    mapped = m;
    repaint();
}

void ParamControlBase::showMenu()
{
    showControlMenu (*this, host, midiTarget(), resetAction(), {}, {});
}

std::function<void()> ParamControlBase::resetAction() const
{
    // Captures the store and the id rather than this control.
    return [&s = store, id = paramId] { s.reset (id); };
}

void ParamControlBase::writeValue (float value)
{
    // Caches what set returns, so the next poll sees no difference for this write.
    cachedValue = store.set (paramId, value);
}

void ParamControlBase::paintLearnOverlay (juce::Graphics& g, juce::Rectangle<float> area) const
{
    drawLearnOverlay (g, area, learning, mapped);
}

//==============================================================================
float sliderSkewMidPoint (ParamId id) noexcept
{
    switch (id)
    {
        // A midpoint of 0 means no skew; setupForParam leaves the range linear.
        case ParamId::DeckAStartTime: case ParamId::DeckBStartTime:  return 0.35f;
        case ParamId::DeckAStopTime:  case ParamId::DeckBStopTime:   return 0.7f;
        case ParamId::DeckABrakeTime: case ParamId::DeckBBrakeTime:  return 2.0f;
        case ParamId::GenStrokeLength:                               return 0.25f;
        case ParamId::SlicerAttack:                                  return 12.0f;
        case ParamId::SlicerRelease:                                 return 120.0f;
        default:                                                     return 0.0f;
    }
}

QvSlider::~QvSlider()
{
    // Cleared first, so no right-click callback remains set while the slider is destroyed.
    onRightClick = nullptr;
}

void QvSlider::setupForParam (ParamId id)
{
    const auto& row = paramInfo (id);
    // A step of 0 for continuous parameters, otherwise whole steps of 1.
    setRange (row.minValue, row.maxValue, row.kind == ParamKind::Continuous ? 0.0 : 1.0);
    setDoubleClickReturnValue (true, row.defaultValue);

    if (const auto mid = sliderSkewMidPoint (id); mid > 0.0f)
        setSkewFactorFromMidPoint (mid);

    setValue (row.defaultValue, juce::dontSendNotification);
}

bool QvSlider::isRotaryStyle() const noexcept
{
    const auto style = getSliderStyle();
    return style == Rotary || style == RotaryHorizontalDrag || style == RotaryVerticalDrag
        || style == RotaryHorizontalVerticalDrag;
}

void QvSlider::mouseDown (const juce::MouseEvent& e)
{
    // A right press never reaches juce::Slider, so it cannot start a drag.
    if (e.mods.isRightButtonDown())
    {
        if (onRightClick)
            onRightClick();
        return;
    }

    if (! isRotaryStyle())
    {
        juce::Slider::mouseDown (e);
        return;
    }

    // Rotary styles bypass juce::Slider's drag entirely. A disabled slider records the position
    // but never drags.
    customDrag = isEnabled();
    lastPosition = e.position;
    dragProportion = valueToProportionOfLength (getValue());

    if (customDrag)
        startedDragging();
}

void QvSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    if (customDrag)
    {
        const auto delta = e.position - lastPosition;
        lastPosition = e.position;
        const auto fine = e.mods.isShiftDown() || e.mods.isCtrlDown();
        // Right and up raise the value. A move of 10 px right and 5 px up gives 15 / 200 = 0.075
        // of the range, or about 0.0107 with Shift or Ctrl held.
        dragProportion = std::clamp (dragProportion + static_cast<double> (delta.x - delta.y) / (fine ? 1400.0 : 200.0),
                                     0.0, 1.0);
        setValue (proportionOfLengthToValue (dragProportion), juce::sendNotificationSync);
        return;
    }

    // Rotary styles never fall back to juce::Slider's drag.
    if (! isRotaryStyle() && isEnabled())
        juce::Slider::mouseDrag (e);
}

void QvSlider::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    if (customDrag)
    {
        customDrag = false;
        stoppedDragging();
    }

    if (! isRotaryStyle())
        juce::Slider::mouseUp (e);
}

//==============================================================================
void RightClickTextButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (onRightClick)
            onRightClick();
        return;
    }

    juce::TextButton::mouseDown (e);
}

void RightClickTextButton::mouseUp (const juce::MouseEvent& e)
{
    // A right release is swallowed, like the right press in mouseDown.
    if (e.mods.isRightButtonDown())
        return;

    juce::TextButton::mouseUp (e);
}
} // namespace qv
