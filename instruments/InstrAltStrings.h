#pragma once

#include <vector>

#include "instruments/InstrNew.h"
#include "instruments/NoteDescNew.h"
#include "instruments/VoiceAltStrings.h"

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
    // One period of the release; hands over to a waiting successor.
    void note_state_final_frms(CVoiceAltStrings* v);
    // Turns the sustain loop at its turn points.
    void update_fwd_back_loop(CVoiceAltStrings* v);
    // The note level in dB from pitch and velocity.
    void gen_vel_dbgain(CVoiceAltStrings* v);
    // Seconds the voice has sounded.
    static float sounded_secs(const CVoiceNew* v);
    // The voice's pitch from its base pitch: section detune, pitch wheel, the engine's
    // tuning and the program's "tune instrument".
    static float played_pitch(CVoiceNew* v, float base);
    // The common start and end of the families' note set-ups. The start gives the
    // voice's descriptor; without one (or without a note) the voice has no window and
    // ends in silence, and the start gives none.
    const CNoteDescNew* note_setup_begin(CVoiceAltStrings* v);
    void note_setup_end(CVoiceAltStrings* v);
    // Puts desc with its distance into candidate slot s of the note, moving the slots
    // from s on one place down (the last of slots 0 .. end - 1 drops out).
    static void insert_desc_slot(CNoteOnEventNew* q, int s, int end, int16_t desc, float dist);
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

// Tremolo (family code 6).
class CInstrTrem : public CInstrAltStrings
{
public:
    void init_instr_runtime() override;
};

// Harmonics (family code 7).
class CInstrHarm : public CInstrAltStrings
{
public:
    enum : int32_t { kSustain = 2, kRelease = 4 };
    void init_instr_runtime() override;
    void transition_select(CChannelNew* ch, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator it) override;
    void note_state_machine(CVoiceNew* v) override;
    void note_setup(CVoiceNew* v) override;
    void update_pitch(CVoiceNew* v) override;

    std::vector<int16_t> all_descs, all_notes;
    std::vector<int16_t> type2_descs, type2_notes;
};

// Sul ponticello (family code 8).
class CInstrSulpont : public CInstrAltStrings
{
public:
    void init_instr_runtime() override;
};
