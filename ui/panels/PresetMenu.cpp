/*
 * Reads, writes and offers scratch presets as XML documents under one root tag. loadPreset takes a
 * factory preset from the embedded resources or a user preset from a file, copies each known
 * preset parameter and the session's random dimensions and seed into the controller, then notifies
 * once. savePreset builds the same document from the controller, picks a file that holds no preset
 * of another name, checks that the text would load back, and only then replaces the file. The
 * popup menu gives each list entry an id after the fixed save and open-folder ids, and its
 * callback keeps a copy of that list, so a chosen id resolves to the entry the menu showed.
 */
#include "ui/panels/PresetMenu.h"

#include "app/EmbeddedResources.h"
#include "engine/ParamTable.h"
#include "platform/AlertBoxes.h"
#include "platform/Files.h"
#include "platform/Opener.h"
#include "platform/RegularFile.h"
#include "platform/SafeDocument.h"

#include <cerrno>
#include <limits>
#include <map>
#include <string>
#include <sys/stat.h>

namespace qv
{
namespace
{
// Reading, the refusal check before a save, and makePresetDocument all use this tag; a document
// with any other root is rejected.
const juce::Identifier rootTag { "QVTornadiskPreset" };
// Its UTF-8 byte count is held back when a preset name is cut to fit a file name, so the extension
// is never cut off.
const juce::String presetExtension (".qvpreset");

/** The preset's document: a user preset only from a regular file of at most
    maximumPresetFileBytes, every text checked and parsed from memory (platform/SafeDocument.h),
    so a DOCTYPE naming other files reads nothing. */
std::unique_ptr<juce::XmlElement> readPresetDocument (const PresetEntry& entry)
{
    std::unique_ptr<juce::XmlElement> root;

    if (entry.factory)
    {
        // A factory preset's name must match an embedded resource; an unknown name gives null and
        // loadPreset reports the error.
        int size = 0;
        const auto* data = EmbeddedResources::getNamedResource (entry.resourceName.toRawUTF8(), size);
        if (data == nullptr)
            return nullptr;
        // A negative size is read as text up to its terminator; otherwise exactly size bytes are
        // decoded.
        root = platform::parseXmlText (size < 0 ? juce::String::fromUTF8 (data) : juce::String::fromUTF8 (data, size));
    }
    else
    {
        // Only the parsed element is kept, so any read failure, including a file over the size
        // limit, shows here as null.
        root = platform::readXmlDocument (entry.file, maximumPresetFileBytes).xml;
    }

    if (root == nullptr || ! root->hasTagName (rootTag.toString()))
        return nullptr;
    return root;
}

// Linear search over the parameter table; -1 when no parameter has this id, which loadPreset
// skips.
int paramIndexOf (const juce::String& idText)
{
    for (int i = 0; i < paramCount; ++i)
        if (idText == paramTable()[i].idText)
            return i;
    return -1;
}

// Lower-case hex, e.g. seed 255 gives "ff"; loadPreset reads it back with getHexValue32. The cast
// to a 64-bit value keeps seeds at or above 2^31 from printing as negative numbers.
juce::String presetSeedText (std::uint32_t seed)
{
    return juce::String::toHexString ((juce::int64) seed).toLowerCase();
}
} // namespace

//==============================================================================
bool loadPreset (AppController& controller, const PresetEntry& entry)
{
    // Nothing is changed on the controller before the document has been read and its root checked.
    const auto document = readPresetDocument (entry);
    if (document == nullptr)
    {
        controller.setStatus (StatusKind::Error, "Could not read the preset \"" + entry.name + "\".");
        return false;
    }

    const auto tree = juce::ValueTree::fromXml (*document);

    // ValueTree::fromXml turns each attribute of the Parameters element into a property named by
    // the parameter id. Ids of no parameter and parameters that are not preset parameters are
    // skipped, so a preset never touches anything else.
    if (const auto parameters = tree.getChildWithName ("Parameters"); parameters.isValid())
    {
        for (int i = 0; i < parameters.getNumProperties(); ++i)
        {
            const auto name = parameters.getPropertyName (i);
            const auto index = paramIndexOf (name.toString());
            if (index < 0 || ! isPresetParameter (index))
                continue;

            // Text that is not a number gives 0 from getDoubleValue, which is then set as the
            // value.
            const auto value = parameters[name].toString().getDoubleValue();
            controller.parameters().set (static_cast<ParamId> (index), (float) value);
        }
    }

    if (const auto session = tree.getChildWithName ("Session"); session.isValid())
    {
        if (session.hasProperty ("randomDimensions"))
        {
            // Only the low 16 bits are kept, one per random dimension; e.g. "65537" leaves 1.
            const auto v = session["randomDimensions"].toString().getLargeIntValue();
            controller.randomDimensions = (std::uint32_t) (v & 0xffff);
        }

        if (session.hasProperty ("seed"))
        {
            // The lock is taken only from a preset that carries a seed; a seed of 0 keeps the
            // current seed.
            const auto v = (std::uint32_t) session["seed"].toString().getHexValue32();
            controller.seedLocked = readBool (session, "seedLocked", false);
            if (v != 0)
                controller.setSeed (v, false);
        }
    }

    // One notification after all values are set, so listeners see the preset as a whole.
    controller.notifyChanged();
    controller.setStatus (StatusKind::Info, "Preset: " + entry.category + " / " + entry.name);
    return true;
}

std::unique_ptr<juce::XmlElement> makePresetDocument (const AppController& controller, const juce::String& name,
                                                      const juce::String& category, bool includeSeed)
{
    // Each part written here is what loadPreset reads: the root tag, parameters as attributes of
    // Parameters, and the session values.
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("formatVersion", 1);
    root->setAttribute ("name", name.trim());
    root->setAttribute ("category", category);

    auto* parameters = root->createNewChildElement ("Parameters");
    for (int i = 0; i < paramCount; ++i)
        if (isPresetParameter (i))
            parameters->setAttribute (paramTable()[i].idText, (double) controller.parameters().get (static_cast<ParamId> (i)));

    auto* session = root->createNewChildElement ("Session");
    // Written in decimal, matching getLargeIntValue on load.
    session->setAttribute ("randomDimensions", juce::String ((juce::uint64) controller.randomDimensions));
    // A preset saved without a seed leaves the loaded session's seed and lock as they are.
    if (includeSeed)
    {
        session->setAttribute ("seed", presetSeedText (controller.seed));
        session->setAttribute ("seedLocked", controller.seedLocked ? "1" : "0");
    }
    return root;
}

namespace
{
/** Why loadPreset would refuse a user preset of this text; empty when it loads. */
juce::String presetTextRefusal (const juce::String& text)
{
    // The size check comes first, so text over the limit is never parsed; then the same parse and
    // root-tag check readPresetDocument makes.
    if (auto tooLarge = platform::tooLargeToReadBack ("the preset", (juce::int64) text.getNumBytesAsUTF8(),
                                                      maximumPresetFileBytes, "a preset file");
        tooLarge.isNotEmpty())
        return tooLarge;

    const auto root = platform::parseXmlText (text);
    if (root == nullptr || ! root->hasTagName (rootTag.toString()))
        return "its text would be refused when the preset is loaded";

    return {};
}
} // namespace

juce::File presetFileFor (const juce::File& folder, const juce::String& name)
{
    const auto trimmed = name.trim();
    const auto extensionBytes = (size_t) presetExtension.getNumBytesAsUTF8();
    // The base name is made legal with room for the extension; a name that cleans to nothing gives
    // no file.
    const auto base = platform::legalFileName (trimmed, extensionBytes);
    if (base.isEmpty())
        return {};

    // Far more than a folder of presets holds: the search ends whatever the folder holds.
    constexpr int mostNumbers = 10000;
    for (int number = 1; number <= mostNumbers; ++number)
    {
        // The first try has no suffix; number 3 gives " (3)".
        const auto suffix = number == 1 ? juce::String() : " (" + juce::String (number) + ")";
        // The base is cut to the longest file name less the extension and suffix bytes, so "Hook
        // (12).qvpreset" always fits whole.
        const auto room = extensionBytes + (size_t) suffix.getNumBytesAsUTF8();
        const auto file = platform::childFile (folder, platform::utf8Prefix (base, platform::longestFileNameBytes - room)
                                                           + suffix + presetExtension);

        struct stat info {};
        // lstat does not follow a link, so a missing name is free; any other failure falls through
        // to the checks below.
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
            return file;
        // A link at the name is the user's preset kept elsewhere: saved through it when it leads
        // to this preset, and when it leads to no file the write there says why.
        const bool regular = platform::isRegularFile (file);
        if (S_ISLNK (info.st_mode) && ! regular)
            return file;
        // A regular file is reused only when its stored name equals the trimmed name; otherwise
        // the loop tries the next number.
        if (regular && storedPresetName (file) == trimmed)
            return file;
    }
    return {};
}

bool savePreset (AppController& controller, const juce::String& name, const juce::String& category, bool includeSeed)
{
    // Same cleaning as presetFileFor without extension room, so a name of only illegal characters
    // or spaces is refused before any folder is made.
    if (platform::legalFileName (name.trim(), 0).isEmpty())
    {
        controller.setStatus (StatusKind::Error, "Please enter a preset name.");
        return false;
    }

    // An empty category is stored under "User"; the category too is made a legal folder name.
    const auto folder = platform::childFile (controller.presetsFolder,
                                             platform::legalFileName (category.isEmpty() ? juce::String ("User") : category, 0));
    // isDirectory also fails when a plain file already sits at the folder's path.
    if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
    {
        controller.setStatus (StatusKind::Error, "Cannot create " + folder.getFullPathName());
        return false;
    }

    const auto file = presetFileFor (folder, name);
    if (file == juce::File())
    {
        controller.setStatus (StatusKind::Error, "Cannot save the preset \"" + name.trim() + "\": every file name for it in "
                                                     + folder.getFullPathName() + " holds another preset");
        return false;
    }

    // The text is built once and the same text is both checked and written.
    const auto text = makePresetDocument (controller, name, category, includeSeed)->toString();

    // What loadPreset would refuse is never written: the preset there stays as it was.
    if (const auto refusal = presetTextRefusal (text); refusal.isNotEmpty())
    {
        controller.setStatus (StatusKind::Error, "Cannot write " + file.getFullPathName() + ": " + refusal);
        return false;
    }

    // The old file is replaced only when the whole new text is written, so a failed write leaves
    // the earlier preset readable.
    if (const auto written = platform::replaceFileAtomically (file, text, platform::newFileMode); ! written)
    {
        controller.setStatus (StatusKind::Error, "Cannot write " + file.getFullPathName() + ": "
                                                     + platform::writeErrorText (written));
        return false;
    }

    controller.setStatus (StatusKind::Info, "Preset saved: " + category + " / " + name);
    return true;
}

//==============================================================================
int presetMenuId (size_t index) noexcept
{
    // room is the largest index whose id still fits an int; e.g. index 0 gives id 3, and an index
    // past room gives 0.
    constexpr auto room = (size_t) (std::numeric_limits<int>::max() - PresetMenuId::firstPreset);
    return index <= room ? PresetMenuId::firstPreset + (int) index : 0;
}

std::optional<size_t> presetIndexOfMenuId (int id) noexcept
{
    if (id < PresetMenuId::firstPreset)
        return std::nullopt;
    // Inverse of presetMenuId: id 3 gives index 0; ids 1 and 2 and anything below give nothing.
    return (size_t) (id - PresetMenuId::firstPreset);
}

juce::PopupMenu buildPresetMenu (const std::vector<PresetEntry>& list)
{
    // Keys compare as UTF-8 bytes.
    std::map<std::string, juce::PopupMenu> factory, user;
    // Ids follow list order, so a menu result maps straight back to list[index]; the loop stops at
    // the first index with no id.
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto id = presetMenuId (i);
        if (id == 0)
            break;

        const auto& entry = list[i];
        auto& menus = entry.factory ? factory : user;
        menus[entry.category.toStdString()].addItem (id, entry.name, true, false);
    }

    juce::PopupMenu menu;
    menu.addSectionHeader ("Factory presets");
    // Factory submenus appear in presetCategories order and only for categories it names; user
    // submenus follow the map's byte order.
    for (const auto& category : presetCategories())
        if (const auto it = factory.find (category.toStdString()); it != factory.end())
            menu.addSubMenu (category, it->second);

    if (! user.empty())
    {
        menu.addSectionHeader ("My presets");
        for (const auto& [category, sub] : user)
            menu.addSubMenu (juce::String::fromUTF8 (category.c_str()), sub);
    }

    menu.addSeparator();
    menu.addItem (PresetMenuId::save, "Save current settings as preset...");
    menu.addItem (PresetMenuId::openFolder, "Open my presets folder");
    return menu;
}

void handlePresetMenuResult (juce::Component* anchor, AppController& controller,
                             const std::vector<PresetEntry>& list, int result)
{
    // A result of 0 is a dismissed menu.
    if (result <= 0 || anchor == nullptr)
        return;

    if (result == PresetMenuId::save)
    {
        showSavePresetDialog (*anchor, controller);
        return;
    }

    if (result == PresetMenuId::openFolder)
    {
        platform::openFolderCreating (controller.presetsFolder);
        return;
    }

    // The index is checked against the list the menu was built from.
    if (const auto index = presetIndexOfMenuId (result); index && *index < list.size())
        loadPreset (controller, list[*index]);
}

void showPresetMenu (juce::Component& anchor, AppController& controller)
{
    // The list is moved into the callback, so the result indexes the same entries the menu showed
    // even if the folder changes while the menu is open.
    auto list = listPresets (controller.presetsFolder);
    auto menu = buildPresetMenu (list);

    // The SafePointer turns null if the anchor is deleted before a choice, and
    // handlePresetMenuResult then does nothing.
    juce::Component::SafePointer<juce::Component> safe (&anchor);
    auto* c = &controller;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor),
                        [safe, c, list = std::move (list)] (int result)
                        {
                            handlePresetMenuResult (safe.getComponent(), *c, list, result);
                        });
}

void showSavePresetDialog (juce::Component& anchor, AppController& controller)
{
    auto* window = new juce::AlertWindow ("Save preset", "Stores the scratch and slicer settings (no file paths).",
                                          juce::MessageBoxIconType::NoIcon, &anchor);
    window->addTextEditor ("name", "My Preset", "Name", false);

    // "User" is index 0; the callback captures this same array, so a selected index maps back to
    // its name.
    juce::StringArray categories { "User" };
    categories.addArray (presetCategories());
    window->addComboBox ("category", categories, "Category");
    window->addComboBox ("seed", { "Without seed (randomise freshly)", "Include the current seed" }, "Seed");
    window->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    platform::focusTextBoxesFirst (*window);  // the name takes the keys typed

    auto* c = &controller;
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    platform::showAlertBox (window, &anchor, [safeWindow, c, categories] (int result)
    {
        // Result 1 is Save or Return; Cancel, Escape or a window already gone saves nothing.
        if (result != 1 || safeWindow == nullptr)
            return;

        const auto raw = safeWindow->getTextEditorContents ("name");
        const auto categoryIndex = safeWindow->getComboBoxComponent ("category")->getSelectedItemIndex();
        // With no item selected the index is -1, and StringArray gives an empty string, which
        // savePreset stores under "User".
        const auto category = categories[categoryIndex];
        // Index 1 is "Include the current seed".
        const auto includeSeed = safeWindow->getComboBoxComponent ("seed")->getSelectedItemIndex() == 1;
        savePreset (*c, raw, category, includeSeed);
    });
}
} // namespace qv
