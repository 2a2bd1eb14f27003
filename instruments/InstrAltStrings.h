#pragma once

#include <deque>
#include <vector>

#include "instruments/InstrNew.h"
#include "instruments/NoteDescNew.h"
#include "instruments/VoiceAltStrings.h"

struct CNoteOnEvent;

// What the string articulations share: their voices, the frame gains, the frozen
// release with darkening bands, the sustain loop and the note level.
class CInstrAltStrings : public CInstrDefault
{
public:
    CVoiceNew* get_voice() override;
    void free_voice(CVoiceNew* v) override;
    void gen_start_peak_samp(CVoiceNew*) override {}
    void set_start_peak_samp(CVoiceNew*, int16_t) override {}
    void set_peak_samp(CVoiceNew*, int16_t) override {}
    void set_splice_peak_samp(CVoiceNew*, int16_t) override {}
    void setup_samp_slide(CVoiceNew*, CVoiceNew*) override {}
    int16_t get_start_peak_samp(CVoiceNew*) override { return 0; }
    int16_t get_last_peak_samp(CVoiceNew*) override { return 0; }
    int16_t get_splice_peak_samp(CVoiceNew*) override { return 0; }
    int16_t get_samp_slide_and_clr(CVoiceNew*) override { return 0; }
    int16_t gen_samp_slide_attack(CVoiceNew*, int16_t) override { return 0; }
    int16_t gen_samp_slide_fade(CVoiceNew*, int16_t) override { return 0; }
    int16_t gen_samp_slide(CVoiceNew*, int16_t, int16_t) override { return 0; }
    bool is_copy_to_last_spec_resp() override { return true; }
    void get_g(CVoiceDefault* v, float* g1, float* g2) override;
    void gen_spec_on_freeze(CVoiceNew* v) override;

    // Starts the release: the spectrum freezes and its bands fall by tilt_db per band
    // over secs (shorter for the later players of a section); end_db, when not 0, is
    // where the frame gain ends.
    void release_setup(CVoiceAltStrings* v, float secs, float tilt_db, float end_db);
    // Advances the window pipeline by one period and follows the frame weights' envelopes.
    void step_period_weights(CVoiceAltStrings* v);
    // One period of the release; hands over to a waiting successor.
    void note_state_final_frms(CVoiceAltStrings* v);
    // Turns the sustain loop at its turn points.
    void update_fwd_back_loop(CVoiceAltStrings* v);
    // The next turn point of the sustain loop over frames S to E (E >= S) when a voice
    // turns at the current one, r a random value in [-1, 1): turning back (it moved
    // forward), S the first time (`started` clear) and then a frame in the first 40 % of
    // the loop; turning forward, a frame in the last 40 %. The analyser models a held
    // note's playback by it.
    static int next_loop_turn(int S, int E, bool turning_back, bool started, float r);
    // The note level in dB from pitch and velocity.
    void gen_vel_dbgain(CVoiceAltStrings* v);
    // The end of a sounding note: starts a successor that is due; true when the voice
    // releases now (handed over, asked to, or its length has passed). *goes_on is set
    // when the note simply sounds on (no successor due and time left).
    // *handed_over is set when the voice releases because its successor has just
    // started from it.
    bool sustain_ends(CVoiceAltStrings* v, bool* goes_on = nullptr, bool* handed_over = nullptr);
    // Whether a player whose successor starts after its note's end sounds on until it
    // hands over (the bowed strings' hand-over; harmonics release at the note's end).
    virtual bool sounds_on_to_successor() const { return true; }
    // Stops the second frame and starts the release with the mode's release time.
    void release_string_note(CVoiceAltStrings* v);
    // The hand-over of a legato note between two voices of different notes, which add
    // by their power: the voice that hands over falls as a quarter cosine over the
    // hand-over's time (no darkening) while its successor rises as a quarter sine over
    // the same time (set_handover_fade), so that the two sum to the notes' level. The
    // time is kHandoverSecs, or handover_periods() periods of the lower of the two
    // notes where those are longer, up to kMostHandoverSecs: a low bowed string's few
    // periods in a short hand-over would leave a hole where its two voices meet. A
    // section's players, near-identical tones of a few recordings, sum to a level that
    // wanders with their phases, slowly on a low note; where every player's new voice
    // takes over within a few of its periods, the sum's level is drawn afresh at the
    // join and may fall well under anything its held notes do (the recorded cellos'
    // slurs into their low G fell up to 5 dB under the held notes' quietest 10 ms, 12
    // periods there lasting 122 ms). Over 30 periods the players' old and new voices
    // sound together through the join, and the sum goes over from the one note's
    // wander to the other's as a held note wanders. (Harmonics, near-sines that beat
    // while both sound, and the solo players of the sustained family play a join on in
    // one voice where they can, and hand over elsewhere.)
    static constexpr float kHandoverSecs = 0.05f;
    static constexpr float kHandoverPeriods = 30.0f;
    static constexpr float kMostHandoverSecs = 0.3f;
    virtual float handover_periods() const { return kHandoverPeriods; }
    float handover_secs(int note_a, int note_b) const;
    // The hand-over's time into v's note from the note before it (its partner, or the
    // note whose voice hands over to it).
    float handover_secs_into(CVoiceAltStrings* v) const;
    void handover_release(CVoiceAltStrings* v);
    // The successor's rise over the hand-over from the voice time u (seconds since its
    // note's start) to the note level lvl, over secs.
    static void set_handover_fade(CEnv& env, float u, float lvl, float secs);
    // A live overlap's first players start afresh while the partner's key is held; the
    // partner's player learns of its successor (hand-over state 3, without a partner on
    // the successor's side) and hands over to it as soon as it sounds (a player sounds
    // one note). For the looping articulations (hands_over_live), whose notes take over
    // by the hand-over. A successor that carries on (carries_on_at_handover) is started
    // instead by the voice of the note it follows, at that voice's next period.
    void link_live_overlap_start(CNoteOnEventNew* pp, CNoteOnEventNew* e) override;
    virtual bool hands_over_live() const { return false; }
    // A legato join played on in one voice (carries_on_at_handover): the voice that hands
    // over gives its successor's voice, which it has just started at this period, its
    // periods as they stand (the period buffer with the last transform's second half,
    // the read position and the spectral smoothing) and falls silent at once; the
    // successor's first period overlaps that second half as the next period of one voice
    // would, at the new note's level from its first period. For near-sines, whose two
    // voices would beat wherever they sound together; `note` is the note of the voice
    // that hands over, or of its successor. True when v carried on.
    virtual bool carries_on_at_handover(const CNoteOnEventNew* note) const
    {
        (void)note;
        return false;
    }
    bool carry_on_into_successor(CVoiceAltStrings* v);
    // The end of a carried-on voice's note set-up (after note_setup_end): its first
    // period continues the periods it was given instead of an attack.
    static void carried_on_setup_end(CVoiceAltStrings* v);
    // Whether a voice sounds on past its note's end for a successor that starts later
    // (a later player of a section, whose start is spread) rather than releasing under
    // it: with sounds_on_to_successor(), a successor paired with its note; a voice that
    // carries on into its successor, a slurred one at most kHoldForSuccessorSecs ahead.
    static constexpr float kHoldForSuccessorSecs = 0.2f;
    bool holds_for_successor(const CVoiceAltStrings* v) const;
    static constexpr int32_t kSoundsOnState = 3;
    // A waiting voice whose attack has come: sets it up and moves it to next_state;
    // true when it did.
    bool start_on_attack(CVoiceAltStrings* v, int32_t next_state);
    // Seconds the voice has sounded.
    static float sounded_secs(const CVoiceNew* v);
    // The voice's pitch from its base pitch: section detune, pitch wheel, the engine's
    // tuning and the program's "tune instrument".
    static float played_pitch(CVoiceNew* v, float base);
    // The recording's own pitch at the voice's frame against its descriptor's pitch (its
    // vibrato and intonation), in semitones within +-kMostRecordedDeviation; 0 outside
    // the recording.
    float recorded_deviation(const CVoiceAltStrings* v) const;
    static constexpr float kMostRecordedDeviation = 0.5f;
    // The common start and end of the families' note set-ups. The start gives the
    // voice's descriptor; without one (or without a note) the voice has no window and
    // ends in silence, and the start gives none.
    const CNoteDescNew* note_setup_begin(CVoiceAltStrings* v);
    void note_setup_end(CVoiceAltStrings* v);
    // Completes every descriptor's sustain loop; a recording with neither loop points
    // nor a release ends its loop at end_share of its frames. A loop that is empty,
    // inverted or reaches outside its recording becomes the whole recording.
    void complete_sustain_loops(double end_share);
    // What a note set-up needs to know of its player: its share of the chain (pos),
    // whether an earlier player plays the same descriptor, the seconds since the
    // partner's start (t), the seconds sounded (u) and the note level as a gain. Sets
    // vel_dbgain and clears the loop's started flag.
    struct NoteStart
    {
        float pos = 0.0f, t = 0.0f, u = 0.0f, lvl = 1.0f;
        bool repeats = false;
    };
    NoteStart note_start(CVoiceAltStrings* v);
    // The common start of a looping family's note set-up: the frame of the set-up, the
    // frame rate of the recording, the spectral smoothing and the note start. Returns
    // the recording, or none when there is nothing to play (the voice then has no
    // window and ends in silence).
    const CNoteDescNew* looping_setup_begin(CVoiceAltStrings* v, NoteStart* st);
    // A linear fade in time from v0 at u to lvl at u + A.
    static void set_time_fade(CEnv& env, float u, float v0, float A, float lvl);
    // The frame a fraction w of the way from the first frame to the loop end.
    static float loop_share_frm(const CNoteDescNew& d, float w);
    // The looping voice's states: waiting for the attack, sustain (a second frame
    // cross-fading in hands the voice over to its recording at the turn frame), the
    // frozen release after the note ends.
    enum : int32_t { kSustain = 2, kRelease = 4 };
    void looping_note_state_machine(CVoiceAltStrings* v);
    // Distance of two notes on 16-bit values; -32768 counts 32767.
    static int note_dist(int a, int b)
    {
        const int16_t d = static_cast<int16_t>(a - b);
        return d == INT16_MIN ? 32767 : (d < 0 ? -d : d);
    }
    // Frames per pitch period that play recording d at the given note.
    static float recorded_frm_rate(const CNoteDescNew& d, int note);
    // Puts desc with its distance into candidate slot s of the note, moving the slots
    // from s on one place down (the last of slots 0 .. end - 1 drops out).
    static void insert_desc_slot(CNoteOnEvent* q, int s, int end, int16_t desc, float dist);
    // Empties candidate slots first .. end - 1 of the note.
    static void clear_desc_slots(CNoteOnEvent* q, int first, int end);
    const CNoteDescNew* desc_at(int ix) const
    {
        return ix >= 0 && ix < static_cast<int>(note_descs.size()) ? note_descs[static_cast<size_t>(ix)].get() : nullptr;
    }
};

// Pizzicato (family code 2).
class CInstrPizz : public CInstrAltStrings
{
public:
    enum : int32_t { kDecay = 2, kRelease = 3 };
    void init_instr_runtime() override;
    void connect(CChannelNew* ch, CTalQueue<CNoteOnEventNew*>::iterator it) override;
    void schedule_voices(CChannelNew* ch, CNoteOnEventNew* note) override;
    void transition_select(CChannelNew* ch, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator it) override;
    void note_state_machine(CVoiceNew* v) override;
    void note_setup(CVoiceNew* v) override;
    void update_pitch(CVoiceNew* v) override;

    // Shortest sounding time of a released note, in seconds.
    static float min_length_secs(int note);
    // Level of the release sound from the seconds since the previous note's start.
    static float release_time_offset_db(float secs);
    // Level of the release sound from the note's level and the sound's peak.
    static float release_sound_level_db(float level_db, float peak_db);
    // Peak level of a release sound around its release frame.
    static float release_peak_of(const CNoteDescNew& d);
    // The release sound for a voice playing desc at note; -1 when there is none.
    int release_sound_for(int desc, int note) const;
    // The voice's level in dB at its current frame.
    float current_level_db(const CVoiceAltStrings* v) const;

    std::vector<int16_t> repeat_descs;
    std::vector<int16_t> release_descs, release_notes;
    std::vector<float> release_peak_db;
    std::vector<int16_t> all_descs, all_notes;

private:
    void start_release(CVoiceAltStrings* v);
};

// Tremolo (family code 6): recorded bow strokes played one after another.
class CInstrTrem : public CInstrAltStrings
{
public:
    enum : int32_t { kStrokes = 2 };  // and kRelease, the looping families' release
    // The stroke rate of a recording whose strokes give no rate (fewer than two, or no
    // time between them): inside the held band, so it plays at its recorded pace.
    static constexpr float kNeutralStrokeRate = 12.5f;
    void init_instr_runtime() override;
    void transition_select(CChannelNew* ch, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator it) override;
    void note_state_machine(CVoiceNew* v) override;
    void note_setup(CVoiceNew* v) override;
    float get_noise_smooth_coef(CVoiceNew* v) override;
    void update_pitch(CVoiceNew*) override {}
    // Frame rates of both recordings for their current strokes; sfz blends the pace
    // towards the accented recording.
    void adjust_frm_rates(CVoiceAltStrings* v, float sfz);
    // Levels of the main and the accented recording; returns the accent gain.
    float adjust_attack_sus_dbgains(CVoiceAltStrings* v, float sfz);

    // The recorded stroke rate (strokes per second) of d whose frames last 1/f s.
    static float recorded_stroke_rate(const CNoteDescNew& d, float f);
    // The section's spread of the stroke rate for player i of n: the factor on the
    // frame rates, never below that of "tremolo rate adjust" -1.
    static float rate_factor(float adjust, float spread, int i, int n);
    // Frame at which stroke ix of d begins; ix is held to the stroke list, and a
    // recording without strokes starts at its first frame.
    static int32_t stroke_frm(const CNoteDescNew& d, int ix);

    std::vector<int16_t> accent_descs, accent_notes;
    std::vector<int16_t> plain_descs, plain_notes;
    int16_t accent_range[2] = {32767, 0};
    int16_t plain_range[2] = {32767, 0};
    std::deque<float> stroke_rates;

private:
    void choose_main_slots(CNoteOnEventNew* note, int n);
    float stroke_rate_of(int desc_ix) const;
    void strokes_step(CVoiceAltStrings* v);
    // At a new stroke: a nearer recording when the pitch has drifted from the head's.
    void follow_drift(CVoiceAltStrings* v, float sfz);
};

// Harmonics (family code 7).
class CInstrHarm : public CInstrAltStrings
{
public:
    void init_instr_runtime() override;
    void transition_select(CChannelNew* ch, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator it) override;
    float handover_periods() const override { return 0.0f; }
    bool carries_on_at_handover(const CNoteOnEventNew*) const override { return true; }
    // Holds for a slurred successor of its own instead (holds_for_successor).
    bool sounds_on_to_successor() const override { return false; }
    void note_state_machine(CVoiceNew* v) override;
    void note_setup(CVoiceNew* v) override;
    void update_pitch(CVoiceNew* v) override;

    std::vector<int16_t> all_descs, all_notes;
    std::vector<int16_t> type2_descs, type2_notes;
};

// Sul ponticello (family code 8): plain recordings for detached notes, slur
// recordings chosen by interval and recorded run for legato notes, cross-fading into
// a plain recording of the new note.
class CInstrSulpont : public CInstrAltStrings
{
public:
    void init_instr_runtime() override;
    void transition_select(CChannelNew* ch, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator it) override;
    bool hands_over_live() const override { return true; }
    // A solo player's slur is one bowed string (one breath) sounding on: the voice of the
    // note before plays the join on into its successor's voice, so that the two notes
    // never sound together and beat (two voices a semitone apart at 294 Hz beat at
    // 17 Hz: their hand-over dipped up to 5 dB under the held level, deeper or shallower
    // by where in the period the join fell). A section's players keep the hand-over:
    // each player's join is clean
    // either way, but while a player's two voices sound together the section's sum,
    // near-identical tones of one recording, holds more voices of their own phases and
    // wanders less than when every player changes at once.
    bool carries_on_at_handover(const CNoteOnEventNew* note) const override
    {
        return note && num_players(note) == 1;
    }
    bool spreads_late_players() const override { return true; }
    void note_state_machine(CVoiceNew* v) override;
    void note_setup(CVoiceNew* v) override;
    void update_pitch(CVoiceNew* v) override;

    // A list of recordings: descriptor indexes and their recorded notes, in descriptor
    // order.
    struct DescList
    {
        std::vector<int16_t> descs, notes;
        void add(int ix, int16_t note)
        {
            descs.push_back(static_cast<int16_t>(ix));
            notes.push_back(note);
        }
        void clear()
        {
            descs.clear();
            notes.clear();
        }
        size_t size() const { return descs.size(); }
    };
    // Fills candidate slots first .. count - 1 of e with the entries of l nearest to n
    // (the recording below the note first on a tie), leaving out descriptor exclude;
    // returns how many it filled.
    static int find_nearest_desc_ixs(int n, const DescList& l, CNoteOnEvent* e, int first, int count, int exclude);

    DescList slur_descs, slur_up_descs, slur_down_descs, sulpont_plain_descs;
    DescList turn_up_descs, turn_down_descs;
    int turn_up_max = -32768, turn_down_min = 32767;
};
