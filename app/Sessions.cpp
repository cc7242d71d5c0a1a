#include "app/Sessions.h"

#include "app/ProjectDocument.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace qv
{

juce::String sessionLockName (int slot)
{
    return slot == 1 ? juce::String ("session.lock") : "session-" + juce::String (slot) + ".lock";
}

juce::String sessionAutosaveName (int slot)
{
    return (slot == 1 ? juce::String ("autosave") : "autosave-" + juce::String (slot)) + projectFileExtension;
}

int sessionSlotOfText (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 3 || text[0] == '0' || ! text.containsOnly ("0123456789"))
        return 0;
    const int slot = text.getIntValue();
    return slot <= maxSessionSlots ? slot : 0;
}

int sessionSlotOfLockName (const juce::String& name)
{
    if (name == "session.lock")
        return 1;
    if (! name.startsWith ("session-") || ! name.endsWith (".lock"))
        return 0;

    const int slot = sessionSlotOfText (name.substring (8, name.length() - 5));
    return slot >= 2 ? slot : 0;
}

juce::File sessionLockIn (const juce::File& appData, int slot)
{
    return appData.getChildFile (sessionLockName (slot));
}

juce::File sessionAutosaveIn (const juce::File& appData, int slot)
{
    return appData.getChildFile ("Autosave").getChildFile (sessionAutosaveName (slot));
}

juce::File earlierSetAsideSession (const juce::File& appData)
{
    return appData.getChildFile ("Autosave").getChildFile (juce::String ("restore") + projectFileExtension);
}

namespace
{

/** The slots whose lock files stand in appData, in order. */
std::vector<int> standingSlots (const juce::File& appData)
{
    std::vector<int> slots;
    const int folderFd = ::open (appData.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return slots;
    if (const auto names = platform::entryNamesAt (folderFd))
        for (const auto& name : *names)
            if (const int slot = sessionSlotOfLockName (juce::String::fromUTF8 (name.data(), (int) name.size())); slot != 0)
                slots.push_back (slot);
    ::close (folderFd);
    std::sort (slots.begin(), slots.end());
    return slots;
}

/** A crashed session's lock, taken, with nothing to offer: it goes. */
void dropLock (platform::HeldLockFile& lock, juce::StringArray& warnings)
{
    const auto file = lock.file();
    if (const int error = lock.removeAndLetGo(); error != 0)
        warnings.add ("The lock file " + file.getFullPathName() + " of a session that did not shut down cleanly could not be removed: "
                      + platform::writeErrorText (error));
}

/** Takes a free slot for a session: the first whose lock file this start makes, and whose
    autosave name holds a file, a link to one or nothing. 0 with the reason in warnings when
    none could be made. */
int takeFreeSlot (const juce::File& appData, const juce::String& lockText, platform::HeldLockFile& lock, juce::StringArray& warnings)
{
    for (int slot = 1; slot <= maxSessionSlots; ++slot)
    {
        const auto autosave = sessionAutosaveIn (appData, slot);
        if ((autosave.exists() || autosave.isSymbolicLink()) && platform::writeRefusal (autosave) != 0)
            continue;  // a folder or a link that leads nowhere: no session could autosave there

        auto claim = platform::createLockFile (sessionLockIn (appData, slot), lockText);
        if (claim.state == platform::LockFileClaim::State::taken)
        {
            if (claim.error != 0)
                warnings.add ("Session lock " + sessionLockIn (appData, slot).getFullPathName() + " cannot be held ("
                              + platform::writeErrorText (claim.error) + "): a crash of this session will not be noticed at the next start");
            lock = std::move (claim.lock);
            return slot;
        }
        if (claim.state != platform::LockFileClaim::State::standing)
        {
            warnings.add ("Session lock " + sessionLockIn (appData, slot).getFullPathName() + " could not be written: "
                          + platform::writeErrorText (claim.error));
            return 0;
        }
    }
    warnings.add ("No session lock could be written in " + appData.getFullPathName() + ": "
                  + juce::String (maxSessionSlots) + " sessions hold one");
    return 0;
}

/** An earlier version's session set aside for its offer becomes a crashed session of a slot of
    its own: the slot's lock is made held, then the session moved to its autosave name (a kill in
    between leaves a lock with nothing to offer, and the set-aside session where it was). */
void takeEarlierSetAside (const juce::File& appData, SessionStart& start)
{
    const auto setAside = earlierSetAsideSession (appData);
    if (! setAside.existsAsFile() || setAside.isSymbolicLink())
        return;

    CrashedSession crashed;
    crashed.slot = takeFreeSlot (appData, {}, crashed.lock, start.warnings);
    if (crashed.slot == 0)
        return;

    crashed.autosave = sessionAutosaveIn (appData, crashed.slot);
    if (::rename (setAside.getFullPathName().toRawUTF8(), crashed.autosave.getFullPathName().toRawUTF8()) != 0)
    {
        // Another start took it first, or it cannot move: it stays where it is.
        if (const int error = errno; error != ENOENT)
            start.warnings.add ("The session " + setAside.getFullPathName() + " set aside for restoring could not be moved to "
                                + crashed.autosave.getFullPathName() + ": " + platform::writeErrorText (error));
        dropLock (crashed.lock, start.warnings);
        return;
    }
    start.uncleanEndFound = true;
    start.crashed.push_back (std::move (crashed));
}
} // namespace

std::optional<CrashedSession> takeHandedSession (const juce::File& appData, int slot, int descriptor, juce::StringArray& warnings)
{
    using State = platform::LockFileClaim::State;
    const auto lock = sessionLockIn (appData, slot);
    auto claim = platform::takeHandedLockFile (lock, descriptor);
    if (claim.state != State::taken)
    {
        const auto why = claim.state == State::held         ? juce::String ("another instance holds it")
                       : claim.state == State::absent       ? juce::String ("it is no longer there")
                       : claim.state == State::notALockFile ? juce::String ("what was handed over is no lock file")
                                                            : platform::writeErrorText (claim.error);
        warnings.add ("The session of " + lock.getFullPathName() + " handed over to be restored here could not be taken over: " + why);
        return std::nullopt;
    }

    CrashedSession handed { slot, sessionAutosaveIn (appData, slot), std::move (claim.lock) };
    handed.handed = true;
    if (! handed.autosave.existsAsFile())
    {
        warnings.add ("The session handed over to be restored here has no autosave " + handed.autosave.getFullPathName());
        dropLock (handed.lock, warnings);
        return std::nullopt;
    }
    return handed;
}

SessionStart startSession (const juce::File& appData, const juce::String& lockText)
{
    SessionStart start;
    for (const int slot : standingSlots (appData))
    {
        auto claim = platform::takeStandingLockFile (sessionLockIn (appData, slot));
        if (claim.state != platform::LockFileClaim::State::taken)
            continue;  // a session at work, one being offered, or no lock file of ours

        start.uncleanEndFound = true;
        CrashedSession crashed { slot, sessionAutosaveIn (appData, slot), std::move (claim.lock) };
        if (crashed.autosave.existsAsFile())
            start.crashed.push_back (std::move (crashed));
        else
            dropLock (crashed.lock, start.warnings);
    }

    takeEarlierSetAside (appData, start);
    for (size_t i = 0; i < start.crashed.size(); ++i)
        start.crashed[i].number = (int) i + 1;
    start.slot = takeFreeSlot (appData, lockText, start.lock, start.warnings);
    if (start.slot != 0)
        start.autosave = sessionAutosaveIn (appData, start.slot);
    return start;
}

} // namespace qv
