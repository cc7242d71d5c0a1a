/*
 * Draws and drives the setup wizard: a component that shows one Page at a time beside a sidebar of
 * numbered steps, and runs install, update, repair, move, reset and uninstall on a worker thread.
 * show() hides every child, then makes the page's widgets visible and wires BACK and NEXT to that
 * page's actions; resized() places every child whatever the page, and paint() draws a cached
 * background, the steps and the page's text. run() collects the choices on the message thread and
 * starts the worker, which takes the installation's RunLock, checks that the installation still
 * matches the one shown, and hands its result to runFinished, which opens the done or error page.
 * The worker reports progress through progressFraction and a lock-guarded progressItem, which a 50
 * ms timer repaints.
 */
#include "installer/program/SetupComponent.h"

#include "art/Logo.h"
#include "art/Paint.h"
#include "art/Typefaces.h"
#include "art/Version.h"
#include "platform/FileDialog.h"
#include "platform/Files.h"
#include "platform/Launcher.h"
#include "platform/Opener.h"
#include "platform/SystemFolders.h"
#include "ui/look/Palette.h"

#include <cmath>
#include <unistd.h>

namespace qv::setup
{

/** The product's licence agreement, the same text as "EULA.txt" of the payload. */
extern const char* const licenceAgreement;

namespace
{
// Read once; it appears on pages, buttons and the footer, and is compared with the installed
// version on the maintenance page.
const juce::String version = programVersion();

/** The operations' thread, within the 15 bytes the system keeps. */
constexpr const char* workerThreadName = "orvek setup";

// Scales only the alpha, rounding and capping at 255. For example, an opaque colour (alpha 255)
// with factor 0.4 gets alpha 102, which is how disabled buttons are dimmed.
juce::Colour withFactor (juce::Colour colour, float factor)
{
    return colour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (colour.getAlpha() * factor)));
}

// The bold interface face at uiFaceScale times size, widened by an extra kerning factor of 0.12,
// used for the upper-case labels.
juce::Font labelFont (float size)
{
    auto font = makeFont (TypefaceSlot::uiBold, uiFaceScale * size);
    font.setExtraKerningFactor (0.12f);
    return font;
}

// Draws the word twice under a slight rotation about the area's centre: first in black, moved
// right and down by 6 % of the height as a shadow, then in the accent colour on top. The saved
// state undoes the rotation afterwards.
void drawWordmark (juce::Graphics& g, juce::Rectangle<float> area, float height)
{
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::rotation (-0.04f, area.getCentreX(), area.getCentreY()));
    g.setFont (makeFont (TypefaceSlot::graffiti, height));
    g.setColour (Palette::black);
    g.drawText ("Tornadisk", area.translated (0.06f * height, 0.06f * height), juce::Justification::centredLeft, false);
    g.setColour (Palette::accent);
    g.drawText ("Tornadisk", area, juce::Justification::centredLeft, false);
}

// Wraps the text by word to the area's width, with line spacing of 0.3 times the size. The layout
// is drawn into an area at least as tall as the layout itself.
void drawParagraph (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float size, juce::Colour colour)
{
    juce::AttributedString string;
    string.setJustification (juce::Justification::left);
    string.setWordWrap (juce::AttributedString::byWord);
    string.setLineSpacing (0.3f * size);
    string.append (text, makeFont (TypefaceSlot::uiSemiBold, uiFaceScale * size), colour);

    juce::TextLayout layout;
    layout.createLayout (string, area.getWidth());
    layout.draw (g, area.withHeight (std::max (area.getHeight(), layout.getHeight())));
}

/** The wizard's push button: primary (accent filled), normal or danger, one line or a tile
    with a second line. */
class Button : public juce::Button
{
public:
    Button (const juce::String& text, bool isPrimary) : juce::Button (text), primary (isPrimary)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    // A second line of text; when it is set, the button is drawn as a tile with the label in the
    // top 55 % and this text below it.
    juce::String description;
    bool primary = false;
    // Danger draws the outline and text in accentB, with a 1.5 outline. The outline exists only
    // for non-primary buttons, and a primary button's text stays ink, so danger matters only on
    // non-primary buttons.
    bool danger = false;

    void paintButton (juce::Graphics& g, bool over, bool down) override
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        // The box is inset by one pixel and drops one more pixel while the button is held down.
        // Sizes are clamped at zero for very small buttons.
        const juce::Rectangle<float> box (1.0f, down ? 2.0f : 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f));
        // A disabled button is drawn at 40 % alpha through withFactor.
        const float factor = isEnabled() ? 1.0f : 0.4f;

        if (primary)
        {
            g.setColour (withFactor (over ? juce::Colour (0xffffdd4du) : Palette::accent, factor));
            g.fillRect (box);
        }
        else
        {
            g.setColour (over ? juce::Colour (0xff2c2c2bu) : Palette::button);
            g.fillRect (box);
            g.setColour (withFactor (danger ? Palette::accentB : Palette::outlineStrong, factor));
            g.drawRect (box, danger ? 1.5f : 1.0f);
        }

        const auto textColour = withFactor (primary ? Palette::ink : danger ? Palette::accentB : Palette::text, factor);
        // The text inset is 12 % of the box width, at most 16. For example, a 150-wide button has
        // a 148-wide box and an inset of min (16, 17.76) = 16, which leaves 116 for the text.
        const float inset = std::min (16.0f, 0.12f * box.getWidth());
        const float textX = 1.0f + inset, textW = std::max (0.0f, box.getWidth() - 2.0f * inset);
        g.setColour (textColour);

        if (description.isEmpty())
        {
            g.setFont (labelFont (15.5f));
            // A label a little too long is narrowed rather than cut.
            g.drawFittedText (getButtonText(), juce::Rectangle<float> (textX, box.getY(), textW, box.getHeight()).toNearestInt(),
                              juce::Justification::centred, 1, 0.75f);
            return;
        }

        // Tile layout: the label sits at the bottom of the top 55 %, and the description starts 2
        // below it at 75 % of the text's alpha, with an ellipsis when it is too long. For a
        // 58-tall tile the box is 56 tall and t is 30.8, so the label box runs from y 5 for 26.8
        // and the description from 33.8 for 23.2.
        const float t = 0.55f * box.getHeight();
        g.setFont (labelFont (17.0f));
        g.drawText (getButtonText(), juce::Rectangle<float> (textX, box.getY() + 4.0f, textW, std::max (0.0f, t - 4.0f)),
                    juce::Justification::bottomLeft, false);
        g.setFont (makeFont (TypefaceSlot::uiSemiBold, 15.12f));
        g.setColour (textColour.withMultipliedAlpha (0.75f));
        g.drawText (description, juce::Rectangle<float> (textX, box.getY() + t + 2.0f, textW, std::max (0.0f, box.getHeight() - t - 2.0f)),
                    juce::Justification::topLeft, true);
    }
};

// A check box: a 17-pixel square centred in a left square of side min (width, height), outlined
// more brightly on hover, filled with an accent square inset by 4 when ticked, and the label to
// its right. For a 30-tall row the box sits at 6.5, 6.5 and the label starts at x 38.
class Check : public juce::ToggleButton
{
public:
    explicit Check (const juce::String& label) : juce::ToggleButton (label)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    void paintButton (juce::Graphics& g, bool over, bool) override
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        const float s = std::min (w, h);
        const juce::Rectangle<float> box ((s - 17.0f) / 2.0f, (h - 17.0f) / 2.0f, 17.0f, 17.0f);
        g.setColour (Palette::well);
        g.fillRect (box);
        g.setColour (over ? Palette::textSoft : Palette::outlineStrong);
        g.drawRect (box, 1.2f);
        if (getToggleState())
        {
            g.setColour (Palette::accent);
            g.fillRect (box.reduced (4.0f));
        }
        g.setColour (isEnabled() ? Palette::text : Palette::textDim);
        g.setFont (makeFont (TypefaceSlot::uiSemiBold, 17.28f));
        g.drawText (getButtonText(), juce::Rectangle<float> (s + 8.0f, 0.0f, std::max (0.0f, w - s - 8.0f), h),
                    juce::Justification::centredLeft, true);
    }
};

// A caption above a path editor, with a BROWSE button to its right; the folder is taken from the
// editor's text only when that text is a complete path.
class FolderRow : public juce::Component
{
public:
    explicit FolderRow (const juce::String& caption) : label (caption)
    {
        editor.setFont (makeFont (TypefaceSlot::monoBold, 13.5f));
        editor.setIndents (8, 8);
        editor.setColour (juce::TextEditor::backgroundColourId, Palette::well);
        editor.setColour (juce::TextEditor::textColourId, Palette::text);
        editor.setColour (juce::TextEditor::outlineColourId, Palette::outlineStrong);
        editor.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
        editor.setColour (juce::TextEditor::highlightColourId, Palette::accent.withAlpha ((juce::uint8) 0x59));
        editor.setColour (juce::CaretComponent::caretColourId, Palette::accent);
        addAndMakeVisible (editor);
        addAndMakeVisible (browseButton);
        browseButton.onClick = [this] { browse(); };
    }

    bool isComplete() const { return isCompleteFolderText (editor.getText()); }
    // The text is trimmed, and an incomplete path gives the empty file, so run() checks isComplete
    // before it acts on the folder.
    juce::File getFolder() const { return isComplete() ? juce::File (editor.getText().trim()) : juce::File(); }

    void paint (juce::Graphics& g) override
    {
        g.setColour (Palette::textSoft);
        g.setFont (labelFont (13.0f));
        // The caption is drawn in upper case within the top 16 pixels; the editor and the button
        // start at y 20.
        g.drawText (label.toUpperCase(), juce::Rectangle<int> (0, 0, getWidth(), std::min (getHeight(), 16)), juce::Justification::centredLeft, true);
    }

    void resized() override
    {
        // The button takes the right 104 pixels, or the whole width when the row is narrower; the
        // editor takes the rest minus an 8-pixel gap and is 3 pixels shorter. For example, at
        // width 570 the button starts at x 466 and the editor is 458 wide.
        const int w = getWidth(), h = getHeight(), b = std::min (w, 104);
        browseButton.setBounds (w - b, 20, b, std::max (0, h - 20));
        editor.setBounds (0, 20, std::max (0, (w - b) - std::min (w - b, 8)), std::max (0, h - 23));
    }

    juce::String label;
    juce::TextEditor editor;
    Button browseButton { "BROWSE", false };
    // Kept as a member so the dialog lives while it is open; each browse replaces it.
    std::unique_ptr<platform::FileDialog> chooser;

private:
    void browse()
    {
        // A folder typed in that is not made yet: the dialog opens where its path still leads.
        chooser = std::make_unique<platform::FileDialog> ("Choose a folder",
                                                          platform::nearestExistingFolder (platform::fileAtPath ({}, editor.getText())), "");
        // The dialog's callback may come after the row is gone, and the SafePointer then makes it
        // do nothing. An empty file leaves the text as it was; a chosen folder replaces the text
        // and sends a change notification.
        juce::Component::SafePointer<FolderRow> self (this);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [self] (const juce::File& folder)
                              {
                                  if (self == nullptr || folder == juce::File())
                                      return;
                                  self->editor.setText (folder.getFullPathName(), true);
                              });
    }
};

// The done text after an install, naming the version, the folder and the applications menu folder.
juce::String installDoneText (const juce::File& folder)
{
    return juce::String (names::product) + " " + version + " is installed.\n\nProgram, manual and licences: "
         + folder.getFullPathName() + "\nApplications menu: " + names::startMenuFolder;
}

} // namespace

// The message used when the worker finds that the installation changed after it was shown. It
// names the version and folder now installed, or says that nothing is installed.
juce::String installationChangedMessage (const InstallState& now)
{
    return "Another run of orvek Tornadisk Setup changed the installation while this window was open, so nothing was done. "
           "orvek Tornadisk "
         + (now.installed ? now.version + " is now installed in " + now.options.dir.getFullPathName() + "." : juce::String ("is now not installed."));
}

// Who may start the program or open the manual afterwards. A process not running as root returns a
// default-constructed ProgramUser; a root process returns the invoking user, allowed only when
// that user's uid is not 0.
ProgramUser programUser()
{
    if (::geteuid() != 0)
        return {};

    const auto user = platform::invokingUser();
    return { user.uid != 0, user.uid };
}

// Every child of the wizard, held in one object. all() lists them so the constructor can add them
// and show() can hide them.
struct SetupComponent::Widgets
{
    Button back { "BACK", false }, next { "NEXT", true }, cancel { "CANCEL", false }, close { "X", false };
    Button manual { "OPEN THE MANUAL", false }, start { "START ORVEK TORNADISK", true };
    Button update { "UPDATE", true }, repair { "REPAIR", false }, reset { "RESET TO DEFAULTS", false };
    Button move { "CHANGE LOCATION", false }, uninstall { "UNINSTALL", false };
    Check accept { "I accept the licence agreement" };
    Check startMenu { "Applications menu shortcuts" };
    Check desktop { "Desktop shortcut" };
    Check fileType { "Open .tornadisk projects with orvek Tornadisk" };
    Check settings { "Settings (audio device, interface size, record looks)" };
    Check updates { "Update reminders (a skipped version is offered again)" };
    Check userData { "Also remove my presets, MIDI maps and settings" };
    FolderRow folder { "Program folder (app, manual, licences)" };
    juce::TextEditor licenceText;

    // The order here must match the ids array in the constructor, which assigns component IDs by
    // position.
    std::vector<juce::Component*> all()
    {
        return { &back, &next, &cancel, &close, &manual, &start, &update, &repair, &reset, &move, &uninstall,
                 &accept, &startMenu, &desktop, &fileType, &settings, &updates, &userData, &folder, &licenceText };
    }
};

// A path counts as complete when, trimmed, it starts with "/" and is longer than three characters:
// "/opt" (4) passes, "/op" does not, and leading blanks are ignored.
bool isCompleteFolderText (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.startsWithChar ('/') && trimmed.length() > 3;
}

// Sums the uncompressed sizes of the payload's zip entries for the SPACE REQUIRED line; no payload
// gives 0. paintPage calls it on every paint of the options page, so the payload is opened each
// time that page is painted.
juce::int64 payloadBytes (const Engine& engine)
{
    const auto payload = engine.openPayload();
    if (payload == nullptr)
        return 0;

    juce::int64 total = 0;
    auto& zip = payload->zip();
    for (int i = 0; i < zip.getNumEntries(); ++i)
        total += zip.getEntry (i)->uncompressedSize;
    return total;
}

SetupComponent::SetupComponent (Engine& e, std::function<void()> close)
    : engine (e), onClose (std::move (close)), widgets (std::make_unique<Widgets>())
{
    // run() starts threads only through launchWorker, a member function object; by default it
    // starts the worker under workerThreadName and returns whether the thread started.
    launchWorker = [] (platform::Worker& worker, platform::Worker::Work work)
    {
        return worker.start (workerThreadName, std::move (work));
    };

    auto& w = *widgets;
    // IDs are given by position in the order of Widgets::all(). addChildComponent adds each child
    // hidden, and show() decides what becomes visible.
    const char* ids[] = { "back", "next", "cancel", "close", "manual", "start", "update", "repair", "reset", "move", "uninstall",
                          "accept", "startMenu", "desktop", "fileType", "settings", "updates", "userData", "folder", "licenceText" };
    int index = 0;
    for (auto* child : w.all())
    {
        child->setComponentID (ids[index++]);
        addChildComponent (child);
    }

    w.repair.description = "Install every file again, in the same folder.";
    w.reset.description = "Forget the settings and skipped updates.";
    w.move.description = "Move the program to another folder.";
    w.uninstall.description = "Remove orvek Tornadisk from this computer.";
    w.update.description = "Replaces only the program files that changed; presets, projects and settings stay.";
    w.uninstall.danger = true;

    // These four options start ticked. The desktop shortcut, the agreement and the user data
    // removal start unticked, so NEXT on the licence page starts disabled.
    for (auto* check : { &w.startMenu, &w.fileType, &w.settings, &w.updates })
        check->setToggleState (true, juce::dontSendNotification);

    w.licenceText.setMultiLine (true, true);
    w.licenceText.setReadOnly (true);
    w.licenceText.setScrollbarsShown (true);
    w.licenceText.setFont (makeFont (TypefaceSlot::uiSemiBold, 16.2f));
    w.licenceText.setColour (juce::TextEditor::backgroundColourId, Palette::well);
    w.licenceText.setColour (juce::TextEditor::textColourId, Palette::textSoft);
    w.licenceText.setColour (juce::TextEditor::outlineColourId, Palette::outlineStrong);
    w.licenceText.setIndents (12, 10);

    // The installation as read when the wizard opens: it chooses the first page, and run() later
    // hands a copy of it to the worker to compare against.
    installState = engine.readState();

    // CANCEL and X do nothing while an operation runs, so the wizard cannot be closed through them
    // while the worker uses it.
    auto closeIfIdle = [this] { if (! busy && onClose) onClose(); };
    w.close.onClick = closeIfIdle;
    w.cancel.onClick = closeIfIdle;
    // Ticking the agreement enables NEXT; show() also sets NEXT from the tick whenever the licence
    // page opens.
    w.accept.onClick = [this] { widgets->next.setEnabled (widgets->accept.getToggleState()); };
    w.update.onClick = [this] { run (Op::update); };
    w.repair.onClick = [this] { run (Op::repair); };
    w.reset.onClick = [this] { show (Page::reset); };
    // CHANGE LOCATION starts from the folder the engine reads as installed now, not from what the
    // editor held before.
    w.move.onClick = [this]
    {
        widgets->folder.editor.setText (installedFolder().getFullPathName(), false);
        show (Page::move);
    };
    w.uninstall.onClick = [this] { show (Page::uninstall); };
    w.manual.onClick = [this] { openManual(); };
    w.start.onClick = [this] { startProgram(); };

    // The editor starts at the installed folder, or at the engine's default folder when nothing is
    // installed.
    w.folder.editor.setText ((installState.installed ? installState.options.dir : engine.defaultOptions().dir).getFullPathName(), false);

    setSize (width, height);
    // The agreement goes in once its box has a size: a text editor given text while it has no
    // height scrolls down to keep its caret in view, and would open the agreement below its title.
    w.licenceText.setText (juce::String::fromUTF8 (licenceAgreement), false);
    // An installation opens the maintenance page; otherwise the wizard opens on the welcome page.
    show (installState.installed ? Page::maintenance : Page::welcome);
}

SetupComponent::~SetupComponent()
{
    // The repaint timer is stopped before the destructor waits for the worker.
    stopTimer();
    // The worker uses the engine and this component's progress; both must outlive it. An
    // operation is never cut short (it has no stop), so its end is waited for, however long.
    worker.shutdown (-1);
}

// Reads the installation again instead of using installState. When nothing is installed, it falls
// back to the editor's folder, which is empty when the path is incomplete. The done page's START
// and manual buttons use it.
juce::File SetupComponent::installedFolder() const
{
    const auto state = engine.readState();
    return state.installed ? state.options.dir : widgets->folder.getFolder();
}

// Every page starts from the same state: all children hidden, X shown, and BACK and NEXT unwired
// and enabled. The switch then turns on the page's widgets and names its actions, and BACK and
// NEXT are shown only when they were given text.
void SetupComponent::show (Page newPage)
{
    auto& w = *widgets;
    page = newPage;
    for (auto* child : w.all())
        child->setVisible (false);
    w.close.setVisible (true);
    w.back.onClick = nullptr;
    w.next.onClick = nullptr;
    w.back.setEnabled (true);
    w.next.setEnabled (true);

    juce::String backText, nextText;
    std::function<void()> backAction, nextAction;
    // toPage builds a closure that opens a page, so each case states where BACK and NEXT lead.
    auto toPage = [this] (Page p) { return [this, p] { show (p); }; };

    switch (page)
    {
        case Page::welcome:
            nextText = "NEXT"; nextAction = toPage (Page::licence);
            w.cancel.setVisible (true);
            break;
        case Page::licence:
            backText = "BACK"; backAction = toPage (Page::welcome);
            nextText = "NEXT"; nextAction = toPage (Page::options);
            w.licenceText.setVisible (true);
            w.accept.setVisible (true);
            break;
        case Page::options:
            backText = "BACK"; backAction = toPage (Page::licence);
            nextText = "INSTALL"; nextAction = [this] { run (Op::install); };
            for (juce::Component* c : { (juce::Component*) &w.folder, (juce::Component*) &w.startMenu, (juce::Component*) &w.desktop, (juce::Component*) &w.fileType })
                c->setVisible (true);
            break;
        // The progress page has no BACK or NEXT; X is the only button left, and it does nothing
        // while busy.
        case Page::progress:
            break;
        case Page::done:
        {
            nextText = "FINISH"; nextAction = [this] { if (onClose) onClose(); };
            // After reset and uninstall there is no program to offer; START is also hidden under a
            // test root.
            const bool offersProgram = op == Op::install || op == Op::update || op == Op::repair || op == Op::move;
            w.manual.setVisible (offersProgram);
            w.start.setVisible (offersProgram && engine.testRoot == juce::File());
            break;
        }
        case Page::maintenance:
        {
            w.cancel.setVisible (true);
            // A negative order shows UPDATE, and a positive one renames REPAIR so that it offers
            // this setup's version again.
            const int order = compareVersions (installState.version, version);
            w.update.setButtonText ("UPDATE TO " + version);
            w.update.setVisible (order < 0);
            w.repair.setButtonText (order <= 0 ? juce::String ("REPAIR") : "INSTALL " + version + " AGAIN");
            for (auto* b : { &w.repair, &w.reset, &w.move, &w.uninstall })
                b->setVisible (true);
            break;
        }
        case Page::reset:
            backText = "BACK"; backAction = toPage (Page::maintenance);
            nextText = "RESET"; nextAction = [this] { run (Op::reset); };
            w.settings.setVisible (true);
            w.updates.setVisible (true);
            break;
        case Page::move:
            backText = "BACK"; backAction = toPage (Page::maintenance);
            nextText = "MOVE"; nextAction = [this] { run (Op::move); };
            w.folder.setVisible (true);
            break;
        case Page::uninstall:
            // When nothing is installed, as when the wizard opens directly from "--uninstall",
            // this page has no BACK.
            if (installState.installed)
            {
                backText = "BACK"; backAction = toPage (Page::maintenance);
            }
            nextText = "UNINSTALL"; nextAction = [this] { run (Op::uninstall); };
            w.userData.setVisible (true);
            break;
        case Page::error:
            // BACK leads to the maintenance page when something is installed, else to the options
            // page, where the folder can be changed.
            backText = "BACK"; backAction = toPage (installState.installed ? Page::maintenance : Page::options);
            nextText = "CLOSE"; nextAction = [this] { if (onClose) onClose(); };
            break;
    }

    w.back.setButtonText (backText);
    w.back.setVisible (backText.isNotEmpty());
    w.back.onClick = backAction;
    w.next.setButtonText (nextText);
    w.next.setVisible (nextText.isNotEmpty());
    w.next.onClick = nextAction;
    // On the licence page, NEXT follows the tick, which keeps its state when the user goes back
    // and forth.
    if (page == Page::licence)
        w.next.setEnabled (w.accept.getToggleState());

    // resized() runs after the visibility changes, because the maintenance grid's position depends
    // on whether UPDATE is visible.
    resized();
    repaint();
}

// Opens a page by name for snapshots and gives it enough state to draw. Names map to Page by their
// index, so this list must stay in the enum's order; an unknown name leaves the page as it was.
void SetupComponent::showPageByName (const juce::String& name)
{
    static const juce::StringArray pageNames { "welcome", "licence", "options", "progress", "done",
                                               "maintenance", "reset", "move", "uninstall", "error" };
    const int index = pageNames.indexOf (name);
    if (index < 0)
        return;

    const auto target = (Page) index;
    // The maintenance pages need an installation to show, so the component's own copy is marked
    // installed, with this setup's version and the default options when those are empty; nothing
    // is written to the system.
    if (target == Page::maintenance || target == Page::reset || target == Page::move || target == Page::uninstall)
    {
        installState.installed = true;
        if (installState.version.isEmpty())
            installState.version = version;
        if (installState.options.dir == juce::File())
            installState.options = engine.defaultOptions();
    }
    else if (target == Page::done)
    {
        op = Op::install;
        // The done page shows an install into a fixed sample folder.
        doneText = installDoneText (juce::File ("/opt/orvek/Tornadisk"));
    }
    else if (target == Page::error)
    {
        // The error page shows runningMessage as its text.
        errorText = runningMessage;
    }
    else if (target == Page::progress)
    {
        // A sample progress of 42 % with an item name: the fraction is set outside the lock and
        // the item inside it, the same way the worker sets them.
        progressFraction = 0.42f;
        const juce::ScopedLock lock (progressLock);
        progressItem = "Manual/orvek Tornadisk - User Manual.pdf";
    }

    show (target);

    // The licence page is drawn with the agreement ticked and NEXT enabled.
    if (target == Page::licence)
    {
        widgets->accept.setToggleState (true, juce::dontSendNotification);
        widgets->next.setEnabled (true);
    }
}

void SetupComponent::showUninstall()
{
    // The installation is read first, so the page's version text and its BACK button match what is
    // installed now.
    installState = engine.readState();
    show (Page::uninstall);
}

struct SetupComponent::Result
{
    juce::String error;
    Op op;
    InstallOptions options;
};

void SetupComponent::run (Op operation)
{
    // A second start while an operation runs is ignored.
    if (busy)
        return;
    op = operation;

    auto& w = *widgets;
    // Options start from the installed ones. Install and move take the folder and the shortcut
    // choices from the widgets; the other operations keep the installed choices.
    InstallOptions options = installState.options;
    if (operation == Op::install || operation == Op::move)
    {
        options.dir = w.folder.getFolder();
        options.startMenu = w.startMenu.getToggleState();
        options.desktop = w.desktop.getToggleState();
        options.fileType = w.fileType.getToggleState();

        // An incomplete folder stops here, before busy is set, and opens the error page; its BACK
        // leads to options, or to maintenance when something is installed.
        if (! w.folder.isComplete())
        {
            errorText = "Choose a complete folder path (for example /opt/orvek/Tornadisk).";
            show (Page::error);
            return;
        }
    }

    // busy, the progress page and the 50 ms repaint timer are all set before the worker starts.
    busy = true;
    progressFraction = 0.0f;
    show (Page::progress);
    startTimer (50);

    // The tick states and the shown installation are copied now, so the worker reads copies
    // instead of the widgets, which belong to the message thread.
    const bool settings = w.settings.getToggleState(), updates = w.updates.getToggleState(), userData = w.userData.getToggleState();
    const auto shown = installState;

    // The previous operation's worker has posted its result, so it is at its end: joined here.
    worker = platform::Worker();
    const bool started = launchWorker (worker, [this, operation, options, settings, updates, userData, shown]
                                               (const platform::Worker::Handle& handle)
    {
        // Called on the worker thread: the fraction is stored without the lock, and the item under
        // progressLock, which paintPage takes to read it.
        auto progress = [this] (float fraction, const juce::String& item)
        {
            progressFraction = fraction;
            const juce::ScopedLock lock (progressLock);
            progressItem = item;
        };

        // One run at a time: the operation holds the lock on the installation's record, and
        // works from the installation as it is once the lock is held. When another run changed
        // it since it was shown, nothing is done: what was chosen was chosen for another one.
        juce::String error;
        const RunLock lock (engine);
        if (! lock.held())
            error = lock.refusal();
        else if (const auto current = engine.readState(); ! sameInstallation (current, shown))
            error = installationChangedMessage (current);
        else
        {
            // Install, update and repair are the same engine call with the same options; only the
            // done page's text tells them apart.
            switch (operation)
            {
                case Op::install: case Op::update: case Op::repair: error = engine.install (options, current, progress); break;
                case Op::move:      error = engine.move (current, options.dir, progress); break;
                case Op::reset:     error = engine.reset (settings, updates); break;
                case Op::uninstall: error = engine.uninstall (current, userData, progress); break;
            }
        }

        // The result reaches runFinished through handle.post, not by a direct call from the worker
        // thread.
        handle.post ([this, error, operation, options] { runFinished (error, operation, options); });
    });

    // A thread that could not be started ends the run at once through runFinished, so busy and the
    // timer are cleared as usual.
    if (! started)
    {
        runFinished ("The installation could not be started: the system refused a new thread.", operation, options);
    }
}

void SetupComponent::runFinished (const juce::String& error, Op operation, const InstallOptions& options)
{
    // Clears busy and the timer first. Both outcomes then read the installation again, so the
    // pages and the next run's comparison start from what the engine reads now.
    busy = false;
    stopTimer();

    if (error.isNotEmpty())
    {
        errorText = error;
        installState = engine.readState();
        show (Page::error);
        return;
    }

    installState = engine.readState();

    switch (operation)
    {
        case Op::install:   doneText = installDoneText (options.dir); break;
        case Op::update:    doneText = "orvek Tornadisk is updated to " + version
                                     + ". Only the program files that changed were replaced; your presets, projects and settings stay as they were."; break;
        case Op::repair:    doneText = "orvek Tornadisk " + version + " is repaired: every file was checked and written again where needed."; break;
        // The folder recorded after the move is compared with the folder chosen: when they are
        // equal, the program was moved.
        case Op::move:      doneText = installState.options.dir == options.dir
                                         ? "orvek Tornadisk was moved.\n\nProgram: " + options.dir.getFullPathName()
                                         // The folder chosen leads to the program folder (through a link, say).
                                         : "orvek Tornadisk is already in that folder: nothing was moved.\n\nProgram: "
                                               + installState.options.dir.getFullPathName(); break;
        case Op::reset:     doneText = "The settings are back to their defaults. They are created again the next time you use orvek Tornadisk."; break;
        case Op::uninstall: doneText = "orvek Tornadisk is removed from this computer. Thank you for using it."; break;
    }

    show (Page::done);
}

// Repaints every 50 ms while busy, which picks up the worker's progress.
void SetupComponent::timerCallback()
{
    repaint();
}

// Starts the installed program as the invoking user when programUser allows it, then closes the
// wizard whether or not the program started.
void SetupComponent::startProgram()
{
    if (const auto user = programUser(); user.allowed)
    {
        platform::LaunchOptions options;
        options.runAsUser = user.uid;
        platform::launchProgram (installedFolder().getChildFile (names::program).getFullPathName(), {}, options);
    }
    if (onClose)
        onClose();
}

// Opens each PDF directly in the Manual folder as the invoking user; when programUser does not
// allow it, nothing is opened.
void SetupComponent::openManual()
{
    const auto user = programUser();
    if (! user.allowed)
        return;

    for (const auto& pdf : installedFolder().getChildFile ("Manual").findChildFiles (juce::File::findFiles, false, "*.pdf"))
        platform::openInShellAs (pdf, user.uid);
}

bool SetupComponent::maintenanceMode() const
{
    // Progress, done and error count as maintenance steps only while something is installed. After
    // an uninstall, installState is read again as not installed, so its done page is drawn with
    // the install steps at DONE.
    switch (page)
    {
        case Page::maintenance: case Page::reset: case Page::move: case Page::uninstall: return true;
        case Page::progress: case Page::done: case Page::error: return installState.installed;
        default: return false;
    }
}

// Every child is placed on each call, visible or not, in a content column that starts at x 270 and
// is the width minus the 230-pixel sidebar and 80 more. For example, an 800 by 500 wizard gives c
// 490 and f 440, with 44-tall buttons at y 426, NEXT 150 wide at x 610 and BACK 120 wide at x 480.
void SetupComponent::resized()
{
    auto& wd = *widgets;
    const int w = getWidth(), h = getHeight();
    const int c = std::max (0, std::max (0, w - 230) - 80);
    const int f = std::max (0, h - 60);

    wd.close.setBounds (w - 46, 10, 36, 30);

    const int b = std::min (44, f);
    const int y = f + 30 - b;
    // Each width is clamped to what the column leaves, so a narrow column shrinks BACK before
    // NEXT.
    const int nextW = std::min (150, c);
    wd.next.setBounds (270 + c - nextW, y, nextW, b);
    const int gap = std::min (10, c - nextW);
    const int backW = std::min (120, std::max (0, c - nextW - gap));
    wd.back.setBounds (270 + c - nextW - gap - backW, y, backW, b);
    wd.cancel.setBounds (270, y, std::min (120, c), b);
    // OPEN THE MANUAL and START share the row left of FINISH, 10 apart, never under it.
    const int rowEnd = 270 + c - nextW - 10;
    // With rowEnd 610, the manual button is 170 wide, and START, from x 450, is cut to 150 so it
    // ends 10 before FINISH.
    wd.manual.setBounds (270, y, std::max (0, std::min (170, rowEnd - 270)), b);
    wd.start.setBounds (450, y, std::max (0, std::min (170, rowEnd - 450)), b);

    // a is the height of the licence block; the agreement box leaves 54 below it for the tick.
    // With f 440, a is 332, the box is 278 tall from y 94, and the tick sits at y 384.
    const int a = std::max (0, f - b - 64);
    wd.licenceText.setBounds (270, 94, c, std::max (0, a - 54));
    wd.accept.setBounds (270, 94 + (a - 14) - 28, c, std::max (0, std::min (28, a - 14)));

    wd.folder.setBounds (270, 94, c, 54);
    wd.startMenu.setBounds (270, 170, c, 30);
    wd.desktop.setBounds (270, 200, c, 30);
    wd.fileType.setBounds (270, 230, c, 30);

    // The grid moves down 68 when UPDATE is shown above it; this relies on show() having set
    // UPDATE's visibility before it calls resized().
    int gridY = 160;
    if (wd.update.isVisible())
    {
        wd.update.setBounds (270, 160, c, 58);
        gridY += 68;
    }
    // Two tiles per row, 12 apart: c 490 gives cells 239 wide.
    const int cell = std::max (0, c / 2 - 6);
    wd.repair.setBounds (270, gridY, cell, 58);
    wd.reset.setBounds (270 + cell + 12, gridY, cell, 58);
    wd.move.setBounds (270, gridY + 70, cell, 58);
    wd.uninstall.setBounds (270 + cell + 12, gridY + 70, cell, 58);

    // settings and updates belong to the reset page and userData to the uninstall page, so
    // userData may overlap the space of updates.
    wd.settings.setBounds (270, 164, c, 28);
    wd.updates.setBounds (270, 198, c, 28);
    wd.userData.setBounds (270, 214, c, 28);
}

// Painted only into the cached image: the panel with a halftone, the sidebar up to 230 wide with
// its own halftone and a 3-pixel accent edge, then the brand at fixed positions.
void SetupComponent::paintBackground (juce::Graphics& g, float wf, float hf)
{
    g.fillAll (Palette::panel);
    fillHalftone (g, juce::Rectangle<float> (wf, hf), juce::Colour (0xff1a1917u), 6.0f, { wf, hf }, { wf / 2, hf / 2 }, 1.0f);

    const float s = std::min (wf, 230.0f);
    g.setColour (Palette::bar);
    g.fillRect (0.0f, 0.0f, s, hf);
    fillHalftone (g, { 0.0f, 0.0f, s, hf }, juce::Colour (0xff22211eu), 5.0f, { 0.0f, hf }, { s / 2, hf / 2 }, 1.0f);
    g.setColour (Palette::accent);
    g.fillRect (s - 3.0f, 0.0f, 3.0f, hf);

    drawLogo (g, { 26.0f, 26.0f, 64.0f, 64.0f });
    g.setColour (Palette::text);
    g.setFont (makeFont (TypefaceSlot::uiBold, 18.36f));
    g.drawText ("orvek.", juce::Rectangle<int> (102, 30, 110, 20), juce::Justification::centredLeft, true);
    drawWordmark (g, { 100.0f, 48.0f, 130.0f, 40.0f }, 30.0f);
    g.setColour (Palette::textDim);
    g.setFont (labelFont (11.5f));
    g.drawText ("TURNTABLE SCRATCH INSTRUMENT", juce::Rectangle<int> (26, 104, 190, 16), juce::Justification::centredLeft, true);
}

void SetupComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float wf = (float) w, hf = (float) h;
    const int c = std::max (0, std::max (0, w - 230) - 80);
    const int f = std::max (0, h - 60);

    // The background, the sidebar and the brand never change with the page: drawn once per
    // size and pixel scale.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The image is rebuilt when it is missing, when the pixel scale changes or when the pixel size
    // differs. For example, 800 by 500 at scale 1.5 gives a 1200 by 750 image, which is drawn back
    // into 800 by 500.
    if (background.isNull() || backgroundScale != pixelScale
        || background.getWidth() != juce::roundToInt (wf * pixelScale) || background.getHeight() != juce::roundToInt (hf * pixelScale))
    {
        backgroundScale = pixelScale;
        background = juce::Image (juce::Image::RGB, std::max (1, juce::roundToInt (wf * pixelScale)),
                                  std::max (1, juce::roundToInt (hf * pixelScale)), false, juce::SoftwareImageType());
        juce::Graphics bg (background);
        bg.addTransform (juce::AffineTransform::scale (pixelScale));
        paintBackground (bg, wf, hf);
    }
    g.drawImage (background, { 0.0f, 0.0f, wf, hf });

    // Steps.
    const bool maintenance = maintenanceMode();
    // Maintenance pages use four steps and the install road five. The current step is drawn in
    // accent, earlier steps in dimmed accent and later ones as plain buttons; reset, move and
    // uninstall are all CHOOSE, and done and error on the install road are DONE.
    const juce::StringArray steps = maintenance ? juce::StringArray { "INSTALLED", "CHOOSE", "WORKING", "DONE" }
                                                : juce::StringArray { "WELCOME", "LICENCE", "LOCATION", "INSTALL", "DONE" };
    int current = 0;
    if (maintenance)
        current = page == Page::maintenance ? 0 : page == Page::progress ? 2 : (page == Page::done || page == Page::error) ? 3 : 1;
    else
        current = page == Page::welcome ? 0 : page == Page::licence ? 1 : page == Page::options ? 2 : page == Page::progress ? 3 : 4;

    for (int i = 0; i < steps.size(); ++i)
    {
        // Step rows are 34 apart, starting at y 158.
        const int y = 158 + 34 * i;
        g.setColour (i == current ? Palette::accent : i < current ? Palette::accent.withAlpha ((juce::uint8) 0x59) : Palette::button);
        g.fillRect (26, y, 24, 20);
        g.setColour (i == current ? Palette::ink : i < current ? Palette::text : Palette::textDim);
        g.setFont (makeFont (TypefaceSlot::display, 11.5f));
        g.drawText (juce::String (i + 1), juce::Rectangle<int> (26, y, 24, 20), juce::Justification::centred, false);
        g.setColour (i == current ? Palette::text : i < current ? Palette::textSoft : Palette::textDim);
        g.setFont (labelFont (14.5f));
        g.drawText (steps[i], juce::Rectangle<int> (60, y, 150, 20), juce::Justification::centredLeft, true);
    }

    g.setColour (Palette::textDim);
    g.setFont (labelFont (11.5f));
    g.drawText ("(C) 2026 ORVEK. ALL RIGHTS KEPT", juce::Rectangle<int> (26, h - 62, 190, 16), juce::Justification::centredLeft, true);
    g.drawText ("SETUP " + version, juce::Rectangle<int> (26, h - 44, 190, 16), juce::Justification::centredLeft, true);

    paintPage (g, c, f);
}

// Welcome draws its own large brand and no title. Every other page takes its title from titles by
// its Page value, so titles must follow the enum's order, with welcome's slot empty.
void SetupComponent::paintPage (juce::Graphics& g, int c, int)
{
    const float cf = (float) c;
    if (page == Page::welcome)
    {
        drawLogo (g, { 270.0f + cf - 150.0f, 32.0f, 150.0f, 150.0f });
        g.setColour (Palette::text);
        g.setFont (makeFont (TypefaceSlot::uiBold, 43.2f));
        g.drawText ("orvek.", juce::Rectangle<int> (270, 34, 300, 46), juce::Justification::centredLeft, true);
        drawWordmark (g, { 270.0f, 76.0f, 330.0f, 80.0f }, 68.0f);
        g.setColour (Palette::accent);
        g.fillRect (270, 166, 46, 3);
        g.setColour (Palette::textSoft);
        g.setFont (labelFont (13.5f));
        g.drawText ("VERSION " + version + "   /   STANDALONE   /   LINUX 64-BIT", juce::Rectangle<int> (270, 180, 520, 18),
                    juce::Justification::centredLeft, true);
        drawParagraph (g, "This setup installs orvek Tornadisk - the turntable scratch instrument with the AUTO DJ - its user manual "
                          "and the licences. You choose the folder on the next pages.\n\nClose orvek Tornadisk if it is running before you continue.",
                       { 270.0f, 216.0f, cf, 130.0f }, 16.0f, Palette::textSoft);
        return;
    }

    static const char* titles[] = { "", "LICENCE AGREEMENT", "WHERE TO INSTALL", "WORKING", "DONE", "ALREADY INSTALLED",
                                     "RESET TO DEFAULTS", "CHANGE LOCATION", "UNINSTALL", "THAT DID NOT WORK" };
    g.setColour (Palette::text);
    g.setFont (makeFont (TypefaceSlot::display, 26.0f));
    g.drawText (titles[(int) page], juce::Rectangle<int> (270, 30, c, 40), juce::Justification::centredLeft, true);
    g.setColour (Palette::accent);
    g.fillRect (270, 76, 46, 3);

    auto& w = *widgets;
    switch (page)
    {
        case Page::options:
            g.setColour (Palette::textDim);
            g.setFont (labelFont (13.0f));
            // The required space is the payload's uncompressed total, placed 12 below the file
            // type check box.
            g.drawText ("SPACE REQUIRED  " + juce::File::descriptionOfSizeInBytes (payloadBytes (engine)),
                        juce::Rectangle<int> (270, w.fileType.getBottom() + 12, c, 18), juce::Justification::centredLeft, true);
            break;
        case Page::progress:
        {
            g.setColour (Palette::well);
            g.fillRect (270, 124, c, 16);
            g.setColour (Palette::outlineStrong);
            g.drawRect (270, 124, c, 16, 1);
            // The bar's fraction is clamped to 0..1, while the percent text uses the value as
            // stored. For example, 0.42 in a 490 column fills 484 times 0.42 = 203.28 pixels.
            const float fraction = juce::jlimit (0.0f, 1.0f, progressFraction.load());
            g.setColour (Palette::accent);
            g.fillRect (273.0f, 127.0f, std::max (0.0f, (cf - 6.0f) * fraction), 10.0f);
            // The item is copied under the lock and drawn after the lock is released, so the
            // worker's progress call waits only for the copy.
            juce::String item;
            {
                const juce::ScopedLock lock (progressLock);
                item = progressItem;
            }
            g.setColour (Palette::textSoft);
            g.setFont (makeFont (TypefaceSlot::monoBold, 11.0f));
            g.drawText (juce::String (juce::roundToInt (progressFraction.load() * 100.0f)) + " %   " + item,
                        juce::Rectangle<int> (270, 150, c, 18), juce::Justification::centredLeft, true);
            break;
        }
        case Page::done:
            drawParagraph (g, doneText, { 270.0f, 94.0f, cf, 230.0f }, 16.0f, Palette::textSoft);
            break;
        case Page::maintenance:
        {
            auto line = "Version " + installState.version;
            // When compareVersions puts the installed version before this setup's version, the
            // line also names the version this setup contains.
            if (compareVersions (installState.version, version) < 0)
                line << "   -   this setup contains " << version;
            g.setColour (Palette::textSoft);
            g.setFont (makeFont (TypefaceSlot::uiSemiBold, 17.28f));
            g.drawText (line, juce::Rectangle<int> (270, 94, c, 20), juce::Justification::centredLeft, true);
            g.setColour (Palette::textDim);
            g.setFont (makeFont (TypefaceSlot::monoBold, 11.0f));
            g.drawText ("PROGRAM  " + installState.options.dir.getFullPathName(), juce::Rectangle<int> (270, 120, c, 16),
                        juce::Justification::centredLeft, true);
            break;
        }
        case Page::reset:
            drawParagraph (g, "Choose what to forget. Your user presets, projects and exports are not touched.",
                           { 270.0f, 94.0f, cf, 60.0f }, 16.0f, Palette::textSoft);
            break;
        case Page::move:
            // The note is placed 10 below the folder row, so it follows the row's layout.
            drawParagraph (g, "Everything is copied to the new folder first; only then are the old copies removed.",
                           { 270.0f, (float) w.folder.getBottom() + 10.0f, cf, 40.0f }, 15.0f, Palette::textDim);
            break;
        case Page::uninstall:
            drawParagraph (g, "This removes orvek Tornadisk " + installState.version
                              + ", its manual, the licences, the shortcuts, the .tornadisk file type and the uninstall entry.\n\n"
                                "Your projects and exports (Documents/orvek/Tornadisk) are not touched.",
                           { 270.0f, 94.0f, cf, 110.0f }, 16.0f, Palette::textSoft);
            break;
        case Page::error:
            g.setColour (Palette::alertRed);
            g.fillRect (270, 94, 4, 60);
            drawParagraph (g, errorText, { 286.0f, 94.0f, std::max (0.0f, cf - 16.0f), 200.0f }, 16.0f, Palette::text);
            break;
        default:
            break;
    }
}

void SetupComponent::mouseDown (const juce::MouseEvent& event)
{
    // The window has no title bar, so pressing and dragging where no child takes the mouse moves
    // the top-level window. A wizard that is its own top level, as in a snapshot, is not moved.
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        dragger.startDraggingComponent (top, event.getEventRelativeTo (top));
}

void SetupComponent::mouseDrag (const juce::MouseEvent& event)
{
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        dragger.dragComponent (top, event.getEventRelativeTo (top), nullptr);
}

} // namespace qv::setup
