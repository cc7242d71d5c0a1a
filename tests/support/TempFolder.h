#pragma once

// A fresh temporary folder for one test, removed with everything in it afterwards, and
// small helpers for the scripts tests use as stand-in programs.

#include "platform/TemporaryFiles.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::test
{
class TempFolder
{
public:
    TempFolder()
        : root (juce::File::createTempFile ("tornadisk-test"))
    {
        root.createDirectory();
    }

    ~TempFolder() { root.deleteRecursively (false); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& folder() const noexcept { return root; }
    juce::File operator/ (const juce::String& relative) const { return root.getChildFile (relative); }

private:
    juce::File root;
};

/** The names of everything in a folder, hidden ones too, sorted. */
inline juce::StringArray entryNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (entry.getFileName());
    names.sort (false);
    return names;
}

/** The names of the temporary entries of ours (platform::isTemporaryFileName) in a folder,
    sorted: what a write or a copy left there. */
inline juce::StringArray temporaryNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& name : entryNames (folder))
        if (platform::isTemporaryFileName (name))
            names.add (name);
    return names;
}

/** Makes a symbolic link at `at` that holds `to` as it is: a relative path leads on from the
    link's folder, as a user's `ln -s` makes it. */
inline bool makeSymbolicLink (const juce::String& to, const juce::File& at)
{
    return ::symlink (to.toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0;
}

/** What the symbolic link at `at` holds; empty when no link is there. */
inline juce::String linkText (const juce::File& at)
{
    char text[4096];
    const auto length = ::readlink (at.getFullPathName().toRawUTF8(), text, sizeof (text));
    return length > 0 ? juce::String::fromUTF8 (text, (int) length) : juce::String();
}

/** Writes text into file (creating its folder) and sets its mode. */
inline bool writeFileWithMode (const juce::File& file, const juce::String& text, mode_t mode)
{
    return file.getParentDirectory().createDirectory().wasOk()
        && file.replaceWithText (text, false, false, "\n")
        && ::chmod (file.getFullPathName().toRawUTF8(), mode) == 0;
}

/** A stand-in program: a script that writes each of its arguments on a line of its own into
    record (complete or not at all) and ends with exitCode. */
inline bool writeArgumentRecorder (const juce::File& script, const juce::File& record, int exitCode = 0)
{
    const auto path = record.getFullPathName();
    return writeFileWithMode (script,
                              "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + path + ".part'\n"
                              "mv '" + path + ".part' '" + path + "'\n"
                              "exit " + juce::String (exitCode) + "\n",
                              0755);
}

/** Waits up to timeoutMs for a file to appear (for programs that are not waited for). */
inline bool waitForFile (const juce::File& file, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10)
    {
        if (file.existsAsFile())
            return true;
        juce::Thread::sleep (10);
    }
    return file.existsAsFile();
}

/** Replaces an environment variable for the lifetime of the object. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, const juce::String& value)
        : name (variableName)
    {
        if (const char* old = std::getenv (name)) { hadValue = true; previous = old; }
        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironment()
    {
        if (hadValue) ::setenv (name, previous.toRawUTF8(), 1);
        else          ::unsetenv (name);
    }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    const char* name;
    bool hadValue = false;
    juce::String previous;
};
} // namespace qv::test
