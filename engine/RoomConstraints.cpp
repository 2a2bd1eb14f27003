// Keeping the room, the listener and every channel's section consistent after a room
// or listener change.
#include <algorithm>
#include <cmath>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "programs/PlayerPlacement.h"

namespace {
// Writes a placement parameter of the program the channel plays, clamped to the
// parameter's range, and restarts the program's smoothing.
void write_program_param(CChannelNew& ch, int ix, float v)
{
    int i = ix - kFirstProgramParam;
    v = std::max(CInstrProgram::_params_min[i], std::min(v, CInstrProgram::_params_max[i]));
    ch.program->params[i] = v;
    ch.program->smooth_countdown = 50;
}
}  // namespace

// Each stage builds on the one before: the sizes, then the ears within them, then the virtual
// destinations, and last the sections, whose taps depend on all three. Room and ears are
// process-wide, while the rings and channels handled here are this engine's own.
void CSynthCore::enforce_room_constraints(ERoomChange change, float v)
{
    CPos& room = CReverb::_room_size;
    float W = room.x, L = room.y, H = room.z;
    // A moved listener or a non-finite v skips the resizing, but the checks after it still run.
    if (change != kListenerMoved && std::isfinite(v)) {
        v = std::max(1.0f, std::min(v, 99.0f));
        if (_golden_ratio) {
            const float g = 1.6180339f;
            if (change == kRoomWidth) {
                W = v;
                // A width of 20 gives a length of 32.36 and a height of 12.36.
                L = v * g;
                H = v / g;
            } else if (change == kRoomLength) {
                W = v / g;
                L = v;
                H = v / 2.6180336f;
            } else {
                H = v;
                L = v * g;
                W = v * g * g;
            }
        } else if (_constrain_ratio) {
            float base = change == kRoomWidth ? W : change == kRoomLength ? L : H;
            // One factor scales all three sizes: width 20 set to 30 gives r = 1.5. A base that is
            // not positive changes nothing.
            float r = base > 0.0f ? v / base : 1.0f;
            W *= r;
            L *= r;
            H *= r;
        } else {
            (change == kRoomWidth ? W : change == kRoomLength ? L : H) = v;
        }
        float largest = std::max({W, L, H});
        // Shrinking all sizes by k keeps their proportions: a golden width of 99 asks for a length
        // of 160.2, so k = 0.618 makes the length 99 and the width 61.2.
        if (largest > 99.0f) {
            float k = 99.0f / largest;
            W *= k;
            L *= k;
            H *= k;
        }
        room = {W, L, H};
    }
    CReverb::make_room_safe();
    W = room.x;
    L = room.y;

    // The listener stays inside the room.
    float cx = CReverb::_L_ear.x + 0.095f;
    float ey = CReverb::_L_ear.y, ez = CReverb::_L_ear.z;
    // x is measured from the room's middle, and cx lies 0.095 from each ear: with W = 20, cx = 12
    // becomes 10 and the ears land at 9.905 and 10.095.
    if (cx < -W / 2 || cx > W / 2) {
        cx = cx < -W / 2 ? -W / 2 : W / 2;
        CReverb::_L_ear = {cx - 0.095f, ey, ez};
        CReverb::_R_ear = {cx + 0.095f, ey, ez};
    }
    if (ey < 0.0f || ey > L) {
        ey = ey < 0.0f ? 0.0f : L;
        cx = CReverb::_L_ear.x + 0.095f;
        CReverb::_L_ear = {cx - 0.095f, ey, ez};
        CReverb::_R_ear = {cx + 0.095f, ey, ez};
    }
    reverb.clear_rings();
    CReverb::update_virtual_dests();

    // Every channel's section inside the room.
    for (CChannel* c : channels) {
        if (!c || !c->chan_new.program)
            continue;
        CChannelNew& ch = c->chan_new;
        const float* params = ch.program->params;
        float X = params[51 - kFirstProgramParam];
        float Y = params[52 - kFirstProgramParam];
        auto write = [&](int ix, float value) {
            // A copy that cannot be made leaves the shared program alone.
            if (midi_enable_pair[0] || ch.copy_program_on_modify())
                write_program_param(ch, ix, value);
        };
        if (X < -W / 2 || X > W / 2) {
            X = X < -W / 2 ? -W / 2 : W / 2;
            write(51, X);
        }
        // Twice the distance to the nearer side wall: W = 20 and X = 7 allow 6, and X on a wall
        // allows 0.
        float sx_limit = 2.0f * std::max(0.0f, W / 2 - std::fabs(X));
        // Read through ch.program again, because the write above may have replaced the program
        // with a copy.
        if (ch.program->params[53 - kFirstProgramParam] > sx_limit)
            write(53, sx_limit);
        if (Y < 0.0f || Y > L) {
            Y = Y < 0.0f ? 0.0f : L;
            write(52, Y);
        }
        float sy_limit = 2.0f * std::max(0.0f, std::min(Y, L - Y));
        if (ch.program->params[54 - kFirstProgramParam] > sy_limit)
            write(54, sy_limit);
        update_players(reverb, ch.program, static_cast<float>(fs));
    }
}
