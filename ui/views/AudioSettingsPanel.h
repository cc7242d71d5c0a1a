#pragma once

#include "app/AppController.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace qv
{
/** The content of the AUDIO window: the framework's device selector over the controller's device
    manager (input channels 0 to 0, output channels 2 to 4, no MIDI lists, channels as stereo
    pairs, the advanced options shown), 520 x 420, with two mends:
    - a pick in the output list goes through the controller (AppController::chooseAudioOutput),
      which waits for a driver still busy with a dead device and says in the log and the status
      why a picked output does not run (the framework's alert says it in the window too);
    - the captions left of the fields are fitted again once they have a height. The framework
      fits a caption whenever its field moves; a field made while the window is open (Sample rate
      and Audio buffer size come with the device a pick starts) is placed at once, while its new
      caption has no height yet, and the look and feel's label font, which follows a label's
      height, then measures the caption as next to nothing: it read ".".
    Message thread. */
class AudioSettingsPanel : public juce::AudioDeviceSelectorComponent
{
public:
    explicit AudioSettingsPanel (AppController& controller);

    /** The framework's layout, which it redoes after every change of the device manager, then
        the two mends. */
    void resized() override;

    /** The output list: the framework's combo box whose last item is "<< none >>" (id -1); null
        while there is none. */
    juce::ComboBox* outputList() const;

private:
    void routeOutputPicks();
    void pickOutput (juce::ComboBox& list);
    void fitCaptions();

    AppController& controller;
    juce::Component::SafePointer<juce::ComboBox> routedList;  // the list whose picks come here
};
} // namespace qv
