#include "ui/views/AboutPanel.h"

namespace qv
{
AboutPanel::AboutPanel (AppController& c) : controller (c) {}
AboutPanel::~AboutPanel() = default;
} // namespace qv
