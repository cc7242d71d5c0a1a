/*
 * Starts the program with SetupApp as its JUCE application object.
 */
#include "installer/program/SetupApp.h"

START_JUCE_APPLICATION (qv::setup::SetupApp)
