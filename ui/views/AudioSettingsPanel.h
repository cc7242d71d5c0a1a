#pragma once

#include "app/AppController.h"
#include "ui/look/QvLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace qv
{
/** The content of the AUDIO window: the framework's device selector over the controller's device
    manager (input channels 0 to 0, output channels 2 to 4, no MIDI lists, channels as stereo
    pairs, the advanced options shown), 520 x 420, whose output picks go through the controller
    (AppController::chooseAudioOutput), which waits for a driver still busy with a dead device and
    says in the log and the status why a picked output does not run (the framework's alert says it
    in the window too). Message thread. */
class AudioSettingsPanel : public juce::AudioDeviceSelectorComponent
{
public:
    explicit AudioSettingsPanel (AppController& controller);

    /** The framework's layout, which it redoes after every change of the device manager; then
        the output list's picks are routed through the controller. */
    void resized() override;

    /** The output list: the framework's combo box whose last item is "<< none >>" (id -1); null
        while there is none. */
    juce::ComboBox* outputList() const;

    // A tooltip window shows tips only in its own window: the main window's never reaches this
    // one, so it has its own.
    juce::TooltipWindow tooltips { this, tooltipDelayMs };

private:
    void routeOutputPicks();
    void pickOutput (juce::ComboBox& list);

    AppController& controller;
    juce::Component::SafePointer<juce::ComboBox> routedList;  // the list whose picks come here
};
} // namespace qv
