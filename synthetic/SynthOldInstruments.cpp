#include "synthetic/SynthOldInstruments.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "old_engine/InstrOld.h"
#include "synthetic/SynthInstruments.h"

const SynthOldInstrumentSpec kSynthOldInstruments[kNumSynthOldInstruments] = {
    {"flute", 1, {60, 67, 74, 81}},
    {"oboe", 1, {60, 67, 74, 81}},
    {"enghorn", 1, {52, 59, 66, 73}},
    {"clarinet", 1, {50, 57, 64, 71}},
    {"bassoon", 1, {34, 41, 48, 55}},
    {"horn", 3, {41, 48, 55, 62}},
};

namespace {

constexpr int kBands = CNoteDescOld::kBands;
constexpr int kInputs = 4;
// Frames of a recorded note and of the other recordings around it: an articulated
// attack, a repeat, and two transitions (each gliding over kGlideFrames into its note):
// a slur a whole tone up and a leap up to the next recorded note.
constexpr int kNoteFrames = 80;
constexpr int kArticFrames = 24;
constexpr int kRepeatFrames = 32;
constexpr int kGlideFrames = 6;
constexpr int kSlurFrames = 24;
// The breath-noise recording of each attack: its onset, then the loop to its end, both
// within the recording.
constexpr int kNoiseSamples = 4096;
constexpr int32_t kNoiseLoopStartFrames = 2;
// Types of the repeat recordings, one per recorded note: the attack types besides 2.
constexpr int32_t kRepeatTypes[4] = {9, 11, 12, 11};

// What sets one instrument's recordings apart from another's, as analysed from a player
// of it: the levels of the first nine bands (harmonics 1 to 9) of a held note in dB and
// the fall per band above them, the vibrato (depth in semitones, period in frames: the
// voices play one recorded frame per control hop of about 11.6 ms), the attack (frames
// from the first sound to the held level, and how far below it the first frame lies),
// the release (the fall per frame of the lowest and of the highest band in dB: the
// upper harmonics die first), the breath noise and the attack transient (its length in
// samples, its noise colour: 0 dark to 1 bright, and its ring in cycles over it).
struct OldSound
{
    float band_db[9];
    float fall_per_band;
    float vibrato_depth;
    int vibrato_frames;
    int attack_frames;
    float attack_from_db;
    float release_lo_db, release_hi_db;
    float noise_db;
    int transient_samples;
    float transient_bright;
    float transient_cycles;
};

// In the order of kSynthOldInstruments. The flute: a strong fundamental, few upper
// harmonics, much breath, a soft attack with a breathy chiff. The oboe: a bright reed
// whose third and fourth harmonics lead, a quick attack, a vibrato. The English horn:
// the oboe's darker cousin, its second harmonic leading. The clarinet: odd harmonics
// over weak even ones, no vibrato, a clean attack. The bassoon: a reedy low voice,
// harmonics 2 to 4 leading. The horn: a round tone falling off steeply, no vibrato but
// the slow slight wander of a player's lips (some 2.5 Hz), a slower attack with a low
// blip.
const OldSound kOldSounds[kNumSynthOldInstruments] = {
    {{0, -3, -8, -13, -17, -21, -25, -29, -33}, 4.0f, 0.05f, 18, 4, -9.0f, -6.0f, -9.0f, -32.0f, 600, 0.2f, 3.0f},
    {{-8, -3, 0, -1, -5, -9, -12, -15, -18}, 3.0f, 0.04f, 16, 3, -8.0f, -6.5f, -11.0f, -42.0f, 220, 0.8f, 9.0f},
    {{-5, 0, -3, -7, -11, -14, -17, -20, -23}, 3.5f, 0.035f, 17, 3, -8.0f, -6.5f, -10.0f, -42.0f, 260, 0.6f, 7.0f},
    {{0, -18, -2, -20, -5, -19, -8, -19, -11}, 3.0f, 0.0f, 17, 3, -9.0f, -6.0f, -9.5f, -40.0f, 180, 0.4f, 5.0f},
    {{-9, -3, 0, -2, -7, -11, -15, -19, -23}, 3.5f, 0.02f, 17, 3, -8.0f, -6.0f, -10.0f, -42.0f, 300, 0.3f, 4.0f},
    {{0, -3, -8, -13, -18, -23, -28, -33, -38}, 5.0f, 0.05f, 34, 4, -9.0f, -6.0f, -9.0f, -44.0f, 400, 0.1f, 2.0f},
};

// The loudness of each instrument's recordings in dB (the instrument's gain; its level
// track holds 0 dB when held), in the order of kSynthOldInstruments: balanced against
// the new engine's instruments at a middle velocity.
const float kOldGainDb[kNumSynthOldInstruments] = {15.9f, 17.7f, 17.5f, 21.3f, 17.2f, 15.8f};

// The recordings of the instrument of a spec's name (the oboe's for a name not in the
// set).
const OldSound& sound_of(const SynthOldInstrumentSpec& spec)
{
    for (int i = 0; i < kNumSynthOldInstruments; ++i)
        if (std::strcmp(spec.name, kSynthOldInstruments[i].name) == 0)
            return kOldSounds[i];
    return kOldSounds[1];
}

std::unique_ptr<CNoteDescOld> descriptor(const OldSound& sound, int32_t body, int32_t length, int32_t type, int pitch,
                                         int interval, int32_t gap)
{
    auto d = std::make_unique<CNoteDescOld>();
    d->body_frame = body;
    d->type = type;
    d->last_frame = body + length - 1;
    d->glide_frame = body;
    d->transient_frame = body;
    d->rec_level = -12.0f;
    d->pitch = static_cast<int16_t>(pitch);
    d->rec_interval = static_cast<int16_t>(interval);
    d->length = length;
    d->gap_frames = gap;
    d->velocity = 80;
    d->articulation = 1;
    // The level envelope of an attack: from the attack's first level to the held one
    // over the attack frames, with the recorded frames (which rise over the same frames).
    d->env_db = sound.attack_from_db / 2.0f;
    d->env_frames = sound.attack_frames;
    d->smooth_decay = 0.9f;
    d->mod_factor = 1.0f;
    d->release_tilt_lo = sound.release_lo_db;
    d->release_tilt_hi = sound.release_hi_db;
    d->band_codes.assign(kBands, -1);
    return d;
}

std::vector<float> ramp(int n, float from, float to)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = from + (to - from) * static_cast<float>(i) / static_cast<float>(n > 1 ? n - 1 : 1);
    return v;
}

// Extension filters of a recorded note, each y = -(c0 h0 + c1 h1 + ...) over its history
// h of the newest values: every band and the level hold their last recorded value
// (c = {-1}), and the pitch goes on with the recording's vibrato, a sine of its period
// P continued by y = 2 cos(2 pi / P) h0 - h1 (c = {-2 cos(2 pi / P), 1}), which keeps
// its depth. No filter adds noise: noise on a filter that holds its value would drift.
void add_extension(CNoteDescOld& d, const OldSound& sound)
{
    d.can_extend = 1;
    d.ext_frame = d.body_frame + d.length - 10;
    d.ext_noise = 0.0f;
    d.band_codes.assign(kBands, 1);
    d.band_coefs.alloc_columns(kBands, 1);
    for (int b = 0; b < kBands; ++b)
        d.band_coefs.data()[b] = -1.0f;
    d.band_noise.assign(kBands, 0.0f);
    d.pitch_code = 1;
    d.pitch_coefs = {static_cast<float>(-2.0 * std::cos(2.0 * 3.14159265358979 / sound.vibrato_frames)), 1.0f};
    d.pitch_noise = 0.0f;
    d.level_code = 1;
    d.level_coefs = {-1.0f};
    d.level_noise = 0.0f;
}

// Recorded loudness of every frame in dB, on the scale of the gain map below.
constexpr float kRecordedGainDb = -12.0f;
// The held level of the recorded notes on the level track: 0 dB, the recordings'
// loudness being carried by the instrument's gain. The voice scales its frame level by
// the modulation depth after smoothing it toward the track, so that a smoothed join
// (a splice, a legato transition) pulls a level below 0 dB toward 0 dB for a while: a
// held level of -12 dB swells by some 4 dB over 0.2 s at every join, one of 0 dB not.
constexpr float kHeldLevelDb = 0.0f;

// Adds frames at one level. The pitch track holds the recorded pitch's deviation from
// the note in semitones: the instrument's vibrato in the held note frames, none in the
// transition frames (the voice glides between the notes itself); the vibrato's phase
// runs on through the recording.
void push_frames(CInstrOld& instr, const OldSound& sound, int frames, float level, bool vibrato)
{
    for (int f = 0; f < frames; ++f) {
        const double phase = 2.0 * 3.14159265358979 * static_cast<double>(instr.pitch_track.size()) / sound.vibrato_frames;
        instr.pitch_track.push_back(vibrato ? sound.vibrato_depth * static_cast<float>(std::sin(phase)) : 0.0f);
        instr.level_track.push_back(level);
        instr.gain_track.push_back(kRecordedGainDb);
    }
}

// The attack frames: from attack_from_db below the held level up to it, evenly in dB.
void push_attack_frames(CInstrOld& instr, const OldSound& sound)
{
    for (int f = 0; f < sound.attack_frames; ++f) {
        const float level = kHeldLevelDb + sound.attack_from_db * static_cast<float>(sound.attack_frames - f) /
                                               static_cast<float>(sound.attack_frames + 1);
        push_frames(instr, sound, 1, level, false);
    }
}

// The band levels of a held note in dB, band by band.
float band_level(const OldSound& sound, int band)
{
    return band < 9 ? sound.band_db[band] : sound.band_db[8] - sound.fall_per_band * static_cast<float>(band - 8);
}

// The attack transient: a noise burst of the instrument's colour under a decaying
// ring, starting at once, as the first sound of a tongued or breathed note.
std::vector<int16_t> attack_transient(const OldSound& sound, uint32_t seed)
{
    const int n = sound.transient_samples;
    std::vector<int16_t> t(static_cast<size_t>(n));
    double low = 0.0;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double white = static_cast<double>(static_cast<int32_t>(seed)) / 2147483648.0;
        low += (white - low) * (0.05 + 0.9 * sound.transient_bright);
        const double x = static_cast<double>(i) / n;
        const double ring = std::sin(2.0 * 3.14159265358979 * sound.transient_cycles * x);
        const double env = std::sin(3.14159265358979 * std::min(1.0, 8.0 * x)) * (1.0 - x) * (1.0 - x);
        t[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(6000.0 * env * (0.6 * low + 0.4 * ring)));
    }
    return t;
}

// A breath-noise recording of n samples, uniform in [-32, 31], in two parts (the onset
// before loop_start and the loop after it) each of zero mean, as a recording whose
// microphone passes no DC: the sum of each part is brought to 0 by steps of one on
// samples spread over it.
std::vector<int8_t> breath_noise(int n, int loop_start, uint32_t seed)
{
    std::vector<int8_t> s(static_cast<size_t>(n));
    for (int8_t& x : s) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<int8_t>(static_cast<int>(seed >> 24) / 4 - 32);
    }
    const int parts[2][2] = {{0, loop_start}, {loop_start, n}};
    for (const auto& p : parts) {
        int sum = 0;
        for (int i = p[0]; i < p[1]; ++i)
            sum += s[static_cast<size_t>(i)];
        const int len = p[1] - p[0];
        for (int k = 0; sum != 0 && len > 0; ++k) {
            int8_t& x = s[static_cast<size_t>(p[0] + (k * 97) % len)];
            const int step = sum > 0 ? -1 : 1;
            if (x + step < -32 || x + step > 31)
                continue;
            x = static_cast<int8_t>(x + step);
            sum += step;
        }
    }
    return s;
}

}  // namespace

std::unique_ptr<CInstrOld> build_synthetic_old_instrument(const SynthOldInstrumentSpec& spec)
{
    const OldSound& sound = sound_of(spec);
    auto instr = std::make_unique<CInstrOld>();
    instr->set_version(3.0f);
    instr->hop = 256;
    instr->log2_hop = 8;
    instr->rate = 44100.0;
    instr->family = spec.family;
    instr->noise_mode = 2;
    // How far each frame's upper bands lie below the held spectrum, in dB per band: an
    // attack opens from a darker sound.
    std::vector<float> darker;
    for (int n = 0; n < 4; ++n) {
        int32_t f = static_cast<int32_t>(instr->pitch_track.size());
        const int note = spec.notes[n];
        const int prev = n > 0 ? spec.notes[n - 1] : note - 12;
        const int next = n + 1 < 4 ? spec.notes[n + 1] : spec.notes[0];
        const int32_t attack_ix = static_cast<int32_t>(instr->note_descs.size());
        // The attack: a new note after a pause, with its transient, breath noise and
        // extension filters; it may splice into its articulated attack. Its first frame
        // sounds with the transient.
        auto attack = descriptor(sound, f, kNoteFrames, 2, note, note - prev, 100);
        attack->splice_frame = f + kNoteFrames / 2;
        attack->splice_frames = {f + kNoteFrames / 2};
        attack->splice_descs = {attack_ix + 1};
        attack->has_transient = 1;
        attack->transient_ix = n;
        add_extension(*attack, sound);
        instr->note_descs.push_back(std::move(attack));
        push_attack_frames(*instr, sound);
        for (int i = 0; i < sound.attack_frames; ++i)
            darker.push_back(1.5f * static_cast<float>(sound.attack_frames - i) / static_cast<float>(sound.attack_frames));
        push_frames(*instr, sound, kNoteFrames - sound.attack_frames, kHeldLevelDb, true);
        f += kNoteFrames;
        // The articulated attack: the same note tongued after a short pause.
        auto artic = descriptor(sound, f, kArticFrames, 14, note, note - prev, 8);
        artic->splice_frames = {f + kArticFrames / 2};
        artic->splice_descs = {attack_ix};
        instr->note_descs.push_back(std::move(artic));
        push_frames(*instr, sound, kArticFrames, kHeldLevelDb - 0.5f, true);
        f += kArticFrames;
        // The repeat: the same pitch again after a short gap.
        auto repeat = descriptor(sound, f, kRepeatFrames, kRepeatTypes[n], note, 0, 5);
        repeat->splice_frames = {f + kRepeatFrames / 2};
        repeat->splice_descs = {attack_ix};
        instr->note_descs.push_back(std::move(repeat));
        push_frames(*instr, sound, kRepeatFrames, kHeldLevelDb - 0.5f, true);
        f += kRepeatFrames;
        // The slur a whole tone up and the leap (or, from the last note, the slur
        // down) to the next recorded note, each after its transition frames.
        const int targets[2] = {note + 2, next};
        for (int target : targets) {
            const int step = target - note;
            push_frames(*instr, sound, kGlideFrames, kHeldLevelDb - 0.5f, false);
            f += kGlideFrames;
            auto slur = descriptor(sound, f, kSlurFrames, std::abs(step) > 5 && step > 0 ? 8 : 1, target, step, 0);
            slur->glide_frame = f - kGlideFrames;
            // A slur goes on at the phrase's level: no attack envelope.
            slur->env_db = 0.0f;
            slur->env_frames = 0;
            instr->note_descs.push_back(std::move(slur));
            push_frames(*instr, sound, kSlurFrames, kHeldLevelDb, true);
            f += kSlurFrames;
        }
        darker.resize(instr->pitch_track.size(), 0.0f);
        auto tr = std::make_unique<CTransientDesc>();
        tr->samples = attack_transient(sound, 0x2545f491u * static_cast<uint32_t>(n + 1) + static_cast<uint32_t>(note));
        tr->count = static_cast<int32_t>(tr->samples.size());
        instr->transients.push_back(std::move(tr));
        // Breath noise recorded with the attack, looping after its onset.
        auto noise = std::make_unique<CNoiseDesc>();
        noise->samples = breath_noise(kNoiseSamples, static_cast<int>(instr->hop * kNoiseLoopStartFrames),
                                      0x9e3779b9u * static_cast<uint32_t>(n + 1) + static_cast<uint32_t>(note));
        noise->loop_end = kNoiseSamples;
        noise->note = static_cast<int16_t>(note);
        noise->levels = {-30.0f};
        noise->loop_starts = {kNoiseLoopStartFrames};
        noise->desc_ix = attack_ix;
        instr->noises.push_back(std::move(noise));
    }
    instr->num_frames = static_cast<int32_t>(instr->pitch_track.size());
    // Band levels per frame in 1/256 dB: the instrument's held spectrum, darker in the
    // attack frames.
    instr->max_bands = kBands;
    instr->band_db.alloc_columns(kBands, instr->num_frames);
    for (int f = 0; f < instr->num_frames; ++f)
        for (int b = 0; b < kBands; ++b)
            instr->band_db.data()[static_cast<size_t>(f) * kBands + static_cast<size_t>(b)] = static_cast<int16_t>(
                std::lround(256.0f * (band_level(sound, b) - std::min(12.0f, darker[static_cast<size_t>(f)] * static_cast<float>(b)))));
    // The spectral model: small weights on inputs brought to about unit size (velocity,
    // level in dB, pitch, transition kind), a bias falling over the bands.
    instr->model_weights.alloc_columns(kBands, kInputs);
    for (size_t i = 0; i < instr->model_weights.size(); ++i)
        instr->model_weights.data()[i] = 0.1f * static_cast<float>(i % 7);
    instr->model_bias = ramp(kBands, 0.0f, -0.5f);
    instr->model_gain.assign(kBands, 1.0f);
    instr->model_offset.assign(kBands, 0.0f);
    instr->input_scale = {1.0f / 127.0f, 1.0f / 40.0f, 1.0f / 127.0f, 1.0f};
    instr->input_offset = {0.5f, -0.5f, 0.5f, 0.0f};
    // Noise reference level (dB) by note: pairs of (level, note), flat over the range.
    instr->noise_ref_curve = {-12.0f, 0.0f, -12.0f, 127.0f};
    instr->noise_scale = 1.0f;
    // Velocity and channel level both run over 0 to 127.
    instr->value_lo = 0.0f;
    instr->value_hi = 127.0f;
    // Level by strength: a0 + a1 x note + a2 + (a3 - a2) x strength / c3, -36 to -6 dB,
    // the same at every note; the strength is the root of the mean square of the velocity and
    // level coordinates (c0 level, c1 cross term, c2 velocity, c3 the largest strength).
    instr->gain_map = {0.0f, 0.0f, -36.0f, -6.0f};
    instr->veb_coefs = {0.5f, 0.0f, 0.5f, 1.0f};
    // Transient level map (t0, t1 of the strength; t2, t3 the dB range), dominance and
    // kind weights of the transient level.
    instr->transient_map = {0.0f, 1.0f, -40.0f, 0.0f};
    instr->dominance.assign(kBands, 0.5f);
    instr->kind_weights.assign(5, 1.0f);
    instr->gain_db = kOldGainDb[&sound - kOldSounds];
    instr->transient_db = -6.0f;
    // The breath noise some 20 to 32 dB below the tone, as a player's breath is heard.
    instr->noise_db = sound.noise_db;
    instr->init_instr_runtime();
    return instr;
}

bool write_synthetic_old_instruments(const std::string& dir, std::string* err)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const SynthOldInstrumentSpec& spec : kSynthOldInstruments)
        if (!save_synthetic(*build_synthetic_old_instrument(spec), dir, spec.name, err))
            return false;
    return true;
}
