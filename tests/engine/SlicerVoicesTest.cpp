/*
 * Drives the slicer voice bank against a 4 s test source at 48 kHz and a five-slice map. It checks
 * velocity gain, choke in mono and poly mode, retrigger, gate and loop release, voice stealing,
 * reverse, pitch and bend, and the fades at slice edges. SetUp rebuilds the map and a fresh bank,
 * and some tests call it again to start over within one test. render feeds the bank block by block
 * and returns the left channel; sounding and voiceOf look only at voices that are not off.
 */
#include "engine/SlicerVoices.h"

#include "support/EngineTestSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qv
{
namespace
{

constexpr double rate = 48000.0;

class SlicerVoicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = test::makeConstantSource (4.0, 0.5f, rate);
        // Slices 0..3 of 0.5 s each; slice 2 reversed; slices 1 and 3 in choke group 2; slice 4 empty.
        map.slices = {
            { 0.0, 0.5, 0.0f, 0.0f, false, 0 },
            { 0.5, 1.0, 0.0f, 0.0f, false, 2 },
            { 1.0, 1.5, 0.0f, 0.0f, true, 0 },
            { 1.5, 2.0, 0.0f, 0.0f, false, 2 },
            { 2.0, 2.0, 0.0f, 0.0f, false, 0 },
        };
        bank = SlicerVoiceBank {};
        bank.source = source.get();
        bank.sliceMap = &map;
        bank.sampleRate = rate;
    }

    int sounding() const
    {
        int n = 0;
        for (const auto& v : bank.voices)
            n += v.isOff() ? 0 : 1;
        return n;
    }

    const SlicerVoice* voiceOf (int note) const
    {
        for (const auto& v : bank.voices)
            if (! v.isOff() && v.note == note)
                return &v;
        return nullptr;
    }

    std::vector<float> render (int samples)
    {
        std::vector<float> left ((size_t) samples), right ((size_t) samples);
        // Splits the request into blocks of at most 32 samples, the last one shorter: 143 becomes
        // four full blocks and one of 15.
        for (int done = 0; done < samples; done += 32)
            bank.render (left.data() + done, right.data() + done, std::min (32, samples - done));
        return left;
    }

    std::shared_ptr<const SourceAudio> source;
    SliceMap map;
    SlicerVoiceBank bank;
};

TEST (SlicerVelocity, FollowsTheCurveScaledBySensitivity)
{
    struct Case { int velocity; float sensitivity; float expected; };
    // The cases fit a gain of (1 - s) + s * (v / 127)^1.5. Full velocity gives 1, zero sensitivity
    // ignores velocity, and 200 acts like 127.
    const Case cases[] = {
        { 127, 0.8f, 1.0f },
        { 1, 0.8f, 0.2f + 0.8f * std::pow (1.0f / 127.0f, 1.5f) },
        { 64, 0.0f, 1.0f },
        { 0, 1.0f, 0.0f },
        { 200, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (slicerVelocityGain (c.velocity, c.sensitivity), c.expected, 1e-6f) << c.velocity;
}

TEST_F (SlicerVoicesTest, MonoChokesThePreviousNoteOverThreeMilliseconds)
{
    bank.noteOn (0, 36, 127);
    render (480);
    // In mono mode the new note puts the previous voice into release rather than cutting it, so
    // both sound for a while.
    bank.noteOn (1, 37, 127);

    const SlicerVoice* first = voiceOf (36);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->state, SlicerVoiceState::Release);
    EXPECT_EQ (sounding(), 2);

    render (143); // 3 ms is 144 samples: both still overlap
    EXPECT_EQ (sounding(), 2);
    // Two more samples pass the 144-sample choke, and the first voice is freed.
    render (2);
    EXPECT_EQ (sounding(), 1);
    EXPECT_NE (voiceOf (37), nullptr);
}

TEST_F (SlicerVoicesTest, PolyChokesOnlyWithinANonZeroGroup)
{
    bank.poly = true;
    bank.noteOn (0, 36, 100);
    render (64);
    // Slices 0 and 2 have choke group 0, so the earlier voice keeps playing.
    bank.noteOn (2, 38, 100);
    EXPECT_NE (voiceOf (36)->state, SlicerVoiceState::Release) << "group 0 never chokes";

    bank.noteOn (1, 37, 100);
    render (64);
    // Slices 1 and 3 share group 2, so the new voice starts its attack while the old one releases;
    // the group 0 voice is untouched.
    bank.noteOn (3, 39, 100);
    EXPECT_EQ (voiceOf (37)->state, SlicerVoiceState::Release) << "same group 2";
    EXPECT_EQ (voiceOf (39)->state, SlicerVoiceState::Attack);
    EXPECT_NE (voiceOf (36)->state, SlicerVoiceState::Release);
}

TEST_F (SlicerVoicesTest, RetriggerOffIgnoresAHeldRepeatUntilItsRelease)
{
    bank.retrigger = false;
    bank.gate = true;
    bank.noteOn (0, 36, 100);
    // With retrigger off, a repeat of a held note is ignored. Once noteOff in gate mode releases
    // the voice, the same note gets a second voice beside the fading one.
    bank.noteOn (0, 36, 100);
    EXPECT_EQ (sounding(), 1);

    render (100);
    bank.noteOff (36);
    EXPECT_EQ (voiceOf (36)->state, SlicerVoiceState::Release);
    bank.noteOn (0, 36, 100);
    EXPECT_EQ (sounding(), 2);
}

TEST_F (SlicerVoicesTest, RetriggerOnRestartsTheNoteInANewVoice)
{
    bank.noteOn (0, 36, 100);
    render (100);
    // The old voice in slot 0 is released, and the restart takes slot 1.
    bank.noteOn (0, 36, 100);
    EXPECT_EQ (sounding(), 2);
    EXPECT_EQ (bank.voices[0].state, SlicerVoiceState::Release);
    EXPECT_EQ (bank.voices[1].state, SlicerVoiceState::Attack);
}

TEST_F (SlicerVoicesTest, NoteOffReleasesOnlyInGateModeOrWhenLooping)
{
    struct Case { bool gate; bool loop; bool releases; };
    // Without gate or loop, noteOff lets a one-shot play on to its slice end. In every case it
    // clears held.
    for (const Case c : { Case { false, false, false }, Case { true, false, true }, Case { false, true, true } })
    {
        // Resets bank and map so each case starts from nothing sounding.
        SetUp();
        bank.gate = c.gate;
        bank.loop = c.loop;
        bank.noteOn (0, 36, 100);
        render (100);
        bank.noteOff (36);
        EXPECT_EQ (voiceOf (36)->state == SlicerVoiceState::Release, c.releases) << c.gate << c.loop;
        EXPECT_FALSE (voiceOf (36)->held);
    }
}

TEST_F (SlicerVoicesTest, ReleaseFadesOverTheReleaseTime)
{
    bank.gate = true;
    bank.release = 10.0f; // 480 samples
    bank.noteOn (0, 36, 127);
    render (200); // past the 0.5 ms attack
    ASSERT_EQ (voiceOf (36)->state, SlicerVoiceState::Hold);
    bank.noteOff (36);
    // 479 samples into the 480-sample release the voice still sounds; two more and it is off.
    render (479);
    EXPECT_NE (voiceOf (36), nullptr);
    render (2);
    EXPECT_EQ (voiceOf (36), nullptr);
}

TEST_F (SlicerVoicesTest, SeventeenthNoteStealsTheOldestReleasingElseTheOldest)
{
    bank.poly = true;
    for (int i = 0; i < 16; ++i)
        bank.noteOn (0, 40 + i, 100);
    ASSERT_EQ (sounding(), 16);
    render (64);

    // No voice is releasing: the oldest (note 40, voice 0) goes.
    bank.noteOn (0, 60, 100);
    EXPECT_EQ (bank.voices[0].note, 60);

    // Voices of notes 45 and 47 release (gate); the older of them is taken.
    bank.gate = true;
    // 47 is released before 45, yet the voice of 45 is taken. The choice goes by when voices
    // started, not when they began releasing.
    bank.noteOff (47);
    bank.noteOff (45);
    bank.noteOn (0, 61, 100);
    EXPECT_EQ (bank.voices[5].note, 61);
    EXPECT_EQ (bank.voices[7].note, 47);
}

TEST_F (SlicerVoicesTest, ReverseStartsAtTheEndAndTwoReversesPlayForward)
{
    // A reversed slice starts at its end, 1.5, with positions in source seconds.
    bank.noteOn (2, 38, 100);
    EXPECT_TRUE (voiceOf (38)->reversed);
    EXPECT_DOUBLE_EQ (voiceOf (38)->position, 1.5);

    SetUp();
    // The bank's reverse flips each slice's own setting: reversed slice 2 plays forward from 1.0,
    // and plain slice 0 plays backward from 0.5.
    bank.reverse = true;
    bank.noteOn (2, 38, 100);
    EXPECT_FALSE (voiceOf (38)->reversed);
    EXPECT_DOUBLE_EQ (voiceOf (38)->position, 1.0);

    bank.noteOn (0, 36, 100);
    EXPECT_TRUE (voiceOf (36)->reversed);
    EXPECT_DOUBLE_EQ (voiceOf (36)->position, 0.5);
}

TEST_F (SlicerVoicesTest, ZeroLengthSliceNeverSounds)
{
    // Slice 4 runs from 2.0 to 2.0, so no voice starts.
    bank.noteOn (4, 40, 127);
    EXPECT_EQ (sounding(), 0);
}

TEST_F (SlicerVoicesTest, OneShotPlaysToTheSliceEndWithEdgeFades)
{
    // With attack 0 there is no fade-in, and noteOff without gate does not stop the one-shot, so
    // only the end fade shapes the tail. 2 ms is 96 samples, and 48 samples before the end the
    // level is half of 0.5.
    map.slices[0] = { 1.0, 1.1, 0.0f, 0.0f, false, 0 }; // 4800 samples
    bank.attack = 0.0f;
    bank.noteOn (0, 36, 127);
    bank.noteOff (36);
    const auto out = render (4900);

    EXPECT_NEAR (out[2000], 0.5f, 1e-3f) << "full level in the middle";
    EXPECT_NEAR (out[4800 - 48], 0.25f, 0.01f) << "halfway through the last 2 ms";
    EXPECT_EQ (out[4850], 0.0f);
    EXPECT_EQ (sounding(), 0);
}

TEST_F (SlicerVoicesTest, LoopWrapsAndFadesInAfterEachWrap)
{
    // 480 samples per pass. Sample 720 is midway through the second pass, and sample 481 comes
    // just after the first wrap, where the fade-in holds the level near zero.
    map.slices[0] = { 1.0, 1.01, 0.0f, 0.0f, false, 0 }; // 480 samples
    bank.loop = true;
    bank.noteOn (0, 36, 127);
    const auto out = render (2000);
    EXPECT_EQ (sounding(), 1);
    EXPECT_NEAR (out[480 + 240], 0.5f, 1e-3f) << "middle of the second pass";
    EXPECT_LT (std::abs (out[480 + 1]), 0.02f) << "just after a wrap";
}

TEST_F (SlicerVoicesTest, PitchAndBendChangeTheReadRate)
{
    map.slices[0] = { 0.0, 1.0, 0.0f, 12.0f, false, 0 }; // an octave up: ends after 0.5 s
    bank.noteOn (0, 36, 127);
    // +12 semitones doubles the read rate, so the 48000-sample slice ends near sample 24000: still
    // sounding 64 samples before, gone 64 after.
    render (24000 - 64);
    EXPECT_EQ (sounding(), 1);
    render (128);
    EXPECT_EQ (sounding(), 0);

    SetUp();
    map.slices[0] = { 0.0, 1.0, 0.0f, 0.0f, false, 0 };
    bank.bend = -1.0f;
    bank.bendRange = 12.0f; // an octave down: 1 s takes 2 s
    bank.noteOn (0, 36, 127);
    // After one second at half speed, the read position is 0.5 s into the slice.
    render (48000);
    ASSERT_NE (voiceOf (36), nullptr);
    EXPECT_NEAR (voiceOf (36)->position, 0.5, 1e-6);
}

TEST_F (SlicerVoicesTest, AllOffFadesEveryVoiceAndClearsHeld)
{
    bank.poly = true;
    bank.noteOn (0, 36, 127);
    bank.noteOn (2, 38, 127);
    render (64);
    // allOff releases every voice and clears held; 160 samples later (about 3.3 ms) all are off.
    bank.allOff();
    for (const auto& v : bank.voices)
        EXPECT_FALSE (v.held);
    render (160);
    EXPECT_EQ (sounding(), 0);
}

} // namespace
} // namespace qv
