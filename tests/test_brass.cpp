#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "engine_phrase.h"
#include "instruments/InstrBrass.h"
#include "instruments/Pitch2Freq.h"
#include "synthetic/SynthInstruments.h"

namespace {
struct DescSpec
{
    int note;
    int32_t attributes;
    int type = 1;
    bool disabled = false;
};

// A brass instrument of hand-made descriptors (frames 0..99) played by channel 0 of an
// engine in a mode without mute, at channel level 0.
struct BrassRig
{
    CInstrBrass brass;
    CPlayingMode mode;
    CInstrProgram program;
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    CChannelNew& ch = core->channels[0]->chan_new;

    explicit BrassRig(const std::vector<DescSpec>& descs)
    {
        for (const DescSpec& s : descs) {
            auto d = std::make_unique<CNoteDescNew>();
            d->first_frm = 0;
            d->attack_end_frm = 9;
            d->last_sus_frm = 79;
            d->last_frm = 99;
            d->release_frm = 80;
            d->note = static_cast<int16_t>(s.note);
            d->type = s.type;
            d->attributes = s.attributes;
            d->disabled = s.disabled ? 1 : 0;
            d->brass_params.assign(6, -std::numeric_limits<float>::infinity());
            brass.note_descs.push_back(std::move(d));
        }
        brass.init_instr_runtime();
        mode.instr = &brass;
        program.playing_modes.push_back(CRefcntPtr<CPlayingMode>(&mode));
        ch.program = CRefcntPtr<CInstrProgram>(&program);
        ch.playing_mode_ix = 0;
        ch.level = 0.0f;
    }

    // A single-player note event of connection kind `kind` started `ratio` seconds after
    // its partner's start; its slots after the choice.
    CNoteOnEventNew ev;
    const CNoteOnEventNew& choose(int note, int kind, int interval, float ratio, int velocity)
    {
        ev = CNoteOnEventNew();
        ev.note = static_cast<int16_t>(note);
        ev.transition_kind = static_cast<uint8_t>(kind);
        ev.interval = static_cast<int16_t>(interval);
        ev.nm_new.start_ratio = ratio;
        ev.velocity = static_cast<int8_t>(velocity);
        ev.head = &ev;
        brass.transition_select(&ch, &ev, ch.note_ons.end());
        return ev;
    }
    // A kind-A slur to `to` that follows the note it leaves (`from`, at frames 0..99) at
    // frames 50..99, with a voice taking over legato from `partner`; the voice after its
    // first step.
    CVoiceBrass* lead_in_take_over(int from, int to, CNoteOnEventNew& partner)
    {
        CNoteDescNew& slur = *brass.note_descs[1];
        slur.first_frm = 50;
        slur.attack_end_frm = 59;
        slur.release_frm = -1;
        brass.init_instr_runtime();
        partner.note = static_cast<int16_t>(from);
        choose(to, 3, to - from, 0.5f, 100);
        if (ev.desc_slots[0] != 1)
            return nullptr;
        ev.partner = &partner;
        ev.partner_kind = 1;
        ev.length_open = 1;
        auto* v = static_cast<CVoiceBrass*>(brass.get_voice());
        taken.push_back(v);
        v->init(&ch, &brass, 44100.0, 256);
        v->note_event = &ev;
        ev.voice = v;
        ev.voice_msg_type = 2;
        brass.note_state_machine(v);
        return v;
    }
    // A voice set up for the chosen event at its start.
    std::vector<CVoiceNew*> taken;
    CVoiceBrass* voice_for_choice()
    {
        auto* v = static_cast<CVoiceBrass*>(brass.get_voice());
        taken.push_back(v);
        v->init(&ch, &brass, 44100.0, 256);
        v->note_event = &ev;
        ev.voice = v;
        ev.voice_msg_type = 1;
        v->samp_pos = static_cast<int32_t>(ev.time);
        brass.note_state_machine(v);
        return v;
    }
    ~BrassRig()
    {
        for (CVoiceNew* v : taken)
            brass.free_voice(v);
    }
    // A held note event of the channel's program queued on the channel (the channel
    // frees it).
    CNoteOnEventNew* queue(int note, uint32_t time)
    {
        auto* e = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
        e->note = static_cast<int16_t>(note);
        e->velocity = 100;
        e->time = time;
        e->length_open = 1;
        e->open_for_connect = 1;
        e->connected = 1;
        e->program = ch.program;
        e->playing_mode_ix = 0;
        e->head = e;
        e->active_players = 1;
        e->player_mask = 1;
        ch.note_ons.push_back(e);
        return e;
    }
    CTalQueue<CNoteOnEventNew*>::iterator position(const CNoteOnEventNew* e)
    {
        auto it = ch.note_ons.begin();
        while (it != ch.note_ons.end() && *it != e)
            ++it;
        return it;
    }
    int note_of(int slot) const
    {
        const CNoteDescNew* d = brass.desc_at(ev.desc_slots[slot]);
        return d ? d->note : -1;
    }
};

constexpr int32_t kBody = 0x80, kQuick = 0x40000, kAccent = 0x800000, kA = 0x1000000, kB = 0x2000000, kRip = 0x8000000;

std::vector<int16_t> list_descs(const std::vector<SlurCriteria>& l)
{
    std::vector<int16_t> r;
    for (const SlurCriteria& s : l)
        r.push_back(s.prev_desc_ix);
    return r;
}
}  // namespace

TEST(Brass, DescriptorListsByFirstMatchingBit)
{
    BrassRig rig({{60, kBody | kA},
                  {62, kA | 0x10},
                  {64, 0},
                  {65, kQuick},
                  {67, kBody, 1, true},
                  {55, kRip},
                  {57, 0x2000},
                  {59, 0, 2},
                  {58, kB}});
    const CInstrBrass& b = rig.brass;
    EXPECT_EQ(b.body_descs, (std::vector<int16_t>{0}));
    EXPECT_EQ(list_descs(b.slur_list_a), (std::vector<int16_t>{1}));
    EXPECT_EQ(list_descs(b.trill_slur_list), (std::vector<int16_t>{1}));
    EXPECT_EQ(list_descs(b.slur_list), (std::vector<int16_t>{2}));
    EXPECT_EQ(list_descs(b.rip_slur_list), (std::vector<int16_t>{5}));
    EXPECT_EQ(list_descs(b.slur_list_b), (std::vector<int16_t>{8}));
    EXPECT_EQ(b.quick_descs, (std::vector<int16_t>{3}));
    EXPECT_EQ(b.quick_range[0], 65);
    EXPECT_EQ(b.quick_range[1], 65);
    EXPECT_EQ(b.unused1_descs, (std::vector<int16_t>{6}));
    // No accent recordings: a range no note satisfies.
    EXPECT_TRUE(b.accent_descs.empty());
    EXPECT_EQ(b.accent_range[0], 32767);
    EXPECT_EQ(b.accent_range[1], -32768);
    // A slur measures its interval from the descriptor before it.
    EXPECT_FLOAT_EQ(b.slur_list[0].interval_shape, CInstrBrass::interval_shape(2));
    EXPECT_FLOAT_EQ(b.slur_list[0].pitch_oct, 4.0f / 12.0f);
    EXPECT_EQ(b.boost_cuts.size(), 3u);
}

TEST(Brass, BrassParametersCompleted)
{
    BrassRig rig({{60, kBody}, {62, kB}, {64, 0x4000000}});
    rig.brass.note_descs[1]->brass_params[3] = 0.5f;
    rig.brass.init_instr_runtime();
    const CInstrBrass& b = rig.brass;
    const float f0 = b.note_descs[0]->f0;
    ASSERT_GT(f0, 0.0f);
    EXPECT_FLOAT_EQ(b.brass_param(0, CInstrBrass::kLoopSecs), 80.0f / f0);
    EXPECT_FLOAT_EQ(b.brass_param(1, CInstrBrass::kLoopSecs), 0.5f);
    EXPECT_FLOAT_EQ(b.brass_param(0, CInstrBrass::kEnvDb), 0.0f);
    EXPECT_FLOAT_EQ(b.brass_param(2, CInstrBrass::kEnvDb), -2.0f);
    EXPECT_FLOAT_EQ(b.brass_param(0, CInstrBrass::kAttackSpeed), 0.75f);
    EXPECT_FLOAT_EQ(b.brass_param(0, CInstrBrass::kSustainSpeed), 0.02f);
    EXPECT_FLOAT_EQ(b.brass_param(0, CInstrBrass::kGainDb), 0.0f);
    // The file's values stay as read.
    EXPECT_TRUE(std::isinf(b.note_descs[0]->brass_params[3]));
    // An index beyond the descriptors reads 0.
    EXPECT_EQ(b.brass_param(99, CInstrBrass::kLoopSecs), 0.0f);
}

TEST(Brass, WorkedValues)
{
    EXPECT_FLOAT_EQ(CInstrBrass::interval_shape(0), 0.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::interval_shape(19), 1.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::interval_shape(40), 1.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::interval_shape(-40), -1.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::interval_shape(-7), -CInstrBrass::interval_shape(7));
    // Cross-fade weights by the time from the partner's start.
    EXPECT_FLOAT_EQ(CInstrBrass::start_weight(0.15f), 1.0f);
    EXPECT_NEAR(CInstrBrass::start_weight(0.225f), 0.5f, 1e-5);
    EXPECT_FLOAT_EQ(CInstrBrass::start_weight(0.3f), 0.0f);
    // Slur level trims.
    EXPECT_NEAR(CInstrBrass::interval_trim_db(5, 3), -4.0f * 2.0f / 6.0f, 1e-6);
    EXPECT_FLOAT_EQ(CInstrBrass::interval_trim_db(9, 3), -4.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::interval_trim_db(20, 3), -4.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::interval_trim_db(-5, 3), 0.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::interval_trim_db(5, 0), 0.0f);
    // The level before the envelopes.
    EXPECT_FLOAT_EQ(CInstrBrass::expression_level_db(1.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::expression_level_db(0.0f, 0.0f), -238.0f);
    // Brightness: no cut at full level, 200 Hz at -50 dB and below.
    const CInstrBrass::Shape open = CInstrBrass::brightness_lowpass(0.0f, 44100.0);
    EXPECT_FLOAT_EQ(open.centre, 22050.0f);
    EXPECT_FLOAT_EQ(open.width, 22050.0f - 2731.25f);
    EXPECT_FLOAT_EQ(open.gain, 1.0f);
    const CInstrBrass::Shape dark = CInstrBrass::brightness_lowpass(-60.0f, 44100.0);
    EXPECT_FLOAT_EQ(dark.centre, 1800.0f);
    EXPECT_FLOAT_EQ(dark.width, 1600.0f);
    EXPECT_FLOAT_EQ(dark.gain, 0.0f);
    // "boost cut ix": nearest record, halves downward; none outside the three records.
    const float ix_in[] = {-1.0f, 0.0f, 1.0f, 1.5f, 2.0f, 2.4f, 2.6f, 3.0f, 40000.0f, -0.4f};
    const int ix_out[] = {-1, 0, 1, 1, 2, 2, -1, -1, -1, 0};
    for (size_t i = 0; i < sizeof(ix_in) / sizeof(ix_in[0]); ++i)
        EXPECT_EQ(CInstrBrass::boost_cut_index(ix_in[i]), ix_out[i]) << ix_in[i];
    EXPECT_EQ(CInstrBrass::boost_cut_index(std::numeric_limits<float>::quiet_NaN()), -1);
    // A released slur completes first: a fifth 0.185 s (0.2 s with a rip at most 0.25 s).
    EXPECT_NEAR(CInstrBrass::slur_completion_secs(7, false), 0.185f, 1e-6);
    EXPECT_NEAR(CInstrBrass::slur_completion_secs(20, true), 0.25f, 1e-6);
    EXPECT_LT(CInstrBrass::slur_completion_secs(2, false), 0.125f);
    // A 4-semitone slur played over 2 follows half its pitch curve.
    EXPECT_FLOAT_EQ(CInstrBrass::slur_pitch_follow(2, 4), 0.5f);
    EXPECT_FLOAT_EQ(CInstrBrass::slur_pitch_follow(6, 4), 1.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::slur_pitch_follow(-2, 4), 1.0f);
    EXPECT_FLOAT_EQ(CInstrBrass::slur_pitch_follow(2, 0), 1.0f);
    // Trill steps.
    EXPECT_NEAR(CInstrBrass::trill_period_secs(1.0f), 0.056f, 1e-6);
    EXPECT_NEAR(CInstrBrass::trill_period_secs(0.5f), 0.123f, 1e-6);
}

TEST(Brass, BodyBelowBeforeBodyAbove)
{
    BrassRig rig({{61, kBody}, {59, kBody}, {72, kBody}});
    rig.choose(60, 0, 0, FLT_MAX, 64);
    EXPECT_EQ(rig.ev.desc_ix, 1);
    EXPECT_EQ(rig.note_of(4), 59);
    EXPECT_EQ(rig.ev.desc_slots[0], -1);
    EXPECT_EQ(rig.ev.nm_new.cand_group_count, 2);
}

TEST(Brass, SlurredNoteBetweenTwoBodiesCrossFadesIntoItsSlursOwn)
{
    // Bodies at 60 and 62, a slur into each (each after the body of the note it leaves);
    // note 61 lies as near both. Detached, the body below comes first; slurred from 57
    // (a step of 4) the slur into 62 fits best, and so does its own body. Where the
    // slur's body is not as near as the nearest, the nearest stays first.
    const std::vector<DescSpec> d = {{60, kBody}, {62, kBody}, {58, kBody}, {62, 0}, {58, kBody}, {60, 0}, {66, kBody}};
    BrassRig rig(d);
    rig.choose(61, 0, 0, FLT_MAX, 64);
    EXPECT_EQ(rig.note_of(4), 60);
    rig.choose(61, 3, 4, 1.0f, 64);
    ASSERT_EQ(rig.note_of(0), 62);
    EXPECT_EQ(rig.note_of(4), 62);
    EXPECT_EQ(rig.note_of(5), 60);
    EXPECT_EQ(rig.ev.desc_ix, 1);  // the head plays the body of 62
    rig.choose(61, 3, 2, 1.0f, 64);
    ASSERT_EQ(rig.note_of(0), 60);
    EXPECT_EQ(rig.note_of(4), 60);
    rig.choose(63, 3, 4, 1.0f, 64);
    ASSERT_EQ(rig.note_of(0), 62);
    EXPECT_EQ(rig.note_of(4), 62);
    rig.choose(65, 3, 8, 1.0f, 64);
    EXPECT_EQ(rig.note_of(4), 66);
}

TEST(Brass, LegatoSlurListByDistanceTimingAndVelocity)
{
    // Each slur follows the note it leaves (a fifth below); bodies at 60 and 72.
    const std::vector<DescSpec> base = {{60, kBody}, {72, kBody}};
    struct Case
    {
        int plain, alt;  // target notes of the plain and the kind-A slur
        float ratio;
        int velocity;
        int expect;
    } cases[] = {
        {69, 68, 1.0f, 64, 69},   // 2 semitones away: the plain slur, no other search
        {70, 68, 1.0f, 64, 68},   // 3 away: the alternative lands nearer and wins
        {70, 64, 1.0f, 64, 70},   // the alternative lands no nearer: the plain stays
        {67, 70, 0.1f, 64, 70},   // fast legato: the alternative list only
        {67, 70, 0.2f, 110, 70},  // 0.2 s at velocity 110
        {67, 70, 0.2f, 100, 67},  // 0.2 s at velocity 100: the plain list
    };
    for (const Case& c : cases) {
        std::vector<DescSpec> d = base;
        d.push_back({c.plain - 7, kBody});
        d.push_back({c.plain, 0});
        d.push_back({c.alt - 7, kBody});
        d.push_back({c.alt, kA});
        BrassRig rig(d);
        rig.choose(67, 3, 7, c.ratio, c.velocity);
        EXPECT_EQ(rig.note_of(0), c.expect) << c.plain << " " << c.alt << " " << c.ratio;
        EXPECT_GE(rig.ev.desc_slots[4], 0);
        EXPECT_EQ(rig.ev.nm_new.cand_group_count, 2);
    }
}

TEST(Brass, SlurSearchSidesTiesAndRips)
{
    BrassRig rig({{60, kBody}, {62, 0}, {60, kBody}, {62, 0}, {67, kBody}, {65, 0}, {60, kBody}, {64, kRip}});
    // Two slurs at one distance: the earlier descriptor first.
    rig.choose(62, 3, 2, 1.0f, 64);
    EXPECT_EQ(rig.ev.desc_slots[0], 1);
    EXPECT_EQ(rig.ev.desc_slots[1], 3);
    // Downward: only the downward slur.
    rig.choose(62, 3, -2, 1.0f, 64);
    EXPECT_EQ(rig.ev.desc_slots[0], 5);
    // With "gliss rip" on, upward steps use a rip slur, downward ones do not.
    rig.mode.params[35] = 1.0f;
    rig.choose(64, 3, 4, 1.0f, 64);
    EXPECT_EQ(rig.ev.desc_slots[0], 7);
    rig.choose(64, 3, -3, 1.0f, 64);
    EXPECT_EQ(rig.ev.desc_slots[0], 5);
    // A list without a slur on the played side yields none.
    BrassRig up({{60, kBody}, {62, 0}});
    EXPECT_EQ(up.brass.find_nearest_slur(SlurCriteria{-1, 0.0f, -0.3f, 0.0f}, &up.ev, up.brass.slur_list), 0);
}

TEST(Brass, QuickAndAccentedAttacksByGapAndVelocity)
{
    BrassRig rig({{60, kBody}, {60, kQuick}, {72, kBody}, {72, kAccent}});
    rig.brass.note_descs[1]->ref_note_ix = 0;
    struct Case
    {
        int note;
        float gap;
        int velocity;
        int expect;  // descriptor in slot 0, -1 for a plain attack
    } cases[] = {
        {61, 0.15f, 64, 1},    // within a semitone of the quick range
        {62, 0.15f, 64, -1},   // two semitones beyond it
        {60, 0.25f, 89, 1},    // v >= 0.7 within 0.3 s
        {60, 0.25f, 88, -1},   // v < 0.7: plain
        {72, 1.0f, 100, 3},    // a strong note: the accent
        {72, 1.0f, 88, -1},    // not strong enough
        {74, 1.0f, 100, -1},   // outside the accent range
    };
    for (const Case& c : cases) {
        const CNoteOnEventNew& e = rig.choose(c.note, 1, 0, c.gap, c.velocity);
        EXPECT_EQ(e.desc_slots[0], c.expect) << c.note << " " << c.gap << " " << c.velocity;
        EXPECT_EQ(e.nm_new.cand_group_count, c.expect >= 0 ? 1 : 2);
    }
}

namespace {
// The synthetic horn as the loader makes it: a brass family.
std::unique_ptr<CInstrBrass> synthetic_horn()
{
    std::unique_ptr<CInstrBase> built = build_synthetic_instrument(kSynthInstruments[0]);
    auto h = std::make_unique<CInstrBrass>();
    static_cast<CInstrFileData&>(*h) = std::move(static_cast<CInstrFileData&>(*built));
    h->set_version(built->get_version());
    h->set_name("hornb");
    h->init_instr_runtime();
    return h;
}
}  // namespace

TEST(BrassEngine, HornProgramsPlayAtTheirPitchesAndEndAfterTheReleases)
{
    std::unique_ptr<CInstrBrass> horn = synthetic_horn();
    EXPECT_EQ(horn->body_notes, (std::vector<int16_t>{41, 48, 55, 62}));
    // Every list the choices read has material.
    EXPECT_EQ(horn->quick_notes, horn->body_notes);
    EXPECT_EQ(horn->accent_notes, horn->body_notes);
    for (const auto* l : {&horn->slur_list, &horn->slur_list_a, &horn->trill_slur_list, &horn->slur_list_b})
        EXPECT_EQ(l->size(), 6u);
    EXPECT_EQ(horn->rip_slur_list.size(), 3u);
    for (const SlurCriteria& c : horn->slur_list)
        EXPECT_FLOAT_EQ(std::fabs(c.interval_shape), CInstrBrass::interval_shape(7));
    const size_t before = CSynthCore::_instrs.size();
    CSynthCore::_instrs.push_back(horn.get());
    struct Case
    {
        double fs;
        int bank, program, players;
        const char* name;
    } cases[] = {
        {44100.0, 0, 62, 1, "horn"}, {48000.0, 0, 62, 1, "horn"},   {96000.0, 0, 62, 1, "horn"},
        {48000.0, 2, 62, 1, "horn"}, {44100.0, 1, 6, 8, "horns8"},
    };
    for (const Case& c : cases) {
        PhraseEngine eng(c.fs);
        eng.choose_program(c.bank, c.program);
        CChannelNew& ch = eng.core->channels[0]->chan_new;
        ASSERT_TRUE(ch.program);
        EXPECT_EQ(ch.program->name, c.name);
        ASSERT_TRUE(ch.program->playing_mode_at(ch.playing_mode_ix));
        EXPECT_EQ(ch.program->playing_mode_at(ch.playing_mode_ix)->instr, horn.get());
        // Detached notes, a slurred line, a fast alternation, a chord.
        std::vector<PhraseEngine::Note> notes = {{53, 0.0, 0.8, 100}, {57, 2.0, 2.8, 80},  {60, 4.0, 5.05, 110},
                                                 {62, 5.0, 6.05, 100}, {58, 6.0, 6.8, 100}};
        const size_t measured = notes.size();
        for (int i = 0; i < 8; ++i)
            notes.push_back({i % 2 ? 57 : 55, 8.0 + 0.125 * i, 8.0 + 0.125 * (i + 1) + 0.01, 100});
        notes.push_back({48, 10.0, 10.8, 100});
        notes.push_back({55, 10.0, 10.8, 100});
        notes.push_back({60, 10.01, 10.8, 100});
        const size_t start = eng.play(notes, 1.5);
        const double cents = c.players == 1 ? 10.0 : 30.0;
        for (size_t i = 0; i < measured; ++i) {
            const PhraseEngine::Note& n = notes[i];
            const size_t a = eng.at(start, n.on + 0.3), b = eng.at(start, std::min(n.off, notes[i + 1].on) - 0.05);
            const double expect = 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
            const double f = eng.spectral_peak(a, b, expect);
            EXPECT_LT(std::fabs(1200.0 * std::log2(f / expect)), cents) << c.fs << " " << c.bank << " " << n.note << " " << f;
            EXPECT_GT(eng.rms(a, b), 1e-3) << c.fs << " " << c.bank << " " << n.note;
        }
        EXPECT_GT(eng.rms(eng.at(start, 8.1), eng.at(start, 8.95)), 1e-3) << c.fs << " " << c.bank;
        EXPECT_GT(eng.rms(eng.at(start, 10.3), eng.at(start, 10.75)), 1e-3) << c.fs << " " << c.bank;
        for (double off : {0.8, 2.8, 6.8, 9.01, 10.8})
            EXPECT_LT(eng.rms(eng.at(start, off + 0.55), eng.at(start, off + 0.9)), 1e-6) << c.fs << " " << c.bank << " " << off;
        EXPECT_TRUE(eng.all_finite());
    }
    CSynthCore::_instrs.resize(before);
}

TEST(Brass, AttackSetUpsAndAccentLevelByVelocity)
{
    BrassRig rig({{60, kBody}, {60, kQuick}, {60, kAccent}});
    rig.brass.note_descs[0]->brass_params[1] = -3.0f;
    rig.brass.note_descs[2]->brass_params[1] = 4.0f;
    rig.brass.note_descs[1]->ref_note_ix = rig.brass.note_descs[2]->ref_note_ix = 0;
    rig.brass.init_instr_runtime();
    struct Case
    {
        int velocity;
        float gap;
        uint8_t frm_mode;
        float gain_db;
    } cases[] = {
        {127, 1.0f, CVoiceBrass::kFrmAccent, 4.0f},                             // A = 1: the accent's attack gain
        {89, 1.0f, CVoiceBrass::kFrmAccent, -3.0f + 7.0f * (89 / 127.0f - 0.7f) / 0.3f},  // A near 0: the body's
        {64, 1.0f, CVoiceBrass::kFrmSustain, -3.0f},                            // plain attack
        {64, 0.1f, CVoiceBrass::kFrmQuick, 0.0f},                               // quick attack
    };
    for (const Case& c : cases) {
        rig.choose(60, 1, 0, c.gap, c.velocity);
        CVoiceBrass* v = rig.voice_for_choice();
        EXPECT_EQ(v->frm_mode, c.frm_mode) << c.velocity << " " << c.gap;
        EXPECT_NEAR(v->gain_db, c.gain_db, 1e-4) << c.velocity << " " << c.gap;
        EXPECT_EQ(v->desc_a, 0);
        EXPECT_EQ(v->state, CInstrBrass::kSounding);
    }
}

TEST(Brass, ReleaseRequestEndsTheVoiceThroughLinearAndLogarithmicParts)
{
    BrassRig rig({{60, kBody}});
    rig.choose(60, 0, 0, FLT_MAX, 100);
    rig.ev.length_open = 1;  // the key stays down
    CVoiceBrass* v = rig.voice_for_choice();
    ASSERT_EQ(v->state, CInstrBrass::kSounding);
    float resp[CVoiceNew::kRespSize];
    const int32_t period = 168;  // about 262 Hz at 44.1 kHz
    auto step = [&]() {
        v->samp_pos += period;
        rig.brass.note_resp_update(v, resp);
        rig.brass.note_state_machine(v);
    };
    for (int i = 0; i < 50; ++i)
        step();
    EXPECT_EQ(v->state, CInstrBrass::kSounding);
    v->release_req = 1;
    step();
    EXPECT_EQ(v->state, CInstrBrass::kReleasing);
    bool went_log = false;
    int steps = 0;
    while (v->state != CVoiceNew::kFinished && steps < 2000) {
        step();
        went_log = went_log || (v->level_env.types[0] & 0x0f) == 3;
        ++steps;
    }
    EXPECT_TRUE(went_log);
    EXPECT_EQ(v->state, CVoiceNew::kFinished);
    // 0.05 s linear (a short note) and 0.125 s in dB to -100 dB.
    EXPECT_LT(steps * period / 44100.0, 0.05 + 0.125 + 0.02);
    for (float r : resp)
        EXPECT_TRUE(std::isfinite(r));
}

TEST(Brass, RecordedSlurSpeedByNoteThenFreezeAndCrossFadeIntoTheBody)
{
    for (int target : {60, 62}) {
        // The slur follows the note it leaves (a fifth below); the bodies of both notes.
        BrassRig rig({{target - 7, kBody}, {target, kA}, {target, kBody}});
        rig.brass.note_descs[1]->start_secs = 0.0f;
        rig.brass.note_descs[1]->value_t = 0.2f;
        rig.choose(target, 3, 7, 0.1f, 100);
        ASSERT_EQ(rig.ev.desc_slots[0], 1);
        ASSERT_EQ(rig.ev.desc_slots[4], 2);
        CVoiceBrass* v = rig.voice_for_choice();
        EXPECT_EQ(v->frm_mode, CVoiceBrass::kFrmSlur);
        EXPECT_EQ(v->desc_a, -1);
        EXPECT_EQ(v->desc_b, 1);
        ASSERT_TRUE(v->speed_env.enabled);
        if (target >= 61) {
            EXPECT_EQ(v->speed_env.last_pt, 2);
            EXPECT_FLOAT_EQ(v->speed_env.vals[0], 1.0f);
            EXPECT_FLOAT_EQ(v->speed_env.vals[2], 1.0f);
            EXPECT_GE(v->speed_env.vals[1], 1.0f);
        } else {
            EXPECT_EQ(v->speed_env.last_pt, 1);
            EXPECT_FLOAT_EQ(v->frm_rate_a, v->speed_env.vals[0]);
            EXPECT_FLOAT_EQ(v->speed_env.vals[1], 1.0f);
        }
        rig.ev.length_open = 1;
        float resp[CVoiceNew::kRespSize];
        bool froze = false, faded = false;
        for (int i = 0; i < 400 && v->frm_mode != CVoiceBrass::kFrmSustain; ++i) {
            v->samp_pos += 168;
            rig.brass.note_resp_update(v, resp);
            rig.brass.note_state_machine(v);
            froze = froze || v->period_mode == kPeriodOscFreezeStart;
            faded = faded || v->frm_mode == CVoiceBrass::kFrmSlurXfade;
            float g1 = 0.0f, g2 = 0.0f;
            rig.brass.get_g(v, &g1, &g2);
            ASSERT_TRUE(std::isfinite(g1) && std::isfinite(g2));
        }
        EXPECT_TRUE(froze) << target;
        EXPECT_TRUE(faded) << target;
        EXPECT_EQ(v->frm_mode, CVoiceBrass::kFrmSustain) << target;
        EXPECT_EQ(v->desc_a, 2);
        EXPECT_EQ(v->state, CInstrBrass::kSounding);
    }
}

TEST(Brass, ReleasedSlurCompletesBeforeItsRelease)
{
    // A recorded slur at note 53 (one frame per period at about 175 Hz, so it plays on
    // beyond the release times checked here), released 0.1 s after its start.
    struct Case
    {
        int interval;
        double release_at;
    } cases[] = {{7, 0.185}, {2, 0.1}};
    for (const Case& c : cases) {
        BrassRig rig({{46, kBody}, {53, kA}, {53, kBody}});
        rig.brass.note_descs[1]->value_t = rig.brass.note_descs[1]->start_secs;
        rig.choose(53, 3, c.interval, 1.0f, 100);
        ASSERT_EQ(rig.ev.desc_slots[0], 1);
        rig.ev.length = 4410;
        rig.ev.length_open = 0;
        CVoiceBrass* v = rig.voice_for_choice();
        ASSERT_EQ(v->frm_mode, CVoiceBrass::kFrmSlur);
        float resp[CVoiceNew::kRespSize];
        const int32_t period = 252;
        while (v->state == CInstrBrass::kSounding && v->samp_pos < 44100) {
            v->samp_pos += period;
            rig.brass.note_resp_update(v, resp);
            rig.brass.note_state_machine(v);
        }
        EXPECT_EQ(v->state, CInstrBrass::kReleasing) << c.interval;
        const double at = v->samp_pos / 44100.0;
        EXPECT_GE(at, c.release_at) << c.interval;
        EXPECT_LT(at, c.release_at + period / 44100.0) << c.interval;
    }
}

TEST(Brass, TrillConnectionWhileHeldAndWhileTheChannelDelays)
{
    // A note played while its partner is held: a trill with "trill" on, also while the
    // channel delays its events; a legato or no connection with it off.
    struct Case
    {
        float trill;
        bool delays;
        int kind;
        bool live;
    } cases[] = {{1.0f, false, 6, true}, {1.0f, true, 6, false}, {0.0f, false, 3, true}, {0.0f, true, 0, false}};
    for (const Case& c : cases) {
        BrassRig rig({{60, kBody}, {62, kBody}});
        rig.mode.params[34] = c.trill;
        rig.ch.delay_for_expression = c.delays ? 1 : 0;
        CNoteOnEventNew* events[2] = {rig.queue(60, 0), rig.queue(62, 4410)};
        rig.brass.connect(&rig.ch, rig.position(events[1]));
        const CNoteOnEventNew& q = *events[1];
        EXPECT_EQ(q.transition_kind, c.kind) << c.trill << " " << c.delays;
        EXPECT_EQ(q.nm_new.live_overlap != 0, c.live) << c.trill << " " << c.delays;
        if (c.kind == 6) {
            EXPECT_EQ(q.partner, events[0]);
            EXPECT_EQ(events[0]->next_note, events[1]);
            EXPECT_EQ(events[0]->transition_state, 2);
            EXPECT_EQ(q.open_for_connect, 0);
            EXPECT_EQ(q.interval, 2);
            // The trill note takes a trill slur and a body.
            rig.brass.transition_select(&rig.ch, events[1], rig.position(events[1]));
            EXPECT_EQ(q.nm_new.cand_group_count, 2);
        }
    }
}

TEST(Brass, UnlinkingTheSuccessorOfAMissingPartnerDoesNothing)
{
    BrassRig rig({{60, kBody}, {62, kA | 0x10}, {62, kBody}});
    rig.choose(60, 0, 0, FLT_MAX, 100);
    rig.ev.length_open = 1;
    CVoiceBrass* v = rig.voice_for_choice();
    ASSERT_EQ(v->state, CInstrBrass::kSounding);
    // A trill partner that is waiting, with the sounding note's partner missing.
    auto* s = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
    s->note = 62;
    s->velocity = 100;
    s->time = rig.ev.time;
    s->length_open = 1;
    s->transition_kind = 6;
    s->interval = 2;
    s->head = s;
    s->program = rig.ch.program;
    s->playing_mode_ix = 0;
    s->partner = &rig.ev;
    s->partner_kind = 1;
    rig.ev.next_note = s;
    rig.ev.transition_state = 2;
    rig.ev.partner = nullptr;
    rig.ch.note_ons.push_back(s);
    rig.brass.transition_select(&rig.ch, s, rig.ch.note_ons.end());
    v->samp_pos += 168;
    rig.brass.note_state_machine(v);
    // The first step: the partner's voice starts, this one hands over.
    ASSERT_NE(s->get_voice(), nullptr);
    EXPECT_EQ(s->nm_new.trill_step, 1);
    EXPECT_EQ(rig.ev.nm_new.trill_step, 1);
    EXPECT_EQ(s->next_note, &rig.ev);
    EXPECT_EQ(rig.ev.partner, s);
    EXPECT_EQ(rig.ev.transition_kind, 6);
    EXPECT_NE(v->state, CInstrBrass::kSounding);
}

TEST(BrassEngine, TrillAlternatesTheNotesByItsPeriod)
{
    std::unique_ptr<CInstrBrass> horn = synthetic_horn();
    const size_t before = CSynthCore::_instrs.size();
    CSynthCore::_instrs.push_back(horn.get());
    struct Case
    {
        float trill;
        double period;
        double off55, off57;
    } cases[] = {{1.0f, 0.056, 1.2, 1.2}, {0.5f, 0.123, 1.2, 1.2}, {1.0f, 0.056, 1.2, 1.6}};
    for (const Case& c : cases) {
        PhraseEngine eng(44100.0);
        eng.choose_program(0, 62);
        CChannelNew& ch = eng.core->channels[0]->chan_new;
        ASSERT_TRUE(ch.program);
        CPlayingMode* mode = ch.program->playing_mode_at(ch.playing_mode_ix).get();
        ASSERT_NE(mode, nullptr);
        mode->params[34] = c.trill;
        // Note 55 held, 57 played over it; both released together.
        std::vector<std::pair<double, int>> starts;  // (time, note) of each voice's start
        std::vector<std::pair<const CVoiceNew*, int32_t>> seen;
        const int block = 32;
        int n = 0;
        auto run = [&](double until) {
            while (n < static_cast<int>(until * 44100.0)) {
                eng.render(block);
                n += block;
                for (uint32_t i = 0; i < ch.voices.size(); ++i) {
                    const auto* v = static_cast<const CVoiceBrass*>(ch.voices.at_offset(i));
                    const std::pair<const CVoiceNew*, int32_t> key{v, v->start_samp};
                    if (!v->note_event || v->state == CVoiceNew::kNotStarted ||
                        std::find(seen.begin(), seen.end(), key) != seen.end())
                        continue;
                    seen.push_back(key);
                    starts.push_back({v->start_samp / 44100.0, v->note_event->note});
                }
            }
        };
        eng.midi(0x90, 55, 100);
        run(0.2);
        eng.midi(0x90, 57, 100);
        run(c.off55);
        eng.midi(0x80, 55, 0);
        run(c.off57);
        eng.midi(0x80, 57, 0);
        run(2.5);
        ASSERT_GE(starts.size(), 6u) << c.trill;
        // The voices alternate between the two notes, one step per trill period.
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_NE(starts[i].second, starts[i - 1].second) << c.trill << " " << i;
        for (size_t i = 2; i + 1 < starts.size() && starts[i + 1].first < c.off55; ++i)
            EXPECT_NEAR(starts[i + 1].first - starts[i].first, c.period, 0.012) << c.trill << " " << i;
        if (c.off57 > c.off55) {
            // After the first note's release the trill ends on the held note.
            EXPECT_EQ(starts.back().second, 57);
            EXPECT_LT(starts.back().first, c.off55 + 0.1);
            const double f = eng.spectral_peak(eng.at(0, c.off55 + 0.15), eng.at(0, c.off57 - 0.02), 196.0 * std::pow(2.0, 2.0 / 12.0));
            EXPECT_LT(std::fabs(1200.0 * std::log2(f / (196.0 * std::pow(2.0, 2.0 / 12.0)))), 20.0) << f;
        }
        EXPECT_LT(eng.rms(eng.at(0, 2.0), eng.at(0, 2.4)), 1e-6) << c.trill;
        EXPECT_TRUE(eng.all_finite());
        // The trill's notes end and their events are given back.
        run(5.0);
        EXPECT_EQ(ch.voices.size(), 0u) << c.trill;
        EXPECT_EQ(ch.note_ons.size(), 0u) << c.trill;
    }
    CSynthCore::_instrs.resize(before);
}

TEST(Brass, LegatoTakeOverLeadsInAtThePartnersPitchThenPlaysItsSlur)
{
    // The kind-A slur to 62 follows the note it leaves (55) at frames 50..99.
    BrassRig rig({{55, kBody}, {62, kA}, {62, kBody}});
    CNoteOnEventNew partner;
    CVoiceBrass* v = rig.lead_in_take_over(55, 62, partner);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->state, CInstrBrass::kLeadIn);
    EXPECT_EQ(v->frm_mode, CVoiceBrass::kFrmLeadIn);
    EXPECT_EQ(v->desc_a, 1);
    // Back by the hand-over's 0.05 s of periods at the partner's pitch (196 Hz: 10).
    EXPECT_FLOAT_EQ(v->frm_pos_a, 40.0f);
    EXPECT_EQ(v->note, 55);
    rig.brass.update_pitch(v);
    EXPECT_NEAR(v->pitch, 55.0f, 0.5f);
    const int32_t start = v->start_samp;
    int steps = 0;
    while (v->state == CInstrBrass::kLeadIn && steps < 100) {
        v->samp_pos += 225;
        rig.brass.note_state_machine(v);
        ++steps;
    }
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(v->state, CInstrBrass::kSounding);
    EXPECT_EQ(v->frm_mode, CVoiceBrass::kFrmSlur);
    EXPECT_EQ(v->desc_b, 1);
    EXPECT_EQ(v->start_samp, start);
    EXPECT_EQ(rig.ev.voice_msg_type, 0);
}

TEST(Brass, LiveOverlapStartsFromThePartnersSoundingVoice)
{
    for (bool voiced : {true, false}) {
        BrassRig rig({{60, kBody}, {62, kBody}});
        CNoteOnEventNew* p = rig.queue(60, 0);
        CNoteOnEventNew* q = rig.queue(62, 4410);
        q->connected = 0;
        CVoiceNew* pv = voiced ? rig.brass.get_voice() : nullptr;
        if (pv)
            rig.taken.push_back(pv);
        p->voice = pv;
        rig.brass.connect(&rig.ch, rig.position(q));
        EXPECT_EQ(q->transition_kind, 3);
        EXPECT_EQ(q->nm_new.live_overlap, 1);
        // The held note's voice starts the new one and keeps sounding.
        EXPECT_EQ(p->transition_state, voiced ? 3 : 0) << voiced;
        EXPECT_EQ(p->next_note, voiced ? q : nullptr) << voiced;
        EXPECT_EQ(q->partner_kind, voiced ? 1 : 0) << voiced;
        p->voice = nullptr;
    }
}

TEST(Brass, LateTransitionTakesTheSuccessorsCandidatesPerGroup)
{
    BrassRig rig(std::vector<DescSpec>(23, DescSpec{60, kBody}));
    CNoteOnEventNew* r = rig.queue(60, 0);
    CNoteOnEventNew* s = rig.queue(62, 4410);
    r->nm_new.cand_group_count = 2;
    r->nm_new.cand_group_size = 4;
    // Two players stay on the released note.
    CNoteOnEventNew* orphans[2];
    CNoteOnEvent* last = r;
    for (int i = 0; i < 2; ++i) {
        orphans[i] = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
        orphans[i]->head = r;
        orphans[i]->player_ix = static_cast<uint8_t>(i + 1);
        orphans[i]->transition_state = 4;
        last->next = orphans[i];
        last = orphans[i];
    }
    r->next_note = s;
    r->transition_state = 2;
    s->partner = r;
    s->partner_kind = 1;
    const int16_t slots[8] = {10, 11, -1, -1, 20, 21, 22, -1};
    std::copy(slots, slots + 8, s->desc_slots);
    CSimpleEvent off;
    off.time = 8820;
    rig.brass.process_note_off(&rig.ch, r, &off);
    // Each group goes round its own candidates.
    const int16_t expect[2][3] = {{11, 11, 21}, {10, 10, 22}};  // desc_ix, slot 0, slot 4
    for (int i = 0; i < 2; ++i) {
        auto* g = static_cast<CNoteOnEventNew*>(orphans[i]->next_note);
        ASSERT_NE(g, nullptr) << i;
        EXPECT_EQ(orphans[i]->transition_state, 2);
        EXPECT_EQ(g->partner, orphans[i]);
        EXPECT_EQ(g->head, s);
        EXPECT_EQ(g->time, 8820u);
        EXPECT_EQ(g->desc_ix, expect[i][0]) << i;
        EXPECT_EQ(g->desc_slots[0], expect[i][1]) << i;
        EXPECT_EQ(g->desc_slots[4], expect[i][2]) << i;
    }
    EXPECT_EQ(r->open_for_connect, 0);
}

// A horn section's slur: a player that continues a partner player takes the candidate
// slur out of the recording that partner holds, and that slur's own body, whether it
// takes over at the note-on or follows late at the held note's note-off (those start
// spread). Recordings at
// 51, 57 and 63, a slur down from 63 into 57 and one from 57 into 51; the line goes
// from 60 down to 55 (the slur into 57 is the nearer).
TEST(Brass, SectionPlayersSlurOutOfTheRecordingTheyHold)
{
    const std::vector<DescSpec> d = {{57, kBody}, {63, kBody}, {63, 0, 0}, {57, 0}, {57, 0, 0}, {51, 0}, {51, kBody}};
    constexpr int kBody57 = 0, kBody63 = 1, kSlurFrom63 = 3, kSlurFrom57 = 5, kBody51 = 6;
    BrassRig rig(d);
    rig.program.params[55 - 47] = 4;

    // At the note-on: the head's partner holds 57, the other player's 63.
    CNoteOnEventNew held[2], other;
    const int held_body[2] = {kBody57, kBody63};
    for (int i = 0; i < 2; ++i) {
        held[i].head = &held[0];
        held[i].desc_slots[4] = static_cast<int16_t>(held_body[i]);
    }
    held[0].nm_new.cand_group_count = 2;
    CNoteOnEventNew& q = rig.ev;
    q = CNoteOnEventNew();
    q.note = 55;
    q.transition_kind = 3;
    q.interval = -5;
    q.nm_new.start_ratio = 1.0f;
    q.velocity = 64;
    q.program = rig.ch.program;
    q.head = &q;
    q.next = &other;
    other.head = &q;
    for (CNoteOnEventNew* e : {&q, &other}) {
        e->partner = &held[e == &q ? 0 : 1];
        e->partner_kind = 1;
    }
    rig.brass.transition_select(&rig.ch, &q, rig.ch.note_ons.end());
    EXPECT_EQ(q.desc_slots[0], kSlurFrom57);
    EXPECT_EQ(q.desc_slots[4], kBody51);
    EXPECT_EQ(q.desc_ix, kBody51);
    EXPECT_EQ(other.desc_slots[0], kSlurFrom63);
    EXPECT_EQ(other.desc_slots[4], kBody57);
    EXPECT_EQ(other.desc_ix, kBody57);
    // The head keeps every candidate for the players that follow late.
    EXPECT_EQ(q.desc_slots[1], kSlurFrom63);
    EXPECT_EQ(std::vector<int16_t>(q.desc_slots + 4, q.desc_slots + 7), (std::vector<int16_t>{kBody51, kBody57, kBody63}));
    q.next = nullptr;

    // A solo keeps the nearest slur.
    rig.program.params[55 - 47] = 1;
    rig.brass.transition_select(&rig.ch, &q, rig.ch.note_ons.end());
    EXPECT_EQ(q.desc_slots[0], kSlurFrom63);
    EXPECT_EQ(q.desc_slots[4], kBody57);
    rig.program.params[55 - 47] = 4;

    // At the note-off: three players stayed on the released note, on 57, on 63 and on
    // 51 (which no candidate slur leaves: it takes the next candidates in turn).
    CNoteOnEventNew* r = rig.queue(60, 0);
    CNoteOnEventNew* s = rig.queue(55, 4410);
    r->nm_new.cand_group_count = 2;
    r->nm_new.cand_group_size = 4;
    s->nm_new.cand_group_count = 2;
    s->nm_new.cand_group_size = 4;
    const int16_t slots[8] = {kSlurFrom57, kSlurFrom63, -1, -1, kBody51, kBody57, kBody63, -1};
    std::copy(slots, slots + 8, s->desc_slots);
    r->next_note = s;
    r->transition_state = 2;
    s->partner = r;
    s->partner_kind = 1;
    struct Late
    {
        int holds;
        int16_t slur, body;
    } late[] = {{kBody57, kSlurFrom57, kBody51}, {kBody63, kSlurFrom63, kBody57}, {kBody51, kSlurFrom63, kBody51}};
    CNoteOnEventNew* orphans[3];
    CNoteOnEvent* last = r;
    for (int i = 0; i < 3; ++i) {
        orphans[i] = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
        orphans[i]->head = r;
        orphans[i]->player_ix = static_cast<uint8_t>(i + 1);
        orphans[i]->transition_state = 4;
        orphans[i]->desc_slots[4] = static_cast<int16_t>(late[i].holds);
        last->next = orphans[i];
        last = orphans[i];
    }
    // They start spread over the mode's time spread from the note-off, on the 8-sample
    // grid, rather than all at once, where their hand-overs would add into one hole.
    rig.mode.params[25] = 100.0f;  // time spread, ms
    CSimpleEvent off;
    off.time = 8820;
    rig.brass.process_note_off(&rig.ch, r, &off);
    std::vector<uint32_t> starts;
    for (int i = 0; i < 3; ++i) {
        auto* g = static_cast<CNoteOnEventNew*>(orphans[i]->next_note);
        ASSERT_NE(g, nullptr) << i;
        EXPECT_EQ(g->desc_slots[0], late[i].slur) << i;
        EXPECT_EQ(g->desc_slots[4], late[i].body) << i;
        EXPECT_EQ(g->desc_ix, late[i].slur) << i;
        EXPECT_GE(g->time, off.time) << i;
        EXPECT_LE(g->time, off.time + static_cast<uint32_t>(0.1 * rig.ch.fs)) << i;
        EXPECT_EQ((g->time - off.time) % 8, 0u) << i;
        starts.push_back(g->time);
    }
    std::sort(starts.begin(), starts.end());
    EXPECT_GE(std::unique(starts.begin(), starts.end()) - starts.begin(), 2);
}

// A solo's slur: of the slurs within two semitones of the nearest, the one that changes
// recordings least (out of another recording than the partner holds, into another than
// the note's body) comes first; the body stays the note's own. Recordings at 60, 64,
// 67, 71 and 72; slurs from 60 into 64, from 64 into 67 and from 67 into 72.
TEST(Brass, SoloSlurChangesRecordingsLeast)
{
    const std::vector<DescSpec> d = {{60, kBody}, {64, kBody}, {67, kBody}, {71, kBody}, {72, kBody}, {60, 0, 0},
                                     {64, 0},     {64, 0, 0},  {67, 0},     {67, 0, 0},  {72, 0}};
    constexpr int kBody60 = 0, kBody64 = 1, kBody67 = 2, kBody71 = 3, kBody72 = 4;
    constexpr int kSlurFrom64 = 8, kSlurFrom67 = 10;
    BrassRig rig(d);
    rig.program.params[55 - 47] = 1;
    struct Case
    {
        int holds, note;
        int16_t slur, body;
    } cases[] = {
        {kBody64, 70, kSlurFrom64, kBody71},  // the nearest (into 72) changes twice, the held one's once
        {kBody67, 70, kSlurFrom67, kBody71},  // the nearest leaves the held recording
        {kBody64, 72, kSlurFrom67, kBody72},  // the nearest lands on the body; the held one's lies far
        {kBody60, 70, kSlurFrom67, kBody71},  // the held recording's slur lies too far
    };
    for (const Case& c : cases) {
        CNoteOnEventNew held;
        held.head = &held;
        held.nm_new.cand_group_count = 2;
        held.desc_slots[4] = static_cast<int16_t>(c.holds);
        held.note = rig.brass.note_descs[static_cast<size_t>(c.holds)]->note;
        CNoteOnEventNew& q = rig.ev;
        q = CNoteOnEventNew();
        q.note = static_cast<int16_t>(c.note);
        q.transition_kind = 3;
        q.interval = static_cast<int16_t>(c.note - held.note);
        q.nm_new.start_ratio = 1.0f;
        q.velocity = 64;
        q.program = rig.ch.program;
        q.head = &q;
        q.partner = &held;
        q.partner_kind = 1;
        rig.brass.transition_select(&rig.ch, &q, rig.ch.note_ons.end());
        EXPECT_EQ(q.desc_slots[0], c.slur) << c.holds << " to " << c.note;
        EXPECT_EQ(q.desc_slots[4], c.body) << c.holds << " to " << c.note;
        EXPECT_EQ(q.desc_ix, c.body) << c.holds << " to " << c.note;
    }
}

TEST(Brass, MuteColoursAndWah)
{
    BrassRig rig({{60, kBody}});
    rig.choose(60, 0, 0, FLT_MAX, 100);
    rig.ev.length_open = 1;
    rig.ev.program = rig.ch.program;
    rig.ev.playing_mode_ix = 0;
    CVoiceBrass* v = rig.voice_for_choice();
    ASSERT_EQ(v->state, CInstrBrass::kSounding);
    const float f0 = v->f0 > 0.0f ? v->f0 : v->note_f0;
    auto response = [&](float boost_cut_ix, float wah) {
        rig.mode.params[CPlayingMode::kBoostCutIx] = boost_cut_ix;
        rig.mode.smoothed_params[14] = wah;
        std::vector<float> r(CVoiceNew::kRespSize);
        rig.brass.note_resp_update(v, r.data());
        return r;
    };
    const std::vector<float> open = response(-1.0f, 0.0f);
    for (int b = 0; b < 3; ++b) {
        // Each mute applies its record's cut and boost shapes.
        const BoostCut& R = rig.brass.boost_cuts[static_cast<size_t>(b)];
        std::vector<float> shape(CVoiceNew::kRespSize, 1.0f);
        CInstrNew::gen_boost_cut(f0, shape.data(), R.cut_hz, R.cut_width_hz, R.cut_gain, 0.0f, false);
        CInstrNew::gen_boost_cut(f0, shape.data(), R.boost_hz, R.boost_width_hz, R.boost_gain, R.boost_limit, true);
        const std::vector<float> muted = response(static_cast<float>(b) + 0.4f, 0.0f);
        bool differs = false;
        for (int i = 0; i < CVoiceNew::kRespSize; ++i) {
            EXPECT_NEAR(muted[i], open[i] * shape[i], 1e-5f * std::max(1.0f, std::fabs(muted[i]))) << b << " " << i;
            differs = differs || std::fabs(muted[i] - open[i]) > 1e-4f * std::fabs(open[i]);
        }
        EXPECT_TRUE(differs) << b;
        // Full wah makes the shapes neutral and lifts the gain 3.1 times; below its
        // threshold it does nothing.
        const std::vector<float> wah = response(static_cast<float>(b), 1.0f);
        const std::vector<float> faint = response(static_cast<float>(b), 0.02f);
        for (int i = 0; i < CVoiceNew::kRespSize; ++i) {
            EXPECT_NEAR(wah[i], 3.1f * open[i], 1e-5f * std::max(1.0f, std::fabs(wah[i]))) << b << " " << i;
            EXPECT_NEAR(faint[i], muted[i], 1e-5f * std::max(1.0f, std::fabs(faint[i]))) << b << " " << i;
        }
    }
    // Beyond the three records, and with wah on an open horn: no colour, no lift.
    for (const auto& r : {response(3.0f, 0.0f), response(-1.0f, 1.0f)})
        for (int i = 0; i < CVoiceNew::kRespSize; ++i)
            EXPECT_FLOAT_EQ(r[i], open[i]) << i;
}

TEST(BrassEngine, TrillNotesThatDoNotOverlapEndAndAreGivenBack)
{
    std::unique_ptr<CInstrBrass> horn = synthetic_horn();
    const size_t before = CSynthCore::_instrs.size();
    CSynthCore::_instrs.push_back(horn.get());
    PhraseEngine eng(44100.0);
    eng.choose_program(0, 62);
    CChannelNew& ch = eng.core->channels[0]->chan_new;
    ASSERT_TRUE(ch.program);
    ch.program->playing_mode_at(ch.playing_mode_ix)->params[34] = 1.0f;
    // Notes one after the other with no gap or a tiny one: trill partners whose first
    // note has ended.
    std::vector<PhraseEngine::Note> notes;
    for (int i = 0; i < 6; ++i)
        notes.push_back({i % 2 ? 57 : 55, 0.3 * i, 0.3 * (i + 1) - 0.001 * (i % 3), 100});
    const size_t start = eng.play(notes, 3.5);
    EXPECT_GT(eng.rms(eng.at(start, 0.1), eng.at(start, 1.7)), 1e-3);
    EXPECT_LT(eng.rms(eng.at(start, 2.6), eng.at(start, 3.0)), 1e-6);
    EXPECT_EQ(ch.voices.size(), 0u);
    EXPECT_EQ(ch.note_ons.size(), 0u);
    EXPECT_TRUE(eng.all_finite());
    CSynthCore::_instrs.resize(before);
}

TEST(Brass, LegatoLeadInFadesInOnTheFirstStreamAlone)
{
    // The kind-A slur to 67 follows the note it leaves (60, at frames 0..99) at frames
    // 50..99; the lead-in from the partner at 60 (261.6 Hz) is 0.05 s of periods: 13.
    BrassRig rig({{60, kBody}, {67, kA}, {67, kBody}});
    CNoteOnEventNew partner;
    CVoiceBrass* v = rig.lead_in_take_over(60, 67, partner);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->state, CInstrBrass::kLeadIn);
    ASSERT_FLOAT_EQ(v->frm_pos_a, 37.0f);
    // Frame by frame the first stream rises with the mix envelope; the second is silent.
    std::vector<float> ga, gb;
    for (int steps = 0; v->state == CInstrBrass::kLeadIn && steps < 100; ++steps) {
        float g1 = -1.0f, g2 = -1.0f;
        rig.brass.get_g(v, &g1, &g2);
        ga.push_back(g1);
        gb.push_back(g2);
        v->samp_pos += 169;
        rig.brass.note_state_machine(v);
    }
    ASSERT_EQ(ga.size(), 13u);
    for (size_t i = 0; i < ga.size(); ++i) {
        EXPECT_NEAR(ga[i], static_cast<float>(i) / 13.0f, 1e-5f) << i;
        EXPECT_EQ(gb[i], 0.0f) << i;
    }
    EXPECT_NEAR(ga[1], 0.077f, 5e-4f);
    EXPECT_NEAR(ga[12], 0.923f, 5e-4f);
}

// Note 60 released after 0.1 s (4410 samples), its detached successor 62 queued to start
// 0.05 s later; the note's voice, sounding.
CVoiceBrass* note_with_successor_ahead(BrassRig& rig, CNoteOnEventNew*& s)
{
    rig.choose(60, 0, 0, FLT_MAX, 100);
    rig.ev.program = rig.ch.program;
    rig.ev.playing_mode_ix = 0;
    rig.ev.length = 4410;
    rig.ev.length_open = 0;
    CVoiceBrass* v = rig.voice_for_choice();
    s = rig.queue(62, 4410 + 2205);
    s->transition_kind = 1;
    s->interval = 2;
    s->partner = &rig.ev;
    s->partner_kind = 1;
    s->nm_new.start_ratio = 0.15f;
    rig.ev.next_note = s;
    rig.ev.transition_state = 2;
    rig.brass.transition_select(&rig.ch, s, rig.position(s));
    return v;
}

TEST(Brass, ReleasedNoteHoldsUntilItsDetachedSuccessorStartsThenHandsOver)
{
    BrassRig rig({{60, kBody}, {62, kBody}});
    CNoteOnEventNew* s = nullptr;
    CVoiceBrass* v = note_with_successor_ahead(rig, s);
    ASSERT_EQ(v->state, CInstrBrass::kSounding);
    float resp[CVoiceNew::kRespSize];
    const int32_t period = 168;
    auto step = [&]() {
        v->samp_pos += period;
        rig.brass.note_resp_update(v, resp);
        rig.brass.note_state_machine(v);
    };
    float sustained = 0.0f;
    while (v->samp_pos + period < 4410) {
        step();
        sustained = v->level;
    }
    // Past the note-off the voice sounds on at its level through the gap.
    while (v->samp_pos + period < static_cast<int32_t>(s->time)) {
        step();
        ASSERT_EQ(v->state, CInstrBrass::kSounding) << v->samp_pos;
        EXPECT_NEAR(v->level, sustained, 1.0f) << v->samp_pos;
        EXPECT_EQ(s->get_voice(), nullptr);
    }
    // Where the successor starts, this voice starts it and releases over 0.05 s.
    step();
    ASSERT_NE(s->get_voice(), nullptr);
    ASSERT_EQ(v->state, CInstrBrass::kReleasing);
    EXPECT_EQ(v->level_env.types[0] & 0x0f, 0);
    EXPECT_NEAR(v->level_env.poss[1] - v->level_env.poss[0], 0.05f, 1e-5f);
    EXPECT_NEAR(20.0f * std::log10(v->level), sustained, 1.0f);
    const int32_t handed = v->samp_pos;
    while (v->state != CVoiceNew::kFinished && v->samp_pos - handed < 44100)
        step();
    EXPECT_EQ(v->state, CVoiceNew::kFinished);
    EXPECT_LT((v->samp_pos - handed) / 44100.0, 0.05 + 0.125 + 0.01);
}

TEST(Brass, AVoiceHandingOverToATakeOverFadesItsAmplitudeAndKeepsItsColour)
{
    // The successor 62 takes the note over legato: this voice starts its lead-in and
    // fades out over 0.05 s. The lead-in rises by its frames' weight, linearly; so does
    // this voice fall, by its amplitude alone: a fall of its level would darken it as
    // well and be heard as about a third of its dB, and the player's two voices would
    // rise above its level.
    BrassRig rig({{60, kBody}, {62, kBody}});
    CNoteOnEventNew* s = nullptr;
    CVoiceBrass* v = note_with_successor_ahead(rig, s);
    s->transition_kind = 3;
    float resp[CVoiceNew::kRespSize], before[CVoiceNew::kRespSize];
    const int32_t period = 168;
    auto step = [&]() {
        v->samp_pos += period;
        rig.brass.note_resp_update(v, resp);
        rig.brass.note_state_machine(v);
    };
    while (v->samp_pos + period < static_cast<int32_t>(s->time)) {
        step();
        std::copy(resp, resp + CVoiceNew::kRespSize, before);
    }
    step();
    ASSERT_NE(s->get_voice(), nullptr);
    EXPECT_EQ(s->voice_msg_type, 2);
    ASSERT_EQ(v->state, CInstrBrass::kReleasing);
    const int32_t handed = v->samp_pos;
    int faded = 0;
    while (v->samp_pos - handed + period < 0.05 * 44100.0) {
        step();
        const float t = static_cast<float>(v->samp_pos - handed) / 44100.0f;
        // Every bin by the same factor (the colour stays): the linear fall.
        const int k0 = 3;
        ASSERT_GT(before[k0], 0.0f);
        const float g = resp[k0] / before[k0];
        EXPECT_NEAR(g, 1.0f - t / 0.05f, 0.01f) << t;
        for (int k = 1; k < CVoiceNew::kRespSize; k += 7)
            if (before[k] > 1e-6f)
                EXPECT_NEAR(resp[k] / before[k], g, 0.01f * std::max(g, 0.05f)) << k << " at " << t;
        ++faded;
    }
    EXPECT_GT(faded, 8);
    while (v->state != CVoiceNew::kFinished && v->samp_pos - handed < 44100)
        step();
    EXPECT_EQ(v->state, CVoiceNew::kFinished);
}

TEST(Brass, AReleaseRequestEndsANoteThatWouldHoldForItsSuccessor)
{
    // "notes off" in the gap before the successor: the voice releases at once.
    BrassRig rig({{60, kBody}, {62, kBody}});
    CNoteOnEventNew* s = nullptr;
    CVoiceBrass* v = note_with_successor_ahead(rig, s);
    float resp[CVoiceNew::kRespSize];
    while (v->samp_pos < 4410 + 500) {
        v->samp_pos += 168;
        rig.brass.note_resp_update(v, resp);
        rig.brass.note_state_machine(v);
    }
    ASSERT_EQ(v->state, CInstrBrass::kSounding);
    v->release_req = 1;
    v->samp_pos += 168;
    rig.brass.note_state_machine(v);
    EXPECT_NE(v->state, CInstrBrass::kSounding);
    EXPECT_EQ(s->get_voice(), nullptr);
}

TEST(Brass, RepeatedNoteAfterARestWobblesLikeOneJoinedToItsPartner)
{
    // A note 0.5 s after the release of the previous one joins nothing, but keeps it as
    // its partner: on the same key its onset wobble is a quarter of that on another key.
    struct Case
    {
        int first;
        float factor;  // of the plain attack's modulation amount
    } cases[] = {{60, 0.15f}, {62, 0.6f}};
    for (const Case& c : cases) {
        BrassRig rig({{60, kBody}, {62, kBody}});
        CNoteOnEventNew* p = rig.queue(c.first, 0);
        p->length = 4410;
        p->length_open = 0;
        CNoteOnEventNew* q = rig.queue(60, 4410 + 22050);
        q->connected = 0;
        rig.brass.connect(&rig.ch, rig.position(q));
        ASSERT_EQ(q->transition_kind, 0);
        ASSERT_EQ(q->partner, p);
        rig.brass.transition_select(&rig.ch, q, rig.position(q));
        ASSERT_EQ(q->desc_slots[0], -1);
        auto* v = static_cast<CVoiceBrass*>(rig.brass.get_voice());
        rig.taken.push_back(v);
        v->init(&rig.ch, &rig.brass, 44100.0, 256);
        v->note_event = q;
        q->voice = v;
        q->voice_msg_type = 1;
        v->samp_pos = static_cast<int32_t>(q->time);
        rig.brass.note_state_machine(v);
        ASSERT_EQ(v->frm_mode, CVoiceBrass::kFrmSustain);
        const float x = (60.0f - 39.0f) / 35.0f;
        const float a = std::min(1.0f, 0.4f * 100.0f / 127.0f) * c.factor;
        // Read after the first cycle of the onset wobble has begun: 6/7 of the depth.
        EXPECT_NEAR(v->mod_depth, (0.6f + 2.4f * (1.0f - x)) * a * 6.0f / 7.0f, 1e-5f) << c.first;
        q->voice = nullptr;
    }
}

TEST(Brass, TrillsLastNoteTakesOverFromItsPartnerThenDropsTheLinks)
{
    // Trill slurs up (60 to 62) and down (62 to 60), each after the note it leaves, and a
    // plain slur to 64.
    BrassRig rig({{60, kBody}, {62, kA | 0x10}, {62, kBody}, {60, kA | 0x10}, {60, kBody}, {64, 0}});
    CNoteOnEventNew* a = rig.queue(60, 0);
    CNoteOnEventNew* b = rig.queue(62, 2205);
    a->transition_kind = b->transition_kind = 6;
    a->interval = -2;
    b->interval = 2;
    rig.brass.transition_select(&rig.ch, a, rig.position(a));
    rig.brass.transition_select(&rig.ch, b, rig.position(b));
    ASSERT_EQ(a->desc_slots[0], 3);
    // Steps taken so far: a started from b and b from a, each leading back to the other.
    a->next_note = b;
    b->partner = a;
    b->next_note = a;
    a->partner = b;
    a->partner_kind = b->partner_kind = 1;
    a->transition_state = b->transition_state = 2;
    a->nm_new.trill_step = b->nm_new.trill_step = 3;
    // b sounds; its note is released and the trill ends on a's note.
    auto* vb = static_cast<CVoiceBrass*>(rig.brass.get_voice());
    rig.taken.push_back(vb);
    vb->init(&rig.ch, &rig.brass, 44100.0, 256);
    vb->note_event = b;
    vb->samp_pos = 8820;
    vb->state = CInstrBrass::kSounding;
    vb->note = 62;
    vb->gain_db = -5.0f;
    vb->start_peak_samp = 123;
    b->voice = vb;
    a->note_state = CNoteOnEvent::kDone;
    rig.brass.trill_transition_setup(vb, a, b, false);
    auto* va = static_cast<CVoiceBrass*>(a->get_voice());
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(b->transition_kind, 3);
    EXPECT_EQ(a->next_note, nullptr);
    EXPECT_EQ(a->open_for_connect, 1);
    // The take-over set-up sees its partner: the lead-in at the partner's pitch, the
    // lower gain of the two, and the sample slide from the partner's voice.
    va->samp_pos = vb->samp_pos;
    rig.brass.note_state_machine(va);
    EXPECT_EQ(va->state, CInstrBrass::kLeadIn);
    EXPECT_EQ(va->note, 62);
    EXPECT_FLOAT_EQ(va->note_f0, pitch2freq.note_f0(62));
    EXPECT_FLOAT_EQ(va->gain_db, -5.0f);
    EXPECT_EQ(va->splice_peak_samp, 123);
    // Then the links go: a plays on as a note of its own and keeps its trill connection
    // kind, while b's becomes legato.
    EXPECT_EQ(a->partner, nullptr);
    EXPECT_EQ(b->next_note, nullptr);
    EXPECT_EQ(a->transition_kind, 6);
    b->voice = nullptr;

    // A plain slur from a (64 from 60, started 0.1 s after a) is one from a trill note,
    // not from a legato one: the slur stream starts at mix 0.95 and the body at 0.03 s
    // into its recording, not at 0.75 and 0.1 s.
    CNoteOnEventNew* c = rig.queue(64, 4410);
    c->transition_kind = 3;
    c->interval = 4;
    c->nm_new.start_ratio = 0.1f;
    c->partner = a;
    c->partner_kind = 1;
    c->desc_slots[0] = 5;  // the plain slur
    c->desc_slots[4] = 4;  // a body
    c->voice_msg_type = 1;
    auto* vc = static_cast<CVoiceBrass*>(rig.brass.get_voice());
    rig.taken.push_back(vc);
    vc->init(&rig.ch, &rig.brass, 44100.0, 256);
    vc->note_event = c;
    c->voice = vc;
    rig.brass.note_setup(vc);
    EXPECT_EQ(vc->frm_mode, CVoiceBrass::kFrmPlainSlur);
    EXPECT_FLOAT_EQ(vc->mix, 0.95f);
    EXPECT_FLOAT_EQ(vc->frm_pos_a, std::floor(0.03f * pitch2freq.note_f0(64)));
    c->voice = nullptr;
}

TEST(Brass, QuickAttackStreamStaysOnOnceTheBodyHasTakenOver)
{
    // A quick attack (frames 100..199, released at 120) over its body (frames 0..99),
    // both recorded 0.08 semitone sharp.
    BrassRig rig({{60, kBody}, {60, kQuick}});
    CNoteDescNew& x = *rig.brass.note_descs[1];
    x.first_frm = 100;
    x.attack_end_frm = 109;
    x.last_sus_frm = 119;
    x.release_frm = 120;
    x.last_frm = 199;
    x.ref_note_ix = 0;
    for (auto& d : rig.brass.note_descs)
        d->pitch = 60.0f;
    rig.brass.pitch_track.assign(200, 60.08f);
    rig.brass.init_instr_runtime();
    rig.choose(60, 1, 0, 0.1f, 64);
    rig.ev.length_open = 1;
    CVoiceBrass* v = rig.voice_for_choice();
    ASSERT_EQ(v->frm_mode, CVoiceBrass::kFrmQuick);
    float resp[CVoiceNew::kRespSize];
    bool body = false;
    int sustained = 0;
    for (int i = 0; i < 1000 && sustained < 100; ++i) {
        v->samp_pos += 168;
        rig.brass.note_resp_update(v, resp);
        rig.brass.note_state_machine(v);
        float g1, g2;
        rig.brass.get_g(v, &g1, &g2);
        body = body || v->frm_mode == CVoiceBrass::kFrmQuickBody;
        if (body && v->frm_mode == CVoiceBrass::kFrmSustain)
            ++sustained;
    }
    ASSERT_TRUE(body);
    ASSERT_EQ(sustained, 100);
    // The quick stream stays active (silent), past its release: the pitch sits on the
    // note instead of following the body's drift.
    EXPECT_EQ(v->second_frm_active, 1);
    EXPECT_EQ(v->desc_b, 1);
    float g1, g2;
    rig.brass.get_g(v, &g1, &g2);
    EXPECT_EQ(g2, 0.0f);
    v->mod_out = 0.0f;
    rig.brass.update_pitch(v);
    EXPECT_NEAR(v->pitch, 60.0f, 1e-4f);
}

TEST(Brass, LoopFramesFromTheDefaultLoopLengthGiveTheRecordedCount)
{
    // 80 recorded sustain frames (0..79): the default loop length times f0 gives 80
    // back, so a plain attack's loop ends at frame 79.
    for (int note : {48, 60, 64, 67, 70}) {
        BrassRig rig({{note, kBody}});
        rig.choose(note, 0, 0, FLT_MAX, 100);
        CVoiceBrass* v = rig.voice_for_choice();
        ASSERT_EQ(v->frm_mode, CVoiceBrass::kFrmSustain);
        ASSERT_EQ(v->speed_env.last_pt, 3);
        EXPECT_EQ(v->speed_env.poss[2], 79.0f) << note;
    }
}
