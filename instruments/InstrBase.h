#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instruments/Codebook.h"
#include "instruments/EMatrix.h"
#include "instruments/InstrRoot.h"
#include "instruments/NoteDescNew.h"
#include "instruments/SpecFrm.h"

// The content of an instrument file of version 3.1 or later, after the version and the
// family code. Fields named value_* are kept and written back unchanged.
struct CInstrFileData
{
    uint32_t value_6 = 0;
    uint32_t value_10 = 0;
    int32_t pow2_size = 0;
    int16_t log2_size = 0;
    uint64_t value_20 = 0;
    int16_t value_28 = 0;
    uint32_t value_30 = 0;
    uint32_t value_34 = 0;
    uint32_t value_38 = 0;
    uint32_t value_44 = 0;
    float level_db = 0.0f;
    int16_t value_52 = 0;
    uint32_t value_54[4] = {0, 0, 0, 0};
    int8_t range_note1 = 0;  // file offset 71
    int8_t range_note2 = 0;  // file offset 70
    uint32_t value_76 = 0;
    uint32_t value_72 = 0;

    int32_t usable_frm_count = 0;
    uint32_t block_403[3] = {0, 0, 0};  // files of 4.03 up to 4.1 only
    EMatrix<float> matrix0;             // files of 4.03 up to 4.1 only

    std::vector<std::unique_ptr<CNoteDescNew>> note_descs;
    std::vector<std::unique_ptr<CCodebook>> codebooks;
    std::vector<CSpecFrm> frames;
    std::vector<float> pitch_track;
    std::vector<float> float_arrays[4];
    EMatrix<float> matrix1;
    int16_t tail_value1 = 0;
    int16_t tail_value2 = 0;
    EMatrix<float> matrix2;

    // Stream positions of the codebook, descriptor and frame counts.
    int32_t codebook_pos = 0;
    int32_t note_desc_pos = 0;
    int32_t frame_pos = 0;
    uint32_t reserved_tail = 0;
};

// A new-format instrument: the whole file in memory, the runtime data derived from it
// and the velocity curve. Instantiated plainly for family codes without a note model;
// such an instrument is never asked to play.
class CInstrBase : public CInstr, public CInstrFileData
{
public:
    // Most descriptors a file may hold (the frame walk counts them in 16 bits).
    static constexpr int32_t kMaxNoteDescs = 32767;

    CInstrBase() {}
    ~CInstrBase() override {}

    bool save() override;
    bool write_on_stream(std::ostream& out) override;
    bool read_from_stream(std::istream& in) override;
    // Note exclusions: the block in the saved state, the text form, one exclusion.
    bool read_exclusions_from_stream(std::istream& in, CExclusionRecord& record) override;
    void apply_exclusions(const CExclusionRecord& record) override;
    void write_exclusions_on_stream(std::ostream& out) override;
    std::string get_note_exclude_str() override;
    void set_note_exclude_str(const std::string& text) override;
    void set_note_exclusion(short note, float value) override;
    float norm_velocity(signed char velocity) override;
    void init_instr_runtime() override;
    // The plain-text report of every note descriptor.
    std::string gen_instr_doc() override;
    void set_instr_family(short family) override { family_code = family; }
    // Rewrites the descriptor section of the instrument's file in place when a
    // descriptor changed; false when the records would not fill the section exactly or
    // the file could not be written.
    virtual bool save_note_descs();
    virtual void gen_note_attrib_doc(std::ostream&, const std::string&) {}

    // The codebook of frame j as the descriptors assign it; null when none.
    const CCodebook* frame_codebook(int32_t j) const;

    int16_t family_code = 0;

private:
    bool read_body(CIsrIn& in, CInstrFileData& d) const;
};

// Walks the frames in order and names each one's descriptor and codebook.
class CFrameCodebookWalk
{
public:
    CFrameCodebookWalk(const CInstrFileData& d, int32_t frame_count) : data(d), frames(frame_count) {}
    const CCodebook* next();

private:
    const CInstrFileData& data;
    int32_t frames;
    int32_t j = 0;
    int32_t a = -1;
    int64_t limit = 0;
};
