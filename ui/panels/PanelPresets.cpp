#include "ui/panels/PanelPresets.h"

namespace qv
{
void openPanelPresetMenu (juce::Button&, AppController&)
{
    // The presets menu itself is built with the waveform view; until it is wired here the
    // button does nothing.
}
} // namespace qv
