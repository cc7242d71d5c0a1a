#pragma once

#include "app/AppController.h"
#include "ui/views/MainComponent.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>

namespace qv
{
/** The headless runner's command line, read once. Option values are the argument after the
    option's first occurrence (quotes removed, "" when it is last); names match exactly. */
struct RunnerOptions
{
    bool exportMode = false;          // "--export" given (wins over "--snapshot")
    juce::File output;                // the PNG, or the export folder; the working folder for ""
    std::optional<double> advanceSeconds = 0.0;  // "--advance": its leading number clamped to 0..maxAdvanceSeconds,
                                                 // 0 when absent or ""; nothing when no finite number leads it
    bool playPattern = false;         // "--pattern"
    bool autoMode = false;            // "--auto"
    bool showAbout = false;           // "--about"
    bool stem = false;                // "--stem"
    bool dual = false;                // "--dual"
    int updateStage = -1;             // "--update-stage": the update card's state from 10 up; -1 none
    juce::String family, seed, format, style, routing, amount;  // "" when absent; format lower-case
    int autoBars = 8;                 // "--bars" when above 0, at most 256; else 8
    std::optional<juce::Point<int>> size;          // "--size WxH" with both sides in 1..8192
    std::optional<juce::Point<int>> lookA, lookB;  // "--look-a"/"--look-b" "vinyl,label"
    std::optional<AppMode> mode;                   // "--mode" scratch, slicer, auto or fx
    juce::File load, loadB;           // "--load"/"--load-b"; empty when absent or ""
};

/** Reads the runner's options; paths are taken relative to workingFolder. Pure but for the
    working folder. */
RunnerOptions parseRunnerOptions (const juce::StringArray& arguments, const juce::File& workingFolder);

/** A decimal number read like C atol: leading blanks, a sign, digits; 0 when there are none. */
juce::int64 leadingDecimal (const juce::String& text);

/** The largest side "--size" accepts; larger or non-positive sides keep the default size. */
inline constexpr int maxSnapshotSide = 8192;

/** The most bars an AUTO render takes. */
inline constexpr int maxAutoBars = 256;

/** The longest a snapshot advances the engine before it draws, in seconds. */
inline constexpr double maxAdvanceSeconds = 300.0;

/**
    Runs the program without a window: draws the main component into a PNG ("--snapshot"), or
    renders and exports audio through the normal export path ("--export"). It owns its own
    controller (not persistent: no settings, no "session.lock") and main component (not
    interactive). The result goes to the standard output (success) or error (failure) as one
    line, and finish receives the exit code. Message thread.
*/
class SnapshotRunner : public juce::Timer
{
public:
    SnapshotRunner (const juce::StringArray& arguments, std::function<void (int exitCode)> finish);
    ~SnapshotRunner() override;

    void timerCallback() override;

    std::unique_ptr<AppController> controller;
    std::unique_ptr<MainComponent> mainComponent;
    RunnerOptions options;
    bool exportStarted = false;
    int elapsedMs = 0;

private:
    void startExport();
    void finishExport();
    void takeSnapshot();
    void stageUpdateCard();
    void done (int exitCode);

    std::function<void (int)> finish;
};
} // namespace qv
