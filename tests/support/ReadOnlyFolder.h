#pragma once

// A folder nothing can be written into, for a test: its mode is made 0555 while the object
// lives. Root writes into such a folder all the same, so when the tests run as root the calling
// thread's file system user becomes "nobody" meanwhile (setfsuid), which takes its right to
// override file modes; other threads are not touched. The folder and the files the thread writes
// besides (a test's log) must be open to others for that time.

#include <juce_core/juce_core.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::test
{
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder (const juce::File& folderToProtect)
        : folder (folderToProtect)
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
        if (::geteuid() == 0)
            previousFsuid = ::setfsuid (nobody);
    }

    ~ReadOnlyFolder()
    {
        if (previousFsuid >= 0)
            ::setfsuid ((uid_t) previousFsuid);
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

    ReadOnlyFolder (const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator= (const ReadOnlyFolder&) = delete;

private:
    static constexpr uid_t nobody = 65534;
    juce::File folder;
    int previousFsuid = -1;
};
} // namespace qv::test
