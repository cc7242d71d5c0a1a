#pragma once

// Starts JUCE's GUI services for one test executable and shuts them down at the end, so the
// caches that text drawing fills (glyphs, faces) are released before the leak checks run.
// No display is needed: the tests paint into images only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace qv::test
{
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

/** Include in exactly one file of a test executable. */
inline ::testing::Environment* const juceGuiEnvironment = ::testing::AddGlobalTestEnvironment (new JuceGuiEnvironment);
} // namespace qv::test
