// The brass family's data and choices: descriptor lists sorted by attribute bits, the
// completed brass parameters, the mute colours and the choice of recorded slurs,
// attacks and note bodies for each note.
#include "instruments/InstrBrass.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/ChannelNew.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "engine/VoicePool.h"
#include "programs/PlayingMode.h"

namespace {
constexpr int kGlissRip = 35;

// A playing-mode parameter as its readers see it (minus infinity when off); dflt when
// the channel plays no mode.
float channel_mode_param(const CChannelNew* ch, int ix, float dflt)
{
    if (!ch || !ch->program)
        return dflt;
    const CPlayingMode* m = ch->program->playing_mode_at(ch->playing_mode_ix).get();
    return m ? m->get_param_with_off(ix) : dflt;
}
}  // namespace

void CInstrBrass::init_instr_runtime()
{
    // Has to come first: it sets each descriptor's f0, by which the default loop length below is
    // divided.
    CInstrBase::init_instr_runtime();
    brass_vals.assign(note_descs.size(), {});
    for (size_t i = 0; i < note_descs.size(); ++i) {
        const CNoteDescNew& d = *note_descs[i];
        // A parameter is given when the descriptor's list reaches that far and the value is
        // neither NaN nor -FLT_MAX or below. Otherwise out stays untouched and the caller fills in
        // the default.
        auto given = [&](int k, float& out) {
            if (k < static_cast<int>(d.brass_params.size()) && d.brass_params[static_cast<size_t>(k)] > -FLT_MAX &&
                !std::isnan(d.brass_params[static_cast<size_t>(k)])) {
                out = d.brass_params[static_cast<size_t>(k)];
                return true;
            }
            return false;
        };
        auto& b = brass_vals[i];
        if (!given(kGainDb, b[kGainDb]))
            b[kGainDb] = 0.0f;
        if (!given(kAttackGainDb, b[kAttackGainDb]))
            b[kAttackGainDb] = 0.0f;
        // Counts one frame per pitch period, both ends included: frames 10 to 449 at 220 Hz are
        // 440 / 220 = 2 seconds. The sum is done in 64 bits so that it cannot overflow.
        if (!given(kLoopSecs, b[kLoopSecs]))
            b[kLoopSecs] = d.f0 > 0.0f ? static_cast<float>(static_cast<int64_t>(d.last_sus_frm) - d.first_frm + 1) / d.f0
                                       : 0.0f;
        if (!given(kEnvDb, b[kEnvDb]))
            b[kEnvDb] = (d.attributes & kBitSlurC) ? -2.0f : 0.0f;
        if (!given(kAttackSpeed, b[kAttackSpeed]))
            b[kAttackSpeed] = 0.75f;
        if (!given(kSustainSpeed, b[kSustainSpeed]))
            b[kSustainSpeed] = 0.02f;
    }
    init_boost_cuts();
    init_desc_lists();
}

// An index outside the table gives 0, so -1 for no descriptor may be passed; before
// init_instr_runtime has run, each index does.
float CInstrBrass::brass_param(int ix, BrassParam p) const
{
    if (ix < 0 || ix >= static_cast<int>(brass_vals.size()))
        return 0.0f;
    return brass_vals[static_cast<size_t>(ix)][p];
}

// boost_cut_index holds its result to 0 to 2, so adding or removing a record means changing that
// bound too.
void CInstrBrass::init_boost_cuts()
{
    boost_cuts = {
        {800, 300, -0.5f, 6000, 4000, 10, 10, 1},
        {800, 600, -0.5f, 6000, 4000, 15, 15, 1},
        {900, 600, -0.5f, 10000, 8000, 15, 15, 1},
    };
}

// Maps an interval in semitones to -1 to 1, steep near 0 and flat towards 19, so that small
// intervals are told apart more finely than wide ones: 2 gives about 0.20, 7 about 0.60, 12 about
// 0.86. The sign keeps the direction.
float CInstrBrass::interval_shape(int d)
{
    if (d > 19)
        return 1.0f;
    if (d < -19)
        return -1.0f;
    const float x = static_cast<float>(std::abs(d)) / 19.0f;
    const float s = 1.0f - (1.0f - x) * (1.0f - x);
    return d < 0 ? -s : s;
}

// Sorts each enabled descriptor by the first attribute bit that matches, so the order of the tests
// decides for one with several bits. Without such a bit, a descriptor of type 1 becomes a plain
// slur and others are left out. The lists are cleared first, so the sorting can be run again.
void CInstrBrass::init_desc_lists()
{
    for (auto* l : {&body_descs, &body_notes, &quick_descs, &quick_notes, &accent_descs, &accent_notes, &unused1_descs,
                    &unused1_notes, &unused2_descs, &unused2_notes, &unused3_descs, &unused3_notes})
        l->clear();
    for (auto* l : {&slur_list, &slur_list_a, &trill_slur_list, &slur_list_b, &slur_list_c, &rip_slur_list})
        l->clear();
    float lowest = FLT_MAX, highest = 0.0f;
    for (const auto& dp : note_descs) {
        // Only the plain slurs set the level scale.
        if (!dp->disabled && dp->type == 1 && !(dp->attributes & kSortingBits)) {
            lowest = std::min(lowest, dp->level_value);
            highest = std::max(highest, dp->level_value);
        }
    }
    // A single level (or none) gives every slur level 0.
    const float span = highest - lowest;
    const float scale = span > 0.0f && std::isfinite(span) ? 1.0f / span : 0.0f;
    // The ranges start inverted so that the first note sets both ends; a list that stays empty
    // keeps a range no note falls into.
    quick_range[0] = accent_range[0] = 32767;
    quick_range[1] = accent_range[1] = -32768;

    for (size_t i = 0; i < note_descs.size(); ++i) {
        const CNoteDescNew& d = *note_descs[i];
        if (d.disabled)
            continue;
        const auto ix = static_cast<int16_t>(i);
        auto add = [&](std::vector<int16_t>& descs, std::vector<int16_t>& notes, int16_t* range) {
            descs.push_back(ix);
            notes.push_back(d.note);
            if (range) {
                range[0] = std::min(range[0], d.note);
                range[1] = std::max(range[1], d.note);
            }
        };
        // prev_desc_ix carries this descriptor's own index here, and find_nearest_slur copies it
        // into the candidate slot. The interval is taken from the descriptor just before, so the
        // order of the descriptors in the file matters.
        SlurCriteria node;
        node.prev_desc_ix = ix;
        node.pitch_oct = (static_cast<float>(d.note) - 60.0f) / 12.0f;
        // The first descriptor has no note before it: its interval counts as 0.
        node.interval_shape = i > 0 ? interval_shape(d.note - note_descs[i - 1]->note) : 0.0f;
        // With plain slurs from level 40 to 60, a level of 50 gives 0.5; other descriptors may
        // fall outside 0 to 1.
        node.level = (d.level_value - lowest) * scale;
        const int32_t a = d.attributes;
        if (a & kBitBody)
            add(body_descs, body_notes, nullptr);
        else if (a & kBitUnused1)
            add(unused1_descs, unused1_notes, nullptr);
        else if (a & kBitQuick)
            add(quick_descs, quick_notes, quick_range);
        else if (a & kBitUnused2)
            add(unused2_descs, unused2_notes, nullptr);
        else if (a & kBitAccent)
            add(accent_descs, accent_notes, accent_range);
        else if (a & kBitUnused3)
            add(unused3_descs, unused3_notes, nullptr);
        else if (a & kBitSlurA) {
            // A slur with the trill bit goes into both lists, so it serves ordinary slurs as well.
            slur_list_a.push_back(node);
            if (a & kBitTrill)
                trill_slur_list.push_back(node);
        } else if (a & kBitSlurB)
            slur_list_b.push_back(node);
        else if (a & kBitSlurC)
            slur_list_c.push_back(node);
        else if (a & kBitRip)
            rip_slur_list.push_back(node);
        else if (d.type == 1)
            slur_list.push_back(node);
    }
}

CVoiceNew* CInstrBrass::get_voice()
{
    return new_voice_in_pool<CVoiceBrass>(CSynthCore::_voice_pool);
}

void CInstrBrass::free_voice(CVoiceNew* v)
{
    destroy_voice_new(v);
}

// Keeps the four nearest slurs in slots 0 to 3, nearest first, and returns how many it filled.
// Equal distances keep the list's order, as a newcomer must be strictly nearer to move ahead.
// Slots past the returned count are not written, though their distances are reset.
int CInstrBrass::find_nearest_slur(const SlurCriteria& key, CNoteOnEventNew* ev, const std::vector<SlurCriteria>& list) const
{
    for (int s = 0; s < 4; ++s)
        ev->desc_dists[s] = FLT_MAX;
    int inserted = 0;
    for (const SlurCriteria& n : list) {
        // An upward slur never stands in for a downward one or the reverse; a shape of 0 goes with
        // both.
        if ((key.interval_shape > 0.0f && n.interval_shape < 0.0f) || (key.interval_shape < 0.0f && n.interval_shape > 0.0f))
            continue;
        // A shape difference of 1 weighs 0.25, as much as three semitones of pitch (3 / 12). A
        // slur one semitone off in pitch with shape 0.60 against a wanted 0.20 is at 0.25 * 0.40 +
        // 0.083 = 0.183.
        const float dist = 0.25f * std::fabs(key.interval_shape - n.interval_shape) + std::fabs(key.pitch_oct - n.pitch_oct);
        int s = 0;
        while (s < 4 && !(ev->desc_dists[s] > dist))
            ++s;
        if (s == 4)
            continue;
        for (int k = 3; k > s; --k) {
            ev->desc_dists[k] = ev->desc_dists[k - 1];
            ev->desc_slots[k] = ev->desc_slots[k - 1];
        }
        ev->desc_dists[s] = dist;
        ev->desc_slots[s] = n.prev_desc_ix;
        ++inserted;
    }
    // The counter also includes entries that were pushed out again, hence the bound.
    return std::min(inserted, 4);
}

// Fills up to four slots from first on with the nearest recordings and keeps signed distances, so
// readers must compare absolute values. On a tie the recording below the note goes first: for note
// 60 and recordings 58, 61 and 59 the order is 59 (1), 61 (-1), 58 (2). Places past the returned
// count are left as they were.
int CInstrBrass::find_nearest_by_note(int note, const std::vector<int16_t>& descs, const std::vector<int16_t>& notes,
                                      CNoteOnEventNew* ev, int first)
{
    int count = 0;
    const size_t n = std::min(descs.size(), notes.size());
    for (size_t i = 0; i < n; ++i) {
        if (descs[i] < 0)
            continue;
        const float d = static_cast<float>(note - notes[i]);
        int s = 0;
        while (s < count) {
            const float o = ev->desc_dists[first + s];
            if (std::fabs(o) > std::fabs(d) || (std::fabs(o) == std::fabs(d) && o < d))
                break;
            ++s;
        }
        if (s >= 4)
            continue;
        for (int k = std::min(count, 3); k > s; --k) {
            ev->desc_dists[first + k] = ev->desc_dists[first + k - 1];
            ev->desc_slots[first + k] = ev->desc_slots[first + k - 1];
        }
        ev->desc_dists[first + s] = d;
        ev->desc_slots[first + s] = descs[i];
        count = std::min(count + 1, 4);
    }
    return count;
}

// Lays out the note's candidate slots. Slurs and take-overs get slurs in slots 0-3 and bodies in
// 4-7. A detached note gets quick or accented attacks in 0-3 as a single group, or else bodies in
// 4-7 with 0-3 left empty. recording_note_of and process_late_transition read this layout, so it
// must change together with them.
void CInstrBrass::transition_select(CChannelNew* ch, CNoteOnEventNew* ev, CTalQueue<CNoteOnEventNew*>::iterator)
{
    ev->transition_selected = 1;
    const float v = static_cast<float>(std::max<int>(0, ev->velocity)) / 127.0f;
    const float L = ch ? std::max(0.0f, std::min(127.0f, ch->level)) : 127.0f;
    const float x = 1.0f - (1.0f - L / 127.0f) * (1.0f - L / 127.0f);
    for (int i = 0; i < 16; ++i) {
        ev->desc_dists[i] = FLT_MAX;
        ev->desc_slots[i] = -1;
    }
    // A negative ratio becomes the largest float, so that none of the quick-start tests below
    // holds.
    const float g = ev->nm_new.start_ratio >= 0.0f ? ev->nm_new.start_ratio : FLT_MAX;
    const int note = ev->note;

    // For a slur, slot 0 must be settled before this is called, since prefer_slur_body orders the
    // bodies by it, and that in turn must happen before the slots are handed to the players.
    auto hand_out_bodies = [&](bool after_slur) {
        const int n = find_nearest_by_note(note, body_descs, body_notes, ev, 4);
        if (after_slur)
            prefer_slur_body(ev);
        ev->assign_desc_ixs_to_events(4, 4 + std::min(n, 4), 4, true);
        ev->nm_new.cand_group_count = 2;
        ev->nm_new.cand_group_size = 4;
    };

    if (ev->transition_kind == 3 || ev->transition_kind == CNoteOnEvent::kTransitionTakeOver) {
        SlurCriteria key;
        key.prev_desc_ix = ev->partner ? ev->partner->desc_ix : -1;
        key.pitch_oct = (static_cast<float>(note) - 60.0f) / 12.0f;
        key.interval_shape = interval_shape(ev->interval == INT16_MIN ? 32767 : ev->interval);
        const float rip = channel_mode_param(ch, kGlissRip, -FLT_MAX);
        int n;
        // Rips apply to upward intervals only. A mode parameter that is off reads as minus
        // infinity and fails the test, while 0 counts as on.
        if (rip >= 0.0f && rip > -FLT_MAX && ev->interval > 0) {
            n = find_nearest_slur(key, ev, rip_slur_list);
        } else if (ev->transition_kind == CNoteOnEvent::kTransitionTakeOver) {
            n = find_nearest_slur(key, ev, trill_slur_list);
        } else {
            const float bc = channel_mode_param(ch, CPlayingMode::kBoostCutIx, -1.0f);
            const int b = ch && ch->program ? static_cast<int>(std::ceil(bc - 0.5f)) : 0;
            // The level test holds from a channel level of about 63 of 127 upward, as x is 0.746
            // at 63 and 0.738 at 62.
            const std::vector<SlurCriteria>& alt = (b >= 0 || x > 0.74f) ? slur_list_b : slur_list_a;
            // A quick start takes the alternative list straight away; velocities from 102 up allow
            // a slightly larger ratio.
            if (g < 0.15f || (g < 0.22f && v > 0.8f)) {
                n = find_nearest_slur(key, ev, alt);
            } else {
                n = find_nearest_slur(key, ev, slur_list);
                const CNoteDescNew* s1 = n > 0 ? desc_at(ev->desc_slots[0]) : nullptr;
                const int d1 = s1 ? std::abs(note - s1->note) : INT_MAX;
                // When the best plain slur is three or more semitones off, or there is none, the
                // alternative list is tried and kept only if its best is strictly nearer. The
                // second search overwrites slots 0 to 3, so the first result is saved and put back
                // otherwise.
                if (d1 >= 3) {
                    int16_t slots[4];
                    float dists[4];
                    std::copy(ev->desc_slots, ev->desc_slots + 4, slots);
                    std::copy(ev->desc_dists, ev->desc_dists + 4, dists);
                    const int n2 = find_nearest_slur(key, ev, alt);
                    const CNoteDescNew* s2 = n2 > 0 ? desc_at(ev->desc_slots[0]) : nullptr;
                    const int d2 = s2 ? std::abs(note - s2->note) : INT_MAX;
                    if (d2 < d1) {
                        n = n2;
                    } else {
                        std::copy(slots, slots + 4, ev->desc_slots);
                        std::copy(dists, dists + 4, ev->desc_dists);
                    }
                }
            }
        }
        if (num_players(ev) == 1)
            prefer_own_recording_slur(ev);
        ev->assign_desc_ixs_to_events(0, n, 0, true);
        // prefer_own_recording_slur uses slots 4 to 7 for a search of its own; its distances must
        // not linger where the next search fills fewer places.
        for (int s = 4; s < 8; ++s)
            ev->desc_dists[s] = FLT_MAX;
        hand_out_bodies(true);
        // A section's players each continue on the recording they hold; a solo keeps
        // the nearest slur.
        if (num_players(ev) > 1)
            match_slurs_to_recordings(ev);
        return;
    }

    // Lets the attacks reach one semitone beyond their recorded range.
    auto in_range = [&](const int16_t* r) { return r[0] - 1 <= note && note <= r[1] + 1; };
    const std::vector<int16_t>* descs = nullptr;
    const std::vector<int16_t>* notes = nullptr;
    // Quick attacks are tested first, so a loud quick note takes one rather than an accent. The
    // velocity bound of 0.7 is met from 89 up.
    if ((g < 0.2f || (v >= 0.7f && g < 0.3f)) && in_range(quick_range)) {
        descs = &quick_descs;
        notes = &quick_notes;
    } else if (v >= 0.7f && in_range(accent_range)) {
        descs = &accent_descs;
        notes = &accent_notes;
    }
    if (descs) {
        const int n = find_nearest_by_note(note, *descs, *notes, ev, 0);
        ev->assign_desc_ixs_to_events(0, std::min(n, 4), 0, true);
        ev->nm_new.cand_group_count = 1;
        ev->nm_new.cand_group_size = 4;
        return;
    }
    hand_out_bodies(false);
}

// The note a slur starts from is that of the descriptor just before it. The first descriptor and
// an invalid index give -1.
int CInstrBrass::slur_lead_note(int c) const
{
    const CNoteDescNew* prev = desc_at(c - 1);
    return desc_at(c) && prev ? prev->note : -1;
}

// Finds the note of the recording a player holds, from its body slot, then its first slot, then
// desc_ix. The number of candidate groups is read from the head of the chain, the slots from the
// player itself. -1 means no recording was found.
int CInstrBrass::recording_note_of(const CNoteOnEventNew* e) const
{
    const CNoteOnEvent* h = e->head ? e->head : e;
    const CNoteDescNew* B = nullptr;
    if (static_cast<const CNoteOnEventNew*>(h)->nm_new.cand_group_count >= 2)
        B = desc_at(e->desc_slots[4]);
    if (!B)
        B = desc_at(e->desc_slots[0]);
    if (!B)
        B = desc_at(e->desc_ix);
    // A quick or accented attack that refers to another recording counts as that recording; a body
    // is taken as it is.
    if (B && !(B->attributes & kBitBody) && desc_at(B->ref_note_ix) && (B->attributes & (kBitQuick | kBitAccent)))
        B = desc_at(B->ref_note_ix);
    return B ? B->note : -1;
}

// Takes the first slur that starts from the note of the partner's recording, which is the nearest
// one when the candidates are sorted, then the first body on the note it leads to. Without such a
// body *body keeps its value; when false is returned both outputs do, so callers preset them.
bool CInstrBrass::pick_own_recording(const CNoteOnEventNew* partner, const int16_t* slurs, int n_slurs,
                                     const int16_t* bodies, int n_bodies, int16_t* slur, int16_t* body) const
{
    const int held = partner ? recording_note_of(partner) : -1;
    if (held < 0)
        return false;
    for (int i = 0; i < n_slurs; ++i) {
        if (slurs[i] < 0 || slur_lead_note(slurs[i]) != held)
            continue;
        *slur = slurs[i];
        // desc_at cannot give null here: slur_lead_note returns -1 without a descriptor, and held
        // is at least 0.
        const int target = desc_at(slurs[i])->note;
        for (int j = 0; j < n_bodies; ++j) {
            if (const CNoteDescNew* B = desc_at(bodies[j]); B && B->note == target) {
                *body = bodies[j];
                break;
            }
        }
        return true;
    }
    return false;
}

// Runs after the slots have been handed out and replaces the picks of those players whose
// partner's recording has a matching slur; the others keep theirs.
void CInstrBrass::match_slurs_to_recordings(CNoteOnEventNew* ev) const
{
    // The candidates are copied because the loop reorders ev's own slots, while the players after
    // it must still choose from the same lists.
    int16_t slurs[4], bodies[4];
    std::copy(ev->desc_slots, ev->desc_slots + 4, slurs);
    std::copy(ev->desc_slots + 4, ev->desc_slots + 8, bodies);
    for (CNoteOnEvent* p = ev; p; p = p->next) {
        if (!p->partner_kind || !p->partner)
            continue;
        int16_t slur = p->desc_slots[0], body = p->desc_slots[4];
        if (!pick_own_recording(static_cast<const CNoteOnEventNew*>(p->partner), slurs, 4, bodies, 4, &slur, &body))
            continue;
        // The first event's slots are also the candidate list that late players draw from, so its
        // picks are swapped to the front with their distances; overwriting would lose one
        // candidate and double another.
        if (p == ev) {
            for (int i = 0; i < 4; ++i) {
                if (ev->desc_slots[i] == slur && i != 0) {
                    std::swap(ev->desc_slots[i], ev->desc_slots[0]);
                    std::swap(ev->desc_dists[i], ev->desc_dists[0]);
                }
                if (ev->desc_slots[4 + i] == body && i != 0) {
                    std::swap(ev->desc_slots[4 + i], ev->desc_slots[4]);
                    std::swap(ev->desc_dists[4 + i], ev->desc_dists[4]);
                }
            }
        }
        p->desc_slots[0] = slur;
        p->desc_slots[4] = body;
        p->desc_ix = body;
    }
}

// Moves to slot 0 the slur that needs the fewest changes of recording, among those at most two
// semitones' worth of distance behind the nearest. The nearest stays on a tie. Slots 4 to 7 are
// overwritten on the way.
void CInstrBrass::prefer_own_recording_slur(CNoteOnEventNew* ev) const
{
    constexpr float kNearOct = 2.0f / 12.0f + 1e-4f;
    const int held = ev->partner ? recording_note_of(static_cast<const CNoteOnEventNew*>(ev->partner)) : -1;
    if (held < 0 || !desc_at(ev->desc_slots[0]))
        return;
    // The bodies nearest the note (the caller searches them again for its own slots).
    const int n = find_nearest_by_note(ev->note, body_descs, body_notes, ev, 4);
    // Counts 0 to 2 changes: one when the slur does not start from the held recording's note, one
    // when it does not end on a nearest body. All bodies tied for nearest count: for note 60 with
    // bodies 59 and 61, a slur ending on 61 lands, because prefer_slur_body then brings 61
    // forward.
    auto changes = [&](int16_t c) {
        const CNoteDescNew* S = desc_at(c);
        bool lands = false;
        for (int j = 0; j < n && std::fabs(ev->desc_dists[4 + j]) == std::fabs(ev->desc_dists[4]); ++j)
            if (const CNoteDescNew* B = desc_at(ev->desc_slots[4 + j]); B && S && B->note == S->note)
                lands = true;
        return (slur_lead_note(c) != held ? 1 : 0) + (lands ? 0 : 1);
    };
    int best = 0, fewest = changes(ev->desc_slots[0]);
    for (int i = 1; i < 4 && fewest > 0; ++i) {
        // The slots are sorted by distance, so the first one too far ends the search.
        if (!desc_at(ev->desc_slots[i]) || ev->desc_dists[i] > ev->desc_dists[0] + kNearOct)
            break;
        if (const int k = changes(ev->desc_slots[i]); k < fewest) {
            best = i;
            fewest = k;
        }
    }
    if (best > 0) {
        std::swap(ev->desc_slots[best], ev->desc_slots[0]);
        std::swap(ev->desc_dists[best], ev->desc_dists[0]);
    }
}

// Swaps the first two bodies only when they are equally far from the note, such as 1 and -1, and
// just the second is on the slur's note. A nearer body is never given up for this.
void CInstrBrass::prefer_slur_body(CNoteOnEventNew* ev) const
{
    const CNoteDescNew* S = desc_at(ev->desc_slots[0]);
    const CNoteDescNew* B0 = desc_at(ev->desc_slots[4]);
    const CNoteDescNew* B1 = desc_at(ev->desc_slots[5]);
    if (!S || !B0 || !B1 || B0->note == S->note || B1->note != S->note ||
        std::fabs(ev->desc_dists[4]) != std::fabs(ev->desc_dists[5]))
        return;
    std::swap(ev->desc_slots[4], ev->desc_slots[5]);
    std::swap(ev->desc_dists[4], ev->desc_dists[5]);
}

// Falls linearly between the two bounds: a ratio of 0.225 gives 0.5.
float CInstrBrass::start_weight(float r)
{
    if (r <= 0.15f)
        return 1.0f;
    if (r >= 0.3f)
        return 0.0f;
    return (0.3f - r) / 0.15f;
}

// Lowers intervals wider than k, by up to 4 dB at six semitones beyond it: with k = 5, an interval
// of 8 gives -2 dB and 11 or more -4 dB. A k of 0 or less turns the trim off, and downward
// intervals are not trimmed.
float CInstrBrass::interval_trim_db(int interval, int k)
{
    if (k <= 0 || interval <= 0 || interval <= k)
        return 0.0f;
    const int over = interval - k;
    return over <= 6 ? -4.0f * static_cast<float>(over) / 6.0f : -4.0f;
}

float CInstrBrass::expression_level_db(float expr_curve, float vel_norm)
{
    // Full expression and velocity give 0 dB. Below -38 dB the fall becomes ten times as steep, so
    // the quiet end fades out quickly: an expr_curve of 0.2 at full velocity is -40 dB and becomes
    // -58 dB.
    float b = 50.0f * expr_curve - 50.0f - 8.0f * (1.0f - vel_norm);
    if (b < -38.0f)
        b = 10.0f * (b + 38.0f) - 38.0f;
    return b;
}

int CInstrBrass::boost_cut_index(float value)
{
    // Written as a negated test so that NaN gives -1 too.
    if (!(value > -1.0f))
        return -1;
    // Rounds to the nearest index with halves going down: 0.5 gives 0, 1.5 gives 1, and 2.6 gives
    // 3, which the bound turns into -1.
    const float r = std::ceil(value - 0.5f);
    // Three records; the parameter's range reaches far beyond them.
    return r >= 0.0f && r <= 2.0f ? static_cast<int>(r) : -1;
}

// Rises from 0.125 s at three semitones to its upper limit at eight and stays there: five
// semitones give 0.155 s for a plain slur. Below three the line goes on down, to 0.095 s at one.
float CInstrBrass::slur_completion_secs(int interval, bool rip)
{
    const float Tq = rip ? 0.25f : 0.2f;
    return std::min(Tq, 0.125f + 0.2f * static_cast<float>(interval - 3) * (Tq - 0.125f));
}

// The share of the recorded interval k that the played interval iv covers, at most 1: 2 of 4 gives
// 0.5, 5 of 4 gives 1. Opposite directions, or either interval being 0, give 1.
float CInstrBrass::slur_pitch_follow(int iv, int k)
{
    if (k == 0)
        return 1.0f;
    const float q = static_cast<float>(iv) / static_cast<float>(k);
    return q > 0.0f ? std::min(q, 1.0f) : 1.0f;
}

// Blends from 0.19 s at p = 0 to 0.056 s at p = 1, with 0.123 s halfway; p is not clamped here.
float CInstrBrass::trill_period_secs(float p)
{
    return 0.056f * p + 0.19f * (1.0f - p);
}

// Places a slope whose lower edge, centre minus width, is c. At 48000 Hz, l = 0 gives c = 2975, a
// centre held to 24000 and a width of 21025; at -50 and below c is 200, the centre 1800 and the
// width 1600.
CInstrBrass::Shape CInstrBrass::brightness_lowpass(float l, double fs)
{
    const float h = static_cast<float>(fs / 2.0), q = static_cast<float>(fs / 4.0);
    float c = 200.0f;
    if (l >= -50.0f) {
        const float z = std::max(0.0f, std::min(1.0f, (l + 50.0f) / 50.0f));
        // The sixth power keeps c low until l is near 0: at l = -25 it has risen from 200 only to
        // about 243 at 48000 Hz.
        c = 200.0f + std::pow(z, 6.0f) * ((h - 200.0f) / 8.0f - 200.0f);
    }
    Shape s;
    s.centre = std::min(h, 9.0f * c);
    s.width = h < 9.0f * c ? h - c : 8.0f * c;
    // Gain is 0 until the centre passes a quarter of the sampling rate and reaches 1 at half of
    // it. The test on q avoids a division by zero.
    s.gain = q > 0.01f && s.centre > h - q ? std::pow((s.centre - (h - q)) / q, 4.0f) : 0.0f;
    return s;
}

void CInstrBrass::link_live_overlap_start(CNoteOnEventNew* pp, CNoteOnEventNew* e)
{
    // Only a sounding voice can start it; otherwise it attacks as the common overlap.
    if (pp->voice)
        link_successor(pp, e, 3);
}

// Gives one player left over from the released note a place in the following note. The caller
// keeps tail, n_cands, cand_ix, first and active from call to call, so the choice moves on through
// the candidates from player to player; the first call sets them up.
void CInstrBrass::process_late_transition(CNoteOnEventNew* released, CNoteOnEventNew* orphan, unsigned time,
                                          CNoteOnEventNew** tail, int* n_cands, int* cand_ix, bool* first, bool* active)
{
    const int groups = std::max(1, std::min<int>(kMaxCandGroups, released->nm_new.cand_group_count));
    // Sixteen slots are shared by the groups, so a group's size is cut to fit: with two groups it
    // is at most 8.
    const int size = released->nm_new.cand_group_size > 0 ? std::min(16 / groups, static_cast<int>(released->nm_new.cand_group_size)) : 4;
    if (*first) {
        *first = false;
        late_transition_begin(released, tail, n_cands, cand_ix, active, groups, size);
    }
    if (!*active || !*tail)
        return;
    // The candidates are read from the head of the chain, as the slots of later players hold their
    // own picks.
    auto* s = static_cast<CNoteOnEventNew*>((*tail)->head ? (*tail)->head : *tail);
    int16_t picks[kMaxCandGroups] = {-1, -1, -1};
    int desc = -1;
    for (int gi = 0; gi < groups; ++gi) {
        if (n_cands[gi] <= 0)
            continue;
        cand_ix[gi] = get_next_distance_ix(n_cands[gi], cand_ix[gi]);
        // An empty candidate falls back on the first of its group.
        int16_t c = s->desc_slots[gi * size + cand_ix[gi]];
        if (c < 0)
            c = s->desc_slots[gi * size];
        picks[gi] = c;
        if (desc < 0 && c >= 0)
            desc = c;
    }
    // Nothing to follow with: the player ends with the released note.
    if (desc < 0 || note_descs.empty()) {
        orphan->transition_state = 0;
        return;
    }
    if (CNoteOnEventNew* g = clone_late_player(orphan, time, tail)) {
        // Each pick goes to the first slot of its group, where recording_note_of looks for it.
        for (int gi = 0; gi < groups; ++gi)
            if (n_cands[gi] > 0)
                g->desc_slots[gi * size] = picks[gi];
        g->desc_ix = static_cast<int16_t>(std::min(desc, static_cast<int>(note_descs.size()) - 1));
        // A player that follows late continues on its own recording too (a slurred
        // successor's layout: slurs in slots 0-3, bodies in 4-7).
        if (s->nm_new.cand_group_count >= 2) {
            auto filled = [&](int from) {
                int c = 0;
                while (c < 4 && s->desc_slots[from + c] >= 0)
                    ++c;
                return c;
            };
            int16_t slur = g->desc_slots[0], body = g->desc_slots[4];
            // The orphan stands as the partner here, so the slur is sought from the recording it
            // still holds. Without a match the picks made in turn above remain.
            if (pick_own_recording(orphan, s->desc_slots, filled(0), s->desc_slots + 4, filled(4), &slur, &body)) {
                g->desc_slots[0] = slur;
                g->desc_slots[4] = body;
                g->desc_ix = slur;
            }
        }
    }
}
