#pragma once

// The synthetic horn as the loader makes it (a brass family), in the registry of
// instruments for the life of the object.
#include <memory>

#include "engine/SynthCore.h"
#include "instruments/InstrBrass.h"
#include "tools/SynthInstruments.h"

struct RegisteredHorn
{
    std::unique_ptr<CInstrBrass> horn = std::make_unique<CInstrBrass>();
    size_t before = CSynthCore::_instrs.size();
    RegisteredHorn()
    {
        std::unique_ptr<CInstrBase> built = build_synthetic_instrument(kSynthInstruments[0]);
        static_cast<CInstrFileData&>(*horn) = std::move(static_cast<CInstrFileData&>(*built));
        horn->set_version(built->get_version());
        horn->set_name("hornb");
        horn->init_instr_runtime();
        CSynthCore::_instrs.push_back(horn.get());
    }
    ~RegisteredHorn() { CSynthCore::_instrs.resize(before); }
    RegisteredHorn(const RegisteredHorn&) = delete;
    RegisteredHorn& operator=(const RegisteredHorn&) = delete;
};
