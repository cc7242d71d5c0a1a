#include "ui/panels/ScratchPanel.h"

namespace qv
{
ScratchPanel::ScratchPanel (AppController& c, MidiLearnHost*) : controller (c) {}
ScratchPanel::~ScratchPanel() = default;
void ScratchPanel::tick() {}
} // namespace qv
