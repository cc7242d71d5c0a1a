#pragma once

// The per-frame interface lives with the mode panels, the lowest library that has views.
#include "ui/panels/Animated.h"
