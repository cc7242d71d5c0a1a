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

private:
    struct Saved { bool has_value = false; std::string text; };

    void set (const char* name, const juce::String& value)
    {
        Saved s;
        if (const char* old = std::getenv (name)) { s.has_value = true; s.text = old; }
        saved.emplace (name, s);
        ::setenv (name, value.toRawUTF8(), 1);
    }

    juce::File root;
    std::map<std::string, Saved> saved;
};
} // namespace qv::test
