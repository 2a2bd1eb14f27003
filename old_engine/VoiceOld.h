#pragma once

#include <cmath>
#include <cstdint>

#include "engine/RandTab.h"
#include "instruments/EMatrix.h"
#include "instruments/VoiceOutput.h"

class CChannelOld;
class CInstrOld;
class CPlayingMode;
struct CNoteDescOld;
struct CNoteOnEventOld;
struct CTransientDesc;
struct CNoiseDesc;

// Holds the memory of the band-wave table shared by every old voice.
class CHarmstab
{
public:
    CHarmstab(int16_t* memory) : data(memory), refcount(1) {}
    ~CHarmstab();
    int16_t* data;
    int32_t refcount;
};

// A voice of the old engine: one player of one note of an old instrument, rendered by
// band-additive synthesis. The old channel constructs it in a block of the process-wide
// voice pool, binds it with init and destroys it when it is finished.
class CVoiceOld
{
public:
    enum { kBands = 24, kMaxFilterOrder = 6, kMaxCands = 16 };
    // Frame states.
    enum : uint8_t { kIdle = 0, kDone = 1, kTransition = 2, kAttack = 3, kSustain = 4, kRelease = 5 };
    // Body states.
    enum : uint8_t { kBodyFinished = 1, kBodySustaining = 2, kBodyAttackFrame = 3, kBodyReleasing = 4 };
    // Play modes of the recorded frames.
    enum : int32_t { kPlayFrames = 0, kPlayHold = 1, kPlayToEnd = 2, kPlayToExtension = 3, kPlayExtend = 4 };

    CVoiceOld();
    virtual ~CVoiceOld();
    virtual void init(CChannelOld* channel, CNoteOnEventOld* event, double fs, int hop);

    // Renders count samples from channel time start into the engine's output rings.
    void process(int count, unsigned start);

    // Runs the voice's destructor and returns its block to the voice pool.
    static void destroy(CVoiceOld* voice);

    // Set-up steps of a note.
    void gen_VEB(float* x, float* y, float* z);
    void sig_db_env_setup(float offset_db);
    void gen_G_db();
    void init_harms_tilt();
    void init_extend_filters();

    // Frame state machine helpers.
    void release_harms_update();
    bool is_note_desc_long_enough();
    void do_splice();

    // Per-frame synthesis values. The forms with a mode and instrument take them as the
    // frame looked them up for the event; the others look them up.
    void pitch_update();
    void note_body_harms_update();
    void note_body_noise_update();
    void pitch_update(const CPlayingMode* m, const CInstrOld* in);
    void note_body_harms_update(const CInstrOld* in);
    void note_body_noise_update(const CPlayingMode* m, const CInstrOld* in);

    // Renders k samples of the current frame from `time` into the output rings.
    void render_span(int k);

    // The band-wave table: 16384 phase rows by 32 band columns (24 used).
    static EMatrix<int16_t> _harmstab;
    static CHarmstab* _harmstab_holder;
    // First and last harmonic of each band.
    static const int16_t _band_ranges[kBands][2];

    CChannelOld* channel = nullptr;
    CNoteOnEventOld* event = nullptr;
    uint8_t started_as = 0;
    uint8_t state = kIdle;
    uint8_t body_state = 0;
    uint8_t transient_state = 0;
    uint8_t noise_state = 0;
    int16_t note = 0;
    int32_t time = 0;
    int32_t frame_left = INT32_MAX;
    float level = 0.0f;
    float veb_offset = 0.0f;
    float mod_depth = 0.0f;
    float pan = 0.0f;
    float note_pitch = 0.0f;
    float pitch_center = 0.0f;
    float played_pitch = 0.0f;
    float detune_amount = 0.0f;
    float detune_random = 0.0f;
    // This voice's own cursor into the random table (from its note and player).
    CRandCursor rand_cursor;
    float draw_rand() { return rand_cursor.draw(); }
    float detune_pitch_factor = 1.0f;
    float gain_db = -100.0f;
    int32_t trans_frame = 0;
    int32_t frame = 0;
    int32_t play_desc = -1;
    float velocity = 0.0f;
    int16_t num_bands = 0;
    float level_db = 0.0f;
    // The voice's arrays live in the voice (and so in its pool block): constructing and
    // destroying a voice on the audio thread allocates nothing.
    float frame_db[kBands] = {};
    float attack_db[kBands] = {};
    float attack_target_db[kBands] = {};
    float attack_weight = 1.0f;
    float smooth = 0.0f;
    float smooth_decay = 0.0f;
    uint32_t phase = 0;
    float prev_freq = 0.0f;
    float freq = 0.0f;
    int16_t prev_amp[kBands] = {};
    int16_t amp[kBands] = {};
    float noise_db = -150.0f;
    float transient_db = -100.0f;
    int16_t transient_amp = 0;
    uint32_t transient_pos = 0;
    uint32_t noise_pos = 0;
    int16_t prev_noise_amp = 0;
    int16_t noise_amp = 0;
    // 10^(noise_pow_db / 20) as last computed for the breath noise (its level seldom
    // changes from frame to frame); not a number until the first.
    float noise_pow_db = NAN;
    double noise_pow = 0.0;
    float cand_weights[kMaxCands] = {};
    int16_t cand_descs[kMaxCands] = {};
    int16_t cand_count = 0;
    float glide_start = 0.0f;
    float glide_offset = 0.0f;
    uint8_t glide_active = 0;
    float noise_ref_db = 0.0f;
    double fs = 0.0;
    int32_t hop = 0;
    float fade = 1.0f;
    float fade_coef = 0.0f;
    float fade_to = 1.0f;  // the level the fade moves toward: 1, or 0 for a voice handing its note over
    int32_t glide_frame = 0;
    int32_t transient_frame = 0;
    float env_db = 0.0f;
    float env_step_db = 0.0f;
    int32_t play_mode = kPlayFrames;
    int32_t splice_state = 0;
    float xfade = 1.0f;
    float xfade_step = 0.0f;
    int16_t band_order = 0;
    int16_t pitch_order = 0;
    int16_t level_order = 0;
    int16_t notch_band = -1;
    float notch_db = 0.0f;
    int32_t noise_ix = 0;
    float instr_gain = 1.0f;
    // The mode's gain, the hidden volume and the absorb as factors: a voice asks for the
    // same few levels on every span, and they change only when their parameters move.
    CDbGain mode_gain;
    CDbGain hidden_gain;
    CDbGain absorb_gain;
    float band_hist[kMaxFilterOrder * kBands] = {};  // tap j of band b at kBands * j + b
    float pitch_hist[kMaxFilterOrder] = {};
    float level_hist[kMaxFilterOrder] = {};
    float tilt_db[kBands] = {};
    CTransientDesc* transient = nullptr;
    CNoiseDesc* noise = nullptr;

    // ---- Set-up, spectrum and rendering helpers ----
    enum { kHarmonics = 101, kGaussNoiseLen = 2039, kPhaseRows = 16384, kTableCols = 32 };
    // Rows of the playing-mode and program parameter tables that the voice reads.
    enum ModeParam : int {
        kGain = 0, kTransientGain = 1, kHarmsTilt = 2, kHarmsParity = 3, kAttackMod = 4, kReleaseTrim = 6,
        kSustainNoiseTrim = 7, kDetuneSection = 9, kTiltSpread = 18, kHiddenVolume = 20, kNotchDbGain = 21,
        kNotchFreq = 22, kSusnoiseOffset = 23, kAbsorb = 24
    };
    enum ProgramParam : int { kTuneInstrument = 1, kPan = 2 };
    // The event's playing mode (its program's first mode for an index out of range), or null.
    CPlayingMode* event_mode() const;
    // The old instrument that mode plays, or null.
    CInstrOld* event_instr() const;
    // The instrument's note descriptor at ix; null when out of range.
    static const CNoteDescOld* desc_at(const CInstrOld* instr, int ix);
    // A parameter of the event's mode with the off rule: its smoothed copy (rows that
    // have one) or its stored value; 0 without a mode.
    float mode_param(int ix, bool smoothed) const;
    // The same of a mode already looked up (null: 0).
    static float mode_param(const CPlayingMode* m, int ix, bool smoothed);
    // The frequency of a pitch in semitones; 440 Hz while the pitch table is not ready.
    static float pitch_freq(float pitch);
    // Sets num_bands for a fundamental of f Hz; the bands it drops fall silent.
    void set_band_count(float f);
    // Starting phases in cycles of harmonics 1 to 101, and the Gaussian noise that the
    // extension filters read cyclically; both filled at program start.
    static double _harms_phase[kHarmonics];
    // Whether the span renderer uses its AVX2 band sums (set at load when the processor
    // has AVX2; the same sums as the SSE2 ones).
    static bool _wide_band_sums;
    // Whether the wide band sums (9 to 24 bands) take their AVX-512 form (set at load when
    // the processor has AVX-512BW; the same sums again).
    static bool _avx512_band_sums;
    // Whether the per-frame spectrum takes its fast exponentials eight at a time in
    // AVX-512 (set at load when the processor has AVX-512F; the same values).
    static bool _avx512_spectrum;
    static int16_t _gauss_noise[kGaussNoiseLen];

    // Frame state machine steps (VoiceOldFrames.cpp, VoiceOldNoteSetup.cpp).
private:
    // Runs at the start of a frame; false when process must return (a start delay
    // covers the rest of the span).
    bool frame_stage(int& n);
    void take_request();
    void take_candidates();
    void note_setup();
    bool hand_over(int32_t note_part_frame);
    void start_transient(float offset_db, bool wheel_test);
    void choose_noise();
    void update_gain_db();
    void update_gain_db(const CInstrOld* instr);
    void body_update();
    void start_release();
    void release_frame();
    void end_of_frame();
    void playback_step();
};
