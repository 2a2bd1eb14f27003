/*
 * Loads and stores the body of an instrument file and derives the runtime values that rest on it.
 * Reading fills a separate data object and moves it into the instrument only when the whole body
 * was read, so a failed read leaves the earlier content as it was. Reader and writer must keep the
 * same field order. Codebooks and descriptors come before the frames, because a walk over the
 * descriptors names the codebook that each frame record is read or written with.
 * init_instr_runtime then has to run on the loaded data before playing.
 */
#include "instruments/InstrBase.h"

#include <cmath>
#include <fstream>

#include "engine/debug_printf.h"
#include "instruments/Pitch2Freq.h"

namespace {

// The count is checked before the list is sized by it, so that a damaged count does not lead to a
// huge allocation.
bool read_float_list(CIsrIn& in, std::vector<float>& list, const char* what)
{
    int32_t n = 0;
    if (!in.i32(n) || !in.check_count(n, 4, what))
        return false;
    list.assign(static_cast<size_t>(n), 0.0f);
    for (float& x : list)
        if (!in.f32(x))
            return false;
    return true;
}

void write_float_list(CIsrOut& out, const std::vector<float>& list)
{
    out.count(list.size());
    for (float x : list)
        out.f32(x);
}

// A frame index of a descriptor: below the frame count; negative ones mean none
// unless the field must name a frame.
bool frame_ix_ok(int32_t ix, int32_t frames, bool required)
{
    if (ix < 0)
        return !required;
    return ix < frames;
}

// Requires first_frm and last_frm to name frames, so in an instrument of 0 frames every descriptor
// fails. Attack, sustain, release and loop frames may be negative for none, while a block may
// start at the frame count itself, just past the last frame.
bool check_descriptor(CIsrIn& in, const CNoteDescNew& d, int32_t frames, int32_t descs)
{
    bool ok = frame_ix_ok(d.first_frm, frames, true) && frame_ix_ok(d.last_frm, frames, true) &&
              d.first_frm <= d.last_frm && frame_ix_ok(d.attack_end_frm, frames, false) &&
              frame_ix_ok(d.last_sus_frm, frames, false) && frame_ix_ok(d.release_frm, frames, false) &&
              frame_ix_ok(d.loop_start_frm, frames, false) && frame_ix_ok(d.loop_end_frm, frames, false) &&
              d.block_start_frm >= 0 && d.block_start_frm <= frames;
    if (!ok)
        return in.fail("note descriptor frame outside the instrument's frames");
    for (int32_t p : d.loop_points)
        if (!frame_ix_ok(p, frames, true))
            return in.fail("loop point outside the instrument's frames");
    // Only the upper bound is tested; negative links pass.
    for (int16_t l : d.linked_descs)
        if (l >= descs)
            return in.fail("linked descriptor beyond the descriptors");
    return true;
}

}  // namespace

// Must be called once per frame, in order. A descriptor's frames run up to the next one's block
// start, the last one's up to the frame count: block starts 0, 10 and 25 in 40 frames give frames
// 0-9, 10-24 and 25-39. The first descriptor takes the frames from 0 whatever its own block start
// says.
const CCodebook* CFrameCodebookWalk::next()
{
    const int32_t n_desc = static_cast<int32_t>(data.note_descs.size());
    if (j >= limit) {
        ++a;
        limit = a + 1 < n_desc ? data.note_descs[static_cast<size_t>(a + 1)]->block_start_frm : frames;
    }
    int32_t frame = j++;
    if (a < 0 || a >= n_desc)
        return nullptr;
    const CNoteDescNew& d = *data.note_descs[static_cast<size_t>(a)];
    int32_t cb;
    // The attack is tested first and so wins where attack and release overlap; a negative attack
    // or release codebook leaves the frame to the sustain one.
    if (d.attack_cb >= 0 && frame <= d.attack_end_frm)
        cb = d.attack_cb;
    else if (d.release_cb >= 0 && frame >= d.release_frm)
        cb = d.release_cb;
    else
        cb = d.sustain_cb;
    if (cb < 0 || cb >= static_cast<int32_t>(data.codebooks.size()))
        return nullptr;
    return data.codebooks[static_cast<size_t>(cb)].get();
}

// Walks from the first frame, so the cost grows with j; use a walk of its own for a run of frames.
// A negative j gives null.
const CCodebook* CInstrBase::frame_codebook(int32_t j) const
{
    CFrameCodebookWalk walk(*this, static_cast<int32_t>(frames.size()));
    const CCodebook* cb = nullptr;
    for (int32_t i = 0; i <= j; ++i)
        cb = walk.next();
    return cb;
}

bool CInstrBase::read_body(CIsrIn& in, CInstrFileData& d) const
{
    const float v = version;
    in.u32(d.value_6);
    in.u32(d.value_10);
    in.i32(d.pow2_size);
    in.i16(d.log2_size);
    in.u64(d.value_20);
    in.i16(d.value_28);
    in.u32(d.value_30);
    in.u32(d.value_34);
    in.u32(d.value_38);
    // These two bytes have no field; write_on_stream puts a 0 in their place.
    in.skip(2);
    in.u32(d.value_44);
    in.f32(d.level_db);
    in.i16(d.value_52);
    for (uint32_t& x : d.value_54)
        in.u32(x);
    in.i8(d.range_note2);
    in.i8(d.range_note1);
    in.u32(d.value_72);
    in.u32(d.value_76);
    read_float_list(in, d.pitch_track, "pitch track");

    d.codebook_pos = in.position();
    int32_t c = 0;
    if (!in.i32(c) || !in.check_count(c, 1, "codebooks"))
        return false;
    d.codebooks.resize(static_cast<size_t>(c));
    for (auto& slot : d.codebooks) {
        uint8_t type = CCodebook::kRect;
        // The bound lies just under 4.3 so that rounding of the stored float cannot shut out that
        // version. Older files have no type byte, and their records are read as kRect.
        if (v >= 4.2999f && !in.u8(type))
            return false;
        switch (type) {
        case CCodebook::kRect: slot.reset(new CCodebookRect()); break;
        case CCodebook::kMag: slot.reset(new CCodebookMag()); break;
        case CCodebook::kMagU: slot.reset(new CCodebookMagU()); break;
        default:
            // A record of a type this reader does not know leaves its slot empty and
            // nothing more of it is read; frames and voices that name the slot find no
            // codebook there.
            slot.reset();
            continue;
        }
        if (!slot->read_from_stream(in, v))
            return false;
    }

    d.note_desc_pos = in.position();
    int32_t n_desc = 0;
    if (!in.i32(n_desc) || !in.check_count(n_desc, 1, "note descriptors"))
        return false;
    // The instrument families keep descriptor indexes in int16_t slots, which this bound makes
    // sure they fit.
    if (n_desc > kMaxNoteDescs)
        return in.fail("more note descriptors than an instrument may hold");
    d.note_descs.resize(static_cast<size_t>(n_desc));
    for (auto& slot : d.note_descs) {
        slot.reset(new CNoteDescNew());
        if (!slot->read_from_stream(in, v))
            return false;
    }

    d.frame_pos = in.position();
    int32_t f = 0;
    if (!in.i32(f) || !in.check_count(f, 1, "frames"))
        return false;
    // The frame count follows the descriptors in the file, so their frame indexes can be checked
    // only now, and must be before the walk relies on them.
    for (const auto& desc : d.note_descs)
        if (!check_descriptor(in, *desc, f, n_desc))
            return false;
    d.frames.resize(static_cast<size_t>(f));
    CFrameCodebookWalk walk(d, f);
    for (CSpecFrm& frame : d.frames)
        if (!frame.read_record(in, v, walk.next()))
            return false;

    for (auto& list : d.float_arrays)
        read_float_list(in, list, "float array");
    d.matrix1.read_from_stream(in);
    if (v >= 4.0299f && v < 4.0999f) {
        for (uint32_t& x : d.block_403)
            in.u32(x);
        d.matrix0.read_from_stream(in);
    }
    in.i16(d.tail_value1);
    in.i16(d.tail_value2);
    d.matrix2.read_from_stream(in);
    return in.ok();
}

// The version must be set already, as read_body takes the layout from it.
bool CInstrBase::read_from_stream(std::istream& stream)
{
    CIsrIn in(stream);
    CInstrFileData d;
    if (!read_body(in, d)) {
        read_error = in.error().empty() ? std::string("unreadable instrument data") : in.error();
        return false;
    }
    // Only the file data part is replaced; version and family code stay. usable_frm_count goes
    // back to 0 until init_instr_runtime runs.
    static_cast<CInstrFileData&>(*this) = std::move(d);
    read_error.clear();
    return true;
}

bool CInstrBase::write_on_stream(std::ostream& stream)
{
    // Raises the version of the object itself, so that the number written agrees with the layout
    // written.
    if (version < 4.3f)
        version = 4.3f;
    CIsrOut out(stream);
    out.f32(version);
    out.i16(family_code);
    out.u32(value_6);
    out.u32(value_10);
    out.i32(pow2_size);
    out.i16(log2_size);
    out.u64(value_20);
    out.i16(value_28);
    out.u32(value_30);
    out.u32(value_34);
    out.u32(value_38);
    out.i16(0);
    out.u32(value_44);
    out.f32(level_db);
    out.i16(value_52);
    for (uint32_t x : value_54)
        out.u32(x);
    out.i8(range_note2);
    out.i8(range_note1);
    out.u32(value_72);
    out.u32(value_76);
    write_float_list(out, pitch_track);

    out.count(codebooks.size());
    // A failure here leaves a partly written stream behind.
    for (const auto& cb : codebooks) {
        // An empty slot cannot be written as any record.
        if (!cb)
            return false;
        cb->write_on_stream(out);
    }
    out.count(note_descs.size());
    for (const auto& d : note_descs)
        d->write_on_stream(out, version);
    out.count(frames.size());
    CFrameCodebookWalk walk(*this, static_cast<int32_t>(frames.size()));
    bool frames_ok = true;
    // The write stands before the && so that a failed frame does not stop the later ones from
    // being written or the walk from keeping step.
    for (const CSpecFrm& f : frames)
        frames_ok = f.write_record(out, walk.next()) && frames_ok;
    for (const auto& list : float_arrays)
        write_float_list(out, list);
    matrix1.write_on_stream(out);
    if (version >= 4.0299f && version < 4.0999f) {
        for (uint32_t x : block_403)
            out.u32(x);
        matrix0.write_on_stream(out);
    }
    out.i16(tail_value1);
    out.i16(tail_value2);
    matrix2.write_on_stream(out);
    out.u32(0);
    return frames_ok && out.ok();
}

bool CInstrBase::save()
{
    return write_file();
}

float CInstrBase::norm_velocity(signed char velocity)
{
    return family_velocity_curve(family_code, velocity);
}

// Counts a frame as usable only when it has a pitch value: 100 frames with 98 pitch values give
// 98. The log2_size read from the file is replaced by one derived from pow2_size, rounded down:
// 1024 gives 10, 1000 gives 9.
void CInstrBase::init_instr_runtime()
{
    size_t n = frames.size() < pitch_track.size() ? frames.size() : pitch_track.size();
    usable_frm_count = static_cast<int32_t>(n);
    // A size that is not positive has no logarithm; the field then holds 0.
    log2_size = pow2_size > 0 ? static_cast<int16_t>(std::floor(std::log2(static_cast<double>(pow2_size)))) : 0;
    for (auto& d : note_descs)
        d->f0 = pitch2freq.note_f0(d->note);
}
