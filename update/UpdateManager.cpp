#include "update/UpdateManager.h"

#include "app/Log.h"
#include "art/Version.h"
#include "art/Brand.h"
#include "platform/Files.h"
#include "platform/HttpGet.h"
#include "platform/KnownFolders.h"
#include "platform/PrivateTemp.h"
#include "platform/JsonText.h"
#include "platform/Sha.h"

#include <cstdlib>
#include <deque>

namespace qv
{

const char* const UpdateManager::builtInHost = brand::updateHost;

namespace
{
constexpr const char* builtInPublicKey = "MCowBQYDK2VwAyEAEMuVrL2b2rUFV4zDYblJAgfFd+U6InkmnKJUOJ3+ock=";
constexpr const char* manifestPath = "/_updates/tornadisk/latest.json";
constexpr const char* cancelledMarker = "cancelled";
/** The update worker's name, within the 15 bytes the system takes. */
constexpr const char* workerThreadName = "orvek updates";
constexpr const char* rightNowMessage = "Could not check for updates right now. Try again later.";

/** A manifest is a few kilobytes; anything far larger is not one and is not kept in memory. */
constexpr int maxManifestBytes = 1 << 20;

constexpr int checkTimeoutMs = 8000;
constexpr int downloadTimeoutMs = 15000;
constexpr int redirectsFollowed = 5;

/** C's atol on one piece of a version: blanks, a sign, then digits up to the first other character. */
long atolPiece (const juce::String& piece)
{
    return std::atol (piece.toRawUTF8());
}
} // namespace

//==============================================================================
juce::String updateServerName (const juce::String& address)
{
    const auto schemeEnd = address.indexOf ("://");
    if (schemeEnd < 0)
        return address;

    auto authority = address.substring (schemeEnd + 3);
    for (const auto end : { '/', '?', '#' })
        authority = authority.upToFirstOccurrenceOf (juce::String::charToString (end), false, false);
    // "user:password@host": the part after the last "@" is the server.
    authority = authority.fromLastOccurrenceOf ("@", false, false);
    return authority.isNotEmpty() ? authority : address;
}

//==============================================================================
/** What the worker thread and its jobs share with the manager. It outlives the manager while a
    job is still running after the shutdown's wait, so a job never touches a destroyed manager. */
struct UpdateManager::Shared
{
    std::atomic<bool> cancel { false };
    std::atomic<double> progress { 0.0 };
    std::deque<std::function<void()>> jobs;  // guarded by the worker's lock

    /** The worker thread's work: one job at a time, in queue order, until a stop is asked. */
    void run (const platform::Worker::Handle& worker)
    {
        for (;;)
        {
            std::function<void()> job;

            if (! worker.waitForWork ([this] { return ! jobs.empty(); }, [&]
                                      {
                                          job = std::move (jobs.front());
                                          jobs.pop_front();
                                      }))
                break;

            job();
        }
    }
};

//==============================================================================
UpdateManager::Config UpdateManager::builtInConfig()
{
    return { {}, builtInPublicKey, programVersion(), {}, {} };
}

UpdateManager::UpdateManager (Config configToUse)
    : config (std::move (configToUse)),
      shared (std::make_shared<Shared>())
{
    worker.start (workerThreadName, [s = shared] (const platform::Worker::Handle& handle) { s->run (handle); });

    if (! parseEd25519PublicKey (config.publicKey, key))
        key.fill (0);
}

UpdateManager::~UpdateManager()
{
    // The queued jobs go here, on the message thread; nothing else is queued from now on.
    std::deque<std::function<void()>> dropped;
    worker.changeWork ([&] { dropped.swap (shared->jobs); });
    dropped.clear();

    worker.shutdown (shutdownWaitMs);
}

//==============================================================================
UpdateManager::Release UpdateManager::getRelease() const
{
    const juce::ScopedLock sl (lock);
    return release;
}

juce::String UpdateManager::getLastError() const
{
    const juce::ScopedLock sl (lock);
    return lastError;
}

juce::String UpdateManager::getInstallerPath() const
{
    const juce::ScopedLock sl (lock);
    return installerPath;
}

void UpdateManager::setRelease (const Release& newRelease)
{
    const juce::ScopedLock sl (lock);
    release = newRelease;
}

void UpdateManager::setLastError (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    lastError = text;
}

void UpdateManager::setInstallerPath (const juce::String& path)
{
    const juce::ScopedLock sl (lock);
    installerPath = path;
}

void UpdateManager::setState (int newState)
{
    state.exchange (newState);
    sendChangeMessage();
}

double UpdateManager::getProgress() const noexcept
{
    return shared->progress.load();
}

void UpdateManager::setProgress (double fraction) noexcept
{
    shared->progress = fraction;
}

void UpdateManager::cancelDownload() noexcept
{
    shared->cancel = true;
}

bool UpdateManager::isCancelRequested() const noexcept
{
    return shared->cancel.load();
}

void UpdateManager::queue (std::function<void()> job)
{
    worker.changeWork ([&] { shared->jobs.push_back (std::move (job)); });
}

//==============================================================================
juce::String UpdateManager::manifestUrl() const
{
    if (config.manifestUrl.isNotEmpty())
        return config.manifestUrl;

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("TORNADISK_UPDATE_URL", {});

    if (fromEnvironment.substring (0, 4).equalsIgnoreCase ("http"))
        return fromEnvironment;

    return juce::String ("https://") + builtInHost + manifestPath;
}

juce::File UpdateManager::downloadFolder() const
{
    if (config.downloadFolder.isNotEmpty() && juce::File::isAbsolutePath (config.downloadFolder))
        return juce::File (config.downloadFolder);

    const auto privateFolder = platform::privateTemporaryFolder();
    return privateFolder == juce::File() ? juce::File() : privateFolder.getChildFile ("orvek Tornadisk update");
}

juce::File UpdateManager::stateFile() const
{
    if (config.stateFile.isNotEmpty() && juce::File::isAbsolutePath (config.stateFile))
        return juce::File (config.stateFile);

    return platform::userConfigFolder().getChildFile ("orvek").getChildFile ("Tornadisk").getChildFile ("updates.json");
}

juce::String UpdateManager::readSkippedVersion() const
{
    const auto file = stateFile();

    // A FIFO or device fails at once, a huge or deeply nested text before it is parsed.
    const auto read = platform::readJsonDocument (file, platform::documentBytesLimit);

    if (read.failure != platform::DocumentFailure::none)
    {
        if (read.failure != platform::DocumentFailure::missing)
            writeLog (LogLevel::warning, "Update state " + file.getFullPathName() + " could not be read; it is ignored");
        return {};
    }

    return read.value["skippedUpdate"].asString();
}

juce::String UpdateManager::writeSkippedVersion (const juce::String& version) const
{
    const auto file = stateFile();
    file.getParentDirectory().createDirectory();

    // Through the atomic write: a full disk leaves the earlier state as it was, never half a file.
    const platform::JsonObject state { { "skippedUpdate", version } };
    const auto written = platform::replaceFileAtomically (file, platform::writeJsonText (state), 0644);
    if (written)
        return {};

    const auto why = file.getFullPathName() + " could not be written: " + platform::writeErrorText (written);
    writeLog (LogLevel::warning, "Update state " + why);
    return why;
}

//==============================================================================
int compareReleaseVersions (const juce::String& offered, const juce::String& current)
{
    juce::StringArray a, b;
    a.addTokens (offered, ".", {});
    b.addTokens (current, ".", {});

    for (int i = 0; i < 3; ++i)
    {
        const long x = i < a.size() ? atolPiece (a[i]) : 0;
        const long y = i < b.size() ? atolPiece (b[i]) : 0;

        if (x != y)
            return x > y ? 1 : -1;
    }

    return 0;
}

//==============================================================================
void UpdateManager::check (bool manualCheck)
{
    const int now = state.load();

    if (now == checking || now == downloading || now == readyToInstall)
        return;

    manual = manualCheck;
    announced = false;
    setState (checking);

    queue ([worker = worker.handle(), manager = this,
            job = CheckJob { manifestUrl(), key, config.readManifest, config.checkDeadlineMs, manualCheck }]
    {
        // A stopped check reports nothing: its manager is going.
        if (auto outcome = checkNow (job, worker.shouldStop()))
            worker.post ([manager, outcome = std::move (*outcome)] { manager->checkFinished (outcome); });
    });
}

std::optional<UpdateManager::CheckOutcome> UpdateManager::checkNow (const CheckJob& job, const platform::ShouldStop& shouldStop)
{
    juce::MemoryOutputStream received;
    bool bodyTooLarge = false;
    bool pastDeadline = false;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + (double) job.deadlineMs;

    platform::HttpGetOptions options;
    options.headers.add ("Cache-Control: no-cache");
    options.connectTimeoutMs = checkTimeoutMs;
    options.maxRedirects = redirectsFollowed;
    options.shouldStop = [&shouldStop, deadline, &pastDeadline]
    {
        pastDeadline = juce::Time::getMillisecondCounterHiRes() >= deadline;
        return pastDeadline || (shouldStop && shouldStop());
    };
    options.onData = [&] (const void* data, size_t size)
    {
        bodyTooLarge = received.getDataSize() + size > (size_t) maxManifestBytes;
        return ! bodyTooLarge && received.write (data, size);
    };

    const int status = platform::httpGet (job.url, options).status;
    const bool answered = status == 200 && received.getDataSize() > 0;

    if (shouldStop && shouldStop())
        return std::nullopt;

    CheckOutcome outcome;
    outcome.manual = job.manual;

    if (pastDeadline)
    {
        outcome.error = rightNowMessage;
    }
    else if (status == 404)
    {
        outcome.notFound = true;
    }
    else if (answered)
    {
        juce::String parserError;

        // The answer's bytes are decoded once, strictly: what is not valid UTF-8 is not a
        // manifest, and the text the reader checks is the text it parses.
        if (! bodyTooLarge)
            if (const auto body = platform::decodeUtf8Text (received.getData(), received.getDataSize()))
                outcome.release = job.readManifest ? job.readManifest (*body, job.key, parserError)
                                                   : parseManifest (*body, job.key, parserError);

        outcome.error = outcome.release ? parserError
                                        : juce::String ("Could not check for updates (the update information is not valid).");
    }
    else if (status <= 0)
    {
        outcome.error = juce::String ("Could not check for updates: ") + updateServerName (job.url)
                        + " cannot be reached. Check the internet connection.";
    }
    else
    {
        outcome.error = rightNowMessage;
    }

    return outcome;
}

void UpdateManager::checkFinished (const CheckOutcome& outcome)
{
    {
        const juce::ScopedLock sl (lock);

        if (outcome.release)
            release = *outcome.release;

        lastError = outcome.error;
    }

    if (outcome.release)
    {
        if (compareReleaseVersions (outcome.release->version, config.currentVersion) > 0)
        {
            setState (updateAvailable);
            return;
        }
    }
    else if (! outcome.notFound)
    {
        setState (outcome.manual ? failed : idle);
        return;
    }

    setState (outcome.manual ? upToDate : idle);
}

//==============================================================================
namespace
{
/** Writes the installer's bytes through the programs' one atomic write as they arrive, keeping
    the progress: a hidden temporary file beside the installer's name until it is verified. */
struct Receiver
{
    Receiver (platform::FileReplacement& replacementToWrite, const juce::File& downloadFolder, juce::int64 expectedSize,
              const platform::ShouldStop& stopTest, std::atomic<double>& progressValue)
        : replacement (replacementToWrite), folder (downloadFolder), size (expectedSize), shouldStop (stopTest), progress (progressValue) {}

    platform::FileReplacement& replacement;
    const juce::File& folder;
    juce::int64 size;
    const platform::ShouldStop& shouldStop;
    std::atomic<double>& progress;

    juce::int64 received = 0;
    juce::String error;

    /** One piece of the body; false ends the transfer. */
    bool take (const void* data, size_t bytes)
    {
        if (shouldStop())
            return false;

        if (! replacement.write (data, bytes))
        {
            error = "The disk is full or the file could not be written.";
            return false;
        }

        received += (juce::int64) bytes;
        progress = juce::jmin ((double) received / (double) juce::jmax (size, (juce::int64) 1), 0.99);
        return received <= size;
    }

    /** After the transfer: "" when every byte arrived, else the error or the cancel marker. */
    juce::String end()
    {
        if (error.isNotEmpty())
            return error;

        if (shouldStop())
            return cancelledMarker;

        return received != size ? juce::String ("The download was incomplete. Try again.") : juce::String();
    }
};
} // namespace

void UpdateManager::download()
{
    const int now = state.load();

    if (now != updateAvailable && now != failed)
        return;

    const auto offered = getRelease();

    if (offered.url.isEmpty())
        return;

    shared->cancel = false;
    shared->progress = 0.0;
    setState (downloading);

    auto* s = shared.get();
    queue ([s, worker = worker.handle(), manager = this, offered, folder = downloadFolder()]
    {
        const auto shouldStop = [s, &worker] { return s->cancel.load() || worker.stopRequested(); };
        auto outcome = downloadNow (offered, folder, shouldStop, s->progress);
        worker.post ([manager, outcome = std::move (outcome)] { manager->downloadFinished (outcome); });
    });
}

UpdateManager::DownloadOutcome UpdateManager::downloadNow (const Release& offered, const juce::File& folder,
                                                           const platform::ShouldStop& shouldStop,
                                                           std::atomic<double>& progress)
{
    juce::String error;
    juce::String installer;
    const auto target = platform::childFile (folder, offered.file);
    const auto unsaved = "The installer could not be saved in "
                         + (folder == juce::File() ? juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                   : folder).getFullPathName() + ".";

    if (folder == juce::File() || target == juce::File())
        return { unsaved, installer };

    folder.deleteRecursively (false);
    folder.createDirectory();

    // Written under a temporary name, verified, and only then put in place (executable): the
    // installer's name never holds a part, nor bytes that were not checked.
    platform::FileReplacement replacement (target, 0755);
    if (replacement.error() != 0)
        return { "The installer could not be saved in " + folder.getFullPathName() + ": "
                     + platform::writeErrorText (replacement.result()) + ".", installer };

    Receiver receiver (replacement, folder, offered.size, shouldStop, progress);

    platform::HttpGetOptions options;
    options.connectTimeoutMs = downloadTimeoutMs;
    options.maxRedirects = redirectsFollowed;
    options.shouldStop = shouldStop;
    options.onData = [&receiver] (const void* data, size_t size) { return receiver.take (data, size); };

    const int status = platform::httpGet (offered.url, options).status;

    if (status == 200)
        error = receiver.end();
    else if (status > 0)
        error = "The download failed (the server answered " + juce::String (status) + ").";
    else if (shouldStop())
        error = cancelledMarker;
    else
        error = "The download could not start. Check the internet connection and try again.";

    if (error.isEmpty())
    {
        // The bytes on disk are hashed, read back from the temporary file before it is used.
        const auto digest = platform::shaHexOfFile (platform::ShaKind::sha256, replacement.temporaryFile(),
                                                    [&shouldStop] (double) { return shouldStop(); });

        if (digest.isEmpty() || digest != offered.sha256)
            error = shouldStop() ? juce::String (cancelledMarker)
                           : juce::String ("The downloaded installer does not match the published one. Try again.");
        else if (const auto committed = replacement.commit(); committed)
            installer = target.getFullPathName();
        else
            error = "The installer could not be saved in " + folder.getFullPathName() + ": "
                  + platform::writeErrorText (committed) + ".";
    }

    // Anything not put in place goes with the replacement.
    return { error, installer };
}

void UpdateManager::downloadFinished (const DownloadOutcome& outcome)
{
    {
        const juce::ScopedLock sl (lock);
        installerPath = outcome.installerPath;
        lastError = outcome.error == cancelledMarker ? juce::String() : outcome.error;
    }

    const bool ready = outcome.installerPath.isNotEmpty() && juce::File (outcome.installerPath).existsAsFile();
    shared->progress = ready ? 1.0 : 0.0;
    setState (ready ? readyToInstall : outcome.error == cancelledMarker ? updateAvailable : failed);
}

//==============================================================================
std::shared_ptr<UpdateManager> sharedUpdateManager()
{
    static juce::SpinLock guard;
    static std::weak_ptr<UpdateManager> instance;

    const juce::SpinLock::ScopedLockType sl (guard);

    if (auto existing = instance.lock())
        return existing;

    auto created = std::make_shared<UpdateManager> (UpdateManager::builtInConfig());
    instance = created;
    return created;
}

} // namespace qv
