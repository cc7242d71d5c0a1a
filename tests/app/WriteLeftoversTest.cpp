// What killed writes leave in the program's own folders goes at its next start, whether or not
// anything is written there again; the user's folders (documents, exports), which may be shares
// that do not answer, are left to their next write; what is not provably a killed write's stays.

#include "ControllerFixture.h"

#include "support/CasesInChildren.h"
#include "support/TempFolder.h"

#include <csignal>
#include <memory>
#include <vector>

namespace qv::test
{
namespace
{
class WriteLeftoversTest : public ControllerFixture
{
};

TEST_F (WriteLeftoversTest, TheStartClearsWhatKilledWritesLeftInTheProgramsOwnFoldersAndTheUsersAreClearedByTheirNextWrite)
{
    const auto appData = AppController::appDataFolder();
    const auto exports = home.folder().getChildFile ("My Exports");
    writeSettings ({ { "exportFolder", exports.getFullPathName() } });
    const juce::Array<juce::File> own { appData, appData.getChildFile ("Autosave"), appData.getChildFile ("Presets"),
                                        appData.getChildFile ("Logs"), AppController::defaultDragCacheFolder() };
    const juce::Array<juce::File> users { AppController::documentsFolder(), exports };
    auto folders = own;
    folders.addArray (users);
    for (const auto& folder : folders)
        ASSERT_TRUE (folder.createDirectory());

    // Writes killed part-way in each, in a process of this machine that is gone now.
    const int ended = runCaseInChild ([&]
    {
        std::vector<std::unique_ptr<platform::FileReplacement>> writes;
        for (const auto& folder : folders)
        {
            writes.push_back (std::make_unique<platform::FileReplacement> (folder.getChildFile ("killed.tornadisk"), 0644));
            writes.back()->write ("<PROPERTIES><VAL", 16);
        }
        ::raise (SIGKILL);
        return 0;
    });
    ASSERT_EQ (ended, caseCrashed);

    // Beside them: a user's file of a like name, and a save of another machine under way.
    const auto usersFile = exports.getChildFile (".orvek-tmp-notes");
    const auto othersSave = exports.getChildFile (".orvek-tmp-0123456789abcdef-5a5a5a5a5a5a5a5a0000123400000000000004d2");
    ASSERT_TRUE (usersFile.replaceWithText ("the user's"));
    ASSERT_TRUE (othersSave.replaceWithText ("another machine's"));

    const auto temporariesIn = [] (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& name : entryNames (folder))
            if (platform::isTemporaryFileName (name))
                names.add (name);
        return names;
    };
    for (const auto& folder : folders)
        ASSERT_EQ (temporariesIn (folder).size(), folder == exports ? 2 : 1) << folder.getFullPathName();

    const auto c = quietController();
    for (const auto& folder : own)
        EXPECT_TRUE (temporariesIn (folder).isEmpty()) << folder.getFullPathName();
    for (const auto& folder : users)
        EXPECT_EQ (temporariesIn (folder).size(), folder == exports ? 2 : 1) << "not looked into at the start: " << folder.getFullPathName();

    // A save or an export there clears what the killed write left, and only that.
    for (const auto& folder : users)
    {
        ASSERT_TRUE (platform::replaceFileAtomically (folder.getChildFile ("next.tornadisk"), "next", platform::newFileMode));
        EXPECT_EQ (temporariesIn (folder), folder == exports ? juce::StringArray (othersSave.getFileName()) : juce::StringArray())
            << folder.getFullPathName();
    }
    EXPECT_EQ (usersFile.loadFileAsString(), "the user's");
    EXPECT_EQ (othersSave.loadFileAsString(), "another machine's");
}
} // namespace
} // namespace qv::test
