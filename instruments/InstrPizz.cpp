// Plucked strings: notes that never connect legato, repeated notes cycling through the
// recorded takes of a note, the decay through a recording (cross-fading into a linked
// one), a pitch-dependent shortest length and a recorded release sound.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/ChannelNew.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "engine/debug_printf.h"
#include "instruments/InstrAltStrings.h"

namespace {
// Room in connect's array of chord notes; further notes of the chord still set has_company but are
// not handed on.
constexpr int kMaxCompany = 100;
// This and the next three constants are the numbers passed to played or played_smoothed to read a
// value of the playing mode.
constexpr int kReleaseNoiseLevel = 10;
constexpr int kReleaseTime = 11;
constexpr int kExpressionSpread = 19;
constexpr int kTimeSpread = 25;
constexpr int kReleaseSoundKind = 3;
// Takes of one note within this many seconds continue each other's cycle.
constexpr double kRepeatWindowSecs = 1.5;
// "While the key is held": a remaining time no note reaches.
constexpr int64_t kHeldRemaining = int64_t(1) << 31;

// recorded - played on 16 bits; -32768 counts 32767.
int note_diff(int recorded, int played)
{
    // The difference wraps to 16 bits before it is compared, and it is positive when the recording
    // lies above the played note.
    const int16_t d = static_cast<int16_t>(recorded - played);
    return d == INT16_MIN ? 32767 : d;
}

const CPlayingMode* mode_of(const CNoteOnEventNew* e)
{
    // Null when the event or its program is missing; start_release then falls back to fixed
    // values.
    if (!e || !e->program)
        return nullptr;
    return e->program->playing_mode_at(e->playing_mode_ix).get();
}

void set_env_pts(CEnv& env, int n, const float* poss, const float* vals, uint8_t axis, uint8_t shape)
{
    // The envelope stores the index of its last point, not the count, so n must be at least 1.
    // Each type byte packs the axis in the high four bits and the shape in the low four.
    env.last_pt = static_cast<int8_t>(n - 1);
    env.enabled = 1;
    env.live = 1;  // segments on a frame position are followed from the start
    for (int i = 0; i < n; ++i) {
        env.types[i] = static_cast<uint8_t>((axis << 4) | shape);
        env.poss[i] = poss[i];
        env.vals[i] = vals[i];
    }
}
}  // namespace

void CInstrPizz::init_instr_runtime()
{
    // The base class prepares its part first. Every list is then cleared before it is filled, so
    // calling this again after a reload does not double the entries.
    CInstrBase::init_instr_runtime();
    repeat_descs.clear();
    release_descs.clear();
    release_notes.clear();
    all_descs.clear();
    all_notes.clear();
    // Indexed by descriptor number like note_descs, with 0 for descriptors that have no release
    // sound.
    release_peak_db.assign(note_descs.size(), 0.0f);
    int run_len = 0, run_first = -1;
    const CNoteDescNew* prev = nullptr;
    for (size_t i = 0; i < note_descs.size(); ++i) {
        const CNoteDescNew& d = *note_descs[i];
        // Disabled descriptors are passed over without touching prev, so one lying between two
        // takes of a note does not split their run.
        if (d.disabled)
            continue;
        if (prev && prev->note == d.note && prev->variant == d.variant) {
            ++run_len;
        } else {
            run_len = 1;
            run_first = static_cast<int>(i);
        }
        prev = &d;
        // Testing for exactly 3 enters a run once, by its first descriptor, however long it grows.
        // Takes at 4, 5, 6 and 7 push 4 when i reaches 6; a note with two adjacent takes is not
        // entered. Takes must stand next to each other in note_descs to count.
        if (run_len == 3)
            repeat_descs.push_back(static_cast<int16_t>(run_first));
        // all_descs and all_notes grow together: the same position in both names one enabled
        // descriptor and its note, which transition_select relies on.
        all_descs.push_back(static_cast<int16_t>(i));
        all_notes.push_back(d.note);
        if (d.release_frm < 0 || d.sound_kind != kReleaseSoundKind)
            continue;
        release_descs.push_back(static_cast<int16_t>(i));
        release_notes.push_back(d.note);
        release_peak_db[i] = release_peak_of(d);
    }
    // release_sound_for stops its scan as soon as the distance no longer shrinks. That needs the
    // notes in ascending order and without repeats, because two equal neighbours would give equal
    // distances and end the scan too early.
    std::sort(release_notes.begin(), release_notes.end());
    release_notes.erase(std::unique(release_notes.begin(), release_notes.end()), release_notes.end());
}

float CInstrPizz::release_peak_of(const CNoteDescNew& d)
{
    // The level track holds one value in dB for every four frames, counted from first_frm. A
    // release 40 frames into the recording therefore starts at entry 10. The result never falls
    // below -50, which is also the answer for an empty track.
    const int64_t m = static_cast<int64_t>(d.level_track.size());
    float peak = -50.0f;
    if (m == 0)
        return peak;
    // A release frame before the first frame reads from the start of the track.
    const int64_t q = std::max<int64_t>(0, static_cast<int64_t>(0.25 * (static_cast<double>(d.release_frm) - d.first_frm)));
    const int64_t t = std::min(m - 1, q);
    const int64_t e = t + 5 < m ? m - 1 : std::min(t + 5, m);
    for (int64_t i = t; i < e; ++i)
        peak = std::max(peak, d.level_track[static_cast<size_t>(i)]);
    return peak;
}

// Walks the ring buffer backwards from the new note to the head of the queue and sorts the earlier
// notes into chord company and one preceding partner. No legato partner is chosen; the note always
// goes on through no_note_connect_setup.
void CInstrPizz::connect(CChannelNew* ch, CTalQueue<CNoteOnEventNew*>::iterator it)
{
    CNoteOnEventNew* q = *it;
    q->connected = 1;
    CNoteOnEventNew* company[kMaxCompany];
    unsigned n = 0;
    const CNoteOnEventNew* partner = nullptr;
    CTalQueue<CNoteOnEventNew*>& queue = ch->note_ons;
    uint32_t ix = it.index;
    while (ix != queue.head) {
        ix = ix == 0 ? queue.capacity - 1 : ix - 1;
        CNoteOnEventNew* r = queue.items[ix];
        if (!r || r == q)
            continue;
        // Subtracting first and then reading the result as a signed 32-bit number keeps the order
        // right when the sample clock wraps around.
        const int64_t dt = static_cast<int32_t>(q->time - r->time);
        if (std::llabs(dt) <= static_cast<int64_t>(ch->chord_window)) {
            q->nm_new.has_company = 1;
            if (n < kMaxCompany)
                company[n++] = r;
        } else if (dt > 0 && (!partner || static_cast<int32_t>(r->time - partner->time) > 0)) {
            // The latest note that began before the chord: its start sets the level of
            // the release sound.
            partner = r;
        }
    }
    // start_ratio holds the seconds since the partner began. Without a partner it is FLT_MAX,
    // which release_time_offset_db turns into its full -8 dB. start_release reads it later from
    // the head event.
    q->nm_new.live_overlap = 0;
    q->nm_new.start_ratio =
        partner ? static_cast<float>(static_cast<int32_t>(q->time - partner->time) / ch->fs) : FLT_MAX;
    no_note_connect_setup(ch, q, n, company);
}

// Starts one voice for each player in the chain that begins at q. The player at position 0 keeps
// its exact time and velocity; the others are spread before their voice is set up.
void CInstrPizz::schedule_voices(CChannelNew* ch, CNoteOnEventNew* q)
{
    if (!q)
        return;
    q->scheduled = 1;
    const CPlayingMode* mode = ch->program ? ch->program->playing_mode_at(ch->playing_mode_ix).get() : nullptr;
    // The control value is divided by 1000 and multiplied by the sample rate, so 20 at 48000 Hz
    // gives a spread of 960 samples. Without a mode both spreads are 0.
    const float spread = mode ? mode->played(kTimeSpread) / 1000.0f * static_cast<float>(ch->fs) : 0.0f;
    const float expr_spread = mode ? mode->played(kExpressionSpread) : 0.0f;
    for (CNoteOnEventNew* e = q; e; e = e->next_player()) {
        if (e->player_pos > 0) {
            CChannelNew::randomize_note_start_time(e, spread, 0.0f);
            ch->randomize_velocity(e);
            spread_level(e, expr_spread);
        }
        ch->attack_voice_setup(e, 1);
    }
}

// Fills the event's candidate slots. If the instrument has any note with three or more takes in a
// row, the nearest such note is used and its takes are cycled; otherwise the nearest single
// recordings are ranked.
void CInstrPizz::transition_select(CChannelNew* ch, CNoteOnEventNew* q, CTalQueue<CNoteOnEventNew*>::iterator it)
{
    q->transition_selected = 1;
    clear_desc_slots(q, 0, 16);
    const int n = q->note;
    int run_diff = 0;
    bool run = false;
    for (int16_t r : repeat_descs) {
        const CNoteDescNew* d = desc_at(r);
        if (!d)
            continue;
        const int diff = note_diff(d->note, n);
        // On equal distance the higher recording wins: for note 60 with runs at 58 and 62 the
        // differences are -2 and 2, and 62 is taken.
        if (!run || std::abs(diff) < std::abs(run_diff) || (std::abs(diff) == std::abs(run_diff) && diff > run_diff)) {
            run = true;
            run_diff = diff;
        }
        if (diff == 0)
            break;
    }
    const int D = static_cast<int>(note_descs.size());
    if (run && D > 0) {
        // Starting from the last descriptor makes the scan below begin at index 0 when no recent
        // note sets another starting point.
        int t = D - 1;
        CTalQueue<CNoteOnEventNew*>& queue = ch->note_ons;
        const int64_t window = static_cast<int64_t>(kRepeatWindowSecs * ch->fs);
        uint32_t ix = it.index;
        while (ix != queue.head) {
            ix = ix == 0 ? queue.capacity - 1 : ix - 1;
            const CNoteOnEventNew* r = queue.items[ix];
            if (!r || r == q)
                continue;
            const int64_t dt = static_cast<int32_t>(q->time - r->time);
            // The search runs from the newest earlier note back and gives up at the first one with
            // another program or playing mode, a later start, or an age of 1.5 seconds or more.
            // The cycle then starts afresh.
            if (r->program.get() != q->program.get() || r->playing_mode_ix != q->playing_mode_ix || dt < 0 ||
                dt >= window)
                break;
            // A nearby pitch also counts as a repeat: with the nearest run 2 semitones away, an
            // earlier note up to 2 away passes its take on. Notes farther off are skipped and the
            // search goes on.
            if (note_dist(r->note, n) <= std::abs(run_diff)) {
                // A note dropped before its recording was chosen continues from the last.
                if (r->desc_ix >= 0 && r->desc_ix < D)
                    t = r->desc_ix;
                break;
            }
        }
        int slot = 0;
        // k stops short of D, so descriptor t itself is never offered and the same take does not
        // sound twice running. With six descriptors, takes at 2, 3 and 4, and 3 played last, the
        // visit order is 4, 5, 0, 1, 2 and the slots become 4, 2.
        for (int k = 1; k < D && slot < 16; ++k) {
            const int i = (t + k) % D;
            const CNoteDescNew& d = *note_descs[static_cast<size_t>(i)];
            if (d.disabled || note_diff(d.note, n) != run_diff)
                continue;
            q->desc_slots[slot] = static_cast<int16_t>(i);
            q->desc_dists[slot] = static_cast<float>(run_diff);
            ++slot;
        }
    } else {
        // The four nearest recordings; among equals the one recorded lower first.
        for (size_t i = 0; i < all_descs.size(); ++i) {
            // Here the difference is played minus recorded, so for note 60 the recordings 58 and
            // 62 give 2 and -2, and the larger value puts 58 first.
            const int diff = -note_diff(all_notes[i], n);
            for (int s = 0; s < 4; ++s) {
                const int sd = static_cast<int>(q->desc_dists[s]);
                if (q->desc_slots[s] < 0 || std::abs(diff) < std::abs(sd) || (std::abs(diff) == std::abs(sd) && diff > sd)) {
                    insert_desc_slot(q, s, 4, all_descs[i], static_cast<float>(diff));
                    break;
                }
            }
        }
    }
    q->assign_desc_ixs_to_events(0, 16, 0, true);
}

// Places the voice at the start of its recording and, when a linked recording shares at least two
// frames with it, prepares a cross-fade whose end note_state_machine watches for through
// family_frm.
void CInstrPizz::note_setup(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceAltStrings*>(vn);
    const CNoteDescNew* d = note_setup_begin(v);
    if (!d)
        return;  // nothing to play: the voice ends in silence
    const CNoteOnEventNew* e = v->note_event;
    v->smooth_n = 0;
    v->smooth_restart = 0;
    v->frm_rate_a = 1.0f;
    v->family_byte = 0;
    v->family_frm = d->loop_end_frm;
    gen_vel_dbgain(v);
    const float lvl = std::pow(10.0f, v->vel_dbgain / 20.0f);

    int linked = -1;
    int best = INT_MAX;
    for (int16_t l : d->linked_descs) {
        const CNoteDescNew* s = desc_at(l);
        if (!s)
            continue;
        const int dist = note_dist(s->note, e->note);
        // The link nearest to the played note wins, and the higher one on a tie. The lookup of
        // linked is reached only after an earlier link has set best, so it finds a descriptor.
        if (dist < best || (dist == best && s->note > desc_at(linked)->note)) {
            best = dist;
            linked = l;
        }
    }
    const CNoteDescNew* s = desc_at(linked);
    // Frames the two recordings share; a link without common frames is not followed.
    const int64_t k = s ? std::min(static_cast<int64_t>(d->last_sus_frm) - d->first_frm + 1,
                                   static_cast<int64_t>(s->last_frm) - s->first_frm + 1)
                        : 0;
    v->frm_pos_a = static_cast<float>(d->first_frm);
    v->gain_env_a.enabled = v->gain_env_b.enabled = 0;
    // A fade needs two different end points; with fewer than two common frames the recording plays
    // alone at a constant weight.
    if (k < 2) {
        v->frm_weight_a = lvl;
        v->frm_weight_b = 0.0f;
        v->second_frm_active = 0;
        v->desc_b = -1;
    } else {
        v->desc_b = static_cast<int16_t>(linked);
        v->frm_pos_b = static_cast<float>(s->first_frm);
        v->frm_rate_b = 1.0f;
        // The last frame of the fade. If this recording sustains over frames 100 to 299 and the
        // linked one covers 1000 to 1149, k is 150: the first fades out over 100 to 249 while the
        // second fades in over 1000 to 1149.
        v->family_frm = static_cast<int32_t>(d->first_frm + k - 1);
        const float pa[2] = {static_cast<float>(d->first_frm), static_cast<float>(v->family_frm)};
        const float va[2] = {lvl, 0.0f};
        set_env_pts(v->gain_env_a, 2, pa, va, CEnv::kAxisA, CEnv::kShapeQuarterSine);
        v->frm_weight_a = lvl;
        const float pb[2] = {static_cast<float>(s->first_frm), static_cast<float>(s->first_frm + k - 1)};
        const float vb[2] = {0.0f, lvl};
        set_env_pts(v->gain_env_b, 2, pb, vb, CEnv::kAxisB, CEnv::kShapeQuarterSine);
        v->frm_weight_b = 0.0f;
        v->second_frm_active = 1;
    }
    v->resp_dirty = 1;
    note_setup_end(v);
}

float CInstrPizz::min_length_secs(int note)
{
    // Higher notes may be shorter: 0.25 s at note 36, 0.15 s at 60, 0.05 s at 84, and the 0.03 s
    // floor from 89 up.
    return std::max(0.03f, 0.15f - static_cast<float>(note - 60) / 240.0f);
}

float CInstrPizz::release_time_offset_db(float secs)
{
    if (secs > 0.75f)
        return -8.0f;
    if (secs < 0.2f)
        return 0.0f;
    // A straight line between the two limits, meeting both without a step; 0.475 s gives -4 dB.
    return -8.0f * (secs - 0.2f) / 0.55f;
}

float CInstrPizz::release_sound_level_db(float level_db, float peak_db)
{
    // Both branches give -24 at -30 dB, so there is no jump. Above that the level is compressed:
    // -10 dB becomes -16, and with a recorded peak of -20 dB the gain is 4 dB. The cap of 15 dB
    // keeps a very quiet recording from being raised without limit.
    const float y = level_db < -30.0f ? level_db + 6.0f : -24.0f + 0.4f * (level_db + 30.0f);
    return std::min(15.0f, y - peak_db);
}

int CInstrPizz::release_sound_for(int desc, int note) const
{
    // The playing recording's own release is preferred. Otherwise the smallest distance is found
    // among the sorted notes, and the first descriptor in file order at that distance is returned;
    // -1 means there is none.
    if (const CNoteDescNew* d = desc_at(desc))
        if (d->release_frm >= 0 && d->sound_kind == kReleaseSoundKind)
            return desc;
    if (release_descs.empty() || release_notes.empty())
        return -1;
    int best = note_dist(release_notes[0], note);
    for (size_t i = 1; i < release_notes.size(); ++i) {
        const int dist = note_dist(release_notes[i], note);
        if (dist >= best)
            break;
        best = dist;
    }
    for (int16_t r : release_descs)
        if (const CNoteDescNew* d = desc_at(r))
            if (note_dist(d->note, note) == best)
                return r;
    return -1;
}

float CInstrPizz::current_level_db(const CVoiceAltStrings* v) const
{
    float L = 0.0f;
    if (const CNoteDescNew* d = desc_at(v->desc_a)) {
        const int64_t m = static_cast<int64_t>(d->level_track.size());
        if (m > 0) {
            // The frame position is turned into a level entry, four frames to each, and clamped to
            // the track, so a position outside the recording reads its first or last value.
            const int64_t i = (static_cast<int64_t>(std::floor(v->frm_pos_a)) - d->first_frm) >> 2;
            L = d->level_track[static_cast<size_t>(std::max<int64_t>(0, std::min(i, m - 1)))];
        }
    }
    float db;
    if (v->second_frm_active) {
        const float g = std::pow(10.0f, L / 20.0f);
        const float a = g * v->frm_weight_a, b = g * v->frm_weight_b;
        // The two layers are added as powers: weights 0.6 and 0.8 give 0.36 + 0.64 = 1, that is,
        // the level of the track itself.
        db = 10.0f * std::log10(a * a + b * b);
    } else {
        db = 20.0f * std::log10(v->frm_weight_a) + L;
    }
    // A silent frame has no level in dB; its release sound is silent too.
    return std::isfinite(db) ? db : -300.0f;
}

void CInstrPizz::start_release(CVoiceAltStrings* v)
{
    // The level is measured first because the steps below reuse desc_b, frm_weight_b and
    // second_frm_active, which it depends on during a cross-fade.
    const float level_db = current_level_db(v);
    const CPlayingMode* m = mode_of(v->note_event);
    release_setup(v, m ? m->played_smoothed(kReleaseTime) : 0.4f, -3.0f, -50.0f);
    v->state = kRelease;
    const CNoteOnEventNew* e = v->note_event;
    // No release sound is played when the release was requested through release_req, or for
    // players beyond position 1; those voices only fade out.
    const int rs = !v->release_req && e && e->player_pos <= 1 ? release_sound_for(v->desc_a, e->note) : -1;
    const CNoteDescNew* r = desc_at(rs);
    if (!r) {
        // Also silences a linked recording that was still fading in.
        v->second_frm_active = 0;
        return;
    }
    v->desc_b = static_cast<int16_t>(rs);
    v->frm_pos_b = static_cast<float>(r->release_frm);
    // A recording without a usable frequency plays its frames one per period.
    const float rate = r->f0 / v->note_f0;
    v->frm_rate_b = std::isfinite(rate) && rate > 0.0f ? rate : 1.0f;
    // The release sound ends after 0.4 times note_f0 frames, or one frame before the end of its
    // recording if that comes first. At 440 Hz that is 176 frames, counting the release frame.
    v->family_frm = static_cast<int32_t>(std::min<int64_t>(
        static_cast<int64_t>(0.4f * v->note_f0) + r->release_frm - 1, static_cast<int64_t>(r->last_frm) - 1));
    // connect stores the time since the previous note on the event it is given, so the other
    // players read it from their head.
    const CNoteOnEvent* head = e->head ? e->head : e;
    const float since_prev = head->nm_new.start_ratio;
    const float noise_db = m ? m->played_smoothed(kReleaseNoiseLevel) : 0.0f;
    const float peak_db = static_cast<size_t>(rs) < release_peak_db.size() ? release_peak_db[static_cast<size_t>(rs)] : 0.0f;
    const float gain = std::pow(10.0f, (release_time_offset_db(since_prev) +
                                        release_sound_level_db(level_db, peak_db) +
                                        noise_db) /
                                           20.0f);
    const float fb = v->frm_pos_b, turn = static_cast<float>(v->family_frm);
    // Rises over five frames, beginning two before the start so that the first value read is
    // already above zero, then holds and falls over the last 0.05 times note_f0 frames, 22 at 440
    // Hz.
    const float pb[4] = {fb - 2.0f, fb + 3.0f, turn - std::floor(0.05f * v->note_f0), turn};
    const float vb[4] = {0.0f, gain, gain, 0.0f};
    set_env_pts(v->gain_env_b, 4, pb, vb, CEnv::kAxisB, 0);
    v->second_frm_active = 1;
    v->frm_weight_b = 0.0f;
    debug_printf("release sound - desc_ix:%d pitch:%d gain:%f samp:%d orig_pitch:%d sndfile:%s orig_ix:%d voice:%x "
                 "note_on_event:%x\n",
                 rs, e->note, gain, v->samp_pos, r->note, r->wav_path.c_str(), r->wav_note_ix,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(v)),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(e)));
}

// Advances a voice by one step: state 0 starts it, kDecay runs through the recording, and kRelease
// fades it while a release sound may play beside it.
void CInstrPizz::note_state_machine(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceAltStrings*>(vn);
    CNoteOnEventNew* e = v->note_event;
    switch (v->state) {
    case 0:
        start_on_attack(v, kDecay);
        break;
    case kDecay: {
        const CNoteDescNew* d = desc_at(v->desc_a);
        if (!d || !e) {
            v->period_mode = v->prev_period_mode = kPeriodTail;
            v->state = CVoiceNew::kFinished;
            break;
        }
        int64_t remaining = kHeldRemaining;
        if (!e->length_open) {
            const int64_t H = static_cast<int64_t>(min_length_secs(e->note) * v->fs);
            // A note shorter than the minimum is stretched to it: note 60 at 48000 Hz lasts at
            // least 7200 samples even when its length is 2000.
            remaining = std::max<int64_t>(H, e->length) - static_cast<int32_t>(v->samp_pos - static_cast<int32_t>(e->time));
        }
        // The voice must have moved more than one frame into the recording before anything can
        // release it, even release_req. Reaching the end of the recording releases it too, so a
        // held key cannot run past the last frame.
        if (v->frm_pos_a > static_cast<float>(d->first_frm) + 1.0f &&
            (v->release_req || remaining <= 0 || v->frm_pos_a >= static_cast<float>(d->last_frm) - 1.0f)) {
            shift_period_pipeline(v);
            start_release(v);
            break;
        }
        shift_period_pipeline(v);
        const float secs = sounded_secs(v);
        if (v->gain_env_a.enabled)
            v->frm_weight_a = v->gain_env_a.get_val(v->frm_pos_a, v->frm_pos_b, secs, nullptr);
        v->frm_pos_a += v->frm_rate_a;
        if (v->second_frm_active) {
            v->frm_pos_b += v->frm_rate_b;
            if (v->frm_pos_a >= static_cast<float>(v->family_frm)) {
                // Over to the linked recording: it plays on alone.
                v->desc_a = v->desc_b;
                // The b layer's position, rate and weight move to the a layer, so level, pitch and
                // end checks now follow the linked recording. With both envelopes off, the weight
                // reached stays constant until the release.
                v->frm_pos_a = v->frm_pos_b;
                v->frm_rate_a = v->frm_rate_b;
                v->frm_weight_a = v->frm_weight_b;
                const CNoteDescNew* s = desc_at(v->desc_a);
                v->family_frm = s ? s->loop_end_frm : 0;
                v->gain_env_a.enabled = v->gain_env_b.enabled = 0;
                v->second_frm_active = 0;
                v->family_byte = 0;
            } else if (v->gain_env_b.enabled) {
                v->frm_weight_b = v->gain_env_b.get_val(v->frm_pos_a, v->frm_pos_b, secs, nullptr);
            }
        }
        break;
    }
    case kRelease: {
        shift_period_pipeline(v);
        const float secs = sounded_secs(v);
        if (v->second_frm_active) {
            if (std::floor(v->frm_pos_b) < static_cast<float>(v->family_frm)) {
                if (v->gain_env_b.enabled)
                    v->frm_weight_b = v->gain_env_b.get_val(v->frm_pos_a, v->frm_pos_b, secs, nullptr);
                v->frm_pos_b += v->frm_rate_b;
            } else {
                v->second_frm_active = 0;
            }
        }
        if (v->release_periods > 0) {
            if (v->gain_env_a.enabled)
                v->frm_weight_a = v->gain_env_a.get_val(v->frm_pos_a, v->frm_pos_b, secs, nullptr);
            --v->release_periods;
        }
        // The fade of the main layer and the release sound end independently, and the voice
        // finishes only when both are done.
        if (v->release_periods <= 0 && !v->second_frm_active) {
            v->period_mode = v->prev_period_mode = kPeriodTail;
            v->state = CVoiceNew::kFinished;
        }
        break;
    }
    default:
        break;
    }
}

void CInstrPizz::update_pitch(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceAltStrings*>(vn);
    float base = static_cast<float>(v->note);
    const CNoteDescNew* d = desc_at(v->desc_a);
    // pitch_track is indexed by the frame number itself, not relative to first_frm as level_track
    // is. With 60.1 in the track and a pitch_offset of 60, note 62 sounds at 62.1 before
    // played_pitch. Outside the track, or when the drift is not finite, the plain note is used.
    if (d && v->frm_rate_a >= 0.25f && !v->family_byte && v->frm_pos_a >= 0.0f &&
        v->frm_pos_a < static_cast<float>(pitch_track.size())) {
        // The recording's own pitch drift, measured against its reference pitch.
        const float drift = pitch_track[static_cast<size_t>(v->frm_pos_a)] - d->pitch_offset;
        if (std::isfinite(drift))
            base += drift;
    }
    v->pitch = played_pitch(v, base);
}
