// The sessions of the instances that run at once: each holds a lock file of its own for its
// life and autosaves to a file of its own, so a start tells an instance that runs from one that
// ended uncleanly, and never touches a running instance's files.

#pragma once

#include "platform/LockFiles.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace qv
{

/** The most sessions told apart: far more instances than anyone runs at once. */
inline constexpr int maxSessionSlots = 999;

/** A session's lock file in the application data folder: "session.lock" for the first, which
    keeps the name every earlier version used, "session-2.lock" and on for the others. Pure. */
juce::String sessionLockName (int slot);

/** A session's autosave in the "Autosave" folder: "autosave.tornadisk" for the first,
    "autosave-2.tornadisk" and on for the others. Pure. */
juce::String sessionAutosaveName (int slot);

/** A session's lock file in the application data folder appData. */
juce::File sessionLockIn (const juce::File& appData, int slot);

/** A session's autosave in the "Autosave" folder of the application data folder appData. */
juce::File sessionAutosaveIn (const juce::File& appData, int slot);

/** The session a name in the application data folder is the lock file of (1 to maxSessionSlots),
    or 0 for any other name. Pure. */
int sessionSlotOfLockName (const juce::String& name);

/** The session a slot's number written in decimal names (1 to maxSessionSlots, no sign, no
    leading zero), or 0 for any other text. Pure. */
int sessionSlotOfText (const juce::String& text);

/** A session that ended uncleanly, with an autosave to offer: held (its lock file taken) by the
    start that found it until the user answers the offer, so no other start offers it too. */
struct CrashedSession
{
    int slot = 0;
    juce::File autosave;
    platform::HeldLockFile lock;
    bool asked = false;   // offered and answered, but kept (it could not be restored): offered again at the next start
    bool handed = false;  // handed to this instance by another's Restore: restored without an offer
    int number = 0;       // its place among the sessions this start offers (1 on), 0 when handed
};

/** What a start found and made of the sessions in the application data folder. */
struct SessionStart
{
    int slot = 0;                          // this session's, 0 when its lock file could not be made
    platform::HeldLockFile lock;           // this session's, held for its life
    juce::File autosave;                   // this session's (none without a slot)
    std::vector<CrashedSession> crashed;   // to offer, in the order of their slots
    bool uncleanEndFound = false;          // a lock file stood that nobody held
    juce::StringArray warnings;            // for the log, as they happened
};

/** A session's start in the application data folder appData (its sessions' locks there, their
    autosaves in its "Autosave" folder):
    1. Every lock file that stands with nobody holding it is a session that ended uncleanly. It is
       taken; with an autosave to offer it is kept for the offer, else its lock file goes.
       A lock file another process holds is a session at work (or one whose offer another start
       asks about), and is left alone with its autosave.
    2. A session an earlier version set aside for its offer ("Autosave/restore.tornadisk") becomes
       such a crashed session of a slot of its own.
    3. This session takes the first slot whose lock file it can make (lockText its content) and
       whose autosave name holds a file or nothing.
    Any thread; once, at a session's start. */
SessionStart startSession (const juce::File& appData, const juce::String& lockText);

/** The crashed session another instance's Restore handed to this one, in the application data
    folder appData: the slot's lock, held by descriptor, taken over (platform::takeHandedLockFile)
    and marked handed. None, with the reason in warnings, when the descriptor holds no such lock,
    or when the session has no autosave (its lock then goes). Any thread; at a session's start. */
std::optional<CrashedSession> takeHandedSession (const juce::File& appData, int slot, int descriptor, juce::StringArray& warnings);

/** "Autosave/restore.tornadisk", where an earlier version set aside the session it offered. */
juce::File earlierSetAsideSession (const juce::File& appData);

} // namespace qv
