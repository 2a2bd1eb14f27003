// A phrase of the old engine (the synthetic oboe on one channel, the synthetic horn with
// four players on another) rendered through the engine, against the same phrase as the
// engine rendered it before the old voices' renderer and per-frame steps were rearranged
// for speed (stored in tests/data): the two may differ by float rounding only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/RandTab.h"
#include "engine_phrase.h"
#include "reference_rendering.h"
#include "old_engine/InstrOld.h"
#include "programs/InstrProgram.h"
#include "tools/SynthOldInstruments.h"

namespace {
// Every kStep-th sample of the phrase's sum of both ears is kept.
constexpr size_t kStep = 8;
constexpr int kOboeProgram = 1, kOldHornProgram = 19;
constexpr int kPlayersParam = 55 - 47;

// The synthetic oboe and horn, under the names the factory programs ask for, in the
// registry of instruments for the life of the object.
struct RegisteredOldWinds
{
    std::unique_ptr<CInstrOld> oboe = build_synthetic_old_instrument(kSynthOldInstruments[1]);
    std::unique_ptr<CInstrOld> horn = build_synthetic_old_instrument(kSynthOldInstruments[5]);
    size_t before = CSynthCore::_instrs.size();
    RegisteredOldWinds()
    {
        oboe->set_name("oboe");
        horn->set_name("horn");
        CSynthCore::_instrs.push_back(oboe.get());
        CSynthCore::_instrs.push_back(horn.get());
    }
    ~RegisteredOldWinds() { CSynthCore::_instrs.resize(before); }
    RegisteredOldWinds(const RegisteredOldWinds&) = delete;
    RegisteredOldWinds& operator=(const RegisteredOldWinds&) = delete;
};

struct Event
{
    double t;  // seconds from the start of the phrase
    int status, note, velocity;
};

std::vector<float> render_old_phrase()
{
    // The process-wide state the phrase depends on, as a fresh process has it.
    _rand_tab_ix = 0;
    CSynthCore::_tuning_hz_target = 440.0f;
    CReverb::set_room_defaults();
    CReverb::update_virtual_dests();
    RegisteredOldWinds reg;
    PhraseEngine eng(44100.0);
    eng.core->set_channel_program(0, kOboeProgram);
    eng.core->set_channel_program(1, kOldHornProgram);
    // Four horn players: transients on the first three, breath noise on the first two.
    CInstrProgram& horn = *eng.core->program_list[kOldHornProgram];
    const float players = horn.params[kPlayersParam];
    horn.params[kPlayersParam] = 4.0f;
    eng.render(512);

    // The oboe: an attack, slurs up and down, a repeat, a leap, a detached note and a
    // long note into its extension; the horn: an attack, a slur, a chord of two notes
    // and a soft note, under and across the oboe.
    const std::vector<Event> events = {
        {0.00, 0x90, 67, 90},  {0.35, 0x90, 69, 80},  {0.36, 0x80, 67, 0},   {0.70, 0x90, 67, 100},
        {0.71, 0x80, 69, 0},   {0.95, 0x80, 67, 0},   {1.00, 0x90, 67, 70},  {1.30, 0x90, 74, 110},
        {1.31, 0x80, 67, 0},   {1.60, 0x80, 74, 0},   {1.90, 0x90, 62, 60},  {3.40, 0x80, 62, 0},
        {0.20, 0x91, 48, 100}, {0.80, 0x91, 50, 80},  {0.81, 0x81, 48, 0},   {1.40, 0x81, 50, 0},
        {1.50, 0x91, 55, 110}, {1.50, 0x91, 43, 90},  {2.40, 0x81, 55, 0},   {2.40, 0x81, 43, 0},
        {2.60, 0x91, 48, 40},  {3.20, 0x81, 48, 0},
    };
    std::vector<Event> sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.t < b.t; });
    const size_t start = eng.out.size();
    for (const Event& e : sorted) {
        const size_t at = start + static_cast<size_t>(e.t * eng.fs);
        if (at > eng.out.size())
            eng.render(static_cast<int>(at - eng.out.size()));
        eng.midi(e.status, e.note, e.velocity);
    }
    eng.render(static_cast<int>(0.8 * eng.fs));
    horn.params[kPlayersParam] = players;

    std::vector<float> kept;
    for (size_t i = start; i < eng.out.size(); i += kStep)
        kept.push_back(eng.out[i]);
    return kept;
}

const char* const kReference = "old_winds_phrase.f32";
}  // namespace

TEST(OldRenderReference, OboeAndHornPhraseMatchesTheStoredRenderingToFloatRounding)
{
    const std::vector<float> now = render_old_phrase();
    ASSERT_GT(now.size(), 10000u);
    expect_matches_stored_rendering(now, kReference);
}
