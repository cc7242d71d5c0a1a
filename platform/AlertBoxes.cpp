#include "platform/AlertBoxes.h"

namespace qv::platform
{
void focusTextBoxesFirst (juce::AlertWindow& box)
{
    for (auto* child : box.getChildren())
        if (auto* text = dynamic_cast<juce::TextEditor*> (child))
            text->setExplicitFocusOrder (1);
}
} // namespace qv::platform
