#include "platform/FileDialog.h"

#include "platform/AlertBoxes.h"
#include "platform/Files.h"
#include "platform/WindowOwner.h"

namespace qv::platform
{
NameBrowser::NameBrowser (int browserFlags, const juce::File& initialFileOrFolder, const juce::FileFilter* fileFilter)
    : juce::FileBrowserComponent (browserFlags & ~useTreeView, initialFileOrFolder, fileFilter, nullptr),
      flags (browserFlags & ~useTreeView),
      filter (fileFilter)
{
    // Return in the name box: the framework would read the name with getChildFile. Escape
    // there, which the box keeps from the dialog's buttons, is passed on.
    if (auto* box = nameBox())
    {
        box->onReturnKey = [this] { enterTypedName(); };
        box->onEscapeKey = [this]
        {
            if (onEscapeKey)
                onEscapeKey();
        };
    }

    // The first field, as a dialog opens with the keys in its first edit box: the focus order
    // otherwise follows the controls' places and would start at the folder box above the list.
    if (auto* box = nameBox(); box != nullptr && ! box->isReadOnly())
        box->setExplicitFocusOrder (1);
    else if (auto* list = fileList())
        list->setExplicitFocusOrder (1);

    // A file given first is chosen as itself, as the framework chooses it.
    if (! initialFileOrFolder.isDirectory() && initialFileOrFolder != juce::File())
        chosenInList.add (initialFileOrFolder);
}

juce::TextEditor* NameBrowser::nameBox() const
{
    // The framework keeps its name box to itself: it is the browser's one text editor child.
    for (auto* child : getChildren())
        if (auto* box = dynamic_cast<juce::TextEditor*> (child))
            return box;
    jassertfalse;
    return nullptr;
}

juce::ListBox* NameBrowser::fileList() const
{
    // The framework's list of files (a FileListComponent) is a list box of the folder's rows.
    return dynamic_cast<juce::ListBox*> (getDisplayComponent());
}

juce::File NameBrowser::listedFile (int row) const
{
    juce::DirectoryContentsList::FileInfo info;
    auto& contents = getDisplayComponent()->directoryContentsList;
    if (! contents.getFileInfo (row, info))
        return {};
    return childFile (contents.getDirectory(), info.filename);
}

juce::File NameBrowser::listedFileFor (const juce::File& madeByTheFramework) const
{
    // The framework hands over the file it made of a row's name: the row is the one clicked (the
    // last selected) unless another row's name makes that file.
    auto* list = fileList();
    if (list == nullptr)
        return madeByTheFramework;

    const auto& contents = getDisplayComponent()->directoryContentsList;
    if (const auto row = list->getLastRowSelected(); row >= 0 && contents.getFile (row) == madeByTheFramework)
        return listedFile (row);
    for (int row = 0; row < contents.getNumFiles(); ++row)
        if (contents.getFile (row) == madeByTheFramework)
            return listedFile (row);
    return madeByTheFramework;
}

bool NameBrowser::isChoosable (const juce::File& file) const
{
    if (file.isDirectory())
        return (flags & canSelectDirectories) != 0 && (filter == nullptr || filter->isDirectorySuitable (file));
    return (flags & canSelectFiles) != 0 && file.exists() && (filter == nullptr || filter->isFileSuitable (file));
}

void NameBrowser::selectionChanged()
{
    auto* list = fileList();
    if (list == nullptr || nameBox() == nullptr)
    {
        juce::FileBrowserComponent::selectionChanged();
        return;
    }

    juce::Array<juce::File> chosen;
    for (int i = 0; i < list->getNumSelectedRows(); ++i)
        if (const auto file = listedFile (list->getSelectedRow (i)); file != juce::File() && isChoosable (file))
            chosen.add (file);
    choose (chosen);
}

void NameBrowser::choose (const juce::Array<juce::File>& files)
{
    auto* box = nameBox();
    if (box == nullptr)
        return;

    // As the framework does: a selection with nothing to choose in it keeps what was chosen.
    if (! files.isEmpty())
    {
        juce::StringArray names;
        for (const auto& file : files)
            names.add (file.getFileName());
        chosenInList = files;
        box->setText (names.joinIntoString (", "), false);
    }

    // The framework's own message for a changed name: its listeners and its preview hear of it.
    if (box->onTextChange != nullptr)
        box->onTextChange();
}

void NameBrowser::fileClicked (const juce::File& file, const juce::MouseEvent& event)
{
    // A click on the row already selected changes no selection, so the list tells of none; the
    // file clicked is chosen again all the same (a name typed since may stand in the box), as a
    // click without Shift or Ctrl chooses that one file.
    const auto listed = listedFileFor (file);
    if (! event.mods.isShiftDown() && ! event.mods.isCommandDown() && isChoosable (listed))
        choose ({ listed });
    juce::FileBrowserComponent::fileClicked (listed, event);
}

void NameBrowser::fileDoubleClicked (const juce::File& file)
{
    // The framework opens a folder, or tells its listeners of the file.
    juce::FileBrowserComponent::fileDoubleClicked (listedFileFor (file));
}

juce::String NameBrowser::typedText() const
{
    const auto* box = nameBox();
    return box != nullptr ? box->getText() : juce::String();
}

juce::File NameBrowser::chosenFile (int index) const
{
    const auto* box = nameBox();
    const auto text = box != nullptr ? box->getText() : juce::String();
    if (text.isEmpty() && (flags & canSelectDirectories) != 0)
        return getRoot();
    if (box == nullptr || box->isReadOnly())
        return chosenInList[index];  // the files listed, never made from a name
    if (text.isEmpty())
        return {};
    if (text.containsChar ('/'))
        return fileAtPath (getRoot(), text);
    return childFile (getRoot(), text);
}

int NameBrowser::numChosenFiles() const
{
    const auto* box = nameBox();
    if (box == nullptr || box->isReadOnly())
        return chosenInList.isEmpty() && chosenFileIsValid() ? 1 : chosenInList.size();
    return chosenFileIsValid() ? 1 : 0;
}

bool NameBrowser::chosenFileIsValid() const
{
    const auto file = chosenFile (0);
    if (file == juce::File())
        return false;
    if ((flags & canSelectDirectories) == 0 && file.isDirectory())
        return false;
    return isSaveMode() || file.exists();
}

void NameBrowser::enterTypedName()
{
    const auto file = chosenFile (0);
    if (file.isDirectory() && file != getRoot())
    {
        setRoot (file);
        if (auto* box = nameBox(); box != nullptr && (flags & doNotClearFileNameOnRootChange) == 0)
            box->setText ({}, true);
        return;
    }

    if (onNameEntered)
        onNameEntered();
}

//==============================================================================
class FileDialog::Window : public juce::DialogWindow, private juce::FileBrowserListener
{
public:
    Window (const juce::String& title, const juce::File& initial, const juce::String& patterns, int browserFlags,
            std::function<void (const juce::File&)> resultCallback)
        : juce::DialogWindow (title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::AlertWindow::backgroundColourId),
                              true, true),
          filter ((browserFlags & juce::FileBrowserComponent::canSelectFiles) != 0 ? patterns : juce::String(),
                  (browserFlags & juce::FileBrowserComponent::canSelectDirectories) != 0 ? "*" : juce::String(), {}),
          browser (browserFlags, initial, &filter),
          content (*this),
          warnBeforeReplacing ((browserFlags & juce::FileBrowserComponent::warnAboutOverwriting) != 0),
          onResult (std::move (resultCallback))
    {
        browser.addListener (this);
        browser.onNameEntered = [this] { content.ok.triggerClick(); };
        browser.onEscapeKey = [this] { content.cancel.triggerClick(); };
        content.ok.onClick = [this] { accept(); };
        content.cancel.onClick = [this] { finish (false); };
        content.newFolder.onClick = [this] { askForNewFolder(); };

        setUsingNativeTitleBar (true);
        // The keys go to the browser's first field from the start, also when the window system
        // gives the window its focus only after it is shown: a window that wants the focus itself
        // would keep it, and a name typed as it opens would be lost.
        setWantsKeyboardFocus (false);
        setContentNonOwned (&content, false);
        setResizable (true, true);
        setResizeLimits (300, 300, 1200, 1000);
        centreAroundComponent (nullptr, 600, 500);
        selectionChanged();
    }

    ~Window() override
    {
        browser.removeListener (this);
    }

    void show()
    {
        // Kept above the window it was opened over, as the platform's dialogs are attached to it.
        setWindowOwner (*this, nullptr);
        setVisible (true);
        juce::Component::SafePointer<Window> safe (this);
        enterModalState (true, juce::ModalCallbackFunction::create ([safe] (int result)
        {
            if (safe != nullptr)
                safe->modalEnded (result);
        }), false);
    }

    NameBrowser& nameBrowser() noexcept { return browser; }

    void closeButtonPressed() override { finish (false); }

private:
    struct Content : public juce::Component
    {
        explicit Content (Window& w) : window (w)
        {
            addAndMakeVisible (window.browser);
            ok.setButtonText (window.browser.getActionVerb());
            ok.addShortcut (juce::KeyPress (juce::KeyPress::returnKey));
            cancel.addShortcut (juce::KeyPress (juce::KeyPress::escapeKey));
            addAndMakeVisible (ok);
            addAndMakeVisible (cancel);
            addChildComponent (newFolder);
            setSize (600, 500);
        }

        void resized() override
        {
            constexpr int buttonHeight = 26;
            auto area = getLocalBounds().reduced (6);
            window.browser.setBounds (area.removeFromTop (area.getHeight() - buttonHeight - 20));
            auto buttons = area.reduced (10, 10);
            ok.changeWidthToFitText (buttonHeight);
            ok.setBounds (buttons.removeFromRight (ok.getWidth() + 16));
            buttons.removeFromRight (16);
            cancel.changeWidthToFitText (buttonHeight);
            cancel.setBounds (buttons.removeFromRight (cancel.getWidth()));
            newFolder.changeWidthToFitText (buttonHeight);
            newFolder.setBounds (buttons.removeFromLeft (newFolder.getWidth()));
        }

        Window& window;
        juce::TextButton ok, cancel { "Cancel" }, newFolder { "New Folder" };
    };

    void selectionChanged() override
    {
        content.ok.setEnabled (browser.chosenFileIsValid());
        content.newFolder.setVisible (browser.isSaveMode() && browser.getRoot().isDirectory());
    }

    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void browserRootChanged (const juce::File&) override { selectionChanged(); }

    void fileDoubleClicked (const juce::File&) override
    {
        // The name box holds the clicked file's name by now.
        selectionChanged();
        content.ok.triggerClick();
    }

    void accept()
    {
        if (! browser.chosenFileIsValid())
            return;

        const auto file = browser.chosenFile (0);
        if (! warnBeforeReplacing || ! browser.isSaveMode() || ! file.exists())
        {
            finish (true);
            return;
        }

        juce::Component::SafePointer<Window> safe (this);
        auto* question = getLookAndFeel().createAlertWindow ("File already exists",
                                                             "There's already a file called: " + file.getFullPathName()
                                                                 + "\n\nAre you sure you want to overwrite it?",
                                                             "Overwrite", "Cancel", {}, juce::MessageBoxIconType::WarningIcon,
                                                             2, this);
        if (question == nullptr)
            return;
        showAlertBox (question, this, [safe] (int replace)
        {
            if (safe != nullptr && replace != 0)
                safe->finish (true);
        });
    }

    void askForNewFolder()
    {
        const auto parent = browser.getRoot();
        if (! parent.isDirectory())
            return;

        auto* box = new juce::AlertWindow ("New Folder", "Please enter the name for the folder", juce::MessageBoxIconType::NoIcon, this);
        box->addTextEditor ("Folder Name", {}, {}, false);
        box->addButton ("Create Folder", 1, juce::KeyPress (juce::KeyPress::returnKey));
        box->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        focusTextBoxesFirst (*box);  // else "Create Folder" takes the keys typed

        juce::Component::SafePointer<Window> safe (this);
        juce::Component::SafePointer<juce::AlertWindow> alert (box);
        showAlertBox (box, this, [safe, alert] (int create)
        {
            if (safe != nullptr && alert != nullptr && create != 0)
                safe->makeFolder (alert->getTextEditorContents ("Folder Name"));
        });
    }

    /** The folder a name was typed for in the New Folder box, in the folder shown. */
    void makeFolder (const juce::String& typed)
    {
        const auto folder = childFile (browser.getRoot(), legalFileName (typed.trim(), 0));
        if (folder == juce::File())
            return;

        if (! folder.createDirectory())
            showAlertBox (juce::MessageBoxOptions()
                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                              .withTitle ("New Folder")
                              .withMessage ("Couldn't create the folder!")
                              .withButton ("OK")
                              .withAssociatedComponent (this));
        browser.refresh();
    }

    void finish (bool accepted)
    {
        chosen = accepted ? browser.chosenFile (0) : juce::File();
        exitModalState (accepted ? 1 : 0);
        setVisible (false);
    }

    void modalEnded (int)
    {
        if (auto callback = std::exchange (onResult, nullptr))
            callback (chosen);
    }

    juce::WildcardFileFilter filter;
    NameBrowser browser;
    Content content;
    const bool warnBeforeReplacing;
    std::function<void (const juce::File&)> onResult;
    juce::File chosen;
};

//==============================================================================
juce::File nearestExistingFolder (const juce::File& place)
{
    if (place == juce::File())
        return {};
    auto folder = place;
    // The root is always a folder, and its own parent.
    while (! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    return folder;
}

FileDialog::FileDialog (const juce::String& dialogTitle, const juce::File& initialFileOrFolder, const juce::String& filePatterns,
                        bool platformDialogWhenInstalled)
    : title (dialogTitle), patterns (filePatterns), initial (initialFileOrFolder), platformWhenInstalled (platformDialogWhenInstalled)
{
}

FileDialog::~FileDialog()
{
    window.reset();
    platformChooser.reset();
}

void FileDialog::launchAsync (int flags, std::function<void (const juce::File&)> onResult)
{
    window.reset();
    platformChooser.reset();

    if (platformWhenInstalled && juce::FileChooser::isPlatformDialogAvailable())
    {
        // The platform's dialogs give whole paths, never a name read by the framework.
        platformChooser = std::make_unique<juce::FileChooser> (title, initial, patterns, true);
        platformChooser->launchAsync (flags, [onResult = std::move (onResult)] (const juce::FileChooser& chooser)
                                      { onResult (chooser.getResult()); });
        return;
    }

    window = std::make_unique<Window> (title, initial, patterns.isNotEmpty() ? patterns : juce::String ("*"), flags, std::move (onResult));
    window->show();
}

NameBrowser* FileDialog::ownBrowser() const
{
    return window != nullptr && window->isVisible() ? &window->nameBrowser() : nullptr;
}

juce::DialogWindow* FileDialog::ownWindow() const
{
    return window != nullptr && window->isVisible() ? window.get() : nullptr;
}

} // namespace qv::platform
