/*
 * Keeps the reverb's delay rings, which belong to each object, and the room, ears and ear images,
 * which all objects share. The images are computed from room and ears, so after set_room_defaults
 * or make_room_safe, update_virtual_dests has to run to bring them up to date.
 */
#include "engine/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CPos CReverb::_L_ear = {-0.095f, 10.786893f, 0.0f};
CPos CReverb::_R_ear = {0.095f, 10.786893f, 0.0f};
CPos CReverb::_L_virtual_dests[6];
CPos CReverb::_R_virtual_dests[6];
signed char CReverb::_L_head_shadow[6] = {-1, 0, 1, -1, -1, -1};
signed char CReverb::_R_head_shadow[6] = {-1, 1, 0, -1, -1, -1};
CPos CReverb::_room_size = {20.0f, 32.36068f, 12.360681f};

std::ostream& operator<<(std::ostream& out, const CPos& pos)
{
    out << pos.x << ' ' << pos.y << ' ' << pos.z << ' ';
    return out;
}

CReverb::CReverb() : fs(44100.0f), adv(512), ring_mask(kRingSize - 1), write_pos(0), read_pos(0)
{
    clear_rings();
}

void CReverb::clear_rings()
{
    ring_mask = kRingSize - 1;
    write_pos = 0;
    read_pos = 0;
    last_l = last_r = 0.0f;
    memset(ring_l, 0, sizeof(ring_l));
    memset(ring_r, 0, sizeof(ring_r));
}

static void build_dests(const CPos& ear, CPos* dests)
{
    const CPos& room = CReverb::_room_size;
    dests[0] = ear;
    // Mirrors the ear at the side walls, half the room's width either side of x = 0: with a width
    // of 20 and an ear at -0.095, the images lie at -19.905 and 20.095.
    dests[1] = {-room.x - ear.x, ear.y, ear.z};
    dests[2] = {room.x - ear.x, ear.y, ear.z};
    dests[3] = {ear.x, -ear.y, ear.z};
    dests[4] = {ear.x, ear.y + room.y, ear.z};
    dests[5] = {ear.x, ear.y, ear.z + room.z};
}

void CReverb::update_virtual_dests()
{
    static const signed char left_shadow[6] = {-1, 0, 1, -1, -1, -1};
    static const signed char right_shadow[6] = {-1, 1, 0, -1, -1, -1};
    build_dests(_L_ear, _L_virtual_dests);
    build_dests(_R_ear, _R_virtual_dests);
    memcpy(_L_head_shadow, left_shadow, sizeof(left_shadow));
    memcpy(_R_head_shadow, right_shadow, sizeof(right_shadow));
}

void CReverb::set_room_defaults()
{
    _room_size = {20.0f, 32.36068f, 12.360681f};
    _L_ear = {-0.095f, 10.786893f, 0.0f};
    _R_ear = {0.095f, 10.786893f, 0.0f};
}

void CReverb::make_room_safe()
{
    static const CPos defaults = {20.0f, 32.36068f, 12.360681f};
    float* size[3] = {&_room_size.x, &_room_size.y, &_room_size.z};
    const float* def[3] = {&defaults.x, &defaults.y, &defaults.z};
    // Finite sizes are limited to 1 to 99, others take their default.
    for (int i = 0; i < 3; ++i)
        *size[i] = std::isfinite(*size[i]) ? std::max(1.0f, std::min(*size[i], 99.0f)) : *def[i];
    for (CPos* ear : {&_L_ear, &_R_ear}) {
        // One bad coordinate resets both ears, keeping them a symmetrical pair. Their y is a third
        // of the room size checked just above, so sizes must come first.
        if (!std::isfinite(ear->x) || !std::isfinite(ear->y) || !std::isfinite(ear->z)) {
            _L_ear = {-0.095f, _room_size.y / 3.0f, 0.0f};
            _R_ear = {0.095f, _room_size.y / 3.0f, 0.0f};
            break;
        }
    }
}
