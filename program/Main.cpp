// The entry point of "orvek Tornadisk": JUCE creates the application object and runs the loop.

#include "ui/views/TornadiskApplication.h"

START_JUCE_APPLICATION (qv::TornadiskApplication)
