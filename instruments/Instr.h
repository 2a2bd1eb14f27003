#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

#include "engine/TalQueue.h"

class CChannelNew;
class CVoiceNew;
struct CNoteOnEventNew;
struct CSimpleEvent;

// An instrument made from one instrument data file. One object serves every voice and
// channel that plays it; the process-wide registry owns it.
class CInstr
{
public:
    CInstr();
    virtual ~CInstr();

    // The format version of the instrument's data file. Below 3.0999 the old engine
    // plays the instrument, otherwise the new engine.
    virtual float get_version() { return version; }
    void set_version(float v) { version = v; }

    // Reads the file body that follows the version (and family code).
    virtual bool read_from_stream(FILE* file) = 0;
    // Prepares the runtime tables once the file is read.
    virtual void init_instr_runtime() {}

    void set_path(const std::string& p) { path = p; }
    void set_name(const std::string& n) { name = n; }
    const std::string& get_name() const { return name; }

    virtual void write_exclusions_on_stream(std::ostream& out);
    virtual void read_exclusions_from_stream(std::istream& in);
    virtual std::string gen_instr_doc() { return std::string(); }
    virtual std::string get_note_exclude_str() { return std::string(); }
    virtual void set_note_exclude_str(const std::string&) {}
    virtual void set_note_exclusion(int16_t /*note_ix*/, float /*value*/) {}

    std::string name;
    std::string path;
    float version;
};

// An instrument of the new engine (file version 3.1 and later): the note model that
// connects notes into phrases, chooses transitions and schedules voices.
class CInstrNew : public CInstr
{
public:
    bool read_from_stream(FILE* file) override;

    virtual void connect(CChannelNew* channel, CTalQueue<CNoteOnEventNew*>::iterator it);
    virtual void transition_select(CChannelNew* channel, CNoteOnEventNew* note,
                                   CTalQueue<CNoteOnEventNew*>::iterator it);
    virtual void schedule_voices(CChannelNew* channel, CNoteOnEventNew* note);
    virtual void process_note_off(CChannelNew* channel, CNoteOnEventNew* note, CSimpleEvent* note_off);
    // Takes a block from the voice pool and constructs the family's voice in it; null
    // when the pool gives no block or the instrument has no voice family.
    virtual CVoiceNew* get_voice();
    // Ends the voice and returns its block to the voice pool.
    virtual void free_voice(CVoiceNew* voice);
    virtual void T_frm_reached(CVoiceNew* voice);
    virtual void note_resp_update(CVoiceNew* voice);
};

// Which engine plays an instrument: files of version 3.1 and later (3.0999 or above)
// the new engine, older files the old engine; no instrument, neither.
inline bool plays_in_new_engine(CInstr* instr)
{
    return instr && instr->get_version() >= 3.0999f;
}
inline bool plays_in_old_engine(CInstr* instr)
{
    return instr && instr->get_version() < 3.0999f;
}

// Destroys a new-engine voice and returns its block to the voice pool, once: a block
// that is not handed out is refused before its contents are touched.
void destroy_voice_new(CVoiceNew* voice);
