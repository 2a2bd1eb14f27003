#pragma once

#include <cstdint>

class CInstrProgram;
class CReverb;

// The level offset in dB of a playing mode's raw "hidden_volume" v: 0 at 90/127, up to
// +18 dB at 1, down to -100 dB at 0 (quadratic on either side).
float hidden_volume_db(float v);

// The delay-and-gain taps through which a voice of one player of a program reaches the
// engine's two output rings: the player's room taps (the mirrored images damped by the
// mode's absorb), or one panned tap when the player has none. Shared by the voices of
// both engines.
struct CPlayerTaps
{
    static constexpr int kMaxTaps = 6;

    // Sets the taps up for the player at player_ix (player 0 when out of range) for
    // samples that start at ring offset `offset`. pan is the voice's pan; absorb_db the
    // mode's raw absorb; every gain is scaled by section_gain x level. Returns the
    // number of taps (at least 1), or 0 when a gain is not finite.
    static int setup(const CInstrProgram& prog, int player_ix, float pan, float absorb_db, int32_t offset,
                     int32_t mask, float section_gain, float level, float* gain_l, float* gain_r, int32_t* pos_l,
                     int32_t* pos_r);
    // Adds n samples through the taps into the rings and moves every position on by n.
    static void add(const float* out, int n, CReverb& rings, int num_taps, const float* gain_l,
                    const float* gain_r, int32_t* pos_l, int32_t* pos_r);
    // Whether add runs its AVX-512 loops (set at load when the processor has AVX-512F;
    // the same products and sums as the others).
    static bool _avx512;
};
