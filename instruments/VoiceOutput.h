#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

class CInstrProgram;
class CReverb;

// The level offset in dB of a playing mode's raw "hidden_volume" v: 0 at 90/127, up to
// +18 dB at 1, down to -100 dB at 0 (quadratic on either side).
float hidden_volume_db(float v);

// The linear gain of a level in dB.
inline float gain_of_db(float db) { return std::pow(10.0f, db / 20.0f); }

// A level in dB and its linear gain, the power worked out again only when the level
// changes (never yet: not a number).
struct CDbGain
{
    float db = std::numeric_limits<float>::quiet_NaN();
    float gain = 0.0f;
    float of(float level_db)
    {
        if (!(level_db == db)) {
            db = level_db;
            gain = gain_of_db(level_db);
        }
        return gain;
    }
};

// The delay-and-gain taps through which a voice of one player of a program reaches the
// engine's two output rings: the player's room taps (the mirrored images damped by the
// mode's absorb), or one panned tap when the player has none. Shared by the voices of
// both engines.
struct CPlayerTaps
{
    static constexpr int kMaxTaps = 6;

    // Sets the taps up for the player at player_ix (player 0 when out of range) for
    // samples that start at ring offset `offset`. pan is the voice's pan; absorb the
    // linear gain of the mode's raw absorb (gain_of_db); every gain is scaled by
    // section_gain x level. Returns the number of taps (at least 1), or 0 when a gain is
    // not finite.
    static int setup(const CInstrProgram& prog, int player_ix, float pan, float absorb, int32_t offset,
                     int32_t mask, float section_gain, float level, float* gain_l, float* gain_r, int32_t* pos_l,
                     int32_t* pos_r);
    // Adds n samples through the taps into the rings and moves every position on by n.
    static void add(const float* out, int n, CReverb& rings, int num_taps, const float* gain_l,
                    const float* gain_r, int32_t* pos_l, int32_t* pos_r);
    // Whether add runs its AVX-512 loops (set at load when the processor has AVX-512F;
    // the same products and sums as the others).
    static bool _avx512;
};
