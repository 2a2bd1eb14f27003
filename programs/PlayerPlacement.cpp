/*
 * Spreads the players of one program along a straight line inside the room and gives them their
 * localization mode and number of destinations. The placement values come through played(), so
 * stored values outside their range do not reach the layout. Positions and counts are written
 * first, because init_players then receives the players and its result becomes the section gain.
 */
#include "programs/PlayerPlacement.h"

#include <algorithm>
#include <cmath>

#include "engine/Reverb.h"
#include "engine/RoomTaps.h"

namespace {
// A placement value as the layout uses it: held to its parameter's range.
float placement_param(const CInstrProgram& p, int ix)
{
    return p.played(ix - kFirstProgramParam);
}
}  // namespace

void update_players(CReverb& room, const CRefcntPtr<CInstrProgram>& program, float fs)
{
    CInstrProgram* p = program.get();
    if (!p)
        return;
    const float W = CReverb::_room_size.x, L = CReverb::_room_size.y;
    const float X = placement_param(*p, 51), Y = placement_param(*p, 52);
    const float sx = placement_param(*p, 53), sy = placement_param(*p, 54);
    // At least one player is placed, and no more than the players array holds.
    const int n = std::max(1, std::min(static_cast<int>(placement_param(*p, 55)), CInstrProgram::kNumPlayers));
    const int mode = static_cast<int>(placement_param(*p, 56));

    for (int k = 0; k < n; ++k) {
        CPlayer& pl = p->players[k];
        pl.loc_mode = mode;
        switch (mode) {
        case 0:
            pl.num_dests = 1;
            break;
        case 1:
            pl.num_dests = 3;
            break;
        case 2:
            pl.num_dests = 6;
            break;
        case 4:
            pl.num_dests = 0;
            break;
        // Any other mode, 3 included, leaves the count the player already has.
        default:
            break;
        }
    }
    if (n == 1) {
        p->players[0].pos = {X, Y, 0.0f};
    } else {
        // The spread is cut at the walls: in a room 100 wide, X 40 with a spread of 30 gives 25 to
        // 50.
        float x_lo = std::max(-W / 2, X - sx / 2), x_hi = std::min(W / 2, X + sx / 2);
        float y_lo = std::max(0.0f, Y - sy / 2), y_hi = std::min(L, Y + sy / 2);
        // The line starts at the end nearer the room's centre. For 25 to 50, three players stand
        // at 25, 37.5 and 50.
        bool x_from_hi = std::fabs(x_hi) < std::fabs(x_lo);  // a tie starts from x_lo
        float x_start = x_from_hi ? x_hi : x_lo;
        float x_end = x_from_hi ? x_lo : x_hi;
        bool y_from_lo = std::fabs(L / 2 - y_lo) < std::fabs(L / 2 - y_hi);
        float y_start = y_from_lo ? y_lo : y_hi;
        float y_end = y_from_lo ? y_hi : y_lo;
        float x_step = (x_end - x_start) / static_cast<float>(n - 1);
        float y_step = (y_end - y_start) / static_cast<float>(n - 1);
        for (int k = 0; k < n; ++k)
            p->players[k].pos = {x_start + static_cast<float>(k) * x_step, y_start + static_cast<float>(k) * y_step, 0.0f};
    }
    p->players_gain = init_players(room, p->players, p->players + n, n, sx, fs);
}
