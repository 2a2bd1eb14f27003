#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

class CSynthCore;
struct CExclusionRecord;

// An instrument made from one instrument data file. One object serves every voice and
// channel that plays it; the process-wide registry owns it. Only the loader creates
// instruments: CInstrBase and its note-model families for files of version 3.1 and
// later, CInstrOld for older files.
class CInstr
{
public:
    CInstr();
    virtual ~CInstr();

    // Reads the instrument again from its own path (class and family stay).
    virtual void reload_from_isr_file(CSynthCore* core);
    // Writes the instrument's file at its path; false when it was not written whole.
    virtual bool save() = 0;
    // Writes the whole file from the version on; false when the stream failed or the
    // data cannot be coded.
    virtual bool write_on_stream(std::ostream& out) = 0;
    // Reads the file body that follows the version (and family code). On failure the
    // instrument keeps what it held before and `read_error` tells why.
    virtual bool read_from_stream(std::istream& in) = 0;
    // Note exclusions in the saved state: reading takes one block into a record without
    // changing the instrument (false when the text is damaged); applying a record that
    // was read whole replaces the instrument's exclusions.
    virtual bool read_exclusions_from_stream(std::istream& in, CExclusionRecord& record) = 0;
    virtual void apply_exclusions(const CExclusionRecord& record) = 0;
    virtual void write_exclusions_on_stream(std::ostream& out) = 0;
    // The velocity curve: 0..127 to 0..1.
    virtual float norm_velocity(signed char velocity) = 0;
    // Prepares the runtime data once the file is read.
    virtual void init_instr_runtime() = 0;
    virtual void set_path(std::string p) { path = std::move(p); }
    virtual std::string get_path() { return path; }
    virtual std::string gen_instr_doc() = 0;
    virtual void set_note_exclude_str(const std::string&) {}
    virtual std::string get_note_exclude_str() { return std::string(); }
    virtual void set_note_exclusion(short /*note*/, float /*value*/) {}
    virtual void set_version(float v) { version = v; }
    virtual void set_instr_family(short family) = 0;
    // The format version of the instrument's data file. Below 3.0999 the old engine
    // plays the instrument, otherwise the new engine.
    virtual float get_version() { return version; }

    // Writes the whole file (write_on_stream) at the instrument's path; false when it
    // was not written whole.
    bool write_file();

    void set_name(const std::string& n) { name = n; }
    const std::string& get_name() const { return name; }

    std::string path;
    std::string name;
    float version;
    // Why the last read failed (empty after a good read).
    std::string read_error;
};

// Which engine plays an instrument: files of version 3.1 and later (3.0999 or above)
// the new engine, when the instrument has a note model; older files the old engine;
// no instrument, or a new-format instrument without a note model, neither.
bool plays_in_new_engine(CInstr* instr);
// The velocity curve of every instrument: 0..127 to 0..1, steeper for brass (family 3).
float family_velocity_curve(int family, signed char velocity);
bool plays_in_old_engine(CInstr* instr);

class CVoiceNew;
// Destroys a new-engine voice and returns its block to the voice pool, once: a block
// that is not handed out is refused before its contents are touched.
void destroy_voice_new(CVoiceNew* voice);
