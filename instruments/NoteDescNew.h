#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instruments/IsrStream.h"

// One recorded note of a new-format instrument: its frames, attack, sustain, loop and
// release, its recorded pitch, codebooks and attributes. Fields named value_* are kept
// from the file and written back unchanged.
class CNoteDescNew
{
public:
    CNoteDescNew();
    virtual ~CNoteDescNew() {}

    // Reads one descriptor record of a file of the given version, converting records
    // before 4.3 to the current fields.
    bool read_from_stream(CIsrIn& in, float version);
    // Writes the record for a version of 4.3 or later.
    void write_on_stream(CIsrOut& out, float version) const;

    int32_t first_frm = 0;
    int32_t type = 0;
    float start_secs = 0.0f;
    float wav_start_secs = 0.0f;
    int32_t block_start_frm = 0;
    int32_t frm_mark_b = 0;
    int32_t frm_mark_c = 0;
    uint32_t value_d = 0;
    uint32_t value_e = 0;
    int32_t attack_end_frm = 0;
    uint32_t value_f = 0;
    int32_t last_sus_frm = 0;
    int32_t release_frm = 0;
    float release_secs = 0.0f;
    uint32_t value_g = 0;
    int32_t sound_kind = 0;
    int32_t last_frm = 0;
    std::vector<float> brass_params;
    std::vector<int16_t> linked_descs;
    int32_t loop_start_frm = -1;
    int32_t loop_end_frm = -1;
    int16_t note = 0;
    float pitch = 0.0f;
    float f0 = 0.0f;
    int16_t slur_interval = 0;  // value H
    float level_value = 0.0f;
    float pitch_offset = 0.0f;
    int16_t disabled = 0;
    float note_length_secs = 0.0f;
    float note_separation_secs = 0.0f;
    uint8_t variant = 0;
    uint8_t changed = 0;
    int16_t sustain_cb = -1;
    int16_t attack_cb = -1;
    int16_t release_cb = -1;
    int32_t attributes = 0;
    uint32_t value_j = 0;
    int16_t ref_note_ix = -1;
    int16_t value_k = -1;
    int16_t value_l = 0;
    std::vector<int32_t> loop_points;
    std::vector<float> block_512;  // 4.03 records only
    std::vector<int16_t> short_list_m;
    int16_t value_n[4] = {-1, -1, -1, -1};
    float value_p = 1.0f;
    int16_t value_q = -1;
    std::vector<float> float_pairs_r;  // 2 x the number of pairs
    std::vector<float> level_track;
    int16_t wav_note_ix = 0;
    std::string wav_path;
    std::string attrib_text;
    uint32_t value_s1 = 0;
    uint32_t value_s2 = 0;
    float value_t = 0.0f;
    float level_data_value = 1.0f;
    int16_t level_data_flag = 0;
    int16_t level_data_second = 0;
    std::vector<int16_t> level_data_list;
    std::vector<float> exclusions;  // set through the engine, not part of the record
};
