#include "update/UpdateManager.h"

#include "app/Log.h"
#include "platform/Files.h"
#include "platform/Sha.h"
#include "platform/UnfinishedWorkers.h"
#include "support/CasesInChildren.h"
#include "support/DamagedDocuments.h"
#include "support/FileSizeLimit.h"
#include "support/HttpTestServer.h"
#include "support/MessagePump.h"
#include "support/ProcessThreads.h"
#include "support/TempFolder.h"
#include "support/TempHome.h"
#include "tests/update/SignedManifest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

namespace qv
{
namespace
{
using test::HttpTestServer;
using test::OpenSslSigner;
using test::pumpFor;
using test::pumpUntil;
using Response = HttpTestServer::Response;
using State = UpdateManager::State;

const juce::String installerName = "orvek Tornadisk Setup 1.0.1";

std::string installerBytes (size_t size)
{
    std::string bytes (size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 131 + 7) & 0xff);
    return bytes;
}

juce::String sha256Hex (const std::string& bytes)
{
    platform::Sha256Digest digest;
    platform::sha256 (bytes.data(), bytes.size(), digest);
    return platform::toLowerHex (digest.data(), digest.size());
}

/** A signed manifest offering the installer release with the given version. */
juce::String signedManifest (const OpenSslSigner& signer, const juce::String& version, const juce::String& url,
                             juce::int64 size, const juce::String& sha256)
{
    return test::signedManifest (signer, { version, "2026-12-01T12:00:00Z", "Faster loading.", installerName, url, sha256, size });
}

/** The update server of a test: manifests per version under /manifest/<version>, installers under
    /installer/<variant>, plus error and redirect routes. */
class UpdateFixture : public ::testing::Test
{
protected:
    const juce::ScopedJuceInitialiser_GUI juce; // the message manager exists before any worker posts to it
    test::TempHome home;
    OpenSslSigner signer { test::arrayFromHex<32> ("1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718") };
    OpenSslSigner stranger { test::arrayFromHex<32> ("8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677") };
    std::string installer = installerBytes (300000);
    std::atomic<int> trickleDelayMs { 0 };
    std::atomic<bool> latestBroken { false };
    std::atomic<int> installerRequests { 0 };

    HttpTestServer server { [this] (const std::string& path) { return answer (path); } };

    juce::File downloads = home.folder().getChildFile ("downloads");
    juce::File stateJson = home.folder().getChildFile ("state/updates.json");

    Response answer (const std::string& path)
    {
        const juce::String p (path);

        if (p.startsWith ("/manifest/"))
        {
            const auto version = p.fromFirstOccurrenceOf ("/manifest/", false, false);
            return { 200, signedManifest (signer, version, server.url ("/installer/exact"),
                                          (juce::int64) installer.size(), sha256Hex (installer)).toStdString() };
        }
        if (p == "/stranger")
            return { 200, signedManifest (stranger, "1.0.1", server.url ("/installer/exact"),
                                          (juce::int64) installer.size(), sha256Hex (installer)).toStdString() };
        if (p == "/latest")
            return latestBroken ? Response { 500, "oops" } : answer ("/manifest/1.0.1");
        if (p == "/trickled")
        {
            // The manifest at 200 bytes a second: above the transfer's low-speed limit, so
            // only the check's deadline ends it.
            auto r = answer ("/manifest/1.0.1");
            r.trickleBytes = 20;
            r.trickleDelayMs = 100;
            return r;
        }
        if (p == "/missing")     return { 404, "not here" };
        if (p == "/broken")      return { 500, "oops" };
        if (p == "/empty")       return { 200, "" };
        // Bytes that are not UTF-8: after a valid manifest, and before brackets that a lead byte
        // the framework's parser reads as white space hides from a check taking the quote after
        // it to open a string.
        if (p == "/not-utf8")    return { 200, answer ("/manifest/1.0.1").body + "\xc9" };
        if (p == "/hidden")      return { 200, "[\xc9\"" + std::string (60000, '[') };
        if (p.startsWith ("/hop/"))
        {
            const int left = p.fromLastOccurrenceOf ("/", false, false).getIntValue();
            return { 302, "", left > 0 ? server.url ("/hop/" + juce::String (left - 1)).toStdString()
                                       : server.url ("/manifest/1.0.1").toStdString() };
        }

        if (p.startsWith ("/installer/"))
            ++installerRequests;
        if (p == "/installer/exact")   return { 200, installer };
        if (p == "/installer/longer")  return { 200, installer + "x" };
        if (p == "/installer/shorter") return { 200, installer.substr (0, installer.size() - 1) };
        if (p == "/installer/altered") { auto b = installer; b[1000] ^= 1; return { 200, b }; }
        if (p == "/installer/trickle")
        {
            Response r { 200, installer };
            r.trickleBytes = 4096;
            r.trickleDelayMs = trickleDelayMs.load();
            return r;
        }
        if (p == "/installer/stalled") { Response r { 200, installer }; r.stall = true; return r; }
        if (p == "/installer/missing") return { 404, "" };

        return { 404, "" };
    }

    UpdateManager::Config config (const juce::String& manifestUrl) const
    {
        return { manifestUrl, test::publicKeyText (signer),
                 "1.0.0", downloads.getFullPathName(), stateJson.getFullPathName() };
    }

    static void waitWhileBusy (UpdateManager& m)
    {
        ASSERT_TRUE (pumpUntil ([&] { return m.getState() != State::checking && m.getState() != State::downloading; }));
        pumpFor (20); // lets the change message arrive
    }

    /** A manager that has checked and been offered a release whose installer lies at the route. */
    std::unique_ptr<UpdateManager> offered (const juce::String& installerRoute)
    {
        auto m = std::make_unique<UpdateManager> (config (server.url ("/manifest/1.0.1")));
        m->check (true);
        waitWhileBusy (*m);
        EXPECT_EQ (m->getState(), State::updateAvailable);

        auto r = m->getRelease();
        r.url = server.url (installerRoute);
        m->setRelease (r);
        return m;
    }

    juce::File partialFile() const { return downloads.getChildFile (installerName + ".part"); }
};

//==============================================================================
struct CheckCase
{
    const char* route;
    bool manual;
    int state;
    const char* error; // nullptr: not checked
};

TEST_F (UpdateFixture, ChecksEndInTheStateTheirAnswerCalls)
{
    const juce::String right = "Could not check for updates right now. Try again later.";
    const juce::String invalid = "Could not check for updates (the update information is not valid).";

    const CheckCase cases[] = {
        { "/manifest/1.0.1", true, State::updateAvailable, "" },
        { "/manifest/1.0.1", false, State::updateAvailable, "" },
        { "/manifest/1.0.0", true, State::upToDate, "" },
        { "/manifest/1.0.0", false, State::idle, "" },
        { "/manifest/0.9.9", true, State::upToDate, "" },
        { "/manifest/0.9.9", false, State::idle, "" },
        { "/manifest/1.0.0.5", true, State::upToDate, "" },
        { "/manifest/1.0.0.5", false, State::idle, "" },
        { "/manifest/2..", true, State::updateAvailable, "" },
        { "/missing", true, State::upToDate, "" },
        { "/missing", false, State::idle, "" },
        { "/broken", true, State::failed, right.toRawUTF8() },
        { "/broken", false, State::idle, right.toRawUTF8() },
        { "/empty", true, State::failed, right.toRawUTF8() },
        { "/hop/4", true, State::updateAvailable, "" },   // five redirects are followed
        { "/hop/5", true, State::failed, right.toRawUTF8() },
        { "/stranger", true, State::failed, invalid.toRawUTF8() },
        { "/not-utf8", true, State::failed, invalid.toRawUTF8() },
        { "/hidden", true, State::failed, invalid.toRawUTF8() },
        { "/hidden", false, State::idle, invalid.toRawUTF8() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.route) + (c.manual ? " manual" : " automatic"));
        UpdateManager m (config (server.url (c.route)));
        m.check (c.manual);
        EXPECT_EQ (m.getState(), State::checking);
        EXPECT_EQ (m.manual, c.manual);
        waitWhileBusy (m);

        EXPECT_EQ (m.getState(), c.state);
        if (c.error != nullptr)
        {
            EXPECT_EQ (m.getLastError(), juce::String (c.error));
        }
    }
}

TEST_F (UpdateFixture, AnUnreachableServerIsNamedInBothKindsOfCheck)
{
    // The server named is the one asked: here a configured address, never the built-in host.
    const auto server = "127.0.0.1:" + juce::String (HttpTestServer::closedPort());
    const auto expected = "Could not check for updates: " + server + " cannot be reached. Check the internet connection.";

    for (const bool manual : { true, false })
    {
        UpdateManager m (config ("http://" + server + "/latest.json"));
        m.check (manual);
        waitWhileBusy (m);
        EXPECT_EQ (m.getState(), manual ? State::failed : State::idle);
        EXPECT_EQ (m.getLastError(), expected);
    }

    // From the environment likewise.
    ::setenv ("TORNADISK_UPDATE_URL", ("http://" + server + "/mirror.json").toRawUTF8(), 1);
    UpdateManager fromEnvironment (config ({}));
    fromEnvironment.check (true);
    waitWhileBusy (fromEnvironment);
    ::unsetenv ("TORNADISK_UPDATE_URL");
    EXPECT_EQ (fromEnvironment.getLastError(), expected);
}

TEST_F (UpdateFixture, TheServerNamedIsTheHostAndPortOfTheAddressWithoutItsCredentials)
{
    const struct { const char* address; const char* named; } cases[] = {
        { "https://updates.orvek.example/_updates/tornadisk/latest.json", "updates.orvek.example" },
        { "http://127.0.0.1:8080/latest.json", "127.0.0.1:8080" },
        { "HTTPS://Mirror.Example.org", "Mirror.Example.org" },
        { "https://mirror.example?channel=beta", "mirror.example" },
        { "https://mirror.example#top", "mirror.example" },
        { "https://user:secret@mirror.example:8443/x.json", "mirror.example:8443" },
        { "http://[::1]:9000/latest.json", "[::1]:9000" },
        { "http:///latest.json", "http:///latest.json" },  // no host: the address as it stands
        { "httpmirror", "httpmirror" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (updateServerName (c.address), c.named) << c.address;

    EXPECT_EQ (updateServerName (UpdateManager (UpdateManager::Config { {}, {}, "1.0.0", {}, {} }).manifestUrl()),
               UpdateManager::builtInHost);
}

TEST_F (UpdateFixture, ASlowManifestEndsTheCheckAtItsDeadline)
{
    auto slow = config (server.url ("/trickled"));
    slow.checkDeadlineMs = 1000;

    for (const bool manual : { true, false })
    {
        SCOPED_TRACE (manual ? "manual" : "automatic");
        UpdateManager m (slow);
        m.check (manual);
        waitWhileBusy (m);
        EXPECT_EQ (m.getState(), manual ? State::failed : State::idle);
        EXPECT_EQ (m.getLastError(), "Could not check for updates right now. Try again later.");
        EXPECT_EQ (m.getRelease().version, "") << "nothing of the part that came is taken";

        // The ended check no longer holds the next one back.
        const int requestsBefore = server.requestCount();
        m.check (true);
        EXPECT_EQ (m.getState(), State::checking);
        waitWhileBusy (m);
        EXPECT_EQ (server.requestCount(), requestsBefore + 1);
    }

    // The same manifest within the deadline is taken.
    auto patient = config (server.url ("/trickled"));
    patient.checkDeadlineMs = 60000;
    UpdateManager m (patient);
    m.check (true);
    waitWhileBusy (m);
    EXPECT_EQ (m.getState(), State::updateAvailable);
}

TEST_F (UpdateFixture, AFailingCheckKeepsTheOfferedRelease)
{
    UpdateManager m (config (server.url ("/latest")));
    m.check (true);
    waitWhileBusy (m);
    ASSERT_EQ (m.getState(), State::updateAvailable);
    const auto before = m.getRelease();

    latestBroken = true;
    m.check (true);
    waitWhileBusy (m);

    EXPECT_EQ (m.getState(), State::failed);
    EXPECT_EQ (m.getLastError(), "Could not check for updates right now. Try again later.");
    EXPECT_EQ (m.getRelease().version, "1.0.1");
    EXPECT_EQ (m.getRelease().sha256, before.sha256);
}

TEST_F (UpdateFixture, CheckIsRefusedWhileBusyOrReady)
{
    for (const int busy : { (int) State::checking, (int) State::downloading, (int) State::readyToInstall })
    {
        UpdateManager m (config (server.url ("/manifest/1.0.1")));
        m.setState (busy);
        m.manual = false;
        m.announced = true;
        const int requestsBefore = server.requestCount();

        m.check (true);
        pumpFor (50);

        EXPECT_EQ (m.getState(), busy);
        EXPECT_FALSE (m.manual);
        EXPECT_TRUE (m.announced);
        EXPECT_EQ (server.requestCount(), requestsBefore);
    }
}

TEST_F (UpdateFixture, TheManifestAddressComesFromConfigurationEnvironmentOrTheBuiltInServer)
{
    const auto builtIn = juce::String ("https://") + UpdateManager::builtInHost + "/_updates/tornadisk/latest.json";

    const struct { const char* environment; const char* expected; } cases[] = {
        { nullptr, nullptr },
        { "", nullptr },
        { "HTTP://127.0.0.1:9/latest.json", "HTTP://127.0.0.1:9/latest.json" },
        { "https://mirror.example/x.json", "https://mirror.example/x.json" },
        { "ftp://mirror.example/x.json", nullptr },
        { "htt", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.environment == nullptr ? "(unset)" : c.environment);
        if (c.environment == nullptr) ::unsetenv ("TORNADISK_UPDATE_URL");
        else                          ::setenv ("TORNADISK_UPDATE_URL", c.environment, 1);

        UpdateManager m (UpdateManager::Config { {}, {}, "1.0.0", {}, {} });
        EXPECT_EQ (m.manifestUrl(), c.expected == nullptr ? builtIn : juce::String (c.expected));
    }

    ::setenv ("TORNADISK_UPDATE_URL", "https://mirror.example/x.json", 1);
    UpdateManager configured (config ("http://127.0.0.1:1/own.json"));
    EXPECT_EQ (configured.manifestUrl(), "http://127.0.0.1:1/own.json");
    ::unsetenv ("TORNADISK_UPDATE_URL");
}

TEST_F (UpdateFixture, TheShippedKeyParsesAndAnUnparsableKeyFailsEveryManifest)
{
    Ed25519PublicKey key {};
    EXPECT_TRUE (parseEd25519PublicKey (UpdateManager::builtInConfig().publicKey, key));
    EXPECT_EQ (UpdateManager::builtInConfig().currentVersion, "1.0.0");

    auto broken = config (server.url ("/manifest/1.0.1"));
    broken.publicKey = "not a key";
    UpdateManager m (broken);
    m.check (true);
    waitWhileBusy (m);
    EXPECT_EQ (m.getState(), State::failed);
    EXPECT_EQ (m.getLastError(), "Could not check for updates (the update information is not valid).");
}

//==============================================================================
struct DownloadCase
{
    const char* route;
    int state;
    const char* error;
};

TEST_F (UpdateFixture, DownloadsAreVerifiedBeforeTheyAreOffered)
{
    const auto closed = "http://127.0.0.1:" + juce::String (HttpTestServer::closedPort()) + "/setup";

    const DownloadCase cases[] = {
        { "/installer/exact", State::readyToInstall, "" },
        { "/installer/longer", State::failed, "The download was incomplete. Try again." },
        { "/installer/shorter", State::failed, "The download was incomplete. Try again." },
        { "/installer/altered", State::failed, "The downloaded installer does not match the published one. Try again." },
        { "/installer/missing", State::failed, "The download failed (the server answered 404)." },
        { nullptr, State::failed, "The download could not start. Check the internet connection and try again." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.route == nullptr ? "closed port" : c.route);
        auto m = offered (c.route == nullptr ? "/unused" : c.route);

        if (c.route == nullptr)
        {
            auto r = m->getRelease();
            r.url = closed;
            m->setRelease (r);
        }

        m->download();
        EXPECT_EQ (m->getState(), State::downloading);
        waitWhileBusy (*m);

        EXPECT_EQ (m->getState(), c.state);
        EXPECT_EQ (m->getLastError(), juce::String (c.error));
        EXPECT_FALSE (partialFile().exists());

        const juce::File target (m->getInstallerPath());

        if (c.state == State::readyToInstall)
        {
            EXPECT_EQ (target, downloads.getChildFile (installerName));
            EXPECT_TRUE (target.existsAsFile());
            EXPECT_EQ (target.getSize(), (juce::int64) installer.size());
            EXPECT_EQ (::access (target.getFullPathName().toRawUTF8(), X_OK), 0) << "the verified installer must be executable";
            EXPECT_EQ (m->getProgress(), 1.0);
        }
        else
        {
            EXPECT_TRUE (m->getInstallerPath().isEmpty());
            EXPECT_EQ (m->getProgress(), 0.0);
            EXPECT_FALSE (downloads.getChildFile (installerName).exists());
        }
    }
}

TEST_F (UpdateFixture, ProgressStaysBelowOneUntilTheInstallerIsVerified)
{
    trickleDelayMs = 2;
    auto m = offered ("/installer/trickle");
    m->download();

    double highest = 0.0;
    bool sawProgress = false;

    ASSERT_TRUE (pumpUntil ([&]
    {
        if (m->getState() == State::downloading)
        {
            highest = std::max (highest, m->getProgress());
            sawProgress = sawProgress || m->getProgress() > 0.0;
        }
        return m->getState() == State::readyToInstall;
    }));

    EXPECT_TRUE (sawProgress);
    EXPECT_LE (highest, 0.99);
    EXPECT_EQ (m->getProgress(), 1.0);
}

TEST_F (UpdateFixture, CancellingATransferReturnsToTheOfferWithoutAnError)
{
    for (const char* route : { "/installer/trickle", "/installer/stalled" })
    {
        SCOPED_TRACE (route);
        trickleDelayMs = 20;
        auto m = offered (route);
        installerRequests = 0;
        m->download();

        ASSERT_TRUE (pumpUntil ([&] { return installerRequests > 0; }));
        pumpFor (100);

        // While it runs, the folder holds the one atomic write's hidden temporary file, never a
        // part of the installer under a name of its own.
        const auto during = test::entryNames (downloads);
        ASSERT_EQ (during.size(), 1) << during.joinIntoString (", ");
        EXPECT_TRUE (platform::isTemporaryFileName (during[0])) << during[0];

        const double started = juce::Time::getMillisecondCounterHiRes();
        m->cancelDownload();
        waitWhileBusy (*m);

        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0);
        EXPECT_EQ (m->getState(), State::updateAvailable);
        EXPECT_EQ (m->getLastError(), "");
        EXPECT_FALSE (partialFile().exists());
        EXPECT_TRUE (test::entryNames (downloads).isEmpty()) << "the temporary file goes with the cancel";
        EXPECT_EQ (m->getProgress(), 0.0);
    }
}

TEST_F (UpdateFixture, DownloadNeedsAnOfferWithAnAddressAndCanBeTriedAgain)
{
    auto m = offered ("/installer/exact");

    auto withoutUrl = m->getRelease();
    withoutUrl.url = {};
    m->setRelease (withoutUrl);
    m->download();
    pumpFor (30);
    EXPECT_EQ (m->getState(), State::updateAvailable);

    // A failure, then TRY AGAIN with the right address.
    auto r = m->getRelease();
    r.url = server.url ("/installer/shorter");
    m->setRelease (r);
    m->download();
    waitWhileBusy (*m);
    ASSERT_EQ (m->getState(), State::failed);

    r.url = server.url ("/installer/exact");
    m->setRelease (r);
    m->download();
    waitWhileBusy (*m);
    EXPECT_EQ (m->getState(), State::readyToInstall);

    // Nothing leaves state 5.
    m->download();
    m->check (true);
    pumpFor (30);
    EXPECT_EQ (m->getState(), State::readyToInstall);
}

TEST_F (UpdateFixture, DestroyingTheManagerDropsResultsAndEndsAStalledTransfer)
{
    int changes = 0;
    struct Counter : juce::ChangeListener
    {
        int& count;
        explicit Counter (int& c) : count (c) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter { changes };

    {
        // A result on its way when the manager goes.
        auto m = std::make_unique<UpdateManager> (config (server.url ("/manifest/1.0.1")));
        m->addChangeListener (&counter);
        m->check (true);
        juce::Thread::sleep (200);
        m->removeChangeListener (&counter);
        m.reset();
        pumpFor (100);
    }

    {
        auto m = offered ("/installer/stalled");
        m->download();
        ASSERT_TRUE (pumpUntil ([&] { return installerRequests > 0; }));
        pumpFor (100);

        // While it runs, the folder holds the one atomic write's hidden temporary file, never a
        // part of the installer under a name of its own.
        const auto during = test::entryNames (downloads);
        ASSERT_EQ (during.size(), 1) << during.joinIntoString (", ");
        EXPECT_TRUE (platform::isTemporaryFileName (during[0])) << during[0];

        const double started = juce::Time::getMillisecondCounterHiRes();
        m.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 4500.0);
        pumpFor (100);
    }

    EXPECT_EQ (changes, 0);
}

TEST_F (UpdateFixture, ACheckRunsOnTheCallingThreadAndOneToldToStopReadsNothing)
{
    int reads = 0;
    UpdateManager::CheckJob job;
    job.url = server.url ("/manifest/1.0.1");
    ASSERT_TRUE (parseEd25519PublicKey (test::publicKeyText (signer), job.key));
    job.readManifest = [&reads] (const juce::String& text, const Ed25519PublicKey& key, juce::String& error)
    {
        ++reads;
        return parseManifest (text, key, error);
    };

    const auto found = UpdateManager::checkNow (job, [] { return false; });
    ASSERT_TRUE (found.has_value() && found->release.has_value());
    EXPECT_EQ (found->release->version, "1.0.1");
    EXPECT_EQ (reads, 1);

    EXPECT_FALSE (UpdateManager::checkNow (job, [] { return true; }).has_value());
    EXPECT_EQ (reads, 1) << "a stopped check neither reads an answer nor reports one";
}

TEST_F (UpdateFixture, AManagerGoneWhileItsCheckCannotStopHandsOverItsThreadStillJoinable)
{
    // A manifest reader that no stop reaches until the test opens its gate, as a reader busy
    // with a hostile answer would be.
    auto gate = std::make_shared<juce::WaitableEvent> (true);
    auto reading = std::make_shared<std::atomic<bool>> (false);
    auto c = config (server.url ("/manifest/1.0.1"));
    c.readManifest = [gate, reading] (const juce::String& text, const Ed25519PublicKey& key, juce::String& error)
    {
        reading->store (true);
        gate->wait (-1);
        return parseManifest (text, key, error);
    };

    auto m = std::make_unique<UpdateManager> (c);
    m->check (true);
    ASSERT_TRUE (pumpUntil ([&] { return reading->load(); }));

    const double started = juce::Time::getMillisecondCounterHiRes();
    m.reset();
    const double took = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_GE (took, UpdateManager::shutdownWaitMs - 50.0);
    EXPECT_LT (took, UpdateManager::shutdownWaitMs + 1500.0);

    // Neither detached nor killed: the thread still runs, held where the program's end finds it.
    EXPECT_EQ (platform::unfinishedWorkers(), juce::StringArray ("orvek updates"));
    EXPECT_EQ (test::threadsNamed ("orvek updates"), 1);
    EXPECT_FALSE (platform::joinUnfinishedWorkers (0));

    gate->signal();
    EXPECT_TRUE (platform::joinUnfinishedWorkers (5000));
    EXPECT_TRUE (platform::unfinishedWorkers().isEmpty());
    EXPECT_EQ (test::threadsNamedAfterJoin ("orvek updates", 0), 0);

    pumpFor (100); // nothing is posted for the manager that is gone
}

TEST_F (UpdateFixture, TheSkippedVersionFileRoundTripsAndBadFilesReadAsNothing)
{
    UpdateManager m (config ({}));
    EXPECT_EQ (m.readSkippedVersion(), "");

    m.writeSkippedVersion ("1.0.1");
    EXPECT_EQ (m.readSkippedVersion(), "1.0.1");
    EXPECT_TRUE (stateJson.loadFileAsString().contains ("\"skippedUpdate\": \"1.0.1\""));
    EXPECT_TRUE (stateJson.loadFileAsString().contains ("\r\n"));

    for (const char* text : { "not json", "[\"1.0.1\"]", "{\"other\": 1}", "\"1.0.1\"", "" })
    {
        SCOPED_TRACE (text);
        stateJson.replaceWithText (text);
        EXPECT_EQ (m.readSkippedVersion(), "");
    }

    // A full disk keeps the state there was, whole, and leaves nothing beside it.
    m.writeSkippedVersion ("1.0.1");
    {
        const test::FileSizeLimit full (8);
        m.writeSkippedVersion ("1.0.2");
    }
    EXPECT_EQ (m.readSkippedVersion(), "1.0.1");
    EXPECT_EQ (test::entryNames (stateJson.getParentDirectory()), juce::StringArray ("updates.json"));

    // The default lies in the program's settings folder.
    UpdateManager defaults (UpdateManager::Config { {}, {}, "1.0.0", {}, {} });
    EXPECT_EQ (defaults.stateFile(), home.folder().getChildFile (".config/orvek/Tornadisk/updates.json"));
    EXPECT_EQ (defaults.downloadFolder().getFileName(), "orvek Tornadisk update");
}

TEST (UpdateStateFile, DamagedAndHostileFilesReadAsNoSkippedVersionInAChild)
{
    test::TempFolder temp;
    logger() = std::make_unique<juce::FileLogger> (temp / "test.log", "test log", 0);  // the warnings go there
    const juce::String valid = "{\r\n  \"skippedUpdate\": \"1.0.1\"\r\n}";
    const auto fifo = test::makeFifo (temp / "fifo");

    struct Case
    {
        juce::String what;
        juce::File file;
        bool anyVersion;  // a mutation may read as some version; the others read as none
    };
    std::vector<Case> cases;
    const auto add = [&] (const juce::String& what, bool anyVersion, const std::function<void (const juce::File&)>& make)
    {
        const auto file = temp / ("state" + juce::String ((int) cases.size()) + "/updates.json");
        file.getParentDirectory().createDirectory();
        make (file);
        cases.push_back ({ what, file, anyVersion });
    };
    const auto holding = [] (const juce::String& text) { return [text] (const juce::File& f) { f.replaceWithText (text); }; };

    add ("nested a million deep", false, holding (juce::String::repeatedString ("[", 1000000)));
    add ("a member nested a million deep", false, holding ("{\"skippedUpdate\": \"1.0.1\", \"x\": " + juce::String::repeatedString ("[", 1000000) + "}"));
    add ("a number wider than 64 bits (a double)", true, holding ("{\"skippedUpdate\": \"1.0.1\", \"x\": 99999999999999999999999}"));
    add ("a minus before a colon", false, holding ("{\"skippedUpdate\": \"1.0.1\", \"x\": -:9223372036854775807}"));
    add ("brackets behind a lead byte", false, [] (const juce::File& f)
    {
        const auto bytes = "{\"skippedUpdate\": \"1.0.1\", \"x\": [\xc9\"" + std::string (60000, '[');
        f.replaceWithData (bytes.data(), bytes.size());
    });
    add ("above 1 MiB", false, holding ("{\"skippedUpdate\": \"1.0.1\", \"x\": \"" + juce::String::repeatedString ("x", 1 << 20) + "\"}"));
    add ("a FIFO", false, [] (const juce::File& f) { test::makeFifo (f); });
    add ("a link to /dev/zero", false, [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, true); });
    add ("a folder", false, [] (const juce::File& f) { f.createDirectory(); });
    for (const auto& [bytes, description] : test::documentMutations ({ valid.toRawUTF8(), valid.getNumBytesAsUTF8() },
                                                                       test::underSanitizer ? 100 : 400, 0x5717e))
        add (description, true, [bytes = bytes] (const juce::File& f) { f.replaceWithData (bytes.getData(), bytes.getSize()); });

    // 0: read as no version, or (for a mutation) as any; 1: read as a version it should not.
    const auto ends = test::runCasesInChildren (cases.size(), [&cases] (size_t i)
    {
        const UpdateManager m (UpdateManager::Config { {}, {}, "1.0.0", {}, cases[i].file.getFullPathName() });
        return cases[i].anyVersion || m.readSkippedVersion().isEmpty() ? 0 : 1;
    }, test::documentReadOptions());

    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ (test::caseEndName (ends[i]), "0") << cases[i].what;
    logger().reset();
}

TEST (UpdateVersions, OnlyTheFirstThreeNumbersCount)
{
    const struct { const char* offered; const char* current; int sign; } cases[] = {
        { "1.0.1", "1.0.0", 1 },    { "1.0.0", "1.0.0", 0 },   { "0.9.9", "1.0.0", -1 },
        { "1.0.0.5", "1.0.0", 0 },  { "2..", "1.0.0", 1 },     { "1.10.0", "1.9.0", 1 },
        { " 1.0.1", "1.0.0", 1 },   { "1a.0.1", "1.0.0", 1 },  { "", "0.0.0", 0 },
        { "1.0", "1.0.0", 0 },      { "-1.0.0", "0.0.0", -1 },
    };

    for (const auto& c : cases)
    {
        const int result = compareReleaseVersions (c.offered, c.current);
        EXPECT_EQ ((result > 0) - (result < 0), c.sign) << c.offered << " vs " << c.current;
    }
}

TEST (UpdateSharing, OneManagerWhileHeldAndANewOneAfterwards)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    test::TempHome home;
    auto a = sharedUpdateManager();
    auto b = sharedUpdateManager();
    EXPECT_EQ (a.get(), b.get());

    a.reset();
    b.reset();
    EXPECT_NE (sharedUpdateManager(), nullptr);
}
} // namespace
} // namespace qv
