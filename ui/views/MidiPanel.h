#pragma once

#include "app/AppController.h"
#include "ui/look/ParamControls.h"
#include "ui/look/QvLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qv
{
/** The content of the MIDI window: the input devices, the slice channel, the jog resolution, the
    base note, the last message and the table of learnt mappings. It polls the router and the
    open inputs every 100 ms; every touch of the router's mappings and message text is under the router's lock,
    held only for the copy or the one change. Message thread. */
class MidiPanel : public juce::Component, public juce::TableListBoxModel, public juce::Timer
{
public:
    static constexpr int jogValues[] = { 64, 128, 256, 360, 512, 720, 1024, 2048 };

    explicit MidiPanel (AppController&);
    ~MidiPanel() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int column, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int column, bool selected, juce::Component* existing) override;

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void rebuildDevices();

    /** Where the panel's own texts go: the three section captions, and the note that there are no
        input devices (empty while there are). */
    juce::Rectangle<int> captionArea (juce::Rectangle<int> section) const noexcept;
    juce::Rectangle<int> noDevicesArea() const noexcept;

    /** The note shown when there are no MIDI input devices. */
    static const char* const noDevicesText;
    static const char* const mappingsCaption;

    /** The smallest height the note and the table's texts give way to. */
    static constexpr float smallestTextHeight = 11.0f;

    /** Each device toggle shows whether its input is open now, not whether it was asked for. */
    void refreshDeviceStates();
    void refreshMappings();

    /** Copies one row of the panel's mappings into the router's at the same index; nothing when
        the row is gone from the copy. */
    void storeRow (int row);

    /** Erases one row from the router's mappings; the table follows on the message loop. */
    void deleteRow (int row);

    AppController& controller;
    juce::OwnedArray<juce::ToggleButton> deviceToggles;
    juce::StringArray deviceIds;
    juce::ComboBox channelBox, jogBox;
    ParamKnob baseNote;
    juce::Label indicator;
    juce::TableListBox table { "Mappings", this };
    juce::TextButton clearAll { "CLEAR ALL MAPPINGS" };
    std::vector<MidiMapping> mappings;
    juce::Rectangle<int> inputsArea, settingsArea, mappingsArea;
    int lastMessageCount = 0;
    // A tooltip window shows tips only in its own window: the main window's never reaches this
    // one, so it has its own.
    juce::TooltipWindow tooltips { this, tooltipDelayMs };

private:
    juce::Array<juce::MidiDeviceInfo> availableDevices() const;
};
} // namespace qv
