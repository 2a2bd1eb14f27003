/*
 * Writes diagnostic text about the note a voice plays, assigning nothing in the voice or the
 * event. One call can produce two independent lines: a short one for the synth core's note log,
 * and a longer one through debug_printf. Both look up their descriptor by index in the
 * instrument's list.
 */
#include "instruments/VoiceDefault.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/ChannelNew.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "engine/debug_printf.h"
#include "instruments/InstrNew.h"
#include "programs/PlayingMode.h"

namespace {

// The file name of a recording path: what follows its last '/'; empty when the path
// has no '/'.
const char* file_name_of(const std::string& path)
{
    size_t p = path.rfind('/');
    // The result points into path's own buffer, so it is valid only while that string lives
    // unchanged.
    return p == std::string::npos ? "" : path.c_str() + p + 1;
}

// Indexed by the event's transition_type, 0 to 5.
const char* const kTransitionTexts[6] = {"attack - ",   "bow tongue - ", "string change - ",
                                         "slur - ",     "repeated - ",   "sfz attack - "};

}  // namespace

void CVoiceDefault::trace_msg(CNoteOnEventNew* e)
{
    if (!e || !instr)
        return;
    const auto& descs = instr->note_descs;
    auto desc_at = [&](int ix) -> const CNoteDescNew* {
        // An index outside the list, such as the -1 of an unset desc_a, gives null, so callers
        // test the result.
        return ix >= 0 && ix < static_cast<int>(descs.size()) ? descs[static_cast<size_t>(ix)].get() : nullptr;
    };
    CSynthCore* core = channel ? channel->core : nullptr;

    if (core && core->get_note_log_active()) {
        if (const CNoteDescNew* D = desc_at(desc_a)) {
            // snprintf cuts longer text to 511 characters plus the terminator.
            char line[512];
            snprintf(line, sizeof line, "pitch:%d nix:%d time:%.3f file:%s opitch:%d oix:%d osecs:%.3f attrib:%s\n",
                     e->note, desc_a, static_cast<double>(e->time_in_seconds), file_name_of(D->wav_path), D->note,
                     D->wav_note_ix, static_cast<double>(D->wav_start_secs), D->attrib_text.c_str());
            core->set_note_log_msg(line);
        }
    }

    const CPlayingMode* m = e->program ? e->program->playing_mode_at(e->playing_mode_ix).get() : nullptr;
    if (!m || !m->instr)
        return;
    int ix = desc_a;
    // With no descriptor in the voice, take the first non-negative one among the leading slots of
    // the event's candidate groups. With 3 groups of 4, slots 0, 4 and 8 are tried; if they hold
    // -1, 27 and 30, ix becomes 27.
    if (ix < 0) {
        // The group layout comes from the head event if there is one, the slots from e itself.
        const CNoteOnEvent* h = e->head ? e->head : e;
        const int groups = h->nm_new.cand_group_count, size = h->nm_new.cand_group_size;
        for (int g = 0; g < groups; ++g) {
            int slot = g * size;
            if (slot >= 0 && slot < 16 && e->desc_slots[slot] >= 0) {
                ix = e->desc_slots[slot];
                break;
            }
        }
    }
    const CNoteDescNew* D = desc_at(ix);
    if (!D)
        return;
    const int tt = e->nm_new.transition_type;
    const char* transition = tt >= 0 && tt <= 5 ? kTransitionTexts[tt] : "";
    const CNoteDescNew* D2 = desc_b > 0 ? desc_at(desc_b) : nullptr;
    const int trans_pitch = e->partner_kind != 0 && e->partner ? e->partner->note : 0;
    // The voice and event addresses are narrowed to unsigned to match %x, so 64-bit builds print
    // only their low 32 bits.
    debug_printf("%sdesc_ix:%d pitch:%d trans_pitch:%d chan:%d vel:%d type:%d dur:%d samp:%d event_samp:%d time:%f "
                 "samp_offset:%d voice_num:%d voice:%x note_on_event:%x orig_pitch:%d ref_note_ix:%d desc_ix2:%d "
                 "orig_pitch2:%d sndfile:%s orig_ix:%d note_attrib:%s\n",
                 transition, ix, e->note, trans_pitch, channel ? channel->channel_ix : e->channel, e->velocity, D->type,
                 static_cast<int>(e->length), samp_pos, static_cast<int>(e->time),
                 static_cast<double>(e->time_in_seconds), e->block_offset, e->player_pos,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(e)), D->note, D->ref_note_ix, desc_b,
                 D2 ? D2->note : -1, D->wav_path.c_str(), D->wav_note_ix, D->attrib_text.c_str());
}
