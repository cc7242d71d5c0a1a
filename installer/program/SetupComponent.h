#pragma once

#include "installer/Engine.h"
#include "platform/Worker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <memory>

namespace qv::setup
{

/** True when text, trimmed of blanks, is an absolute path longer than 3 characters: what the
    wizard accepts as a program folder. */
bool isCompleteFolderText (const juce::String& text);

/** What the wizard says when another run changed the installation after it was shown: nothing
    was done, and how the installation now is. */
juce::String installationChangedMessage (const InstallState& now);

/** Who START and OPEN THE MANUAL run the program and the PDF viewer as: unprivileged, this
    user (no uid); elevated, the user who asked pkexec for the rights; never root (not allowed). */
struct ProgramUser
{
    bool allowed = true;
    std::optional<uid_t> uid;
};
ProgramUser programUser();

/** The sum of the uncompressed sizes of the payload's entries, 0 without a payload. */
juce::int64 payloadBytes (const Engine& engine);

/**
    The whole visible installer: a sidebar with the logo and the steps, and one of ten pages in
    the content column. Operations run on one worker thread each, under the installation's
    RunLock (another run holding it ends on the error page with alreadyRunningMessage), from the
    installation read once the lock is held: when it is not the installation the pages showed
    (another run moved, installed, repaired or removed it meanwhile), nothing is done, and the
    error page says so (installationChangedMessage) and the pages show it as it now is; a 50 ms
    timer repaints the progress while one runs.

    Every widget has a component ID ("next", "back", "cancel", "close", "manual", "start",
    "update", "repair", "reset", "move", "uninstall", "accept", "startMenu", "desktop",
    "fileType", "settings", "updates", "userData", "folder", "licenceText").

    Message thread. The engine must outlive the component; destroying the component while an
    operation runs waits for its worker.
*/
class SetupComponent : public juce::Component, private juce::Timer
{
public:
    enum class Page { welcome = 0, licence, options, progress, done, maintenance, reset, move, uninstall, error };
    enum class Op { install = 0, update, repair, move, reset, uninstall };

    static constexpr int width = 820, height = 540;

    SetupComponent (Engine& engine, std::function<void()> onClose);
    ~SetupComponent() override;

    void show (Page page);

    /** Shows a page by its name ("welcome", …, "error") with sample data for the snapshots;
        other names do nothing. */
    void showPageByName (const juce::String& name);

    /** Shows the uninstall page for the installation as it really is. */
    void showUninstall();

    Page currentPage() const noexcept { return page; }
    bool isBusy() const noexcept { return busy; }
    const juce::String& getErrorText() const noexcept { return errorText; }
    const juce::String& getDoneText() const noexcept { return doneText; }

    /** The program folder of the installation read afresh, else the folder row's folder. */
    juce::File installedFolder() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    /** Starts the work of an operation on the given worker (the component's own, joined before
        the next operation and by the destructor); false when it could not start. Tests replace
        it. */
    std::function<bool (platform::Worker&, platform::Worker::Work)> launchWorker;

private:
    struct Widgets;
    struct Result;

    void run (Op operation);
    void runFinished (const juce::String& error, Op operation, const InstallOptions& options);
    void timerCallback() override;
    void startProgram();
    void openManual();
    bool maintenanceMode() const;
    void paintPage (juce::Graphics&, int c, int f);
    static void paintBackground (juce::Graphics&, float w, float h);

    Engine& engine;
    InstallState installState;
    std::function<void()> onClose;
    Page page = Page::welcome;
    Op op = Op::install;
    bool busy = false;
    std::atomic<float> progressFraction { 0.0f };
    juce::CriticalSection progressLock;
    juce::String progressItem;
    juce::String doneText, errorText;
    juce::ComponentDragger dragger;
    std::unique_ptr<Widgets> widgets;
    juce::Image background;
    float backgroundScale = 0.0f;

    /** The running operation's thread; the last member, so it goes first. */
    platform::Worker worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetupComponent)
};

} // namespace qv::setup
