/*
 * Builds the MIDI window's content and keeps it in step with the controller's MIDI router. The
 * constructor seeds the combo boxes from the router's atomics, and their callbacks write back and
 * save the settings. The mappings table works on a local copy of the router's mappings, taken
 * under the router's spin lock. Cell edits change that copy first, then go to the router through
 * storeRow or deleteRow. A 100 ms timer polls the activity count, the device list and the router's
 * mappings. resized computes the section areas that paint later uses for the captions and the
 * no-devices note.
 */
#include "ui/views/MidiPanel.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "ui/look/Palette.h"

namespace qv
{
namespace
{
// Keeps list order, so the same devices in a new order also differ from deviceIds and trigger a
// rebuild.
juce::StringArray identifiersOf (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray ids;
    for (const auto& d : devices)
        ids.add (d.identifier);
    return ids;
}

// Item id is the MidiCcMode index plus one, in the order of the enum's values 0 to 3.
class ModeCell : public juce::ComboBox
{
public:
    ModeCell()
    {
        addItem ("Absolute", 1);
        addItem ("Relative (2's compl.)", 2);
        addItem ("Relative (offset 64)", 3);
        addItem ("Relative (sign bit)", 4);
    }
    // Set on every refresh because the table reuses cell components across rows; the callbacks
    // ignore any row outside the copy.
    int row = -1;
};

class InvertCell : public juce::ToggleButton
{
public:
    int row = -1;
};

juce::Font textFont()  { return makeFont (TypefaceSlot::uiSemiBold, 15.12f); }

class DeleteCell : public juce::TextButton
{
public:
    DeleteCell() : juce::TextButton ("X") {}
    int row = -1;
};
} // namespace

// Channel ids run one above the stored value: Omni is id 1 (stored 0), and Channel 10 is id 11
// (stored 10).
MidiPanel::MidiPanel (AppController& c)
    : controller (c), baseNote (c.store, ParamId::SlicerBaseNote, &c, "Base Note")
{
    channelBox.addItem ("Omni (all channels)", 1);
    for (int n = 1; n <= 16; ++n)
        channelBox.addItem ("Channel " + juce::String (n), n + 1);
    channelBox.setTooltip ("MIDI channel that plays slices (mapped controls keep their own channel)");
    // Jog item ids are the index into jogValues plus one, so 360 ticks is id 4.
    for (int j = 0; j < static_cast<int> (std::size (jogValues)); ++j)
        jogBox.addItem (juce::String (jogValues[j]) + " ticks / revolution", j + 1);
    jogBox.setTooltip ("How many jog-wheel ticks equal one full platter turn (1.8 s of audio)");

    indicator.setFont (makeFont (TypefaceSlot::mono, 13.0f));
    indicator.setColour (juce::Label::backgroundColourId, Palette::well);
    indicator.setText ("Waiting for MIDI...", juce::dontSendNotification);

    table.setRowHeight (26);
    table.setColour (juce::ListBox::backgroundColourId, Palette::well);
    auto& header = table.getHeader();
    header.addColumn ("Control", 1, 170);
    header.addColumn ("Target", 2, 200);
    header.addColumn ("CC mode", 3, 170);
    header.addColumn ("Invert", 4, 60);
    header.addColumn ({}, 5, 40);

    // Clamping keeps an out-of-range stored channel on an existing item.
    channelBox.setSelectedId (juce::jlimit (0, 16, controller.midiRouter.noteChannel.load()) + 1, juce::dontSendNotification);
    // Falls back to the first entry (64) when the stored tick count matches none of jogValues.
    int jogItem = 1;
    for (int j = 0; j < static_cast<int> (std::size (jogValues)); ++j)
        if (jogValues[j] == controller.midiRouter.jogTicks.load())
            jogItem = j + 1;
    jogBox.setSelectedId (jogItem, juce::dontSendNotification);

    // Assigned after the initial selections, which also pass dontSendNotification, so setup writes
    // and saves nothing.
    channelBox.onChange = [this]
    {
        controller.midiRouter.noteChannel.store (juce::jlimit (0, 16, channelBox.getSelectedId() - 1));
        controller.saveMidiSettings();
    };
    jogBox.onChange = [this]
    {
        const auto item = jogBox.getSelectedId();
        if (item < 1 || item > static_cast<int> (std::size (jogValues)))
            return;
        // Every entry of jogValues lies inside 16 to 4096, so the clamp only guards the range the
        // router accepts.
        controller.midiRouter.jogTicks.store (juce::jlimit (16, 4096, jogValues[item - 1]));
        controller.saveMidiSettings();
    };
    clearAll.onClick = [this]
    {
        controller.midiRouter.setMappings ({});
        controller.saveMidiSettings();
        // The router was cleared on this thread, so the table can follow at once.
        refreshMappings();
    };

    for (auto* child : std::initializer_list<juce::Component*> { &channelBox, &jogBox, &baseNote, &indicator, &table, &clearAll })
        addAndMakeVisible (child);

    // rebuildDevices already calls resized; setSize lays the panel out again at its real size.
    rebuildDevices();
    refreshMappings();
    setSize (700, 620);
    startTimer (100);
}

// The timer stops first so no poll runs during teardown, and the model is cleared so the table
// stops calling back into this panel.
MidiPanel::~MidiPanel()
{
    stopTimer();
    table.setModel (nullptr);
    deviceToggles.clear();
}

juce::Array<juce::MidiDeviceInfo> MidiPanel::availableDevices() const
{
    // An empty list when the controller has no lister, which shows the no-devices note.
    return controller.midiInputLister ? controller.midiInputLister() : juce::Array<juce::MidiDeviceInfo>();
}

// deviceToggles and deviceIds stay parallel by index; refreshDeviceStates and the timer's
// comparison rely on that.
void MidiPanel::rebuildDevices()
{
    deviceToggles.clear();
    deviceIds.clear();
    for (const auto& device : availableDevices())
    {
        auto* toggle = deviceToggles.add (new juce::ToggleButton (device.name));
        deviceIds.add (device.identifier);
        // The raw toggle pointer stays valid as long as the callback, since the toggle owns the
        // callback and deviceToggles owns the toggle.
        toggle->onClick = [this, toggle, id = device.identifier]
        {
            const auto enabled = toggle->getToggleState();
            controller.setMidiInputEnabled (id, enabled);
            if (enabled)
                controller.enabledMidiDevices.addIfNotAlreadyThere (id);
            else
                controller.enabledMidiDevices.removeString (id);
            controller.saveMidiSettings();
            refreshDeviceStates();  // a device that failed to open goes back off
        };
        addAndMakeVisible (toggle);
    }
    refreshDeviceStates();
    resized();
    repaint();
}

void MidiPanel::refreshDeviceStates()
{
    for (int i = 0; i < deviceToggles.size(); ++i)
        deviceToggles[i]->setToggleState (controller.isMidiInputOpen (deviceIds[i]), juce::dontSendNotification);
}

void MidiPanel::refreshMappings()
{
    // The copy is taken inside the lock and moved out after it, so updateContent and repaint never
    // run while the router is locked.
    std::vector<MidiMapping> copy;
    {
        const juce::SpinLock::ScopedLockType guard (controller.midiRouter.lock);
        copy = controller.midiRouter.mappings;
    }
    mappings = std::move (copy);
    table.updateContent();
    table.repaint();
}

// When the router's list has shrunk below the row, nothing is written; the timer then sees the
// copy differ and reloads it.
void MidiPanel::storeRow (int row)
{
    if (row < 0 || row >= static_cast<int> (mappings.size()))
        return;
    // Copied before locking so the lock covers only the router write.
    const auto mapping = mappings[static_cast<size_t> (row)];
    {
        auto& router = controller.midiRouter;
        const juce::SpinLock::ScopedLockType guard (router.lock);
        if (row < static_cast<int> (router.mappings.size()))
        {
            router.mappings[static_cast<size_t> (row)] = mapping;
            router.mappingsChanged();
        }
    }
    controller.saveMidiSettings();
}

// The table refresh is deferred because this runs from a delete cell's click, and refreshing now
// could delete that button while its callback is still running. The SafePointer drops the refresh
// if the panel is gone by then.
void MidiPanel::deleteRow (int row)
{
    {
        auto& router = controller.midiRouter;
        const juce::SpinLock::ScopedLockType guard (router.lock);
        if (row >= 0 && row < static_cast<int> (router.mappings.size()))
        {
            router.mappings.erase (router.mappings.begin() + row);
            router.mappingsChanged();
        }
    }
    controller.saveMidiSettings();
    juce::MessageManager::callAsync ([panel = juce::Component::SafePointer<MidiPanel> (this)]
    {
        if (panel != nullptr)
            panel->refreshMappings();
    });
}

int MidiPanel::getNumRows()
{
    return static_cast<int> (mappings.size());
}

// Selected rows get the accent at alpha 0x33; other rows alternate two shades by row parity.
void MidiPanel::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    if (selected)
        g.fillAll (Palette::accent.withAlpha (static_cast<juce::uint8> (0x33)));
    else
        g.fillAll ((row & 1) != 0 ? Palette::well.brighter (0.04f) : Palette::well);
}

// Only the source and target columns are drawn as text; columns 3 to 5 hold components.
void MidiPanel::paintCell (juce::Graphics& g, int row, int column, int width, int height, bool)
{
    if (row < 0 || row >= static_cast<int> (mappings.size()) || (column != 1 && column != 2))
        return;
    const auto& m = mappings[static_cast<size_t> (row)];
    g.setColour (Palette::text);
    drawFittedLines (g, column == 1 ? m.sourceText() : midiTargetName (m.target), textFont(), smallestTextHeight,
                     juce::Rectangle<int> (6, 0, std::max (width - 8, 0), height).toFloat(), juce::Justification::left);
}

// The table gives ownership of the returned component to the caller and hands back the old one
// here. For rows or columns that need none, the old component is deleted and null returned.
juce::Component* MidiPanel::refreshComponentForCell (int row, int column, bool, juce::Component* existing)
{
    if (row < 0 || row >= static_cast<int> (mappings.size()) || column < 3 || column > 5)
    {
        delete existing;
        return nullptr;
    }
    const auto& m = mappings[static_cast<size_t> (row)];
    // Reuses the existing cell when it is of the wanted class.
    const auto reuse = [&existing]<typename Cell>() -> Cell*
    {
        if (auto* cell = dynamic_cast<Cell*> (existing))
            return cell;
        delete existing;
        return new Cell();
    };
    if (column == 3)
    {
        auto* cell = reuse.template operator()<ModeCell>();
        cell->row = row;
        // The mode only applies to CC sources, so the box is disabled for any other source.
        cell->setEnabled (m.source == MidiSourceKind::Cc);
        cell->setSelectedId (static_cast<int> (m.mode) + 1, juce::dontSendNotification);
        cell->onChange = [this, cell]
        {
            // The callback reads cell->row when it fires, so a reused cell writes the row it shows
            // now rather than the row it was made for.
            if (cell->row < 0 || cell->row >= static_cast<int> (mappings.size()))
                return;
            // Item ids 1 to 4 become modes 0 to 3; the clamp keeps the cast inside the enum when
            // nothing is selected (id 0).
            mappings[static_cast<size_t> (cell->row)].mode = static_cast<MidiCcMode> (juce::jlimit (0, 3, cell->getSelectedId() - 1));
            storeRow (cell->row);
        };
        return cell;
    }
    if (column == 4)
    {
        auto* cell = reuse.template operator()<InvertCell>();
        cell->row = row;
        cell->setToggleState (m.invert, juce::dontSendNotification);
        cell->onClick = [this, cell]
        {
            if (cell->row < 0 || cell->row >= static_cast<int> (mappings.size()))
                return;
            mappings[static_cast<size_t> (cell->row)].invert = cell->getToggleState();
            storeRow (cell->row);
        };
        return cell;
    }
    auto* cell = reuse.template operator()<DeleteCell>();
    cell->row = row;
    cell->onClick = [this, cell]
    {
        if (cell->row < 0 || cell->row >= static_cast<int> (mappings.size()))
            return;
        deleteRow (cell->row);
    };
    return cell;
}

// The message text is read only when the activity count has moved, which saves the lock on quiet
// ticks.
void MidiPanel::timerCallback()
{
    const auto count = controller.midiActivityCount();
    if (count != lastMessageCount)
    {
        lastMessageCount = count;
        juce::String text;
        {
            const juce::SpinLock::ScopedLockType guard (controller.midiRouter.lock);
            text = controller.midiRouter.lastMessageText;
        }
        indicator.setText ("IN: " + text, juce::dontSendNotification);
    }
    if (identifiersOf (availableDevices()) != deviceIds)
        rebuildDevices();
    else
        refreshDeviceStates();

    std::vector<MidiMapping> copy;
    {
        const juce::SpinLock::ScopedLockType guard (controller.midiRouter.lock);
        copy = controller.midiRouter.mappings;
    }
    // The table updates only on a real difference, not on every 100 ms tick; edits made through
    // storeRow already match and cause no reload.
    if (copy != mappings)
        refreshMappings();
}

const char* const MidiPanel::noDevicesText = "No MIDI input devices found. Connect a controller - it appears here automatically.";
const char* const MidiPanel::mappingsCaption = "Mappings  -  right-click any knob, fader or button and choose MIDI Learn";

// The top 16 px of the section, or the whole section when it is shorter.
juce::Rectangle<int> MidiPanel::captionArea (juce::Rectangle<int> section) const noexcept
{
    return section.withHeight (std::min (section.getHeight(), 16));
}

// Starts at y 32, where the first toggle would sit, and is clipped to the inputs area so the note
// never spills into the settings.
juce::Rectangle<int> MidiPanel::noDevicesArea() const noexcept
{
    if (! deviceToggles.isEmpty())
        return {};
    return juce::Rectangle<int> (14, 32, inputsArea.getWidth(), 26).getIntersection (inputsArea);
}

void MidiPanel::paint (juce::Graphics& g)
{
    g.fillAll (Palette::panel);
    const auto caption = [this, &g] (const juce::String& text, juce::Rectangle<int> section)
    {
        drawSectionLabel (g, text, captionArea (section), juce::Justification::centredLeft);
    };
    caption ("MIDI inputs", inputsArea);
    caption ("Settings", settingsArea);
    caption (mappingsCaption, mappingsArea);
    if (deviceToggles.isEmpty())
    {
        g.setColour (Palette::textDim);
        drawFittedLines (g, noDevicesText, textFont(), smallestTextHeight, noDevicesArea().toFloat(), juce::Justification::left);
    }
}

// Sections take height in turn from r, so a short panel squeezes the last sections to zero, never
// below. At 620 px high with two devices, r starts at 592: inputs take 76, gaps 8 and 8, settings
// 88, the button 28 and its gap 6. That leaves 378 for the mappings, 360 of it for the table below
// its 18 px caption.
void MidiPanel::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto c = std::max (w - 28, 0);
    auto r = std::max (h - 28, 0);
    const auto take = [&r] (int wanted)
    {
        const auto got = std::max (std::min (r, wanted), 0);
        r -= got;
        return got;
    };

    // At least one row of height, so the no-devices note has room when there are no devices.
    inputsArea = { 14, 14, c, take (std::max (deviceToggles.size(), 1) * 26 + 24) };
    auto y = 32;
    for (auto* toggle : deviceToggles)
    {
        // Toggles past the inputs area's bottom get zero height instead of overlapping the
        // settings.
        const auto height = std::max (std::min (26, inputsArea.getBottom() - y), 0);
        toggle->setBounds (14, y, c, height);
        y += 26;
    }

    auto top = inputsArea.getBottom() + take (8);
    settingsArea = { 14, top, c, take (88) };
    const auto Y = settingsArea.getY();
    const auto knobWidth = std::min (c, 80);
    baseNote.setBounds (w - 14 - knobWidth, Y + 18, knobWidth, std::max (settingsArea.getHeight() - 18, 0));
    // The combos stay at most 260 wide and leave room for the knob on the right.
    const auto L = std::max (std::min (c - knobWidth, 260), 0);
    channelBox.setBounds (14, Y + 22, L, 28);
    jogBox.setBounds (14, Y + 56, L, 28);
    // x 294 sits just right of the widest combo (14 + 260 + 20); the 28 px label is centred in the
    // settings area below its caption.
    indicator.setBounds (294, Y + 18 + (settingsArea.getHeight() - 46) / 2, std::max (c - knobWidth - 290, 0), 28);

    top = settingsArea.getBottom() + take (8);
    const auto buttonHeight = take (28);
    const auto gap = take (6);
    const auto clearWidth = std::min (c, 200);
    // The button and its gap were taken from r before this line, so top + r + gap puts it just
    // below the mappings area.
    clearAll.setBounds (14 + c - clearWidth, top + r + gap, clearWidth, buttonHeight);
    mappingsArea = { 14, top, c, r };
    table.setBounds (14, top + std::min (18, r), c, std::max (r - 18, 0));
}
} // namespace qv
