#include "tools/SynthOldInstruments.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "old_engine/InstrOld.h"
#include "tools/SynthInstruments.h"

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
constexpr int kSpanFrames = kNoteFrames + kArticFrames + kRepeatFrames + 2 * (kGlideFrames + kSlurFrames);
// The breath-noise recording of each attack: its onset, then the loop to its end, both
// within the recording.
constexpr int kNoiseSamples = 4096;
constexpr int32_t kNoiseLoopStartFrames = 2;
// Types of the repeat recordings, one per recorded note: the attack types besides 2.
constexpr int32_t kRepeatTypes[4] = {9, 11, 12, 11};

std::unique_ptr<CNoteDescOld> descriptor(int32_t body, int32_t length, int32_t type, int pitch, int interval, int32_t gap)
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
    d->env_db = -40.0f;
    d->env_frames = 8;
    d->smooth_decay = 0.9f;
    d->mod_factor = 1.0f;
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

// Extension filters of a recorded note: two bands filtered (one with noise), the pitch
// and the level, so that the note may be held beyond its recording.
void add_extension(CNoteDescOld& d)
{
    d.can_extend = 1;
    d.ext_frame = d.body_frame + d.length - 10;
    d.ext_noise = 0.05f;
    d.band_codes[2] = 0;
    d.band_codes[5] = 1;
    d.band_coefs.alloc_columns(2, 3);
    const float coefs[6] = {1.0f, -0.5f, 0.1f, 0.8f, -0.2f, 0.05f};
    for (size_t i = 0; i < 6; ++i)
        d.band_coefs.data()[i] = coefs[i];
    d.band_noise = {0.02f, 0.01f};
    d.pitch_code = 1;
    d.pitch_coefs = {0.9f, -0.1f};
    d.pitch_noise = 0.01f;
    d.level_code = 1;
    d.level_coefs = {0.95f, -0.05f};
    d.level_noise = 0.02f;
}

// Recorded loudness of every frame in dB, on the scale of the gain map below.
constexpr float kRecordedGainDb = -12.0f;
// A gentle vibrato of the recorded notes: its depth in semitones and its period in frames
// (about 5 Hz at the instruments' frame rate).
constexpr float kVibratoDepth = 0.05f;
constexpr int kVibratoFrames = 34;

// Adds frames at one level. The pitch track holds the recorded pitch's deviation from
// the note in semitones: a gentle vibrato in the held note frames, none in the
// transition frames (the voice glides between the notes itself).
void push_frames(CInstrOld& instr, int frames, float level, bool vibrato)
{
    for (int f = 0; f < frames; ++f) {
        const double phase = 2.0 * 3.14159265358979 * static_cast<double>(instr.pitch_track.size() % kVibratoFrames) / kVibratoFrames;
        instr.pitch_track.push_back(vibrato ? kVibratoDepth * static_cast<float>(std::sin(phase)) : 0.0f);
        instr.level_track.push_back(level);
        instr.gain_track.push_back(kRecordedGainDb);
    }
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
    auto instr = std::make_unique<CInstrOld>();
    instr->set_version(3.0f);
    instr->hop = 256;
    instr->log2_hop = 8;
    instr->rate = 44100.0;
    instr->family = spec.family;
    instr->num_frames = 4 * kSpanFrames;
    instr->noise_mode = 2;
    for (int n = 0; n < 4; ++n) {
        int32_t f = n * kSpanFrames;
        const int note = spec.notes[n];
        const int prev = n > 0 ? spec.notes[n - 1] : note - 12;
        const int next = n + 1 < 4 ? spec.notes[n + 1] : spec.notes[0];
        const int32_t attack_ix = static_cast<int32_t>(instr->note_descs.size());
        // The attack: a new note after a pause, with its transient, breath noise and
        // extension filters; it may splice into its articulated attack.
        auto attack = descriptor(f, kNoteFrames, 2, note, note - prev, 100);
        attack->splice_frame = f + kNoteFrames / 2;
        attack->splice_frames = {f + kNoteFrames / 2};
        attack->splice_descs = {attack_ix + 1};
        attack->has_transient = 1;
        attack->transient_ix = n;
        add_extension(*attack);
        instr->note_descs.push_back(std::move(attack));
        push_frames(*instr, 6, -40.0f, false);
        push_frames(*instr, kNoteFrames - 6, -12.0f, true);
        f += kNoteFrames;
        // The articulated attack: the same note tongued after a short pause.
        auto artic = descriptor(f, kArticFrames, 14, note, note - prev, 8);
        artic->splice_frames = {f + kArticFrames / 2};
        artic->splice_descs = {attack_ix};
        instr->note_descs.push_back(std::move(artic));
        push_frames(*instr, kArticFrames, -14.0f, true);
        f += kArticFrames;
        // The repeat: the same pitch again after a short gap.
        auto repeat = descriptor(f, kRepeatFrames, kRepeatTypes[n], note, 0, 5);
        repeat->splice_frames = {f + kRepeatFrames / 2};
        repeat->splice_descs = {attack_ix};
        instr->note_descs.push_back(std::move(repeat));
        push_frames(*instr, kRepeatFrames, -13.0f, true);
        f += kRepeatFrames;
        // The slur a whole tone up and the leap (or, from the last note, the slur
        // down) to the next recorded note, each after its transition frames.
        const int targets[2] = {note + 2, next};
        for (int target : targets) {
            const int step = target - note;
            push_frames(*instr, kGlideFrames, -13.0f, false);
            f += kGlideFrames;
            auto slur = descriptor(f, kSlurFrames, std::abs(step) > 5 && step > 0 ? 8 : 1, target, step, 0);
            slur->glide_frame = f - kGlideFrames;
            instr->note_descs.push_back(std::move(slur));
            push_frames(*instr, kSlurFrames, -12.0f, true);
            f += kSlurFrames;
        }
        auto tr = std::make_unique<CTransientDesc>();
        tr->samples.resize(64);
        for (size_t i = 0; i < tr->samples.size(); ++i)
            tr->samples[i] = static_cast<int16_t>(2000.0 * std::sin(0.3 * static_cast<double>(i)) * std::exp(-0.05 * static_cast<double>(i)));
        tr->count = static_cast<int32_t>(tr->samples.size());
        instr->transients.push_back(std::move(tr));
        // Breath noise recorded with the attack, looping after its onset.
        auto noise = std::make_unique<CNoiseDesc>();
        noise->samples = breath_noise(kNoiseSamples, static_cast<int>(instr->hop * kNoiseLoopStartFrames),
                                      0x9e3779b9u * static_cast<uint32_t>(n + 1));
        noise->loop_end = kNoiseSamples;
        noise->note = static_cast<int16_t>(note);
        noise->levels = {-30.0f};
        noise->loop_starts = {kNoiseLoopStartFrames};
        noise->desc_ix = attack_ix;
        instr->noises.push_back(std::move(noise));
    }
    // Band levels per frame: a falling spectrum, 1/256 dB.
    instr->max_bands = kBands;
    instr->band_db.alloc_columns(kBands, instr->num_frames);
    for (int f = 0; f < instr->num_frames; ++f)
        for (int b = 0; b < kBands; ++b)
            instr->band_db.data()[static_cast<size_t>(f) * kBands + static_cast<size_t>(b)] = static_cast<int16_t>(-256 * (6 + 2 * b));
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
    instr->gain_db = 0.0f;
    instr->transient_db = -6.0f;
    // The breath noise some 28 dB below the tone, as a player's breath is heard.
    instr->noise_db = -40.0f;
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
