#pragma once

#include "platform/Worker.h"
#include "update/UpdateManifest.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qv
{

/**
    Finds out whether a newer release of the program is published, downloads its installer and
    proves the download complete and unaltered before the installer may be started.

    Network and file work runs on one worker thread of the manager's own ("orvek updates"), one
    job at a time; every result is applied on the message thread, and only while the manager
    lives. Each change of state is announced as a change message. One instance serves the whole
    program (sharedUpdateManager).

    Threads: every member function is for the message thread, except where its comment says
    otherwise.
*/
class UpdateManager : public juce::ChangeBroadcaster
{
public:
    using Release = UpdateRelease;

    /** How a check reads the manifest it received; parseManifest unless a test puts something
        else in. Called on the worker thread. */
    using ManifestReader = std::function<std::optional<Release> (const juce::String& text, const Ed25519PublicKey& key,
                                                                 juce::String& error)>;

    struct Config
    {
        /** Address of the manifest; "" means the environment variable or the built-in address. */
        juce::String manifestUrl;
        /** Ed25519 public key that verifies manifests (Base64 of a DER SubjectPublicKeyInfo, or PEM). */
        juce::String publicKey;
        /** The running program's version, compared with the offered one. */
        juce::String currentVersion;
        /** Folder for downloaded installers; "" means the default. */
        juce::String downloadFolder;
        /** The skipped-version file; "" means the default. */
        juce::String stateFile;
        /** The longest a check may take from its start; a check still running then (a server
            trickling the manifest, say) ends as one that cannot be done right now. */
        int checkDeadlineMs = 45000;
        /** Empty means parseManifest. */
        ManifestReader readManifest {};
    };

    /** The configuration the program ships with: the update key, the program's version, defaults. */
    static Config builtInConfig();

    enum State : int
    {
        idle = 0,
        checking = 1,
        upToDate = 2,
        updateAvailable = 3,
        downloading = 4,
        readyToInstall = 5,
        failed = 6
    };

    explicit UpdateManager (Config config);

    /** Stops the running job (a transfer, or a check or verification between its steps),
        drops every pending result and joins the worker thread once its job has ended. A job
        still running after shutdownWaitMs (a manifest reader that cannot be stopped) is not
        waited for longer: its thread is handed to platform::keepUnfinishedWorker, still
        joinable, and never touches the manager again (platform::Worker). */
    ~UpdateManager() override;

    /** The longest the destructor waits for the running job before it hands the thread over. */
    static constexpr int shutdownWaitMs = 4000;

    UpdateManager (const UpdateManager&) = delete;
    UpdateManager& operator= (const UpdateManager&) = delete;

    /** Starts a check of the manifest; refused while checking, downloading or ready to install. */
    void check (bool manual);

    /** Starts the download of the offered release; only in states 3 and 6 with a release address. */
    void download();

    /** Copies of the guarded fields; any thread. */
    Release getRelease() const;
    juce::String getLastError() const;
    juce::String getInstallerPath() const;

    /** Writers of the guarded fields, for the update card's INSTALL and the snapshot runner; any thread. */
    void setRelease (const Release& newRelease);
    void setLastError (const juce::String& text);
    void setInstallerPath (const juce::String& path);

    /** Stores the state and sends a change message. */
    void setState (int newState);

    /** The state; any thread. */
    int getState() const noexcept  { return state.load(); }

    /** Fraction of the installer received, 0 to 1; any thread. */
    double getProgress() const noexcept;

    /** For the snapshot runner's faked states. */
    void setProgress (double fraction) noexcept;

    /** Asks a running download to stop, also when it is blocked in the network; any thread. */
    void cancelDownload() noexcept;

    /** Whether cancelDownload was asked since the last download started; any thread. */
    bool isCancelRequested() const noexcept;

    /** The running program's version, as configured. */
    const juce::String& currentVersion() const noexcept  { return config.currentVersion; }

    /** The manifest's address: the configuration's, else "TORNADISK_UPDATE_URL" when it begins
        with "http" in any case, else the built-in address. */
    juce::String manifestUrl() const;

    /** The folder downloads go to: the configuration's, else "orvek Tornadisk update" in the
        user's private temporary folder (an empty file when that folder cannot be had safely). */
    juce::File downloadFolder() const;

    /** "updates.json": the configuration's, else in the program's settings folder. */
    juce::File stateFile() const;

    /** The version the user chose to skip, "" when there is none or the file is unreadable (not
        a regular file, above 1 MiB, or JSON the checks of platform/SafeDocument.h refuse: then
        a WARNING is logged). Any thread. */
    juce::String readSkippedVersion() const;

    /** Records the skipped version as {"skippedUpdate": version}, through the programs' atomic
        write (platform::replaceFileAtomically): a failed write (a full disk) keeps the earlier
        state whole and logs a WARNING. Empty when written, else why not: "<path> could not be
        written: <why>". */
    juce::String writeSkippedVersion (const juce::String& version) const;

    /** At most one automatic check per run. */
    bool checkedThisRun = false;
    /** The offered release was already announced. */
    bool announced = false;
    /** Whether the last check was started by the user. */
    bool manual = false;

    /** Host name of the built-in update server. */
    static const char* const builtInHost;

    //==============================================================================
    /** Everything one check needs, copied in whole: the worker reads nothing else. */
    struct CheckJob
    {
        juce::String url;
        Ed25519PublicKey key {};
        ManifestReader readManifest {};   // empty means parseManifest
        int deadlineMs = 45000;
        bool manual = false;
    };

    /** What a check found, applied on the message thread. */
    struct CheckOutcome
    {
        std::optional<Release> release;
        juce::String error;
        bool manual = false;
        bool notFound = false;
    };

    /** The work of a check, on the calling thread (any but the message thread): fetches the
        manifest, then decodes and reads it. shouldStop is asked all through the transfer and
        once more before the answer is read; when it answers true the check ends there with
        nothing. */
    static std::optional<CheckOutcome> checkNow (const CheckJob& job, const platform::ShouldStop& shouldStop);

    /** What a download came to, applied on the message thread: the verified installer's path,
        or an error (the text "cancelled" for a download that was cancelled). */
    struct DownloadOutcome
    {
        juce::String error;
        juce::String installerPath;
    };

    /** The work of a download, on the calling thread (any but the message thread): fetches the
        offered installer into folder (emptied first), verifies its size and SHA-256 and moves
        it to its name. shouldStop answering true stops the transfer or the verification (the
        outcome is then a cancelled one); progress follows the transfer. */
    static DownloadOutcome downloadNow (const Release& offered, const juce::File& folder,
                                        const platform::ShouldStop& shouldStop, std::atomic<double>& progress);

private:
    struct Shared;

    void checkFinished (const CheckOutcome& outcome);
    void downloadFinished (const DownloadOutcome& outcome);
    void queue (std::function<void()> job);

    const Config config;
    mutable juce::CriticalSection lock;
    Release release;
    juce::String lastError, installerPath;
    std::atomic<int> state { idle };
    Ed25519PublicKey key {};
    std::shared_ptr<Shared> shared;
    platform::Worker worker;
};

/** The one manager of the program, created with the built-in configuration when nobody holds
    one; message thread (guarded, so two threads asking at once get one manager). */
std::shared_ptr<UpdateManager> sharedUpdateManager();

/** Compares the first three dotted numbers of two versions the way C's atol reads each piece:
    positive when offered is newer, negative when older, 0 when equal. Pure. */
int compareReleaseVersions (const juce::String& offered, const juce::String& current);

/** The server a manifest address names, as the update texts name it: the host, with the port
    when the address gives one, and never a user name or password the address holds; the
    address as it stands when it names no host. Pure. */
juce::String updateServerName (const juce::String& address);

} // namespace qv
