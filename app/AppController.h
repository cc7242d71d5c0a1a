#pragma once

#include "app/DragCache.h"
#include "app/FrameTicks.h"
#include "app/ListenerList.h"
#include "app/MidiLearnHost.h"
#include "app/MidiRouter.h"
#include "app/Mp3Export.h"
#include "app/ProjectDocument.h"
#include "app/RenderService.h"
#include "app/RenderSettings.h"
#include "app/Sessions.h"
#include "app/SettingsFile.h"
#include "art/RecordArt.h"
#include "engine/AudioEngine.h"
#include "engine/ParameterStore.h"
#include "engine/SlicerModel.h"
#include "engine/SourceAnalysis.h"
#include "engine/SourceLoader.h"
#include "engine/WaveformData.h"
#include "patterns/AutoSettings.h"
#include "patterns/PatternGenerator.h"
#include "patterns/ScratchPattern.h"
#include "platform/AudioDevices.h"
#include "platform/MidiDeviceWatcher.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv
{
/** The mode the main window shows. */
enum class AppMode : std::int32_t
{
    Scratch = 0,
    Slicer = 1,
    Auto = 2,
    Fx = 3
};

/** The kind of the status the status bar shows beside its text. */
enum class StatusKind : std::int32_t
{
    Empty = 0,
    Loading = 1,
    Analysing = 2,
    Ready = 3,
    Rendering = 4,
    Exported = 5,
    Dragging = 6,
    Recording = 7,
    Error = 8,
    Info = 9
};

enum class DeckLoadState : std::int32_t
{
    Empty = 0,
    Loading = 1,
    Loaded = 2,
    Failed = 3
};

/** What a save to a file the user named came to. */
enum class ProjectSaveResult : std::int32_t
{
    saved = 0,
    failed = 1,
    wouldReplace = 2   // something is at the name written, which was not the name given: nothing written
};

/** One AUTO event queued in the engine, as the AUTO ticker lists it. */
struct AutoScheduleEntry
{
    std::int64_t phrase = 0;      // the phrase it was planned for
    std::int32_t deck = 0;        // 0 deck A, 1 deck B
    std::int32_t bars = 1;
    std::int32_t barOffset = 0;   // the first bar of the phrase it covers
    std::int64_t eventId = 0;     // what the engine publishes while it runs the event
    bool fill = false;
    bool resume = false;
    bool playing = false;         // only in autoSchedule's copies: the engine runs it now
    juce::StringArray labels;     // one per bar
};

/** The display name of an AUTO routing; empty outside 0..3. */
juce::String autoRoutingName (std::int32_t routing);

/** Deck A's playback speed factor as AUTO follows it, from "deckA.pitch", "deckA.pitchRange"
    (0..3: 8 %, 16 %, 50 %, 100 %), "deckA.pitchFine" and "deckA.rpm45". */
double autoBeatRate (float pitch, int pitchRange, float pitchFine, float rpm45) noexcept;

/** Onset strengths summed per sixteenth of a bar counted from offset, the largest scaled to 1. */
std::array<float, 16> autoAccentWeights (const std::vector<AnalysisResult::Onset>& onsets, double offset, double bpm);

/** Where a fresh AUTO schedule starts: the phrase and its first bar (0..phraseBars - 1). */
struct AutoStart
{
    std::int64_t phrase = 0;
    std::int32_t firstBar = 0;
};

/** The first bar after position (seconds) on the bar grid of tempo and offset, looking
    lookaheadBeats ahead, split into phrases of phraseBars (clamped to 1..4). */
AutoStart autoFirstBar (double position, double offset, double tempo, double lookaheadBeats, int phraseBars) noexcept;

struct DeckSlot
{
    DeckLoadState state = DeckLoadState::Empty;
    juce::String path;                          // the source's file; without one, the file last requested
    juce::String loading;                       // the file of the deck's load under way, or empty
    juce::int64 loadToken = 0;                  // the loader's token of that load
    std::shared_ptr<const SourceAudio> source;
    std::shared_ptr<WaveformData> waveform;
    std::shared_ptr<AnalysisResult> analysis;   // null until it arrives
    bool analysing = false;                     // from the decoded result to its analysis
    juce::String error;                         // user text of the last failed load
};

/** The state of the drag-to-DAW file. */
enum class DragFileState : std::int32_t
{
    None = 0,
    Stale = 1,
    Rendering = 2,
    Ready = 3,
    Failed = 4
};

/** A MIDI action waiting for the controller's timer. */
struct PendingAction
{
    std::int32_t id = 0;
    bool pressed = false;
};

//==============================================================================
// Pure rules of the controller, for the tests.

/** A "recordLookA"/"recordLookB" value: "x,y"; a missing piece reads 0, pieces after the second are ignored. */
juce::Point<int> parseRecordLook (const juce::String& text);

/** True when the settings file may be read: missing, or a regular file of at most 1 MiB whose
    text (decoded once, platform/SafeDocument.h) passes the XML checks and whose element is
    "PROPERTIES", with no element holding text before a child element (turning such a stored
    value back into text crashed the framework). Any thread. */
bool settingsFileIsReadable (const juce::File& file);

/** The settings over the settings file when settingsFileIsReadable, holding the values of the
    element parsed from the very text the checks accepted; else over no file, empty, reading and
    saving nothing, with damaged set. Message thread. */
std::unique_ptr<SettingsFile> openSettingsFile (const juce::File& file, bool& damaged);

/** Where a damaged settings file is kept: its sibling named after it, ".damaged-" and the time
    as year, month, day, "-", hours, minutes, seconds ("Tornadisk.settings.damaged-20261213-214500"). */
juce::File damagedSettingsFile (const juce::File& settings, juce::Time time);

/** The settings value "uiScale" as used: 1.0 when not finite, else clamped to 0.75..1.5. */
float clampUiScale (double value) noexcept;

/** The first device type whose name contains "Low Latency", or -1. */
int lowLatencyDeviceType (const juce::StringArray& typeNames);

/** A device type's outputs as its last scan offers them, and the index of its default one. */
struct OfferedOutputs
{
    juce::String typeName;
    juce::StringArray outputs;
    int defaultIndex = 0;
};

/** An output of a device type. */
struct AudioOutputChoice
{
    juce::String typeName, outputName;
    bool operator== (const AudioOutputChoice& other) const  { return typeName == other.typeName && outputName == other.outputName; }
};

/** The outputs a first start tries, in turn, until one plays: first those of the low-latency
    type (lowLatencyDeviceType; on Linux JACK, which offers outputs only while a server runs),
    then those of the other types in their order; within a type its default output, then the
    others in its order. Every offered output once; none when nothing is offered. */
std::vector<AudioOutputChoice> firstStartOutputs (const std::vector<OfferedOutputs>& types);

/** The first offered buffer size from 128 to 256 samples, in the device's order, else current. */
int firstStartBufferSize (const juce::Array<int>& offered, int current);

/** "Audio device: JACK / system @ 48000 Hz, 256 samples": the rate in its shortest decimal form. */
juce::String audioDeviceLogLine (const juce::String& typeName, const juce::String& deviceName,
                                 double sampleRate, int bufferSize);

/** Why a saved device state left no output running: "JACK / system could not be opened", from
    the state's device type and device name (an old state's "audioDeviceName" before its output
    name); "The saved audio device could not be opened" when it names neither. The framework's
    error, when it gave one, follows up to its first line break: "ALSA / USB interface could not
    be opened: No such device: USB interface". */
juce::String savedDeviceFailure (const juce::XmlElement& state, const juce::String& error = {});

/** Why an audio device that ran has stopped, when it said nothing: "JACK / system stopped"; "The
    audio device stopped" without either name. */
juce::String stoppedDeviceText (const juce::String& typeName, const juce::String& deviceName);

/** How long an audio output that should play may give no callback before it counts as one that
    stopped answering. */
inline constexpr double outputSilenceLimitMs = 3000.0;

/** Whether an audio output has stopped answering: it should play (running) and gave no callback
    for outputSilenceLimitMs since its last one (or since it should play). Never one that should
    not play. Pure. */
bool outputStoppedAnswering (bool running, double msSinceLastCallback) noexcept;

/** Why an audio output that should play gives no callback: "JACK / system stopped answering";
    "The audio device stopped answering" without either name. */
juce::String silentDeviceText (const juce::String& typeName, const juce::String& deviceName);

/** Why an output the user picked does not run: "JACK / system could not be opened: No JACK
    client running", with the framework's error up to its first line break; "JACK / system did
    not start" when the framework gave none. */
juce::String pickedOutputFailure (const juce::String& typeName, const juce::String& deviceName,
                                  const juce::String& error);

/** The status while no audio output runs, for the reason given: "No audio output: " + reason,
    then on a line of its own the way to the AUDIO settings. */
juce::String noAudioOutputText (const juce::String& reason);

/** The most MIDI inputs the settings remember as enabled besides the ones present. */
inline constexpr int maxRememberedMidiInputs = 64;

/** The enabled MIDI inputs a "midiEnabledDevices" value names, one identifier a line: empty
    lines and repeats dropped, every input of present kept and at most maxRememberedMidiInputs
    others, in the value's order. Linear in the value's length. */
juce::StringArray enabledMidiInputsFromText (const juce::String& text, const juce::StringArray& present);

/** A saved device setup ("audioDevice") for the device manager: its attributes, and of its
    "MIDIINPUT" entries (the MIDI inputs it enabled) the first maxRememberedMidiInputs distinct
    ones; nothing else. The device manager rewrites its whole list at every change, in a time
    that grows with the square of its length. */
std::unique_ptr<juce::XmlElement> boundedDeviceSetup (const juce::XmlElement& saved);

/** Beats per grid division of a "slicer.resolution" choice: 1/16 .. 4 for 0..6, clamped. */
double gridDivisionBeats (int index) noexcept;

/** The values of "slicer.mode". */
namespace SliceMode
{
inline constexpr int grid = 0;
inline constexpr int transient = 1;
inline constexpr int manual = 2;
inline constexpr int hybrid = 3;
} // namespace SliceMode

/** What one computation of the slice boundaries reads. */
struct SliceInputs
{
    double sourceLength = 0.0;    // seconds of deck A's source; 0 without one
    double tempo = 0.0;           // BPM
    double gridOffset = 0.0;      // seconds
    double division = 1.0;        // beats per grid division
    int mode = SliceMode::grid;   // grid, transient or hybrid (manual is the caller's business)
    std::vector<double> onsets;   // seconds
};

/** The boundaries of a layout: the beat grid, the onsets, or each grid point moved to its
    nearest onset within min (0.08 s, a quarter step); sorted. Empty without a source. */
std::vector<double> sliceBoundaries (const SliceInputs& inputs);

/** The onset of the sorted list nearest to g when it lies strictly closer than the window
    (the earlier of two at equal distance); otherwise g. */
double nearestOnsetWithin (const std::vector<double>& sortedOnsets, double g, double window) noexcept;

/** One slice per slice of the layout, the last ending at the duration, each with its pad's
    settings; empty for a duration of 0. */
std::shared_ptr<const SliceMap> buildSliceMap (const SliceLayout& layout, double duration);

/** Megabytes a decoded source holds: 4 bytes for every value of its filled channel arrays,
    margins included, of every level. */
double sourceMegabytes (const SourceAudio& source) noexcept;

/** A seed as the program shows and names it: eight upper-case hexadecimal digits (0xA reads 0000000A). */
juce::String seedText (std::uint32_t seed);

/** A tempo the user typed or tapped: clamped to 40..240 BPM, rounded to 0.01 (halves away from zero). */
double userTempo (double bpm) noexcept;

/** The log's reason for a drop with nothing to load: "Rejected folder: " or "Rejected
    unsupported file: " and the first dropped path, then " (and 2 more)" for the others. */
juce::String refusedDropLogText (const juce::String& firstPath, bool firstIsFolder, int others);

/** What a deck's ready status says of its analysed tempo: "124.50 BPM (estimated)", with
    ", low confidence - please check)" in place of ")" when the estimate is not reliable, or
    "tempo unknown" when the analysis found none. */
juce::String estimatedTempoText (const AnalysisResult& analysis);

/** The layout stored in a project's "Slices" tree; duration grows to the tree's "duration" when
    that is longer. Boundaries are sorted; pads outside the slices are skipped, values clamped. */
SliceLayout restoredSliceLayout (const juce::ValueTree& slices, double& duration);

/** The content of "session.lock": the local time in ISO 8601 with milliseconds and the UTC
    offset ("Z" at UTC), one line without a line break. */
juce::String sessionLockText (juce::Time time);

/** What the restore offer adds to its message when a start offers more than one session, so the
    user can tell them apart: "Session 2 of 3: beat.wav on deck A, last saved 16 Dec 2026 13:45."
    deckA is the file deck A played (empty: "no audio on deck A"; none: "a file that cannot be
    read"), lastSaved the autosave's time of writing in local time. Once a session was restored
    into this window, a further one opens in a window of its own, and the note says so. Pure. */
juce::String sessionOfferNote (int number, int count, const std::optional<juce::String>& deckA, juce::Time lastSaved,
                               bool opensInNewWindow);

/** How the answer Restore ended (AppController::restoreOfferedSession). */
enum class SessionRestore
{
    failed,         // nothing restored: the session stays as it is, offered again at the next start
    here,           // this window's session now
    inNewInstance   // handed to an instance of its own, in a window of its own
};

//==============================================================================
/** The one object of the program that is not a view: it owns the parameters, the engine, the
    loader and render threads, the audio device, the settings and every session value. Views
    hold a reference, read its public members, call its operations and follow it as listeners.

    Message thread, except where a function says otherwise. Allocated with 64-byte alignment,
    so that the action ring's lock, entries and indices each have their own cache line. */
class alignas (64) AppController : public FrameTicks,
                                   public juce::ChangeListener,
                                   public MidiRouter::Output,
                                   public MidiLearnHost
{
public:
    /** Builds every service, reads the settings and starts the 16 ms timer. The log must have
        been started. */
    AppController();

    /** Stops the timer, saves the settings, detaches the audio callback and closes the device;
        then removes this session's lock file (a persistent controller's once the settings are
        saved: a failed save keeps it, with a WARNING), lets go of the crashed sessions whose offer went
        unanswered (for the next start to offer), and frees everything in reverse order. */
    ~AppController() override;

    AppController (const AppController&) = delete;
    AppController& operator= (const AppController&) = delete;

    //==============================================================================
    /** What the views follow. Every call comes on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void deckSourceChanged (int /*deck*/) {}
        virtual void deckAnalysed (int /*deck*/) {}
        virtual void stateChanged() {}
        virtual void statusChanged() {}
        virtual void patternChanged() {}
        virtual void autoChanged() {}
    };

    void addListener (Listener* listener)     { listeners.add (listener); }
    void removeListener (Listener* listener)  { listeners.remove (listener); }

    //==============================================================================
    /** The audio callback: hands each block to the engine host, and keeps the news of a device
        that stopped or reported an error for the controller's periodic work, which takes it on
        the message thread (takeStopped, takeError). */
    class DeviceCallback : public juce::AudioIODeviceCallback
    {
    public:
        explicit DeviceCallback (EngineHost& engineHost) noexcept : host (&engineHost) {}

        /** Audio thread. */
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext& context) override;
        /** The thread that starts the device: prepares the engine for its rate. */
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;

        /** Any thread: the blocks devices have handed over so far, counted on the audio thread
            (wrapping round). */
        std::uint32_t blockCount() const noexcept  { return blocks.load (std::memory_order_relaxed); }

        /** Any thread: the device starts so far (wrapping round). */
        std::uint32_t startCount() const noexcept  { return starts.load (std::memory_order_relaxed); }

        /** Any thread (a JACK server's shutdown calls it on JACK's thread): the stop is kept for
            takeStopped with the calling thread (stoppingThread), then the message thread's pump
            takes over. Neither locks nor allocates. */
        void audioDeviceStopped() override  { keepStop ([] {}); }

        /** The stop itself, with betweenStores run after the stop is kept and before the
            callback time falls to 0 (tests hold the device's thread there). */
        template <typename BetweenStores>
        void keepStop (BetweenStores&& betweenStores) noexcept
        {
            // The stop is kept before the callback time falls to 0 (both with release): whoever
            // sees the engine without its device also finds the stop to report, and whoever
            // takes the stop sees the device as its driver left it.
            stopThread.store (platform::callingThreadId(), std::memory_order_relaxed);
            stopped.store (true, std::memory_order_release);
            betweenStores();
            host->deviceStopped();
        }
        /** Any thread: keeps the message (its first errorTextBytes bytes, cut at a character)
            for takeError; one that comes while an earlier one waits is dropped. Neither locks
            nor allocates. */
        void audioDeviceError (const juce::String& message) override;

        /** Message thread: whether the device stopped since the last call. */
        bool takeStopped() noexcept  { return stopped.exchange (false, std::memory_order_acq_rel); }

        /** Message thread, after takeStopped: the kernel id of the thread that called the last
            stop (platform::callingThreadId); 0 before any. */
        int stoppingThread() const noexcept  { return stopThread.load (std::memory_order_relaxed); }

        /** Message thread: the error message kept since the last call, if any. */
        std::optional<juce::String> takeError();

        static constexpr size_t errorTextBytes = 1024;

    private:
        EngineHost* host;
        std::atomic<std::uint32_t> blocks { 0 }, starts { 0 };
        std::atomic<bool> stopped { false };
        std::atomic<int> stopThread { 0 };  // written before stopped, which publishes it

        // The error mailbox: free, being written by the device's thread, or full until taken.
        enum : int { errorFree, errorWriting, errorFull };
        std::atomic<int> errorState { errorFree };
        char errorText[errorTextBytes] {};
        size_t errorLength = 0;
    };

    //==============================================================================
    // Folders. Any thread; nothing is created.

    /** ${XDG_CONFIG_HOME:-~/.config}/orvek/Tornadisk: settings, log, lock, autosave, presets. */
    static juce::File appDataFolder();

    /** The user's documents folder + orvek/Tornadisk: exports and projects. */
    static juce::File documentsFolder();

    /** ${XDG_DATA_HOME:-~/.local/share}/orvek/Tornadisk/DragCache. */
    static juce::File defaultDragCacheFolder();

    /** "Tornadisk.settings" in the application data folder. */
    static juce::File settingsFile();

    /** "session.lock" in the application data folder: the first session's lock file (the one
        every earlier version wrote); the others' are sessionLockName's. */
    static juce::File sessionLockFile();

    //==============================================================================
    // Devices and session lock.

    /** When persistent: starts the session (startSession) and moves a damaged settings file aside. Then
        restores the saved audio device or, at a first start, picks one (chooseFirstDevice), which
        becomes the user's choice once it plays. A saved device that does not play is named with
        the reason (savedDeviceFailure) in a WARNING, and the outputs are tried in the first
        start's order instead (JACK, then ALSA's default, then the others); what plays then does
        not replace the saved choice, which is restored at the next start where it is back. When
        none plays, the log's ERROR and the status say why (noAudioOutputText). Then attaches the
        audio callback and logs the device. An output lost before it first calls back (its server
        went away during the start) is said as any loss, and the outputs after it are tried in
        the first start's order (fallToNextStartOutput). Once, after construction, before any
        window. */
    void startDevices();

    /** Starts an instance of the program that restores a crashed session in a window of its own:
        the session's slot, and its lock, whose hold the new instance takes over
        (platform::takeHandedLockFile). Empty when it started, else why not. Set by the
        application; without it a further session cannot be restored in this run. Message
        thread. */
    std::function<juce::String (int slot, const platform::HeldLockFile& lock)> openSessionInNewInstance;

    /** The crashed session another instance's Restore handed to this one (openSessionInNewInstance)
        as its slot and the descriptor that holds its lock: taken over, it is offered first and
        restored without asking (offeredSessionWasHanded). A descriptor that holds no such lock
        is refused with a WARNING, and the session, if crashed, is offered as any other. After
        startDevices, before the main window. */
    void takeHandedSession (int slot, int descriptor);

    /** This session's start among the instances that run (qv::startSession); startDevices
        calls it for the persistent controller.
        It takes a lock file of its own, held for its life, and autosaves to that slot's
        autosave (sessionAutosaveFile). The sessions that ended uncleanly with an autosave are
        kept, held, for the restore offer (offeredSession), and previousSessionUnclean is set
        when any lock file stood that nobody held. Once. */
    void startSession();

    /** The audio device the settings keep as the user's choice ("audioDevice"), with the MIDI
        inputs the device manager has enabled now: the saved one (also while another output
        stands in for it), a first start's output once it plays, and from then on what the user
        chooses in the AUDIO window (chooseAudioOutput, or the framework's controls there, which
        record a setup once it runs). Null while none is: an output the program only tried is
        never the user's choice. Message thread. */
    std::unique_ptr<juce::XmlElement> chosenDeviceState();

    /** Whether an audio output plays the engine now (its callback came within the last 200 ms,
        callbackIsStale): PLAY lights only then, since without an output nothing plays. Message
        thread. */
    bool audioOutputRuns() const noexcept;

    //==============================================================================
    // Decks and transport.

    /** Queues a file for a deck (deck & 1) and returns true; a folder or an unsupported file is
        refused with an ERROR status that says which, and false. */
    bool loadFile (const juce::File& file, int deck);

    /** Scans every audio device type's list again, so that a device or server that came since
        is offered and one that went is not (the AUDIO window does before it opens); when a list
        changed, the device manager's listeners are told. A device that stopped on its driver's
        thread is first waited for until that thread is done with it (at most until
        driverThreadWaitMs after the stop was seen; the lists stay as they are while it still
        runs). Message thread. */
    void rescanAudioDevices();

    /** The user's pick of an audio output of the current device type in the AUDIO window (an
        empty name: none), applied as the user's choice. A device that then runs is named in the
        log as at the start (and ends a loss); one that does not is reported in the log and the
        ERROR status (pickedOutputFailure). Returns the framework's error, empty when the pick
        took effect. Message thread. */
    juce::String chooseAudioOutput (const juce::String& outputName);

    /** A drop that holds nothing to load or open: says why in a WARNING (refusedDropLogText) and
        in the ERROR status a refused folder or file gets, after the first dropped path. Message thread. */
    void refuseDrop (const juce::StringArray& paths);

    /** Hands each deck's effective source to the engine when it differs from the engine's. */
    void syncDeckSources();

    /** EJECT: stops the deck, clears its record and its pattern and slices, says so in the log
        and the EMPTY status, and tells the listeners of the deck (and of deck B while it mirrors
        deck A). A running AUTO that played the audio gone stops (stopAutoWithoutItsDecks).
        Message thread. */
    void ejectDeck (int deck);

    /** 0: deck B mirrors deck A; 1: deck B plays its own source. */
    void setDeckBMode (int newMode);

    /** Sets the session tempo as the user's; non-finite values are ignored. */
    void setTempo (double newBpm);

    /** Post one command to the engine; false when the command ring was full. */
    bool sendTransport (int deck, TransportOp op);
    bool touchPlatter (int deck, bool down);
    bool scratchBy (int deck, double seconds);
    bool nudge (int deck, double amount);

    /** The loader's results, delivered on the message thread. */
    void handleLoadFailed (const SourceLoader::Result& result);
    void handleSourceDecoded (const SourceLoader::Result& result);
    void handleSourceAnalysed (const SourceLoader::Result& result);

    //==============================================================================
    // Pattern control.

    /** The undoable change of the pattern seed. */
    class SeedAction : public juce::UndoableAction
    {
    public:
        SeedAction (AppController& controller, std::uint32_t oldSeed, std::uint32_t newSeed);
        bool perform() override;
        bool undo() override;
        int getSizeInUnits() override  { return 10; }

    private:
        AppController& controller;
        std::uint32_t oldSeed, newSeed;
    };

    /** The generator record from the "gen." parameters, the session and the reference deck. */
    GeneratorSettings buildGeneratorSettings() const;

    /** Regenerates when the record changed (or always when forced), compiles for the target
        decks, stops a deck no longer targeted, and tells the listeners. */
    void regeneratePattern (bool force);

    /** RANDOMIZE: a fresh seed as an undo step (or, locked, the same seed again), then play. */
    void randomize();

    /** Seed 0 becomes 1; undoable makes a "Set seed" undo step. */
    void setSeed (std::uint32_t newSeed, bool undoable);

    void setPatternPlaying (bool play);
    bool isPatternPlaying() const;

    /** "gen.family", clamped to 0..13; the next tick regenerates. */
    void setPatternFamily (int family);
    /** Steps the family by delta, wrapping between 13 and 0. */
    void stepPatternFamily (int delta);

    /** The detected sounds and the cuts of the deck's effective source; empty without analysis. */
    std::vector<SourceMarker> deckSounds (int deck) const;
    std::vector<SourceMarker> deckCuts (int deck) const;
    /** How many entries deckSounds (deck) and deckCuts (deck) list, without copying them (read
        once per frame). */
    std::size_t deckSoundCount (int deck) const noexcept;
    std::size_t deckCutCount (int deck) const noexcept;

    /** Posts each deck's tempo and grid offset when they changed since the last post (or when forced). */
    void syncTempo (bool force);

    //==============================================================================
    // AUTO.

    /** The AUTO planner's record from the "auto." parameters, the tempo, the AUTO seed and the
        decks' analyses. Message thread (a render job takes a copy). */
    AutoSettings buildAutoSettings() const;

    /** Starts AUTO when the decks it needs have sources; otherwise an ERROR status. Message thread. */
    void startAuto();
    /** Starts AUTO, or stops it and ends the decks' AUTO events. Message thread. */
    void toggleAuto();
    /** Stops a running AUTO: ends the decks' AUTO events, logs and shows "AUTO stopped" and tells
        the listeners. Nothing when AUTO is stopped. Message thread. */
    void stopAuto();
    /** Why AUTO with these settings cannot play the decks as they are (the ERROR status of a
        start), or empty when each deck it uses has audio. */
    juce::String autoMissingDeckText (const AutoSettings&) const;
    /** Stops a running AUTO when a deck it uses no longer has audio; true when it stopped.
        Message thread. */
    bool stopAutoWithoutItsDecks();
    /** The AUTO take seed (0 becomes 1); a running AUTO re-plans at the next tick. Message thread. */
    void setAutoSeed (std::uint32_t newSeed);
    /** NEW TAKE: a fresh AUTO seed, then AUTO starts when it is stopped. Message thread. */
    void newAutoTake();
    /** Re-plans: keeps the events the engine runs (none when forced) and queues from there. Message thread. */
    void scheduleAuto (bool force);
    /** Plans one phrase from firstBar and queues its patterns in the engine. Message thread. */
    void queueAutoBar (const AutoSettings& settings, std::int64_t phrase, std::int32_t firstBar);
    /** The AUTO tick: retires finished events, follows settings changes, keeps events queued ahead. Message thread. */
    void updateAuto();
    /** The queued AUTO events, oldest first, the running ones marked. Message thread. */
    std::vector<AutoScheduleEntry> autoSchedule() const;

    //==============================================================================
    // Slices.

    /** Rebuilds deck A's slice layout when its inputs changed (or always when forced); a grid
        or mode change (or a forced re-slice) with the source unchanged becomes an undo step
        when undoable. */
    void syncSlices (bool force, bool undoable);

    /** The slicer model changed: its layout goes to the engine as a new slice map. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Notes an edit for the drag file's pre-render and marks a ready or failed drag file stale. */
    void markEdited();

    //==============================================================================
    // Render settings and render jobs.

    /** Reads the render and export settings with their defaults and limits; the render source
        always starts as Pattern. A step of the constructor. */
    void loadRenderSettings();

    /** Notes the change for the drag file and, when persistent, writes the render and export
        settings and saves them. */
    void saveRenderSettings();

    /** saveRenderSettings, then tells the listeners. Views call it after changing renderSettings. */
    void renderSettingsChanged();

    /** Stores and saves the export folder and tells the listeners; the drag file stays as it is. */
    void setExportFolder (const juce::File& folder);

    /** The scene of a render job: both decks' sources and patterns, the parameters, the
        device's rate, the tempo, the last take, the AUTO record and each deck's beat grid. */
    RenderScene buildRenderJob() const;

    /** The settings copy of a job: the MP3 rate, the session tempo and the length in beats. */
    RenderSettings jobSettings (const RenderScene& scene) const;

    //==============================================================================
    // Takes.

    /** REC: starts a take, or asks the engine once to finish the running one. */
    void toggleRecording();

    /** A finished take: it becomes what is rendered; logged and shown. */
    void handleTakeFinished (const std::shared_ptr<PerformanceTake>& take);

    //==============================================================================
    // Export.

    /** Whether the render source has something to render; otherwise the user's message. */
    bool checkRenderable (juce::String* message) const;

    /** The export file's base name (no folder or extension) for the render source. */
    juce::String exportBaseName() const;

    /** EXPORT: checks, names the file, submits the render and reports through status and log. */
    void exportNow();

    /** An export's outcome; the label is that of the format the job was written in. */
    void handleExportOutcome (const RenderService::Outcome& outcome, const juce::String& formatLabel);

    /** How the last export asked for ended: the status it set (Exported, Error or Info) and its
        text, kept when a later status (a drag render's failure) takes the status line; Empty
        while the export runs or before the first. */
    struct ExportEnd
    {
        StatusKind kind = StatusKind::Empty;
        juce::String text;
    };

    //==============================================================================
    // Drag to DAW.

    /** Makes sure a drag file for the current state exists or is being rendered (nothing while
        the file is being dragged out). */
    void requestDragFile();

    /** A drag render's outcome; one for an older fingerprint is ignored. */
    void handleDragOutcome (const RenderService::Outcome& outcome);

    /** The tile's drag out has ended. */
    void dragFinished (bool delivered);

    /** Quiet time after the last edit before the drag file is rendered. */
    static constexpr double dragPreRenderDelayMs = 600.0;

    /** Whether MP3 files can be written; the system's answer unless a test puts in another. */
    bool (*mp3EncoderAvailable)() = isMp3EncoderAvailable;

    //==============================================================================
    // Timer, status and settings.

    /** The controller's periodic work (tick) runs every tickIntervalMs on its timer, or on each
        display frame of the main window while frames come (frameTick). */
    static constexpr int tickIntervalMs = 16;

    /** Sets the status and tells the listeners. Writes no log line. */
    void setStatus (StatusKind kind, const juce::String& text);

    /** An INFO status for the user to read: the loads already under way leave it in place (their
        "Analysing" and READY statuses are not shown over it); any other status replaces it, a
        load's failure and a new load included. Message thread. */
    void showHint (const juce::String& text);

    /** A load's progress status (decoded, analysed): set unless a hint shows or the lack of an
        audio output does (keepLossInView). Message thread. */
    void setLoadStatus (StatusKind kind, const juce::String& text);

    /** After any change of a session value: counts the change and tells the listeners. */
    void notifyChanged();

    /** When persistent: writes the chosen audio device and "autoPlayOnLoad", then saves. False
        when a save was needed and failed (settings over no file are never saved, and say true). */
    bool saveSettings();

    /** The settings value "uiScale", clamped to 0.75..1.5 (1.0 when it is not a number). */
    float uiScale() const;

    /** Stores a deck's record artwork (deck & 1) and, when persistent, writes it to the settings. */
    void setRecordLook (int deck, juce::Point<int> look);
    void setRecordLook (int deck, RecordLook look)  { setRecordLook (deck, juce::Point<int> { look.vinyl, look.label }); }

    /** The deck's record artwork choice. */
    RecordLook recordLook (int deck) const noexcept
    {
        const auto& p = recordLooks[deck & 1];
        return { p.x, p.y };
    }

    /** Queues a MIDI action for the timer; dropped when 256 are already waiting. Any thread
        (the MIDI input thread); writers are serialised by the action lock. */
    void triggerAction (int actionId, bool pressed) noexcept override;

    /** Posts a command to the engine; false when its ring is full and the command was dropped.
        Any thread (the MIDI input thread). */
    bool postCommand (const EngineCommand& command) override;

    //==============================================================================
    // MIDI learn (message thread): see MidiLearnHost.

    void beginLearn (MidiTarget target) override;
    void cancelLearn() override;
    bool isLearning (MidiTarget target) const override;
    void clearMapping (MidiTarget target) override;
    juce::String mappingSummary (MidiTarget target) const override;

    /** When persistent: writes the mappings, the enabled MIDI inputs, the note channel and the
        jog ticks to the settings, then saves them. After every mapping or MIDI device change. */
    void saveMidiSettings();

    /** Opens or closes one MIDI input (through midiInputSwitch when a test set one). */
    void setMidiInputEnabled (const juce::String& identifier, bool enabled);

    /** Whether one MIDI input is open now (through midiInputOpen when a test set one): an input
        that was asked for but failed to open is not. Message thread. */
    bool isMidiInputOpen (const juce::String& identifier) const;

    //==============================================================================
    // Projects and the autosave.

    /** The current session as a project document. */
    ProjectDocument buildProjectDocument() const;

    /** Writes the session to projectSaveTarget (file), replacing a file there; true when written.
        Sets the status and logs either way. */
    bool saveProject (const juce::File& file);

    /** Saves to a file the user named, where only that file's replacing was confirmed (a save
        dialog's question, or the project's own file): when the file written (projectSaveTarget)
        has another name and something is already there, nothing is written, the status stays,
        and wouldReplace comes back for the caller to ask before it calls saveProject. */
    ProjectSaveResult saveNamedProject (const juce::File& named);

    /** Restores the session from a project file and loads its audio; true when the file was read
        as a project (its audio may still be loading, or missing). A failure changes nothing. */
    bool openProject (const juce::File& file);

    /** "Autosave/autosave.tornadisk" in the application data folder, the first session's
        autosave; nothing is created. Any thread. */
    static juce::File autosaveFile();

    /** Where this session autosaves: its slot's autosave once it has started (startSession),
        nowhere when its lock file could not be made; the first session's before; the restored
        session's once one is restored in this window (restoreOfferedSession). */
    const juce::File& sessionAutosaveFile() const noexcept { return sessionAutosave; }

    /** The autosave of the crashed session the restore offer is about: the first of those this
        start found (startSession) that is not answered yet. It stays as it is, whatever this
        session does, until the offer is answered; an offer left unanswered is made again at the
        next start. None when there is nothing (more) to offer. */
    std::optional<juce::File> offeredSession() const;

    /** What the restore offer says of the offered session beside its question (sessionOfferNote):
        empty when this start found only one to offer. Reads the session's file. Message thread. */
    juce::String offeredSessionNote() const;

    /** True when the offered session was handed to this instance by another's Restore
        (takeHandedSession): it is restored without asking. */
    bool offeredSessionWasHanded() const;

    /** The answer Restore. No answer ever replaces a session restored before it:
        - The first session restored in this window opens here as openProject opens it, and this
          session becomes that one: it goes on in the crashed session's slot, its lock file and
          autosave (nothing is moved; this session's own lock file goes). A crash from here on
          offers it again, as it stands.
        - Any further one is handed to an instance of its own (openSessionInNewInstance), which
          takes its lock over from this one without its ever being let go, and restores it in a
          window of its own.
        A session that cannot be read, or handed over, stays as it is, held, to be offered again
        at the next start; the status says why. Either way the next crashed session, if any, is
        offered next. Message thread. */
    SessionRestore restoreOfferedSession();

    /** The answer Discard: the offered session's autosave and lock file go. Message thread. */
    void discardOfferedSession();

    //==============================================================================
    // What the views read.

    ParameterStore& parameters() noexcept override     { return store; }
    const ParameterStore& parameters() const noexcept  { return store; }

    /** The deck's own record (deck & 1). */
    DeckSlot& deckSlot (int deck) noexcept  { return decks[deck & 1]; }
    const DeckSlot& deckSlot (int deck) const noexcept  { return decks[deck & 1]; }

    /** The slot whose source the deck plays: deck B uses deck A's while it mirrors deck A. */
    const DeckSlot& effectiveSlot (int deck) const noexcept
    {
        return decks[(deck & 1) == 1 && deckBMode == 1 ? 1 : 0];
    }

    /** The source the deck shows, or null. */
    const std::shared_ptr<const SourceAudio>& deckSource (int deck) const noexcept  { return effectiveSlot (deck).source; }

    /** What the engine last published for the deck. Any thread. */
    const PublishedDeck& deckStatus (int deck) const noexcept  { return engine.host().deck (deck & 1); }

    /** Tempo and grid offset last sent to the engine for the deck; -1 before the first. */
    double deckTempo (int deck) const noexcept       { return sentTempo[deck & 1]; }
    double deckGridOffset (int deck) const noexcept  { return sentGridOffset[deck & 1]; }

    /** The last finished take, and the one being recorded; null when there is none. */
    const std::shared_ptr<PerformanceTake>& lastTake() const noexcept       { return engine.lastTake(); }
    const std::shared_ptr<PerformanceTake>& recordingTake() const noexcept  { return engine.recordingTake(); }

    /** Progress of the drag-file render, 0..1. */
    float dragProgress() const noexcept  { return renderService.getProgress (RenderRequestKind::Drag); }

    /** MIDI input messages received so far. */
    int midiActivityCount() const noexcept  { return midiRouter.messageCount.load (std::memory_order_relaxed); }

    //==============================================================================
    // Members, in construction order.

    ParameterStore store;
    juce::UndoManager undoManager { 30000, 50 };
    SlicerModel slicerModel { &undoManager };
    AudioEngine engine { store.valueData() };
    SourceLoader loader { "orvek loader" };
    platform::SystemAudioDeviceManager deviceManager;
    std::unique_ptr<DeviceCallback> deviceCallback;
    std::unique_ptr<SettingsFile> settings;

    AppMode mode = AppMode::Auto;
    bool dualDeck = false;
    std::int32_t deckBMode = 0;        // 0 deck B mirrors deck A, 1 deck B has its own source
    double bpm = 90.0;
    double gridOffset = 0.0;           // seconds from the start of deck A's source to its first beat
    bool bpmUserSet = false;
    std::uint32_t seed = 0x5EED1234;
    bool seedLocked = false;
    std::uint32_t randomDimensions = 0x7FFF;
    std::uint32_t autoSeed = 0xC0FFEE11;
    bool autoPlayOnLoad = true;
    DeckSlot decks[2];
    StatusKind statusKind = StatusKind::Empty;
    juce::String statusText;
    bool hintShown = false;            // the status is a hint (showHint) that no other status replaced yet
    std::vector<double> tapTimes;      // milliseconds of the recent taps; the tap-tempo control keeps them

    RenderService renderService;
    juce::File dragCacheFolder = defaultDragCacheFolder();
    DraggedIndexKeeper draggedIndex;   // the drag cache's index, kept between drags
    juce::String dragIndexFailure;     // why the running drag's record was not written, said when it ends
    RenderSettings renderSettings;
    juce::File exportFolder;
    juce::File lastExportFile;
    ExportEnd lastExportEnd;
    juce::File dragFile;
    DragFileState dragState = DragFileState::None;
    std::uint64_t dragJobHash = 0;
    double lastEditMs = -1.0;          // -1: no drag pre-render pending
    bool dragBusy = false;             // the drag file is being dragged out
    bool persistent = true;            // settings, lock file and autosave may be written
    juce::File presetsFolder = appDataFolder().getChildFile ("Presets");
    juce::File projectFile;
    juce::ValueTree pendingSlices;
    std::int64_t changeCounter = 0;
    std::int64_t lastAutosavedCounter = 0;
    double lastAutosaveMs = 0.0;
    bool previousSessionUnclean = false;
    // This session among the instances that run: its lock file and autosave, and the crashed
    // sessions it holds for the restore offer (startSession).
    platform::HeldLockFile sessionLock;
    juce::File sessionAutosave = autosaveFile();
    std::vector<CrashedSession> crashedSessions;
    int sessionOffersFound = 0;        // the crashed sessions this start found to offer
    bool sessionRestoredHere = false;  // a crashed session became this window's: later ones open elsewhere
    bool settingsDamaged = false;      // the settings file failed its checks: defaults, unsaved until moved aside
    bool projectOpening[2] { false, false };  // per deck: the opening's load is under way

    static constexpr std::uint64_t actionRingSize = 256;
    alignas (64) juce::SpinLock actionLock;
    alignas (64) PendingAction actionRing[actionRingSize];
    // Written under actionLock after the entry (release); the timer reads it with acquire.
    alignas (64) std::atomic<std::uint64_t> actionWriteIndex { 0 };
    // Advanced by the timer only, after it has copied the entry; writers read it with acquire.
    alignas (64) std::atomic<std::uint64_t> actionReadIndex { 0 };

    MidiRouter midiRouter { *this };
    MidiTarget learnTarget;            // the armed learn target, None when not learning
    juce::StringArray enabledMidiDevices;
    juce::StringArray knownMidiDevices;
    std::unique_ptr<platform::MidiDeviceWatcher> midiDeviceConnection;  // from the start of the devices
    // The MIDI inputs, how one is opened or closed and whether one is open: the system's and the
    // device manager's, unless a test puts its own in before startDevices.
    platform::MidiInputLister midiInputLister = platform::systemMidiInputs;
    std::function<void (const juce::String& identifier, bool enabled)> midiInputSwitch;
    std::function<bool (const juce::String& identifier)> midiInputOpen;

    juce::Point<int> recordLooks[2];
    bool autoRunning = false;
    AutoSettings autoSettings;
    double replanSince = -1.0;         // ms when an AUTO settings change was first noticed; -1 none
    std::int64_t nextPhrase = 0;
    std::uint64_t lastSeenEvent[2] {};
    std::deque<AutoScheduleEntry> autoQueue;  // the AUTO events queued in the engine, oldest first
    double sentTempo[2] { -1.0, -1.0 };
    double sentGridOffset[2] { -1.0, -1.0 };
    ScratchPattern pattern;
    GeneratorSettings generatorCache = initialGeneratorSettings();
    bool generatorCacheValid = false;
    std::int32_t lastSeenRevision = 0;
    std::int32_t patternTargets = 0;   // bit 0 deck A, bit 1 deck B

    /** The inputs syncSlices last computed from; the initial values make the first call compute. */
    struct LastSliceInputs
    {
        double sourceLength = -1.0;
        double tempo = 0.0;
        double gridOffset = 0.0;
        std::int32_t resolution = -1;
        std::int32_t mode = -1;
        float sensitivity = -1.0f;
        std::shared_ptr<AnalysisResult> analysis;
    } lastSliceInputs;

    ListenerList<Listener> listeners;   // called in the order of registration

    /** The generator record the controller starts from, before it is filled from the parameters. */
    static GeneratorSettings initialGeneratorSettings();

private:
    /** Removes this session's lock file and lets it go; a removal that fails is logged (the next
        start then takes this session for one that did not shut down cleanly). Message thread. */
    void removeSessionLock();

    /** Reads a project file as openProject does; a failure is logged and shown in the status as
        openProject's is. Message thread. */
    bool readProjectOrSay (const juce::File& file, ProjectDocument& document, juce::StringArray& warnings);

    /** Ends the export asked for: the status and lastExportEnd. */
    void endExport (StatusKind kind, const juce::String& text);

    // The periodic work, and its steps in the order it runs them.
    void tick() override;
    void drainActions();
    void performAction (int actionId);
    void noticeParameterEdits();
    void autosaveIfDue();

    void applySeed (std::uint32_t value);
    void writeRenderSettings();
    void endProjectOpening (int deck);
    void preRenderDragFile();
    void pruneDragCacheAtStart();
    /** Clears the program's own folders (settings, autosave, presets, log, drag cache) of the
        temporary files that writes killed part-way left there
        (platform::clearReplacementLeftovers), whether or not anything is written there again.
        The user's folders (documents, the export folder chosen) are never looked into at the
        start: a share there that does not answer would hold the window; their next write clears
        them. Message thread, at the start. */
    void clearWriteLeftoversAtStart();
    /** A first start's device (firstStartOutputs): the first output that plays, with a
        first-start buffer size, of those this start has not tried yet (startOutputsTried); every
        one that does not is logged as a WARNING. Returns why none plays (the first failure, or
        that none was found), empty when one does. */
    juce::String chooseFirstDevice();
    /** Starts the output; empty when it plays, else why not (the device closed). */
    juce::String startOutput (const AudioOutputChoice& choice);
    /** Whether the current device is open, plays and has a sample rate. */
    bool outputPlays();

    // The audio output: lost (logged, and the status says so) until a device runs again, then
    // the status in force before returns unless another has replaced it since.
    // A device that stopped on a thread of its driver is left alone until that thread has ended
    // (or, for a driver whose thread lives on, until driverThreadWaitMs have passed and the device
    // says it is closed): JACK calls the device of a server that went away back on its own
    // thread, once for the server's notice and once more for the closed connection, and a JACK
    // client opened meanwhile has the library cancel that thread wherever it is. Then the
    // dead device is closed (an open AUDIO window is told, so that it shows none chosen) and,
    // while lost, the current device type's output list is scanned again at once and then every
    // lostDeviceScanMs while it lists none, so that a server that returns can be chosen from an
    // AUDIO window opened during the outage. Before a scan or a pick of its own, the AUDIO window
    // waits for such a thread (settleStoppedDevice: true once it is done and the device closed).
    void watchAudioDevice();
    void reportNoAudioOutput (const juce::String& reason);
    /** While the status says that no audio output plays, a load's status (loading, analysing,
        READY) does not replace it: it becomes the status that returns once an output plays, and
        true. False otherwise, when it may be shown. */
    bool keepLossInView (StatusKind kind, const juce::String& text);
    bool driverThreadDone();
    bool settleStoppedDevice();
    void rescanLostDeviceType();
    void logRunningDevice();
    static constexpr double lostDeviceScanMs = 1000.0;
    static constexpr double driverThreadWaitMs = 2000.0;
    double lastLostDeviceScan = -1.0;  // ms of the last such scan; -1 none since the loss
    int driverThread = 0;              // the thread that stopped the device, until it has ended; 0 none
    double driverStopSeenMs = 0.0;     // ms when that stop was seen
    bool audioOutputLost = false;
    StatusKind statusBeforeLoss = StatusKind::Empty;
    juce::String statusTextBeforeLoss;
    juce::String lossStatusText;       // the status text the loss set

    // The output's answers. A device held while no loss is said should play: one that gives no
    // callback for outputSilenceLimitMs (its server hangs, its driver failed without a word) is a
    // loss, said as any other (silentDeviceText). While it still says it plays it is left open,
    // and once it calls back again the loss ends without another word; a device that starts, or
    // no longer says it plays, meanwhile is taken as any other that runs again or stops.
    void watchOutputAnswers();
    /** The loss is over: the status it replaced comes back unless another has replaced it since. */
    void endOutputLoss();
    /** Logs the loss of the output for the reason given and says it in the status. */
    void loseOutput (const juce::String& reason);
    std::uint32_t blocksSeen = 0;      // the device callback's count at the last look
    std::uint32_t startsSeen = 0;
    double answerSeenMs = -1.0;        // ms when the output last called back, or began to be watched; -1 not yet
    bool outputSilent = false;         // the loss is an output that stopped answering and is kept open

    // The start's trial: until the output the start left playing has called back, its loss (its
    // server went away during the start: the device stopped before the callback was attached,
    // stops later, or never calls back) has the next outputs tried in the first start's order,
    // skipping those the start tried (startOutputsTried). At a first start the output that then
    // plays becomes the choice, and none when none plays; a saved choice stays.
    void fallToNextStartOutput();
    std::vector<AudioOutputChoice> startOutputsTried;
    bool startOnTrial = false;
    bool startAdoptsChoice = false;    // a first start: what plays is the choice

    // The user's choice of audio device (chosenDeviceState). The device manager's own record
    // (createStateXml) also names every output the program only tried, and a MIDI input enabled
    // records whatever device is open: so the controller keeps the choice itself, and takes as
    // the user's what changed that record without a call of its own (the AUDIO window's
    // controls). deviceStateSeen is the record as the controller's own calls left it; before
    // each such call the window's changes are taken (takeAudioWindowChoice) and after it the
    // record is seen (sawDeviceState); adoptDeviceChoice takes the record as the choice.
    void takeAudioWindowChoice();
    void sawDeviceState();
    void adoptDeviceChoice();
    std::unique_ptr<juce::XmlElement> chosenDevice;
    std::unique_ptr<juce::XmlElement> deviceStateSeen;

    // Settings: opened through openSettingsFile; a damaged file kept aside; a stored XML value,
    // checked before it is parsed (a WARNING when it cannot be read).
    void openSettings();
    void keepDamagedSettingsAside();
    std::unique_ptr<juce::XmlElement> storedXml (const char* key) const;

    // MIDI: learn completion on the timer, the inputs, and their end.
    void completeMidiLearn();
    void initialiseMidi();
    void onMidiDevicesChanged();
    void stopMidi();
};
} // namespace qv
