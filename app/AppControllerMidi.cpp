// MIDI: the router's output, MIDI learn, the MIDI inputs and the MIDI settings.

#include "app/AppController.h"

#include "app/Log.h"

#include <cmath>
#include <set>
#include <unordered_set>
#include <utility>

namespace qv
{
namespace
{
namespace keys
{
// Keys under which the MIDI state is stored in the settings file.
const char* const midiMappings = "midiMappings";
const char* const midiEnabledDevices = "midiEnabledDevices";
const char* const midiNoteChannel = "midiNoteChannel";
const char* const midiJogTicks = "midiJogTicks";
} // namespace keys

/** A whole-number setting clamped into its range; the default when missing or not a number. */
int readClampedSetting (const SettingsFile& settings, const char* key, int fallback, int lo, int hi)
{
    // A missing key gives the fallback, and a non-finite value also gives the fallback. A stored
    // 20.7 for the note channel, whose range is 0 to 16, becomes 16.
    const double x = settings.getDoubleValue (key, fallback);
    return std::isfinite (x) ? (int) juce::jlimit ((double) lo, (double) hi, x) : fallback;
}
} // namespace

// Duplicates and empty lines are skipped, and the text's order is kept. Every present input is
// kept, but at most maxRememberedMidiInputs absent ones. With a cap of 2, text "A,X,A,Y,Z" (one
// per line) and only A present gives A, X, Y: the second A is skipped and Z would be a third
// absent input.
juce::StringArray enabledMidiInputsFromText (const juce::String& text, const juce::StringArray& present)
{
    std::unordered_set<juce::String> seen;
    juce::StringArray enabled;
    int others = 0;

    for (const auto& identifier : juce::StringArray::fromLines (text))
    {
        if (identifier.isEmpty() || ! seen.insert (identifier).second)
            continue;

        const bool isPresent = present.contains (identifier);
        if (isPresent || others < maxRememberedMidiInputs)
        {
            enabled.add (identifier);
            others += isPresent ? 0 : 1;
        }
    }
    return enabled;
}

// Copies the root's attributes and at most maxRememberedMidiInputs distinct MIDIINPUT children,
// each reduced to its name and identifier. Other child elements are not copied.
std::unique_ptr<juce::XmlElement> boundedDeviceSetup (const juce::XmlElement& saved)
{
    auto bounded = std::make_unique<juce::XmlElement> (saved.getTagName());
    for (int i = 0; i < saved.getNumAttributes(); ++i)
        bounded->setAttribute (saved.getAttributeName (i), saved.getAttributeValue (i));

    std::set<std::pair<juce::String, juce::String>> seen;
    for (auto* input : saved.getChildWithTagNameIterator ("MIDIINPUT"))
    {
        // The loop stops once the cap is reached, so later entries are not looked at even when
        // they would be duplicates.
        if ((int) seen.size() == maxRememberedMidiInputs)
            break;

        const auto name = input->getStringAttribute ("name"), identifier = input->getStringAttribute ("identifier");
        // A pair of name and identifier seen before is skipped, so repeats do not use up the cap.
        if (seen.emplace (name, identifier).second)
        {
            auto* kept = bounded->createNewChildElement ("MIDIINPUT");
            kept->setAttribute ("name", name);
            kept->setAttribute ("identifier", identifier);
        }
    }
    return bounded;
}

//==============================================================================
// The router's output. The MIDI input thread calls these.

bool AppController::postCommand (const EngineCommand& command)
{
    // Called on the MIDI input thread; whether the engine accepted the command is passed back to
    // the router.
    return engine.host().post (command);
}

//==============================================================================
// MIDI learn. Message thread.

void AppController::beginLearn (MidiTarget target)
{
    // The router holds its own copy of the target, and the next control it sees is taken for it.
    learnTarget = target;
    midiRouter.setLearnTarget (target);
    setStatus (StatusKind::Info, "MIDI Learn: move a control on your MIDI device for \"" + midiTargetName (target)
                                     + "\"  (Esc cancels)");
}

void AppController::cancelLearn()
{
    // With nothing being learnt there is no status message.
    if (learnTarget.isNone())
        return;

    learnTarget = {};
    midiRouter.setLearnTarget ({});
    setStatus (StatusKind::Info, "MIDI Learn cancelled");
}

bool AppController::isLearning (MidiTarget target) const
{
    // A none target never counts as learning, even when learnTarget is none too.
    return ! learnTarget.isNone() && learnTarget == target;
}

void AppController::clearMapping (MidiTarget target)
{
    midiRouter.removeMappingsOf (target);
    saveMidiSettings();
    setStatus (StatusKind::Info, "MIDI mapping cleared: " + midiTargetName (target));
}

juce::String AppController::mappingSummary (MidiTarget target) const
{
    return midiRouter.mappingSummary (target);
}

void AppController::completeMidiLearn()
{
    // This is empty until the router has caught a control for the learn target, and then nothing
    // changes.
    const auto learnt = midiRouter.takeLearned();
    if (! learnt.has_value())
        return;

    midiRouter.addLearnedMapping (*learnt);
    learnTarget = {};
    saveMidiSettings();

    const auto source = learnt->sourceText();
    const auto name = midiTargetName (learnt->target);
    writeLog (LogLevel::info, "MIDI mapped: " + source + " -> " + name);

    auto status = "MIDI mapped: " + source + "  ->  " + name;
    // The mode is named only when it is not Absolute.
    if (learnt->mode != MidiCcMode::Absolute)
        status << "  (" << midiModeName (learnt->mode) << ")";
    setStatus (StatusKind::Info, status);
}

//==============================================================================
// MIDI inputs and settings. Message thread.

void AppController::setMidiInputEnabled (const juce::String& identifier, bool enabled)
{
    // When midiInputSwitch is set it takes the place of the device manager, and no device state is
    // recorded.
    if (midiInputSwitch)
    {
        midiInputSwitch (identifier, enabled);
        return;
    }

    // The device manager records its open device with the input: that is no choice of device.
    takeAudioWindowChoice();
    deviceManager.setMidiInputDeviceEnabled (identifier, enabled);
    sawDeviceState();
}

bool AppController::isMidiInputOpen (const juce::String& identifier) const
{
    // This uses the same override as setMidiInputEnabled, so the two answer from the same source.
    if (midiInputOpen)
        return midiInputOpen (identifier);
    return deviceManager.isMidiInputDeviceEnabled (identifier);
}

void AppController::initialiseMidi()
{
    std::vector<MidiMapping> mappings;
    // Without stored mappings the router gets an empty list.
    if (const auto xml = storedXml (keys::midiMappings))
        mappings = mappingsFromValueTree (juce::ValueTree::fromXml (*xml));
    midiRouter.setMappings (std::move (mappings));

    // Note channel lies in 0 to 16 with a default of 0. Jog ticks lie in 16 to 4096.
    midiRouter.noteChannel = readClampedSetting (*settings, keys::midiNoteChannel, 0, 0, 16);
    midiRouter.jogTicks = readClampedSetting (*settings, keys::midiJogTicks, MidiRouter::defaultJogTicks, 16, 4096);

    const auto inputs = midiInputLister();
    juce::StringArray present;
    for (const auto& input : inputs)
        present.add (input.identifier);

    // First start depends on the key being absent, not empty: a stored empty value means every
    // input was switched off, and that choice is kept.
    const bool firstStart = ! settings->containsKey (keys::midiEnabledDevices);
    const auto text = settings->getValue (keys::midiEnabledDevices);
    enabledMidiDevices = enabledMidiInputsFromText (text, present);

    // A value naming inputs over and over, or more inputs long gone than kept, is cut down once
    // and for all: the shorter list replaces it in the settings.
    int named = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        named += line.isNotEmpty() ? 1 : 0;
    // For example, five named lines of which three are kept gives two ignored. The count covers
    // duplicates and absent inputs beyond the cap.
    if (const int ignored = named - enabledMidiDevices.size(); ignored > 0)
    {
        writeLog (LogLevel::warning, "MIDI settings: " + juce::String (ignored) + " enabled inputs ignored (named twice, or past "
                                         + juce::String (maxRememberedMidiInputs) + " inputs not present)");
        if (persistent)
            settings->setValue (keys::midiEnabledDevices, enabledMidiDevices.joinIntoString ("\n"));
    }

    for (const auto& input : inputs)
    {
        knownMidiDevices.add (input.identifier);
        // On first start every input present is enabled and added to the remembered list.
        if (firstStart && ! enabledMidiDevices.contains (input.identifier))
            enabledMidiDevices.add (input.identifier);

        if (enabledMidiDevices.contains (input.identifier))
        {
            setMidiInputEnabled (input.identifier, true);
            writeLog (LogLevel::info, "MIDI input enabled: " + input.name);
        }
    }

    // An empty identifier registers the router for all enabled inputs.
    deviceManager.addMidiInputDeviceCallback ({}, &midiRouter);
    // The watcher reports device changes to onMidiDevicesChanged and lists inputs with the same
    // lister.
    midiDeviceConnection = std::make_unique<platform::MidiDeviceWatcher> ([this] { onMidiDevicesChanged(); },
                                                                          midiInputLister);
}

void AppController::onMidiDevicesChanged()
{
    const auto inputs = midiInputLister();
    juce::StringArray available;
    for (const auto& input : inputs)
        available.add (input.identifier);

    for (const auto& input : inputs)
    {
        // Only inputs that were not in the list before are handled here.
        if (knownMidiDevices.contains (input.identifier))
            continue;

        writeLog (LogLevel::info, "MIDI device connected: " + input.name);
        if (enabledMidiDevices.contains (input.identifier))
        {
            // Switching the input off and then on reopens a remembered input after it has
            // reconnected.
            setMidiInputEnabled (input.identifier, false);
            setMidiInputEnabled (input.identifier, true);
            setStatus (StatusKind::Info, "MIDI device reconnected: " + input.name);
        }
    }

    for (const auto& identifier : knownMidiDevices)
        if (! available.contains (identifier))
            writeLog (LogLevel::warning, "MIDI device disconnected: " + identifier);

    // The known list becomes the current one, so a device that leaves and comes back counts as new
    // again.
    knownMidiDevices = available;
    notifyChanged();
}

void AppController::saveMidiSettings()
{
    // Without persistence nothing is written, so learnt mappings and enabled inputs last only for
    // this run.
    if (! persistent)
        return;

    settings->setValue (keys::midiMappings, mappingsToValueTree (midiRouter.copyMappings()).createXml().get());
    settings->setValue (keys::midiEnabledDevices, enabledMidiDevices.joinIntoString ("\n"));
    // noteChannel and jogTicks are atomics, so their current values are loaded for storage.
    settings->setValue (keys::midiNoteChannel, midiRouter.noteChannel.load());
    settings->setValue (keys::midiJogTicks, midiRouter.jogTicks.load());
    settings->saveIfNeeded();
}

void AppController::stopMidi()
{
    // After this no MIDI input thread reaches the router, which goes before the device manager.
    midiDeviceConnection.reset();
    // The router is removed only after the watcher is gone, so no device change can switch inputs
    // back on during shutdown.
    deviceManager.removeMidiInputDeviceCallback ({}, &midiRouter);
}
} // namespace qv
