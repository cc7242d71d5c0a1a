/*
 * Checks that qv::XmlTextWriter and qv::varDoubleText give exactly the text the framework's own
 * XML and var conversions give, so files written by the writer read the same as the framework's.
 * frameworkText and writerText render one ValueTree by the two routes, and the tests compare them
 * character for character: numbers one by one, a tree holding each kind of property, and a whole
 * project written through qv::writeProject.
 */
#include "app/XmlTextWriter.h"

#include "ProjectFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// The reference text: the framework turns the tree into an XmlElement and prints it with its
// default formatting.
juce::String frameworkText (const juce::ValueTree& tree)
{
    return tree.createXml()->toString();
}

// The tree call feeds the whole tree into the writer before toString reads the text back.
juce::String writerText (const juce::ValueTree& tree)
{
    qv::XmlTextWriter writer;
    writer.tree (tree);
    return writer.toString();
}

TEST (XmlTextWriter, DoublesReadAsTheFrameworkWritesThem)
{
    // Fixed edge cases: both zeros, values either side of the int32 limits, either side of 1e6 and
    // 1e-5, huge and tiny magnitudes, a float widened to double, the inexact 0.1 + 0.2, both
    // infinities and the smallest denormal.
    std::vector<double> values { 0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1.0e6, -1.0e6, 999999.99999999, 1.0e-5, 1.00000001e-5,
                                 9.99999e-6, 0.1, 0.01, 0.001, 1.0e-4, 123456.789, 2147483647.0, 2147483648.5,
                                 -2147483649.0, 1.0e300, 1.0e-300, 0.800000011920929, 0.1 + 0.2,
                                 std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::denorm_min() };

    // A fixed seed keeps the 60000 random values the same on each run, with magnitudes from 1e-7
    // to 1e7 and either sign.
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> exponent (-7.0, 7.0);
    std::uniform_real_distribution<double> mantissa (-1.0, 1.0);

    for (int i = 0; i < 20000; ++i)
    {
        const double x = mantissa (random) * std::pow (10.0, exponent (random));
        values.push_back (x);
        // Each random value is also tried rounded through float and rounded to three decimals,
        // which give shorter digit strings.
        values.push_back ((double) (float) x);
        values.push_back (std::round (x * 1000.0) / 1000.0);
    }

    for (int i = 0; i < qv::paramCount; ++i)
        values.push_back ((double) qv::paramTable()[i].defaultValue);

    // ASSERT stops at the first mismatch, so a failure reports one value rather than thousands.
    for (const double x : values)
        ASSERT_EQ (qv::varDoubleText (x), juce::var (x).toString()) << x;

    // The framework's text for NaN, which it reaches only through an undefined conversion.
    EXPECT_EQ (qv::varDoubleText (std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ (qv::varDoubleText (-std::numeric_limits<double>::quiet_NaN()), "-nan");
}

TEST (XmlTextWriter, WritesWhatTheFrameworkWrites)
{
    // Characters 1 to 199 cover the control characters, those XML must escape and some past ASCII;
    // multi-byte UTF-8 text follows.
    juce::String everyCharacter;
    for (juce::juce_wchar c = 1; c < 200; ++c)
        everyCharacter += juce::String::charToString (c);
    everyCharacter += juce::String::fromUTF8 ("\xe2\x82\xac \xf0\x9f\x98\x80");

    juce::ValueTree root ("Root");
    root.setProperty ("text", everyCharacter, nullptr);
    root.setProperty ("int", -42, nullptr);
    root.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    root.setProperty ("double", 0.1, nullptr);
    root.setProperty ("flag", true, nullptr);
    root.setProperty ("empty", "", nullptr);
    root.appendChild (juce::ValueTree ("Empty"), nullptr);

    // Thirty attributes of growing length make a long start tag, so the framework's wrapping of
    // long tags is matched too.
    juce::ValueTree wide ("AnElementWithALongName");
    for (int i = 0; i < 30; ++i)
        wide.setProperty ("attribute" + juce::String (i), juce::String::repeatedString ("x", i * 3), nullptr);
    juce::ValueTree inner ("Inner");
    inner.appendChild (juce::ValueTree ("Leaf").setProperty ("a", 1, nullptr), nullptr);
    wide.appendChild (inner, nullptr);
    root.appendChild (wide, nullptr);

    // A MemoryBlock property checks how binary data becomes attribute text.
    juce::MemoryBlock binary ("\x01\x02\x03", 3);
    root.appendChild (juce::ValueTree ("Binary").setProperty ("data", binary, nullptr), nullptr);

    EXPECT_EQ (writerText (root), frameworkText (root));
    EXPECT_EQ (writerText (juce::ValueTree ("Alone")), frameworkText (juce::ValueTree ("Alone")));
}

TEST (XmlTextWriter, ProjectTextIsTheTreesText)
{
    // Both variants go through the real project writer, with a source name holding XML special
    // characters and non-ASCII bytes.
    for (int variant = 0; variant < 2; ++variant)
    {
        auto document = qv::test::largeDocument (variant);
        document.sources[0].name = juce::String::fromUTF8 ("caf\xc3\xa9 & \"friends\" <live>");

        const auto folder = juce::File::createTempFile ("tornadisk-xml");
        ASSERT_TRUE (folder.createDirectory());
        const auto target = folder.getChildFile ("set.tornadisk");
        juce::String error;
        ASSERT_TRUE (qv::writeProject (target, document, error)) << error;
        auto written = target.loadFileAsString();
        folder.deleteRecursively();

        // savedAt holds the moment of saving, so it is masked with "*" in the file text and set to
        // "*" in the expected tree before comparing.
        const auto savedAt = written.fromFirstOccurrenceOf ("savedAt=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        written = written.replace ("savedAt=\"" + savedAt + "\"", "savedAt=\"*\"");

        auto expected = qv::projectToValueTree (document, target);
        expected.setProperty ("savedAt", "*", nullptr);
        EXPECT_EQ (written, frameworkText (expected)) << "variant " << variant;
    }
}
} // namespace
