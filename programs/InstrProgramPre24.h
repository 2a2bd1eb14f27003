#pragma once

#include <cstdint>
#include <string>

// A program record older than version 2.4: a name, one instrument, a patch and bank and
// up to 31 values. Read by the program-stream reader and converted into a program with
// one playing mode.
class CInstrProgramPre24
{
public:
    static constexpr int kNumParams = 31;

    CInstrProgramPre24();
    virtual ~CInstrProgramPre24() {}

    float version;
    std::string name;
    std::string instr_name;
    int8_t patch;
    int16_t bank;
    float values[kNumParams];

    static std::string _params_name[kNumParams];
    static std::string _params_label[kNumParams];
    static float _params_default[kNumParams];
};
