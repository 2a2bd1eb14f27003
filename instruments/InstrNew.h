#pragma once

#include <cstdint>

#include "engine/TalQueue.h"
#include "instruments/InstrBase.h"
#include "instruments/VoiceNew.h"

class CChannelNew;
class CCodebookRect;
class CSpecFrm;
class CVoiceNew;
class CVoiceDefault;
struct CNoteOnEvent;
struct CNoteOnEventNew;
struct CSimpleEvent;

// One frame's decoding set up: its rectangular codebook, weight, and the bins to decode
// (n), explicit bins (E), bins per codeword (dim) and codewords (G); whole_words when
// every codeword of the book lies in its words with rows one after the other.
struct CFrameDecode
{
    const CSpecFrm* frm;
    const CCodebookRect* rc;
    float w;
    int n, E, dim, G;
    bool whole_words;
};

// How the frames of a period are decoded; every caller asks for the frame pair.
enum UnpackSpecFrmsMode : int32_t { kUnpackFramePair = 3 };

// The note model of the new engine: voices, note connection, transitions and the
// hooks of the period synthesis. Only its families are loaded from files.
class CInstrNew : public CInstrBase
{
public:
    // Takes a block from the voice pool and constructs the family's voice in it; null
    // when the pool gives no block or the instrument has no voice family.
    virtual CVoiceNew* get_voice();
    // Ends the voice and returns its block to the voice pool.
    virtual void free_voice(CVoiceNew* voice);
    virtual void connect(CChannelNew* channel, CTalQueue<CNoteOnEventNew*>::iterator it);
    // Whether the channel's notes connect as trills (brass with its "trill" on).
    virtual bool trill_on(CChannelNew*) const { return false; }
    virtual void schedule_voices(CChannelNew* channel, CNoteOnEventNew* note);
    virtual void transition_select(CChannelNew* channel, CNoteOnEventNew* note,
                                   CTalQueue<CNoteOnEventNew*>::iterator it);
    virtual void process_note_off(CChannelNew* channel, CNoteOnEventNew* note, CSimpleEvent* note_off);
    // Where the last frame's peak lies relative to the voice's read position, before
    // every rendering span.
    virtual void gen_start_peak_samp(CVoiceNew* v);
    // The family's note model for one pitch period; it begins with
    // shift_period_pipeline. Without a note model the voice ends in silence.
    virtual void note_state_machine(CVoiceNew* v);
    virtual void note_setup(CVoiceNew*) {}
    virtual int unpack_spec_frms(CVoiceNew*, float*, int16_t*, UnpackSpecFrmsMode) { return 0; }
    // The spectrum of a frozen period, into J (the family builds it itself).
    virtual void gen_spec_on_freeze(CVoiceNew*) {}
    virtual bool is_time_coded_frm(CVoiceNew*, CSpecFrm**, float*) { return false; }
    // Whether the period synthesis keeps the last decoded spectrum in osc_buf (strings)
    // rather than a frozen period (brass).
    virtual bool is_copy_to_last_spec_resp() { return false; }
    // tail: the previous period's second half, which the new one overlaps.
    virtual void process_period_len_release_osc_strt(CVoiceNew*, float*, unsigned char*, const float*) {}
    virtual void process_standard_period(CVoiceNew*, float*, unsigned char*, const float*) {}
    virtual void process_release_osc(CVoiceNew*, float*, unsigned char*) {}
    // Renders the voice's next pitch period into its period buffer.
    virtual void process_period(CVoiceNew*) {}
    virtual float get_noise_smooth_coef(CVoiceNew* v);
    virtual float get_spec_resp_smooth_coef(CVoiceNew* v);
    // Sample slides: waveform alignment between consecutive voices, positions on a
    // scale of 512 per period.
    virtual int16_t get_samp_slide_and_clr(CVoiceNew* v);
    virtual int16_t gen_samp_slide_attack(CVoiceNew* v, int16_t p);
    virtual int16_t gen_samp_slide_fade(CVoiceNew* v, int16_t p);
    virtual void set_start_peak_samp(CVoiceNew* v, int16_t p);
    virtual int16_t get_start_peak_samp(CVoiceNew* v);
    virtual void set_peak_samp(CVoiceNew* v, int16_t p);
    virtual int16_t get_last_peak_samp(CVoiceNew* v);
    virtual void set_splice_peak_samp(CVoiceNew* v, int16_t p);
    virtual int16_t get_splice_peak_samp(CVoiceNew* v);
    virtual void setup_samp_slide(CVoiceNew* v, CVoiceNew* old);
    virtual int16_t gen_samp_slide(CVoiceNew* v, int16_t a, int16_t b);
    // The 45-value note response of the period (per-bin entries 0..22, band entries
    // 23..44): r filled with it, or the voice's own copy of it, unchanged until the
    // next call.
    virtual const float* note_resp_update(CVoiceNew* v, float* r);
    virtual void gen_spec_resp_smooth_params(CVoiceNew* v, float c0, float c1);
    // The hand-over at a voice's first period: pitch-wheel capture, the player's
    // reached bit, the voice's note and section detune.
    virtual void T_frm_reached(CVoiceNew* voice);

    // Note connection (chords, detached, legato, live overlaps) and the player layout.
    void no_note_connect_setup(CChannelNew* ch, CNoteOnEventNew* note, unsigned n, CNoteOnEventNew** company);
    void connect_live_note_overlapped(CChannelNew* ch, CNoteOnEventNew* note, CNoteOnEventNew* partner, unsigned n,
                                      CNoteOnEventNew** company, int gap, int8_t interval, int8_t kind);
    void connect_non_live(CNoteOnEventNew* note, CNoteOnEventNew* partner, int gap, int8_t interval, int8_t kind);
    // One player that stayed on a released note follows the note's successor legato;
    // the pointers carry state from one such player to the next (n_cands and cand_ix
    // hold one entry per candidate group, kMaxCandGroups at most).
    virtual void process_late_transition(CNoteOnEventNew* released, CNoteOnEventNew* orphan, unsigned time,
                                         CNoteOnEventNew** tail, int* n_cands, int* cand_ix, bool* first, bool* active);
    static constexpr int kMaxCandGroups = 3;
    // The first late transition of a released note: the successor's filled candidates
    // in each of groups groups of group_size slots, its chain's last player and every
    // group's slot position at the chain's length minus one.
    void late_transition_begin(CNoteOnEventNew* released, CNoteOnEventNew** tail, int* n_cands, int* cand_ix,
                               bool* active, int groups, int group_size);
    // A player of the successor (the head of tail) for orphan, starting at time and
    // following orphan's voice; appended to the successor's chain.
    CNoteOnEventNew* clone_late_player(CNoteOnEventNew* orphan, unsigned time, CNoteOnEventNew** tail);
    // The players that follow a released note by late transitions start together at
    // its note-off; a family whose players hand over by two voices of different notes
    // spreads their starts as a section's starts are spread (from the note-off, by the
    // mode's "time spread"): hand-overs in step add the beats of their two voices
    // into one hole.
    virtual bool spreads_late_players() const { return false; }
    void spread_late_player(CChannelNew* ch, CNoteOnEventNew* g, unsigned time);
    // A live overlap's first players start afresh; a family may link them to the
    // partner's player pp instead.
    virtual void link_live_overlap_start(CNoteOnEventNew*, CNoteOnEventNew*) {}
    // from's successor becomes to (legato, with the hand-over state); the successor
    // from had before loses its partner.
    static void link_successor(CNoteOnEvent* from, CNoteOnEvent* to, int32_t handover_state);
    // The next candidate slot, round-robin over n slots; 0 when there are none.
    static int get_next_distance_ix(int n, int i);
    // Starts the voice of a note (attack or transition); a transition takes over the
    // note and detune of the voice it continues.
    void transition_prep(CChannelNew* ch, CNoteOnEventNew* note, int32_t type, CVoiceNew* from);
    // Release time in seconds after the note has sounded sounded_secs.
    float calc_release_secs(CVoiceNew* voice, float sounded_secs);
    // How closely a legato note's players follow their partners' start spread: near 1
    // for a quick successor, 0 after 4 seconds or without a partner.
    static float legato_factor(const CNoteOnEventNew* head);
    // A later player's level offset: up to s dB down, drawn at random.
    static void spread_level(CNoteOnEventNew* e, float s);
    // Players of a note's program (1 to 16).
    static unsigned num_players(const CNoteOnEventNew* note);
    // Sets the voice's pitch (semitones on the MIDI note scale) for the period.
    virtual void update_pitch(CVoiceNew*) {}

    // Decodes frame j (descriptor d, weight w) into the spectrum X, or adds it; returns
    // the complex bins decoded. Never writes past the voice's transform.
    int unpack_spec_frm_VQ(CVoiceNew* v, const CSpecFrm* frm, int j, float* X, float w, int d);
    int unpack_spec_frm_VQ_accum(CVoiceNew* v, const CSpecFrm* frm, int j, float* X, float w, int d);
    // Multiplies the n decoded bins of X by the note response.
    void note_resp_apply(CVoiceNew* v, float* X, int n);
    // The note response of the period for n decoded bins, one factor per bin (the same
    // for its real and imaginary parts; bin 0 weighs only its real part), kept in the
    // voice and rebuilt only when the response or the bins change; *count: the bins it
    // covers (0 to n + 1).
    const float* note_resp_bins(CVoiceNew* v, int n, int* count);
    // Decodes the first frame (and adds the second, when given) into J with the note
    // response, clearing J up to Z floats beyond the first frame's bins; returns the
    // complex bins decoded. The same as unpack_spec_frm_VQ, a clearing fill,
    // unpack_spec_frm_VQ_accum and note_resp_apply, in fewer passes.
    int decode_frame_pair(CVoiceNew* v, const CSpecFrm* first, int j1, float w1, int d1, const CSpecFrm* second,
                          int j2, float w2, int d2, float* J, int Z);
    // The bins that a frame of limit bins (E + dim G) gives a period of the voice at
    // pitch f0 (0: no pitch limit).
    static int bins_below_pitch_limit(const CVoiceNew* v, float f0, int limit);
    // The response of the playing mode's "harms tilt" and "harms parity".
    void note_resp_from_tilt_and_parity(CVoiceNew* v, float* r);
    // Smooths the lowest spectrum values from period to period.
    void smooth_spec_resp(CVoiceNew* v, float* X);
    // Multiplies a boost or cut around fc (Hz) into the response r of a note at f0.
    static void gen_boost_cut(float f0, float* r, float fc, float width, float G, float limit, bool one_sided);
    // Starts a period of the note model: shifts the window pipeline and the period
    // modes (attack, oscillator-freeze, release-oscillator and window-change periods
    // become standard ones).
    static void shift_period_pipeline(CVoiceNew* v);

    // The harmonic ranges (first, last) of the response's bands.
    static const int16_t _band_ranges[33][2];

private:
    // Picks frame j's codebook (descriptor d) and the bins to decode; false when the
    // frame gives none.
    bool frame_decode_setup(const CVoiceNew* v, const CSpecFrm* frm, int j, float w, int d, float f0,
                            CFrameDecode* fd) const;
    // The voice's decoding of frame j (descriptor d) at weight 1 without a pitch limit,
    // decoded into the cache slot other than keep when the voice has none.
    const CVoiceNew::CSpecCache* cached_frame(CVoiceNew* v, const CSpecFrm* frm, int j, int d,
                                              const CVoiceNew::CSpecCache* keep);
};

// The period synthesis and the frame weights shared by the brass and string families.
class CInstrDefault : public CInstrNew
{
public:
    int unpack_spec_frms(CVoiceNew* v, float* J, int16_t* peak, UnpackSpecFrmsMode m) override;
    bool is_time_coded_frm(CVoiceNew* v, CSpecFrm** frm, float* weight) override;
    void process_period_len_release_osc_strt(CVoiceNew* v, float* J, unsigned char* ramp, const float* tail) override;
    void process_standard_period(CVoiceNew* v, float* J, unsigned char* ramp, const float* tail) override;
    void process_release_osc(CVoiceNew* v, float* J, unsigned char* ramp) override;
    void process_period(CVoiceNew* v) override;
    // The two frame weights of the period; a family without its own gives (1, 0).
    virtual void get_g(CVoiceDefault* v, float* g1, float* g2);
    // Chooses and decodes the period's frame pair with the note response; returns the
    // complex bins decoded.
    virtual int unpack_spec_frms_default(CVoiceDefault* v, float* J, int16_t* peak, float g1, float g2,
                                         UnpackSpecFrmsMode m);

private:
    // Steps 1 to 5 of a standard period: decode, smooth, inverse transform, overlap-add.
    void render_spectral_period(CVoiceNew* v, float* J, const float* tail, float* g1, float* g2, int16_t* peak);
};
