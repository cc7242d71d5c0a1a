#pragma once

#include "app/AppController.h"
#include "art/Paint.h"
#include "ui/views/Animated.h"
#include "ui/views/BarRules.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
class DeliveryStrip;

/** The strip along the bottom of the main window: the status badge and text, the session tempo
    with typed entry, TAP, "/2", "x2" and EST, the DSP load and, at its right end, the delivery
    strip the main component places here. Message thread. */
class StatusBar : public juce::Component, public Animated, public AppController::Listener, public juce::TooltipClient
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

    /** The status badge at the left of the message area, and the status text's area right of it. */
    juce::Rectangle<int> badgeArea() const noexcept;
    juce::Rectangle<int> textArea() const noexcept;

    /** The status text as the bar shows it: its line breaks as two blanks, fitted to the text area
        (fitLines), smaller down to smallestMessageHeight, then cut with "...". */
    FittedLines messageLines() const;
    static constexpr float smallestMessageHeight = 12.0f;

    /** At a point over the status text, the whole status text, however it is fitted; elsewhere
        nothing. getTooltip gives it at the mouse. */
    juce::String tooltipAt (juce::Point<int> position) const;
    juce::String getTooltip() override;

    AppController& controller;
    juce::Label tempoField;
    juce::TextButton tap { "TAP" }, halve { "/2" }, doubleTempo { "x2" }, est { "EST" };
    DeliveryStrip* deliveryStrip = nullptr;  // the delivery strip: not owned, set by the main component
    juce::Rectangle<int> messageArea, tempoArea, captionArea, dspArea;
    DspPercents shownPercents { -1, -1 };  // what the DSP readout last showed
    juce::Colour shownDspColour;
};
} // namespace qv
