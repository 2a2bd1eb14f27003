// Phrases rendered through the engine, each against the same phrase as the engine
// rendered it before its inner loops were rearranged for speed (stored in tests/data):
// the two may differ by float rounding only. The horn section goes through the brass
// voices; the violin section's sul ponticello and harmonics modes go through the
// period synthesis of the default spectral voices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Channel.h"
#include "engine/RandTab.h"
#include "engine_phrase.h"
#include "instruments/InstrAltStrings.h"
#include "synthetic_horn.h"

namespace {
// Every kStep-th sample of the phrase's sum of both ears is kept.
constexpr size_t kStep = 8;

// A synthetic instrument as the loader makes it, in the registry of instruments for
// the life of the object.
template <class T>
struct RegisteredSynthetic
{
    std::unique_ptr<T> instr = std::make_unique<T>();
    size_t before = CSynthCore::_instrs.size();
    explicit RegisteredSynthetic(int spec)
    {
        std::unique_ptr<CInstrBase> built = build_synthetic_instrument(kSynthInstruments[spec]);
        static_cast<CInstrFileData&>(*instr) = std::move(static_cast<CInstrFileData&>(*built));
        instr->set_version(built->get_version());
        instr->set_name(kSynthInstruments[spec].name);
        instr->init_instr_runtime();
        CSynthCore::_instrs.push_back(instr.get());
    }
    ~RegisteredSynthetic() { CSynthCore::_instrs.resize(before); }
    RegisteredSynthetic(const RegisteredSynthetic&) = delete;
    RegisteredSynthetic& operator=(const RegisteredSynthetic&) = delete;
};

struct Phrase
{
    const char* file;   // in tests/data
    const char* instr;  // the instrument that the program's mode plays
    int bank_msb, program, players;  // players 0: the program's own number
    std::vector<PhraseEngine::Note> notes;
    double tail;
};

// Renders a phrase on channel 0 and keeps every kStep-th sample of it.
std::vector<float> render_phrase(const Phrase& p)
{
    // The process-wide state the phrase depends on, as a fresh process has it.
    _rand_tab_ix = 0;
    CSynthCore::_tuning_hz_target = 440.0f;
    CReverb::set_room_defaults();
    CReverb::update_virtual_dests();
    RegisteredHorn horn;
    RegisteredSynthetic<CInstrHarm> harmonics(3);
    RegisteredSynthetic<CInstrSulpont> sulpont(4);
    PhraseEngine eng(44100.0);
    eng.choose_program(p.bank_msb, p.program);
    const CChannelNew& ch = eng.core->channels[0]->chan_new;
    const CRefcntPtr<CPlayingMode>& mode = ch.program ? ch.program->playing_mode_at(ch.playing_mode_ix) : CRefcntPtr<CPlayingMode>();
    EXPECT_TRUE(mode && mode->instr && mode->instr->get_name() == p.instr) << p.instr;
    if (p.players > 0) {
        eng.core->set_param(55, static_cast<float>(p.players), 0, -1, -1, false);  // number of players
        eng.render(512);
    }
    const size_t start = eng.play(p.notes, p.tail);
    std::vector<float> kept;
    for (size_t i = start; i < eng.out.size(); i += kStep)
        kept.push_back(eng.out[i]);
    return kept;
}

const Phrase kPhrases[] = {
    // horns8
    {"horns8_phrase.f32", "hornb", 1, 6, 0, {{53, 0.0, 0.3, 100}, {57, 0.4, 0.75, 80}, {60, 0.7, 1.0, 110}, {48, 1.1, 1.5, 100}, {55, 1.1, 1.5, 90}}, 0.4},
    // Violin section, sul ponticello: a detached note, a legato line, a chord.
    {"violin_sulpont_phrase.f32", "violinsulpont", 6, 40, 4, {{62, 0.0, 0.4, 100}, {69, 0.6, 1.05, 90}, {67, 1.0, 1.45, 110}, {74, 1.4, 1.9, 80}, {55, 2.1, 2.6, 100}, {64, 2.1, 2.6, 90}}, 0.5},
    // Violin section, harmonics: the same kind of phrase.
    {"violin_harmonics_phrase.f32", "violinharmnat", 8, 40, 4, {{69, 0.0, 0.4, 100}, {76, 0.6, 1.05, 90}, {74, 1.0, 1.45, 110}, {81, 1.4, 1.9, 80}, {67, 2.1, 2.6, 100}, {72, 2.1, 2.6, 90}}, 0.5},
};
}  // namespace

TEST(RenderReference, PhrasesMatchTheStoredRenderingsToFloatRounding)
{
    for (const Phrase& p : kPhrases) {
        SCOPED_TRACE(p.file);
        const std::vector<float> now = render_phrase(p);
        ASSERT_GT(now.size(), 10000u);
        const std::string path = std::string(TALVEX_TEST_DATA_DIR) + "/" + p.file;
        // TALVEX_WRITE_REFERENCE=1 writes the references from this build instead.
        if (std::getenv("TALVEX_WRITE_REFERENCE")) {
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(now.data(), sizeof(float), now.size(), f);
            std::fclose(f);
            continue;
        }
        std::vector<float> ref(now.size() + 1);
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        ref.resize(std::fread(ref.data(), sizeof(float), ref.size(), f));
        std::fclose(f);
        ASSERT_EQ(ref.size(), now.size());
        double peak = 0.0, worst = 0.0;
        size_t at = 0;
        for (size_t i = 0; i < now.size(); ++i) {
            ASSERT_TRUE(std::isfinite(now[i])) << i;
            peak = std::max(peak, static_cast<double>(std::fabs(ref[i])));
            const double d = std::fabs(static_cast<double>(now[i]) - ref[i]);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        RecordProperty(std::string(p.file) + "_peak", std::to_string(peak));
        RecordProperty(std::string(p.file) + "_worst_difference", std::to_string(worst));
        EXPECT_GT(peak, 0.01);  // the phrase sounds
        EXPECT_LT(worst, 1e-5) << "at kept sample " << at;
    }
}
