/*
 * Tests the render and export settings panel on a fixture controller. It checks the panel's fixed
 * layout, that it and the MIDI panel each hold their own tooltip window, and that changing a box
 * stores into controller->renderSettings and notifies listeners. A CountingListener added to the
 * controller counts the notifications in states.
 */
#include "ui/views/RenderSettingsPanel.h"

#include "ui/views/MidiPanel.h"

#include "views/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
class RenderSettingsPanelTest : public test::ControllerFixture
{
protected:
    std::unique_ptr<AppController> controller = quietController();
    test::CountingListener counter;
};

TEST_F (RenderSettingsPanelTest, Layout)
{
    RenderSettingsPanel panel (*controller);
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 420, 400));
    EXPECT_EQ (panel.format.getBounds(), juce::Rectangle<int> (154, 41, 252, 24));
    EXPECT_EQ (panel.tail.getBounds(), juce::Rectangle<int> (154, 221, 252, 24));
    EXPECT_EQ (panel.normalise.getBounds(), juce::Rectangle<int> (14, 252, 220, 26));
    EXPECT_EQ (panel.dither.getBounds(), juce::Rectangle<int> (234, 252, 172, 26));
    EXPECT_EQ (panel.openFolderButton.getBounds(), juce::Rectangle<int> (298, 286, 106, 28));
    EXPECT_EQ (panel.choose.getBounds(), juce::Rectangle<int> (208, 286, 86, 28));
    EXPECT_EQ (panel.folderLabel.getBounds(), juce::Rectangle<int> (14, 288, 192, 24));
    EXPECT_EQ (panel.hintLabel.getBounds(), juce::Rectangle<int> (14, 320, 392, 34));
}

TEST_F (RenderSettingsPanelTest, TheSettingsWindowsShowTheirOwnTooltips)
{
    // Each opens as a window of its own, which the main window's tooltip window does not reach.
    RenderSettingsPanel render (*controller);
    MidiPanel midi (*controller);
    // tooltipWindowIn finds a tooltip window inside each panel itself.
    EXPECT_NE (test::tooltipWindowIn (render), nullptr) << "Render & export";
    EXPECT_NE (test::tooltipWindowIn (midi), nullptr) << "MIDI";

    // The export folder, cut in its box, is whole in its tooltip.
    const auto folder = home.folder().getChildFile (juce::String::repeatedString ("long folder name ", 8) + "end");
    render.showFolder (folder);
    EXPECT_EQ (render.folderLabel.getTooltip(), folder.getFullPathName());
}

TEST_F (RenderSettingsPanelTest, ChangesStoreAndNotifyTwice)
{
    controller->renderSettings.exportFormat.bits = 32;
    controller->renderSettings.exportFormat.kbps = 96;
    controller->renderSettings.sampleRate = 22050.0;
    RenderSettingsPanel panel (*controller);
    // kbps 96 is not listed, so nothing is selected; rate 22050 falls to id 1, the session rate.
    EXPECT_EQ (panel.kbps.getSelectedId(), 0);
    EXPECT_EQ (panel.sampleRate.getSelectedId(), 1);
    controller->addListener (&counter);

    panel.format.setSelectedId (2, juce::sendNotificationSync);  // AIFF
    // One change notifies twice. AIFF turns the stored 32 bits into 24, the missing kbps into 128
    // and the unlisted rate into 0.0, the session rate.
    EXPECT_EQ (counter.states, 2);
    EXPECT_EQ (controller->renderSettings.exportFormat.format, ExportFileType::Aiff);
    EXPECT_EQ (controller->renderSettings.exportFormat.bits, 24);
    EXPECT_EQ (panel.bitDepth.getSelectedId(), 2);
    EXPECT_EQ (controller->renderSettings.exportFormat.kbps, 128);
    EXPECT_EQ (controller->renderSettings.sampleRate, 0.0);

    panel.format.setSelectedId (4, juce::sendNotificationSync);  // MP3
    // MP3 disables the bit depth box and enables kbps and dither.
    EXPECT_FALSE (panel.bitDepth.isEnabled());
    EXPECT_TRUE (panel.kbps.isEnabled());
    EXPECT_TRUE (panel.dither.isEnabled());

    panel.loops.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (controller->renderSettings.loops, 2);
    panel.loops.setSelectedId (1, juce::sendNotificationSync);  // "1 pass"
    EXPECT_EQ (controller->renderSettings.loops, 1);
    // Four selections so far, two notifications each, give 8.
    EXPECT_EQ (counter.states, 8);
    controller->removeListener (&counter);

    RenderSettingsPanel reopened (*controller);
    EXPECT_EQ (reopened.format.getSelectedId(), 4);
    // A new panel reads the stored settings back; kbps ids are the rates themselves, so 128
    // selects id 128.
    EXPECT_EQ (reopened.kbps.getSelectedId(), 128);
}
} // namespace
} // namespace qv
