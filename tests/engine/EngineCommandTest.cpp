/*
 * Exercises the engine command record and its free functions: the named builders, default and
 * byte-copied state, commandDeck, repairCommand, engineIgnores, carriesResource and
 * raiseResourceId. Most tests build a command, pass it through repairCommand and check the
 * repaired fields, then whether engineIgnores drops the result. Table-driven cases pair each input
 * with the value the repair is expected to produce. The two ofType helpers make commands with only
 * the type set, including codes no enumerator names, so each case changes just the fields it
 * checks.
 */
#include "engine/EngineCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace qv
{
namespace
{
// NaN and infinity come in double and float form to match the double fields amount and extra and
// the float field value.
constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
constexpr double dinf = std::numeric_limits<double>::infinity();
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
constexpr float finf = std::numeric_limits<float>::infinity();

// Starts from a default command, which StartsAllZero shows has every field zero, so only the type
// differs.
EngineCommand ofType (EngineCommandType type)
{
    EngineCommand c;
    c.type = type;
    return c;
}

// Casting a raw code lets the tests reach codes such as 21 and 255 that no enumerator names, to
// check they are ignored.
EngineCommand ofType (int code)
{
    return ofType (static_cast<EngineCommandType> (code));
}
} // namespace

// The tables below rely on this: every field a case does not set is zero.
TEST (EngineCommand, StartsAllZero)
{
    const EngineCommand c;
    EXPECT_EQ (c.type, EngineCommandType::SetParam);
    EXPECT_EQ (c.deck, 0);
    EXPECT_EQ (c.arg, 0);
    EXPECT_EQ (c.flag, 0);
    EXPECT_EQ (c.index, 0);
    EXPECT_EQ (c.value, 0.0f);
    EXPECT_EQ (c.amount, 0.0);
    EXPECT_EQ (c.extra, 0.0);
    EXPECT_EQ (c.pointer, nullptr);
    EXPECT_EQ (c.resourceId, 0);
    EXPECT_EQ (c.sampleOffset, 0);
}

// Round-trips a full pattern event through a plain byte buffer with memcpy; every field, the
// pointer included, must come back intact.
TEST (EngineCommand, SurvivesAByteCopy)
{
    int object = 0;
    const auto original = EngineCommand::queuePatternEvent (1, &object, 42, 4.0, 0.5, 0.75f, true);

    unsigned char bytes[sizeof (EngineCommand)];
    std::memcpy (bytes, &original, sizeof (bytes));
    EngineCommand copy;
    std::memcpy (&copy, bytes, sizeof (bytes));

    EXPECT_EQ (copy.type, EngineCommandType::QueuePatternEvent);
    EXPECT_EQ (copy.deck, 1);
    EXPECT_EQ (copy.pointer, &object);
    EXPECT_EQ (copy.resourceId, 42);
    EXPECT_EQ (copy.amount, 4.0);
    EXPECT_EQ (copy.extra, 0.5);
    EXPECT_EQ (copy.value, 0.75f);
    // The final true argument of queuePatternEvent is stored as arg 1.
    EXPECT_EQ (copy.arg, 1);
}

TEST (EngineCommand, BuildersFillOnlyTheirFields)
{
    const auto param = EngineCommand::setParam (ParamId::SlicerGain, -3.0f);
    EXPECT_EQ (param.type, EngineCommandType::SetParam);
    // The test pins SlicerGain to parameter index 97, so renumbering ParamId breaks this line.
    EXPECT_EQ (param.index, 97);
    EXPECT_EQ (param.value, -3.0f);
    EXPECT_EQ (param.deck, 0);
    EXPECT_EQ (param.amount, 0.0);
    EXPECT_EQ (param.pointer, nullptr);

    const auto transport = EngineCommand::transport (5, TransportOp::CuePress);
    EXPECT_EQ (transport.type, EngineCommandType::Transport);
    EXPECT_EQ (transport.deck, 1) << "any deck but 0 is deck B";
    // CuePress is expected to travel as op code 4 in arg.
    EXPECT_EQ (transport.arg, 4);
    EXPECT_EQ (transport.index, 0);

    const auto tempo = EngineCommand::setTempo (0, 93.5, 0.125);
    EXPECT_EQ (tempo.type, EngineCommandType::SetTempo);
    EXPECT_EQ (tempo.amount, 93.5);
    EXPECT_EQ (tempo.extra, 0.125);
    EXPECT_EQ (tempo.value, 0.0f);

    const auto pad = EngineCommand::slicerPad (7, true, 110);
    EXPECT_EQ (pad.type, EngineCommandType::SlicerPad);
    EXPECT_EQ (pad.index, 7);
    // A press is stored as arg 1 and its velocity in flag.
    EXPECT_EQ (pad.arg, 1);
    EXPECT_EQ (pad.flag, 110);

    const auto play = EngineCommand::patternPlay (1, true, false);
    EXPECT_EQ (play.arg, 1);
    EXPECT_EQ (play.flag, 0);

    int slices = 0;
    const auto map = EngineCommand::withResource (EngineCommandType::SetSliceMap, 0, &slices, 9);
    EXPECT_EQ (map.type, EngineCommandType::SetSliceMap);
    EXPECT_EQ (map.pointer, &slices);
    EXPECT_EQ (map.resourceId, 9);
}

//==============================================================================
TEST (EngineCommand, DeckAboveOneIsDeckB)
{
    // commandDeck folds any deck byte up to 255 onto 0 or 1, and repairCommand writes the folded
    // deck back into the command.
    struct Case { std::uint8_t deck; int expected; };
    for (const auto c : { Case { 0, 0 }, Case { 1, 1 }, Case { 2, 1 }, Case { 5, 1 }, Case { 255, 1 } })
    {
        EXPECT_EQ (commandDeck (c.deck), c.expected);

        auto command = ofType (EngineCommandType::Nudge);
        command.deck = c.deck;
        EXPECT_EQ (repairCommand (command).deck, c.expected);
    }
}

TEST (EngineCommand, TempoRepair)
{
    struct Case { double bpm, offset, repairedBpm, repairedOffset; };
    // A non-finite bpm becomes 120 and a non-finite offset 0; a finite bpm is clamped to 20..400,
    // so 10 becomes 20 and 1000 becomes 400, while finite offsets, even -0.5, pass unchanged. No
    // repaired tempo here is ignored.
    const Case cases[] = {
        { dnan, 0.25, 120.0, 0.25 },
        { dinf, 0.0, 120.0, 0.0 },
        { -dinf, 0.0, 120.0, 0.0 },
        { 10.0, dnan, 20.0, 0.0 },
        { 1000.0, -dinf, 400.0, 0.0 },
        { 20.0, -0.5, 20.0, -0.5 },
        { 400.0, 3.0, 400.0, 3.0 },
        { 128.0, 0.01, 128.0, 0.01 },
    };
    for (const auto& c : cases)
    {
        auto command = ofType (EngineCommandType::SetTempo);
        command.amount = c.bpm;
        command.extra = c.offset;
        const auto r = repairCommand (command);
        EXPECT_EQ (r.amount, c.repairedBpm) << c.bpm;
        EXPECT_EQ (r.extra, c.repairedOffset) << c.offset;
        EXPECT_FALSE (engineIgnores (r));
    }
}

TEST (EngineCommand, PlatterMovesAndNudgesAreBoundedAndNonNumbersIgnored)
{
    struct Case { double amount, repaired; };
    // Finite motions beyond plus or minus largestMotionSeconds are clamped to it, even the most
    // negative double; the limit itself passes unchanged.
    const Case cases[] = {
        { 0.25, 0.25 },
        { -3.0, -3.0 },
        { 1.0e305, largestMotionSeconds },
        { -1.7976931348623157e308, -largestMotionSeconds },
        { largestMotionSeconds, largestMotionSeconds },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (repairCommand (EngineCommand::platterMove (0, c.amount)).amount, c.repaired) << c.amount;
        EXPECT_EQ (repairCommand (EngineCommand::nudge (1, c.amount)).amount, c.repaired) << c.amount;
    }

    // Non-finite motions are not clamped like huge finite ones; the repaired command is dropped by
    // engineIgnores instead.
    for (const double amount : { dnan, dinf, -dinf })
    {
        EXPECT_TRUE (engineIgnores (repairCommand (EngineCommand::platterMove (0, amount))));
        EXPECT_TRUE (engineIgnores (repairCommand (EngineCommand::nudge (0, amount))));
    }
}

TEST (EngineCommand, PatternEventRepair)
{
    struct Case { double length, offset; float speed; double repairedLength, repairedOffset; float repairedSpeed; };
    // A non-finite length becomes 8 beats and a non-finite offset 0; a speed that is not positive
    // and finite, such as -2, 0 or -inf, becomes 1, while 0.5 is kept. Pointer and resource id
    // pass through untouched.
    const Case cases[] = {
        { dnan, dnan, fnan, 8.0, 0.0, 1.0f },
        { dinf, -dinf, finf, 8.0, 0.0, 1.0f },
        { 4.0, 2.0, -2.0f, 4.0, 2.0, 1.0f },
        { 4.0, 2.0, 0.0f, 4.0, 2.0, 1.0f },
        { 16.0, -1.0, -finf, 16.0, -1.0, 1.0f },
        { 0.5, 0.25, 0.5f, 0.5, 0.25, 0.5f },
    };
    int pattern = 0;
    for (const auto& c : cases)
    {
        const auto r = repairCommand (EngineCommand::queuePatternEvent (0, &pattern, 3, c.length, c.offset, c.speed, false));
        EXPECT_EQ (r.amount, c.repairedLength);
        EXPECT_EQ (r.extra, c.repairedOffset);
        EXPECT_EQ (r.value, c.repairedSpeed);
        EXPECT_EQ (r.pointer, &pattern);
        EXPECT_EQ (r.resourceId, 3);
        EXPECT_FALSE (engineIgnores (r));
    }

    // A null pattern makes the event ignored, yet carriesResource still holds for its type, so its
    // id can still raise the highest applied id.
    const auto empty = EngineCommand::queuePatternEvent (0, nullptr, 3, 4.0, 0.0, 1.0f, false);
    EXPECT_TRUE (engineIgnores (empty)) << "an event without a pattern changes nothing";
    EXPECT_TRUE (carriesResource (empty.type)) << "but its resource id still counts";
}

TEST (EngineCommand, PitchBendAndPadVelocityRepair)
{
    struct BendCase { float in, out; };
    // Pitch bend is clamped to -1..1, and NaN becomes 0.
    for (const auto c : { BendCase { 2.0f, 1.0f }, BendCase { -3.0f, -1.0f }, BendCase { finf, 1.0f }, BendCase { -finf, -1.0f },
                          BendCase { fnan, 0.0f }, BendCase { 0.3f, 0.3f }, BendCase { -1.0f, -1.0f } })
        EXPECT_EQ (repairCommand (EngineCommand::slicerPitchBend (c.in)).value, c.out) << c.in;

    struct VelocityCase { std::uint8_t in, out; };
    // On a press, velocity is kept in 1..127: 0 becomes 1, while 128 and 255 become 127.
    for (const auto c : { VelocityCase { 0, 1 }, VelocityCase { 1, 1 }, VelocityCase { 110, 110 }, VelocityCase { 127, 127 },
                          VelocityCase { 128, 127 }, VelocityCase { 255, 127 } })
        EXPECT_EQ (repairCommand (EngineCommand::slicerPad (2, true, c.in)).flag, c.out) << (int) c.in;

    EXPECT_EQ (repairCommand (EngineCommand::slicerPad (2, false, 0)).flag, 0) << "a release has no velocity";
}

TEST (EngineCommand, SetParamValueIsSanitised)
{
    // NaN for SlicerRelease becomes 25, a stroke count of 2.5 rounds to 3 and a pitch of 4 is
    // clamped to 1, so each value is sanitised by its own parameter's row.
    EXPECT_EQ (repairCommand (EngineCommand::setParam (ParamId::SlicerRelease, fnan)).value, 25.0f);
    EXPECT_EQ (repairCommand (EngineCommand::setParam (ParamId::GenStrokeCount, 2.5f)).value, 3.0f);
    EXPECT_EQ (repairCommand (EngineCommand::setParam (ParamId::DeckAPitch, 4.0f)).value, 1.0f);

    // An index past the table has no row, so the value is left as it is; CommandsTheEngineIgnores
    // shows such a command is dropped anyway.
    auto outOfRange = EngineCommand::setParam (ParamId::DeckAPitch, 4.0f);
    outOfRange.index = 99;
    EXPECT_EQ (repairCommand (outOfRange).value, 4.0f) << "no row to sanitise by";
}

TEST (EngineCommand, CommandsTheEngineIgnores)
{
    struct Case { const char* what; EngineCommand command; bool ignored; };
    // Builds a command of type t and lets the lambda set just the fields under test.
    auto with = [] (EngineCommandType t, auto&& fill) { auto c = ofType (t); fill (c); return c; };
    using T = EngineCommandType;

    // Valid parameter indices run 0..98 and transport ops 0..6; non-finite motion, seek and cue
    // amounts are dropped while finite ones, even 1e9, are kept; a note-on of velocity 0 is
    // dropped, unlike a pad press, whose 0 is repaired to 1; take start and stop are ignored, as
    // are unknown codes.
    const Case cases[] = {
        { "param index 99", with (T::SetParam, [] (auto& c) { c.index = 99; }), true },
        { "param index -1", with (T::SetParam, [] (auto& c) { c.index = -1; }), true },
        { "param index 0", with (T::SetParam, [] (auto& c) { c.index = 0; }), false },
        { "param index 98", with (T::SetParam, [] (auto& c) { c.index = 98; }), false },
        { "transport op 7", with (T::Transport, [] (auto& c) { c.arg = 7; }), true },
        { "transport op 255", with (T::Transport, [] (auto& c) { c.arg = 255; }), true },
        { "transport restart", with (T::Transport, [] (auto& c) { c.arg = 6; }), false },
        { "platter move NaN", with (T::PlatterMove, [] (auto& c) { c.amount = dnan; }), true },
        { "platter move inf", with (T::PlatterMove, [] (auto& c) { c.amount = dinf; }), true },
        { "platter move", with (T::PlatterMove, [] (auto& c) { c.amount = -0.02; }), false },
        { "nudge -inf", with (T::Nudge, [] (auto& c) { c.amount = -dinf; }), true },
        { "nudge", with (T::Nudge, [] (auto& c) { c.amount = 0.01; }), false },
        { "seek NaN", with (T::Seek, [] (auto& c) { c.amount = dnan; }), true },
        { "seek", with (T::Seek, [] (auto& c) { c.amount = 1e9; }), false },
        { "cue point inf", with (T::SetCuePoint, [] (auto& c) { c.amount = dinf; }), true },
        { "note on velocity 0", with (T::SlicerNoteOn, [] (auto& c) { c.arg = 60; c.flag = 0; }), true },
        { "note on velocity 1", with (T::SlicerNoteOn, [] (auto& c) { c.arg = 60; c.flag = 1; }), false },
        { "note off", with (T::SlicerNoteOff, [] (auto& c) { c.arg = 60; }), false },
        { "take start", ofType (T::TakeStart), true },
        { "take stop", ofType (T::TakeStop), true },
        { "all off", ofType (T::SlicerAllOff), false },
        { "clear queue", ofType (T::ClearPatternQueue), false },
        { "code 21", ofType (21), true },
        { "code 255", ofType (255), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (engineIgnores (repairCommand (c.command)), c.ignored) << c.what;
}

TEST (EngineCommand, ResourceIdsRiseUnsignedAndOnlyForResourceTypes)
{
    // All 256 codes are checked, so exactly codes 1, 2, 3 and 19 carry a resource.
    for (int code = 0; code < 256; ++code)
    {
        const bool expected = code == 1 || code == 2 || code == 3 || code == 19;
        EXPECT_EQ (carriesResource (static_cast<EngineCommandType> (code)), expected) << code;
    }

    // raiseResourceId keeps the larger of the current highest and the new id, compared as unsigned
    // 64-bit: 9 then 7 leaves 9, while -1 converts to the maximum value, which nothing can raise
    // further.
    std::uint64_t highest = 0;
    highest = raiseResourceId (highest, 9);
    highest = raiseResourceId (highest, 7);
    EXPECT_EQ (highest, 9u);
    highest = raiseResourceId (highest, -1);
    EXPECT_EQ (highest, std::numeric_limits<std::uint64_t>::max()) << "compared unsigned";
    EXPECT_EQ (raiseResourceId (highest, 12), std::numeric_limits<std::uint64_t>::max());
}
} // namespace qv
