#include "ui/views/MainComponent.h"

namespace qv
{
MainComponent::MainComponent (AppController& c, MidiLearnHost*, bool) : controller (c)
{
    setOpaque (true);
    setSize (1440, 900);
}

MainComponent::~MainComponent() = default;
void MainComponent::tickFrame() {}
void MainComponent::showAbout() {}
} // namespace qv
