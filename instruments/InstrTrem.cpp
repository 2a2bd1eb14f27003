// Bowed tremolo: recorded bow strokes played one after another, their rate held to a
// band and spread over the section, an accented recording mixed in at the start and a
// nearer recording taken when the pitch drifts.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "engine/ChannelNew.h"
#include "engine/RandTab.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/InstrAltStrings.h"
#include "instruments/Pitch2Freq.h"

namespace {
// These four are positions in the voice's parameter table, cast to ParamIx where get_param reads
// them.
constexpr int kTransientGain = 1;
constexpr int kSfzStrength = 8;
constexpr int kRateAdjust = 12;
constexpr int kRateSpread = 13;
// Strokes per second: held_rate keeps a recording's own rate inside these bounds before "tremolo
// rate adjust" and the spread are applied.
constexpr float kMinStrokeRate = 11.0f;
constexpr float kMaxStrokeRate = 14.0f;
// Main candidates sit in slots 0 to 2 and accented ones from slot 8 on, so the main ones can be
// chosen again during a note without touching the accents.
constexpr int kMainSlots = 3;
constexpr int kAccentSlot = 8;
constexpr int kAccentSlots = 8;
// The accent's first stroke lasts between 7/26 and 5/13 of a second.
constexpr float kAccentFirstMin = 7.0f / 26.0f;
constexpr float kAccentFirstMax = 5.0f / 13.0f;

float held_rate(float r)
{
    return std::min(kMaxStrokeRate, std::max(kMinStrokeRate, r));
}

// An event without a head is the head of its own chain.
CNoteOnEventNew* head_of(CNoteOnEventNew* e)
{
    return static_cast<CNoteOnEventNew*>(e->head ? e->head : e);
}

// The player's position in its chain and the chain's length (at least 1).
void chain_place(CNoteOnEventNew* e, int* p, int* m)
{
    // Counting starts at the head, whichever player asks, so all players of a chain get the same
    // length. The position is clamped below that length because callers divide by m and spread
    // start strokes by p / m.
    int n = 0;
    for (CNoteOnEvent* q = head_of(e); q; q = q->next)
        ++n;
    *m = std::max(1, n);
    *p = std::max(0, std::min(static_cast<int>(e->player_pos), *m - 1));
}

// The cap keeps the conversion from size_t to int in range.
int stroke_count(const CNoteDescNew& d)
{
    return static_cast<int>(std::min<size_t>(d.loop_points.size(), INT32_MAX / 2));
}

// Frames from stroke ix - 1 to stroke ix (from the first frame for stroke 0); a span
// of no frames (or a backward one) counts as one frame.
float stroke_span(const CNoteDescNew& d, int ix)
{
    // Stroke ix ends at stroke_frm(ix), which is also where stroke ix + 1 begins. The difference
    // is taken in 64 bits, and the minimum of one frame keeps the ratios of spans in
    // adjust_frm_rates from dividing by zero.
    const int64_t from = ix > 0 ? CInstrTrem::stroke_frm(d, ix - 1) : d.first_frm;
    return static_cast<float>(std::max<int64_t>(1, CInstrTrem::stroke_frm(d, ix) - from));
}

// Main level Q and accent level S in dB of a note at lvl_db with accent strength sfz.
void tremolo_levels(float lvl_db, float sfz, float* Q, float* S)
{
    // O is the dynamic range given to the accent: 6 dB for notes at -25 dB or below, growing
    // evenly to 20 dB at 0 dB. P, the strength at which the accent lies 6 dB under the main level,
    // therefore runs from 0.5 down to 0.15 and 1 - P stays above zero.
    const float O = lvl_db <= -25.0f ? 6.0f : lvl_db >= 0.0f ? 20.0f : 6.0f + 14.0f * (lvl_db + 25.0f) / 25.0f;
    const float P = 3.0f / O;
    *Q = lvl_db - O / 2.0f - sfz * O / 2.0f + 12.0f;
    // R is 6 dB below Q. Below P the accent drops up to 15 dB under R; above P it climbs to lvl_db
    // + 6 at full strength. At 0 dB, strength 0 gives Q = 2 and S = -19, while strength 1 gives Q
    // = -8 and S = 6: the main recording yields as the accent grows.
    const float R = lvl_db - O / 2.0f - sfz * O / 2.0f + 6.0f;
    if (sfz >= P)
        *S = R + (lvl_db - O / 2.0f + sfz * O / 2.0f + 6.0f - R) * (sfz - P) / (1.0f - P);
    else
        *S = R - 15.0f + 15.0f * sfz / P;
}

// Accent strength of the voice's note: "sfz strength" scaled by the velocity.
float sfz_of(CVoiceNew* v)
{
    // Velocity scales the parameter from 0.4 at 0 up to 1.0 at 127. A voice without an event
    // counts as velocity 0.
    const int vel = v->note_event ? std::max(0, static_cast<int>(v->note_event->velocity)) : 0;
    return v->get_param(static_cast<ParamIx>(kSfzStrength)) * (0.4f + 0.6f * static_cast<float>(vel) / 127.0f);
}

// Fills three slots from base with the descriptors of the list nearest to note n, in
// increasing distance; on equal distance the one played further above its recording
// goes first. Each slot holds n minus the recorded note.
void fill_nearest(CNoteOnEventNew* note, int base, const std::vector<int16_t>& descs,
                  const std::vector<int16_t>& notes, int n)
{
    // An insertion sort into slots that the caller must have cleared, since a negative slot is
    // taken as free. For n = 60 and recorded notes 58, 62, 61 the slots end as 61 (-1), 58 (2), 62
    // (-2). Of two recordings of the same note the earlier one stays in front.
    for (size_t i = 0; i < descs.size(); ++i) {
        const int diff = n - notes[i];
        for (int s = base; s < base + kMainSlots; ++s) {
            if (note->desc_slots[s] >= 0) {
                const int cur = static_cast<int>(note->desc_dists[s]);  // a filled slot holds a note difference
                if (!(std::abs(diff) < std::abs(cur) || (std::abs(diff) == std::abs(cur) && diff > cur)))
                    continue;
            }
            CInstrAltStrings::insert_desc_slot(note, s, base + kMainSlots, descs[i], static_cast<float>(diff));
            break;
        }
    }
}
}  // namespace

// Strokes per second of the recording, where f is its frames per second (one frame per period of
// its note). Too few strokes, no frequency or loop points that do not advance give the neutral
// rate, so the result can be used as a divisor.
float CInstrTrem::recorded_stroke_rate(const CNoteDescNew& d, float f)
{
    const int h = stroke_count(d);
    if (h < 2 || !(f > 0.0f))
        return kNeutralStrokeRate;
    // Measures from one fifth to nine tenths of the strokes, leaving out the start and the end.
    // With 20 strokes these are strokes 4 and 18; if 440 frames lie between them at f = 440, that
    // is 14 strokes in one second.
    const int i = h / 5, j = 9 * h / 10;
    const double span = static_cast<double>(d.loop_points[static_cast<size_t>(j)]) - d.loop_points[static_cast<size_t>(i)];
    if (span <= 0.0)
        return kNeutralStrokeRate;
    return static_cast<float>((j - i) / (span / f));
}

// Speed factor for player i of n. A single player gets no spread, which also avoids dividing by n
// - 1 = 0. In a chain of even length the offsets alternate in sign and widen: for four players
// 1/3, -1/3, 1, -1 times the spread.
float CInstrTrem::rate_factor(float adjust, float spread, int i, int n)
{
    float o = 0.0f;
    if (n > 1) {
        const float e = static_cast<float>(n - 1);
        if (n % 2)
            o = static_cast<float>(i % 2 == 0 ? i : i + 1) / e;
        else
            o = i % 2 == 0 ? static_cast<float>(i + 1) / e : -static_cast<float>(i) / e;
    }
    // Above zero the factor grows exponentially, about doubling at 1; below zero it falls in a
    // straight line to 0.0625 at -1. So 0.5 gives about 1.41 and -0.5 gives 0.53. Both branches
    // meet at 1.
    const float y = adjust + spread * o;
    const float slowest = 1.0f - 0.9375f;  // "tremolo rate adjust" -1
    const float factor = y >= 0.0f ? std::exp(0.6931f * y) : 1.0f + 0.9375f * y;
    // The spread never takes the rate below the slowest setting, so frames never run
    // backward.
    return factor >= slowest ? factor : slowest;
}

// The frame where stroke ix ends. The index is clamped, so a position before the first or past the
// last stroke gives the nearest loop point, and a recording without loop points gives its first
// frame.
int32_t CInstrTrem::stroke_frm(const CNoteDescNew& d, int ix)
{
    const int h = stroke_count(d);
    if (h == 0)
        return d.first_frm;
    return d.loop_points[static_cast<size_t>(std::max(0, std::min(ix, h - 1)))];
}

// An index outside the table, including the -1 of an unset descriptor, gets the neutral rate.
float CInstrTrem::stroke_rate_of(int desc_ix) const
{
    if (desc_ix < 0 || static_cast<size_t>(desc_ix) >= stroke_rates.size())
        return kNeutralStrokeRate;
    return stroke_rates[static_cast<size_t>(desc_ix)];
}

void CInstrTrem::init_instr_runtime()
{
    // The lists are cleared first so that running this again does not double their entries.
    CInstrBase::init_instr_runtime();
    accent_descs.clear();
    accent_notes.clear();
    plain_descs.clear();
    plain_notes.clear();
    // The ranges start inverted so that the first recording sets both ends. A range without
    // recordings stays inverted, which follow_drift relies on.
    accent_range[0] = plain_range[0] = 32767;
    accent_range[1] = plain_range[1] = 0;
    stroke_rates.clear();
    for (size_t i = 0; i < note_descs.size(); ++i) {
        const CNoteDescNew& d = *note_descs[i];
        if (!d.disabled) {
            // Attribute bit 0x2 marks an accented recording; it goes to the accent lists and stays
            // out of the plain ones.
            const bool accented = (d.attributes & 0x2) != 0;
            (accented ? accent_descs : plain_descs).push_back(static_cast<int16_t>(i));
            (accented ? accent_notes : plain_notes).push_back(d.note);
            int16_t* range = accented ? accent_range : plain_range;
            range[0] = std::min(range[0], d.note);
            range[1] = std::max(range[1], d.note);
        }
        // A rate is stored for disabled descriptors too, because stroke_rates is indexed by
        // descriptor number. The note is clamped to 0 to 127 for the frequency lookup.
        const int n = std::max(0, std::min(static_cast<int>(d.note), 127));
        stroke_rates.push_back(recorded_stroke_rate(d, pitch2freq.note_f0(n)));
    }
}

void CInstrTrem::choose_main_slots(CNoteOnEventNew* note, int n)
{
    // Clears one slot more than fill_nearest can fill: callers hand four slots to
    // assign_desc_ixs_to_events, and the fourth must read as empty.
    clear_desc_slots(note, 0, kMainSlots + 1);
    // An instrument of accented recordings only plays them as its main recordings.
    if (plain_descs.empty())
        fill_nearest(note, 0, accent_descs, accent_notes, n);
    else
        fill_nearest(note, 0, plain_descs, plain_notes, n);
}

void CInstrTrem::transition_select(CChannelNew*, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator)
{
    note->transition_selected = 1;
    // Clears main and accent slots together, as neither fill replaces stale entries by itself. The
    // accents fill slots 8 to 10 at most.
    clear_desc_slots(note, 0, 16);
    choose_main_slots(note, note->note);
    fill_nearest(note, kAccentSlot, accent_descs, accent_notes, note->note);
    note->assign_desc_ixs_to_events(0, 4, 0, true);
}

float CInstrTrem::get_noise_smooth_coef(CVoiceNew* v)
{
    // Maps a parameter of -18 to 18 onto 1 to 0; a setting of 0 gives 0.5.
    return 1.0f - (v->get_param(static_cast<ParamIx>(kTransientGain)) + 18.0f) / 36.0f;
}

// Sets how many frames each recording advances per period of the played note; x is the accent
// strength and weights the accent's timing against the main one's. It reads the descriptors,
// stroke indices and second_frm_active, so these must be set before the call.
void CInstrTrem::adjust_frm_rates(CVoiceAltStrings* v, float x)
{
    // With no descriptor or event both rates stay zero and the positions stand still.
    v->frm_rate_a = v->frm_rate_b = 0.0f;
    const CNoteDescNew* a = desc_at(v->desc_a);
    if (!a || !v->note_event)
        return;
    const float f = v->f0 > 0.0f ? v->f0 : 440.0f;
    // A recording without its frequency plays as if recorded at the played one.
    const float fa = a->f0 > 0.0f ? a->f0 : f;
    const float ra = stroke_rate_of(v->desc_a);
    const CNoteDescNew* b = v->second_frm_active ? desc_at(v->desc_b) : nullptr;
    // fa / f keeps the recorded speed at another pitch, and held_rate(ra) / ra brings the strokes
    // into the band. A recording at 440 Hz with 16 strokes a second, played at 880 Hz, advances
    // 0.875 * 0.5 = 0.4375 frames per period.
    v->frm_rate_a = held_rate(ra) / ra * fa / f;
    if (b) {
        const float fb = b->f0 > 0.0f ? b->f0 : f;
        const float rb = stroke_rate_of(v->desc_b);
        const float La = stroke_span(*a, static_cast<int>(v->stroke_ix));
        const int j = static_cast<int>(v->stroke_ix_b);
        const float Lb = stroke_span(*b, j);
        float qa, qb;
        // qa and qb are periods per frame, the inverse of a rate. After the accent's first stroke
        // both recordings aim at one stroke rate, blended from their held rates by x.
        if (j > 0) {
            const float target = x * held_rate(rb) + (1.0f - x) * held_rate(ra);
            qa = ra / target * f / fa;
            qb = rb / target * f / fb;
        } else {
            // During the accent's first stroke the main recording keeps its recorded speed, and
            // the accent's stroke is stretched or shortened into its time limits. A stroke of 0.5
            // s has qb scaled by (5/13) / 0.5, about 0.77, and so lasts 5/13 s.
            qa = f / fa;
            qb = f / fb;
            const float secs = Lb / fb;
            if (secs > kAccentFirstMax)
                qb *= kAccentFirstMax / secs;
            else if (secs < kAccentFirstMin)
                qb *= kAccentFirstMin / secs;
        }
        // Both recordings reach the ends of their strokes together.
        const float den_a = Lb / La * qb * x + (1.0f - x) * qa;
        // La * den_a and Lb * den_b are the same number of periods. With La = 30, Lb = 40, x = 0.5
        // and qa = qb = 1, den_a is 1.167 and den_b 0.875: both strokes take 35 periods. If either
        // value is unusable, the main recording keeps its single rate and the accent stands still.
        const float den_b = La / Lb * (1.0f - x) * qa + qb * x;
        if (den_a > 0.0f && den_b > 0.0f && std::isfinite(den_a) && std::isfinite(den_b)) {
            v->frm_rate_a = 1.0f / den_a;
            v->frm_rate_b = 1.0f / den_b;
        }
    }
    int p = 0, m = 1;
    chain_place(v->note_event, &p, &m);
    // One factor for both rates, so their strokes still end together.
    const float factor = rate_factor(v->get_param(static_cast<ParamIx>(kRateAdjust)),
                                     v->get_param(static_cast<ParamIx>(kRateSpread)), p, m);
    v->frm_rate_a *= factor;
    v->frm_rate_b *= factor;
}

float CInstrTrem::adjust_attack_sus_dbgains(CVoiceAltStrings* v, float sfz)
{
    float Q = 0.0f, S = 0.0f;
    tremolo_levels(v->vel_dbgain, sfz, &Q, &S);
    // An enabled main envelope holds dB values, so its target is set to Q itself; without one the
    // weight is linear and needs the conversion.
    if (v->gain_env_a.enabled)
        v->gain_env_a.vals[1] = Q;
    else
        v->frm_weight_a = std::pow(10.0f, Q / 20.0f);
    const float g = std::pow(10.0f, S / 20.0f);
    // The accent's envelope is linear. Its last point is left alone so that the fade to zero at
    // the last frame remains.
    if (v->second_frm_active && v->gain_env_b.enabled)
        v->gain_env_b.vals[0] = v->gain_env_b.vals[1] = g;
    return g;
}

void CInstrTrem::note_setup(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceAltStrings*>(vn);
    const CNoteDescNew* d = note_setup_begin(v);
    v->f0 = v->note_f0;
    if (!d)
        return;  // nothing to play: the voice ends in silence
    CNoteOnEventNew* e = v->note_event;
    gen_spec_resp_smooth_params(v, 0.65f, 0.95f);
    v->smooth_restart = 1;
    gen_vel_dbgain(v);

    int p = 0, m = 1;
    chain_place(e, &p, &m);
    const int k = stroke_count(*d);
    // Spreads the players over the recording: with 40 strokes and four players they start at
    // strokes 0, 10, 20 and 30. The product is formed in 64 bits so it cannot overflow.
    const int u = static_cast<int>(static_cast<int64_t>(k) * p / m);
    const int sv = std::max(1, u);
    // Seconds since the partner note began. It stays 0 without a partner, and then each case below
    // takes its longest fade.
    float t = 0.0f;
    if (e->partner_kind && e->partner)
        t = static_cast<float>(static_cast<int32_t>(e->time - e->partner->time) / v->fs);
    const bool connected = e->transition_kind != 0;
    int32_t w = d->first_frm;
    int stroke = 0;
    float A = 0.0f;
    // A is the fade-in time, and w is where stroke sv begins, the end of stroke sv - 1. A
    // connected note 0.09 s after its partner fades in over 0.03 s. Only an unconnected type 2
    // recording at stroke 0 keeps A = 0: it starts on its first frame at full level.
    if (connected && (d->type == 2 || u != 0)) {
        w = stroke_frm(*d, sv - 1);
        stroke = sv;
        A = t > 0.001f ? std::min(0.05f, std::max(0.01f, t / 3.0f)) : 0.05f;
    } else if (connected) {
        A = t > 0.001f ? std::min(0.04f, std::max(0.01f, t / 3.0f)) : 0.04f;
    } else if (!(d->type == 2 && u == 0)) {
        w = stroke_frm(*d, sv - 1);
        stroke = sv;
        A = t > 0.001f ? std::min(0.2f, std::max(0.025f, t / 2.0f)) : 0.2f;
    }

    // The accented recording: the players take the head's accented candidates in turn.
    CNoteOnEventNew* head = head_of(e);
    // Candidates are filled from the front, so the first negative slot ends the count. With three
    // of them, player 3 takes the first one again.
    int c = 0;
    while (c < kAccentSlots && head->desc_slots[kAccentSlot + c] >= 0)
        ++c;
    const int b_ix = c > 0 ? head->desc_slots[kAccentSlot + p % c] : -1;
    const CNoteDescNew* b = desc_at(b_ix);

    const float sfz = sfz_of(v);
    float Q = 0.0f, S = 0.0f;
    tremolo_levels(v->vel_dbgain, sfz, &Q, &S);
    if (A > 0.0001f) {
        CEnv& env = v->gain_env_a;
        env.last_pt = 1;
        env.enabled = 1;
        env.live = 0;
        // This envelope runs over seconds and in dB, rising 35 dB to Q within A. The weight is set
        // to its starting value as well, so the first period is not louder than the fade.
        env.types[0] = env.types[1] = static_cast<uint8_t>((CEnv::kAxisTime << 4) | CEnv::kShapeDb);
        env.poss[0] = 0.0f;
        env.poss[1] = A;
        env.vals[0] = Q - 35.0f;
        env.vals[1] = Q;
        v->frm_weight_a = std::pow(10.0f, (Q - 35.0f) / 20.0f);
    } else {
        v->gain_env_a.enabled = 0;
        v->frm_weight_a = std::pow(10.0f, Q / 20.0f);
    }
    const float g = std::pow(10.0f, S / 20.0f);
    if (b) {
        // Level g through the accent's first strokes, fading out at its last frame.
        CEnv& env = v->gain_env_b;
        env.last_pt = 2;
        env.enabled = 1;
        env.live = 1;
        env.types[0] = env.types[1] = env.types[2] = static_cast<uint8_t>(CEnv::kAxisB << 4);
        env.poss[0] = static_cast<float>(b->first_frm);
        // The level holds until half of the accent's strokes, at most stroke 15: a recording with
        // 20 strokes starts to fade at stroke 10, one with 40 at stroke 15.
        env.poss[1] = static_cast<float>(stroke_frm(*b, std::min(stroke_count(*b) / 2, 15)));
        env.poss[2] = static_cast<float>(b->last_frm);
        env.vals[0] = env.vals[1] = g;
        env.vals[2] = 0.0f;
        v->frm_weight_b = g;
        v->second_frm_active = 1;
        v->desc_b = static_cast<int16_t>(b_ix);
        v->frm_pos_b = static_cast<float>(b->first_frm);
    } else {
        // No accented recording: the main recording plays alone.
        v->gain_env_b.enabled = 0;
        v->frm_weight_b = 0.0f;
        v->second_frm_active = 0;
        v->desc_b = -1;
        v->frm_pos_b = static_cast<float>(w);
    }
    v->last_stroke = k - 1;
    v->stroke_step = 1.0f;
    v->stroke_ix = static_cast<float>(stroke);
    v->frm_pos_a = static_cast<float>(w);
    v->stroke_ix_b = 0.0f;
    v->family_byte = 0;
    v->resp_dirty = 1;
    // Comes after the positions, stroke indices and second recording are set, because the rates
    // are worked out from them. stroke_ix_b = 0 selects the treatment of the accent's first
    // stroke.
    adjust_frm_rates(v, sfz);
    note_setup_end(v);
}

void CInstrTrem::note_state_machine(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceAltStrings*>(vn);
    switch (v->state) {
    case 0:
        // The first pitch is the plain note; strokes_step then adds the recording's own deviation
        // at each step.
        if (start_on_attack(v, kStrokes))
            v->pitch = played_pitch(v, static_cast<float>(v->note));
        break;
    case kStrokes:
        strokes_step(v);
        break;
    case kRelease:
        note_state_final_frms(v);
        break;
    default:
        break;
    }
}

// One period of the sounding note: take the weights, advance the positions, handle the end of a
// stroke, then test for the release. Rates and levels are refreshed at stroke boundaries, so a
// changed parameter is heard from the next stroke on.
void CInstrTrem::strokes_step(CVoiceAltStrings* v)
{
    CNoteOnEventNew* e = v->note_event;
    shift_period_pipeline(v);
    const float secs = sounded_secs(v);
    if (v->gain_env_a.enabled)
        v->frm_weight_a = v->gain_env_a.get_val(v->frm_pos_a, v->frm_pos_b, secs, nullptr);
    v->frm_pos_a += v->frm_rate_a;

    bool new_stroke = false, loop_back = false;
    if (const CNoteDescNew* d = desc_at(v->desc_a)) {
        // The stroke is over once the position reaches its end frame. The position is then set
        // exactly to the start of the next stroke, dropping any overshoot.
        if (static_cast<float>(stroke_frm(*d, static_cast<int>(v->stroke_ix))) - v->frm_pos_a <= 0.0f) {
            if (v->stroke_ix < static_cast<float>(v->last_stroke)) {
                v->stroke_ix = v->stroke_ix == 0.0f ? 1.0f : v->stroke_ix + v->stroke_step;
                v->frm_pos_a = static_cast<float>(stroke_frm(*d, static_cast<int>(v->stroke_ix) - 1));
                new_stroke = true;
            } else {
                // Back to a random stroke in the first fifth; the next turn comes at a
                // random stroke in the last fifth.
                const float L = static_cast<float>(std::max(0, stroke_count(*d) - 1));
                const float r1 = v->draw_rand(), r2 = v->draw_rand();
                const int Li = static_cast<int>(L);
                // With 41 strokes L is 40; draws of 0 make stroke 36 the next turning point and
                // resume at stroke 5. The random choice keeps the loop from repeating the same
                // strokes each time round.
                v->last_stroke = std::min(Li, Li - static_cast<int>(std::ceil((r1 + 1.0f) / 2.0f * 0.2f * L)));
                v->stroke_ix = std::floor((r2 + 1.0f) / 2.0f * 0.2f * L) + 1.0f;
                v->frm_pos_a = static_cast<float>(stroke_frm(*d, static_cast<int>(v->stroke_ix) - 1));
                v->family_byte = 1;
                loop_back = true;
            }
        }
    }
    v->pitch = played_pitch(v, static_cast<float>(v->note) + recorded_deviation(v));
    const float sfz = sfz_of(v);
    // Needs the pitch computed just above, and may replace the main recording, so it runs before
    // the rates and levels are refreshed below.
    if (new_stroke && e)
        follow_drift(v, sfz);
    if (v->second_frm_active) {
        const CNoteDescNew* b = desc_at(v->desc_b);
        const bool stroke_ends = new_stroke || loop_back;
        if (stroke_ends && !(b && v->stroke_ix_b < static_cast<float>(stroke_count(*b) - 1))) {
            // The accent's strokes are used up: the second frame stops for the note.
            v->second_frm_active = 0;
        } else {
            if (v->gain_env_b.enabled)
                v->frm_weight_b = v->gain_env_b.get_val(v->frm_pos_a, v->frm_pos_b, secs, nullptr);
            v->frm_pos_b += v->frm_rate_b;
            // The accent counts its strokes by the main recording's boundaries, which works
            // because adjust_frm_rates makes both end together.
            if (stroke_ends)
                v->stroke_ix_b += 1.0f;
        }
    }
    if (new_stroke || loop_back) {
        adjust_frm_rates(v, sfz);
        adjust_attack_sus_dbgains(v, sfz);
    }
    if (sustain_ends(v)) {
        release_string_note(v);
        v->state = kRelease;
    }
}

// Moves the note to a nearer recording at a stroke boundary, where a change of recording falls
// between two bows. The choice is made on the head for the whole chain, while each voice switches
// by its own event's slot.
void CInstrTrem::follow_drift(CVoiceAltStrings* v, float sfz)
{
    CNoteOnEventNew* e = v->note_event;
    CNoteOnEventNew* head = head_of(e);
    // The pitch rounded to a note, a half rounding down.
    const int W = static_cast<int>(std::ceil(std::max(-1000.0f, std::min(1000.0f, v->pitch)) - 0.5f));
    if (const CNoteDescNew* hd = desc_at(head->desc_slots[0])) {
        const int U = hd->note;
        const int lo = plain_range[0], hi = plain_range[1];
        // Chooses again when the pitch is more than two notes from the head's recording, unless
        // both lie at or beyond the same end of the plain range. With a lowest recording of 55 in
        // use, a drift to 50 changes nothing. Without plain recordings the inverted range makes
        // this test fail, so the accented main recording stays.
        if (std::abs(W - U) > 2 && (W > lo || U > lo) && (W < hi || U < hi)) {
            choose_main_slots(head, W);
            head->assign_desc_ixs_to_events(0, 4, 0, false);
        }
    }
    const int slot = e->desc_slots[0];
    // An empty slot, or one naming the recording already in use, leaves the voice as it is.
    if (slot < 0 || slot == e->desc_ix || note_descs.empty())
        return;
    const int nd = std::min(slot, static_cast<int>(note_descs.size()) - 1);
    e->desc_ix = static_cast<int16_t>(nd);
    const CNoteDescNew& d = *note_descs[static_cast<size_t>(nd)];
    int p = 0, m = 1;
    chain_place(e, &p, &m);
    const int k = stroke_count(d);
    // Spreads the players over the new recording from stroke 2 on: 42 strokes and four players
    // give 2, 12, 22 and 32. The maximum below holds the result at 2 when the recording has fewer
    // strokes.
    const int first = static_cast<int>(std::floor(static_cast<double>(k - 2) * p / m)) + 2;
    v->stroke_ix = static_cast<float>(std::max(2, first));
    v->frm_pos_a = static_cast<float>(stroke_frm(d, static_cast<int>(v->stroke_ix)));
    v->last_stroke = k - 1;
    v->stroke_step = 1.0f;
    v->desc_a = static_cast<int16_t>(nd);
    // The new recording has its own frequency and stroke rate, so the old frame rates no longer
    // fit.
    adjust_frm_rates(v, sfz);
}
