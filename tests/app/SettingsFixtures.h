#pragma once

// A settings file as the program leaves it, for the tests of reading it back.

#include "ProjectFixtures.h"
#include "app/MidiMapping.h"
#include "support/TempFolder.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

namespace qv::test
{
/** The text of a settings file as the program leaves it: plain values, the audio device and the
    MIDI mappings, which the framework stores as elements. */
inline juce::String typicalSettingsText()
{
    const TempFolder temp;
    const auto file = temp / "Tornadisk.settings";
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile settings (file, options);
        settings.setValue ("recordLookA", "6,2");
        settings.setValue ("uiScale", "1.2");
        settings.setValue ("exportFolder", "/home/user/Music/Exports & Takes");
        settings.setValue ("midiEnabledDevices", "hw:1\nhw:2");
        settings.setValue ("midiNoteChannel", 3);
        settings.setValue ("renderFormat", 2);

        juce::XmlElement device ("DEVICESETUP");
        device.setAttribute ("deviceType", "ALSA");
        device.setAttribute ("audioOutputDeviceName", "Built-in Audio Analog Stereo");
        device.setAttribute ("audioDeviceRate", 48000.0);
        device.setAttribute ("audioDeviceBufferSize", 256);
        device.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "hw:1");
        settings.setValue ("audioDevice", &device);

        settings.setValue ("midiMappings", mappingsToValueTree (manyMappings (12, 0)).toXmlString());
        EXPECT_TRUE (settings.save());
    }
    return file.loadFileAsString();
}
} // namespace qv::test
