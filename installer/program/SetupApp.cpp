/*
 * Decides what one start of the installer does and then carries it out. decideStart goes through
 * the start-up roads in order (snapshot, administrator rights, temporary copy, silent run, window)
 * and returns a StartDecision. SetupApp::initialise turns that decision into an exit code, an
 * alert box, a quit or a SetupWindow. Before that, initialise checks the decoded arguments and,
 * for runs that show anything, that a display exists, then makes the Engine shared by decideStart
 * and the window. SetupWindow owns the wizard and routes every close request to one quit callback.
 * shutdown destroys the window before the engine, because the wizard keeps a reference to the
 * engine.
 */
#include "installer/program/SetupApp.h"

#include "platform/AlertBoxes.h"
#include "platform/Files.h"
#include "platform/GraphicalDisplay.h"
#include "platform/ProgramStart.h"
#include "ui/look/Palette.h"

#include <cerrno>

namespace qv::setup
{

// Builds a borderless, fixed-size window: the native title bar is off, the title bar height is
// zero and getBorderThickness returns none, so the wizard fills the window and draws its own close
// button.
SetupWindow::SetupWindow (Engine& engine, std::function<void()> onClose)
    : juce::DocumentWindow ("orvek Tornadisk Setup", Palette::panel, 0, true), quit (std::move (onClose))
{
    setUsingNativeTitleBar (false);
    setTitleBarHeight (0);
    setResizable (false, false);
    // The wizard's close request goes through closeButtonPressed, so it ends in the same quit
    // callback as the window's own close. The raw pointer is kept for wizard(), and
    // setContentOwned makes the window delete the component.
    content = new SetupComponent (engine, [this] { closeButtonPressed(); });
    setContentOwned (content, true);
    // setContentOwned was asked to resize the window to the content, so getWidth and getHeight
    // already hold the wizard's size and this call only centres it.
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void SetupWindow::closeButtonPressed()
{
    // An empty callback makes closing do nothing.
    if (quit)
        quit();
}

// Examples: "" gives 1; "8" gives 8, limited to 4; "abc" gives 0 from getFloatValue, limited to
// 0.5.
float snapshotScale (const juce::String& value)
{
    const float scale = value.isNotEmpty() ? value.getFloatValue() : 1.0f;
    return juce::jlimit (0.5f, 4.0f, scale);
}

platform::WriteResult writeSnapshot (Engine& engine, const juce::String& pageName, float scale, const juce::File& file)
{
    // The wizard is built apart from any window, with a close callback that does nothing, and is
    // opened on the page asked for; a missing "--page" is the empty name, which keeps the first
    // page.
    SetupComponent wizard (engine, [] {});
    wizard.setVisible (true);
    wizard.showPageByName (pageName);

    const auto image = wizard.createComponentSnapshot (wizard.getLocalBounds(), true, scale);
    juce::MemoryOutputStream png;
    // An image that cannot be encoded is reported as ENOMEM, so sayNotWritten still has an error
    // number to give.
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return { ENOMEM };
    // Mode 0644, and a refused link target: the PNG replaces only a regular file, never one
    // reached through a symbolic link.
    return platform::replaceFileAtomically (file, png.getData(), png.getDataSize(), 0644, platform::TargetLink::refused);
}

StartDecision decideStart (Engine& engine, const juce::StringArray& arguments, const SystemAccess& system)
{
    // The decision starts as a quit with exit code 0. Each road that ends here returns early, and
    // only the last one sets quit to false.
    StartDecision decision;
    const bool silent = arguments.contains ("--silent");

    // The snapshot road comes before the rights check, so rendering pages needs neither elevation
    // nor the installation lock; the exit code stays 0 unless the PNG cannot be written.
    if (arguments.contains ("--snapshot"))
    {
        const auto file = optionFile (arguments, "--snapshot");
        if (const auto written = writeSnapshot (engine, optionValue (arguments, "--page"),
                                                snapshotScale (optionValue (arguments, "--scale")), file);
            ! written)
        {
            sayNotWritten ("snapshot", file, written.error);
            decision.exitCode = 1;
        }
        return decision;
    }

    // A test root, which comes only from an absolute "--test-root", skips elevation. Otherwise a
    // process without rights relaunches itself with them, and this process only hands back the
    // exit code that the elevated process ended with.
    if (engine.testRoot == juce::File() && ! system.isElevated())
    {
        const auto relaunch = relaunchElevated (system, arguments);
        // A declined or unauthorised prompt, a missing pkexec and a failed start all arrive here
        // as not started and end with exit code 1.
        if (relaunch.started)
        {
            decision.exitCode = relaunch.exitCode;
            return decision;
        }

        // An unattended run shows no box: its log and exit code say what happened.
        decision.exitCode = 1;
        if (silent)
        {
            // Without "--log", the exit code is the only report a silent run gives of the refusal.
            if (const auto log = optionFile (arguments, "--log"); log != juce::File())
                writeSilentLogOrSay (log, adminRightsMessage, {});
        }
        else
        {
            // In window mode, initialise shows the refusal in a box and quits once it is
            // dismissed.
            decision.warning = adminRightsMessage;
        }
        return decision;
    }

    // Read only to see where this run starts from: the run that does the operation reads the
    // installation again once it holds the lock on it.
    const auto state = engine.readState();

    // A run whose executable lies in the installed program folder hands over to a temporary copy
    // and returns that copy's exit code. "--from-temp" marks the copy itself so it does not
    // relaunch again, and a copy that cannot be started leaves this process to go on.
    if (! arguments.contains ("--from-temp") && runsFromInstalledFolder (system, state))
    {
        const auto relaunch = relaunchFromTemporaryCopy (system, arguments);
        if (relaunch.started)
        {
            decision.exitCode = relaunch.exitCode;
            return decision;
        }
    }

    // The temporary copy arranges for its own file, and its folder when that is empty, to be
    // removed at exit.
    if (arguments.contains ("--from-temp"))
        removeAtExit (system.executable);

    // runSilent takes the installation lock and reads the installation again itself, so the state
    // read above only chose the road.
    if (silent)
    {
        decision.exitCode = runSilent (engine, arguments);
        return decision;
    }

    // Only window mode reaches here; "--uninstall" opens the window on the uninstall page.
    decision.quit = false;
    decision.showUninstall = arguments.contains ("--uninstall");
    return decision;
}

void SetupApp::initialise (const juce::String&)
{
    // A file-size limit makes a write fail (and be reported), never end the program part-way.
    platform::ignoreFileSizeLimitSignal();

    // Arguments that cannot be decoded end the program with exit code 1. The refusal is shown in a
    // box only when the arguments ask for neither a silent run nor a snapshot, and the callback
    // given quits once the refusal has been said.
    const auto decoded = platform::programArguments();
    if (! decoded.ok())
    {
        setApplicationReturnValue (1);
        const auto shown = ! decoded.arguments.contains ("--silent") && ! decoded.arguments.contains ("--snapshot");
        platform::sayArgumentsRefused (decoded, getApplicationName(), shown, [] { quit(); });
        return;
    }

    const auto& arguments = decoded.arguments;

    // The silent operations and snapshots show nothing; every other road ends in a window or a
    // box, which need a display: without one, say so and end.
    if (! arguments.contains ("--silent") && ! arguments.contains ("--snapshot") && ! platform::graphicalDisplayOrSay (getApplicationName()))
    {
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // The engine is made only after these checks. A relative or missing "--test-root" gives the
    // empty file, which decideStart and the wizard treat as having no test root.
    engine = std::make_unique<Engine> (testRootFrom (arguments));

    // SystemAccess::real() supplies the real rights check, launcher and executable; decideStart
    // takes it as a parameter, so other callers can pass their own.
    const auto decision = decideStart (*engine, arguments, SystemAccess::real());
    // The exit code is set before any box, quit or window, so every path below returns it.
    setApplicationReturnValue (decision.exitCode);

    if (decision.warning.isNotEmpty())
    {
        // The box is asynchronous: initialise returns at once, and the program quits from the
        // button's callback.
        platform::showAlertBox (juce::MessageBoxOptions()
                                    .withIconType (juce::MessageBoxIconType::WarningIcon)
                                    .withTitle (getApplicationName())
                                    .withMessage (decision.warning)
                                    .withButton ("OK"),
                                [] (int) { quit(); });
        return;
    }

    if (decision.quit)
    {
        quit();
        return;
    }

    // The window's quit callback ends the application. The wizard inside the window keeps using
    // the engine made above.
    window = std::make_unique<SetupWindow> (*engine, [] { quit(); });
    if (decision.showUninstall)
        window->wizard().showUninstall();
}

void SetupApp::shutdown()
{
    // The window goes first: the wizard it owns refers to the engine, and the wizard's destructor
    // waits for any running operation, which uses the engine.
    window.reset();
    engine.reset();
}

} // namespace qv::setup
