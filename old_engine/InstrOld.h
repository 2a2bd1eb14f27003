#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instruments/EMatrix.h"
#include "instruments/InstrRoot.h"
#include "old_engine/OldFileRecords.h"

// What an old-layout instrument file holds after its version, in file order of the
// header and trailer. Reserved values are held and written back unchanged.
struct COldInstrBody
{
    // Header.
    int32_t head_reserved = 0;
    int32_t hop = 256;
    int16_t log2_hop = 8;
    double rate = 44100.0;
    int32_t num_frames = 0;
    // Per analysis frame.
    std::vector<float> pitch_track;
    std::vector<float> level_track;
    std::vector<float> gain_track;
    std::vector<float> reserved_tracks[3];

    std::vector<std::unique_ptr<CNoteDescOld>> note_descs;
    std::vector<std::unique_ptr<CTransientDesc>> transients;
    std::vector<std::unique_ptr<CNoiseDesc>> noises;

    // Trailer.
    int32_t noise_mode = 0;
    EMatrix<int16_t> band_db;
    int32_t max_bands = 0;
    EMatrix<float> model_weights;
    std::vector<float> model_bias;
    std::vector<float> model_gain;
    std::vector<float> model_offset;
    std::vector<float> input_scale;
    std::vector<float> input_offset;
    std::vector<float> noise_ref_curve;
    float noise_scale = 0.0f;
    float value_hi = 0.0f;
    float value_lo = 0.0f;
    std::vector<float> gain_map;
    std::vector<float> veb_coefs;
    std::vector<float> transient_map;
    std::vector<float> dominance;
    std::vector<float> kind_weights;
    int16_t patch = 0;
    float gain_db = 0.0f;
    float transient_db = 0.0f;
    float noise_db = 0.0f;
    int16_t family = 0;
    int32_t trailer_reserved32[3] = {};
    int16_t trailer_reserved16 = 0;

    // Reads everything after the version. A hop or a rate of zero or less (or no
    // number) is refused: frame times derive from them.
    bool read(CIsrIn& in);
    void write(CIsrOut& out) const;
};

// An instrument of a file before version 3.1, played by the old engine. Holds data
// only; the channel's old half and the old voices read it.
class CInstrOld : public CInstr, public COldInstrBody
{
public:
    // Writes the whole file at the instrument's path; false when it was not written whole.
    bool save() override;
    bool write_on_stream(std::ostream& out) override;
    // Reads the body after the version; on failure nothing changes.
    bool read_from_stream(std::istream& in) override;
    // Old instruments keep no note exclusions.
    bool read_exclusions_from_stream(std::istream&, CExclusionRecord&) override { return true; }
    void apply_exclusions(const CExclusionRecord&) override {}
    void write_exclusions_on_stream(std::ostream&) override {}
    float norm_velocity(signed char velocity) override;
    void init_instr_runtime() override;
    std::string gen_instr_doc() override { return std::string(); }
    void set_instr_family(short f) override { family = f; }
    virtual int get_patch() { return patch; }

    // Run time, derived by init_instr_runtime.
    double frame_rate = 0.0;
    double frame_period = 0.0;
    int8_t min_note = 127;
    int8_t max_note = 0;
    uint8_t has_slur = 0;
    uint8_t has_attack = 0;
    uint8_t has_articulated = 0;
    uint8_t has_leap = 0;
    uint8_t many_repeats = 0;
    // Analysis frames in 0.2 s.
    int32_t frames_02 = 0;

    // Repeat descriptors from this many on mark an instrument rich in repeats.
    static constexpr int kManyRepeats = 20;
};
