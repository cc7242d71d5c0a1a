#include "ui/panels/AutoPanel.h"

namespace qv
{
AutoPanel::AutoPanel (AppController& c, MidiLearnHost*) : controller (c) {}
AutoPanel::~AutoPanel() = default;
void AutoPanel::tick() {}
} // namespace qv
