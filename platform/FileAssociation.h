#pragma once

#include "platform/KeyStore.h"

namespace qv::platform
{

/**
    File type registration. The class keys stay in the key store, as the registry holds them
    ("<classes root>.ext\" naming the ProgID, "<classes root><ProgID>\" its description,
    "<ProgID>\shell\open\command\" the command); desktops read file types from
    shared-mime-info and desktop entries, so after each change the keys are projected onto:
    - "mime/packages/<package>.xml" below the shared-data folder, a MIME type with the glob
      "*.ext", present while the extension key names the ProgID;
    - a hidden "applications/<ProgID>.desktop" that opens that MIME type with the command's
      program (Exec with %f), present while the ProgID key has a command.
    Then update-mime-database and update-desktop-database refresh the desktop's caches, unless
    updateDatabases is off (test roots).
*/
struct FileTypeProjection
{
    juce::String classesRoot;   // e.g. "HKEY_LOCAL_MACHINE\Software\Classes\"
    juce::String extension;     // ".tornadisk"
    juce::String progId;        // "orvek.Tornadisk.Project"
    juce::String mimeType;      // "application/x-orvek-tornadisk"
    juce::String packageName;   // "orvek-tornadisk"
    juce::File sharedData;      // /usr/local/share, or a test root's "Share"
    bool updateDatabases = true;
};

/** Brings the MIME package and the desktop entry in line with the key store; false when either
    could not be written or removed (a link at its name is never written through). A file removed
    takes with it what writes of it killed part-way left in its folder. The caches' refresh is not
    judged. Any thread, one change at a time. */
bool projectFileType (const KeyStore& store, const FileTypeProjection& projection);

/** A path or argument as one argument of a registry command line: between double quote
    characters, each double quote inside taking a backslash, and the backslashes right before a
    double quote (or the end) doubled, so that programOfCommand reads it back whatever it holds.
    A text without double quotes or backslashes is only quoted. Any thread. */
juce::String commandLineArgument (const juce::String& text);

/** The program a registry command starts: its first argument, split by the rules
    commandLineArgument quotes for (blanks part arguments outside double quotes; 2n backslashes
    before a double quote give n and the quote opens or closes, 2n + 1 give n and a double
    quote; other backslashes are kept). Any thread. */
juce::String programOfCommand (const juce::String& command);

} // namespace qv::platform
