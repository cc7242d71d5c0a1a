#pragma once

#include "art/Version.h"
#include "installer/Engine.h"
#include "installer/program/CommandLine.h"
#include "installer/program/SetupComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qv::setup
{

/** The borderless window of window mode; it owns the wizard. Message thread. */
class SetupWindow : public juce::DocumentWindow
{
public:
    SetupWindow (Engine& engine, std::function<void()> onClose);
    void closeButtonPressed() override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }

    SetupComponent& wizard() { return *content; }

private:
    SetupComponent* content = nullptr;
    std::function<void()> quit;
};

/** The page scale of a snapshot: the "--scale" value, 1 when empty, limited to 0.5..4. */
float snapshotScale (const juce::String& value);

/** Renders the named page (unknown names keep the first page) at the scale into a PNG file,
    which replaces only a regular file (platform::replaceFileAtomically). How the write ended. */
platform::WriteResult writeSnapshot (Engine& engine, const juce::String& pageName, float scale, const juce::File& file);

/** What start-up decided. */
struct StartDecision
{
    bool quit = true;              // false: window mode
    int exitCode = 0;
    bool showUninstall = false;    // window mode opens on the uninstall page
    juce::String warning;          // a box to show before quitting (asynchronously)
};

/**
    The start-up roads in order: snapshot, administrator rights, the temporary copy, the silent
    run, the window. A snapshot or log that cannot be written is said on standard error and
    ends with exit code 1. Message thread.
*/
StartDecision decideStart (Engine& engine, const juce::StringArray& arguments, const SystemAccess& system);

/** The application object of "orvek Tornadisk Setup". */
class SetupApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "orvek Tornadisk Setup"; }
    const juce::String getApplicationVersion() override { return programVersion(); }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

private:
    std::unique_ptr<Engine> engine;
    std::unique_ptr<SetupWindow> window;
};

} // namespace qv::setup
