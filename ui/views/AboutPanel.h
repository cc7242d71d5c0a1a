#pragma once

#include "app/AppController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qv
{
/** The About page over the whole main window. Message thread only. */
class AboutPanel : public juce::Component
{
public:
    explicit AboutPanel (AppController&);
    ~AboutPanel() override;

    std::function<void()> onUpdates;  // run by the updates button
    AppController& controller;
    juce::Image cardImage;  // the card at the display's scale; the owner clears it before showing
};

/** Opens the licence agreement: "EULA.txt" beside the executable, else the maker's page. Message thread. */
void openEula();
} // namespace qv
