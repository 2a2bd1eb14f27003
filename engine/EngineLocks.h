#pragma once

#include <pthread.h>

#include <optional>
#include <vector>

#include "engine/talvex_mutex.h"

class CSynthCore;

// The lock order of the process. Every thread takes these locks in this order only,
// never backwards, so no two threads can wait for each other:
//
//   0. The instrument loader's own lock (instruments/InstrLoader.cpp), held while a
//      file is read and parsed; block processing never takes it, and under it only
//      3 is taken, to register the instrument.
//   1. CSynthCore::_cross_engine_mutex: held for the whole run of every operation
//      that writes into another engine's state (user programs saved, written back or
//      deleted, the apply-to-all switches, controller maps set on every channel, the
//      shared program objects, library merges, engine creation and destruction). The
//      instance list changes only under it (and under 3), so its holder may walk the
//      list without 3.
//   2. Every engine's engine_mutex, in instance-list order. Block processing holds
//      its own engine's lock and nothing of 1 or of another engine: a change that
//      block processing makes to another engine (a controller that flips an
//      apply-to-all switch, an NRPN that assigns a controller on every channel) is
//      posted to that engine's request box and applied at the start of its next
//      block (CSynthCore::apply_everywhere, CSynthCore::apply_requests).
//   3. CSynthCore::_mutex_object: the process-wide mutex (instance list, libraries,
//      instrument registry, note log). Block processing takes it after its own
//      engine_mutex (program change, private copies, note log).
//   4. Leaf locks, under which no other lock is taken: each pool's lock, each
//      channel's MIDI-activity lock, each engine's request box and the box of
//      shared playing-mode indexes (engine/EngineRequests.h).
//
// All mutexes are recursive: a thread holding CAllEnginesLock may call operations
// that take any of these again. A message-thread operation that may write into
// another engine takes CAllEnginesLock first, before its own engine_mutex; taking
// it while holding only an engine_mutex would invert 1 and 2.

// Locks 1, then every engine of the instance list in order, then 3; unlocks in
// reverse. An engine under construction passes itself as the joining engine: it is
// locked after the others, at the place in the order that it takes when it appends
// itself to the instance list. Before it returns, every locked engine applies the
// requests that other engines' block processing posted to it, and the playing-mode
// indexes posted for shared programs are written, so later writes land after
// earlier ones.
class CAllEnginesLock
{
public:
    explicit CAllEnginesLock(CSynthCore* joining = nullptr);
    ~CAllEnginesLock();
    CAllEnginesLock(const CAllEnginesLock&) = delete;
    CAllEnginesLock& operator=(const CAllEnginesLock&) = delete;

    // Takes and releases the lock, for what it applies on the way.
    static void apply_posted();

private:
    std::vector<CSynthCore*> locked;
};

// The lock of a parameter request (CSynthCore::set_param): this engine's lock, or,
// on the message thread for a request that can reach other engines (engine-wide
// parameters, controller assignments on all channels, the shared program while the
// MIDI-enable switch writes it), CAllEnginesLock.
class CParamWriteLock
{
public:
    CParamWriteLock(CSynthCore& core, int id);
    ~CParamWriteLock();
    CParamWriteLock(const CParamWriteLock&) = delete;
    CParamWriteLock& operator=(const CParamWriteLock&) = delete;

private:
    CSynthCore* own;  // null when every engine is locked
    std::optional<CAllEnginesLock> all;
};

// True while the calling thread runs the block processing (or the MIDI entry) of
// this engine; writes into other engines are then posted, not made.
bool in_block_processing_of(const CSynthCore* core);

// Marks the calling thread as running the block processing of an engine for the
// guard's lifetime (the engine's own engine_mutex is already held).
class CBlockProcessingScope
{
public:
    explicit CBlockProcessingScope(CSynthCore* core);
    ~CBlockProcessingScope();
    CBlockProcessingScope(const CBlockProcessingScope&) = delete;
    CBlockProcessingScope& operator=(const CBlockProcessingScope&) = delete;

private:
    CSynthCore* core;
    pthread_t previous_thread;
};
