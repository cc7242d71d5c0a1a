// The programs' own file dialog, used when neither zenity nor kdialog is installed: a typed name,
// or one put in the name box by a click in the list, is a name in the folder shown, whatever it
// starts with, and keys typed as the dialog opens go into its name box. The browser is driven
// directly; the dialog's window needs a display (the test suite runs under Xvfb) and is skipped
// without one.

#include "platform/FileDialog.h"
#include "platform/Files.h"

#include "art/JuceGuiEnvironment.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"
#include "support/WindowOwners.h"
#include "support/XvfbGui.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

namespace qv
{
namespace
{
using Browser = juce::FileBrowserComponent;

/** The file at a path below the temporary folder, each step a name as it is ("~" included). */
juce::File in (const test::TempFolder& folder, const char* path)
{
    return platform::fileAtPath (folder.folder(), path);
}

/** The browser's name box: its one text editor. */
juce::TextEditor* nameBoxOf (juce::Component& browser)
{
    for (auto* child : browser.getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            return editor;
    return nullptr;
}

/** Types text into the browser's name box, replacing what it held. */
void type (juce::Component& browser, const juce::String& text)
{
    if (auto* box = nameBoxOf (browser))
        box->setText (text, true);
}

/** A file's path, for messages that show it. */
juce::String pathOf (const juce::File& file)
{
    return file.getFullPathName();
}

TEST (NameBrowser, ATypedNameIsANameInTheFolderShownWhateverItStartsWith)
{
    const test::TempFolder folder;
    ASSERT_TRUE (in (folder, "~beat.wav").replaceWithText ("RIFF"));
    ASSERT_TRUE (in (folder, "~").createDirectory().wasOk());
    ASSERT_TRUE (in (folder, "sub").createDirectory().wasOk());

    struct Case
    {
        int flags;
        const char* typed;
        juce::File chosen;
        bool valid;
    };
    const auto open = Browser::openMode | Browser::canSelectFiles;
    const auto save = Browser::saveMode | Browser::canSelectFiles;
    const auto folders = Browser::openMode | Browser::canSelectDirectories;
    const Case cases[] = {
        { open, "~beat.wav", in (folder, "~beat.wav"), true },  // the file, never the home of a user "beat.wav"
        { open, "~missing.wav", in (folder, "~missing.wav"), false },
        { open, "~", in (folder, "~"), false },  // a folder, where files are asked for
        { save, "~Live set", in (folder, "~Live set"), true },  // never "/~Live set"
        { save, "~", in (folder, "~"), false },
        { save, "sub/~take", in (folder, "sub/~take"), true },  // a path from the folder shown
        { save, "", {}, false },
        { save, "..", {}, false },
        { folders, "~", in (folder, "~"), true },
        { folders, "", folder.folder(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.typed) + " with flags " + juce::String (c.flags));
        platform::NameBrowser browser (c.flags, folder.folder(), nullptr);
        ASSERT_EQ (browser.getRoot(), folder.folder());
        type (browser, c.typed);
        EXPECT_EQ (browser.typedText(), c.typed);
        EXPECT_EQ (pathOf (browser.chosenFile (0)), pathOf (c.chosen));
        EXPECT_EQ (browser.chosenFileIsValid(), c.valid);
        EXPECT_EQ (browser.numChosenFiles(), c.valid ? 1 : 0);
    }
}

TEST (FileDialog, ADialogOpensAtTheNearestFolderThatExists)
{
    const test::TempFolder folder;
    ASSERT_TRUE (in (folder, "Documents").createDirectory().wasOk());
    ASSERT_TRUE (in (folder, "take.wav").replaceWithText ("RIFF"));
    struct Case
    {
        juce::File place, opened;
    };
    const Case cases[] = {
        { in (folder, "Documents/orvek/Tornadisk"), in (folder, "Documents") },  // a fresh export folder
        { in (folder, "Documents"), in (folder, "Documents") },
        { in (folder, "take.wav"), folder.folder() },                           // a file in the way
        { in (folder, "take.wav/Exports"), folder.folder() },
        { juce::File ("/"), juce::File ("/") },
        { juce::File(), juce::File() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pathOf (platform::nearestExistingFolder (c.place)), pathOf (c.opened)) << pathOf (c.place);
}

TEST (NameBrowser, ReturnOpensATypedFolderOfTheFolderShownAndEntersAnyOtherName)
{
    const test::TempFolder folder;
    ASSERT_TRUE (in (folder, "~").createDirectory().wasOk());

    platform::NameBrowser browser (Browser::saveMode | Browser::canSelectFiles, folder.folder(), nullptr);
    int entered = 0;
    browser.onNameEntered = [&entered] { ++entered; };
    auto* box = nameBoxOf (browser);
    ASSERT_NE (box, nullptr);

    type (browser, "~");
    box->onReturnKey();
    EXPECT_EQ (pathOf (browser.getRoot()), pathOf (in (folder, "~"))) << "the folder called \"~\" here, not the home folder";
    EXPECT_EQ (entered, 0);

    type (browser, "~Live set");
    box->onReturnKey();
    EXPECT_EQ (entered, 1);
    EXPECT_EQ (pathOf (browser.chosenFile (0)), pathOf (in (folder, "~/~Live set")));
}

/** The file of that name in the folder the browser shows. */
juce::File childFileOfRoot (const juce::FileBrowserComponent& browser, const juce::String& name)
{
    return platform::childFile (browser.getRoot(), name);
}

/** The text button of the window whose text is text; null when none. */
juce::Button* buttonNamed (juce::Component& window, const juce::String& text)
{
    if (auto* button = dynamic_cast<juce::TextButton*> (&window); button != nullptr && button->getButtonText() == text)
        return button;
    for (auto* child : window.getChildren())
        if (auto* found = buttonNamed (*child, text))
            return found;
    return nullptr;
}

/** The browser's file list: its one list box. */
juce::ListBox* fileListOf (juce::Component& browser)
{
    for (auto* child : browser.getChildren())
        if (auto* list = dynamic_cast<juce::ListBox*> (child))
            return list;
    return nullptr;
}

/** The row of the browser's list that shows the name; -1 when none does. */
int rowNamed (juce::FileBrowserComponent& browser, const juce::String& name)
{
    auto& contents = browser.getDisplayComponent()->directoryContentsList;
    for (int row = 0; row < contents.getNumFiles(); ++row)
        if (juce::DirectoryContentsList::FileInfo info; contents.getFileInfo (row, info) && info.filename == name)
            return row;
    return -1;
}

/** Waits until the browser lists count files, and shows them in its list. */
bool listsFiles (juce::FileBrowserComponent& browser, int count)
{
    const auto listed = test::pumpUntil ([&browser, count]
    {
        const auto& contents = browser.getDisplayComponent()->directoryContentsList;
        return ! contents.isStillLoading() && contents.getNumFiles() == count;
    }, 10000);
    if (auto* list = fileListOf (browser))
        list->updateContent();  // what the list's own change message does next
    return listed;
}

/** Clicks (or double-clicks) the list's row showing the name, through its window's peer as the
    windowing layer delivers a click, right of the row's centre by across; false when no row shows
    it. */
bool clickRow (juce::FileBrowserComponent& browser, const juce::String& name, int clicks = 1, float across = 0.0f)
{
    auto* list = fileListOf (browser);
    const auto row = rowNamed (browser, name);
    auto* peer = browser.getPeer();
    if (list == nullptr || row < 0 || peer == nullptr)
        return false;

    list->scrollToEnsureRowIsOnscreen (row);
    auto* rowComponent = list->getComponentForRowNumber (row);
    if (rowComponent == nullptr)
        return false;
    const auto at = peer->getComponent().getLocalPoint (rowComponent, rowComponent->getLocalBounds().getCentre()).toFloat()
                  + juce::Point<float> (across, 0.0f);
    for (int i = 0; i < clicks; ++i)
    {
        test::sendMouse (*peer, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        test::sendMouse (*peer, at, {});
    }
    return true;
}

TEST (FileDialog, AClickInTheListChoosesTheFileClickedWhateverItsName)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    const test::TempFolder folder;
    ASSERT_TRUE (in (folder, "~beat.wav").replaceWithText ("RIFF"));
    ASSERT_TRUE (in (folder, "other.wav").replaceWithText ("RIFF"));
    ASSERT_TRUE (in (folder, "~").createDirectory().wasOk());
    ASSERT_TRUE (in (folder, "~/inside.wav").replaceWithText ("RIFF"));

    const auto open = Browser::openMode | Browser::canSelectFiles;
    struct Case
    {
        const char* what;
        std::vector<const char*> clicked;  // each clicked once, the last as many times as clicks
        int clicks;
        const char* chosen;
    };
    const Case cases[] = {
        { "a click, then Open", { "~beat.wav" }, 1, "~beat.wav" },
        { "a click on another file first", { "other.wav", "~beat.wav" }, 1, "~beat.wav" },
        { "a double click", { "~beat.wav" }, 2, "~beat.wav" },
        { "a double click after another file", { "other.wav", "~beat.wav" }, 2, "~beat.wav" },
        { "a double click on the folder \"~\", then on a file in it", { "~", "inside.wav" }, 2, "~/inside.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        platform::FileDialog dialog ("Load audio", folder.folder(), "*.wav", false);
        std::optional<juce::File> result;
        dialog.launchAsync (open, [&result] (const juce::File& f) { result = f; });
        auto* browser = dialog.ownBrowser();
        ASSERT_NE (browser, nullptr);
        ASSERT_TRUE (listsFiles (*browser, 3));

        for (size_t i = 0; i < c.clicked.size(); ++i)
        {
            const auto last = i + 1 == c.clicked.size();
            if (juce::String (c.clicked[i]) == "~")
            {
                // Into the folder "~" of the folder shown, never the home folder.
                ASSERT_TRUE (clickRow (*browser, c.clicked[i], 2));
                ASSERT_EQ (pathOf (browser->getRoot()), pathOf (in (folder, "~")));
                // The list lets go of the row selected in the folder before, as it shows the new
                // one (by a message of its own, long before a user clicks again).
                auto* list = fileListOf (*browser);
                ASSERT_TRUE (test::pumpUntil ([list] { return list->getNumSelectedRows() == 0; }, 5000));
                ASSERT_TRUE (listsFiles (*browser, 1));
                continue;
            }
            ASSERT_TRUE (clickRow (*browser, c.clicked[i], last ? c.clicks : 1));
            if (! last || c.clicks == 1)
            {
                EXPECT_EQ (browser->typedText(), c.clicked[i]);
                EXPECT_EQ (pathOf (browser->chosenFile (0)), pathOf (childFileOfRoot (*browser, c.clicked[i])));
            }
        }
        if (c.clicks == 1)
        {
            auto* openButton = buttonNamed (*dialog.ownWindow(), "Open");
            ASSERT_NE (openButton, nullptr);
            EXPECT_TRUE (openButton->isEnabled());
            openButton->triggerClick();
        }
        ASSERT_TRUE (test::pumpUntil ([&result] { return result.has_value(); }, 5000));
        EXPECT_EQ (pathOf (*result), pathOf (in (folder, c.chosen)));
    }
}

TEST (FileDialog, AClickOnTheFileChosenChoosesItAgainAfterANameWasTypedOverIt)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    const test::TempFolder folder;
    ASSERT_TRUE (in (folder, "~beat.wav").replaceWithText ("RIFF"));
    ASSERT_TRUE (in (folder, "other.wav").replaceWithText ("RIFF"));

    // The row stays selected while a name is typed, so the list reports no change of selection
    // at the second click.
    for (const int clicks : { 1, 2 })
    {
        SCOPED_TRACE (clicks == 1 ? "a click, then Save" : "a double click");
        platform::FileDialog dialog ("Save take", folder.folder(), "*.wav", false);
        std::optional<juce::File> result;
        dialog.launchAsync (Browser::saveMode | Browser::canSelectFiles, [&result] (const juce::File& f) { result = f; });
        auto* browser = dialog.ownBrowser();
        ASSERT_NE (browser, nullptr);
        ASSERT_TRUE (listsFiles (*browser, 2));

        ASSERT_TRUE (clickRow (*browser, "~beat.wav"));
        ASSERT_EQ (browser->typedText(), "~beat.wav");
        type (*browser, "new take.wav");
        ASSERT_TRUE (clickRow (*browser, "~beat.wav", clicks, 40.0f));  // away from the first click: no double click with it
        if (clicks == 1)
        {
            EXPECT_EQ (browser->typedText(), "~beat.wav");
            buttonNamed (*dialog.ownWindow(), "Save")->triggerClick();
        }
        ASSERT_TRUE (test::pumpUntil ([&result] { return result.has_value(); }, 5000));
        EXPECT_EQ (pathOf (*result), pathOf (in (folder, "~beat.wav")));
    }
}

TEST (NameBrowser, FilesChosenInAListOfSeveralAreTheFilesListed)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    const test::TempFolder folder;
    ASSERT_TRUE (in (folder, "~beat.wav").replaceWithText ("RIFF"));
    ASSERT_TRUE (in (folder, "other.wav").replaceWithText ("RIFF"));

    platform::NameBrowser browser (Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems,
                                   folder.folder(), nullptr);
    ASSERT_TRUE (listsFiles (browser, 2));
    auto* list = fileListOf (browser);
    ASSERT_NE (list, nullptr);
    list->selectRow (rowNamed (browser, "~beat.wav"));
    list->selectRow (rowNamed (browser, "other.wav"), false, false);
    ASSERT_EQ (browser.numChosenFiles(), 2);
    std::set<juce::String> chosen { pathOf (browser.chosenFile (0)), pathOf (browser.chosenFile (1)) };
    EXPECT_EQ (chosen, (std::set<juce::String> { pathOf (in (folder, "other.wav")), pathOf (in (folder, "~beat.wav")) }));
}

TEST (FileDialog, TheNewFolderBoxTakesTheKeysTyped)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    const test::TempFolder folder;
    platform::FileDialog dialog ("Save project", in (folder, "Untitled.tornadisk"), "*.tornadisk", false);
    dialog.launchAsync (Browser::saveMode | Browser::canSelectFiles, [] (const juce::File&) {});
    ASSERT_NE (dialog.ownWindow(), nullptr);

    auto* newFolder = buttonNamed (*dialog.ownWindow(), "New Folder");
    ASSERT_NE (newFolder, nullptr);
    auto* peer = dialog.ownWindow()->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->getComponent().getLocalPoint (newFolder, newFolder->getLocalBounds().getCentre()).toFloat();
    test::sendMouse (*peer, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    test::sendMouse (*peer, at, {});

    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (test::pumpUntil ([&box] { return (box = test::alertNamed ("New Folder")) != nullptr; }, 5000));
    // Typed once the box is up and has the keyboard focus, as a user does (after the box has
    // shown, when what its opening queued has been delivered).
    ASSERT_TRUE (test::pumpUntil ([&box] { return test::focusedPeer() == box->getPeer()
                                                  && box->isParentOf (juce::Component::getCurrentlyFocusedComponent()); }, 5000));
    ASSERT_TRUE (test::pumpQueued());
    ASSERT_TRUE (test::typeKeys ("~Takes\n"));
    EXPECT_TRUE (test::pumpUntil ([&] { return in (folder, "~Takes").isDirectory(); }, 5000));
    EXPECT_EQ (test::alertNamed ("New Folder"), nullptr);
}

/** Waits until the dialog's window has the window system's keyboard focus and the framework has
    put it in the window, and what came with it is delivered: then keys typed go where a user's
    would. */
bool hasTheKeys (juce::Component& window)
{
    return test::pumpUntil ([&window]
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return test::focusedPeer() == window.getPeer() && (focused == &window || window.isParentOf (focused));
    }, 5000) && test::pumpQueued();
}

TEST (FileDialog, ANameTypedAsTheDialogOpensGoesIntoItsNameBox)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    const test::TempFolder folder;
    ASSERT_TRUE (in (folder, "set.tornadisk").replaceWithText ("<set/>"));
    ASSERT_TRUE (in (folder, "beat.wav").replaceWithText ("RIFF"));

    // The main window's dialogs, typed into as soon as they open: the name and Return give that
    // file; Escape cancels.
    const auto open = Browser::openMode | Browser::canSelectFiles;
    struct Case
    {
        const char* title;
        juce::File initial;
        const char* patterns;
        int flags;
        const char* typed;
        juce::File result;
    };
    const Case cases[] = {
        { "Save project", in (folder, "Untitled.tornadisk"), "*.tornadisk",
          Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting, "Live set 2\n", in (folder, "Live set 2") },
        { "Open project", folder.folder(), "*.tornadisk;*.qvtornadisk", open, "set.tornadisk\n", in (folder, "set.tornadisk") },
        { "Load audio", folder.folder(), "*.wav", open, "beat.wav\n", in (folder, "beat.wav") },
        { "Load audio", folder.folder(), "*.wav", open, "\x1b", juce::File() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.title) + ": " + juce::String (c.typed).trim().replace ("\x1b", "Escape"));
        platform::FileDialog dialog (c.title, c.initial, c.patterns, false);
        std::optional<juce::File> result;
        dialog.launchAsync (c.flags, [&result] (const juce::File& f) { result = f; });
        ASSERT_NE (dialog.ownWindow(), nullptr);
        ASSERT_TRUE (hasTheKeys (*dialog.ownWindow()));
        ASSERT_TRUE (test::typeKeys (c.typed));
        ASSERT_TRUE (test::pumpUntil ([&result] { return result.has_value(); }, 5000))
            << "the name box holds \"" << dialog.ownBrowser()->typedText() << "\"";
        EXPECT_EQ (pathOf (*result), pathOf (c.result));
    }

    // Where no name can be typed (several files to choose), the list takes the keys.
    platform::FileDialog dialog ("Load audio", folder.folder(), "*.wav", false);
    dialog.launchAsync (open | Browser::canSelectMultipleItems, [] (const juce::File&) {});
    auto* browser = dialog.ownBrowser();
    ASSERT_NE (browser, nullptr);
    ASSERT_TRUE (listsFiles (*browser, 1));
    ASSERT_TRUE (hasTheKeys (*dialog.ownWindow()));
    auto* peer = test::focusedPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (browser->typedText(), "beat.wav");
}

using test::ownerOf;

TEST (FileDialog, TheDialogAndItsQuestionsStayAboveTheWindowTheyWereOpenedOver)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    const test::TempFolder folder;
    ASSERT_TRUE (in (folder, "set.tornadisk").replaceWithText ("<set/>"));

    // The program's window, active.
    juce::DocumentWindow main ("main", juce::Colours::black, 0, true);
    main.setBounds (100, 100, 400, 300);
    main.setVisible (true);
    main.toFront (true);
    ASSERT_TRUE (test::pumpUntil ([&main] { return juce::TopLevelWindow::getActiveTopLevelWindow() == &main; }, 5000));

    platform::FileDialog dialog ("Save project", in (folder, "set.tornadisk"), "*.tornadisk", false);
    std::optional<juce::File> result;
    dialog.launchAsync (Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting,
                        [&result] (const juce::File& f) { result = f; });
    auto* window = dialog.ownWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (ownerOf (*window), (juce::pointer_sized_uint) main.getWindowHandle());

    // The question before the file is replaced.
    buttonNamed (*window, "Save")->triggerClick();
    juce::AlertWindow* question = nullptr;
    ASSERT_TRUE (test::pumpUntil ([&question] { return (question = test::alertNamed ("File already exists")) != nullptr; }, 5000));
    EXPECT_EQ (ownerOf (*question), (juce::pointer_sized_uint) window->getWindowHandle());
    buttonNamed (*question, "Overwrite")->triggerClick();
    ASSERT_TRUE (test::pumpUntil ([&result] { return result.has_value(); }, 5000));
    EXPECT_EQ (pathOf (*result), pathOf (in (folder, "set.tornadisk")));

    // The New Folder box, and the box that says the folder could not be made (a file of its
    // name is in the way): a click on the main window must not put either under it.
    dialog.launchAsync (Browser::saveMode | Browser::canSelectFiles, [] (const juce::File&) {});
    window = dialog.ownWindow();
    ASSERT_NE (window, nullptr);
    buttonNamed (*window, "New Folder")->triggerClick();
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (test::pumpUntil ([&box] { return (box = test::alertNamed ("New Folder")) != nullptr; }, 5000));
    EXPECT_EQ (ownerOf (*box), (juce::pointer_sized_uint) window->getWindowHandle());
    box->getTextEditor ("Folder Name")->setText ("set.tornadisk");
    buttonNamed (*box, "Create Folder")->triggerClick();
    juce::AlertWindow* failed = nullptr;
    ASSERT_TRUE (test::pumpUntil ([&failed]
    {
        failed = test::alertNamed ("New Folder");
        return failed != nullptr && failed->getDescription().endsWith ("Couldn't create the folder!");  // its title, then its message
    }, 5000));
    EXPECT_EQ (ownerOf (*failed), (juce::pointer_sized_uint) window->getWindowHandle());
    buttonNamed (*failed, "OK")->triggerClick();
    EXPECT_TRUE (test::pumpUntil ([] { return test::alertNamed ("New Folder") == nullptr; }, 5000));
}

TEST (FileDialog, SaveAndOpenTakeTheTypedNameInTheFolderShown)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    const test::TempFolder folder;
    ASSERT_TRUE (in (folder, "~beat.wav").replaceWithText ("RIFF"));

    // Save project: "~Live set" typed over the name offered.
    {
        platform::FileDialog dialog ("Save project", in (folder, "Untitled.tornadisk"), "*.tornadisk", false);
        std::optional<juce::File> result;
        dialog.launchAsync (Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting,
                            [&result] (const juce::File& f) { result = f; });
        ASSERT_NE (dialog.ownWindow(), nullptr);
        auto* browser = dialog.ownBrowser();
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (browser->typedText(), "Untitled.tornadisk");
        type (*browser, "~Live set");

        auto* saveButton = buttonNamed (*dialog.ownWindow(), "Save");
        ASSERT_NE (saveButton, nullptr);
        EXPECT_TRUE (saveButton->isEnabled());
        saveButton->triggerClick();
        ASSERT_TRUE (test::pumpUntil ([&result] { return result.has_value(); }, 5000));
        EXPECT_EQ (pathOf (*result), pathOf (in (folder, "~Live set")));
    }

    // Load audio: "~beat.wav" in the name box (as a click in the list puts it there) can be opened.
    {
        platform::FileDialog dialog ("Load audio", folder.folder(), "*.wav", false);
        std::optional<juce::File> result;
        dialog.launchAsync (Browser::openMode | Browser::canSelectFiles, [&result] (const juce::File& f) { result = f; });
        auto* browser = dialog.ownBrowser();
        ASSERT_NE (browser, nullptr);
        auto* openButton = buttonNamed (*dialog.ownWindow(), "Open");
        ASSERT_NE (openButton, nullptr);
        EXPECT_FALSE (openButton->isEnabled()) << "nothing chosen yet";

        browser->setFileName ("~beat.wav");
        EXPECT_TRUE (openButton->isEnabled());
        openButton->triggerClick();
        ASSERT_TRUE (test::pumpUntil ([&result] { return result.has_value(); }, 5000));
        EXPECT_EQ (pathOf (*result), pathOf (in (folder, "~beat.wav")));
    }

    // Cancelled: no file. Closed with the object: no call at all.
    {
        platform::FileDialog dialog ("Load audio", folder.folder(), "*.wav", false);
        std::optional<juce::File> result;
        dialog.launchAsync (Browser::openMode | Browser::canSelectFiles, [&result] (const juce::File& f) { result = f; });
        buttonNamed (*dialog.ownWindow(), "Cancel")->triggerClick();
        ASSERT_TRUE (test::pumpUntil ([&result] { return result.has_value(); }, 5000));
        EXPECT_EQ (*result, juce::File());
    }
    {
        bool called = false;
        {
            platform::FileDialog dialog ("Load audio", folder.folder(), "*.wav", false);
            dialog.launchAsync (Browser::openMode | Browser::canSelectFiles, [&called] (const juce::File&) { called = true; });
        }
        test::pumpFor (100);
        EXPECT_FALSE (called);
    }
}
} // namespace
} // namespace qv
