#pragma once

#include "instruments/InstrNew.h"

// What the string articulations share.
class CInstrAltStrings : public CInstrDefault
{
};

// Pizzicato (family code 2).
class CInstrPizz : public CInstrAltStrings
{
public:
    void init_instr_runtime() override;
};

// Tremolo (family code 6).
class CInstrTrem : public CInstrAltStrings
{
public:
    void init_instr_runtime() override;
};

// Harmonics (family code 7).
class CInstrHarm : public CInstrAltStrings
{
public:
    void init_instr_runtime() override;
};

// Sul ponticello (family code 8).
class CInstrSulpont : public CInstrAltStrings
{
public:
    void init_instr_runtime() override;
};
