// What killed writes leave in the program's own folders goes at its next start, whether or not
// anything is written there again; what is not provably a killed write's stays.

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

TEST_F (WriteLeftoversTest, TheStartClearsWhatKilledWritesLeftInTheProgramsOwnFolders)
{
    const auto appData = AppController::appDataFolder();
    const auto exports = home.folder().getChildFile ("My Exports");
    writeSettings ({ { "exportFolder", exports.getFullPathName() } });
    const juce::Array<juce::File> folders { appData, appData.getChildFile ("Autosave"), appData.getChildFile ("Presets"),
                                            appData.getChildFile ("Logs"), AppController::defaultDragCacheFolder(),
                                            AppController::documentsFolder(), exports };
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
    const auto users = exports.getChildFile (".orvek-tmp-notes");
    const auto othersSave = exports.getChildFile (".orvek-tmp-0123456789abcdef-5a5a5a5a5a5a5a5a0000123400000000000004d2");
    ASSERT_TRUE (users.replaceWithText ("the user's"));
    ASSERT_TRUE (othersSave.replaceWithText ("another machine's"));

    for (const auto& folder : folders)
    {
        int left = 0;
        for (const auto& name : entryNames (folder))
            left += platform::isTemporaryFileName (name) ? 1 : 0;
        ASSERT_EQ (left, folder == exports ? 2 : 1) << folder.getFullPathName();
    }

    const auto c = quietController();
    for (const auto& folder : folders)
        for (const auto& name : entryNames (folder))
            EXPECT_TRUE (! platform::isTemporaryFileName (name) || folder.getChildFile (name) == othersSave)
                << folder.getChildFile (name).getFullPathName();
    EXPECT_EQ (users.loadFileAsString(), "the user's");
    EXPECT_EQ (othersSave.loadFileAsString(), "another machine's");
}
} // namespace
} // namespace qv::test
