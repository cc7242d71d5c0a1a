// The programs' own file dialog, used when neither zenity nor kdialog is installed: a typed name,
// or one put in the name box by a click in the list, is a name in the folder shown, whatever it
// starts with. The browser is driven directly; the dialog's window needs a display (the test
// suite runs under Xvfb) and is skipped without one.

#include "platform/FileDialog.h"
#include "platform/Files.h"

#include "art/JuceGuiEnvironment.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"
#include "support/XvfbGui.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <optional>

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
