#pragma once

#include "app/AppController.h"
#include "platform/FileDialog.h"
#include "ui/look/QvLookAndFeel.h"
#include "ui/views/RenderRows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qv
{
/** The "Render & export" popup (a call-out, a window of its own, with its own tooltips): edits
    the controller's render and export settings; every change is stored, saved, marks the drag
    file stale and notifies. Message thread. */
class RenderSettingsPanel : public juce::Component
{
public:
    explicit RenderSettingsPanel (AppController&);

    void paint (juce::Graphics&) override;
    void resized() override;

    void updateHints();
    void apply();

    /** CHOOSE...: with onChooseFolder set, closes the popup that holds the panel and hands the
        choice over to it (the popup and the panel are gone by the time a folder is chosen); else
        the panel's own "Export folder" dialog, whose folder becomes the export folder. */
    void chooseFolder();
    void openFolder();

    /** Shows a folder as the export folder: its path fitted to the label, and whole as its tooltip. */
    void showFolder (const juce::File& folder);

    RenderRows selectedRows() const;

    AppController& controller;
    juce::ComboBox format, bitDepth, kbps, sampleRate, channels, loops, tail;
    juce::ToggleButton normalise { "Normalise to -0.3 dBFS" }, dither { "Dither (16-bit)" };
    juce::TextButton choose { "CHOOSE..." }, openFolderButton { "OPEN FOLDER" };
    juce::Label folderLabel, hintLabel;
    std::unique_ptr<platform::FileDialog> chooser;
    /** Chooses the export folder for the panel in its popup, from an owner that outlives the popup. */
    std::function<void()> onChooseFolder;
    juce::StringArray captions { "Format", "Bit depth", "MP3 bitrate", "Sample rate", "Channels", "Pattern length", "Tail" };
    // A tooltip window shows tips only in its own window: the main window's never reaches this
    // one, so it has its own.
    juce::TooltipWindow tooltips { this, tooltipDelayMs };

private:
    juce::ComboBox* rows[7] { &format, &bitDepth, &kbps, &sampleRate, &channels, &loops, &tail };
};
} // namespace qv
