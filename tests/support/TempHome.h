#pragma once

// Points HOME and the XDG folders at a fresh temporary folder for the lifetime of the object,
// so tests never read or write the real user's files.

#include <cstdlib>
#include <juce_core/juce_core.h>
#include <map>
#include <string>

namespace qv::test
{
/** A display that cannot be opened, for runs that must have none. Without DISPLAY, JUCE tries
    ":0.0", which may be a server another test starts (Xvfb takes the lowest free number) and that
    goes away mid-run, ending this process with an X I/O error. */
inline const std::string noDisplay = ":9999";

/** Whether this program's tests show windows (support/XvfbGui.h sets it before main). The
    framework connects to the display once per process, at its first use, and never again: in such
    a program every test keeps the display it was started with, or a test that asked for none
    would leave the windows of every later test without a screen. */
inline bool programShowsWindows = false;

class TempHome
{
public:
    TempHome()
        : root (juce::File::createTempFile ("tornadisk-home"))
    {
        root.createDirectory();
        set ("HOME", root.getFullPathName());
        set ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName());
        set ("XDG_DATA_HOME", root.getChildFile (".local/share").getFullPathName());
        set ("XDG_CACHE_HOME", root.getChildFile (".cache").getFullPathName());
        set ("XDG_STATE_HOME", root.getChildFile (".local/state").getFullPathName());
        set ("XDG_DOCUMENTS_DIR", root.getChildFile ("Documents").getFullPathName());
    }

    ~TempHome()
    {
        for (auto& [name, value] : saved)
        {
            if (value.has_value) ::setenv (name.c_str(), value.text.c_str(), 1);
            else                 ::unsetenv (name.c_str());
        }
        root.deleteRecursively();
    }

    TempHome (const TempHome&) = delete;
    TempHome& operator= (const TempHome&) = delete;

    const juce::File& folder() const noexcept { return root; }

    /** Sets an environment variable while the home lives: its value before (or its absence)
        comes back with the rest when the home goes, so a test that runs without a display leaves
        the next test of the process its own. */
    void set (const char* name, const juce::String& value)
    {
        save (name);
        ::setenv (name, value.toRawUTF8(), 1);
    }

    /** Removes an environment variable while the home lives, as set does. */
    void unset (const char* name)
    {
        save (name);
        ::unsetenv (name);
    }

private:
    struct Saved { bool has_value = false; std::string text; };

    void save (const char* name)
    {
        Saved s;
        if (const char* old = std::getenv (name)) { s.has_value = true; s.text = old; }
        saved.emplace (name, s);  // the first value is the one given back
    }

    juce::File root;
    std::map<std::string, Saved> saved;
};
} // namespace qv::test
