/*
 * Models the path from each player to each ear destination as a delay and a gain. init_players
 * first runs tap for all players, because the shared latency and the loudest direct gain are known
 * only then, and a last loop applies both together with the section gain. Destinations and shadow
 * codes are read from CReverb's statics, so CReverb::update_virtual_dests must run before a
 * changed room or listener can affect the taps.
 */
#include "engine/RoomTaps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/rounding.h"
#include "programs/Player.h"

namespace {
const float log2_num_players_tab[16] = {0, 1, 1.58f, 2, 2.32f, 2.58f, 2.81f, 3, 3.17f, 3.32f, 3.46f, 3.58f, 3.7f, 3.81f, 3.91f, 4};

// Distances below a millimetre count as a millimetre: a player standing on an ear
// destination gets the loudest finite level instead of a division by zero.
constexpr float kMinDistance = 0.001f;
// Delays stay well inside the output rings.
constexpr double kMaxDelay = 65536.0;

int32_t grid_delay(double samples)
{
    if (!(samples >= 1.0))
        return 0;  // below 1 (or not a number) is 0
    // The cap precedes the cast because converting a double beyond the range of uint32_t is
    // undefined.
    if (samples > kMaxDelay)
        samples = kMaxDelay;
    return static_cast<int32_t>(round_to_grid4(static_cast<uint32_t>(samples)));
}

void tap(const CPos& p, const CPos& d, signed char shadow, bool left_ear, float fs, int32_t& delay, float& gain)
{
    float dx = d.x - p.x, dy = d.y - p.y, dz = d.z - p.z;
    float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(dist >= kMinDistance))
        dist = kMinDistance;
    // 0 dB at 1 m and -12 dB at 10 m, about 3.6 dB less per doubling of distance.
    float level = -12.0f * std::log10(dist);
    float path = dist;
    float a = std::fabs(p.x - d.x) / dist;
    float side = (p.x - d.x) / dist;
    // Code 1 shadows from either side; code -1 shadows only when the player is on the far side of
    // the head, at larger x for the left ear. A fully sideways path (a = 1) loses 8 dB and grows
    // by 4.75 cm.
    bool shadowed = shadow == 1 || (shadow == -1 && (left_ear ? side > 0.00001f : side < -0.00001f));
    if (shadowed) {
        level -= 8.0f * a;
        path += 0.0475f * a;
    }
    // Metres over metres per second times the rate: 10 m at 44100 Hz is 1279.7 samples, cut to
    // 1279 before the grid rounding.
    delay = grid_delay(std::trunc(static_cast<double>(path) / 344.6 * static_cast<double>(fs)));
    gain = std::pow(10.0f, level / 20.0f);
}
}  // namespace

float init_players(CReverb&, CPlayer* first, CPlayer* last, int count, float, float fs)
{
    for (CPlayer* p = first; p != last; ++p) {
        // This unit tap is left unscaled by the last loop, yet it counts in the common latency and
        // loudest gain.
        if (p->num_dests == 0) {
            p->delay_l[0] = p->delay_r[0] = 0;
            p->gain_l[0] = p->gain_r[0] = 1.0f;
            continue;
        }
        unsigned dests = std::min<unsigned>(p->num_dests, 6);
        for (unsigned i = 0; i < dests; ++i) {
            tap(p->pos, CReverb::_L_virtual_dests[i], CReverb::_L_head_shadow[i], true, fs, p->delay_l[i], p->gain_l[i]);
            tap(p->pos, CReverb::_R_virtual_dests[i], CReverb::_R_head_shadow[i], false, fs, p->delay_r[i], p->gain_r[i]);
        }
    }

    // Common latency: the nearest direct path gets delay 0.
    int32_t m = INT32_MAX;
    for (CPlayer* p = first; p != last; ++p)
        m = std::min({m, p->delay_l[0], p->delay_r[0]});
    m = static_cast<int32_t>(round_to_grid4(static_cast<uint32_t>(m)));
    float g = 0.0f;
    for (CPlayer* p = first; p != last; ++p)
        g = std::max({g, p->gain_l[0], p->gain_r[0]});

    int n = std::max(1, std::min(count, 16));
    // Entry n - 1 holds log2(n), so the level falls by a fixed step per doubling of players: 8
    // players in mode 0 give -1 - 0.8 * 3 = -3.4 dB, or s = 0.676.
    float t = log2_num_players_tab[n - 1];
    const float f = 0.8f;
    int mode = first != last ? first->loc_mode : 0;
    float level;
    switch (mode) {
    case 0:
        level = -1.0f - f * t;
        break;
    case 1:
        level = -2.0f - f * t;
        break;
    case 2:
        level = -3.0f - f * t;
        break;
    case 4:
        level = -1.5f * f * t;
        break;
    default:
        level = -f * t;
        break;
    }
    float s = std::pow(10.0f, level / 20.0f);

    for (CPlayer* p = first; p != last; ++p) {
        if (p->num_dests > 0) {
            unsigned dests = std::min<unsigned>(p->num_dests, 6);
            for (unsigned i = 0; i < dests; ++i) {
                // Only destination 0 sets m, so another destination's shorter delay would go
                // negative without the max.
                p->delay_l[i] = std::max(0, p->delay_l[i] - m);
                p->delay_r[i] = std::max(0, p->delay_r[i] - m);
                if (g > 0.0001f) {
                    p->gain_l[i] *= 1.0f / g;
                    p->gain_r[i] *= 1.0f / g;
                }
                p->gain_l[i] *= s;
                p->gain_r[i] *= s;
            }
        }
        p->taps_ready = 1;
    }
    return s;
}
