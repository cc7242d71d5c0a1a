#include "update/UpdateOverlay.h"

#include "platform/Sha.h"
#include "support/HttpTestServer.h"
#include "support/MessagePump.h"
#include "support/TempHome.h"
#include "tests/art/JuceGuiEnvironment.h"
#include "tests/look/LookTestSupport.h"
#include "tests/update/SignedManifest.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
using test::pumpFor;
using test::pumpUntil;
using State = UpdateManager::State;

UpdateManager::Config offlineConfig (const test::TempHome& home)
{
    return { "http://127.0.0.1:9/none", {}, "1.0.0",
             home.folder().getChildFile ("downloads").getFullPathName(),
             home.folder().getChildFile ("updates.json").getFullPathName() };
}

UpdateRelease sampleRelease()
{
    UpdateRelease r;
    r.version = "1.0.1";
    r.released = "2026-11-02T12:00:00Z";
    r.notes = "Faster loading.";
    r.file = "orvek Tornadisk Setup 1.0.1";
    r.url = "http://127.0.0.1:9/setup";
    r.size = 22020096;
    r.sha256 = juce::String::repeatedString ("ab", 32);
    return r;
}

/** A card over a 1440 x 900 window, following a manager put into a state by hand. */
struct CardFixture : ::testing::Test
{
    test::TempHome home;
    UpdateManager manager { offlineConfig (home) };
    UpdateOverlay card { manager };

    CardFixture()
    {
        manager.setRelease (sampleRelease());
        card.setBounds (0, 0, 1440, 900);
    }

    void enter (int state)
    {
        manager.setState (state);
        card.show();
    }

    std::vector<juce::String> visibleButtons()
    {
        std::vector<juce::String> names;
        for (auto* b : { &card.downloadButton, &card.skipButton, &card.closeButton, &card.cancelButton,
                         &card.installButton, &card.showFileButton, &card.tryAgainButton })
            if (b->isVisible())
                names.push_back (b->getButtonText());
        return names;
    }
};

TEST_F (CardFixture, ButtonsPerState)
{
    const struct { int state; std::vector<juce::String> buttons; } cases[] = {
        { State::updateAvailable, { "DOWNLOAD", "SKIP THIS VERSION", "CLOSE" } },
        { State::downloading, { "CANCEL" } },
        { State::readyToInstall, { "CLOSE", "INSTALL", "SHOW FILE" } },
        { State::failed, { "CLOSE", "TRY AGAIN" } },
        { State::idle, { "CLOSE" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        enter (c.state);
        EXPECT_EQ (visibleButtons(), c.buttons);
    }
}

TEST_F (CardFixture, LayoutFollowsTheCard)
{
    enter (State::updateAvailable);
    const auto card = this->card.cardBounds();
    const int x0 = juce::roundToInt (card.getX() + 32.0f);
    const int top = juce::roundToInt (card.getY() + 458.0f);

    EXPECT_EQ (this->card.downloadButton.getBounds(), juce::Rectangle<int> (x0, top, 180, 40));
    EXPECT_EQ (this->card.cancelButton.getBounds(), juce::Rectangle<int> (x0, top, 150, 40));
    EXPECT_EQ (this->card.skipButton.getX(), x0 + 192);
    EXPECT_GE (this->card.skipButton.getWidth(), 200);
    EXPECT_EQ (this->card.closeButton.getBounds(), juce::Rectangle<int> (x0 + 636 - 130, top, 130, 40));
    EXPECT_EQ (this->card.notes->getHeight(), 164);
    EXPECT_EQ (this->card.notes->getY(), juce::roundToInt (card.getY() + 182.0f));
    EXPECT_EQ (this->card.statusArea, juce::Rectangle<float> (card.getX() + 32.0f, card.getY() + 358.0f, 636.0f, 86.0f));
}

TEST_F (CardFixture, NotesOrTheirAbsence)
{
    enter (State::updateAvailable);
    EXPECT_EQ (card.notes->getText(), "Faster loading.");

    auto r = sampleRelease();
    r.notes = {};
    manager.setRelease (r);
    card.refresh();
    EXPECT_EQ (card.notes->getText(), "No notes for this version.");
}

TEST_F (CardFixture, TheNotesGoWithTheCard)
{
    // A text editor has the desktop look at the mouse ten times a second while it exists.
    EXPECT_EQ (card.notes, nullptr);
    enter (State::updateAvailable);
    ASSERT_NE (card.notes, nullptr);
    EXPECT_EQ (card.notes->getParentComponent(), &card);

    card.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (card.isVisible());
    EXPECT_EQ (card.notes, nullptr);

    enter (State::updateAvailable);
    ASSERT_NE (card.notes, nullptr);
    EXPECT_EQ (card.notes->getText(), "Faster loading.");
}

TEST (UpdateCardTexts, SizeVersionAndPercent)
{
    EXPECT_EQ (updateSizeText (22020096), "21.0 MB");
    EXPECT_EQ (updateSizeText (1048575), "1.0 MB");
    EXPECT_EQ (updateSizeText (0), "0.0 MB");
    EXPECT_EQ (updatePercentText (0.42), "42 %");
    EXPECT_EQ (updatePercentText (1.7), "100 %");
    EXPECT_EQ (updatePercentText (-1.0), "0 %");

    auto r = sampleRelease();
    EXPECT_EQ (updateVersionLine (r, "1.0.0"),
               juce::String::fromUTF8 ("orvek Tornadisk 1.0.1  \xc2\xb7  released 2026-11-02  \xc2\xb7  you have 1.0.0"));
    r.released = "2026";
    EXPECT_TRUE (updateVersionLine (r, "1.0.0").contains ("released 2026  "));
}

TEST_F (CardFixture, TheProgressBarFillsTheTrackLessThreePixelsASide)
{
    enter (State::downloading);
    const auto s = card.statusArea;
    const float barY = s.getY() + 38.0f;

    manager.setProgress (0.0);
    auto image = test::paintComponent (card);
    EXPECT_TRUE (test::sameColour (test::pixelAt (image, s.getX() + 10.0f, barY), Palette::well));

    manager.setProgress (1.0);
    image = test::paintComponent (card);
    EXPECT_TRUE (test::sameColour (test::pixelAt (image, s.getX() + 4.0f, barY), Palette::accent));
    EXPECT_TRUE (test::sameColour (test::pixelAt (image, s.getRight() - 4.0f, barY), Palette::accent));
    EXPECT_TRUE (test::sameColour (test::pixelAt (image, s.getRight() - 2.0f, barY), Palette::well));

    manager.setProgress (0.5);
    image = test::paintComponent (card);
    EXPECT_TRUE (test::sameColour (test::pixelAt (image, s.getX() + 3.0f + (s.getWidth() - 6.0f) * 0.5f - 2.0f, barY), Palette::accent));
    EXPECT_TRUE (test::sameColour (test::pixelAt (image, s.getX() + 3.0f + (s.getWidth() - 6.0f) * 0.5f + 2.0f, barY), Palette::well));
}

TEST_F (CardFixture, AFailureIsBoxedWithARedBar)
{
    manager.setLastError ("The download was incomplete. Try again.");
    enter (State::failed);
    const auto s = card.statusArea;
    const auto image = test::paintComponent (card);
    EXPECT_TRUE (test::sameColour (test::pixelAt (image, s.getX() + 1.0f, s.getY() + 4.0f), Palette::alertRed));
    EXPECT_TRUE (test::sameColour (test::pixelAt (image, s.getX() + 8.0f, s.getY() + 2.0f), Palette::well));
}

TEST_F (CardFixture, EscapeAndClicksOutside)
{
    // Escape with Shift is consumed and leaves the card open.
    enter (State::updateAvailable);
    EXPECT_TRUE (card.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (card.isVisible());
    EXPECT_TRUE (card.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (card.isVisible());
    EXPECT_TRUE (card.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (card.isVisible());

    // A click outside the card while downloading leaves it open and the download running.
    enter (State::downloading);
    const auto outside = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f },
                                           {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &card, &card,
                                           juce::Time::getCurrentTime(), { 5.0f, 5.0f }, juce::Time::getCurrentTime(), 1, false);
    card.mouseDown (outside);
    EXPECT_TRUE (card.isVisible());
    EXPECT_FALSE (manager.isCancelRequested());

    // Escape while downloading cancels first.
    EXPECT_TRUE (card.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (card.isVisible());
    EXPECT_TRUE (manager.isCancelRequested());

    // Outside, in any other state, hides it; inside does not.
    enter (State::failed);
    const auto inside = outside.withNewPosition (card.cardBounds().getCentre());
    card.mouseDown (inside);
    EXPECT_TRUE (card.isVisible());
    card.mouseDown (outside);
    EXPECT_FALSE (card.isVisible());
}

TEST_F (CardFixture, SkipRecordsTheVersionAndGoesIdle)
{
    enter (State::updateAvailable);
    card.skipButton.triggerClick();
    pumpFor (30);

    EXPECT_FALSE (card.isVisible());
    EXPECT_EQ (manager.getState(), State::idle);
    EXPECT_EQ (manager.readSkippedVersion(), "1.0.1");
}

TEST_F (CardFixture, ASkipThatCannotBeRecordedKeepsTheCardAndSaysWhy)
{
    // updates.json cannot be written (a folder in its place): the version is not skipped, so the
    // card stays, with the offer, and says why.
    const auto state = home.folder().getChildFile ("updates.json");
    ASSERT_TRUE (state.createDirectory());
    enter (State::updateAvailable);
    card.skipButton.triggerClick();
    pumpFor (30);

    EXPECT_TRUE (card.isVisible());
    EXPECT_EQ (manager.getState(), State::updateAvailable);
    EXPECT_TRUE (card.skipButton.isVisible());
    EXPECT_EQ (card.skipFailure, "This version could not be skipped: " + state.getFullPathName()
                                     + " could not be written: a folder is in its place.");
    EXPECT_EQ (manager.readSkippedVersion(), "");

    // Written again once it can be.
    ASSERT_TRUE (state.deleteRecursively());
    card.skipButton.triggerClick();
    pumpFor (30);
    EXPECT_FALSE (card.isVisible());
    EXPECT_EQ (manager.readSkippedVersion(), "1.0.1");
}

TEST_F (CardFixture, ManualCheckReportsItsOutcome)
{
    std::vector<std::pair<juce::String, bool>> reports;
    ManualUpdateCheck check (manager, card, [&] (const juce::String& text, bool error) { reports.push_back ({ text, error }); });

    // Nothing listens on the configured port: the check fails with the unreachable text.
    check.start();
    EXPECT_TRUE (manager.checkedThisRun);
    ASSERT_TRUE (pumpUntil ([&] { return ! check.isPending(); }));

    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (reports[0], std::make_pair (juce::String ("Checking for updates..."), false));
    EXPECT_TRUE (reports[1].second);
    EXPECT_TRUE (reports[1].first.contains ("cannot be reached"));

    // While downloading or ready to install the card opens instead.
    card.setVisible (false);
    manager.setState (State::readyToInstall);
    pumpFor (20);
    check.start();
    EXPECT_TRUE (card.isVisible());
    EXPECT_EQ (reports.size(), 2u);
}

//==============================================================================
/** The whole road: a signed manifest offers 1.0.1, the card downloads it, INSTALL starts it. */
TEST (UpdateCardEndToEnd, CheckDownloadAndInstall)
{
    test::TempHome home;
    const auto marker = home.folder().getChildFile ("installer-ran");
    const std::string script = ("#!/bin/sh\necho \"$#\" > '" + marker.getFullPathName() + "'\n").toStdString();

    platform::Sha256Digest digest;
    platform::sha256 (script.data(), script.size(), digest);
    const auto sha = platform::toLowerHex (digest.data(), digest.size());

    test::OpenSslSigner signer (test::arrayFromHex<32> ("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"));
    std::unique_ptr<test::HttpTestServer> server;
    server = std::make_unique<test::HttpTestServer> ([&] (const std::string& path) -> test::HttpTestServer::Response
    {
        if (path == "/setup")
            return { 200, script };

        return { 200, test::signedManifest (signer, { "1.0.1", "2026-12-01T00:00:00Z", "Notes", "orvek Tornadisk Setup",
                                                       server->url ("/setup"), sha, (juce::int64) script.size() }).toStdString() };
    });

    UpdateManager manager ({ server->url ("/latest.json"), test::publicKeyText (signer), "1.0.0",
                             home.folder().getChildFile ("downloads").getFullPathName(),
                             home.folder().getChildFile ("updates.json").getFullPathName() });
    UpdateOverlay card (manager);
    card.setBounds (0, 0, 1440, 900);
    int started = 0;
    card.onInstallerStarted = [&] { ++started; };

    ManualUpdateCheck check (manager, card, [] (const juce::String&, bool) {});
    check.start();
    ASSERT_TRUE (pumpUntil ([&] { return card.isVisible(); }));
    EXPECT_EQ (manager.getState(), State::updateAvailable);
    EXPECT_TRUE (card.downloadButton.isVisible());

    card.downloadButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return manager.getState() == State::readyToInstall; }));
    pumpFor (20);
    ASSERT_TRUE (card.installButton.isVisible());

    card.installButton.triggerClick();
    pumpFor (20);
    EXPECT_EQ (started, 1);
    ASSERT_TRUE (pumpUntil ([&] { return marker.existsAsFile() && marker.loadFileAsString().trim() == "0"; }, 5000))
        << "the installer runs with no arguments";

    // An installer that cannot be executed leaves the failure on the card, in state 5.
    const juce::File installer (manager.getInstallerPath());
    installer.setExecutePermission (false);
    card.installButton.triggerClick();
    pumpFor (20);
    EXPECT_EQ (started, 1);
    EXPECT_EQ (manager.getState(), State::readyToInstall);
    EXPECT_EQ (manager.getLastError(), "The installer could not be started. Open it yourself: " + installer.getFullPathName());
    EXPECT_TRUE (card.isVisible());
}
} // namespace
} // namespace qv
