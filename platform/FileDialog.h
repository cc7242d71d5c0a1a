#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>

namespace qv::platform
{

/** The browser of the programs' own file dialog: the framework's file browser, whose typed name
    is taken as a name in the folder it shows. The framework reads its name box with
    juce::File::getChildFile, where a name that starts with "~" is a home folder ("~beat.wav"
    becomes a file in the home of a user "beat.wav", "~Live set" the root's "/~Live set"); here a
    typed text is a name like any other. Its file list makes its files the same way, so a click
    on "~beat.wav" would choose nothing (and leave the name clicked before in the box): here a
    click, a double click or Return in the list takes the file listed, by its name. Shows its
    files as a list (useTreeView is not taken). Its first field in the keyboard focus order, which
    a dialog around it opens with the keys in, is the name box, or the list where no name can be
    typed (several files to choose). Message thread. */
class NameBrowser : public juce::FileBrowserComponent
{
public:
    /** flags as juce::FileBrowserComponent takes them; filter may be null (every file) and must
        outlive the browser. */
    NameBrowser (int flags, const juce::File& initialFileOrFolder, const juce::FileFilter* filter);

    /** The text in the name box: as typed, or the name of the file clicked in the list. */
    juce::String typedText() const;

    /** The file the dialog gives: the typed text as a name in the folder shown, whatever it
        starts with; a text holding "/" as a path from that folder (platform::fileAtPath, where
        "~" is a character of a name too); the folder itself when folders may be chosen and
        nothing is typed. None when nothing is typed, or the text is "." or "..". With a name box
        that cannot be typed in (several files to choose), the files chosen in the list. */
    juce::File chosenFile (int index) const;

    /** How many files the dialog gives: the files chosen in the list when the name box cannot be
        typed in, else 1 when chosenFileIsValid and 0 when not. */
    int numChosenFiles() const;

    /** True when the dialog may give chosenFile: a file (or folder, when those may be chosen)
        that exists, to open; a name that is not a folder (unless folders may be chosen), to
        save. */
    bool chosenFileIsValid() const;

    /** Called when Return is pressed in the name box on a name that is not a folder (a folder is
        opened, as the framework does). */
    std::function<void()> onNameEntered;

    /** Called when Escape is pressed in the name box, which keeps that key from the dialog's
        buttons. */
    std::function<void()> onEscapeKey;

    /** The framework's calls from its file list, with the file listed in place of the one the
        framework made of its name: the names of the files chosen go into the name box (several
        joined with ", ", as the framework does), then the listeners hear of the change; a click
        without Shift or Ctrl chooses the file clicked so, also on the row already selected
        (where the list reports no change of selection), after a name was typed over its name; a
        folder double-clicked is opened; the listeners hear of a click or a double click on a
        file with the file listed. */
    void selectionChanged() override;
    void fileClicked (const juce::File& file, const juce::MouseEvent& event) override;
    void fileDoubleClicked (const juce::File& file) override;

private:
    juce::TextEditor* nameBox() const;
    juce::ListBox* fileList() const;
    juce::File listedFile (int row) const;
    juce::File listedFileFor (const juce::File& madeByTheFramework) const;
    /** Puts the files' names in the name box (kept as they are when there are none) and tells
        the listeners. */
    void choose (const juce::Array<juce::File>& files);
    bool isChoosable (const juce::File& file) const;
    void enterTypedName();

    const int flags;
    const juce::FileFilter* const filter;
    juce::Array<juce::File> chosenInList;  // the files chosen in the list, for a name box that cannot be typed in
};

/** The folder a file dialog opens at for a place that may not exist yet (an export folder not
    made yet, a folder typed in): the place when it is a folder, else the nearest folder above it
    that exists (so the folder that holds a file in the way); the root when nothing above it
    exists; none for none. Any thread. */
juce::File nearestExistingFolder (const juce::File& place);

/** The system's file dialog: the platform's own (zenity or kdialog, through juce::FileChooser)
    when one is installed, else a dialog of the programs' own around a NameBrowser, with the
    framework dialog's buttons (Open or Save, Cancel, New Folder) and its question before a file
    is replaced (warnAboutOverwriting). A name typed into it, or into its New Folder box, is a
    name in the folder it shows. The own dialog opens with the keyboard focus in its name box (or
    its list where no name can be typed), as the platform's dialogs open with it in their name
    field, and Escape there cancels it. Message thread; closing the object closes the dialog
    without a result. */
class FileDialog
{
public:
    /** As juce::FileChooser: a title, the file or folder shown first, and patterns ("*.wav;*.mp3",
        empty for every file). With platformWhenInstalled false, the dialog is always the
        programs' own. */
    FileDialog (const juce::String& title, const juce::File& initialFileOrFolder, const juce::String& patterns,
                bool platformWhenInstalled = true);
    ~FileDialog();

    FileDialog (const FileDialog&) = delete;
    FileDialog& operator= (const FileDialog&) = delete;

    /** Shows the dialog (flags as juce::FileBrowserComponent takes them); onResult gets the file
        chosen, or none when the dialog is cancelled; never once this object is gone. One
        dialog at a time per object. */
    void launchAsync (int flags, std::function<void (const juce::File&)> onResult);

    /** The browser of the programs' own dialog while it shows; null otherwise. */
    NameBrowser* ownBrowser() const;

    /** The programs' own dialog's window while it shows; null otherwise. */
    juce::DialogWindow* ownWindow() const;

private:
    class Window;

    juce::String title, patterns;
    juce::File initial;
    bool platformWhenInstalled;
    std::unique_ptr<juce::FileChooser> platformChooser;
    std::unique_ptr<Window> window;
};

} // namespace qv::platform
