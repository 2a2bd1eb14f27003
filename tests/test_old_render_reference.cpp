// A phrase of the old engine (the synthetic oboe on one channel, the synthetic horn with
// four players on another) rendered through the engine, against the same phrase as the
// engine rendered it before the old voices' renderer and per-frame steps were rearranged
// for speed (stored in tests/data): the two may differ by float rounding only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/RandTab.h"
#include "engine_phrase.h"
#include "reference_rendering.h"
#include "old_engine/InstrOld.h"
#include "programs/InstrProgram.h"
#include "synthetic/SynthOldInstruments.h"
#include "tools/host_test_support.h"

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

// `values`, when given, changes the parameters of both channels before the phrase.
std::vector<float> render_old_phrase(const std::function<void(PhraseEngine&, int channel)>& values = nullptr)
{
    // The process-wide state the phrase depends on, as a fresh process has it.
    _rand_tab_ix = 0;
    CSynthCore::_tuning_hz_target = 440.0f;
    CReverb::set_room_defaults();
    CReverb::update_virtual_dests();
    RegisteredOldWinds reg;
    PhraseEngine eng(44100.0);
    ProgramValuesScope keep(*eng.core);
    eng.core->set_channel_program(0, kOboeProgram);
    eng.core->set_channel_program(1, kOldHornProgram);
    // Four horn players: transients on the first three, breath noise on the first two.
    CInstrProgram& horn = *eng.core->program_list[kOldHornProgram];
    const float players = horn.params[kPlayersParam];
    horn.params[kPlayersParam] = 4.0f;
    eng.render(512);
    if (values) {
        values(eng, 0);
        values(eng, 1);
        eng.render(512);
    }

    // The oboe: an attack, slurs up and down, a repeat, a leap, a detached note and a
    // long note into its extension; the horn: an attack, a slur, a chord of two notes
    // and a soft note, under and across the oboe.
    const std::vector<PhraseEngine::Note> notes = {
        {67, 0.00, 0.36, 90},      {69, 0.35, 0.71, 80},      {67, 0.70, 0.95, 100},     {67, 1.00, 1.31, 70},
        {74, 1.30, 1.60, 110},     {62, 1.90, 3.40, 60},      {48, 0.20, 0.81, 100, 1},  {50, 0.80, 1.40, 80, 1},
        {55, 1.50, 2.40, 110, 1},  {43, 1.50, 2.40, 90, 1},   {48, 2.60, 3.20, 40, 1},
    };
    const size_t start = eng.play(notes, 0.8);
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

// Each synthetic wind plays recordings of its own: the same note on the flute and the
// oboe, and on the English horn and the clarinet, differs in its spectrum by more than
// 6 dB in some harmonic (relative to the note's loudest), as different instruments do.
TEST(OldRenderReference, EachSyntheticWindSoundsItsOwnSpectrum)
{
    const int kFlute = 0, kOboe = 1, kEnghorn = 2, kClarinet = 3;
    std::vector<std::unique_ptr<CInstrOld>> winds;
    const size_t before = CSynthCore::_instrs.size();
    for (int i : {kFlute, kOboe, kEnghorn, kClarinet}) {
        winds.push_back(build_synthetic_old_instrument(kSynthOldInstruments[i]));
        winds.back()->set_name(kSynthOldInstruments[i].name);
        CSynthCore::_instrs.push_back(winds.back().get());
    }
    // The levels in dB of harmonics 1 to 8 of note 64 held on a program, each against the
    // loudest of them.
    const auto harmonics = [](int program) {
        PhraseEngine eng(44100.0);
        eng.core->set_channel_program(0, program);
        eng.render(512);
        const size_t start = eng.play({{64, 0.0, 0.6, 100}}, 0.1);
        const std::vector<double> xw = talvex_test::host_hann(eng.out, start + 8820, start + 22050);
        std::vector<double> db;
        for (int k = 1; k <= 8; ++k)
            db.push_back(10.0 * std::log10(talvex_test::host_power_at(xw, k * 329.63, eng.fs) + 1e-30));
        const double top = *std::max_element(db.begin(), db.end());
        for (double& d : db)
            d -= top;
        return db;
    };
    for (const auto& pair : {std::make_pair(kFlute, kOboe), std::make_pair(kEnghorn, kClarinet)}) {
        const std::vector<double> a = harmonics(pair.first), b = harmonics(pair.second);
        double most = 0.0;
        for (size_t k = 0; k < a.size(); ++k)
            most = std::max(most, std::fabs(a[k] - b[k]));
        EXPECT_GT(most, 6.0) << kSynthOldInstruments[pair.first].name << " and " << kSynthOldInstruments[pair.second].name;
    }
    CSynthCore::_instrs.resize(before);
}

// Every playing-mode and program value of both channels far outside its range plays
// exactly as the nearest end of the range through the old engine's voices: all at
// +1e30 as all at their maxima, all at -1e30 as all at their minima (the vibrato depth
// a mode keeps within 0 to 1).
TEST(OldRenderReference, ValuesOutsideTheRangesPlayAsTheNearestEnds)
{
    auto set_all = [](bool high, bool far) {
        return [=](PhraseEngine& eng, int channel) {
            for (int ix = 0; ix <= 66; ++ix) {
                float end = high ? eng.core->get_param_max(ix) : eng.core->get_param_min(ix);
                if (ix == 27)
                    end = high ? 1.0f : 0.0f;
                eng.core->set_param(ix, far ? (high ? 1e30f : -1e30f) : end, channel, -1, -1, false);
            }
        };
    };
    for (bool high : {true, false}) {
        SCOPED_TRACE(high ? "above" : "below");
        const std::vector<float> at_end = render_old_phrase(set_all(high, false));
        const std::vector<float> far = render_old_phrase(set_all(high, true));
        ASSERT_EQ(far.size(), at_end.size());
        size_t differ = 0;
        for (size_t i = 0; i < far.size(); ++i)
            differ += !(far[i] == at_end[i]);
        EXPECT_EQ(differ, 0u) << "of " << far.size() << " samples";
    }
}
