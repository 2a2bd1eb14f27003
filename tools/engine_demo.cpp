// Builds an engine the way the plug-in does, feeds it a short MIDI phrase and reports
// what the engine holds.
#include <cstdio>
#include <cstring>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"

// Arguments are settled before an engine exists, so a bad one returns 2 and help returns 0 with
// nothing to free. Otherwise one engine takes the phrase message by message, its channel and the
// shared pools are read while it still lives, and it is deleted before the instance count is
// printed.
int main(int argc, char** argv)
{
    if (argc > 1) {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        if (!help) {
            std::fprintf(stderr, "talvex_engine_demo: takes no arguments but --help\n");
            return 2;
        }
        std::printf("usage: %s [--help]\n  builds an engine as the plug-in does, feeds it a short phrase and reports\n",
                    argv[0]);
        return 0;
    }
    CSynthCore* core = CSynthCore::create_instance(nullptr);
    printf("engine: rate %.0f Hz, control hop %d samples, %d channels, inited %d\n", core->get_fs(),
           core->adv, CSynthCore::kNumChannels, core->get_synth_is_inited() ? 1 : 0);

    // The casts are needed because 0x90 (144) exceeds a signed char's 127 and would be a narrowing
    // error in braces; the bits survive as -112. Each status byte's low nibble is 0, MIDI's first
    // channel.
    static const signed char phrase[][3] = {
        {(signed char)0x90, 60, 100}, {(signed char)0x80, 60, 0},  {(signed char)0x90, 64, 90},
        {(signed char)0xB0, 1, 64},   {(signed char)0x80, 64, 0},
    };
    // Offsets run 0, 100, 200, 300, 400 over the five messages.
    int offset = 0;
    for (const auto& message : phrase) {
        signed char m[3] = {message[0], message[1], message[2]};
        core->process_event(m, offset, 0, nullptr);
        offset += 100;
    }
    printf("fed %zu MIDI messages\n", sizeof(phrase) / sizeof(phrase[0]));

    CChannel* ch = core->channel_at(0);
    printf("channel 0: patch %d, playing mode %d, level %.0f, vibrato %.2f, queued note-ons %u\n",
           ch->chan_new.patch, ch->chan_new.playing_mode_ix, ch->chan_new.level, ch->chan_new.vibrato,
           ch->chan_new.note_ons.size());
    printf("pools in use: %d simple events, %d note-ons, %d voices\n", CSimpleEvent::_simple_event_pool.used_count,
           CNoteOnEvent::_note_on_event_pool.used_count, CSynthCore::_voice_pool.used_count);
    // The list is static, so its size can still be read once the engine is gone.
    delete core;
    printf("engine destroyed, %zu engines left in the process\n", CSynthCore::_instance_list.size());
    return 0;
}
