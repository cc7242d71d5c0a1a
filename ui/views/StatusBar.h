#pragma once

#include "app/AppController.h"
#include "ui/views/Animated.h"
#include "ui/views/BarRules.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
class DeliveryStrip;

/** The strip along the bottom of the main window: the status badge and text, the session tempo
    with typed entry, TAP, "/2", "x2" and EST, the DSP load and, at its right end, the delivery
    strip the main component places here. Message thread. */
class StatusBar : public juce::Component, public Animated, public AppController::Listener
{
public:
    explicit StatusBar (AppController&);
    ~StatusBar() override;

    void stateChanged() override;
    void statusChanged() override  { repaint(); }
    /** Repaints the DSP readout when its text or colour would change. */
    void tick() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** What the tempo caption, the field, the tempo buttons and the DSP readout need at the bar's
        height h, measured with the fonts they are drawn in. */
    StatusBarNeeds needs (int h);

    /** The field shows the tempo with two decimals; EST is lit while the tempo is the estimate. */
    void refreshTempo();

    /** The status badge at the left of the message area, and the status text's area right of it:
        the text is cut to it, ending with "...". */
    juce::Rectangle<int> badgeArea() const noexcept;
    juce::Rectangle<int> textArea() const noexcept;

    AppController& controller;
    juce::Label tempoField;
    juce::TextButton tap { "TAP" }, halve { "/2" }, doubleTempo { "x2" }, est { "EST" };
    DeliveryStrip* deliveryStrip = nullptr;  // the delivery strip: not owned, set by the main component
    juce::Rectangle<int> messageArea, tempoArea, captionArea, dspArea;
    DspPercents shownPercents { -1, -1 };  // what the DSP readout last showed
    juce::Colour shownDspColour;
};
} // namespace qv
