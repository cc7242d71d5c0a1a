#include "ui/views/DeliveryStrip.h"

namespace qv
{
DeliveryStrip::DeliveryStrip (AppController& c, MidiLearnHost*) : controller (c) {}
DeliveryStrip::~DeliveryStrip() = default;
void DeliveryStrip::tick() {}
} // namespace qv
