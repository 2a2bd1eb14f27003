#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "instruments/InstrNew.h"
#include "instruments/NoteDescNew.h"
#include "instruments/VoiceBrass.h"

// A recorded slur as a list entry, or the key of a slur search.
struct SlurCriteria
{
    int16_t prev_desc_ix = -1;  // entry: the slur's descriptor; key: the note it leaves
    float pitch_oct = 0.0f;     // (note - 60) / 12
    float interval_shape = 0.0f;
    float level = 0.0f;
};

// One mute colour: a cut shape and a boost shape.
struct BoostCut
{
    float cut_hz;
    float cut_width_hz;
    float cut_gain;
    float boost_hz;
    float boost_width_hz;
    float boost_gain;
    float boost_limit;
    int32_t boost_one_sided;
};

// The brass family (family code 3): note bodies, quick and accented attacks, recorded
// slurs of several kinds, trills and rips.
class CInstrBrass : public CInstrDefault
{
public:
    // Attribute bits that sort the descriptors into the lists.
    enum : int32_t {
        kBitTrill = 0x10,
        kBitBody = 0x80,
        kBitUnused1 = 0x2000,
        kBitUnused2 = 0x8000,
        kBitQuick = 0x40000,
        kBitUnused3 = 0x80000,
        kBitAccent = 0x800000,
        kBitSlurA = 0x1000000,
        kBitSlurB = 0x2000000,
        kBitSlurC = 0x4000000,
        kBitRip = 0x8000000,
        kSlurKindBits = kBitSlurA | kBitSlurB | kBitSlurC | kBitRip,
        kSortingBits = kBitBody | kBitUnused1 | kBitUnused2 | kBitQuick | kBitUnused3 | kBitAccent | kSlurKindBits,
    };
    // The completed brass parameters of a descriptor.
    enum BrassParam : int {
        kGainDb = 0,
        kAttackGainDb = 1,
        kEnvDb = 2,
        kLoopSecs = 3,
        kAttackSpeed = 4,
        kSustainSpeed = 5,
        kNumBrassParams = 6,
    };
    // Voice states.
    enum : int32_t { kLeadIn = 1, kSounding = 2, kReleasing = 4, kReleaseOsc = 5, kNaturalRelease = 6 };

    void init_instr_runtime() override;
    CVoiceNew* get_voice() override;
    void free_voice(CVoiceNew* v) override;
    bool trill_on(CChannelNew* ch) const override;
    // A section's players that follow late start spread over the time spread.
    bool spreads_late_players() const override { return true; }
    // A live overlap's first players start from the partner's players, which keep
    // sounding (hand-over 3).
    void link_live_overlap_start(CNoteOnEventNew* pp, CNoteOnEventNew* e) override;
    // The late transition with the candidates taken per group of the released note.
    void process_late_transition(CNoteOnEventNew* released, CNoteOnEventNew* orphan, unsigned time,
                                 CNoteOnEventNew** tail, int* n_cands, int* cand_ix, bool* first, bool* active) override;
    void transition_select(CChannelNew* ch, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator it) override;
    // Of two bodies as near a slurred note (one below it, one above), the one the slur
    // (candidate slot 0) was recorded into comes first: the slur cross-fades into its
    // own recording, whose partials lie at its phases and its level, rather than into
    // another recording's, which would cancel against it in part.
    void prefer_slur_body(CNoteOnEventNew* ev) const;
    // The note of the recording that slur c leaves (the descriptor before it); -1 when
    // there is none.
    int slur_lead_note(int c) const;
    // The note of the body recording a player event plays (the body of its quick or
    // accented attack); -1 when it has none.
    int recording_note_of(const CNoteOnEventNew* e) const;
    // Of the candidate slurs, the first that leaves the recording the partner player
    // holds, and the body of the recording it slurs into when it is a candidate too;
    // false (slur and body as they were) when no candidate leaves it.
    bool pick_own_recording(const CNoteOnEventNew* partner, const int16_t* slurs, int n_slurs, const int16_t* bodies,
                            int n_bodies, int16_t* slur, int16_t* body) const;
    // A section's slur: each player that continues a partner player takes the candidate
    // slur out of the recording it holds, and that slur's own body. A take-over leads in
    // on the frames of the note its slur leaves, and the slur cross-fades into the body:
    // on another recording than the one the player sounds, both jump in level and
    // colour, and the players' jumps add to a hole at the join. The head keeps the
    // candidates in its slots (its own first), for the players that follow late.
    void match_slurs_to_recordings(CNoteOnEventNew* ev) const;
    // A solo's slur: of the candidate slurs within two semitones (of the search's
    // distance) of the nearest, the one that changes recordings least comes first. A
    // slur leads in on the frames of the recording it leaves and hands over to the
    // note's body: out of another recording than the one the partner holds, or into
    // another than the note's nearest bodies, it jumps in level and colour there. On
    // equal counts the nearer stays ahead; the body stays the played key's own.
    void prefer_own_recording_slur(CNoteOnEventNew* ev) const;
    void note_state_machine(CVoiceNew* v) override;
    void note_setup(CVoiceNew* v) override;
    void gen_spec_on_freeze(CVoiceNew* v) override;
    // A lead-in on its partner's frames reads them (lead_offset) where it decodes a frame.
    int unpack_spec_frms_default(CVoiceDefault* v, float* J, int16_t* peak, float g1, float g2,
                                 UnpackSpecFrmsMode m) override;
    bool is_time_coded_frm(CVoiceNew* v, CSpecFrm** frm, float* weight) override;
    bool is_copy_to_last_spec_resp() override { return false; }
    const float* note_resp_update(CVoiceNew* v, float* r) override;
    void update_pitch(CVoiceNew* v) override;
    void get_g(CVoiceDefault* v, float* g1, float* g2) override;

    virtual void init_desc_lists();
    virtual void init_boost_cuts();
    // The first period of a voice that takes over a legato note from the partner's
    // voice: a lead-in on the frames before the slur.
    virtual void note_slur_G_frm_setup(CVoiceNew* v);

    // Writes the nearest slurs of the list to slots 0-3 of the note; returns how many.
    int find_nearest_slur(const SlurCriteria& key, CNoteOnEventNew* note, const std::vector<SlurCriteria>& list) const;
    // Writes the entries nearest in note to the four slots from first; returns how many.
    static int find_nearest_by_note(int note, const std::vector<int16_t>& descs, const std::vector<int16_t>& notes,
                                    CNoteOnEventNew* ev, int first);

    // The shaped interval of a slur of d semitones: saturates at an octave and a half.
    static float interval_shape(int d);
    // The start weight of a note begun r seconds after its partner's start.
    static float start_weight(float r);
    // The level trim in dB of a slur played over interval semitones, recorded over k.
    static float interval_trim_db(int interval, int k);
    // Where a section player's plain slur starts within its frames (slur_stagger).
    static int64_t slur_stagger(const CNoteOnEventNew* ev, const CNoteDescNew* S);
    static constexpr int64_t kSlurStaggerFrms = 2;
    // The level in dB before the envelopes from the expression curve and velocity.
    static float expression_level_db(float expr_curve, float vel_norm);
    // The record index of a "boost cut ix" value: nearest integer, halves downward; -1
    // for none (negative or beyond the records).
    static int boost_cut_index(float value);
    // Seconds a released slur of the interval keeps playing before its release.
    static float slur_completion_secs(int interval, bool rip);
    // The share of a recorded pitch curve followed by a slur played over iv semitones
    // that was recorded over k.
    static float slur_pitch_follow(int iv, int k);
    // One trill step in seconds at trill value p (0..1).
    static float trill_period_secs(float p);
    // The level-dependent low-pass shape (centre, width, gain) at level l dB, drawn
    // against the Nyquist frequency of the rate fs.
    struct Shape
    {
        float centre, width, gain;
    };
    static Shape brightness_lowpass(float l, double fs);
    // The rate that the brightness low-pass is drawn against at every output rate: a
    // note's brightness follows its level, not the host's rate (at 96 kHz the shape of
    // the output rate would open twice as far and make a muted note louder and brighter).
    static constexpr double kBrightnessRate = 44100.0;

    const CNoteDescNew* desc_at(int ix) const
    {
        return ix >= 0 && ix < static_cast<int>(note_descs.size()) ? note_descs[static_cast<size_t>(ix)].get() : nullptr;
    }
    // A completed brass parameter of descriptor ix (0 when there is none).
    float brass_param(int ix, BrassParam p) const;

    std::vector<int16_t> body_descs, body_notes;
    std::vector<int16_t> quick_descs, quick_notes;
    std::vector<int16_t> accent_descs, accent_notes;
    std::vector<int16_t> unused1_descs, unused1_notes, unused2_descs, unused2_notes, unused3_descs, unused3_notes;
    int16_t quick_range[2] = {32767, -32768};
    int16_t accent_range[2] = {32767, -32768};
    std::vector<SlurCriteria> slur_list, slur_list_a, trill_slur_list, slur_list_b, slur_list_c, rip_slur_list;
    std::vector<BoostCut> boost_cuts;
    // Completed brass parameters, one row per descriptor (the file's values stay as read).
    std::vector<std::array<float, kNumBrassParams>> brass_vals;

    // One trill step: the voice v playing current hands over to the waiting partner
    // other; with go_on the next step comes back to current's note, without it the
    // trill ends on other's note.
    void trill_transition_setup(CVoiceBrass* v, CNoteOnEventNew* other, CNoteOnEventNew* current, bool go_on);
    // After the take-over of the note a trill ends on: the links to its partner go.
    static void end_trill_links(CNoteOnEventNew* ev);

private:
    // The first trill step of the voice's note toward its successor s.
    void trill_first_step(CVoiceBrass* v, CNoteOnEventNew* s);
    // A period of a running trill with the successor s; rem samples left before the
    // note-off, t seconds since the note's start.
    void trill_period(CVoiceBrass* v, CNoteOnEventNew* s, int64_t rem, float t);
    void release_lin_setup(CVoiceBrass* v, float rel, float t);
    // The fade of a voice whose successor takes over with a lead-in: its amplitude
    // falls linearly over rel seconds, its colour kept.
    void handover_fade_setup(CVoiceBrass* v, float rel, float t);
    // The release of a note that ended where its successor s starts (d samples ago or
    // ahead): as long as the successor's take-over.
    void handover_release(CVoiceBrass* v, CNoteOnEventNew* s, int32_t d, float t);
    // The natural release of a quick attack: its own recording plays out.
    void release_natural_setup(CVoiceBrass* v);
    bool rip_on(const CVoiceBrass* v) const;
    // How far velocity and expression lift the frame speeds toward their start (0..1).
    static float speed_blend(const CVoiceBrass* v);
    // The body takes over from position from: its sustain speed, slowing to a stop at
    // its last loud frame.
    void body_speed_setup(CVoiceBrass* v, int body, float from);
    // The hand-over to the successor's voice w starting on descriptor c: a recorded
    // slur freezes this voice's period and fades it out, anything else a short release.
    void release_slur_setup(CVoiceBrass* v, CVoiceBrass* w, int c);
    // A recorded slur on the second stream; returns the factor of its modulation.
    float recorded_slur_setup(CVoiceBrass* v, int slur, float strength, float w, float trim_db);
    // At a recorded slur's end: its last period freezes and fades out over the body.
    void freeze_and_xfade_setup(CVoiceBrass* v);
    // Freezes the voice on its current frames (osc_buf).
    void gen_last_spec_before_freeze(CVoiceBrass* v);
    void frame_advance(CVoiceBrass* v);
    // Moves a sustaining body back toward its attack end while the expression rises;
    // returns how far.
    float frms_update_from_expr(CVoiceBrass* v);
    void modulation_step(CVoiceBrass* v);
    // A take-over's lead-in, set up by the voice it takes over from as that voice reaches
    // its start (the same sample whatever the blocks), goes on with that voice's
    // modulation from where it stands: the player's two voices cross-fade over the
    // lead-in on the same frames in phase and so keep one pitch. With a modulation of
    // its own (or none) the lead-in drifts from the handing voice by up to some 13
    // cents, which leaves the low partials in phase but not the upper ones, and where
    // those carry the power (a mute's colour) the cross-fade falls into a hole.
    static void lead_in_follows(const CVoiceBrass* from, CNoteOnEventNew* s);
    static void follow_modulation(CVoiceBrass* v, const CVoiceBrass& from);
    int loop_frames(int ix) const;
    int last_loud_frame(int ix) const;
    float secs_since_start(const CVoiceBrass* v) const;
    // Whether the note's partner plays the same key: a linked partner, or the one the
    // note recorded while joining nothing (while it still stands ahead of the note in
    // the channel's queue).
    static bool partner_on_same_note(const CNoteOnEventNew* ev, CChannelNew* ch);
};
