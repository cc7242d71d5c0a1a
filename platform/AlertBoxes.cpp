/*
 * Shows alert windows asynchronously over a chosen component and moves their text boxes to the
 * front of keyboard focus.
 */
#include "platform/AlertBoxes.h"

#include "platform/WindowOwner.h"

namespace qv::platform
{
void focusTextBoxesFirst (juce::AlertWindow& box)
{
    // Checks only direct children; an explicit order of 1 puts each text box ahead of children
    // left at the default order in keyboard traversal.
    for (auto* child : box.getChildren())
        if (auto* text = dynamic_cast<juce::TextEditor*> (child))
            text->setExplicitFocusOrder (1);
}

void showAlertBox (const juce::MessageBoxOptions& options, std::function<void (int result)> onAnswer)
{
    // As the framework's showAsync makes its box: the associated component's look and feel.
    auto* over = options.getAssociatedComponent();
    // The box comes from the associated component's look and feel, or from the default one when
    // there is none.
    auto& look = over != nullptr ? over->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    auto* box = look.createAlertWindow (options.getTitle(), options.getMessage(), options.getButtonText (0),
                                        options.getButtonText (1), options.getButtonText (2), options.getIconType(),
                                        options.getNumButtons(), over);
    jassert (box != nullptr);
    if (box != nullptr)
        showAlertBox (box, over, std::move (onAnswer));
}

void showAlertBox (juce::AlertWindow* box, juce::Component* openedOver, std::function<void (int result)> onAnswer)
{
    setWindowOwner (*box, openedOver);
    // The box runs modally, is deleted when dismissed, and passes its result to onAnswer when one
    // was given.
    box->enterModalState (true, onAnswer != nullptr ? juce::ModalCallbackFunction::create (std::move (onAnswer)) : nullptr, true);
}
} // namespace qv::platform
