#pragma once

#include "instruments/InstrRoot.h"

// An instrument of a file before version 3.1, played by the old engine. So far only
// recognised: its body is not read yet and it holds no data.
class CInstrOld : public CInstr
{
public:
    bool save() override;
    bool write_on_stream(std::ostream& out) override;
    // Leaves the body unread and succeeds.
    bool read_from_stream(std::istream& in) override;
    bool read_exclusions_from_stream(std::istream&, CExclusionRecord&) override { return true; }
    void apply_exclusions(const CExclusionRecord&) override {}
    void write_exclusions_on_stream(std::ostream&) override {}
    float norm_velocity(signed char velocity) override;
    void init_instr_runtime() override {}
    std::string gen_instr_doc() override { return std::string(); }
    void set_instr_family(short) override {}
    virtual void get_patch() {}
};
