/*
 * Checks the About page at three levels: aboutGeometry as a pure function of page size, the
 * version text each part of the program shows or writes against the VERSION the build declares,
 * and an AboutPanel over a quiet controller. The fixture sizes the page to 1440 x 900 before any
 * test runs, so its buttons sit where aboutGeometry (1440, 900) puts them and painted pixels can
 * be checked at known points. The folder and licence tests hand paths full of shell syntax to a
 * recording opener, then check that no command in them ran.
 */
#include "ui/views/AboutPanel.h"

#include "app/Log.h"
#include "app/ProjectDocument.h"
#include "art/Version.h"
#include "art/Brand.h"
#include "update/UpdateManager.h"
#include "support/RecordingOpener.h"
#include "support/MessagePump.h"
#include "ui/look/Palette.h"
#include "views/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
using R = juce::Rectangle<int>;

TEST (AboutGeometry, CardCloseButtonAndBottomRow)
{
    // One page size with the card, close button and five-button row expected for it; row holds, in
    // order, the buttons for updates, the EULA, the log folder, the drag cache and exports, as
    // ButtonsFollowTheGeometry maps them.
    struct Case
    {
        int w, h;
        R card, close;
        std::array<R, 5> row;
    };
    // The close button keeps 46 px in from the card's right and 14 px below its top: 1220 - 46 =
    // 1174 and 130 + 14 = 144 at 1440 x 900. At full height the row sits 58 px above the card's
    // bottom, 770 - 58 = 712, with 6 px between buttons (620 + 150 + 6 = 776). A 1000-wide page
    // leaves the card 30 px on each side, so it is 940 wide.
    const Case cases[] = {
        { 1440, 900, { 220, 130, 1000, 640 }, { 1174, 144, 32, 30 },
          { R { 620, 712, 150, 36 }, R { 776, 712, 64, 36 }, R { 846, 712, 104, 36 }, R { 956, 712, 104, 36 }, R { 1066, 712, 104, 36 } } },
        { 1180, 760, { 90, 60, 1000, 640 }, { 1044, 74, 32, 30 },
          { R { 490, 642, 150, 36 }, R { 646, 642, 64, 36 }, R { 716, 642, 104, 36 }, R { 826, 642, 104, 36 }, R { 936, 642, 104, 36 } } },
        // Narrower than 1023: EXPORTS gives way first.
        { 1000, 760, { 30, 60, 940, 640 }, { 924, 74, 32, 30 },
          { R { 407, 642, 150, 36 }, R { 563, 642, 64, 36 }, R { 633, 642, 104, 36 }, R { 743, 642, 104, 36 }, R { 853, 642, 89, 36 } } },
        // So narrow that only part of the first button fits; nothing goes below 0.
        { 300, 760, { 30, 60, 240, 640 }, { 224, 74, 32, 30 },
          { R { 141, 642, 101, 36 }, R { 242, 642, 0, 36 }, R { 242, 642, 0, 36 }, R { 242, 642, 0, 36 }, R { 242, 642, 0, 36 } } },
        // A low page: the row takes what the card has, its buttons height 0.
        { 1440, 70, { 220, 30, 1000, 10 }, { 1174, 44, 32, 30 },
          { R { 620, 30, 150, 0 }, R { 776, 30, 64, 0 }, R { 846, 30, 104, 0 }, R { 956, 30, 104, 0 }, R { 1066, 30, 104, 0 } } },
    };
    // Each failure message names the page size, and for the row the button index, because one loop
    // covers every case.
    for (const auto& c : cases)
    {
        const auto g = aboutGeometry (c.w, c.h);
        EXPECT_EQ (g.card, c.card) << c.w << " x " << c.h;
        EXPECT_EQ (g.close, c.close) << c.w << " x " << c.h;
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (g.row[i], c.row[i]) << c.w << " x " << c.h << ", button " << i;
    }
}

/** The version the build declares: the project's VERSION in the top CMakeLists.txt. */
juce::String declaredVersion()
{
    const auto text = juce::File (TORNADISK_SOURCE_DIR).getChildFile ("CMakeLists.txt").loadFileAsString();
    // Keeps the text after the project() marker up to the next space. If the marker is missing the
    // result is empty, and a version followed directly by a parenthesis would keep that
    // parenthesis; the test's first assertion rejects both.
    return text.fromFirstOccurrenceOf ("project(Tornadisk VERSION ", false, false).upToFirstOccurrenceOf (" ", false, false);
}

TEST (AboutText, EveryShownWrittenAndComparedVersionIsTheOneTheBuildDeclares)
{
    const auto version = declaredVersion();
    // Stops here on an empty or malformed read, so every check below compares against a real
    // string of digits and dots.
    ASSERT_TRUE (version.containsOnly ("0123456789.") && version.isNotEmpty()) << version;

    EXPECT_EQ (programVersion(), version);
    EXPECT_EQ (programVersionLabel(), "v" + version);  // the top bar's
    EXPECT_TRUE (aboutVersionLine().startsWith ("v" + version + "   |   ")) << aboutVersionLine();
    EXPECT_TRUE (logWelcomeMessage().startsWith ("orvek Tornadisk " + version + " (")) << logWelcomeMessage();
    EXPECT_EQ (UpdateManager::builtInConfig().currentVersion, version);

    // A default ProjectDocument is serialised for a made-up path and parsed back as XML; its
    // appVersion attribute is the version a saved project carries.
    const auto written = juce::parseXML (juce::String (projectToText (ProjectDocument(), juce::File ("/projects/a.tornadisk"))));
    ASSERT_NE (written, nullptr);
    EXPECT_EQ (written->getStringAttribute ("appVersion"), version);
}

TEST (AboutText, VersionLineNamesTheJuceBuiltWith)
{
    // The line is the version label, a three-space bar separator, then JUCE's major, minor and
    // build numbers from the library's own macros.
    EXPECT_EQ (aboutVersionLine(), programVersionLabel() + "   |   JUCE " + juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION)
                                       + "." + juce::String (JUCE_BUILDNUMBER));
}

// The controller member is declared before the panel, so it is constructed first and destroyed
// after the panel that holds a reference to it.
class AboutPanelTest : public test::ControllerFixture
{
protected:
    AboutPanelTest()
    {
        // Sizing the panel lays out its children, which the geometry and pixel tests rely on; the
        // size matches the 1440 x 900 geometry case.
        panel.setSize (1440, 900);
        panel.setVisible (true);
    }

    /** Paints the page at a display scale into an image of the page's size times the scale. */
    juce::Image paintAt (float scale)
    {
        // The image is cleared, so pixels the page leaves unpainted stay transparent. At scale 1.5
        // it is 2160 x 1350, and the transform lets the panel paint in its own unscaled
        // coordinates.
        juce::Image image (juce::Image::ARGB, (int) (1440 * scale), (int) (900 * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        panel.paint (g);
        return image;
    }

    std::unique_ptr<AppController> controller = quietController();
    AboutPanel panel { *controller };
};

TEST_F (AboutPanelTest, ButtonsFollowTheGeometry)
{
    const auto g = aboutGeometry (1440, 900);
    EXPECT_EQ (panel.closeButton.getBounds(), g.close);
    EXPECT_EQ (panel.updatesButton.getBounds(), g.row[0]);
    EXPECT_EQ (panel.eulaButton.getBounds(), g.row[1]);
    EXPECT_EQ (panel.logFolderButton.getBounds(), g.row[2]);
    EXPECT_EQ (panel.dragCacheButton.getBounds(), g.row[3]);
    EXPECT_EQ (panel.exportsButton.getBounds(), g.row[4]);
    // All six buttons are shown at this size, and the page takes keyboard focus so key presses
    // reach keyPressed.
    for (auto* b : { &panel.closeButton, &panel.updatesButton, &panel.eulaButton, &panel.logFolderButton,
                     &panel.dragCacheButton, &panel.exportsButton })
        EXPECT_TRUE (b->isVisible());
    EXPECT_EQ (panel.closeButton.getTooltip(), "Close (Esc)");
    EXPECT_TRUE (panel.getWantsKeyboardFocus());
}

TEST_F (AboutPanelTest, CardIsCachedAtTheDisplayScaleAndDrawnOverADarkenedPage)
{
    const auto image = paintAt (1.0f);
    ASSERT_TRUE (panel.card.image().isValid());
    EXPECT_EQ (panel.card.image().getBounds(), R (0, 0, 1000, 640));
    // The card starts at (220, 130), so row 131 is one pixel into it, on the accent stripe, while
    // (100, 100) lies left of the card on the darkened page.
    EXPECT_EQ (image.getPixelAt (620, 131), Palette::accent) << "the accent stripe along the card's top";
    EXPECT_EQ (image.getPixelAt (1190, 400), Palette::panel) << "the card's body";
    EXPECT_EQ (image.getPixelAt (100, 100), juce::Colours::black.withAlpha ((juce::uint8) 0xd1)) << "the darkened page";

    // An ordinary repaint reuses the card; a new scale or a resize makes a new one.
    const auto* pixels = juce::Image::BitmapData (panel.card.image(), juce::Image::BitmapData::readOnly).data;
    // Comparing the address of the cached pixel data before and after tells a reused card from a
    // new one.
    paintAt (1.0f);
    EXPECT_EQ (juce::Image::BitmapData (panel.card.image(), juce::Image::BitmapData::readOnly).data, pixels);

    paintAt (1.5f);
    // At scale 1.5 the card image is 1000 x 640 times 1.5, so it is cached in device pixels.
    EXPECT_EQ (panel.card.image().getBounds(), R (0, 0, 1500, 960)) << "a 150 % display";

    panel.setSize (1180, 760);
    // The resize alone clears the cache, before any paint happens.
    EXPECT_TRUE (panel.card.image().isNull()) << "resized drops the card";
    const auto small = paintAt (1.0f);
    EXPECT_EQ (panel.card.image().getBounds(), R (0, 0, 1000, 640));
    // After the resize the card is at (90, 60), as in the 1180 x 760 geometry case, so (590, 61)
    // lies on its stripe.
    EXPECT_EQ (small.getPixelAt (90 + 500, 61), Palette::accent);
}

TEST_F (AboutPanelTest, TheLogPathIsDrawnInTheTextColourBelowTheDiagnosticsHeading)
{
    const auto image = paintAt (1.0f);
    const auto geometry = aboutGeometry (1440, 900);

    // The headings' badges are accent blocks at the right column's left edge; the last one above
    // the buttons is Diagnostics', and the log's path is between it and the buttons.
    const auto column = geometry.card.getX() + geometry.leftColumn + 22;
    const auto buttonsTop = geometry.row[0].getY();
    int badgeBottom = -1;
    // Scans down one pixel column, starting 10 px below the card's top and so past the stripe, and
    // records each y where an accent run ends; the last such y before the buttons is the bottom of
    // the lowest badge.
    for (int y = geometry.card.getY() + 10; y < buttonsTop; ++y)
        if (image.getPixelAt (column, y) == Palette::accent && image.getPixelAt (column, y + 1) != Palette::accent)
            badgeBottom = y;
    // A bottom within 100 px of the card's top would mean no badge below the stripe was found, and
    // the area searched next would be meaningless.
    ASSERT_GT (badgeBottom, geometry.card.getY() + 100) << "no heading badge found";

    // The region from just under that badge down to the button row, from 2 px left of the column
    // to 20 px inside the card's right edge, is where the log path is drawn.
    const auto pathArea = juce::Rectangle<int>::leftTopRightBottom (column - 2, badgeBottom + 2, geometry.card.getRight() - 20, buttonsTop);
    // The search starts from black, so any brighter pixel replaces it; if nothing is drawn,
    // brightness stays 0 and the 0.5 check fails.
    juce::Colour brightest = juce::Colours::black;
    for (int y = pathArea.getY(); y < pathArea.getBottom(); ++y)
        for (int x = pathArea.getX(); x < pathArea.getRight(); ++x)
            if (const auto pixel = image.getPixelAt (x, y); pixel.getPerceivedBrightness() > brightest.getPerceivedBrightness())
                brightest = pixel;

    // A path drawn in the colour of the rule beside a heading would be nearly invisible on the card.
    EXPECT_GT (brightest.getPerceivedBrightness(), 0.5f) << brightest.toDisplayString (false);
    EXPECT_GT (std::abs (brightest.getPerceivedBrightness() - Palette::outline.getPerceivedBrightness()), 0.4f);
    EXPECT_LT (std::abs (brightest.getPerceivedBrightness() - Palette::textSoft.getPerceivedBrightness()), 0.1f)
        << "the path reads in the soft text colour, as the version line does";
}

TEST_F (AboutPanelTest, EscapeAndClicksOutsideTheCardHideThePage)
{
    // Escape with Shift and an ordinary key both return false, leaving the key for other handlers,
    // and the page stays up. Only a plain Escape is consumed and hides the page.
    EXPECT_FALSE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (panel.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible());

    panel.setVisible (true);
    // The card spans x 220 to 1220, so x 700 is on it and x 219 is the first pixel to its left, on
    // the darkened page.
    test::pressOn (panel, { 700.0f, 400.0f });
    EXPECT_TRUE (panel.isVisible()) << "a press on the card";
    test::pressOn (panel, { 219.0f, 400.0f });
    EXPECT_FALSE (panel.isVisible()) << "a press on the darkened page";

    panel.setVisible (true);
    panel.closeButton.triggerClick();
    test::pumpFor (10);
    EXPECT_FALSE (panel.isVisible());

    int updates = 0;
    // A click while onUpdates is unset does nothing and must not fail. Only the click after the
    // callback is set counts, so updates ends at 1.
    panel.updatesButton.triggerClick();
    test::pumpFor (10);
    panel.onUpdates = [&updates] { ++updates; };
    panel.updatesButton.triggerClick();
    test::pumpFor (10);
    EXPECT_EQ (updates, 1);
}

TEST_F (AboutPanelTest, FolderButtonsHandTheExactPathToTheOpener)
{
    // An export folder read from a project, with quotes and a command substitution in its name.
    const auto weird = home.folder().getChildFile ("exports/a \"b\" $(touch x)");
    const auto project = home.folder().getChildFile ("set.tornadisk");
    // Saving, switching to another folder and reopening proves the button uses the folder read
    // back from the project file, not the one set before saving.
    controller->setExportFolder (weird);
    ASSERT_TRUE (controller->saveProject (project));
    controller->setExportFolder (home.folder().getChildFile ("elsewhere"));
    ASSERT_TRUE (controller->openProject (project));
    ASSERT_EQ (controller->exportFolder, weird);

    {
        // Each opener scope records the arguments the button passed on. The expected value is the
        // full path plus one newline, so the path must arrive whole and unaltered.
        test::RecordingOpener opener;
        panel.exportsButton.triggerClick();
        test::pumpFor (10);
        EXPECT_EQ (opener.arguments(), weird.getFullPathName() + "\n");
        // The exports button makes the folder before handing it on.
        EXPECT_TRUE (weird.isDirectory()) << "created first";
    }
    {
        controller->dragCacheFolder = home.folder().getChildFile ("cache $(touch y)");
        test::RecordingOpener opener;
        panel.dragCacheButton.triggerClick();
        test::pumpFor (10);
        EXPECT_EQ (opener.arguments(), controller->dragCacheFolder.getFullPathName() + "\n");
    }
    {
        // The log folder is created here so the button has an existing directory to open.
        logFile().getParentDirectory().createDirectory();
        test::RecordingOpener opener;
        panel.logFolderButton.triggerClick();
        test::pumpFor (10);
        EXPECT_EQ (opener.arguments(), logFile().getParentDirectory().getFullPathName() + "\n");
    }

    // If any $(touch ...) had been run by a shell, x or y would appear in one of the likely
    // working directories: the exports folder, home or the process's current directory.
    for (const auto& folder : { home.folder().getChildFile ("exports"), home.folder(), juce::File::getCurrentWorkingDirectory() })
    {
        EXPECT_FALSE (folder.getChildFile ("x").exists());
        EXPECT_FALSE (folder.getChildFile ("y").exists());
    }
}

TEST_F (AboutPanelTest, TheLicenceAgreementOpensAsAFileOrElseAsItsWebPage)
{
    // The agreement is expected beside the running executable, which is found through the target
    // of the /proc/self/exe link.
    EXPECT_EQ (eulaFile(), juce::File ("/proc/self/exe").getLinkedTarget().getSiblingFile ("EULA.txt"));

    const auto eula = home.folder().getChildFile ("prog $(touch z)/EULA.txt");
    // A readable, non-executable file (mode 0644) in a folder whose name carries a command
    // substitution.
    test::writeFileWithMode (eula, "terms", 0644);
    {
        test::RecordingOpener opener;
        openLicenceAgreement (eula);
        EXPECT_EQ (opener.arguments(), eula.getFullPathName() + "\n");
    }
    {
        test::RecordingOpener opener;
        openLicenceAgreement (home.folder().getChildFile ("missing/EULA.txt"));
        // A missing file falls back to the licence page from brand.
        EXPECT_EQ (opener.arguments(), juce::String (brand::licencePage) + "\n");
    }
    {
        // An executable agreement is never run, nor handed to the opener: the web page opens.
        const auto ran = home.folder().getChildFile ("ran");
        // Rewrites the same file as an executable script that would create ran if it were ever
        // executed.
        test::writeFileWithMode (eula, "#!/bin/sh\ntouch '" + ran.getFullPathName() + "'\n", 0755);
        test::RecordingOpener opener;
        openLicenceAgreement (eula);
        EXPECT_EQ (opener.arguments(), juce::String (brand::licencePage) + "\n");
        EXPECT_FALSE (ran.exists());
    }
    // z would exist if the command in the folder name had run during any of the three opens.
    EXPECT_FALSE (home.folder().getChildFile ("z").exists());
}
} // namespace
} // namespace qv
