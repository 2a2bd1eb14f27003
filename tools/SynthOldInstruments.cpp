#include "tools/SynthOldInstruments.h"

#include <cmath>
#include <filesystem>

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
// Frames of one recorded note, of its repeat and of the transition to the next note.
constexpr int kNoteFrames = 120;
constexpr int kRepeatFrames = 40;
constexpr int kSlurFrames = 30;
constexpr int kSpanFrames = kNoteFrames + kRepeatFrames + kSlurFrames;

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
    for (int n = 0; n < 4; ++n) {
        const int base = n * kSpanFrames;
        const int prev = n > 0 ? spec.notes[n - 1] : spec.notes[0];
        const int32_t attack_ix = static_cast<int32_t>(instr->note_descs.size());
        // The attack: a new note after a pause.
        auto attack = descriptor(base, kNoteFrames, 2, spec.notes[n], spec.notes[n] - prev + (n == 0 ? 12 : 0), 100);
        attack->splice_frame = base + kNoteFrames / 2;
        attack->splice_frames = {base + kNoteFrames / 2};
        attack->splice_descs = {attack_ix + 1};
        attack->has_transient = 1;
        attack->transient_ix = n;
        instr->note_descs.push_back(std::move(attack));
        // The repeat: the same pitch again after a short gap.
        auto repeat = descriptor(base + kNoteFrames, kRepeatFrames, 11, spec.notes[n], 0, 5);
        repeat->splice_frames = {base + kNoteFrames + kRepeatFrames / 2};
        repeat->splice_descs = {attack_ix};
        instr->note_descs.push_back(std::move(repeat));
        // The slur into the next recorded note (the last note slurs down to the first).
        const int next = n + 1 < 4 ? spec.notes[n + 1] : spec.notes[0];
        auto slur = descriptor(base + kNoteFrames + kRepeatFrames, kSlurFrames, 1, next, next - spec.notes[n], 0);
        instr->note_descs.push_back(std::move(slur));
        for (int f = 0; f < kSpanFrames; ++f) {
            const bool in_slur = f >= kNoteFrames + kRepeatFrames;
            instr->pitch_track.push_back(static_cast<float>(in_slur ? next : spec.notes[n]));
            instr->level_track.push_back(f < 6 ? -40.0f + 5.0f * f : -12.0f);
            instr->gain_track.push_back(0.0f);
        }
        auto tr = std::make_unique<CTransientDesc>();
        tr->samples.resize(64);
        for (size_t i = 0; i < tr->samples.size(); ++i)
            tr->samples[i] = static_cast<int16_t>(2000.0 * std::sin(0.3 * static_cast<double>(i)) * std::exp(-0.05 * static_cast<double>(i)));
        tr->count = static_cast<int32_t>(tr->samples.size());
        instr->transients.push_back(std::move(tr));
    }
    // Band levels per frame: a falling spectrum, 1/256 dB.
    instr->max_bands = kBands;
    instr->band_db.alloc_columns(kBands, instr->num_frames);
    for (int f = 0; f < instr->num_frames; ++f)
        for (int b = 0; b < kBands; ++b)
            instr->band_db.data()[static_cast<size_t>(f) * kBands + static_cast<size_t>(b)] = static_cast<int16_t>(-256 * (6 + 2 * b));
    instr->model_weights.alloc_columns(kBands, kInputs);
    for (size_t i = 0; i < instr->model_weights.size(); ++i)
        instr->model_weights.data()[i] = 0.01f * static_cast<float>(i % 7);
    instr->model_bias = ramp(kBands, 0.0f, -0.5f);
    instr->model_gain.assign(kBands, 1.0f);
    instr->model_offset.assign(kBands, 0.0f);
    instr->input_scale.assign(kInputs, 1.0f);
    instr->input_offset.assign(kInputs, 0.0f);
    instr->noise_ref_curve = ramp(kBands, -30.0f, -60.0f);
    instr->noise_scale = 1.0f;
    instr->value_hi = 1.0f;
    instr->value_lo = 0.0f;
    instr->gain_map = ramp(128, -30.0f, 0.0f);
    instr->veb_coefs = {0.0f, 1.0f, 0.0f};
    instr->transient_map = ramp(128, -40.0f, -6.0f);
    instr->dominance.assign(kBands, 0.5f);
    instr->kind_weights.assign(5, 1.0f);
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
