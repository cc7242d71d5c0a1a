// AUTO under the controller: the planner's record from the parameters and the decks, start and
// stop, the take seed, planning phrase by phrase into the engine's pattern-event queues, the
// tick that retires finished events and keeps enough queued ahead, and the ticker's schedule.

#include "app/AppController.h"
#include "app/Log.h"

#include "engine/ChannelStrip.h"
#include "patterns/AutoPlanner.h"
#include "patterns/KeyedRandom.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv
{
namespace
{
// Rounds a stored parameter to the nearest whole number; every caller clamps the result to the
// index range it needs.
int intParam (const ParameterStore& p, ParamId id)  { return (int) std::lround (p.get (id)); }

/** Milliseconds a changed AUTO setting waits before the schedule is planned again. */
constexpr double replanDelayMs = 150.0;
/** Events each AUTO deck keeps queued ahead of the one it runs. */
constexpr int eventsAhead = 2;
/** Phrases one tick may plan while catching up. */
constexpr int maxPhrasesPerTick = 4;

// Every routing but Solo plays the beat on deck A, and every routing but Fills needs deck B to cut
// from; autoMissingDeckText and startAuto decide which decks to check and open from these two.
bool usesBeatDeck (std::int32_t routing) noexcept    { return routing != (std::int32_t) AutoRouting::Solo; }
bool usesScratchDeck (std::int32_t routing) noexcept { return routing != (std::int32_t) AutoRouting::Fills; }

juce::String styleName (std::int32_t style)  { return autoStyleName (style); }
} // namespace

//==============================================================================
juce::String autoRoutingName (std::int32_t routing)
{
    // Indexed by the routing value; any routing outside 0 to 3 gets an empty name rather than
    // reading past the table.
    static const char* const names[] = { "Over the Beat", "Fills", "Beat + Fills", "Solo" };
    return routing >= 0 && routing < 4 ? names[routing] : "";
}

double autoBeatRate (float pitch, int pitchRange, float pitchFine, float rpm45) noexcept
{
    // Pitch range index 0 to 3 picks how far the pitch fader reaches; the index is clamped first.
    static constexpr double rangeFactors[] = { 0.08, 0.16, 0.5, 1.0 };
    // Example: pitch 0.5 at range 1 (0.16) with fine 2 gives 1 + 0.08 + 0.02 = 1.10.
    const auto rate = 1.0 + (double) pitch * rangeFactors[juce::jlimit (0, 3, pitchRange)] + (double) pitchFine * 0.01;
    // The 45 rpm switch multiplies by 1.35, so the rate of 1.10 above becomes 1.485.
    return rpm45 >= 0.5f ? rate * 1.35 : rate;
}

std::array<float, 16> autoAccentWeights (const std::vector<AnalysisResult::Onset>& onsets, double offset, double bpm)
{
    // One bin per sixteenth step of a four-beat bar; each onset's strength is added to the step it
    // falls nearest.
    std::array<float, 16> weights {};
    for (const auto& onset : onsets)
    {
        // Seconds after the grid offset become beats (times bpm / 60), then sixteenths (times 4).
        // Example: bpm 120, an onset 0.625 s after the offset gives 0.625 * 2 * 4 = 5, so step 5.
        const auto k = std::nearbyint ((onset.time - offset) * bpm / 60.0 * 4.0);  // halves to even
        // A zero, infinite or NaN tempo can make k non-finite; such onsets add nothing.
        if (! std::isfinite (k))
            continue;
        // fmod keeps the sign, so an onset before the offset is wrapped forward: k = -3 gives -3,
        // then 13.
        auto position = std::fmod (k, 16.0);
        if (position < 0.0)
            position += 16.0;
        weights[(std::size_t) position] += onset.strength;
    }

    // Scaled so the strongest step is 1; with no onsets every weight stays 0 and no division
    // happens.
    const auto largest = *std::max_element (weights.begin(), weights.end());
    if (largest > 0.0f)
        for (auto& w : weights)
            w /= largest;
    return weights;
}

AutoStart autoFirstBar (double position, double offset, double tempo, double lookaheadBeats, int phraseBars) noexcept
{
    const auto p = juce::jlimit (1, 4, phraseBars);
    // The number of the first whole bar starting at or after the position plus the lookahead.
    // Example: position 10 s, offset 0, tempo 120, lookahead 0.35 gives 20.35 beats, 5.0875 bars,
    // rounded up to bar 6. A negative lookahead lets a bar begun less than 0.1 beat ago count as
    // the next one.
    const auto bars = (std::int64_t) std::ceil (((position - offset) * tempo / 60.0 + lookaheadBeats) / 4.0);
    // Bar 6 with 4-bar phrases lies in phrase 1 at bar 2; floor keeps the bar index 0 to p-1 for
    // bars before the offset too (bar -1 is phrase -1, bar 3).
    const auto phrase = (std::int64_t) std::floor ((double) bars / p);
    return { phrase, (std::int32_t) (bars - phrase * p) };
}

//==============================================================================
AutoSettings AppController::buildAutoSettings() const
{
    const auto& p = store;
    AutoSettings s;
    // Each choice parameter is clamped to its table or enum range, so a stored value out of range
    // still picks a valid entry.
    s.style = juce::jlimit (0, 5, intParam (p, ParamId::AutoStyle));
    s.routing = juce::jlimit (0, 3, intParam (p, ParamId::AutoRouting));
    s.chopOrder = juce::jlimit (0, 2, intParam (p, ParamId::AutoChops));
    s.energy = p.get (ParamId::AutoEnergy);
    s.variety = p.get (ParamId::AutoVariety);
    s.space = p.get (ParamId::AutoSpace);
    s.fx = p.get (ParamId::AutoFx);
    static constexpr std::int32_t phraseChoices[] = { 1, 2, 4 };
    static constexpr std::int32_t fillChoices[] = { 2, 4, 8 };
    // Index 0, 1 or 2 picks 1, 2 or 4 bars per phrase, and a fill every 2, 4 or 8 bars.
    s.phraseBars = phraseChoices[juce::jlimit (0, 2, intParam (p, ParamId::AutoPhraseBars))];
    s.fillEvery = fillChoices[juce::jlimit (0, 2, intParam (p, ParamId::AutoFillEvery))];
    s.amount = juce::jlimit (0, 5, intParam (p, ParamId::AutoAmount));
    s.seed = autoSeed;

    const bool solo = s.routing == (std::int32_t) AutoRouting::Solo;
    const bool fills = s.routing == (std::int32_t) AutoRouting::Fills;
    // With a beat deck, AUTO follows the tempo sent for deck A when one is known (above 0); Solo,
    // and any routing before a tempo was sent, uses the session tempo.
    s.bpm = ! solo && sentTempo[0] > 0.0 ? sentTempo[0] : bpm;
    // Solo has no beat deck to follow, so its rate is fixed at 1; otherwise the rate mirrors deck
    // A's pitch controls.
    s.rate = solo ? 1.0
                  : autoBeatRate (p.get (ParamId::DeckAPitch), intParam (p, ParamId::DeckAPitchRange),
                                  p.get (ParamId::DeckAPitchFine), p.get (ParamId::DeckARpm45));

    // Only routings that cut from deck B read its source length, sounds and cuts; under Fills
    // these keep their defaults.
    if (! fills)
    {
        const auto& source = deckSource (1);
        s.sourceSeconds = source != nullptr ? source->duration : 0.0;
        s.sounds = deckSounds (1);
        s.cuts = deckCuts (1);
    }

    const auto& analysis = effectiveSlot (0).analysis;
    // Accents come from deck A's analysis, placed on the sent grid offset when one was sent (not
    // negative), else the session's.
    if (! solo && analysis != nullptr)
        s.accents = autoAccentWeights (analysis->onsets, sentGridOffset[0] >= 0.0 ? sentGridOffset[0] : gridOffset, s.bpm);
    return s;
}

juce::String AppController::autoMissingDeckText (const AutoSettings& s) const
{
    // The beat deck is checked first, so when both are missing only deck A's message is shown.
    if (usesBeatDeck (s.routing) && deckSource (0) == nullptr)
        return "AUTO needs a beat: load audio on deck A first.";
    if (usesScratchDeck (s.routing) && deckSource (1) == nullptr)
        return "AUTO needs something to cut: load audio on deck B (or use deck B mirror).";
    return {};
}

void AppController::startAuto()
{
    const auto s = buildAutoSettings();
    const bool beat = usesBeatDeck (s.routing);
    const bool scratch = usesScratchDeck (s.routing);
    // A missing deck refuses the start before anything is changed.
    if (const auto missing = autoMissingDeckText (s); missing.isNotEmpty())
    {
        setStatus (StatusKind::Error, missing);
        return;
    }

    // Pattern playback is switched off before AUTO queues its own events.
    setPatternPlaying (false);

    if (scratch && ! dualDeck)
    {
        dualDeck = true;
        notifyChanged();
    }

    // The mixer, read once: a used deck that the crossfader or its level would hide is opened.
    const auto position = store.get (ParamId::MixCrossfader);
    const auto curve = store.get (ParamId::MixXfCurve);
    const bool reverse = store.get (ParamId::MixXfReverse) >= 0.5f;
    for (int d = 0; d < 2; ++d)
    {
        if (! (d == 0 ? beat : scratch))
            continue;
        // A used deck that the crossfader passes at less than 0.7 gain has the crossfader set to
        // 0; a level below 0.25 is raised to 0.8.
        if (crossfaderGain (position, curve, reverse, d == 1) < 0.7f)
            store.set (ParamId::MixCrossfader, 0.0f);
        const auto level = d == 0 ? ParamId::DeckALevel : ParamId::DeckBLevel;
        if (store.get (level) < 0.25f)
            store.set (level, 0.8f);
    }

    syncTempo (true);

    // The beat deck is started if it is idle, and the scratch deck is stopped so that only the
    // queued events move it.
    if (beat && ! deckStatus (0).playing.load())
        sendTransport (0, TransportOp::Play);
    if (scratch && deckStatus (1).playing.load())
        sendTransport (1, TransportOp::Stop);

    autoRunning = true;
    autoQueue.clear();
    replanSince = -1.0;
    // The events running now count as seen, so they are not counted as queued ahead and retire
    // normally.
    for (int d = 0; d < 2; ++d)
        lastSeenEvent[d] = (std::uint64_t) deckStatus (d).runningEventId.load();
    autoSettings = s;

    // A forced schedule plans from a fresh first bar; updateAuto then fills each deck up to
    // eventsAhead.
    scheduleAuto (true);
    updateAuto();

    const auto style = styleName (autoSettings.style);
    const auto routing = autoRoutingName (autoSettings.routing);
    writeLog (LogLevel::info, "AUTO started: " + style + ", " + routing + ", seed " + juce::String::toHexString ((juce::int64) autoSeed));
    setStatus (StatusKind::Info, "AUTO  " + style + "  -  " + routing
                                     + "  -  cuts start on the next bar. REC captures it, NEW TAKE rolls a new performance.");
    listeners.call ([] (Listener& l) { l.autoChanged(); });
}

void AppController::toggleAuto()
{
    if (autoRunning)
        stopAuto();
    else
        startAuto();
}

void AppController::stopAuto()
{
    if (! autoRunning)
        return;

    autoRunning = false;
    for (int d = 0; d < 2; ++d)
        engine.host().post (EngineCommand::clearPatternQueue (d, true));
    autoQueue.clear();
    writeLog (LogLevel::info, "AUTO stopped");
    setStatus (StatusKind::Info, "AUTO stopped");
    listeners.call ([] (Listener& l) { l.autoChanged(); });
}

bool AppController::stopAutoWithoutItsDecks()
{
    // The settings AUTO runs with: a routing changed since is followed at the next tick.
    if (! autoRunning || autoMissingDeckText (autoSettings).isEmpty())
        return false;
    stopAuto();
    return true;
}

void AppController::setAutoSeed (std::uint32_t newSeed)
{
    // A seed of 0 is stored as 1, so the seed is never zero.
    autoSeed = newSeed == 0 ? 1u : newSeed;
    // 0 marks a new seed: updateAuto replans at its next tick without waiting replanDelayMs.
    replanSince = 0.0;
    ++changeCounter;
    markEdited();
    listeners.call ([] (Listener& l) { l.autoChanged(); });
}

void AppController::newAutoTake()
{
    // While AUTO runs, the new seed is picked up by the next tick's replan; otherwise AUTO starts
    // with it.
    setAutoSeed (freshSeed());
    if (! autoRunning)
        startAuto();
}

void AppController::scheduleAuto (bool force)
{
    const auto routing = autoRoutingOf (autoSettings);
    // Forced, both queues are cleared with true; otherwise only deck A under Over the Beat or
    // Solo, and deck B under Fills.
    const bool endA = force || routing == AutoRouting::OverTheBeat || routing == AutoRouting::Solo;
    const bool endB = force || routing == AutoRouting::Fills;
    engine.host().post (EngineCommand::clearPatternQueue (0, endA));
    engine.host().post (EngineCommand::clearPatternQueue (1, endB));

    std::deque<AutoScheduleEntry> kept;
    std::int64_t lastPhrase = -1;
    // A replan keeps only the entries whose event each deck is running now, and continues after
    // the latest phrase among them; queued but unstarted events are dropped and planned again with
    // the new settings.
    if (! force)
    {
        for (auto& e : autoQueue)
        {
            if (e.eventId != 0 && e.eventId == deckStatus (e.deck).runningEventId.load())
            {
                lastPhrase = std::max (lastPhrase, e.phrase);
                kept.push_back (std::move (e));
            }
        }
    }
    autoQueue = std::move (kept);

    // Rebuilt after the queue is cut back, so the phrases planned below use the current
    // parameters.
    autoSettings = buildAutoSettings();

    if (autoQueue.empty())
    {
        AutoStart start;
        // Solo has no beat to line up with and keeps AutoStart's default phrase and bar.
        if (autoRoutingOf (autoSettings) != AutoRouting::Solo)
        {
            const auto& a = deckStatus (0);
            // A deck playing with its motor above 0.3 looks 0.35 beats ahead for the first bar; a
            // still one may start on the bar it has just entered.
            const bool moving = a.playing.load() && a.motorSpeed.load() > 0.3;
            const auto offset = sentGridOffset[0] >= 0.0 ? sentGridOffset[0] : gridOffset;
            start = autoFirstBar (a.position.load(), offset, autoSettings.bpm, moving ? 0.35 : -0.1, autoSettings.phraseBars);
        }
        queueAutoBar (autoSettings, start.phrase, start.firstBar);
        lastPhrase = start.phrase;
    }

    // Planning continues with the phrase after the last kept or first planned one.
    nextPhrase = lastPhrase + 1;
}

void AppController::queueAutoBar (const AutoSettings& settings, std::int64_t phrase, std::int32_t firstBar)
{
    // Every event is one phrase long in beats; barOffset times 4 is where it starts within the
    // phrase.
    const auto lengthBeats = phraseLengthBars (settings) * 4.0;
    for (auto& item : planAutoBar (settings, phrase, firstBar))
    {
        // Planner items for a deck with no source, or with no pattern events, are skipped and get
        // no queue entry.
        const auto d = item.deck & 1;
        const auto& source = deckSource (d);
        if (source == nullptr || item.pattern.events.empty())
            continue;

        const auto compiled = compilePattern (item.pattern, settings.effectiveBpm(), source->duration);
        // The engine's event id is kept so updateAuto and autoSchedule can tell when the event
        // runs and when it has ended.
        const auto id = engine.queuePatternEvent (d, compiled, lengthBeats, item.barOffset * 4.0, (float) settings.rate, item.resume);
        autoQueue.push_back ({ phrase, d, item.bars, item.barOffset, id, item.fill, item.resume, false, std::move (item.labels) });
    }
}

void AppController::updateAuto()
{
    if (! autoRunning)
        return;

    // The highest running id seen per deck; event ids are compared as increasing numbers.
    for (int d = 0; d < 2; ++d)
        lastSeenEvent[d] = std::max (lastSeenEvent[d], (std::uint64_t) deckStatus (d).runningEventId.load());

    while (! autoQueue.empty())
    {
        const auto& front = autoQueue.front();
        const auto id = (std::uint64_t) front.eventId;
        const auto seen = lastSeenEvent[front.deck & 1];
        const bool running = deckStatus (front.deck).runningEventId.load() == front.eventId;
        // The front entry retires when a later event has run on its deck, or when it was the last
        // seen and no longer runs. Example: seen 7, front id 5 retires; front id 7 still running
        // stays. Retiring stops at the first entry still waiting or running.
        if (! (id < seen || (id == seen && ! running)))
            break;
        autoQueue.pop_front();
    }

    const auto now = platform::millisecondCounterHiRes();
    const auto s = buildAutoSettings();
    if (s == autoSettings)
    {
        // A seed request that left the settings unchanged is dropped.
        if (replanSince == 0.0)
            replanSince = -1.0;
    }
    else if (s.routing != autoSettings.routing)
    {
        autoSettings = s;
        // A new routing changes which decks are used, so AUTO starts over; startAuto may refuse
        // and leave AUTO stopped if a needed deck is empty.
        startAuto();
        return;
    }
    else
    {
        // The wait starts at the first tick that sees a change and is not restarted by later ones.
        // Example: change seen at 1000 ms, ticks at 1100 and 1160 replan only at 1160.
        if (replanSince < 0.0)
            replanSince = now;
        if (replanSince == 0.0 || now - replanSince > replanDelayMs)  // 0: a new seed, at once
        {
            replanSince = -1.0;
            scheduleAuto (false);
            listeners.call ([] (Listener& l) { l.autoChanged(); });
        }
    }

    const auto routing = autoRoutingOf (autoSettings);
    for (int round = 0; round < maxPhrasesPerTick; ++round)
    {
        int ahead[2] {};
        for (const auto& e : autoQueue)
            if ((std::uint64_t) e.eventId > lastSeenEvent[e.deck & 1])
                ++ahead[e.deck & 1];

        // need is the fewest events queued ahead on any deck this routing plans; with no such deck
        // it stays at the maximum and the loop ends.
        int need = std::numeric_limits<int>::max();
        if (routingPlansTheBeat (routing))
            need = std::min (need, ahead[0]);
        if (routing != AutoRouting::Fills)
            need = std::min (need, ahead[1]);
        if (need >= eventsAhead)
            break;

        // Each round plans a whole phrase, even if it adds nothing to the short deck, so at most
        // maxPhrasesPerTick phrases are planned per tick.
        queueAutoBar (autoSettings, nextPhrase, 0);
        ++nextPhrase;
    }
}

std::vector<AutoScheduleEntry> AppController::autoSchedule() const
{
    // A copy of the queue, each entry marked as playing when its deck is running its event now.
    std::vector<AutoScheduleEntry> entries (autoQueue.begin(), autoQueue.end());
    for (auto& e : entries)
        e.playing = deckStatus (e.deck).runningEventId.load() == e.eventId;
    return entries;
}
} // namespace qv
