// One channel's saved state: the channel block (patch, bank, switches, level, vibrato,
// playing mode and private program copies) and the controller-map block.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <ostream>

#include "engine/Channel.h"
#include "engine/GlobalParamsMap.h"
#include "engine/SavedState.h"
#include "engine/SynthCore.h"
#include "engine/TextReader.h"
#include "engine/debug_printf.h"
#include "instruments/Instr.h"
#include "programs/PlayerPlacement.h"

namespace {
constexpr int16_t kChannelBlockMagic = -1300;
constexpr float kChannelBlockVersion = 3.0f;
constexpr uint32_t kMaxPrivatePrograms = 256;

}  // namespace

void CChannel::write_on_stream(std::ostream& out, CSynthCore*)
{
    // The field order here is the format itself: parse_block reads the same sequence back. The
    // target of the level is saved rather than the smoothed value, so a level caught in mid-glide
    // restores to where it was heading.
    const CChannelNew& n = chan_new;
    out << kChannelBlockMagic << ' ' << kChannelBlockVersion << ' ' << static_cast<int16_t>(n.patch) << ' '
        << n.requested_bank << ' ' << static_cast<int16_t>(n.delay_for_expression & 0xFFFF) << ' '
        << static_cast<int16_t>(n.ignore_bank_program) << ' ' << static_cast<int16_t>(n.keyswitch_start) << ' '
        << n.level_target << ' ' << n.vibrato_target << ' ' << n.playing_mode_ix << ' '
        << static_cast<uint32_t>(n.private_programs.size()) << ' ';
    // Last copy first: the reader keeps the last copy of each name and turns the list
    // around, so the channel reads back with its copies in the order it had them.
    for (auto it = n.private_programs.rbegin(); it != n.private_programs.rend(); ++it)
        (*it)->write_on_stream(out);
}

bool CChannel::read_from_stream(std::istream& in, CSynthCore* core)
{
    // Parsing fills a separate block and changes nothing in the channel, so a state that breaks
    // off halfway returns false with the channel as it was.
    CChannelBlockData block;
    if (!parse_block(in, block))
        return false;
    apply_block(block, core);
    return true;
}

bool CChannel::parse_block(std::istream& in, CChannelBlockData& b)
{
    CTextReader r(in);
    int16_t first = 0;
    if (!r.read_i16(first))
        return false;
    int16_t patch_number = first;
    // A first number other than the magic is already the patch, and the version then keeps the
    // default of CChannelBlockData. With the magic, a version and then the patch follow.
    if (first == kChannelBlockMagic && (!r.read_float(b.version) || !r.read_i16(patch_number)))
        return false;
    // The low byte is taken as signed, so 255 and -1 both give patch -1, the negative patch that
    // clears the channel.
    b.patch = static_cast<int8_t>(patch_number & 0xff);
    if (!r.read_i16(b.bank) || !r.read_i16(b.delay))
        return false;
    // The thresholds sit just under 2.2, 2.3 and 2.4, so that a version read from text as one of
    // these passes whatever way the float was rounded.
    if (b.version >= 2.1999f && !r.read_i16(b.block))
        return false;
    b.has_keyswitch = b.version >= 2.2999f;
    if (b.has_keyswitch && !r.read_i16(b.keyswitch))
        return false;
    // Older blocks end here. The stream holds no level, vibrato, mode or private programs for
    // them, and apply_block fills in fixed values.
    if (b.version < 2.3999f)
        return true;
    uint32_t count = 0;
    if (!r.read_float(b.level) || !r.read_float(b.vibrato) || !r.read_int(b.mode) ||
        !r.read_count(count, kMaxPrivatePrograms))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        CStagedProgram staged;
        staged.program = CInstrProgram::get();
        // The program reads from the same stream that r has been reading, so r must leave it
        // exactly behind the count. No core is passed: the controllers found are staged beside the
        // program and assigned in apply_block, once the whole block has been read.
        if (!staged.program || !staged.program->read_from_stream(in, nullptr, &staged.controllers))
            return false;
        b.private_programs.push_back(std::move(staged));
    }
    return true;
}

void CChannel::apply_block(CChannelBlockData& b, CSynthCore* core)
{
    CChannelNew& n = chan_new;
    int16_t bank = b.bank;
    // Bank 128 is what bank select reaches with controller 0 at 1 and controller 32 at 0. The
    // change has to come before the program is chosen, as the choice searches the requested bank.
    if (b.patch == 3 && bank == 0)
        bank = 128;
    n.requested_bank = bank;
    debug_printf("bank:%d patch:%d\n", bank, b.patch);
    n.delay_for_expression = b.delay;
    n.ignore_bank_program = b.block != 0 ? 1 : 0;
    n.set_fs_adv(core->get_fs(), core->adv);
    if (b.has_keyswitch)
        n.keyswitch_start = static_cast<int8_t>(b.keyswitch & 0xff);
    if (b.version >= 2.3999f) {
        // Value and target are set together, so a restored level does not glide. Out-of-range
        // numbers are held to 0..127, and with the arguments in this order a NaN ends up as 0.
        n.level_target = n.level = std::max(0.0f, std::min(b.level, 127.0f));
        n.vibrato_target = n.vibrato = std::max(0.0f, std::min(b.vibrato, 1.0f));
        n.playing_mode_ix = b.mode;
        n.private_programs.clear();
        for (CStagedProgram& staged : b.private_programs) {
            CInstrProgram::assign_controllers(core, staged.controllers);
            const CRefcntPtr<CInstrProgram>& p = staged.program;
            p->is_modified_copy = 1;
            update_players(core->reverb, p, static_cast<float>(core->get_fs()));
            p->resolve_instruments();
            n.private_programs.push_back(p);
        }
        // The private copies must be in the list by now: the choice looks through them before the
        // library, and would otherwise put the unmodified program on the channel.
        choose_restored_program(b.patch);
    } else {
        n.level_target = n.level = 90.0f;
        n.vibrato_target = n.vibrato = 0.75f;
        n.private_programs.clear();
        choose_restored_program(b.patch);
        update_players(core->reverb, n.program, static_cast<float>(core->get_fs()));
    }
    // A program change that found nothing leaves the bank it asked for; the channel
    // plays the bank of its playing mode.
    if (n.program)
        n.requested_bank = n.bank;

    // The pitch-wheel glide starts again.
    bool wheel = n.program && n.program->params[CInstrProgram::kTalvexPitchWheel] != 0.0f;
    // State 0 lets a hand-over capture the pitch wheel; in state 2 capture_of refuses, which is
    // the case for a program whose parameter is 0 and for a channel without one.
    n.bend_state = wheel ? 0 : 2;
    n.bend_glide_mode = 0;

    // The controller map has a block of its own. Emptying the slots here means that apply_cc_map
    // has to run after this function, or the map it stored is lost.
    for (auto& row : n.cc_map)
        for (int16_t& slot : row)
            slot = -1;
    if (n.program) {
        const CRefcntPtr<CPlayingMode>& m = n.program->playing_mode_at(n.playing_mode_ix);
        if (m)
            n.vibrato_target = n.vibrato = m->get_param_with_off(CPlayingMode::kVibratoDepthDefault);
    }
    core->set_dirty(1);
    core->set_update_exclusion_display(1);

    // One private copy per name: the last copy of each name survives, first.
    std::deque<CRefcntPtr<CInstrProgram>> kept;
    // Copies saved from the order A, B arrive as B, A, and walking backwards gives A, B again.
    // With A2, B, A1 in the stream the walk meets A1 first, so A2 is the one dropped.
    for (auto it = n.private_programs.rbegin(); it != n.private_programs.rend(); ++it) {
        bool seen = false;
        for (const CRefcntPtr<CInstrProgram>& k : kept)
            seen = seen || k->name == (*it)->name;
        if (!seen) {
            (*it)->resolve_instruments();
            kept.push_back(*it);
        }
    }
    n.private_programs.clear();
    for (const CRefcntPtr<CInstrProgram>& k : kept) {
        k->is_modified_copy = 1;
        k->resolve_instruments();
        n.private_programs.push_back(k);
    }
    // Rebuilding the list can use up its spare room. This call may allocate, which ties
    // apply_block to the message thread.
    n.keep_private_copy_room();

    chan_old.set_fs_adv(core->get_fs(), core->adv);
    chan_old.delay_for_expression = n.delay_for_expression != 0 ? 1 : 0;
    chan_old.expr_delay_clock = static_cast<uint32_t>(chan_old.clock);
    chan_old.expr_delay_count = 0;
    // The engine follows from the instrument of the chosen program and mode, so this must stay
    // behind the program choice above.
    chan_old.use_old = plays_in_old_engine(instrument_of(n.program, n.playing_mode_ix)) ? 1 : 0;
}

void CChannel::choose_restored_program(int8_t patch)
{
    // A patch and bank that name no program leave the channel without one, whatever it
    // played before: what a restore leaves follows from the state alone, so the state
    // it saves afterwards restores to itself.
    if (!chan_new.set_program_from_patch(patch))
        chan_new.set_program(NULL_INSTR_PROGRAM_PTR, -1, false);
}

void CChannel::write_midi_cc_map_on_stream(std::ostream& out, CSynthCore* core)
{
    // The map's text in one piece (every saved state carries 16 of these).
    constexpr size_t kSlotChars = 7;  // "-32768 "
    // The longest number takes six characters and its space a seventh, so 132 rows of 8 slots need
    // at most 7392 characters and to_chars does not run out of room.
    char text[CChannelNew::kCcRows * CChannelNew::kCcSlots * kSlotChars];
    char* at = text;
    for (const auto& row : chan_new.cc_map) {
        for (int16_t slot : row) {
            // The stream carries global parameter ids while the map holds parameter indices, and
            // parse_cc_map converts back. The empty slot, -1, skips the conversion in both
            // directions.
            int id = slot == -1 ? -1 : core->get_global_param_id(static_cast<ParamIx>(slot));
            at = std::to_chars(at, at + kSlotChars, static_cast<int16_t>(id)).ptr;
            *at++ = ' ';
        }
    }
    out.write(text, at - text);
}

bool CChannel::read_midi_cc_map_from_stream(std::istream& in, CSynthCore*)
{
    CCcMapData map;
    // The numbers go into a temporary map first, so one that ends early leaves the channel's map
    // untouched.
    if (!parse_cc_map(in, map))
        return false;
    apply_cc_map(map);
    return true;
}

bool CChannel::parse_cc_map(std::istream& in, CCcMapData& map)
{
    CTextReader r(in);
    for (auto& row : map.map) {
        for (int16_t& slot : row) {
            int16_t id = 0;
            if (!r.read_i16(id))
                return false;
            int32_t ix = id == -1 ? -1 : GlobalParamsMap::get_param_ix(static_cast<GlobalParamId>(id));
            slot = static_cast<int16_t>(ix);
        }
    }
    return true;
}

void CChannel::apply_cc_map(const CCcMapData& map)
{
    memcpy(chan_new.cc_map, map.map, sizeof(map.map));
}
