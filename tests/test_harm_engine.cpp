#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine_phrase.h"
#include "instruments/InstrAltStrings.h"
#include "sounding_voices.h"
#include "synthetic_horn.h"
#include "synthetic/SynthInstruments.h"

namespace {
// The synthetic harmonics instrument as the loader makes it: a harmonics family.
std::unique_ptr<CInstrHarm> synthetic_harmonics()
{
    std::unique_ptr<CInstrBase> built = build_synthetic_instrument(kSynthInstruments[3]);
    auto h = std::make_unique<CInstrHarm>();
    static_cast<CInstrFileData&>(*h) = std::move(static_cast<CInstrFileData&>(*built));
    h->set_version(built->get_version());
    h->set_name("violinharmnat");
    h->init_instr_runtime();
    EXPECT_EQ(h->type2_notes, (std::vector<int16_t>{67, 81}));
    EXPECT_EQ(h->all_notes, (std::vector<int16_t>{67, 74, 81, 88}));
    return h;
}

struct HarmEngine
{
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    std::vector<float> out;

    explicit HarmEngine(double fs)
    {
        core->update_instr_ptrs();
        core->set_fs(fs);
    }

    void midi(int status, int d1, int d2)
    {
        signed char m[3] = {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)};
        core->process_event(m, 0, 0, nullptr);
    }

    // Renders n samples, keeping the sum of both ears.
    void render(int n)
    {
        while (n > 0) {
            const int k = std::min(n, 512);
            std::vector<float> l(k, 0.0f), r(k, 0.0f);
            float* outs[2] = {l.data(), r.data()};
            ASSERT_TRUE(core->process(outs, k, 2, false, 0.0));
            for (int i = 0; i < k; ++i)
                out.push_back(l[i] + r[i]);
            n -= k;
        }
    }
};

struct PhraseNote
{
    int note;
    double on, off;  // seconds from the start of the phrase
};

// Plays the notes (in order of their note-on and note-off times) and renders 1.2 s
// after the last; returns where the phrase starts in the output.
size_t play(HarmEngine& eng, const PhraseNote* notes, int count, double fs)
{
    struct Ev
    {
        double t;
        int order, status, note;
    };
    std::vector<Ev> evs;
    for (int i = 0; i < count; ++i) {
        evs.push_back({notes[i].on, 2 * i, 0x90, notes[i].note});
        evs.push_back({notes[i].off, 2 * i + 1, 0x80, notes[i].note});
    }
    std::sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.t < b.t || (a.t == b.t && a.order < b.order); });
    const size_t start = eng.out.size();
    for (const Ev& e : evs) {
        const size_t at = start + static_cast<size_t>(e.t * fs);
        if (at > eng.out.size())
            eng.render(static_cast<int>(at - eng.out.size()));
        eng.midi(e.status, e.note, e.status == 0x90 ? 100 : 0);
    }
    eng.render(static_cast<int>(1.2 * fs));
    return start;
}

void nrpn(HarmEngine& eng, int msb, int lsb, int data_msb, int data_lsb)
{
    eng.midi(0xB0, 99, msb);
    eng.midi(0xB0, 98, lsb);
    eng.midi(0xB0, 6, data_msb);
    eng.midi(0xB0, 38, data_lsb);
}

// Channel 0 plays the violin program in the mode of bank MSB bank, which plays instr.
void choose_violin_mode(HarmEngine& eng, CInstr* instr, int bank)
{
    // A fresh channel blocks program changes: unblock channel 0 by NRPN 104.
    nrpn(eng, 0, 104, 0, 0);
    eng.midi(0xB0, 0, bank);
    eng.midi(0xB0, 32, 0);
    eng.midi(0xC0, 40, 0);
    eng.render(512);
    CChannelNew& ch = eng.core->channels[0]->chan_new;
    ASSERT_TRUE(ch.program);
    EXPECT_EQ(ch.program->name, "violin");
    const CRefcntPtr<CPlayingMode>& mode = ch.program->playing_mode_at(ch.playing_mode_ix);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->instr, instr);
}

// The violin in its harmonics mode.
void choose_violin(HarmEngine& eng, CInstr* instr)
{
    choose_violin_mode(eng, instr, 8);
}

double peak(const std::vector<float>& x, size_t a, size_t b)
{
    double p = 0.0;
    for (size_t i = a; i < b; ++i)
        p = std::max(p, static_cast<double>(std::fabs(x[i])));
    return p;
}

bool all_finite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// The harmonics instrument in the registry for the life of the scope.
struct RegisteredHarmonics
{
    std::unique_ptr<CInstrHarm> harm = synthetic_harmonics();
    size_t before = CSynthCore::_instrs.size();
    RegisteredHarmonics() { CSynthCore::_instrs.push_back(harm.get()); }
    ~RegisteredHarmonics() { CSynthCore::_instrs.resize(before); }
};

void play_harmonics_phrase(int players)
{
    std::unique_ptr<CInstrHarm> harm = synthetic_harmonics();
    const size_t before = CSynthCore::_instrs.size();
    CSynthCore::_instrs.push_back(harm.get());
    // One player: within 10 cents of the played pitch. A section's players are detuned
    // against each other by up to 20 cents: the peak of their sum lies within 30.
    const double cents = players == 1 ? 10.0 : 30.0;
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        HarmEngine eng(fs);
        choose_violin(eng, harm.get());
        CChannelNew& ch = eng.core->channels[0]->chan_new;
        eng.core->set_param(55, static_cast<float>(players), 0, -1, -1, false);
        ASSERT_EQ(static_cast<int>(ch.program->params[55 - 47]), players);

        // Detached notes, then a legato line (each note overlapping the next by 50 ms).
        const PhraseNote notes[] = {{69, 0.0, 0.8}, {76, 2.0, 2.8}, {72, 4.0, 5.05}, {74, 5.0, 6.05}, {71, 6.0, 6.8}};
        const size_t start = play(eng, notes, 5, fs);
        for (int i = 0; i < 5; ++i) {
            const PhraseNote& n = notes[i];
            const size_t a = start + static_cast<size_t>((n.on + 0.3) * fs);
            const size_t b = start + static_cast<size_t>((std::min(n.off, i < 4 ? notes[i + 1].on : n.off) - 0.05) * fs);
            const double expect = 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
            const double f = spectral_peak(eng.out, a, b, fs, expect);
            ASSERT_GT(f, 0.0) << fs << " " << n.note;
            EXPECT_LT(std::fabs(1200.0 * std::log2(f / expect)), cents) << fs << " " << n.note << " " << f;
            EXPECT_GT(rms(eng.out, a, b), 1e-3) << fs << " " << n.note;
        }
        // Silence once each release (0.4 s) is over, before the next note.
        for (double off : {0.8, 2.8, 6.8})
            EXPECT_LT(rms(eng.out, start + static_cast<size_t>((off + 0.7) * fs), start + static_cast<size_t>((off + 1.1) * fs)), 1e-6)
                << fs << " " << off;

        // A chord: sound while it is held, silence after its release.
        const PhraseNote chord[] = {{69, 0.0, 0.8}, {73, 0.0, 0.8}, {76, 0.01, 0.8}};
        const size_t c0 = play(eng, chord, 3, fs);
        EXPECT_GT(rms(eng.out, c0 + static_cast<size_t>(0.3 * fs), c0 + static_cast<size_t>(0.75 * fs)), 1e-3) << fs;
        EXPECT_LT(rms(eng.out, c0 + static_cast<size_t>(1.5 * fs), c0 + static_cast<size_t>(1.9 * fs)), 1e-6) << fs;
    }
    CSynthCore::_instrs.resize(before);
}
}  // namespace

TEST(HarmonicsEngine, OnePlayerPhraseAtItsPitchesThenSilence)
{
    play_harmonics_phrase(1);
}

// Two voices of a few partials a step apart would beat wherever they sound together: a
// slurred note plays on in the voice of the note before it, which ends at the join, at
// its own level from its first period; in a section each player does so, a later player
// holding its note until it moves.
TEST(HarmonicsEngine, ASlurPlaysOnInOneVoicePerPlayer)
{
    RegisteredHarmonics h;
    for (double fs : {44100.0, 96000.0}) {
        for (int players : {1, 16}) {
            HarmEngine eng(fs);
            choose_violin(eng, h.harm.get());
            eng.core->set_param(55, static_cast<float>(players), 0, -1, -1, false);
            // The room's mirrored images at their floor: images of the earlier note
            // would beat against the later one.
            nrpn(eng, 16, 21, 0, 0);
            const size_t start = eng.out.size();
            auto at = [&](double t) { return start + static_cast<size_t>(t * fs); };
            auto render_to = [&](double t) { eng.render(static_cast<int>(at(t) - eng.out.size())); };
            // Slurred: 72 to 74 overlapping by 20 ms.
            eng.midi(0x90, 72, 100);
            render_to(1.0);
            eng.midi(0x90, 74, 100);
            render_to(1.02);
            eng.midi(0x80, 72, 0);
            render_to(1.04);
            if (players == 1) {
                EXPECT_EQ(sounding(*eng.core).voices, 1) << fs;
                EXPECT_EQ(sounding(*eng.core, 74).voices, 1) << fs;
            }
            // Once the section's spread starts are over, each player sounds once, on the
            // new note, none of them releasing.
            render_to(1.3);
            const Sounding s = sounding(*eng.core);
            EXPECT_EQ(s.voices, players) << fs << " " << players;
            EXPECT_EQ(sounding(*eng.core, 74).voices, players) << fs << " " << players;
            EXPECT_EQ(s.releasing, 0) << fs << " " << players;
            render_to(1.8);
            if (players == 1) {
                // No window of the join falls below the quieter note or rises above the louder.
                const JoinLevels l = join_levels(eng.out, at(0.6), at(0.95), at(1.3), at(1.75), fs);
                EXPECT_GT(l.join_lo, l.held_lo - 1.0) << fs;
                EXPECT_LT(l.join_hi, l.held_hi + 1.0) << fs;
                std::cout << "[ join ] " << fs << ": " << l.held_lo << " .. " << l.held_hi << " dB, join "
                          << l.join_lo << " .. " << l.join_hi << "\n";
            }
        }
    }
}

TEST(HarmonicsEngine, SectionOfSixteenPlayers)
{
    play_harmonics_phrase(16);
}

namespace {
// The cellos' harmonics section (8 players) on a slurred line, notes 1 s apart and each
// note-off 20 ms after the next note-on, through the engine with the room's images at
// their floor; `solo` >= 0 keeps only that player audible (the other players' taps
// silent), which leaves every voice as it was. The sum of both ears from the line's start.
std::vector<float> cellos_line(double fs, const std::vector<PhraseEngine::Note>& line, int solo)
{
    reset_process_state();
    PhraseEngine eng(fs);
    ProgramValuesScope keep(*eng.core);
    eng.choose_program(8, 3);
    eng.nrpn(16, 21, 0, 0);
    eng.render(512);
    CInstrProgram& program = *eng.core->channels[0]->chan_new.program;
    EXPECT_EQ(program.name, "cellos");
    EXPECT_EQ(static_cast<int>(program.params[55 - 47]), 8);
    for (int i = 0; solo >= 0 && i < CInstrProgram::kNumPlayers; ++i) {
        if (i == solo)
            continue;
        std::fill(std::begin(program.players[i].gain_l), std::end(program.players[i].gain_l), 0.0f);
        std::fill(std::begin(program.players[i].gain_r), std::end(program.players[i].gain_r), 0.0f);
    }
    const size_t start = eng.play(line, 1.0);
    return std::vector<float>(eng.out.begin() + static_cast<std::ptrdiff_t>(start), eng.out.end());
}
}  // namespace

// A harmonics section at a slur: each player plays its join on in one voice at its
// own time, its own level through the join within 1 dB of its level on the held notes
// around it (0.6 s of each, outside the 50 ms before to 150 ms after the join), steps
// up and down and an octave. (The section's sum is another matter: while its players
// are split between the two notes they beat, and the room's delays leave their
// relative phases new at each join.)
TEST(HarmonicsEngine, EachPlayerOfASectionKeepsItsLevelThroughItsJoins)
{
    RegisteredSynthetic<CInstrHarm> cellos(24);
    ASSERT_EQ(cellos.instr->get_name(), "celloharmnat");
    const int notes[] = {55, 56, 55, 58, 55, 67, 55};
    std::vector<PhraseEngine::Note> line;
    double t = 0.0;
    for (size_t k = 0; k < std::size(notes); ++k) {
        const double len = k == 0 ? 1.5 : 1.0;
        line.push_back({notes[k], t, t + len + (k + 1 < std::size(notes) ? 0.02 : 0.0), 80});
        t += len;
    }
    for (double fs : {44100.0, 96000.0}) {
        const std::vector<float> whole = cellos_line(fs, line, -1);
        std::vector<double> sum(whole.size(), 0.0);
        double worst = 0.0;
        for (int p = 0; p < 8; ++p) {
            const std::vector<float> x = cellos_line(fs, line, p);
            ASSERT_EQ(x.size(), whole.size());
            for (size_t i = 0; i < x.size(); ++i)
                sum[i] += x[i];
            auto at = [&](double secs) { return static_cast<size_t>(secs * fs); };
            for (size_t k = 1; k < line.size(); ++k) {
                const double join = line[k].on;
                std::vector<double> held = window_db(x, at(join - 0.65), at(join - 0.04), fs);
                const std::vector<double> after = window_db(x, at(join + 0.16), at(join + 0.77), fs);
                held.insert(held.end(), after.begin(), after.end());
                const std::vector<double> j = window_db(x, at(join - 0.05), at(join + 0.16), fs);
                const double hi = *std::max_element(held.begin(), held.end());
                const double lo = *std::min_element(held.begin(), held.end());
                const double rise = *std::max_element(j.begin(), j.end()) - hi;
                const double fall = lo - *std::min_element(j.begin(), j.end());
                worst = std::max({worst, rise, fall});
                EXPECT_LT(rise, 1.0) << fs << " player " << p << ", " << line[k - 1].note << " to " << line[k].note;
                EXPECT_LT(fall, 1.0) << fs << " player " << p << ", " << line[k - 1].note << " to " << line[k].note;
            }
        }
        // The players alone add up to the section: silencing the others' taps changed
        // nothing of what each player plays.
        double diff = 0.0, peak_whole = 0.0;
        for (size_t i = 0; i < whole.size(); ++i) {
            diff = std::max(diff, std::fabs(sum[i] - whole[i]));
            peak_whole = std::max(peak_whole, static_cast<double>(std::fabs(whole[i])));
        }
        EXPECT_GT(peak_whole, 0.01) << fs;
        EXPECT_LT(diff, 1e-5 * peak_whole) << fs;
        std::cout << "[ players ] " << fs << " Hz: a player's join at most " << worst << " dB outside its held level\n";
    }
}

TEST(OutputSafety, MidiHoldsTheGainToItsRange)
{
    RegisteredHarmonics reg;
    const double fs = 44100.0;
    HarmEngine eng(fs);
    choose_violin(eng, reg.harm.get());
    CChannelNew& ch = eng.core->channels[0]->chan_new;
    auto gain = [&]() { return ch.program->playing_mode_at(ch.playing_mode_ix)->params[0]; };
    const PhraseNote note[] = {{69, 0.0, 0.6}};
    size_t a = play(eng, note, 1, fs);
    const double quiet = peak(eng.out, a, eng.out.size());
    ASSERT_GT(quiet, 1e-3);

    // NRPN 0/0 (the gain, native) with data 127/127 asks for +128 dB: it gets +18.
    // (The violin delays its controllers for expression: they take effect in time.)
    nrpn(eng, 0, 0, 127, 127);
    eng.render(static_cast<int>(1.2 * fs));
    EXPECT_EQ(gain(), 18.0f);
    a = play(eng, note, 1, fs);
    const double loud = peak(eng.out, a, eng.out.size());
    EXPECT_GT(loud, quiet * 4.0);
    EXPECT_LT(loud, quiet * 16.0);  // 18 dB is 7.9 times
    EXPECT_TRUE(all_finite(eng.out));

    // A normalised request beyond 1 (NRPN with request mode 1, or through the engine)
    // is the top of the range, not a silenced channel.
    struct Case
    {
        int id;
        float x;
        float expect;
    } cases[] = {{0, 127.99f, 18.0f}, {0, 1.5f, 18.0f}, {0, -3.0f, -100.0f}, {67, 2.0f, 127.0f}};
    for (const Case& c : cases) {
        eng.core->set_param(c.id | kNormalisedFlag, c.x, 0, -1, -1, false);
        EXPECT_EQ(eng.core->get_param(c.id, 0, -1, -1), c.expect) << c.id << " " << c.x;
    }
    eng.core->set_param(0, 0.0f, 0, -1, -1, false);
    eng.core->set_param(67, 90.0f, 0, -1, -1, false);
    nrpn(eng, 0x10, 0, 127, 127);  // number 0x800: request mode 1
    eng.render(static_cast<int>(1.2 * fs));
    EXPECT_EQ(gain(), 18.0f);
    a = play(eng, note, 1, fs);
    const double top = peak(eng.out, a, eng.out.size());
    EXPECT_GT(top, quiet * 4.0);
    EXPECT_LT(top, quiet * 16.0);

    // A native request from the control panel keeps its value.
    eng.core->set_param(0, 30.0f, 0, -1, -1, true);
    EXPECT_EQ(gain(), 30.0f);
}

TEST(OutputSafety, NonFiniteInstrumentDataEndsTheVoiceInSilence)
{
    struct Case
    {
        const char* what;
        void (*spoil)(CInstrHarm&);
    } cases[] = {
        {"level", [](CInstrHarm& h) { h.level_db = std::numeric_limits<float>::quiet_NaN(); }},
        {"codebook gain",
         [](CInstrHarm& h) {
             for (auto& cb : h.codebooks)
                 if (cb)
                     cb->gain = cb->gain_step = std::numeric_limits<float>::quiet_NaN();
         }},
    };
    for (const Case& c : cases) {
        RegisteredHarmonics reg;
        c.spoil(*reg.harm);
        const double fs = 44100.0;
        HarmEngine eng(fs);
        choose_violin(eng, reg.harm.get());
        CChannelNew& ch = eng.core->channels[0]->chan_new;
        const size_t a = eng.out.size();
        eng.midi(0x90, 69, 100);
        eng.render(static_cast<int>(0.5 * fs));
        // Still held, but the voice has ended unheard.
        EXPECT_TRUE(ch.voices.empty()) << c.what;
        EXPECT_TRUE(all_finite(eng.out)) << c.what;
        EXPECT_EQ(peak(eng.out, a, eng.out.size()), 0.0) << c.what;
        eng.midi(0x80, 69, 0);
        eng.render(static_cast<int>(0.5 * fs));
        EXPECT_TRUE(all_finite(eng.out)) << c.what;
    }
}

TEST(OutputSafety, TheOutputPassSilencesSamplesThatAreNotFinite)
{
    HarmEngine eng(44100.0);
    CReverb& r = eng.core->reverb;
    const int at = (r.read_pos + 10) & r.ring_mask;
    r.ring_l[at] = std::numeric_limits<float>::quiet_NaN();
    r.ring_r[at] = std::numeric_limits<float>::infinity();
    r.ring_l[(at + 1) & r.ring_mask] = 0.25f;
    eng.render(512);
    ASSERT_EQ(eng.out.size(), 512u);
    EXPECT_TRUE(all_finite(eng.out));
    EXPECT_EQ(eng.out[10], 0.0f);
    EXPECT_EQ(eng.out[11], 0.25f);  // finite samples pass unchanged
}

TEST(OutputSafety, DescriptorsOfAnEmptyCodebookSlotDecodeAsSilence)
{
    // A slot that a record of unknown type left empty, named by every descriptor.
    RegisteredHarmonics reg;
    const int16_t empty = static_cast<int16_t>(reg.harm->codebooks.size());
    reg.harm->codebooks.emplace_back();
    for (auto& d : reg.harm->note_descs)
        d->sustain_cb = d->attack_cb = d->release_cb = empty;
    const double fs = 44100.0;
    HarmEngine eng(fs);
    choose_violin(eng, reg.harm.get());
    const PhraseNote note[] = {{69, 0.0, 0.6}};
    const size_t a = play(eng, note, 1, fs);
    EXPECT_TRUE(all_finite(eng.out));
    EXPECT_EQ(peak(eng.out, a, eng.out.size()), 0.0);
}

namespace {
// The synthetic pizzicato violin as the loader makes it, in the registry for the life
// of the scope.
struct RegisteredPizzicato
{
    std::unique_ptr<CInstrPizz> pizz = std::make_unique<CInstrPizz>();
    size_t before = CSynthCore::_instrs.size();
    RegisteredPizzicato()
    {
        std::unique_ptr<CInstrBase> built = build_synthetic_instrument(kSynthInstruments[1]);
        static_cast<CInstrFileData&>(*pizz) = std::move(static_cast<CInstrFileData&>(*built));
        pizz->set_version(built->get_version());
        pizz->set_name("violinpizz");
        pizz->init_instr_runtime();
        CSynthCore::_instrs.push_back(pizz.get());
    }
    ~RegisteredPizzicato() { CSynthCore::_instrs.resize(before); }
};

void play_pizzicato_phrase(int players)
{
    RegisteredPizzicato reg;
    // Every note takes a run of takes, two notes have release sounds.
    EXPECT_EQ(reg.pizz->repeat_descs.size(), 4u);
    EXPECT_EQ(reg.pizz->release_descs.size(), 2u);
    // One player: within 10 cents of the played pitch. The pizzicato mode detunes a
    // section's players by up to 30 cents either way, and their random levels and
    // starts move the peak of the sum further: within 75 cents, still far from the
    // neighbouring notes.
    const double cents = players == 1 ? 10.0 : 75.0;
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        HarmEngine eng(fs);
        choose_violin_mode(eng, reg.pizz.get(), 2);
        CChannelNew& ch = eng.core->channels[0]->chan_new;
        eng.core->set_param(55, static_cast<float>(players), 0, -1, -1, false);
        ASSERT_EQ(static_cast<int>(ch.program->params[55 - 47]), players);

        // Detached notes (a repeated one among them), then a legato line (each note
        // overlapping the next by 50 ms): every note is plucked at its start.
        const PhraseNote notes[] = {{69, 0.0, 0.3}, {69, 1.5, 1.8}, {76, 3.0, 3.3}, {62, 4.5, 4.8},
                                    {72, 6.0, 6.55}, {74, 6.5, 7.05}, {71, 7.0, 7.5}};
        const int count = static_cast<int>(std::size(notes));
        const size_t start = play(eng, notes, count, fs);
        for (int i = 0; i < count; ++i) {
            const PhraseNote& n = notes[i];
            // The pluck: its first 60 ms; a section's players, spread over 90 ms and
            // detuned, once all have started.
            const size_t a = start + static_cast<size_t>((n.on + (players == 1 ? 0.005 : 0.1)) * fs);
            const size_t b = start + static_cast<size_t>((n.on + (players == 1 ? 0.065 : 0.3)) * fs);
            const double expect = 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
            const double f = spectral_peak(eng.out, a, b, fs, expect);
            ASSERT_GT(f, 0.0) << fs << " " << n.note;
            EXPECT_LT(std::fabs(1200.0 * std::log2(f / expect)), cents) << fs << " " << n.note << " " << f;
            EXPECT_GT(rms(eng.out, start + static_cast<size_t>(n.on * fs), start + static_cast<size_t>((n.on + 0.05) * fs)),
                      1e-3)
                << fs << " " << n.note;
        }
        // Silence after each detached note has died away, before the next.
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(rms(eng.out, start + static_cast<size_t>((notes[i].on + 1.0) * fs),
                          start + static_cast<size_t>((notes[i].on + 1.45) * fs)),
                      1e-6)
                << fs << " " << i;
        EXPECT_LT(rms(eng.out, eng.out.size() - static_cast<size_t>(0.3 * fs), eng.out.size()), 1e-6) << fs;

        // A chord: sound at its start, silence after.
        const PhraseNote chord[] = {{69, 0.0, 0.8}, {73, 0.0, 0.8}, {76, 0.01, 0.8}};
        const size_t c0 = play(eng, chord, 3, fs);
        EXPECT_GT(rms(eng.out, c0, c0 + static_cast<size_t>(0.05 * fs)), 1e-3) << fs;
        EXPECT_LT(rms(eng.out, c0 + static_cast<size_t>(1.5 * fs), c0 + static_cast<size_t>(1.9 * fs)), 1e-6) << fs;
        EXPECT_TRUE(all_finite(eng.out)) << fs;
    }
}
}  // namespace

TEST(PizzicatoEngine, OnePlayerPhraseAtItsPitchesThenSilence)
{
    play_pizzicato_phrase(1);
}

TEST(PizzicatoEngine, SectionOfSixteenPlayers)
{
    play_pizzicato_phrase(16);
}
