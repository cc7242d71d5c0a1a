/*
 * Builds the render popup's seven combo boxes and two toggles and fills them from the controller's
 * settings through renderRowsFor. Any change runs apply, which reads the rows back through
 * selectedRows and writeRenderRows and copies the shown fields into the controller. updateHints
 * keeps the bit depth, bitrate and dither controls enabled or disabled to suit the chosen format,
 * and sets the hint text. The folder row shows the export folder. Choosing a folder either hands
 * the choice to an owner callback or opens the panel's own asynchronous dialog.
 */
#include "ui/views/RenderSettingsPanel.h"

#include "app/Mp3Export.h"
#include "art/Paint.h"
#include "art/Typefaces.h"
#include "platform/Opener.h"
#include "ui/look/Palette.h"

namespace qv
{
RenderSettingsPanel::RenderSettingsPanel (AppController& c) : controller (c)
{
    // Item ids start at 1 to match RenderRows' numbering, while the bitrate and loop boxes use the
    // value itself as the id.
    format.addItemList ({ "WAV", "AIFF", "FLAC", "MP3" }, 1);
    bitDepth.addItemList ({ "16-bit", "24-bit", "32-bit float" }, 1);
    for (const auto rate : renderKbps)
        kbps.addItem (juce::String (rate) + " kbps", rate);
    sampleRate.addItemList ({ "Session rate", "44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz" }, 1);
    channels.addItemList ({ "Stereo", "Mono" }, 1);
    for (const auto n : renderLoops)
        loops.addItem (juce::String (n) + (n == 1 ? " pass" : " loops"), n);
    tail.addItemList ({ "No tail", "0.25 s", "0.5 s", "1 s", "2 s" }, 1);

    const auto shown = renderRowsFor (controller.renderSettings);
    // This order must match rows[]: format, bitDepth, kbps, sampleRate, channels, loops, tail; a
    // different order would select ids in the wrong boxes.
    const int ids[] = { shown.format, shown.bitDepth, shown.kbps, shown.sampleRate, shown.channels, shown.loops, shown.tail };
    for (int i = 0; i < 7; ++i)
    {
        // Selecting without notification keeps the initial fill from counting as a user change and
        // writing the settings back.
        rows[i]->setSelectedId (ids[i], juce::dontSendNotification);
        rows[i]->onChange = [this] { apply(); };
        addAndMakeVisible (rows[i]);
    }
    normalise.setToggleState (shown.normalise, juce::dontSendNotification);
    dither.setToggleState (shown.dither, juce::dontSendNotification);
    normalise.onClick = [this] { apply(); };
    dither.onClick = [this] { apply(); };

    folderLabel.setFont (makeFont (TypefaceSlot::mono, 11.5f));
    folderLabel.setColour (juce::Label::backgroundColourId, Palette::well);
    showFolder (controller.exportFolder);
    hintLabel.setFont (makeFont (TypefaceSlot::uiSemiBold, 12.96f));
    hintLabel.setColour (juce::Label::textColourId, Palette::textSoft);
    choose.onClick = [this] { chooseFolder(); };
    openFolderButton.onClick = [this] { openFolder(); };
    for (auto* child : std::initializer_list<juce::Component*> { &normalise, &dither, &choose, &openFolderButton, &folderLabel, &hintLabel })
        addAndMakeVisible (child);

    // Called once so that the enabled states and the hint match the format loaded from the
    // settings.
    updateHints();
    setSize (420, 400);
}

RenderRows RenderSettingsPanel::selectedRows() const
{
    // Aggregate initialisation follows RenderRows' field order, so a reordered struct would
    // silently swap rows.
    return { format.getSelectedId(), bitDepth.getSelectedId(), kbps.getSelectedId(), sampleRate.getSelectedId(),
             channels.getSelectedId(), loops.getSelectedId(), tail.getSelectedId(), normalise.getToggleState(),
             dither.getToggleState() };
}

void RenderSettingsPanel::updateHints()
{
    const auto f = format.getSelectedId() - 1;
    const auto mp3 = f == static_cast<int> (ExportFileType::Mp3);
    bitDepth.setEnabled (! mp3);
    kbps.setEnabled (mp3);
    // Dither applies only to MP3 or to 16-bit output, so it is greyed out for 24-bit and 32-bit.
    dither.setEnabled (mp3 || bitDepth.getSelectedId() == 1);
    // Leaving WAV with 32-bit float selected moves the row to 24-bit without notification, the
    // same rule writeRenderRows applies to the settings.
    if (f != static_cast<int> (ExportFileType::Wav) && bitDepth.getSelectedId() == 3)
        bitDepth.setSelectedId (2, juce::dontSendNotification);
    juce::String hint;
    if (mp3)
        hint = isMp3EncoderAvailable() ? "MP3 is rendered at 44.1 or 48 kHz. Encoders add a short silence at the start."
                                       : mp3MissingHint();
    else
        hint = "WAV files carry the tempo (ACID chunk) for tempo-aware DAW import.";
    hintLabel.setText (hint, juce::dontSendNotification);
}

void RenderSettingsPanel::apply()
{
    // Hints run first so that a corrected bit depth row is what selectedRows reads.
    updateHints();
    auto selected = selectedRows();
    // The copy carries the fields the rows do not show, so writeRenderRows can fill a complete
    // RenderSettings; only the shown fields are copied back below.
    RenderSettings written = controller.renderSettings;
    writeRenderRows (selected, written);

    // The render part first, then the export part: each is stored, saved and announced.
    auto& settings = controller.renderSettings;
    settings.sampleRate = written.sampleRate;
    settings.channels = written.channels;
    settings.loops = written.loops;
    settings.tailSeconds = written.tailSeconds;
    settings.normalise = written.normalise;
    controller.renderSettingsChanged();

    settings.exportFormat.format = written.exportFormat.format;
    settings.exportFormat.bits = written.exportFormat.bits;
    settings.exportFormat.kbps = written.exportFormat.kbps;
    settings.exportFormat.dither = written.exportFormat.dither;
    controller.renderSettingsChanged();
}

void RenderSettingsPanel::chooseFolder()
{
    if (onChooseFolder != nullptr)
    {
        // The popup goes first: its dismissal, asynchronous, deletes this panel.
        const auto choose = onChooseFolder;
        if (auto* callOut = findParentComponentOfClass<juce::CallOutBox>())
            callOut->dismiss();
        choose();
        return;
    }

    chooser = std::make_unique<platform::FileDialog> ("Export folder", platform::nearestExistingFolder (controller.exportFolder),
                                                      juce::String());
    // The SafePointer lets the callback skip a panel that was deleted while the dialog was open; a
    // result that is not a directory, as on cancel, changes nothing.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [panel = juce::Component::SafePointer<RenderSettingsPanel> (this)] (const juce::File& folder)
                          {
                              if (panel == nullptr || ! folder.isDirectory())
                                  return;
                              panel->controller.setExportFolder (folder);
                              panel->showFolder (folder);
                          });
}

void RenderSettingsPanel::showFolder (const juce::File& folder)
{
    folderLabel.setText (folder.getFullPathName(), juce::dontSendNotification);
    folderLabel.setTooltip (folder.getFullPathName());
}

void RenderSettingsPanel::openFolder()
{
    // The folder may come from a project file: it goes to the opener as one argument, never
    // through a shell.
    platform::openFolderCreating (controller.exportFolder);
}

void RenderSettingsPanel::paint (juce::Graphics& g)
{
    g.fillAll (Palette::panel);
    const auto w = getWidth(), h = getHeight();
    // The label height is capped at 18 and never goes below 0, so a very small panel still gets
    // valid bounds.
    drawSectionLabel (g, "Render & export", { 14, 14, std::max (w - 28, 0), std::min (std::max (h - 28, 0), 18) },
                      juce::Justification::centredLeft);
    g.setFont (makeFont (TypefaceSlot::uiSemiBold, 14.58f));
    g.setColour (Palette::textSoft);
    for (int i = 0; i < captions.size(); ++i)
        g.drawText (captions[i], 14, 38 + 30 * i, 130, 30, juce::Justification::centredLeft, false);
}

void RenderSettingsPanel::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto g = std::max (w - 28, 0);
    auto y = 38;
    // Clamps each height to the space left below y, never negative: with h = 200 and y = 230 the
    // height is 0.
    const auto rowHeight = [&y, h] (int wanted) { return std::max (std::min (wanted, h - y), 0); };
    for (int i = 0; i < 7; ++i)
    {
        rows[i]->setBounds (154, 38 + 30 * i + 3, std::max (w - 168, 0), rowHeight (24));
        y = 38 + 30 * (i + 1);
    }
    y += 4;
    const auto left = std::min (g, 220);
    normalise.setBounds (14, y, left, rowHeight (26));
    dither.setBounds (14 + left, y, g - left, rowHeight (26));
    y += 26 + 8;
    // With w = 420, g = 392: the open button spans 298..404, choose spans 208..294, and the folder
    // label spans 14..206.
    openFolderButton.setBounds (w - 14 - 110 + 2, y, 106, rowHeight (28));
    choose.setBounds (14 + g - 200 + 2, y, 86, rowHeight (28));
    folderLabel.setBounds (14, y + 2, std::max (g - 200, 0), rowHeight (24));
    y += 28 + 6;
    hintLabel.setBounds (14, y, g, rowHeight (34));
}
} // namespace qv
