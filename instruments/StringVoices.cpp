// The string voices shared by the string articulations: frame gains, the frozen
// release, the sustain loop, the note level and the common frame of a note set-up.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/ChannelNew.h"
#include "engine/RandTab.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "engine/VoicePool.h"
#include "instruments/InstrAltStrings.h"
#include "instruments/Pitch2Freq.h"
#include "instruments/SpecFrm.h"
#include "instruments/WinChoice.h"

namespace {
constexpr int kGainTrim = 32;
constexpr int kLevelCorner = 28;  // four corner levels, parameters 28 to 31
constexpr int kReleaseTime = 11;
constexpr int kTuneInstrument = 1;  // smoothed program parameter
constexpr uint8_t kLegatoKind = 3;   // a note's transition kind: legato

// Looks the mode up in the note's own program, which need not be the channel's current one. Null
// without a note or a program, so callers keep a default for that case.
const CPlayingMode* mode_of(const CNoteOnEventNew* e)
{
    if (!e || !e->program)
        return nullptr;
    return e->program->playing_mode_at(e->playing_mode_ix).get();
}

// Times are seconds since the note's start, as sounded_secs gives them. The axis sits in the high
// four bits of a type and the shape in the low ones; last_pt is the index of the second point.
void set_two_point_env(CEnv& env, float t0, float v0, float t1, float v1, uint8_t shape)
{
    env.last_pt = 1;
    env.enabled = 1;
    env.live = 0;
    env.types[0] = env.types[1] = static_cast<uint8_t>((CEnv::kAxisTime << 4) | shape);
    env.vals[0] = v0;
    env.vals[1] = v1;
    env.poss[0] = t0;
    env.poss[1] = t1;
}
}  // namespace

CVoiceNew* CInstrAltStrings::get_voice()
{
    return new_voice_in_pool<CVoiceAltStrings>(CSynthCore::_voice_pool);
}

void CInstrAltStrings::free_voice(CVoiceNew* v)
{
    destroy_voice_new(v);
}

// A start still ahead of the voice's sample position counts as 0. For instance, 22050 samples past
// the start at 44100 Hz give 0.5.
float CInstrAltStrings::sounded_secs(const CVoiceNew* v)
{
    if (!v->note_event || v->fs <= 0.0)
        return 0.0f;
    const int32_t d = static_cast<int32_t>(v->samp_pos - static_cast<int32_t>(v->note_event->time));
    return static_cast<float>(std::max(0, d) / v->fs);
}

// Sums in semitones: detune and the program's tuning come in hundredths and are scaled, so a
// detune of 50 adds 0.5, while bend and tuning offset are added as they are.
float CInstrAltStrings::played_pitch(CVoiceNew* v, float base)
{
    float p = base + 0.01f * v->calc_detune();
    if (v->channel)
        p += v->played_bend() + v->channel->core->tuning_offset;
    if (v->note_event && v->note_event->program)
        p += 0.01f * v->note_event->program->played_smoothed(kTuneInstrument);
    return p;
}

float CInstrAltStrings::recorded_deviation(const CVoiceAltStrings* v) const
{
    const CNoteDescNew* d = desc_at(v->desc_a);
    // Written as negated comparisons so that a NaN position also returns here, before the cast to
    // an index.
    if (!d || !(v->frm_pos_a >= 0.0f) || !(v->frm_pos_a < static_cast<float>(pitch_track.size())))
        return 0.0f;
    const float dev = pitch_track[static_cast<size_t>(v->frm_pos_a)] - d->pitch;
    if (!std::isfinite(dev))
        return 0.0f;
    return std::max(-kMostRecordedDeviation, std::min(kMostRecordedDeviation, dev));
}

// Decides once per period whether the sustain is over. A linked successor that is due comes before
// the note's own length. Both flags are cleared first, so a false return with goes_on still false
// is possible: the voice then sounds on, but its caller does not turn the loop in this period.
bool CInstrAltStrings::sustain_ends(CVoiceAltStrings* v, bool* goes_on, bool* handed_over)
{
    if (goes_on)
        *goes_on = false;
    if (handed_over)
        *handed_over = false;
    CNoteOnEventNew* e = v->note_event;
    // An open length keeps this maximum, so such a note ends only by a release request or a
    // successor. A missing note ends at once.
    int64_t remaining = INT32_MAX;
    if (!e || v->release_req)
        remaining = 0;
    else if (!e->length_open)
        remaining = static_cast<int64_t>(e->length) - static_cast<int32_t>(v->samp_pos - static_cast<int32_t>(e->time));
    auto* s = e ? static_cast<CNoteOnEventNew*>(e->next_note) : nullptr;
    // The signed 32-bit difference is zero or negative once the successor is due, also when the
    // sample count has wrapped between the two.
    if (e && (e->transition_state == 2 || e->transition_state == 4) && s &&
        static_cast<int32_t>(s->time - static_cast<uint32_t>(v->samp_pos)) <= 0 && s->note_state == CNoteOnEvent::kWaiting) {
        if (auto* si = dynamic_cast<CInstrNew*>(instrument_of(s->program, s->playing_mode_ix)))
            si->transition_prep(v->channel, s, 1, nullptr);
        // Asked after transition_prep, which may have given the successor its voice. In state 2
        // without one, the sustain still ends, but as an ordinary release; in state 4 this voice
        // plays on.
        if (handed_over)
            *handed_over = e->transition_state == 2 && s->get_voice();
        return e->transition_state == 2;
    }
    // A player sounds one note: once a successor that started afresh sounds, this
    // voice hands over to it.
    if (e && e->transition_state == kSoundsOnState && s && s->get_voice() &&
        static_cast<int32_t>(s->time - static_cast<uint32_t>(v->samp_pos)) <= 0) {
        if (handed_over)
            *handed_over = true;
        return true;
    }
    // A note past its length still goes on, loop turns included, while it waits for its successor.
    if (remaining > 0 || holds_for_successor(v)) {
        if (goes_on)
            *goes_on = true;
        return false;
    }
    return true;
}

bool CInstrAltStrings::holds_for_successor(const CVoiceAltStrings* v) const
{
    // A player whose successor starts later than this note ends (a section's player
    // starts at a time of its own): released at its end, it would fall before its
    // successor rises, a hole where the two players meet.
    const CNoteOnEventNew* e = v->note_event;
    // A release request ends the waiting too, so a held voice can be let go before its successor
    // starts.
    if (!e || v->release_req || e->transition_state != 2)
        return false;
    const auto* s = static_cast<const CNoteOnEventNew*>(e->next_note);
    if (!s || s->get_voice() || s->note_state != CNoteOnEvent::kWaiting)
        return false;
    const int32_t wait = static_cast<int32_t>(s->time - static_cast<uint32_t>(v->samp_pos));
    // sustain_ends deals with a successor that is due before it asks here, so only a start still
    // ahead is worth waiting for.
    if (wait <= 0)
        return false;
    // The bowed strings' hand-over: a later player paired with this note.
    if (sounds_on_to_successor())
        return s->partner == e;
    // A join played on in one voice: only a slur (a detached successor follows a
    // release), and not for long.
    if (carries_on_at_handover(e))
        return (s->transition_kind == kLegatoKind || s->transition_kind == CNoteOnEvent::kTransitionTakeOver) &&
               wait <= static_cast<int32_t>(kHoldForSuccessorSecs * v->fs);
    return false;
}

// Links the sounding note pp to the note e that starts over it. A join in one voice uses state 2;
// a live hand-over uses kSoundsOnState, on which sustain_ends waits until e has a voice and its
// time has come. With neither, the notes stay unlinked.
void CInstrAltStrings::link_live_overlap_start(CNoteOnEventNew* pp, CNoteOnEventNew* e)
{
    if (carries_on_at_handover(e)) {
        link_successor(pp, e, 2);
        return;
    }
    if (!hands_over_live())
        return;
    // The successor linked before loses its way back to pp, which no longer leads to it.
    if (CNoteOnEvent* old = pp->next_note) {
        old->partner = nullptr;
        old->partner_kind = 0;
    }
    pp->transition_state = kSoundsOnState;
    pp->next_note = e;
}

// Without a pending attack the state stays as it is, so the caller tries again in the next period.
// Clearing the message after the set-up keeps one attack from being set up twice.
bool CInstrAltStrings::start_on_attack(CVoiceAltStrings* v, int32_t next_state)
{
    CNoteOnEventNew* e = v->note_event;
    if (!e || e->voice_msg_type != 1)
        return false;
    note_setup(v);
    e->voice_msg_type = 0;
    v->state = next_state;
    return true;
}

void CInstrAltStrings::release_string_note(CVoiceAltStrings* v)
{
    // Cleared before release_setup, which would otherwise give the second recording a fade of its
    // own.
    v->second_frm_active = 0;
    float R = 0.4f;
    if (const CPlayingMode* m = mode_of(v->note_event))
        R = m->played_smoothed(kReleaseTime);
    // On top of the 60 dB fall of the whole, band 3 loses 50 dB, band 4 loses 100 dB and so on, so
    // the sound darkens as it fades.
    release_setup(v, R, -50.0f, -60.0f);
}

void CInstrAltStrings::handover_release(CVoiceAltStrings* v)
{
    v->second_frm_active = 0;
    const CNoteOnEvent* e = v->note_event;
    const CNoteOnEvent* s = e ? e->next_note : nullptr;
    const float secs = handover_secs(e ? e->note : v->note, s ? s->note : (e ? e->note : v->note));
    // Sets the countdown and the freeze without a band tilt. Its decibel fade only reaches -60 dB,
    // so the envelope's points are replaced below; they must be written after this call.
    release_setup(v, secs, 0.0f, -60.0f);
    // From the level the voice has to silence, as a quarter cosine.
    const float u = sounded_secs(v);
    CEnv& a = v->gain_env_a;
    a.types[0] = a.types[1] = static_cast<uint8_t>((CEnv::kAxisTime << 4) | CEnv::kShapeQuarterSine);
    a.vals[0] = 1.0f;
    a.vals[1] = 0.0f;
    a.poss[0] = u;
    a.poss[1] = u + secs;
}

// The lower note has the longer period and so sets the time. Were handover_periods() 10, a lower
// note of 200 Hz would ask for 0.05 s, which is then held between the two limits.
float CInstrAltStrings::handover_secs(int note_a, int note_b) const
{
    const int n = std::max(0, std::min(127, std::min(note_a, note_b)));
    const float f0 = pitch2freq.note_f0(n);
    return f0 > 0.0f ? std::max(kHandoverSecs, std::min(handover_periods() / f0, kMostHandoverSecs)) : kHandoverSecs;
}

float CInstrAltStrings::handover_secs_into(CVoiceAltStrings* v) const
{
    const CNoteOnEvent* e = v->note_event;
    if (!e)
        return kHandoverSecs;
    const CNoteOnEvent* from = e->partner;
    // link_live_overlap_start sets next_note but no partner, so the note before is looked for
    // among the channel's voices. If none leads here, the note's own pitch sets the time.
    if (!from && v->channel) {
        for (CVoiceNew* o : v->channel->voices)
            if (o != v && o->note_event && o->note_event->next_note == e)
                from = o->note_event;
    }
    return handover_secs(e->note, from ? from->note : e->note);
}

// The rising side of a hand-over, in the shape that handover_release uses for its fall; lvl is
// reached at u + secs.
void CInstrAltStrings::set_handover_fade(CEnv& env, float u, float lvl, float secs)
{
    env.last_pt = 1;
    env.enabled = 1;
    env.live = 0;
    env.types[0] = env.types[1] = static_cast<uint8_t>((CEnv::kAxisTime << 4) | CEnv::kShapeQuarterSine);
    env.vals[0] = 0.0f;
    env.vals[1] = lvl;
    env.poss[0] = u;
    env.poss[1] = u + secs;
}

void CInstrAltStrings::insert_desc_slot(CNoteOnEvent* q, int s, int end, int16_t desc, float dist)
{
    // Runs from the top down so that no entry is overwritten before it is moved; the last one
    // drops out. With s = 1 and end = 4, slot 2 goes to 3 and slot 1 to 2, then slot 1 takes the
    // new entry.
    for (int k = end - 1; k > s; --k) {
        q->desc_slots[k] = q->desc_slots[k - 1];
        q->desc_dists[k] = q->desc_dists[k - 1];
    }
    q->desc_slots[s] = desc;
    q->desc_dists[s] = dist;
}

void CInstrAltStrings::clear_desc_slots(CNoteOnEvent* q, int first, int end)
{
    for (int s = first; s < end; ++s) {
        // The largest distance lets any nearer candidate win over an empty slot.
        q->desc_dists[s] = FLT_MAX;
        q->desc_slots[s] = -1;
    }
}

void CInstrAltStrings::get_g(CVoiceDefault* vd, float* g1, float* g2)
{
    auto* v = static_cast<CVoiceAltStrings*>(vd);
    const float d = v->channel ? v->channel->level / 127.0f : 1.0f;
    // Two straight lines in dB that meet at -25 dB where d is 0.2: the lower starts at -70 dB, the
    // upper ends at 0 dB. A d of 0.6 gives -12.5 dB, a factor of about 0.24. Level 0 is thus very
    // quiet, not silent.
    const float db = d >= 0.2f ? (d - 0.2f) / 0.8f * 25.0f - 25.0f : d / 0.2f * 45.0f - 70.0f;
    float g = std::pow(10.0f, db / 20.0f);
    if (const CPlayingMode* m = mode_of(v->note_event))
        g *= m->played(kGainTrim);
    *g1 = v->frm_weight_a * g;
    *g2 = v->frm_weight_b * g;
}

// Builds each release period from the spectrum kept in osc_buf, which is read but not changed
// here. The fade therefore comes from frm_weight_a and the note's response, not from repeated
// scaling of the buffer.
void CInstrAltStrings::gen_spec_on_freeze(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceAltStrings*>(vn);
    float g1 = 0.0f, g2 = 0.0f;
    get_g(v, &g1, &g2);
    if (!v->win_cur)
        return;
    const int N = std::min(v->win_cur->n, 1024);
    float* J = v->period_area();
    for (int i = 0; i < N; ++i)
        J[i] = v->osc_buf[i] * v->frm_weight_a;
    note_resp_apply(v, J, std::min(v->bins_decoded, N / 2));
    // The second frame (a release sound, say) keeps playing over the frozen spectrum.
    if (!v->second_frm_active || v->desc_b < 0 || !(v->frm_pos_b >= 0.0f))
        return;
    const float fb = std::floor(v->frm_pos_b);
    // Compared as floats before the cast, so a position past the tracks never becomes an index.
    if (fb >= static_cast<float>(pitch_track.size()) || fb >= static_cast<float>(frames.size()))
        return;
    const int j = static_cast<int>(fb);
    const CSpecFrm& frm = frames[static_cast<size_t>(j)];
    if (frm.kind() == CSpecFrm::kEmpty)
        return;
    unpack_spec_frm_VQ_accum(v, &frm, j, J, g2, v->desc_b);
}

void CInstrAltStrings::release_setup(CVoiceAltStrings* v, float secs, float tilt_db, float end_db)
{
    int p = v->note_event ? v->note_event->player_pos : 0;
    // Later players of a section release sooner: only the part above 0.3 s shrinks. From 1.1 s,
    // players 2, 3 and 4 get 0.7, 0.5 and 0.4 s, and those from 5 on 0.3 s.
    if (secs > 0.3f) {
        if (p == 2)
            secs = 0.3f + (secs - 0.3f) * 0.5f;
        else if (p == 3)
            secs = 0.3f + (secs - 0.3f) * 0.25f;
        else if (p == 4)
            secs = 0.3f + (secs - 0.3f) * 0.125f;
        else if (p >= 5)
            secs = 0.3f;
    }
    // At least one period, so that the band decay is defined.
    v->release_periods = std::max(1, static_cast<int32_t>(v->note_f0 * secs));
    const float N = static_cast<float>(v->release_periods);
    // Band i falls by (i - 2) x tilt_db over the release (bands 0 to 2 keep their
    // level); taken per period in dB, as the total for the top bands lies far below
    // what a float holds.
    for (int i = 0; i < CVoiceNew::kRespSize; ++i) {
        // With a tilt of -50 dB over 80 periods, band 4 falls 100 dB in all, 1.25 dB or a factor
        // of about 0.866 per period.
        const double db = i >= 3 ? static_cast<double>(i - 2) * tilt_db : 0.0;
        v->band_gains[i] = 1.0f;
        v->band_decay[i] = static_cast<float>(std::pow(10.0, db / 20.0 / N));
    }
    v->resp_from_decay = 0;
    // An end_db of 0 leaves envelopes and weights untouched. Otherwise the fade runs in dB from 0,
    // so the weight starts at 1 whatever it was in the sustain.
    if (end_db != 0.0f) {
        const float u = sounded_secs(v);
        set_two_point_env(v->gain_env_a, u, 0.0f, u + secs, end_db, CEnv::kShapeDb);
        v->frm_weight_a = 1.0f;
        if (v->second_frm_active) {
            set_two_point_env(v->gain_env_b, u, 0.0f, u + secs, end_db, CEnv::kShapeDb);
            v->frm_weight_b = 1.0f;
        }
    }
    // The recordings stand still from here on; the release only fades what was reached.
    v->frm_rate_a = v->frm_rate_b = 0.0f;
    v->period_mode = kPeriodFreeze;
}

// Both envelopes are read at the frame positions as they stand before the caller advances them. A
// disabled envelope leaves its weight alone, which lets a fixed weight outlast its fade.
void CInstrAltStrings::step_period_weights(CVoiceAltStrings* v)
{
    shift_period_pipeline(v);
    const float t = sounded_secs(v);
    if (v->gain_env_a.enabled)
        v->frm_weight_a = v->gain_env_a.get_val(v->frm_pos_a, v->frm_pos_b, t, nullptr);
    if (v->gain_env_b.enabled)
        v->frm_weight_b = v->gain_env_b.get_val(v->frm_pos_a, v->frm_pos_b, t, nullptr);
}

void CInstrAltStrings::note_state_final_frms(CVoiceAltStrings* v)
{
    step_period_weights(v);
    CNoteOnEventNew* e = v->note_event;
    int32_t d = 0;
    if (e && e->transition_state != 0 && e->next_note) {
        auto* s = static_cast<CNoteOnEventNew*>(e->next_note);
        // Stays positive while a linked successor lies ahead. The voice then outlives its
        // countdown, so that it is still there to start that note when it falls due.
        d = static_cast<int32_t>(s->time - static_cast<uint32_t>(v->samp_pos));
        if (d <= 0 && s->note_state == CNoteOnEvent::kWaiting && !s->get_voice() && v->channel) {
            if (auto* si = dynamic_cast<CInstrNew*>(instrument_of(s->program, s->playing_mode_ix)))
                si->transition_prep(v->channel, s, 1, nullptr);
        }
    }
    if (v->release_periods > 0)
        --v->release_periods;
    if (v->release_periods == 0 && d <= 0) {
        v->period_mode = v->prev_period_mode = kPeriodTail;
        if (e)
            e->open_for_connect = 0;
        v->state = CVoiceNew::kFinished;
    }
}

void CInstrAltStrings::update_fwd_back_loop(CVoiceAltStrings* v)
{
    const CNoteDescNew* d = desc_at(v->desc_a);
    if (!d)
        return;
    const int S = d->loop_start_frm, E = d->loop_end_frm;
    // A loop whose end lies before its start does not turn.
    if (E < S)
        return;
    // The sign of the rate tells the direction. A standing voice, with a rate near 0, never turns,
    // and a random number is drawn only at a turn.
    const bool back = v->frm_rate_a > 0.001f && v->frm_pos_a >= static_cast<float>(v->family_frm);
    const bool forward = v->frm_rate_a < -0.001f && v->frm_pos_a <= static_cast<float>(v->family_frm);
    if (!back && !forward)
        return;
    const float r = v->draw_rand();
    v->family_frm = next_loop_turn(S, E, back, v->family_byte != 0, r);
    v->family_byte = 1;
    v->frm_rate_a = -v->frm_rate_a;
}

int CInstrAltStrings::next_loop_turn(int S, int E, bool turning_back, bool started, float r)
{
    // In 64 bits: the loop frames are any values the file holds (a start may be negative).
    const float span = static_cast<float>(static_cast<int64_t>(E) - S);
    // For r from -1 to 1 this is 0 to 40 % of the loop, so the lower and upper turns cannot cross.
    // With S = 100, E = 200 and r = 0 it is 20: the turns fall at 120 and 180, but the first way
    // back runs down to 100.
    const int within = static_cast<int>(std::floor(0.4f * span * (r + 1.0f) / 2.0f));
    if (turning_back)
        return started ? S + within : S;
    return E - within;
}

void CInstrAltStrings::gen_vel_dbgain(CVoiceAltStrings* v)
{
    v->vel_dbgain = 0.0f;
    if (!v->channel || !v->channel->program || !v->note_event)
        return;
    const CPlayingMode* m = v->channel->program->playing_mode_at(v->channel->playing_mode_ix).get();
    if (!m)
        return;
    // Blends the corners over note and velocity: the first two are the low and high note at
    // velocity 0, the others at 127. Corners -12, -6, 0 and 0 give -4.5 dB halfway along both. The
    // mode is the channel's, not the note's.
    const float c[4] = {m->played(kLevelCorner), m->played(kLevelCorner + 1), m->played(kLevelCorner + 2),
                        m->played(kLevelCorner + 3)};
    const float x = v->note_event->note / 127.0f, y = v->note_event->velocity / 127.0f;
    const float low = c[0] + x * (c[1] - c[0]);
    const float high = c[2] + x * (c[3] - c[2]);
    v->vel_dbgain = low + y * (high - low);
}

const CNoteDescNew* CInstrAltStrings::note_setup_begin(CVoiceAltStrings* v)
{
    const CNoteOnEventNew* e = v->note_event;
    v->desc_a = e ? e->desc_ix : -1;
    // Without a note the pitch of note 69 is used, so that note_f0 is set in any case.
    const int n = e ? std::max(0, std::min(static_cast<int>(e->note), 127)) : 69;
    v->note_f0 = pitch2freq.note_f0(n);
    T_frm_reached(v);
    const CNoteDescNew* d = desc_at(v->desc_a);
    if (!d || !e) {
        // A null return leaves the voice without windows, and the caller has to stop its set-up
        // there.
        v->win_new = v->win_next = v->win_cur = v->win_prev = nullptr;
        return nullptr;
    }
    return d;
}

// Closes a set-up as a fresh attack, with no period before it. carried_on_setup_end needs win_new
// from here and replaces win_cur and win_prev, so it has to come later.
void CInstrAltStrings::note_setup_end(CVoiceAltStrings* v)
{
    CSynthWin* w = choose_synth_win(CSynthCore::_synthwins, v->note_f0, v->fs);
    if (w) {
        v->win_new = v->win_next = v->win_cur = w;
    }
    v->win_prev = nullptr;
    v->period_mode = kPeriodAttack;
    v->prev_period_mode = kPeriodNone;
    if (v->note_event)
        v->trace_msg(v->note_event);
}
