#pragma once

#include "app/AppController.h"

#include <memory>

namespace qv::test
{
/** A controller that writes nothing and whose timer the caller runs by hand. */
inline std::unique_ptr<AppController> quietController()
{
    auto c = std::make_unique<AppController>();
    c->persistent = false;
    c->stopTimer();
    return c;
}
} // namespace qv::test
