// The brass voice: note set-up, frame advance, the note state machine with its
// releases, the frame weights, the level-dependent brightness and mute colours, the
// pitch and the modulation oscillator.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "engine/ChannelNew.h"
#include "engine/RandTab.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/InstrBrass.h"
#include "instruments/Pitch2Freq.h"
#include "instruments/WinChoice.h"
#include "programs/PlayingMode.h"

namespace {
// kWah, kGlissRip and kGainTrim index the parameters of a playing mode, while kTuneInstrument
// indexes those of the program itself, so the two kinds are not interchangeable.
constexpr int kWah = 14;
constexpr int kGlissRip = 35;
constexpr int kGainTrim = 32;
constexpr int kTuneInstrument = 1;  // smoothed program parameter
constexpr float kPi = 3.14159265358979323846f;
// How long a voice handing over to a take-over fades out, and the take-over's lead-in.
constexpr float kLeadInReleaseSecs = 0.05f;

// Gives a borrowed pointer, null when there is no event or no program. The callers then fall back
// to neutral values: no rip, a gain trim of 1 and no boost or cut.
const CPlayingMode* mode_of(const CNoteOnEventNew* e)
{
    if (!e || !e->program)
        return nullptr;
    return e->program->playing_mode_at(e->playing_mode_ix).get();
}

// Sets an enabled, live envelope of n points.
void set_env(CEnv& env, int n, const float* vals, const float* poss, const uint8_t* types)
{
    // last_pt holds the index of the last point, not the number of points, so n must be at least
    // 1. As used here, a type of 0x0_ places its points in seconds since the note began, 0x1_ in
    // frames of stream a and 0x2_ in frames of stream b. Mixing these up would run the envelope on
    // the wrong clock.
    env.last_pt = static_cast<int8_t>(n - 1);
    env.enabled = 1;
    env.live = 1;
    env.saved_t = 0.0f;
    for (int i = 0; i < n; ++i) {
        env.vals[i] = vals[i];
        env.poss[i] = poss[i];
        env.types[i] = types[i];
    }
}

void set_time_ramp(CEnv& env, float v0, float t0, float v1, float t1, uint8_t type)
{
    const float vals[2] = {v0, v1}, poss[2] = {t0, t1};
    const uint8_t types[2] = {type, type};
    set_env(env, 2, vals, poss, types);
}

float clamp01(float x)
{
    return std::max(0.0f, std::min(1.0f, x));
}
}  // namespace

// Time is counted from the note event, not from start_samp, and is the clock of the time-based
// envelopes. Without an event or a sample rate it stays at 0.
float CInstrBrass::secs_since_start(const CVoiceBrass* v) const
{
    if (!v->note_event || v->fs <= 0.0)
        return 0.0f;
    // The unsigned subtraction read back as signed stays right when the sample counter wraps: a
    // position of 10 and an event time of 4294967286 give 20. A position before the event gives a
    // negative distance, which the next line raises to 0.
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(v->samp_pos) - v->note_event->time);
    return static_cast<float>(std::max(0, d) / v->fs);
}

int CInstrBrass::loop_frames(int ix) const
{
    const CNoteDescNew* d = desc_at(ix);
    if (!d)
        return 0;
    const double n = static_cast<double>(brass_param(ix, kLoopSecs)) * d->f0;
    if (!std::isfinite(n))
        return 0;
    // The default loop length is the recorded count over f0 in floats: a product within
    // float rounding of a whole count is that count, not the count below it.
    const double whole = std::nearbyint(n);
    // A product of 219.9999 lies within 0.00022 of 220 and counts as 220, while 219.9 is too far
    // off and is floored to 219.
    const double frames = std::fabs(n - whole) <= 1e-6 * std::max(1.0, whole) ? whole : std::floor(n);
    // The limits keep the conversion to int in range, and a negative length becomes 0.
    return static_cast<int>(std::max(0.0, std::min(frames, 1e8)));
}

// Tells whether the note repeats its partner's pitch. note_setup then weakens the modulation at
// the start of an attack.
bool CInstrBrass::partner_on_same_note(const CNoteOnEventNew* ev, CChannelNew* ch)
{
    if (ev->partner_kind && ev->partner)
        return ev->partner->note == ev->note;
    // A partner the note does not join is not linked back to it, so it may have ended
    // and gone: it counts only while it still stands before the note in the queue.
    const CNoteOnEvent* h = ev->head ? ev->head : ev;
    const CNoteOnEvent* p = h->partner;
    if (!p || !ch)
        return false;
    // The stored partner pointer is only compared here, not followed, until it turns up in the
    // queue. Reaching the head first means the partner no longer stands before it, and the answer
    // is false without reading the partner's note.
    for (auto it = ch->note_ons.begin(); it != ch->note_ons.end(); ++it) {
        if (*it == h)
            return false;
        if (*it == p)
            return p->note == ev->note;
    }
    return false;
}

// Finds how far the tail of a recording is worth playing. It searches the level track backwards
// for the last entry above -18 dB behind the sustain and falls back to the end of the loop when
// there is none.
int CInstrBrass::last_loud_frame(int ix) const
{
    const CNoteDescNew* d = desc_at(ix);
    if (!d)
        return 0;
    const int n = static_cast<int>(d->level_track.size());
    // One level entry stands for four frames. With first_frm 100 and last_sus_frm 500 the stop
    // index is 101, so the search runs from the end down to entry 102. A hit at entry 120 gives
    // frame 580.
    const int64_t stop = (static_cast<int64_t>(d->last_sus_frm) - d->first_frm) / 4 + 1;
    for (int i = n - 1; i >= 0 && i > stop; --i)
        if (d->level_track[static_cast<size_t>(i)] > -18.0f)
            return d->first_frm + 4 * i;
    return d->first_frm + loop_frames(ix);
}

// Sets up the sounding part of a note in one of five ways: recorded slur, plain slur, quick
// attack, accented attack or plain attack. It runs at the start of an ordinary note, or at the end
// of a lead-in for a voice that takes over. Each way sets the frame mode, the two streams, the
// envelopes and a, which scales the first modulation.
void CInstrBrass::note_setup(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceBrass*>(vn);
    CNoteOnEventNew* ev = v->note_event;
    // A message type of 0 means there is nothing to set up or that it is done already, and the
    // voice stays as it is.
    if (!ev || ev->voice_msg_type == 0)
        return;
    const int n = std::max(0, std::min(static_cast<int>(ev->note), 127));
    v->note_f0 = pitch2freq.note_f0(n);
    if (!(v->note_f0 > 0.0f))
        v->note_f0 = 440.0f;
    T_frm_reached(v);
    // The smoothing is applied once per period, so the coefficient depends on the pitch: after a
    // tenth of a second the old value has shrunk to 0.063 of its weight. At 440 Hz that is 44
    // steps, and the coefficient is about 0.939.
    v->expr_coef = std::pow(0.063f, 1.0f / (0.1f * v->note_f0));
    const float L = v->channel ? std::max(0.0f, std::min(127.0f, v->channel->level)) : 127.0f;
    // The channel level is bent so that the middle already counts for much: level 64 gives about
    // 0.75. note_state_machine uses the same formula for its target, and the two must agree or the
    // note would start with a false expression change.
    v->expr_curve = 1.0f - (1.0f - L / 127.0f) * (1.0f - L / 127.0f);
    v->expr_delta = 0.0f;
    const float vel = static_cast<float>(std::max<int>(0, ev->velocity)) / 127.0f;
    v->vel_norm = vel;
    v->smooth_n = 0;
    v->smooth_restart = 0;
    // A negative ratio means that no value is known. It is treated as a very long one, which takes
    // the r >= 1.5 branch of the plain slur.
    const float r = ev->nm_new.start_ratio >= 0.0f ? ev->nm_new.start_ratio : FLT_MAX;
    const float w = start_weight(r);

    // The body: slot 4, or the body of a quick or accented attack.
    int body = ev->desc_slots[4];
    // The body is looked for in order: slot 4, the reference note of the recording in slot 0, then
    // the event's own descriptor.
    if (!desc_at(body))
        if (const CNoteDescNew* x = desc_at(ev->desc_slots[0]))
            body = x->ref_note_ix;
    if (!desc_at(body))
        body = ev->desc_ix;
    const CNoteDescNew* B = desc_at(body);
    // A voice that took over from its partner keeps its start and window pipeline.
    const bool take_over = ev->voice_msg_type == 2;
    if (!take_over) {
        v->start_samp = v->samp_pos;
        v->resp_dirty = 1;
        if (CSynthWin* win = choose_synth_win(CSynthCore::_synthwins, v->note_f0, v->fs))
            v->win_new = v->win_next = v->win_cur = win;
        v->win_prev = nullptr;
        v->period_mode = kPeriodAttack;
        v->prev_period_mode = kPeriodNone;
    }
    // The message is cleared after take_over has been read from it. note_slur_G_frm_setup leaves
    // it at 2 when it succeeds, so that this second set-up still knows the voice took over. Other
    // voices read the 2 as a lead-in still to come.
    ev->voice_msg_type = 0;
    if (!B) {
        // No body recording: the voice ends in silence.
        v->desc_a = -1;
        return;
    }
    const bool same = partner_on_same_note(ev, v->channel);
    // Each branch below switches on just the envelopes it needs. Those left from a lead-in would
    // otherwise go on driving the level and the weights of the new note.
    v->mix_env.enabled = 0;
    v->level_env.enabled = 0;
    v->speed_env.enabled = 0;
    v->slur_gain = 1.0f;
    v->b_factor = 1.0f;
    v->desc_b = -1;
    v->frm_pos_b = -1.0f;
    v->second_frm_active = 0;
    // The number of periods in ten seconds, the time the tail of a body is spread over.
    const float periods10 = std::max(1.0f, std::floor(10.0f * v->note_f0));
    const float h = speed_blend(v);
    // Loop end E, last loud frame F and the tail speed e of body b.
    auto tail_of = [&](int b, float& E, float& F, float& e) {
        // The tail speed is in frames per period. With the loop ending at frame 299, the last loud
        // frame at 739 and a pitch of 440 Hz it is 441 / 4400, about 0.1. The index b must name an
        // existing descriptor, since D is not tested.
        const CNoteDescNew* D = desc_at(b);
        E = static_cast<float>(static_cast<int64_t>(D->first_frm) + loop_frames(b) - 1);
        F = static_cast<float>(last_loud_frame(b));
        e = (F - (E + 1.0f) + 2.0f) / periods10;
    };
    // The attack speeds of body b from the start speed sp0, toward attack end ae.
    auto attack_speeds = [&](int b, float sp0, float ae) {
        // The attack and sustain speeds come from the brass parameters. Where they lie below the
        // start speed, h draws them towards it: 0 leaves them as they are, 1 keeps the start
        // speed. The last point has speed 0 at the last loud frame, so the position comes to rest
        // there.
        const CNoteDescNew* D = desc_at(b);
        float E, F, e;
        tail_of(b, E, F, e);
        const float pa = brass_param(b, kAttackSpeed) * (0.2f + 0.8f * vel);
        const float ps = brass_param(b, kSustainSpeed);
        const float sA = pa < sp0 ? pa + (sp0 - pa) * h : sp0;
        const float sB = ps < sp0 ? ps + (sp0 - ps) * h : sp0;
        // frame_advance moves first and reads the envelope afterwards, so the first step needs its
        // rate set here.
        v->frm_rate_a = sA;
        const float vals[4] = {sA, sB, e, 0.0f};
        const float poss[4] = {static_cast<float>(D->first_frm), ae, E, F};
        const uint8_t types[4] = {0x10, 0x10, 0x14, 0x14};
        set_env(v->speed_env, 4, vals, poss, types);
    };
    const int xi = ev->desc_slots[0];
    const CNoteDescNew* X = desc_at(xi);
    // Both kinds of connected note count as legato. The slur branch also needs a recording in slot
    // 0 and a body in slot 4, and without them the note ends up as a plain attack.
    const bool legato = ev->transition_kind == 3 || ev->transition_kind == CNoteOnEvent::kTransitionTakeOver;
    float a;
    if (legato && X && desc_at(ev->desc_slots[4])) {
        // A slur cross-fading into the body.
        const int bi = ev->desc_slots[4];
        const CNoteDescNew* S = X;
        B = desc_at(bi);
        body = bi;
        // INT16_MIN stands for an unknown interval and is turned into the widest one. This also
        // keeps the shape value s at its upper end.
        const int iv = ev->interval == INT16_MIN ? 32767 : std::abs(static_cast<int>(ev->interval));
        // Up to two semitones s is 0, five give 3/7, eight give 6/7 and anything wider gives 1.
        const float s = iv < 3 ? 0.0f : iv <= 8 ? static_cast<float>(iv - 2) / 7.0f : 1.0f;
        const float di = interval_trim_db(ev->interval, S->slur_interval);
        // A recording with one of the slur kind bits is played alone first, and its body joins
        // when it ends. Without such a bit, the slur and the body run side by side from the start.
        if (S->attributes & kSlurKindBits) {
            a = std::min(1.0f, 0.33f * s + 0.33f * w + 0.33f * vel) * recorded_slur_setup(v, xi, s, w, di);
        } else {
            v->frm_mode = CVoiceBrass::kFrmPlainSlur;
            v->gain_db = brass_param(xi, kGainDb);
            const float h2 = h < 0.5f ? 0.0f : 2.0f * (h - 0.5f);
            const float Z = std::min(1.0f, h2 + s);
            // c1 goes from 1.5 for a soft narrow slur to 0.65 once Z reaches 1. It is the lower
            // end of the speed sp, whose upper end is 2.
            const float c1 = 0.65f * Z + 1.5f * (1.0f - Z);
            const bool partner_legato = ev->partner && ev->partner->transition_kind == 3;
            // m0 is the first weight of the slur recording and m1 the seconds skipped at the start
            // of the body. As r goes from 0.2 to 1.5 they move to 1 and 0. For a partner that was
            // not legato, r = 0.85 gives 0.975 and 0.015, which at 440 Hz skips 6 frames.
            float m0 = partner_legato ? 0.75f : 0.95f, m1 = partner_legato ? 0.1f : 0.03f;
            if (r >= 1.5f) {
                m0 = 1.0f;
                m1 = 0.0f;
            } else if (r > 0.2f) {
                const float G = (r - 0.2f) / 1.3f;
                m0 += (1.0f - m0) * G;
                m1 *= 1.0f - G;
            }
            const float p0 = static_cast<float>(B->first_frm) + std::floor(m1 * v->note_f0);
            v->desc_a = static_cast<int16_t>(bi);
            v->frm_pos_a = p0;
            v->desc_b = static_cast<int16_t>(xi);
            v->frm_pos_b = static_cast<float>(S->first_frm);
            v->frm_pos_b += static_cast<float>(slur_stagger(ev, S));
            v->second_frm_active = 1;
            // Level match of the slur to the body; no track, no match.
            const int64_t k = std::max<int64_t>(0, static_cast<int64_t>(B->attack_end_frm) - B->first_frm - 1);
            // d tells by how many dB the body at the end of its attack lies above the slur. The
            // indices are held to the last entry of each track, so a short track is not overrun. A
            // body 11 dB or more above is scaled by about 0.63, one 2 dB above is left alone.
            if (!B->level_track.empty() && !S->level_track.empty()) {
                const float d = B->level_track[static_cast<size_t>(std::min<int64_t>(k / 4, static_cast<int64_t>(B->level_track.size()) - 1))] -
                                S->level_track[static_cast<size_t>(std::min<int64_t>(k / 8, static_cast<int64_t>(S->level_track.size()) - 1))];
                if (d > 0.0001f && std::isfinite(d))
                    v->slur_gain = std::pow(10.0f, -0.2f * std::min(1.0f, (d - 2.0f) / 9.0f));
            }
            // The cross-fade lasts as long as the shorter of the slur up to its mark B and the
            // attack of the body, and at least one frame, so that neither runs past its useful
            // part.
            const int n = static_cast<int>(std::max<int64_t>(
                1, std::min<int64_t>(static_cast<int64_t>(S->frm_mark_b) - S->first_frm,
                                     static_cast<int64_t>(B->attack_end_frm) - B->first_frm)));
            // The level trim fades out by p1, halfway through. The slur keeps its weight m0 up to
            // p1 and falls to 0 at p2.
            const float p1 = p0 + static_cast<float>(n / 2), p2 = p0 + static_cast<float>(n - 1);
            set_time_ramp(v->level_env, di + brass_param(xi, kEnvDb), p0, 0.0f, p1, 0x13);
            v->mix = m0;
            {
                const float vals[3] = {m0, m0, 0.0f}, poss[3] = {p0, p1, p2};
                const uint8_t types[3] = {0x10, 0x10, 0x10};
                set_env(v->mix_env, 3, vals, poss, types);
            }
            // end_frm is a frame of the body here and in the accented attack, but a frame of
            // stream b in the recorded slur and the quick attack. frame_advance compares it with
            // the matching position in each mode.
            v->end_frm = static_cast<int32_t>(p2);
            float E, F, e;
            tail_of(bi, E, F, e);
            const float sus = brass_param(bi, kSustainSpeed);
            // The body speed is chosen so that one loop length takes 0.5 seconds at full velocity
            // and 3 seconds at velocity 0. Where this is faster than the sustain speed, it is
            // drawn back towards it by a share that shrinks as h grows.
            float ba = static_cast<float>(loop_frames(bi)) / (((1.0f - vel) * 2.5f + 0.5f) * v->note_f0);
            if (ba > sus)
                ba = sus + (ba - sus) * h;
            const float sp = c1 + std::min(1.0f, 0.25f * vel + 0.2f * w + vel * s) * (2.0f - c1);
            const float Q2 = 0.2f * vel + 0.7f * w + 0.8f * (1.0f - s);
            // The fast speed sp is reached between 5 and 30 percent of the cross-fade length after
            // the body's first frame. Hard notes, a large w and narrow intervals reach it sooner.
            const float pq = static_cast<float>(B->first_frm) + static_cast<float>(n) * (0.05f + 0.25f * (1.0f - std::min(1.0f, Q2)));
            v->frm_rate_a = 1.0f;
            {
                const float vals[5] = {1.0f, sp, ba, e, 0.0f};
                const float poss[5] = {static_cast<float>(B->first_frm), pq, p2, E, F};
                const uint8_t types[5] = {0x14, 0x14, 0x15, 0x14, 0x14};
                set_env(v->speed_env, 5, vals, poss, types);
            }
            a = std::min(1.0f, 0.33f * vel + 0.33f * s + 0.33f * w) * 0.5f;
        }
    } else if (!legato && X && !(X->attributes & kBitAccent) && desc_at(X->ref_note_ix)) {
        // Quick attack: the quick recording over its body.
        body = X->ref_note_ix;
        B = desc_at(body);
        v->frm_mode = CVoiceBrass::kFrmQuick;
        v->gain_db = brass_param(xi, kGainDb);
        v->desc_a = static_cast<int16_t>(body);
        // The body starts so far in that the quick attack ends about when the body has played
        // three quarters of its own attack. With attacks of 40 and 12 frames it skips 30 - 12 = 18
        // frames. A negative result starts the body at its first frame.
        const int64_t skip = static_cast<int64_t>(std::floor(0.75 * (static_cast<double>(B->attack_end_frm) - B->first_frm + 1))) -
                             (static_cast<int64_t>(X->attack_end_frm) - X->first_frm + 1);
        v->frm_pos_a = static_cast<float>(B->first_frm + std::max<int64_t>(0, skip));
        v->desc_b = static_cast<int16_t>(xi);
        v->frm_pos_b = static_cast<float>(X->first_frm);
        v->second_frm_active = 1;
        // In this mode mix is the steady weight of the quick recording. b_factor holds the same
        // 0.7 because release_natural_setup may start from here, and get_g then takes b_factor as
        // the first weight of the quick recording.
        v->b_factor = 0.7f;
        v->mix = 0.7f;
        // The body rises to 0.3 by the end of the quick attack. frame_advance later reads that end
        // value from vals[1] to go on from it without a step.
        set_time_ramp(v->mix_env, 0.0f, static_cast<float>(X->first_frm), 0.3f, static_cast<float>(X->attack_end_frm), 0x20);
        v->end_frm = X->release_frm >= 0 ? X->release_frm : X->last_frm;
        v->frm_rate_a = 1.0f;
        a = std::min(1.0f, 0.3f + 0.25f * (0.5f * v->draw_rand() + 0.5f)) * (same ? 0.25f : 1.0f);
    } else if (!legato && X && desc_at(X->ref_note_ix)) {
        // Accented attack: both recordings in proportion to the velocity above 0.7.
        body = X->ref_note_ix;
        B = desc_at(body);
        const float A = std::max(0.0f, (vel - 0.7f) / 0.3f);
        v->frm_mode = CVoiceBrass::kFrmAccent;
        v->desc_a = static_cast<int16_t>(body);
        v->frm_pos_a = static_cast<float>(B->first_frm);
        v->desc_b = static_cast<int16_t>(xi);
        v->frm_pos_b = static_cast<float>(X->first_frm);
        v->second_frm_active = 1;
        v->gain_db = brass_param(body, kAttackGainDb) * (1.0f - A) + brass_param(xi, kAttackGainDb) * A;
        float E, F, e;
        tail_of(body, E, F, e);
        const float lenB = static_cast<float>(static_cast<int64_t>(B->last_sus_frm) - B->first_frm + 1);
        const float lenX = static_cast<float>(static_cast<int64_t>(X->last_sus_frm) - X->first_frm + 1);
        // The ratio stretches the accented recording over the body. Lengths of 400 and 300 frames
        // give 1.33, and b_factor becomes 0.75 accent frames per body frame. An empty length falls
        // back to 1, which also avoids dividing by 0.
        const float ratio = lenB > 0.0f && lenX > 0.0f ? lenB / lenX : 1.0f;
        v->b_factor = 1.0f / ratio;
        // The attack end is given in body frames and lies between the two recordings. With A = 0
        // it is the body's own attack end, with A = 1 it is the accent's attack length stretched
        // by ratio.
        const float ae = std::floor(static_cast<float>(B->first_frm - 1) +
                                    static_cast<float>(B->attack_end_frm - B->first_frm + 1) * (1.0f - A) +
                                    static_cast<float>(X->attack_end_frm - X->first_frm + 1) * ratio * A);
        // The accent is gone half a second into the tail, or halfway between the loop end and the
        // last loud frame if that comes first.
        v->end_frm = static_cast<int32_t>(std::min(std::floor(E + 0.5f * v->note_f0 * e), std::floor((F + E) / 2.0f)));
        v->mix = A;
        {
            const float vals[3] = {1.0f, 1.0f, 0.0f};
            const float poss[3] = {static_cast<float>(B->first_frm), ae, static_cast<float>(v->end_frm)};
            const uint8_t types[3] = {0x10, 0x10, 0x10};
            set_env(v->mix_env, 3, vals, poss, types);
        }
        const int NX = loop_frames(xi);
        // The start speed goes from 1 to the ratio of the two loop lengths as A rises. An accent
        // without a loop leaves it at 1.
        const float sp0 = NX > 0 ? static_cast<float>(loop_frames(body)) / static_cast<float>(NX) * A + (1.0f - A) : 1.0f;
        attack_speeds(body, sp0, ae);
        int players = 0;
        // Counts the players of the section from its head. The limit of 64 bounds the walk
        // whatever the links look like, and from 8 players on the share no longer grows.
        for (CNoteOnEvent* p = ev->head ? ev->head : ev; p && players < 64; p = p->next)
            ++players;
        a = std::min(1.0f, 0.2f * std::min(1.0f, static_cast<float>(players) / 8.0f) + 0.5f * w + 0.2f * vel) *
            (same ? 0.25f : 1.0f);
    } else {
        // Plain attack on the body.
        v->frm_mode = CVoiceBrass::kFrmSustain;
        v->desc_a = static_cast<int16_t>(body);
        v->frm_pos_a = static_cast<float>(B->first_frm);
        v->gain_db = brass_param(body, kAttackGainDb);
        v->mix = 0.0f;
        // A velocity of 0.35 gives a start speed of 0.6, and from 0.7 upwards it is 1.
        const float sp0 = 0.2f + 0.8f * std::min(1.0f, vel / 0.7f);
        attack_speeds(body, sp0, static_cast<float>(B->attack_end_frm));
        a = std::min(1.0f, 0.8f * w + 0.4f * vel) * (same ? 0.15f : 0.6f);
    }

    // x runs from 0 at note 39 to 1 at note 74. The first modulation thus goes from 30 Hz for low
    // notes to 70 Hz for high ones, and its depth shrinks from 3 to 0.6 times a.
    const float x = clamp01((static_cast<float>(ev->note) - 39.0f) / 35.0f);
    v->mod_rate_base = 30.0f + 40.0f * x;
    v->mod_depth = (0.6f + 2.4f * (1.0f - x)) * a;
    // The depth loses a seventh of its start value per cycle, so modulation_step turns to the slow
    // modulation after about seven cycles. A phase of 1 makes its next call start a cycle and draw
    // a rate and an amplitude at once.
    v->mod_depth_step = -v->mod_depth / 7.0f;
    v->mod_level_scale = 1.0f;
    v->mod_pitch_scale = 1.0f;
    v->mod_stage = 0;
    v->mod_phase = 1.0f;
    v->trace_msg(ev);
}

// Moves the voice on by one period and changes the frame mode when a part has ended. The ends of
// most fades are seen in mix or b_factor, which get_g updates, so a change here follows the
// weights last worked out. The order is to move, read the new speed, then apply a rise in
// expression.
void CInstrBrass::frame_advance(CVoiceBrass* v)
{
    auto advance = [&]() {
        if (v->frm_pos_a >= 0.0f)
            v->frm_pos_a += v->frm_rate_a;
        if (v->frm_pos_b >= 0.0f && v->second_frm_active == 1)
            v->frm_pos_b += v->frm_rate_a;
    };
    auto speed_from_env = [&]() {
        if (v->speed_env.enabled)
            v->frm_rate_a = v->speed_env.get_val(v->frm_pos_a, v->frm_pos_b, secs_since_start(v), nullptr);
    };
    auto expression = [&]() {
        const float m = frms_update_from_expr(v);
        // Both streams have moved by the same rate, so what expression takes back from stream a is
        // taken from stream b too. Otherwise the two would drift apart during the cross-fade.
        if (v->frm_pos_b >= 0.0f && v->second_frm_active == 1)
            v->frm_pos_b = std::max(0.0f, v->frm_pos_b - m);
    };
    switch (v->frm_mode) {
    case CVoiceBrass::kFrmSustain:
        advance();
        speed_from_env();
        expression();
        break;
    case CVoiceBrass::kFrmSlur:
        // freeze_and_xfade_setup sets this mode as the current one. When it shows up as the
        // previous one, the frozen slur exists, and the body can begin to fade in under it.
        if (v->prev_period_mode == kPeriodOscFreezeStart) {
            v->period_mode = kPeriodStandardPlusOsc;
            v->frm_mode = CVoiceBrass::kFrmSlurXfade;
            break;
        }
        advance();
        speed_from_env();
        // At its end a slur that is being released is frozen and just fades. One still held goes
        // on into its body.
        if (static_cast<int64_t>(v->frm_pos_b) >= v->end_frm) {
            v->frm_pos_b = static_cast<float>(v->end_frm);
            if (v->state == kReleasing) {
                gen_last_spec_before_freeze(v);
                v->speed_env.enabled = 0;
            } else {
                freeze_and_xfade_setup(v);
            }
        }
        // A recorded slur has no body until freeze_and_xfade_setup names one, so there is no
        // position that expression could move before that.
        if (v->frm_pos_a >= 0.0f && v->desc_a >= 0)
            expression();
        break;
    case CVoiceBrass::kFrmSlurXfade:
        advance();
        speed_from_env();
        v->period_mode = kPeriodStandardPlusOsc;
        if (v->mix <= 0.0f) {
            v->frm_mode = CVoiceBrass::kFrmSustain;
            v->mix = 0.0f;
            v->mix_env.enabled = 0;
            v->period_mode = kPeriodStandard;
        }
        expression();
        break;
    case CVoiceBrass::kFrmFrozen:
        v->period_mode = kPeriodFreeze;
        break;
    case CVoiceBrass::kFrmLeadIn:
        advance();
        break;
    case CVoiceBrass::kFrmQuick:
        advance();
        if (v->frm_pos_b >= static_cast<float>(v->end_frm)) {
            v->frm_pos_b = static_cast<float>(v->end_frm);
            v->frm_mode = CVoiceBrass::kFrmQuickBody;
            // The body now gets its own speed curve from where it stands, and its weight goes from
            // the value reached to 1 within 0.15 seconds of note time.
            body_speed_setup(v, v->desc_a, v->frm_pos_a);
            const float t = secs_since_start(v);
            set_time_ramp(v->mix_env, v->mix_env.vals[1], t, 1.0f, t + 0.15f, 0);
        }
        expression();
        break;
    case CVoiceBrass::kFrmQuickBody:
        v->frm_pos_a += v->frm_rate_a;
        speed_from_env();
        // get_g lowers b_factor to 0 once the body's fade-in has ended, which marks the end of the
        // quick recording's share.
        if (v->b_factor <= 0.0f) {
            // The quick stream stays on, silent: the pitch then sits on the note.
            v->frm_mode = CVoiceBrass::kFrmSustain;
            v->mix = 0.0f;
            v->mix_env.enabled = 0;
        }
        frms_update_from_expr(v);
        break;
    case CVoiceBrass::kFrmPlainSlur:
        advance();
        speed_from_env();
        // At the end of the cross-fade the slur's weight has reached 0. Its stream can be dropped,
        // and the body goes on alone.
        if (static_cast<int64_t>(v->frm_pos_a) >= v->end_frm) {
            v->frm_pos_a = static_cast<float>(v->end_frm);
            v->second_frm_active = 0;
            v->frm_mode = CVoiceBrass::kFrmSustain;
            v->mix_env.enabled = 0;
        }
        expression();
        break;
    case CVoiceBrass::kFrmAccent: {
        v->frm_pos_a += v->frm_rate_a;
        speed_from_env();
        frms_update_from_expr(v);
        const CNoteDescNew* A = desc_at(v->desc_a);
        const CNoteDescNew* X = desc_at(v->desc_b);
        // The accent's position is worked out anew from the body's each time, not added up. It
        // therefore also follows when expression has moved the body back.
        if (A && X)
            v->frm_pos_b = static_cast<float>(X->first_frm) + (v->frm_pos_a - static_cast<float>(A->first_frm)) * v->b_factor;
        if (static_cast<int64_t>(v->frm_pos_a) >= v->end_frm) {
            v->frm_pos_a = static_cast<float>(v->end_frm);
            v->frm_mode = CVoiceBrass::kFrmSustain;
            v->second_frm_active = 0;
            v->mix_env.enabled = 0;
        }
        break;
    }
    case CVoiceBrass::kFrmNaturalRelease:
        advance();
        speed_from_env();
        if (v->mix <= 0.0f) {
            v->frm_mode = CVoiceBrass::kFrmSustain;
            v->mix = 0.0f;
            v->mix_env.enabled = 0;
            v->second_frm_active = 0;
        }
        break;
    default:
        break;
    }
    // Never past the second recording either.
    if (const CNoteDescNew* d = desc_at(v->desc_b))
        if (v->second_frm_active == 1)
            v->frm_pos_b = std::max(static_cast<float>(d->first_frm), std::min(v->frm_pos_b, static_cast<float>(d->last_frm)));
    // Never past the recording (a lead-in plays the frames before its slur).
    if (const CNoteDescNew* d = desc_at(v->desc_a))
        v->frm_pos_a = std::max(v->frm_mode == CVoiceBrass::kFrmLeadIn ? 0.0f : static_cast<float>(d->first_frm),
                                std::min(v->frm_pos_a, static_cast<float>(d->last_frm)));
}

// A rise in expression moves the body back towards the end of its attack, where the recording is
// fresher. The result is the number of frames taken back, 0 when nothing was done, and
// frame_advance applies it to stream b. vel_norm rises by the same share and stays raised.
float CInstrBrass::frms_update_from_expr(CVoiceBrass* v)
{
    const CNoteDescNew* D = desc_at(v->desc_a);
    // Falling or steady expression changes nothing, nor does a body still in its attack. Written
    // as a negated comparison, the test also turns away a change that is not a number.
    if (!v->speed_env.enabled || !(v->expr_delta > 0.001f) || !D || !(D->attributes & kBitBody) ||
        !(static_cast<float>(D->attack_end_frm) <= v->frm_pos_a))
        return 0.0f;
    const float a = static_cast<float>(D->attack_end_frm), p = v->frm_pos_a;
    // The share is the rise measured against what was left to full expression, with a floor of
    // 0.025 under the divisor. A rise of 0.01 at a curve of 0.8 gives 0.05, so a body 100 frames
    // past its attack goes back by 5.
    const float f = v->expr_delta / std::max(0.025f, 1.0f - v->expr_curve);
    const float q = a + (1.0f - f) * std::max(0.0f, p - a);
    v->frm_pos_a = q;
    v->vel_norm += (1.0f - v->vel_norm) * f;
    const int n = v->speed_env.last_pt;
    // A new speed curve is needed while the position lies before the last but one point. Past that
    // the old curve still holds.
    if (n >= 1 && q < v->speed_env.poss[n - 1]) {
        const float e = v->frm_rate_a - 6.0f * brass_param(v->desc_a, kSustainSpeed);
        if (e > 0.0001f)
            v->frm_rate_a -= f * e;
        // The points are copied to local arrays first, because set_env writes into the same
        // envelope they are read from.
        const float vals[3] = {v->frm_rate_a, v->speed_env.vals[n - 1], 0.0f};
        const float poss[3] = {q, v->speed_env.poss[n - 1], v->speed_env.poss[n]};
        const uint8_t types[3] = {0x14, 0x14, 0x14};
        set_env(v->speed_env, 3, vals, poss, types);
    }
    return p - q;
}

// Starts a fade to 0 in rel seconds. level must be in dB on entry and is a plain gain afterwards,
// so -20 becomes 0.1. note_resp_update tells the two apart by the low four bits of the envelope's
// type.
void CInstrBrass::release_lin_setup(CVoiceBrass* v, float rel, float t)
{
    v->level = std::pow(10.0f, v->level / 20.0f);
    set_time_ramp(v->level_env, v->level, t, 0.0f, t + rel, 0);
    // A slur still fading into its body finishes in half the release, so that the change of sound
    // is over before the voice is gone.
    if (v->frm_mode == CVoiceBrass::kFrmSlurXfade)
        set_time_ramp(v->mix_env, v->mix, t, 0.0f, t + rel / 2.0f, 0);
}

void CInstrBrass::handover_fade_setup(CVoiceBrass* v, float rel, float t)
{
    // The lead-in fades in by its frames' weight, which scales the voice's amplitude;
    // a fall of the level would also darken the voice and be heard as a fall of about
    // a third of its dB: the two fades would not meet.
    v->fade_level_db = v->level;
    v->handover_fade = 1;
    release_lin_setup(v, rel, t);
    // The gain just converted is replaced by 1. Here the ramp is an amplitude factor on top of the
    // level kept in fade_level_db, which already holds the loudness.
    v->level = 1.0f;
    set_time_ramp(v->level_env, 1.0f, t, 0.0f, t + rel, 0);
}

// Plays a recorded slur on stream b alone and returns the factor by which the caller scales the
// first modulation. Where the slur ends is fixed here in end_frm, and frame_advance then brings in
// the body.
float CInstrBrass::recorded_slur_setup(CVoiceBrass* v, int xi, float s, float w, float di)
{
    const CNoteDescNew* S = desc_at(xi);
    const CNoteOnEventNew* ev = v->note_event;
    const float vel = v->vel_norm;
    const float m = static_cast<float>((static_cast<int64_t>(S->first_frm) + S->attack_end_frm) / 2);
    set_time_ramp(v->level_env, di + brass_param(xi, kEnvDb), static_cast<float>(S->first_frm), 0.0f, m, 0x23);
    v->frm_mode = CVoiceBrass::kFrmSlur;
    v->desc_b = static_cast<int16_t>(xi);
    v->frm_pos_b = static_cast<float>(S->first_frm);
    v->second_frm_active = 1;
    // The slur plays up to its release frame, else up to just before the next descriptor's mark C,
    // else for 80 percent of its frames: 250 frames give 200. The limits after this keep at least
    // one frame and stay within the recording.
    int64_t L;
    if (S->release_frm >= 0)
        L = static_cast<int64_t>(S->release_frm) - S->first_frm;
    else if (const CNoteDescNew* next = desc_at(xi + 1); next && static_cast<int64_t>(next->frm_mark_c) - S->first_frm - 1 >= 0)
        L = static_cast<int64_t>(next->frm_mark_c) - S->first_frm - 1;
    else
        L = static_cast<int64_t>(0.8 * (static_cast<double>(S->last_frm) - S->first_frm + 1));
    L = std::max<int64_t>(1, std::min<int64_t>(L, static_cast<int64_t>(S->last_frm) - S->first_frm));
    v->end_frm = static_cast<int32_t>(S->first_frm + L);
    v->slur_gain = 1.0f;
    v->gain_db = brass_param(xi, kGainDb);
    v->mix = 0.0f;
    v->mix_env.enabled = 0;
    // There is no body yet. In this mode get_g gives stream b the weight 1 - mix, so a mix of 0
    // plays the slur in full.
    v->desc_a = -1;
    v->frm_pos_a = -1.0f;
    float t, g;
    if (S->attributes & kBitSlurC) {
        t = std::min(1.0f, 0.2f * vel + 0.5f * w + 0.5f);
        g = 0.6f;
    } else if (S->attributes & kBitRip) {
        const CPlayingMode* mode = mode_of(ev);
        // The parameter sets the speed of the rip. Off, or not a number, gives 0.15, a value of
        // 0.375 gives 0.575, 0.75 gives 1 and 1 gives 2.
        const float q = mode ? mode->get_param_with_off(kGlissRip) : -FLT_MAX;
        if (!(q >= 0.0f))
            t = 0.15f;
        else if (q > 0.75f)
            t = 1.0f + 4.0f * (q - 0.75f);
        else if (q < 0.75f)
            t = 0.15f + 0.85f * (4.0f / 3.0f) * q;
        else
            t = 1.0f;
        g = 0.3f;
    } else {
        if (S->attributes & kBitSlurB)
            v->gain_db = brass_param(xi, kGainDb) - 2.0f * (1.0f - vel);
        // The recorded transition is to last between 0.2 seconds at Q = 0 and 0.1 seconds at Q =
        // 1. A transition of 0.3 seconds thus plays 1.5 times as fast at Q = 0. The speed stays
        // between 1 and 3.
        const float Q = 0.2f * vel + 0.6f * w + 0.2f * (1.0f - s);
        const float secs = S->value_t - S->start_secs;
        t = std::max(1.0f, std::min(3.0f, secs / (0.1f * (1.0f - Q * Q) + 0.1f)));
        if (!std::isfinite(t))
            t = 1.0f;
        g = 0.3f;
    }
    const float first = static_cast<float>(S->first_frm), last = static_cast<float>(S->first_frm + L);
    // From note 61 up the slur starts at its recorded speed, reaches t in the middle of its attack
    // and returns. Lower notes start at t straight away and slow down to 1.
    if (ev && ev->note >= 61) {
        v->frm_rate_a = 1.0f;
        const float vals[3] = {1.0f, t, 1.0f}, poss[3] = {first, m, last};
        const uint8_t types[3] = {0x24, 0x24, 0x24};
        set_env(v->speed_env, 3, vals, poss, types);
    } else {
        v->frm_rate_a = t;
        set_time_ramp(v->speed_env, t, first, 1.0f, last, 0x24);
    }
    return g;
}

int64_t CInstrBrass::slur_stagger(const CNoteOnEventNew* ev, const CNoteDescNew* S)
{
    // Players of a section slurring on one recording start its frames kSlurStaggerFrms
    // apart, each after those before it in the section, so that their slurs do not sum
    // as copies (louder than their held notes, which wander apart); at most as far as
    // the slur's frames reach past its mark B.
    int64_t k = 0;
    int n = 0;
    for (const CNoteOnEvent* p = ev->head ? ev->head : ev; p && p != ev && n < 64; p = p->next, ++n)
        if (p->desc_slots[0] == ev->desc_slots[0])
            ++k;
    const int64_t room = std::max<int64_t>(0, static_cast<int64_t>(S->last_sus_frm) - S->frm_mark_b);
    return std::min<int64_t>(kSlurStaggerFrms * k, room);
}

// The result lies between 0 and 1. Velocity counts from 0.3 upwards, so 0.65 gives 0.5. Expression
// adds its part only above 0.92 and can reach 1 by itself.
float CInstrBrass::speed_blend(const CVoiceBrass* v)
{
    return clamp01(std::max(0.0f, (v->vel_norm - 0.3f) / 0.7f) + std::max(0.0f, (v->expr_curve - 0.92f) * 12.5f));
}

// Sets the speed of a body that is entered after another recording. It plays at one loop length
// per 0.4 seconds, drawn down towards a slower sustain speed when the note is soft. From the loop
// end on it is spread over ten seconds, as in note_setup.
void CInstrBrass::body_speed_setup(CVoiceBrass* v, int bi, float from)
{
    const CNoteDescNew* B = desc_at(bi);
    if (!B)
        return;
    const int N = loop_frames(bi);
    const float F = static_cast<float>(last_loud_frame(bi));
    const float sus = brass_param(bi, kSustainSpeed);
    float sp = static_cast<float>(N) / (0.4f * v->note_f0);
    if (sus < sp)
        sp = sus + (sp - sus) * std::min(1.0f, speed_blend(v));
    v->frm_rate_a = sp;
    const float periods10 = std::max(1.0f, std::floor(10.0f * v->note_f0));
    const float vals[3] = {sp, (F - static_cast<float>(N) - static_cast<float>(B->first_frm) + 2.0f) / periods10, 0.0f};
    const float poss[3] = {from, static_cast<float>(static_cast<int64_t>(B->first_frm) + N - 1), F};
    const uint8_t types[3] = {0x10, 0x10, 0x14};
    set_env(v->speed_env, 3, vals, poss, types);
}

// Passes from a recorded slur to the body. The body begins at its attack end, since the slur has
// taken the place of the attack. The slur goes on as a frozen spectrum and not as a second stream,
// and mix lowers its share to 0 within 0.3 seconds.
void CInstrBrass::freeze_and_xfade_setup(CVoiceBrass* v)
{
    const int bi = v->note_event ? v->note_event->desc_slots[4] : -1;
    const CNoteDescNew* B = desc_at(bi);
    const float t = secs_since_start(v);
    if (!B) {
        // No body to cross-fade into: the slur's last spectrum fades out.
        gen_last_spec_before_freeze(v);
        release_lin_setup(v, 0.05f, t);
        v->state = kReleasing;
        return;
    }
    v->desc_a = static_cast<int16_t>(bi);
    v->frm_pos_a = static_cast<float>(B->attack_end_frm);
    v->second_frm_active = 0;
    body_speed_setup(v, bi, v->frm_pos_a);
    set_time_ramp(v->mix_env, 1.0f, t, 0.0f, t + 0.3f, 0);
    v->period_mode = kPeriodOscFreezeStart;
}

// Keeps the spectrum of the current period, so that the voice can go on sounding while its frames
// stand still. Later periods are then made from osc_buf by gen_spec_on_freeze.
void CInstrBrass::gen_last_spec_before_freeze(CVoiceBrass* v)
{
    int16_t peak = 0;
    const int n = std::max(0, unpack_spec_frms(v, v->osc_buf, &peak, kUnpackFramePair));
    const int size = v->win_cur ? std::min(v->win_cur->n, 1024) : 1024;
    // A bin takes two floats, so n bins fill 2n places. The rest is cleared, or values from an
    // earlier use of the buffer would be heard.
    for (int i = std::min(2 * n, size); i < size; ++i)
        v->osc_buf[i] = 0.0f;
    v->bins_decoded = n;
    set_peak_samp(v, peak);
    v->frm_rate_a = 0.0f;
    v->speed_env.enabled = 0;
    v->frm_mode = CVoiceBrass::kFrmFrozen;
    v->period_mode = kPeriodFreeze;
}

void CInstrBrass::release_slur_setup(CVoiceBrass* v, CVoiceBrass* w, int c)
{
    v->voice_release_secs = kLeadInReleaseSecs;
    // Both voices get the same time, so that the lead-in of the successor is as long as this
    // voice's fade.
    if (w)
        w->voice_release_secs = kLeadInReleaseSecs;
    const CNoteDescNew* C = desc_at(c);
    if (C && (C->attributes & kSlurKindBits)) {
        v->period_mode = kPeriodReleaseOscStart;
        v->state = kReleaseOsc;
        return;
    }
    // A successor that takes over leads in as this voice fades.
    if (w && w->note_event && w->note_event->voice_msg_type == 2)
        handover_fade_setup(v, 0.05f, secs_since_start(v));
    else
        release_lin_setup(v, 0.05f, secs_since_start(v));
    v->state = kReleasing;
    frame_advance(v);
}

bool CInstrBrass::rip_on(const CVoiceBrass* v) const
{
    const CPlayingMode* m = mode_of(v->note_event);
    return m && m->get_param_with_off(kGlissRip) >= 0.0f;
}

// Releases a quick attack on its own recording. The streams change places, so the quick recording
// plays on to its last frame as stream a while the body fades out as stream b. The caller sets the
// state.
void CInstrBrass::release_natural_setup(CVoiceBrass* v)
{
    const float t = secs_since_start(v);
    // The body's weight is read before the exchange, because the envelope may run on the frame
    // position of a stream and would read the wrong one afterwards.
    const float m = v->mix_env.enabled ? v->mix_env.get_val(v->frm_pos_a, v->frm_pos_b, t, nullptr) : v->mix;
    std::swap(v->desc_a, v->desc_b);
    std::swap(v->frm_pos_a, v->frm_pos_b);
    const CNoteDescNew* D = desc_at(v->desc_a);
    if (!D) {
        // Nothing recorded to release on: a short linear release instead.
        std::swap(v->desc_a, v->desc_b);
        std::swap(v->frm_pos_a, v->frm_pos_b);
        release_lin_setup(v, 0.05f, t);
        v->state = kReleasing;
        return;
    }
    // The first quarter of the remaining frames fades out the body at a steady level. The rest
    // lets the level fall to -30 and the speed to 0.25.
    const float f = v->frm_pos_a, g = static_cast<float>(D->last_frm), l = f + 0.25f * (g - f);
    set_time_ramp(v->mix_env, m, f, 0.0f, l, 0x10);
    // A note released early hurries through its frames. Up to 0.05 seconds the speed is 3, at
    // 0.125 seconds it is 1.75 and from 0.2 seconds it is 0.5.
    const float u = t <= 0.05f ? 3.0f : t >= 0.2f ? 0.5f : 0.5f + 2.5f * (0.2f - t) / 0.15f;
    v->frm_rate_a = u;
    {
        const float vals[3] = {u, u, 0.25f}, poss[3] = {f, l, g};
        const uint8_t types[3] = {0x14, 0x14, 0x10};
        set_env(v->speed_env, 3, vals, poss, types);
    }
    {
        // Unlike the linear release, these values are in dB, although the type has a low part of
        // 0. note_resp_update tests for the natural release first and takes them as dB.
        const float vals[3] = {v->level, v->level, -30.0f}, poss[3] = {f, l, g};
        const uint8_t types[3] = {0x10, 0x10, 0x10};
        set_env(v->level_env, 3, vals, poss, types);
    }
    v->second_frm_active = 1;
    v->frm_mode = CVoiceBrass::kFrmNaturalRelease;
}

// Copies the modulation to a successor that has not rendered yet and will take over. A voice
// already running is left alone, since a copy would make its pitch and level jump.
void CInstrBrass::lead_in_follows(const CVoiceBrass* from, CNoteOnEventNew* s)
{
    auto* w = s ? dynamic_cast<CVoiceBrass*>(s->get_voice()) : nullptr;
    if (!from || !w || w == from || w->state != CVoiceNew::kNotStarted || s->voice_msg_type != 2)
        return;
    follow_modulation(w, *from);
}

void CInstrBrass::follow_modulation(CVoiceBrass* v, const CVoiceBrass& from)
{
    v->mod_out = from.mod_out;
    v->mod_phase = from.mod_phase;
    v->mod_rate = from.mod_rate;
    v->mod_rate_base = from.mod_rate_base;
    v->mod_amp = from.mod_amp;
    v->mod_depth = from.mod_depth;
    v->mod_depth_step = from.mod_depth_step;
    v->mod_level_scale = from.mod_level_scale;
    v->mod_pitch_scale = from.mod_pitch_scale;
    v->mod_stage = from.mod_stage;
}

// Runs the modulation in three stages: the fast one of the attack, a slow one whose depth falls
// from 1, and a steady one at 0.5. Rate and amplitude are drawn once per cycle, so they hold still
// within it.
void CInstrBrass::modulation_step(CVoiceBrass* v)
{
    if (v->mod_phase >= 1.0f) {
        float D, jr = 0.3f, ja = 0.5f;
        if (v->mod_stage == 0 && v->mod_depth > 0.0f) {
            D = v->mod_depth;
            ja = 0.2f;
        } else if (v->mod_stage == 0) {
            int n = 0;
            if (v->note_event) {
                for (CNoteOnEvent* p = v->note_event->head ? v->note_event->head : v->note_event; p && n < 64; p = p->next)
                    ++n;
            }
            v->mod_depth = 1.0f;
            // The slow stage starts at 4 Hz with full depth and loses a ninth per cycle. After
            // five cycles the depth is 0.44, which is below 0.5, and the steady stage begins.
            v->mod_depth_step = -1.0f / 9.0f;
            v->mod_rate_base = 4.0f;
            v->mod_level_scale = 0.3f;
            // The pitch share grows with the section: 0.03 for up to two players, 0.065 for four
            // and 0.1 from six on.
            v->mod_pitch_scale = n <= 2 ? 0.03f : n <= 5 ? 0.03f + 0.0175f * static_cast<float>(n - 2) : 0.1f;
            v->mod_stage = 1;
            D = 1.0f;
        } else if (v->mod_stage == 1) {
            if (v->mod_depth <= 0.5f) {
                v->mod_depth_step = 0.0f;
                v->mod_stage = 2;
                D = 0.5f;
            } else {
                D = v->mod_depth;
            }
        } else {
            D = 0.5f;
        }
        // The channel's vibrato is doubled, so 0.5 gives the plain depth. Above that the rate
        // rises and the random spread shrinks: a vibrato of 1 gives 1.25 times the rate and a
        // quarter of the spread. Without a channel the amplitude is 0.
        const float d = v->channel ? 2.0f * v->channel->vibrato : 0.0f;
        float rs = 1.0f, js = 1.0f;
        if (d > 1.0f) {
            rs = 1.0f + 0.25f * (d - 1.0f);
            js = 0.25f + 0.75f * (2.0f - d);
        }
        const float r0 = v->draw_rand(), r1 = v->draw_rand();
        v->mod_rate = rs * v->mod_rate_base * (1.0f + js * jr * r0);
        v->mod_amp = d * D * (1.0f + js * ja * r1);
        v->mod_depth = D + v->mod_depth_step;
        // Taking off 1 instead of setting 0 keeps the part of a period by which the cycle overran,
        // so its rate stays exact.
        v->mod_phase -= 1.0f;
    }
    v->mod_out = v->mod_amp * std::sin(2.0f * kPi * v->mod_phase);
    if (v->note_f0 > 0.0f)
        v->mod_phase += v->mod_rate / v->note_f0;
    // A phase that is not a number, or has gone beyond 2, is put at the start of a new cycle and
    // cannot spoil the pitch for the rest of the note.
    if (!std::isfinite(v->mod_phase) || v->mod_phase > 2.0f)
        v->mod_phase = 1.0f;
}

// Takes one step per period: it starts the voice, ends the lead-in, watches for a successor or the
// end of the note, and runs the releases. The returns for a voice that cannot sound skip the
// modulation step at the end.
void CInstrBrass::note_state_machine(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceBrass*>(vn);
    CNoteOnEventNew* ev = v->note_event;
    auto expression_step = [&]() {
        const float L = v->channel ? std::max(0.0f, std::min(127.0f, v->channel->level)) : 127.0f;
        const float target = 1.0f - (1.0f - L / 127.0f) * (1.0f - L / 127.0f);
        const float old = v->expr_curve;
        v->expr_curve = v->expr_coef * v->expr_curve + (1.0f - v->expr_coef) * target;
        // frame_advance uses this change to move the body back, so the expression step has to come
        // before it.
        v->expr_delta = v->expr_curve - old;
    };
    auto finish = [&]() {
        v->period_mode = v->prev_period_mode = kPeriodTail;
        if (ev)
            ev->open_for_connect = 0;
        v->state = CVoiceNew::kFinished;
    };
    const float t = secs_since_start(v);

    switch (v->state) {
    case CVoiceNew::kNotStarted:
        // A voice that takes over first plays a lead-in on the note it leaves. The message stays
        // at 2 until note_setup runs at the end of the lead-in.
        if (ev && ev->voice_msg_type == 2) {
            note_slur_G_frm_setup(v);
            if (v->state == CVoiceNew::kFinished)
                return;
            v->state = kLeadIn;
            break;
        }
        note_setup(v);
        if (!desc_at(v->desc_a) && !(v->second_frm_active && desc_at(v->desc_b))) {
            finish();
            v->period_mode = v->prev_period_mode = kPeriodSilence;
            return;
        }
        v->state = kSounding;
        break;
    case kLeadIn: {
        shift_period_pipeline(v);
        frame_advance(v);
        const CNoteDescNew* R = desc_at(v->desc_a);
        // The lead-in counts up to the first frame of the slur, and there the real note is set up
        // in the same period, so no period is left between the two.
        if (!R || static_cast<int64_t>(v->frm_pos_a) >= R->first_frm) {
            note_setup(v);
            if (!desc_at(v->desc_a) && !(v->second_frm_active && desc_at(v->desc_b))) {
                finish();
                return;
            }
            v->state = kSounding;
        }
        break;
    }
    case kSounding: {
        shift_period_pipeline(v);
        expression_step();
        // rem is the number of samples left: a huge number for a note still held, -1 for a release
        // request, otherwise the length less the time played. Below 0 the note has ended.
        int64_t rem = INT32_MAX;
        if (v->release_req || !ev)
            rem = -1;  // a release request ends the note now
        else if (!ev->length_open)
            rem = static_cast<int64_t>(ev->length) -
                  std::max<int64_t>(0, static_cast<int32_t>(static_cast<uint32_t>(v->samp_pos) - ev->time));
        auto* S = ev ? static_cast<CNoteOnEventNew*>(ev->next_note) : nullptr;
        const int32_t hs = ev ? ev->transition_state : 0;
        // The distance to the successor is also taken unsigned and read as signed, and is 0 or
        // less once its start is due.
        const int32_t d = S ? static_cast<int32_t>(S->time - static_cast<uint32_t>(v->samp_pos)) : 0;
        // The order of these branches matters. Trill steps are tested first, then a successor that
        // is due, and only then whether the note itself goes on or ends.
        if (S && hs != 0 && d <= 0 && S->note_state == CNoteOnEvent::kWaiting && v->channel &&
            S->transition_kind == CNoteOnEvent::kTransitionTakeOver) {
            trill_first_step(v, S);
        } else if (S && hs != 0 && S->transition_kind == CNoteOnEvent::kTransitionTakeOver && S->nm_new.trill_step > 0) {
            trill_period(v, S, rem, t);
        } else if (S && hs != 0 && d <= 0 && S->note_state == CNoteOnEvent::kWaiting && v->channel) {
            // The successor starts from this voice; a legato one takes it over. A
            // take-over's lead-in plays this voice's note and fades in as this voice
            // fades out, also where the key is still held (a player sounds one note).
            const bool take_over = S->transition_kind == 3;
            // The preparation comes before the lines that ask for the successor's voice, because
            // they depend on what it set up.
            if (auto* si = dynamic_cast<CInstrNew*>(instrument_of(S->program, S->playing_mode_ix)))
                si->transition_prep(v->channel, S, take_over ? 2 : 1, v);
            lead_in_follows(v, S);
            if (hs == 2 || (take_over && S->get_voice()))
                release_slur_setup(v, static_cast<CVoiceBrass*>(S->get_voice()), S->desc_slots[0]);
            else
                frame_advance(v);
        } else if (rem >= 0 || (!v->release_req && S && hs != 0 && d > 0)) {
            // Sounding, or released with a successor still ahead: the voice holds until
            // the successor starts from it (a release request still ends it now).
            frame_advance(v);
        } else if (S && hs != 0 && d <= 0) {
            // The note ended where its successor starts: release over the successor's
            // take-over.
            handover_release(v, S, d, t);
            if (ev)
                ev->open_for_connect = 0;
        } else if ((v->frm_mode == CVoiceBrass::kFrmPlainSlur || v->frm_mode == CVoiceBrass::kFrmSlur) && ev &&
                   ev->interval >= 3 &&
                   static_cast<int32_t>(static_cast<uint32_t>(v->samp_pos) - ev->time) <
                       static_cast<int32_t>(v->fs * slur_completion_secs(ev->interval, rip_on(v)))) {
            // A released slur completes before its release begins.
            v->frm_rate_a = std::max(v->frm_rate_a, rip_on(v) ? 1.75f : 1.0f);
            // With the envelope off, the speed raised just above holds until the slur is through.
            // The state stays kSounding, so this branch comes round again until the time is up and
            // a later one begins the release.
            v->speed_env.enabled = 0;
            frame_advance(v);
            ev->open_for_connect = 0;
        } else if (v->frm_mode == CVoiceBrass::kFrmQuick || v->frm_mode == CVoiceBrass::kFrmQuickBody) {
            release_natural_setup(v);
            v->state = kNaturalRelease;
            if (ev)
                ev->open_for_connect = 0;
        } else {
            release_lin_setup(v, calc_release_secs(v, t), t);
            v->state = kReleasing;
            if (ev)
                ev->open_for_connect = 0;
            frame_advance(v);
        }
        break;
    }
    case kReleaseOsc: {
        // The windows move up by one place, oldest first. In another order a window would be
        // overwritten before it was passed on.
        v->win_prev = v->win_cur;
        v->win_cur = v->win_next;
        v->win_next = v->win_new;
        v->prev_period_mode = v->period_mode;
        v->period_mode = kPeriodReleaseOsc;
        expression_step();
        // The first step in this state sets up the fade, and the later ones wait until get_g has
        // brought mix down to 0. The lower limit of 0.001 seconds keeps the ramp from having no
        // length.
        if (v->prev_period_mode == kPeriodReleaseOscStart) {
            // The oscillator was just frozen: it fades out over the hand-over.
            v->mix = 1.0f;
            set_time_ramp(v->mix_env, 1.0f, t, 0.0f, t + std::max(0.001f, v->voice_release_secs), 0);
            v->frm_mode = CVoiceBrass::kFrmReleaseOsc;
            v->second_frm_active = 0;
            v->frm_rate_a = 0.0f;
        } else if (v->mix <= 0.0f) {
            v->period_mode = v->prev_period_mode = kPeriodSilence;
            if (ev)
                ev->open_for_connect = 0;
            v->state = CVoiceNew::kFinished;
        }
        break;
    }
    case kNaturalRelease: {
        shift_period_pipeline(v);
        expression_step();
        const CNoteDescNew* D = desc_at(v->desc_a);
        // The natural release ends with its recording, not at a level.
        if (!D || D->last_frm <= static_cast<int64_t>(v->frm_pos_a))
            finish();
        else
            frame_advance(v);
        break;
    }
    case kReleasing: {
        shift_period_pipeline(v);
        expression_step();
        auto* S = ev ? static_cast<CNoteOnEventNew*>(ev->next_note) : nullptr;
        int32_t d = 0;
        if (S && ev->transition_state != 0) {
            d = static_cast<int32_t>(S->time - static_cast<uint32_t>(v->samp_pos));
            if (d <= 0 && S->note_state == CNoteOnEvent::kWaiting && v->channel) {
                if (auto* si = dynamic_cast<CInstrNew*>(instrument_of(S->program, S->playing_mode_ix)))
                    si->transition_prep(v->channel, S,
                                        S->transition_kind == 3 || S->transition_kind == CNoteOnEvent::kTransitionTakeOver ? 2 : 1, v);
                lead_in_follows(v, S);
            }
        }
        // The release has two parts. A gain falling in a straight line would end abruptly to the
        // ear, so below 0.02, about -34 dB, it goes on in dB and reaches -100 in 0.125 seconds.
        // level changes its unit at this point together with the envelope.
        if ((v->level_env.types[0] & 0x0f) == 0) {
            // Linear part: continue in dB once the gain falls below 0.02.
            if (v->level < 0.02f) {
                const float db = v->level <= 0.00001f ? -100.0f : 20.0f * std::log10(v->level);
                v->level = db;
                set_time_ramp(v->level_env, db, t, -100.0f, t + 0.125f, 3);
            }
        } else if (v->level > -100.0f) {
            frame_advance(v);
        } else if (!(S && d > 0)) {
            // A voice that has faded out does not end while a connected successor is still ahead,
            // since that one is prepared from this voice.
            finish();
        }
        break;
    }
    default:
        break;
    }
    modulation_step(v);
}

void CInstrBrass::handover_release(CVoiceBrass* v, CNoteOnEventNew* s, int32_t d, float t)
{
    // The release ends with the successor's lead-in where it takes over with one. Its
    // voice may not have rendered its first period yet (the voices of one block render
    // one after the other): one that will still set up its take-over counts as leading
    // in, so the length does not depend on where the host's blocks end.
    v->voice_release_secs = kLeadInReleaseSecs;
    bool leads_in = false;
    if (auto* w = dynamic_cast<CVoiceBrass*>(s->get_voice())) {
        const bool sets_up_lead_in = w->state == CVoiceNew::kNotStarted && s->voice_msg_type == 2;
        leads_in = sets_up_lead_in || w->state == kLeadIn;
        // d is 0 or negative and shortens the release by the time already lost. At 48000 Hz a d of
        // -480 turns 0.05 seconds into 0.04, and 0.015 is the least.
        if (w->voice_release_secs > 0.001f || sets_up_lead_in)
            v->voice_release_secs =
                std::max(0.015f, (sets_up_lead_in ? kLeadInReleaseSecs : w->voice_release_secs) + static_cast<float>(d / v->fs));
    }
    const CNoteDescNew* c = desc_at(s->desc_slots[0]);
    if (c && (c->attributes & (kBitSlurA | kBitSlurB))) {
        v->period_mode = kPeriodReleaseOscStart;
        v->state = kReleaseOsc;
        return;
    }
    if (leads_in)
        handover_fade_setup(v, v->voice_release_secs, t);
    else
        release_lin_setup(v, v->voice_release_secs, t);
    v->state = kReleasing;
    frame_advance(v);
}

// Prepares the lead-in of a voice that takes over: it plays the partner's note up to the first
// frame of the slur while the partner fades. On success the message type stays at 2 for
// note_setup. On failure the voice is finished and no note follows.
void CInstrBrass::note_slur_G_frm_setup(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceBrass*>(vn);
    CNoteOnEventNew* ev = v->note_event;
    if (!ev) {
        v->state = CVoiceNew::kFinished;
        return;
    }
    v->vel_norm = static_cast<float>(std::max<int>(0, ev->velocity)) / 127.0f;
    const float L = v->channel ? std::max(0.0f, std::min(127.0f, v->channel->level)) : 127.0f;
    v->expr_curve = 1.0f - (1.0f - L / 127.0f) * (1.0f - L / 127.0f);
    v->expr_delta = 0.0f;
    auto* head = static_cast<CNoteOnEventNew*>(ev->head ? ev->head : ev);
    // The slur recording is taken from the event, else from the head of its section. If neither
    // has one, the nearest trill slur is looked up for the head and assigned, and the event's slot
    // is read again.
    int c = ev->desc_slots[0];
    if (!desc_at(c))
        c = head->desc_slots[0];
    if (!desc_at(c)) {
        SlurCriteria key;
        key.pitch_oct = (static_cast<float>(head->note) - 60.0f) / 12.0f;
        key.interval_shape = interval_shape(head->interval == INT16_MIN ? 32767 : head->interval);
        const int n = find_nearest_slur(key, head, trill_slur_list);
        head->assign_desc_ixs_to_events(0, n, 0, false);
        c = ev->desc_slots[0];
    }
    const CNoteDescNew* R = desc_at(c);
    if (!R || v->fs <= 0.0) {
        // No recording to take over on: the player gets no voice.
        v->period_mode = v->prev_period_mode = kPeriodSilence;
        v->state = CVoiceNew::kFinished;
        ev->voice_msg_type = 0;
        return;
    }
    const CNoteOnEvent* P = ev->partner;
    auto* pv = P ? dynamic_cast<CVoiceBrass*>(static_cast<CVoiceNew*>(P->voice)) : nullptr;
    const int pn = std::max(0, std::min(127, static_cast<int>(P ? P->note : ev->note)));
    v->start_samp = v->samp_pos;
    v->note = static_cast<int16_t>(pn);
    v->note_f0 = pitch2freq.note_f0(pn);
    if (!(v->note_f0 > 0.0f))
        v->note_f0 = 440.0f;
    v->smooth_n = 0;
    v->smooth_restart = 0;
    v->resp_dirty = 1;
    if (v->voice_release_secs < -0.00001f)
        v->voice_release_secs = kLeadInReleaseSecs;
    // The lead-in advances one frame per period, so its length in frames is its time multiplied by
    // the pitch, rounded: 0.05 seconds at 440 Hz are 22 frames.
    const int l = static_cast<int>(std::ceil(v->voice_release_secs * v->note_f0 - 0.5f));
    // Frames before the slur: back to the note it leaves (the descriptor before it),
    // or to its mark C. The first descriptor has none before it.
    int64_t o = 0;
    if (R->attributes & (kBitSlurA | kBitSlurB)) {
        if (const CNoteDescNew* prev = desc_at(c - 1))
            o = prev->disabled ? static_cast<int64_t>(R->first_frm) - R->block_start_frm
                               : static_cast<int64_t>(R->first_frm) - prev->first_frm;
    } else {
        o = static_cast<int64_t>(R->first_frm) - R->frm_mark_c;
    }
    // The lead-in is no longer than the frames found before the slur and does not start before
    // frame 0.
    const int64_t u = std::max<int64_t>(0, R->first_frm - std::min<int64_t>(o, l));
    // The lead-in reads the frames its partner plays, from where the partner is (within
    // its body's sustain), so that the two voices of the player cross-fade in phase and
    // at one level; else the lead-in frames before the slur.
    v->lead_offset = 0.0f;
    if (const CNoteDescNew* H = pv ? desc_at(pv->desc_a) : nullptr;
        H && pv->frm_mode == CVoiceBrass::kFrmSustain && !pv->second_frm_active) {
        const float from = std::floor(pv->frm_pos_a);
        // The partner's frames are used only if the whole lead-in fits before the end of its
        // sustain. With the partner at frame 500, u at 178 and the slur at 200, the offset is 322
        // and frames 500 to 522 are read.
        if (from >= static_cast<float>(H->first_frm) &&
            from + static_cast<float>(R->first_frm - u) + 1.0f <= static_cast<float>(H->last_sus_frm)) {
            v->lead_offset = from - static_cast<float>(u);
            v->lead_pitch = H->pitch;
        }
    }
    v->second_frm_active = 0;
    v->mix = 0.0f;
    v->desc_a = static_cast<int16_t>(c);
    v->desc_b = -1;
    v->frm_pos_a = static_cast<float>(u);
    v->frm_pos_b = -1.0f;
    set_time_ramp(v->mix_env, 0.0f, static_cast<float>(u), 1.0f, static_cast<float>(R->first_frm), 0x10);
    v->speed_env.enabled = 0;
    v->frm_rate_a = 1.0f;
    v->frm_mode = CVoiceBrass::kFrmLeadIn;
    const int en = std::max(0, std::min(127, static_cast<int>(ev->note)));
    // The window is chosen for the lower of the two notes, because note_setup keeps it when the
    // voice goes on from the old note into the new one.
    const float f = std::min(pitch2freq.note_f0(en), v->note_f0);
    if (CSynthWin* win = choose_synth_win(CSynthCore::_synthwins, f > 0.0f ? f : v->note_f0, v->fs))
        v->win_new = v->win_next = v->win_cur = win;
    v->win_prev = nullptr;
    v->period_mode = kPeriodAttack;
    v->prev_period_mode = kPeriodNone;
    setup_samp_slide(v, pv);
    // The lead-in's modulation is the handing voice's (lead_in_follows).
    v->gain_db = pv ? std::min(brass_param(c, kGainDb), pv->gain_db) : brass_param(c, kGainDb);
    // The trim is constant during the lead-in and equals the value at which recorded_slur_setup
    // starts its own level ramp, so the level has no step where the slur begins.
    const float D = interval_trim_db(ev->interval, R->slur_interval) + brass_param(c, kEnvDb);
    set_time_ramp(v->level_env, D, static_cast<float>(u), D, static_cast<float>(R->first_frm), 0x13);
    end_trill_links(ev);
}

namespace {

// While it lives, a lead-in on its partner's frames stands at the frame it reads.
struct CLeadInReadPos
{
    CVoiceBrass* v;
    float own;
    explicit CLeadInReadPos(CVoiceBrass* voice) : v(voice), own(voice->frm_pos_a)
    {
        if (v->frm_mode == CVoiceBrass::kFrmLeadIn)
            v->frm_pos_a = own + v->lead_offset;
    }
    // The voice's own count comes back when the object goes out of scope, after the call in the
    // return statement has been made. The state machine compares that count with the slur's first
    // frame, so a shift left in place would end the lead-in too soon.
    ~CLeadInReadPos() { v->frm_pos_a = own; }
};

}  // namespace

int CInstrBrass::unpack_spec_frms_default(CVoiceDefault* vd, float* J, int16_t* peak, float g1, float g2,
                                          UnpackSpecFrmsMode m)
{
    CLeadInReadPos at(static_cast<CVoiceBrass*>(vd));
    return CInstrDefault::unpack_spec_frms_default(vd, J, peak, g1, g2, m);
}

bool CInstrBrass::is_time_coded_frm(CVoiceNew* vn, CSpecFrm** frm, float* weight)
{
    CLeadInReadPos at(static_cast<CVoiceBrass*>(vn));
    return CInstrDefault::is_time_coded_frm(vn, frm, weight);
}

// Repeats the frozen spectrum for a period. The response is applied to the copy each time, so the
// frozen sound still follows the level and its fade.
void CInstrBrass::gen_spec_on_freeze(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceBrass*>(vn);
    if (v->state == CVoiceNew::kFinished || !v->win_cur)
        return;
    const int N = std::min(v->win_cur->n, 1024);
    float* J = v->period_area();
    std::copy(v->osc_buf, v->osc_buf + N, J);
    note_resp_apply(v, J, std::min(v->bins_decoded, N / 2));
}

// Gives the weights of stream a in g1 and of stream b in g2. It also moves mix and b_factor along
// their envelopes, and frame_advance and the state machine wait for those to reach 0, so the fades
// do not progress without this call.
void CInstrBrass::get_g(CVoiceDefault* vd, float* g1, float* g2)
{
    auto* v = static_cast<CVoiceBrass*>(vd);
    const float t = secs_since_start(v);
    float ended = 0.0f;
    auto env = [&](CEnv& e) {
        float frac = 0.0f;
        const float val = e.get_val(v->frm_pos_a, v->frm_pos_b, t, &frac);
        // The fraction of the last envelope read tells whether it has run out. Two modes below use
        // it as a switch from one weight to the next.
        ended = frac >= 1.0f ? 1.0f : 0.0f;
        return val;
    };
    const float s = v->slur_gain;
    float m = v->mix;
    switch (v->frm_mode) {
    case CVoiceBrass::kFrmSlur:
        *g1 = m * s;
        *g2 = 1.0f - m;
        break;
    case CVoiceBrass::kFrmSlurXfade:
    case CVoiceBrass::kFrmPlainSlur:
        if (v->mix_env.enabled)
            m = v->mix = env(v->mix_env);
        *g1 = s * (1.0f - m);
        *g2 = m;
        break;
    case CVoiceBrass::kFrmQuick:
        *g1 = (v->mix_env.enabled ? env(v->mix_env) : 1.0f) * s;
        *g2 = m;
        break;
    case CVoiceBrass::kFrmQuickBody:
        *g1 = (v->mix_env.enabled ? env(v->mix_env) : 1.0f) * s;
        // The quick recording keeps its full weight until the body's fade-in has ended and then
        // drops to 0, which frame_advance takes as the end of this mode.
        v->b_factor = (1.0f - (v->mix_env.enabled ? ended : 1.0f)) * m;
        *g2 = v->b_factor;
        break;
    case CVoiceBrass::kFrmLeadIn:
        // The lead-in of a take-over fades in while the partner's voice fades out.
        *g1 = v->mix_env.enabled ? env(v->mix_env) : 1.0f;
        *g2 = 0.0f;
        break;
    case CVoiceBrass::kFrmAccent: {
        // While o falls from 1 to 0, both weights follow curves that join the fixed values at
        // either end. With m = 1 and o = 0.5 both recordings have the weight 0.75.
        const float o = v->mix_env.enabled ? env(v->mix_env) : 0.0f;
        if (o >= 1.0f) {
            *g1 = 1.0f - m;
            *g2 = m;
        } else if (o <= 0.00001f) {
            *g1 = 1.0f;
            *g2 = 0.0f;
        } else {
            *g1 = 1.0f - o * o * m;
            *g2 = (1.0f - (1.0f - o) * (1.0f - o)) * m;
        }
        break;
    }
    case CVoiceBrass::kFrmReleaseOsc:
        if (v->mix_env.enabled)
            v->mix = env(v->mix_env);
        *g1 = v->mix;
        *g2 = 0.0f;
        break;
    case CVoiceBrass::kFrmNaturalRelease: {
        const float b = v->b_factor;
        // The quick recording starts with the weight it had in the attack and goes to 1 once the
        // body's fade has ended.
        const float e = v->mix_env.enabled ? env(v->mix_env) : 0.0f;
        *g1 = b + (1.0f - b) * ended;
        *g2 = s * e;
        v->mix = e;
        break;
    }
    default:
        *g1 = s;
        *g2 = 0.0f;
        break;
    }
}

// Builds the response for the period from the level in dB. The same level sets both the brightness
// and a third of the loudness. How level_env is to be read depends on the state, so the order of
// the branches decides its unit.
const float* CInstrBrass::note_resp_update(CVoiceNew* vn, float* resp)
{
    auto* v = static_cast<CVoiceBrass*>(vn);
    const float t = secs_since_start(v);
    float L;
    float amp = 1.0f;  // a hand-over's fade
    if (v->state == kNaturalRelease) {
        if (v->level_env.enabled)
            v->level = v->level_env.get_val(v->frm_pos_a, v->frm_pos_b, t, nullptr);
        L = v->level;
    } else if (v->state == kReleasing && v->handover_fade) {
        // The amplitude falls, the colour stays that of the level the voice had.
        if (v->level_env.enabled) {
            const float g = v->level_env.get_val(v->frm_pos_a, v->frm_pos_b, t, nullptr);
            v->level = g;
            if ((v->level_env.types[0] & 0x0f) != 0)
                amp = g <= -100.0f ? 0.0f : std::pow(10.0f, g / 20.0f);
            else
                amp = std::max(0.0f, g);
        } else {
            v->level = 0.0f;
            amp = 0.0f;
        }
        L = v->fade_level_db;
    } else if (v->state == kReleasing && (v->level_env.types[0] & 0x0f) == 0) {
        if (v->level_env.enabled) {
            const float g = v->level_env.get_val(v->frm_pos_a, v->frm_pos_b, t, nullptr);
            v->level = g;
            L = g <= 0.00001f ? -100.0f : std::min(0.0f, 20.0f * std::log10(g));
        } else {
            v->level = 0.0f;
            L = -100.0f;
        }
    } else if (v->state == kReleasing) {
        L = v->level_env.enabled ? v->level_env.get_val(v->frm_pos_a, v->frm_pos_b, t, nullptr) : -100.0f;
        v->level = L;
    } else {
        // A sounding note adds up its level from expression and velocity, the envelope, the
        // recording's gain and the modulation.
        float b = expression_level_db(v->expr_curve, v->vel_norm);
        if (v->level_env.enabled)
            b += v->level_env.get_val(v->frm_pos_a, v->frm_pos_b, t, nullptr);
        L = b + v->gain_db + v->mod_level_scale * v->mod_out;
        v->level = L;
    }
    // The response from tilt and parity is kept in the voice and worked out again only when the
    // flag is set, as on a new start.
    if (v->resp_dirty) {
        note_resp_from_tilt_and_parity(v, v->tilt_resp);
        v->resp_dirty = 0;
    }
    std::copy(v->tilt_resp, v->tilt_resp + CVoiceNew::kRespSize, resp);
    // The colour is worked out for 0 dB at most, and a level that is not a number counts as
    // silence.
    const float Lc = std::isfinite(L) ? std::min(0.0f, L) : -100.0f;
    auto has = [&](int ix, int32_t bit) {
        const CNoteDescNew* d = desc_at(ix);
        return d && (d->attributes & bit);
    };
    const bool kind_a = (v->second_frm_active && has(v->desc_b, kBitSlurA)) || has(v->desc_a, kBitSlurA);
    const float f0 = v->f0 > 0.0f ? v->f0 : v->note_f0;
    float e;
    auto lowpass = [&](float l) {
        const Shape s = brightness_lowpass(l, kBrightnessRate);
        gen_boost_cut(f0, resp, s.centre, s.width, s.gain, s.gain, true);
    };
    if (!kind_a) {
        lowpass(Lc);
        e = Lc;
    } else {
        // Recordings with the kBitSlurA bit take -19 dB as their neutral level. Above it they are
        // boosted, below it they are darkened. At -30 the low-pass gets -11 and the loudness is
        // taken from -28.
        const float l = Lc + 19.0f;
        if (l > 0.01f)
            gen_boost_cut(f0, resp, 1500.0f, 1000.0f, std::pow(10.0f, l / 20.0f), std::pow(10.0f, l / 20.0f), true);
        else if (l < -0.01f)
            lowpass(std::min(0.0f, l));
        e = std::min(-18.0f, Lc + 2.0f);
    }
    const CPlayingMode* m = mode_of(v->note_event);
    // Only a third of the level goes into the gain, the rest is heard as colour. A level of -18 dB
    // lowers the amplitude by about 6 dB, a factor of 0.5.
    float gain = std::pow(10.0f, 0.33f * e / 20.0f) * (m ? m->played(kGainTrim) : 1.0f) * amp;
    const int b = m ? boost_cut_index(m->played(CPlayingMode::kBoostCutIx)) : -1;
    if (b >= 0 && b < static_cast<int>(boost_cuts.size())) {
        const BoostCut& R = boost_cuts[static_cast<size_t>(b)];
        float cut = R.cut_gain, boost = R.boost_gain, limit = R.boost_limit;
        const float w = m->played_smoothed(kWah);
        // The wah opens the mute: at 1 the cut and boost factors have all become 1 and the gain is
        // 3.1 times as high. At 0.5 a cut of 0.2 becomes 0.6 and the gain factor is 2.05.
        if (w >= CPlayingMode::_params_off[kWah] && w > 0.0f) {
            const float ww = std::min(1.0f, w);
            gain *= 1.0f + 2.1f * ww;
            cut = (cut - 1.0f) * (1.0f - ww) + 1.0f;
            boost = (boost - 1.0f) * (1.0f - ww) + 1.0f;
            limit = (limit - 1.0f) * (1.0f - ww) + 1.0f;
        }
        gen_boost_cut(f0, resp, R.cut_hz, R.cut_width_hz, cut, 0.0f, false);
        gen_boost_cut(f0, resp, R.boost_hz, R.boost_width_hz, boost, limit, R.boost_one_sided != 0);
    }
    for (int i = 0; i < CVoiceNew::kRespSize; ++i)
        resp[i] *= gain;
    return resp;
}

// The pitch is the note plus the small wandering of the recording, then detune, modulation, bend
// and tuning. It is counted in semitones, so values in cents are divided by 100.
void CInstrBrass::update_pitch(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceBrass*>(vn);
    const CNoteOnEventNew* ev = v->note_event;
    const float n = ev ? static_cast<float>(ev->note) : static_cast<float>(v->note);
    float base = n;
    int ix = v->desc_a;
    float p = v->frm_pos_a;
    // While a second recording sounds, its pitch curve is the one followed, since it carries the
    // attack or the slur.
    if (v->second_frm_active == 1 && desc_at(v->desc_b) && v->frm_pos_b >= 0.0f) {
        ix = v->desc_b;
        p = v->frm_pos_b;
    }
    const bool slur = v->frm_mode == CVoiceBrass::kFrmSlur || v->frm_mode == CVoiceBrass::kFrmPlainSlur;
    if (v->frm_mode == CVoiceBrass::kFrmPlainSlur || v->frm_mode == CVoiceBrass::kFrmQuick) {
        ix = v->desc_b;
        p = v->frm_pos_b;
    }
    if (v->frm_mode == CVoiceBrass::kFrmLeadIn) {
        // The lead-in plays the note the slur leaves, with that note's deviation (none
        // for the first descriptor).
        const int iv = ev ? ev->interval : 0;
        // The interval leads from the old note to the new one: for note 65 reached by 5 semitones
        // the lead-in plays 60.
        base = n - static_cast<float>(iv);
        const CNoteDescNew* D = desc_at(v->desc_a);
        const CNoteDescNew* P = desc_at(v->desc_a - 1);
        // With the partner's frames the track is read at the shifted position, and the deviation
        // is then taken from the pitch of the partner's recording instead of the descriptor before
        // the slur.
        const int64_t k = static_cast<int64_t>(v->frm_pos_a + v->lead_offset);
        if (D && P && k >= 0 && k < static_cast<int64_t>(pitch_track.size())) {
            const float dev = pitch_track[static_cast<size_t>(k)] - (v->lead_offset != 0.0f ? v->lead_pitch : P->pitch);
            if (std::isfinite(dev))
                base += dev * slur_pitch_follow(iv, D->slur_interval);
        }
    } else if (const CNoteDescNew* D = desc_at(ix)) {
        const int64_t k = static_cast<int64_t>(p);
        const bool in_track = k >= 0 && k < static_cast<int64_t>(pitch_track.size());
        const float dev = in_track ? pitch_track[static_cast<size_t>(k)] - D->pitch : 0.0f;
        if (!std::isfinite(dev)) {
            base = n;
        } else if (slur) {
            // A slur played over a smaller interval than recorded follows a smaller curve.
            base = n + dev * slur_pitch_follow(ev ? ev->interval : 0, D->slur_interval);
        } else if (!(D->release_frm >= 0 && D->release_frm < k)) {
            // Outside slurs the recording may move the pitch by at most a tenth of a semitone.
            // After its release frame the deviation is left out and the pitch sits on the note.
            base = n + std::max(-0.1f, std::min(0.1f, dev));
        }
    }
    float pitch = base + v->calc_detune() / 100.0f + v->mod_pitch_scale * v->mod_out;
    if (v->channel)
        pitch += v->played_bend() + v->channel->core->tuning_offset;
    if (ev && ev->program)
        pitch += ev->program->played_smoothed(kTuneInstrument) / 100.0f;
    v->pitch = pitch;
}
