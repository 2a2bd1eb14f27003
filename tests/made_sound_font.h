#pragma once

// A SoundFont 2 made in memory: one preset (0 in bank 0) of one instrument of one looped
// sample, every chunk in the layout's order with its terminal records. `instrument` is
// the instrument the preset's zone names (0 the one there is; any other is a reference
// the layout check leaves to the synthesiser's loader).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace made_sound_font {

// v in `bytes` bytes, lowest first (zeros beyond its four).
inline void put(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(i < 4 ? (v >> (8 * i)) & 0xff : 0);
}

inline std::string chunk(const std::string& id, const std::string& data)
{
    std::string s = id;
    put(s, static_cast<uint32_t>(data.size()), 4);
    s += data;
    if (data.size() % 2 != 0)
        s += '\0';
    return s;
}

inline std::string name20(const std::string& n)
{
    std::string s = n;
    s.resize(20, '\0');
    return s;
}

inline std::string sound_font(int instrument = 0)
{
    const int n = 480;
    std::string smpl;
    for (int i = 0; i < n; ++i)
        put(smpl, static_cast<uint32_t>(static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * i / 120.0))), 2);
    smpl += std::string(92, '\0');  // the 46 silent samples after every sample
    std::string ifil;
    put(ifil, 2, 2);
    put(ifil, 1, 2);
    const std::string info = "INFO" + chunk("ifil", ifil) + chunk("isng", std::string("EMU8000\0", 8)) +
                             chunk("INAM", std::string("Made\0\0", 6));
    std::string phdr = name20("Made"), pbag, pgen, inst = name20("Inst"), ibag, igen, shdr = name20("Smp");
    for (uint32_t v : {0u, 0u, 0u})
        put(phdr, v, 2);  // preset, bank, first zone
    put(phdr, 0, 12);
    phdr += name20("EOP");
    for (uint32_t v : {0u, 0u, 1u})
        put(phdr, v, 2);
    put(phdr, 0, 12);
    for (uint32_t v : {0u, 0u, 1u, 0u})
        put(pbag, v, 2);  // zone 0: generator 0, modulator 0; the terminal zone
    for (uint32_t v : {41u, static_cast<uint32_t>(instrument), 0u, 0u})
        put(pgen, v, 2);  // instrument, then the terminal generator
    put(inst, 0, 2);
    inst += name20("EOI");
    put(inst, 1, 2);
    for (uint32_t v : {0u, 0u, 2u, 0u})
        put(ibag, v, 2);
    for (uint32_t v : {54u, 1u, 53u, 0u, 0u, 0u})
        put(igen, v, 2);  // looped, sample 0, then the terminal generator
    for (uint32_t v : {0u, static_cast<uint32_t>(n), 8u, static_cast<uint32_t>(n - 8), 48000u})
        put(shdr, v, 4);
    put(shdr, 69, 1);  // its pitch: 400 Hz at 48 kHz lies near note 67
    put(shdr, 0, 1);
    put(shdr, 0, 2);
    put(shdr, 1, 2);  // mono
    shdr += name20("EOS") + std::string(26, '\0');
    const std::string pdta = "pdta" + chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", std::string(10, '\0')) +
                             chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag) +
                             chunk("imod", std::string(10, '\0')) + chunk("igen", igen) + chunk("shdr", shdr);
    return chunk("RIFF", "sfbk" + chunk("LIST", info) + chunk("LIST", "sdta" + chunk("smpl", smpl)) + chunk("LIST", pdta));
}

}  // namespace made_sound_font
