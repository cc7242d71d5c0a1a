/*
 * Wraps the framework's audio device selector for the AUDIO window and reroutes its output list.
 * After each base layout it searches the component tree for the combo box whose last item has id
 * -1 and, once per new list, sets its onChange so picks go to the controller. The controller's
 * error text, if any, appears in an alert tied to this panel.
 */
#include "ui/views/AudioSettingsPanel.h"

#include "platform/AlertBoxes.h"

#include <functional>

namespace qv
{
namespace
{
/** Calls visit for every descendant of the component, depth first; stops at the first true. */
bool anyDescendant (const juce::Component& component, const std::function<bool (juce::Component&)>& visit)
{
    // Each child is tested before its own children; the first true ends the walk, so the first
    // match in tree order wins.
    for (auto* child : component.getChildren())
        if (visit (*child) || anyDescendant (*child, visit))
            return true;
    return false;
}
} // namespace

AudioSettingsPanel::AudioSettingsPanel (AppController& c)
    : juce::AudioDeviceSelectorComponent (c.deviceManager, 0, 0, 2, 4, false, false, true, false),
      controller (c)
{
    setSize (520, 420);
}

void AudioSettingsPanel::resized()
{
    // The base layout comes first because it can rebuild the lists; routing afterwards finds the
    // current one.
    juce::AudioDeviceSelectorComponent::resized();
    routeOutputPicks();
}

juce::ComboBox* AudioSettingsPanel::outputList() const
{
    juce::ComboBox* found = nullptr;
    anyDescendant (*this, [&found] (juce::Component& c)
    {
        auto* box = dynamic_cast<juce::ComboBox*> (&c);
        // Recognised by its last item having id -1.
        if (box != nullptr && box->getNumItems() > 0 && box->getItemId (box->getNumItems() - 1) == -1)
            found = box;
        return found != nullptr;
    });
    return found;
}

void AudioSettingsPanel::routeOutputPicks()
{
    // The framework makes the list once for each device type shown.
    auto* list = outputList();
    // The safe pointer goes null when its list is deleted, so a rebuilt list counts as new and is
    // routed once.
    if (list == nullptr || list == routedList.getComponent())
        return;

    routedList = list;
    // Assigning onChange replaces the handler the framework set on this list.
    list->onChange = [this, list] { pickOutput (*list); };
}

void AudioSettingsPanel::pickOutput (juce::ComboBox& list)
{
    // The id -1 item means no output and passes an empty name; any other pick passes the item's
    // text.
    const auto error = controller.chooseAudioOutput (list.getSelectedId() < 0 ? juce::String() : list.getText());
    controller.deviceManager.sendChangeMessage();  // the window shows what runs now, whatever came of the pick
    // An alert only when the controller reports an error.
    if (error.isNotEmpty())
        platform::showAlertBox (juce::MessageBoxOptions()
                                    .withIconType (juce::MessageBoxIconType::WarningIcon)
                                    .withTitle ("Error when trying to open audio device!")
                                    .withMessage (error)
                                    .withButton ("OK")
                                    .withAssociatedComponent (this));
}

} // namespace qv
