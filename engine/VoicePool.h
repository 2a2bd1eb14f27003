#pragma once

#include <algorithm>
#include <cstddef>
#include <new>

#include "engine/StaticPool.h"
#include "instruments/VoiceAltStrings.h"
#include "instruments/VoiceBrass.h"
#include "instruments/VoiceDefault.h"
#include "old_engine/VoiceOld.h"

// Every voice class of either engine fits into one block of the shared voice pool.
constexpr size_t kVoiceBlockSize = std::max({sizeof(CVoiceNew), sizeof(CVoiceDefault), sizeof(CVoiceAltStrings), sizeof(CVoiceBrass),
                                               sizeof(CVoiceOld)});
constexpr size_t kVoiceBlockAlign = 32;
constexpr unsigned kVoicePoolCount = 300;
// The voices one engine may hold at once, for which the pool is grown when an engine is
// made: 16 channels of 16 players, each player with a second voice for a transition
// or a release that is dying away.
constexpr unsigned kVoicesPerEngine = 16 * 16 * 2;

// Takes a block of the voice pool and constructs a voice of class T in it; null when
// the pool gives no block.
template <typename T>
T* new_voice_in_pool(CStaticPool& pool)
{
    static_assert(sizeof(T) <= kVoiceBlockSize, "voice class larger than a voice-pool block");
    static_assert(alignof(T) <= kVoiceBlockAlign, "voice class needs a larger alignment");
    void* block = pool.get_block();
    return block ? new (block) T() : nullptr;
}
