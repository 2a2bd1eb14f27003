#pragma once

// Synthetic instruments (the horn among them) as the loader makes them, in the
// registry of instruments for the life of the object.
#include <memory>

#include "engine/SynthCore.h"
#include "instruments/InstrBrass.h"
#include "synthetic/SynthInstruments.h"

// A synthetic instrument (row spec of the synthetic set) as the loader makes it, in the
// registry of instruments for the life of the object.
template <class T>
struct RegisteredSynthetic
{
    std::unique_ptr<T> instr = std::make_unique<T>();
    size_t before = CSynthCore::_instrs.size();
    explicit RegisteredSynthetic(int spec)
    {
        std::unique_ptr<CInstrBase> built = build_synthetic_instrument(kSynthInstruments[spec]);
        static_cast<CInstrFileData&>(*instr) = std::move(static_cast<CInstrFileData&>(*built));
        instr->set_version(built->get_version());
        instr->set_name(kSynthInstruments[spec].name);
        instr->init_instr_runtime();
        CSynthCore::_instrs.push_back(instr.get());
    }
    ~RegisteredSynthetic() { CSynthCore::_instrs.resize(before); }
    RegisteredSynthetic(const RegisteredSynthetic&) = delete;
    RegisteredSynthetic& operator=(const RegisteredSynthetic&) = delete;
};

// The synthetic horn ("hornb", a brass family).
struct RegisteredHorn : RegisteredSynthetic<CInstrBrass>
{
    RegisteredHorn() : RegisteredSynthetic<CInstrBrass>(0) {}
};
