// The AUDIO window over a JACK server with its dummy driver at 44.1 kHz, so that what the fields
// show can only be the running device's own values, in the program's look and feel; and over
// ALSA outputs of the test's own configuration, one taken away while it plays.

#include "ui/views/AudioSettingsPanel.h"

#include "support/MessagePump.h"
#include "views/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
using namespace std::chrono_literals;

class AudioSettingsPanelTest : public test::ControllerFixture
{
protected:
    void SetUp() override
    {
        const auto jackd = test::findProgram ("jackd");
        if (jackd.empty())
            GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the AUDIO window tests are skipped";

        ASSERT_EQ (test::DummyJackServer::startUp (server, jackd, test::DummyJackServer::sharedName(), 44100), "");
    }

    /** The caption that reads text, or null. */
    static juce::Label* caption (juce::Component& window, const juce::String& text)
    {
        for (auto* child : window.getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == text)
                return label;
            if (auto* found = caption (*child, text))
                return found;
        }
        return nullptr;
    }

    /** Whether the caption is wide enough for its text in the font it is drawn in. */
    static bool isWhole (juce::Label& label)
    {
        auto& look = label.getLookAndFeel();
        const auto text = look.getLabelFont (label).getStringWidthFloat (label.getText());
        return (float) label.getWidth() >= text + (float) look.getLabelBorderSize (label).getLeftAndRight();
    }

    std::unique_ptr<test::DummyJackServer> server;
    test::ScopedProgramLook look;
};

TEST_F (AudioSettingsPanelTest, AnOutputPickedInTheOpenWindowRunsAndItsFieldsShowItsValues)
{
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    c.persistent = false;
    c.startDevices();
    ASSERT_EQ (c.chooseAudioOutput ({}), juce::String());  // none: the window opens without a device
    ASSERT_TRUE (test::waitFor ([&] { return c.engine.host().lastCallbackTime() == 0.0; }, 10s));
    c.timerCallback();

    c.rescanAudioDevices();
    AudioSettingsPanel window (c);
    test::pumpFor (10);
    EXPECT_EQ (window.getWidth(), 520);
    EXPECT_NE (test::tooltipWindowIn (window), nullptr) << "a window of its own shows its own tooltips";
    EXPECT_EQ (caption (window, "Sample rate:"), nullptr) << "no device, no rate";
    auto* outputs = window.outputList();
    ASSERT_NE (outputs, nullptr);
    EXPECT_EQ (outputs->getSelectedId(), -1);
    ASSERT_EQ (outputs->getItemText (0), "system");

    // The pick goes through the controller: the device runs and is named in the log.
    const auto logBefore = logText();
    outputs->setSelectedId (1, juce::sendNotificationSync);
    auto* device = c.deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isPlaying());
    EXPECT_TRUE (logText().substring (logBefore.length())
                     .contains ("INFO     Audio device: JACK / system @ 44100 Hz, 256 samples\r\n")) << logText();
    test::pumpFor (20);  // the window follows the device manager

    struct Row { const char* caption; juce::String shown; };
    const Row rows[] = {
        { "Sample rate:", "44100 Hz" },
        { "Audio buffer size:", "256 samples (5.8 ms)" },
    };
    const auto checkFields = [&] (const char* when)
    {
        for (const auto& row : rows)
        {
            auto* label = caption (window, row.caption);
            auto* box = label != nullptr ? dynamic_cast<juce::ComboBox*> (label->getAttachedComponent()) : nullptr;
            ASSERT_NE (box, nullptr) << row.caption << " " << when;
            EXPECT_EQ (box->getText(), row.shown) << row.caption << " " << when;
            EXPECT_TRUE (isWhole (*label)) << row.caption << " is cut " << when << ": " << label->getWidth() << " px";
            EXPECT_EQ (label->getBounds().getRight(), box->getX());
        }
    };
    checkFields ("after a pick");
    EXPECT_EQ (outputs->getText(), "system");

    // None, then the same output again: the fields come back whole.
    outputs->setSelectedId (-1, juce::sendNotificationSync);
    test::pumpFor (20);
    EXPECT_EQ (caption (window, "Sample rate:"), nullptr);
    outputs->setSelectedId (1, juce::sendNotificationSync);
    test::pumpFor (20);
    checkFields ("after a second pick");
}
/** The items of a list, "<< none >>" left out. */
juce::StringArray listedOutputs (juce::ComboBox& list)
{
    juce::StringArray items;
    for (int i = 0; i < list.getNumItems(); ++i)
        if (list.getItemId (i) != -1)
            items.add (list.getItemText (i));
    return items;
}

class AudioSettingsPanelAlsaTest : public test::ControllerFixture
{
protected:
    test::ScopedProgramLook look;
};

TEST_F (AudioSettingsPanelAlsaTest, AnAlsaOutputTakenAwayWhileItPlaysIsShownAsPlayingUntilItStops)
{
    alsa.define ({ { "tornadisk_desk", "Desk interface" }, { "tornadisk_usb", "USB interface" } });
    auto c = quietController();
    c->startDevices();
    ASSERT_EQ (c->chooseAudioOutput ("USB interface"), juce::String());

    // Its PCM leaves ALSA's configuration while the open device goes on playing: the window
    // opened now shows it as the one chosen, not "<< none >>".
    alsa.define ({ { "tornadisk_desk", "Desk interface" } });
    c->rescanAudioDevices();
    AudioSettingsPanel window (*c);
    test::pumpFor (10);
    auto* outputs = window.outputList();
    ASSERT_NE (outputs, nullptr);
    auto* device = c->deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isPlaying());
    EXPECT_EQ (outputs->getText(), "USB interface");
    EXPECT_EQ (listedOutputs (*outputs).joinIntoString (", "), "Desk interface, USB interface");

    // Stopped (none chosen): the list is what ALSA holds.
    outputs->setSelectedId (-1, juce::sendNotificationSync);
    test::pumpFor (20);
    EXPECT_EQ (c->deviceManager.getCurrentAudioDevice(), nullptr);
    outputs = window.outputList();
    ASSERT_NE (outputs, nullptr);
    EXPECT_EQ (listedOutputs (*outputs).joinIntoString (", "), "Desk interface");
    EXPECT_EQ (outputs->getSelectedId(), -1);
}
} // namespace
} // namespace qv
