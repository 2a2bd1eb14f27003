#pragma once

#include <string>

// The values of a program record older than version 2.4, read from old program
// streams: their names, unit labels and defaults.
class CInstrProgramPre24
{
public:
    static constexpr int kNumParams = 31;

    static std::string _params_name[kNumParams];
    static std::string _params_label[kNumParams];
    static float _params_default[kNumParams];
};
