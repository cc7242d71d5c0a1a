#pragma once

#include "app/AppController.h"
#include "app/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace qv
{
/** The preset menu's fixed item ids; the presets follow them (presetMenuId). */
namespace PresetMenuId
{
inline constexpr int save = 1;
inline constexpr int openFolder = 2;
inline constexpr int firstPreset = 3;
} // namespace PresetMenuId

/** The menu id of the preset at index in the list: firstPreset + index, so no preset ever takes
    a fixed item's id however long the list is; 0 (no item) when the id would not fit an int. Pure. */
int presetMenuId (size_t index) noexcept;

/** The list index a menu id stands for; nothing for the fixed items, 0 and below. Pure. */
std::optional<size_t> presetIndexOfMenuId (int id) noexcept;

/** Loads one preset into the controller's parameters and session, then notifies and reports
    "Preset: category / name". On any failure reports the error and changes nothing. Message thread. */
bool loadPreset (AppController& controller, const PresetEntry& entry);

/** Writes the current preset parameters and session as a user preset in the category's folder
    of the presets folder and reports the outcome; false (with the error status) when nothing was
    written. The file is named after the preset (presetFileFor); a preset of another name is never
    replaced. Message thread. */
bool savePreset (AppController& controller, const juce::String& name, const juce::String& category, bool includeSeed);

/** Where a preset of this name is saved in folder: the file named after it (the name made a
    legal file name with room for the extension, "Hook.qvpreset") when it is free or holds the
    preset of this very name; otherwise, while that file keeps another preset (another name that
    makes the same file name, as "Hook?" and "Hook" do, or one that does not load), the first of
    "Hook (2).qvpreset", "Hook (3).qvpreset" ... that is free or holds this name. A symbolic link
    counts as the file it leads to (the preset is saved through it); one that leads to no file is
    taken as free, so the save there says why it cannot write. None when the name cleans to
    nothing or every such file is taken. Message thread. */
juce::File presetFileFor (const juce::File& folder, const juce::String& name);

/** The preset document of the controller's current values. */
std::unique_ptr<juce::XmlElement> makePresetDocument (const AppController& controller, const juce::String& name,
                                                      const juce::String& category, bool includeSeed);

/** The menu for a preset list: factory presets by category, the user's, save and open folder. */
juce::PopupMenu buildPresetMenu (const std::vector<PresetEntry>& list);

/** What a choice of the menu does; nothing when the anchor is gone or the result is 0. Message thread. */
void handlePresetMenuResult (juce::Component* anchor, AppController& controller,
                             const std::vector<PresetEntry>& list, int result);

/** Builds the preset menu anew and shows it at the anchor; returns at once. Message thread. */
void showPresetMenu (juce::Component& anchor, AppController& controller);

/** The modal "Save preset" dialog; returns at once, saves on Save or Return. Message thread. */
void showSavePresetDialog (juce::Component& anchor, AppController& controller);
} // namespace qv
