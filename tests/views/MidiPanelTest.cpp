/*
 * Tests the MIDI settings panel against a controller whose MIDI hooks the fixture stubs. The
 * device lister returns the test's devices, the switch logs each call in switched and opens an
 * input unless it is refused, and the open check reads open. Each test builds a panel and then
 * changes the stubs or the router and calls timerCallback directly to make the panel poll, or
 * clicks its controls and pumps messages so the click's handling runs. It then checks the router's
 * mappings, the controller's settings and the panel's layout.
 */
#include "ui/views/MidiPanel.h"

#include "support/MessagePump.h"
#include "views/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
// Every mapping built here is on channel 1; the other fields keep MidiMapping's defaults.
MidiMapping mapping (MidiSourceKind source, int number, MidiTarget target)
{
    MidiMapping m;
    m.source = source;
    m.channel = 1;
    m.number = number;
    m.target = target;
    return m;
}

class MidiPanelTest : public test::ControllerFixture
{
protected:
    MidiPanelTest()
    {
        // The panel's device list comes from this member, so a test changes the devices by
        // assigning it and then polling.
        controller->midiInputLister = [this] { return devices; };
        // As the device manager: an input opens unless it is refused, and only an open one counts.
        controller->midiInputSwitch = [this] (const juce::String& id, bool on)
        {
            // The call is logged as "id on" or "id off" before the open set changes, so a refused
            // switch-on still shows in switched.
            switched.add (id + (on ? " on" : " off"));
            if (! on)
                open.removeString (id);
            else if (! refused.contains (id))
                open.addIfNotAlreadyThere (id);
        };
        controller->midiInputOpen = [this] (const juce::String& id) { return open.contains (id); };
        // The order is fixed and the cell tests rely on it: row 0 is a CC, row 1 a note, row 2 a
        // CC. The note row's mode box is disabled, and deleting row 1 must leave rows 0 and 2.
        controller->midiRouter.setMappings ({ mapping (MidiSourceKind::Cc, 7, MidiTarget::parameter (ParamId::SlicerBaseNote)),
                                              mapping (MidiSourceKind::Note, 36, MidiTarget::action (MidiAction::AutoMode)),
                                              mapping (MidiSourceKind::Cc, 9, MidiTarget::action (MidiAction::FxMode)) });
    }

    std::vector<MidiMapping> routerMappings()
    {
        // Takes the router's spin lock and returns a copy, so tests compare a snapshot and not the
        // live vector.
        const juce::SpinLock::ScopedLockType guard (controller->midiRouter.lock);
        return controller->midiRouter.mappings;
    }

    std::unique_ptr<AppController> controller = quietController();
    juce::Array<juce::MidiDeviceInfo> devices;
    juce::StringArray switched;
    // open is what the stub reports as open; refused holds the ids whose switch-on leaves them
    // closed.
    juce::StringArray open, refused;
};

TEST_F (MidiPanelTest, LayoutWithoutAndWithDevices)
{
    MidiPanel panel (*controller);
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 700, 620));
    // With no devices the inputs area keeps a height of 50. With three devices it grows to 3 * 26
    // + 24 = 102, and the settings area moves from 72 to 14 + 102 + 8 = 124.
    EXPECT_EQ (panel.inputsArea, juce::Rectangle<int> (14, 14, 672, 50));  // room for one row
    EXPECT_EQ (panel.settingsArea, juce::Rectangle<int> (14, 72, 672, 88));
    EXPECT_EQ (panel.baseNote.getBounds(), juce::Rectangle<int> (606, 90, 80, 70));
    EXPECT_EQ (panel.channelBox.getBounds(), juce::Rectangle<int> (14, 94, 260, 28));
    EXPECT_EQ (panel.jogBox.getBounds(), juce::Rectangle<int> (14, 128, 260, 28));
    EXPECT_EQ (panel.indicator.getBounds(), juce::Rectangle<int> (294, 111, 302, 28));
    EXPECT_EQ (panel.mappingsArea, juce::Rectangle<int> (14, 168, 672, 404));
    EXPECT_EQ (panel.table.getBounds(), juce::Rectangle<int> (14, 186, 672, 386));
    EXPECT_EQ (panel.clearAll.getBounds(), juce::Rectangle<int> (486, 578, 200, 28));

    devices = { juce::MidiDeviceInfo ("Pad A", "a"), juce::MidiDeviceInfo ("Keys", "b"), juce::MidiDeviceInfo ("Jog", "c") };
    controller->enabledMidiDevices = { "b" };
    open = { "b" };
    // Polls at once instead of waiting for the timer, so the new device list is read before the
    // checks.
    panel.timerCallback();
    ASSERT_EQ (panel.deviceToggles.size(), 3);
    EXPECT_EQ (panel.deviceIds, juce::StringArray ("a", "b", "c"));
    EXPECT_EQ (panel.inputsArea.getHeight(), 3 * 26 + 24);
    EXPECT_EQ (panel.deviceToggles[2]->getBounds(), juce::Rectangle<int> (14, 84, 672, 26));
    // The toggle for "b" is on because "b" is both enabled and open.
    EXPECT_TRUE (panel.deviceToggles[1]->getToggleState());
    EXPECT_EQ (panel.settingsArea.getY(), 124);

    // Button clicks are handled through the message loop, so each click is followed by a short
    // pump before its effect is checked.
    panel.deviceToggles[0]->triggerClick();
    test::pumpFor (10);
    EXPECT_EQ (switched, juce::StringArray ("a on"));
    EXPECT_TRUE (controller->enabledMidiDevices.contains ("a"));
    panel.deviceToggles[1]->triggerClick();
    test::pumpFor (10);
    // Clicking the lit "b" toggle switches it off and drops it from the enabled list.
    EXPECT_FALSE (controller->enabledMidiDevices.contains ("b"));
}

TEST_F (MidiPanelTest, TogglesShowTheInputsThatAreReallyOpen)
{
    devices = { juce::MidiDeviceInfo ("Pad A", "a"), juce::MidiDeviceInfo ("Keys", "b"), juce::MidiDeviceInfo ("Jog", "c") };
    controller->enabledMidiDevices = { "a", "b" };  // both asked for: "a" failed to open at start
    open = { "b" };
    refused = { "a", "c" };
    MidiPanel panel (*controller);
    ASSERT_EQ (panel.deviceToggles.size(), 3);
    const auto states = [&panel]
    {
        juce::String s;
        for (auto* toggle : panel.deviceToggles)
            s << (toggle->getToggleState() ? "1" : "0");
        return s;
    };
    // One character per toggle in device order, "1" for on. "010" shows that only "b" is lit,
    // although "a" is enabled too, because only "b" is open.
    EXPECT_EQ (states(), "010");

    // Switching on a device that refuses to open leaves its toggle off; the wish is kept, so that
    // it opens when it comes back.
    panel.deviceToggles[2]->triggerClick();
    test::pumpFor (10);
    EXPECT_EQ (switched, juce::StringArray ("c on"));
    EXPECT_EQ (states(), "010");
    // "c" is refused, so it stays closed and its toggle stays off, but the enabled list keeps "c".
    EXPECT_TRUE (controller->enabledMidiDevices.contains ("c"));

    // An input opened elsewhere (a reconnect) or closed shows at the next poll.
    open = { "a" };
    // With only "a" open, the poll lights "a" and clears "b" without any click.
    panel.timerCallback();
    EXPECT_EQ (states(), "100");
}

TEST_F (MidiPanelTest, ChannelAndJogBoxes)
{
    controller->midiRouter.jogTicks = 300;
    MidiPanel panel (*controller);
    // 300 matches no entry in the jog list, so the box falls back to id 1.
    EXPECT_EQ (panel.jogBox.getSelectedId(), 1);  // 300 is not in the list

    // The channel box stores id - 1 in noteChannel: id 1 gives 0, id 17 gives 16, id 5 gives 4.
    const struct { int id; int channel; } channels[] = { { 1, 0 }, { 17, 16 }, { 5, 4 } };
    for (const auto& c : channels)
    {
        panel.channelBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (controller->midiRouter.noteChannel.load(), c.channel) << c.id;
    }
    panel.jogBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (controller->midiRouter.jogTicks.load(), 360);
    panel.jogBox.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_EQ (controller->midiRouter.jogTicks.load(), 2048);
}

TEST_F (MidiPanelTest, CellsEditAndDeleteTheirRows)
{
    MidiPanel panel (*controller);
    ASSERT_EQ (panel.getNumRows(), 3);

    // Each call makes a new component, since none is passed in, and the unique_ptr owns it. Column
    // 3 is a combo box, as the cast below shows. It is disabled for row 1, the note mapping, and
    // enabled for row 0, a CC.
    std::unique_ptr<juce::Component> noteMode (panel.refreshComponentForCell (1, 3, false, nullptr));
    std::unique_ptr<juce::Component> ccMode (panel.refreshComponentForCell (0, 3, false, nullptr));
    EXPECT_FALSE (noteMode->isEnabled());
    EXPECT_TRUE (ccMode->isEnabled());

    auto* modeBox = dynamic_cast<juce::ComboBox*> (ccMode.get());
    ASSERT_NE (modeBox, nullptr);
    // Mode id 3 stores RelativeOffset64 in the router's row 0.
    modeBox->setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (routerMappings()[0].mode, MidiCcMode::RelativeOffset64);

    std::unique_ptr<juce::Component> invert (panel.refreshComponentForCell (2, 4, false, nullptr));
    dynamic_cast<juce::Button&> (*invert).triggerClick();
    test::pumpFor (10);
    EXPECT_TRUE (routerMappings()[2].invert);

    // Deleting the middle row removes exactly that mapping.
    const auto before = routerMappings();
    // Column 5 is the delete button. Deleting row 1 keeps rows 0 and 2 in order, and the panel's
    // row count follows.
    std::unique_ptr<juce::Component> remove (panel.refreshComponentForCell (1, 5, false, nullptr));
    dynamic_cast<juce::Button&> (*remove).triggerClick();
    test::pumpFor (20);
    const auto after = routerMappings();
    ASSERT_EQ (after.size(), 2u);
    EXPECT_EQ (after[0], before[0]);
    EXPECT_EQ (after[1], before[2]);
    EXPECT_EQ (panel.getNumRows(), 2);

    // A cell whose row is gone from the panel's copy does nothing.
    std::unique_ptr<juce::Component> stale (panel.refreshComponentForCell (1, 4, false, nullptr));
    // After the delete the panel holds two rows; popping one leaves no row 1, so the earlier
    // invert button for row 1 finds nothing to change.
    panel.mappings.pop_back();  // the row is gone from the panel's copy only
    dynamic_cast<juce::Button&> (*stale).triggerClick();
    test::pumpFor (10);
    EXPECT_EQ (routerMappings(), after);

    // A row past the end of the mappings gives no component.
    EXPECT_EQ (panel.refreshComponentForCell (5, 3, false, nullptr), nullptr);
}

TEST_F (MidiPanelTest, PollingFollowsTheRouter)
{
    MidiPanel panel (*controller);
    auto learnt = routerMappings();
    learnt.push_back (mapping (MidiSourceKind::PitchBend, 0, MidiTarget::action (MidiAction::ScratchMode)));
    controller->midiRouter.setMappings (learnt);
    // Mappings set on the router are not seen until the panel polls, so the count stays 3 until
    // timerCallback.
    EXPECT_EQ (panel.getNumRows(), 3);
    panel.timerCallback();
    EXPECT_EQ (panel.getNumRows(), 4);
    EXPECT_EQ (panel.mappings, learnt);

    EXPECT_EQ (panel.indicator.getText(), "Waiting for MIDI...");
    {
        const juce::SpinLock::ScopedLockType guard (controller->midiRouter.lock);
        controller->midiRouter.lastMessageText = "CC 7 ch1 = 64";
    }
    panel.timerCallback();
    // The indicator changes only when messageCount has grown since the last poll; new text alone
    // is not enough.
    EXPECT_EQ (panel.indicator.getText(), "Waiting for MIDI...");  // no new message counted
    controller->midiRouter.messageCount.fetch_add (1);
    panel.timerCallback();
    // The text is shown with an "IN: " prefix.
    EXPECT_EQ (panel.indicator.getText(), "IN: CC 7 ch1 = 64");

    panel.clearAll.triggerClick();
    test::pumpFor (10);
    // Clear all empties the router and, once pumped, the panel's rows too.
    EXPECT_TRUE (routerMappings().empty());
    EXPECT_EQ (panel.getNumRows(), 0);
}
} // namespace
} // namespace qv
