#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instruments/EMatrix.h"
#include "instruments/IsrStream.h"

// The records of an old-layout instrument file. Each reads itself from the file and
// writes itself back field for field; reserved fields are held raw and written back
// unchanged. A read that fails leaves the stream failed with its reason.

// One note descriptor: where an analysed note lies in the recording and how it may
// be connected.
struct CNoteDescOld
{
    bool read_from_stream(CIsrIn& in);
    void write_on_stream(CIsrOut& out) const;

    int32_t body_frame = 0;
    int32_t type = 0;
    int32_t last_frame = -1;
    int32_t glide_frame = 0;
    int32_t transient_frame = 0;
    float rec_level = 0.0f;
    std::vector<int32_t> first_list;
    int32_t splice_frame = INT32_MIN;
    int16_t pitch = 0;
    int16_t rec_interval = 0;
    std::vector<int32_t> splice_frames;
    std::vector<int32_t> splice_descs;
    int32_t length = 0;
    int32_t gap_frames = 0;
    int32_t transient_ix = 0;
    int16_t has_transient = 0;
    int16_t velocity = 0;
    // Always 24 values (1/256 dB).
    std::vector<int16_t> band_offsets = std::vector<int16_t>(kBands, 0);
    int16_t skip = 0;
    float transient_db = 0.0f;
    float noise_db = 0.0f;
    float release_tilt_lo = 0.0f;
    float release_tilt_hi = 0.0f;
    int16_t articulation = 1;
    int16_t special = 0;
    float env_db = 0.0f;
    int32_t env_frames = 0;
    float smooth_decay = 0.0f;
    float mod_factor = 0.0f;
    int8_t max_note = 127;
    int8_t min_note = 0;
    int8_t max_vel = 127;
    int8_t min_vel = 0;
    int16_t can_extend = 0;
    float ext_noise = 0.0f;
    int32_t ext_frame = INT32_MIN;
    // One code per band: -1 no band filter, 0 filter with noise, others without.
    std::vector<int16_t> band_codes;
    // The band-filter pair; the file repeats it for every band code other than -1.
    EMatrix<float> band_coefs;
    std::vector<float> band_noise;
    int16_t pitch_code = -1;
    std::vector<float> pitch_coefs;
    float pitch_noise = 0.0f;
    int16_t level_code = -1;
    std::vector<float> level_coefs;
    float level_noise = 0.0f;
    std::string name;

    // Run time.
    float length_score = 0.0f;
    float gap_score = 0.0f;

    static constexpr int kBands = 24;

    // Reserved fields in file order: 4-byte ones raw, 2-byte ones, a float list, an
    // int16 matrix and two int32 lists.
    uint32_t reserved32[13] = {};
    int16_t reserved16[3] = {};
    std::vector<float> reserved_floats;
    EMatrix<int16_t> reserved_matrix;
    std::vector<int32_t> reserved_lists[2];
};

// A recorded attack transient.
struct CTransientDesc
{
    bool read_from_stream(CIsrIn& in);
    void write_on_stream(CIsrOut& out) const;

    // Zero-padded to a multiple of 4; count is their number.
    std::vector<int16_t> samples;
    int32_t count = 0;
    std::string name;

    uint32_t reserved32[3] = {};
    int16_t reserved16[4] = {};
};

// A recorded breath-noise loop.
struct CNoiseDesc
{
    bool read_from_stream(CIsrIn& in);
    void write_on_stream(CIsrOut& out) const;

    // The samples a voice plays, [0, end), and the loop within them, [start, end): the
    // stored loop start (in analysis hops of hop samples) when it lies inside the
    // recording, else 0, so that a loop that is empty, inverted or outside the
    // recording loops the whole recording instead of holding one sample. end is 0 when
    // the record has no samples to play.
    struct PlayLoop
    {
        uint32_t start = 0, end = 0;
    };
    PlayLoop play_loop(int32_t hop) const;

    // A multiple of 4 samples; loop_end is their number.
    std::vector<int8_t> samples;
    int32_t loop_end = 0;
    int16_t note = 0;
    // The first value is the noise level.
    std::vector<float> levels;
    // The first value is the loop start in analysis frames.
    std::vector<int32_t> loop_starts;
    int32_t desc_ix = 0;

    std::vector<float> reserved_floats;
    uint32_t reserved32[2] = {};
};

// Counted lists and names of the old layout. A count of 0 or less is an empty list;
// a count beyond the data left fails the stream before anything is allocated.
bool read_old_list(CIsrIn& in, std::vector<float>& list, const char* what);
bool read_old_list(CIsrIn& in, std::vector<int32_t>& list, const char* what);
bool read_old_list(CIsrIn& in, std::vector<int16_t>& list, const char* what);
void write_old_list(CIsrOut& out, const std::vector<float>& list);
void write_old_list(CIsrOut& out, const std::vector<int32_t>& list);
void write_old_list(CIsrOut& out, const std::vector<int16_t>& list);
// A name: a length, then that many characters; 0 is no name, a negative length fails.
bool read_old_name(CIsrIn& in, std::string& name);
void write_old_name(CIsrOut& out, const std::string& name);
