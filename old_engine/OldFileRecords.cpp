/*
 * Moves note descriptor, transient and noise records between an instrument stream and memory. The
 * layout is purely positional: no field carries a tag, so each write function must put out the
 * same fields in the same order, and under the same conditions, as its read function takes them.
 * Lists and names carry a count in front and go through shared helpers. The record readers mostly
 * ignore the result of single reads and report the stream's state once at the end, so a record
 * whose read returned false may be partly filled.
 */
#include "old_engine/OldFileRecords.h"

#include <algorithm>

namespace {

// The element reader comes in as a member pointer, so one body serves all element types. If the
// count cannot be read or is refused, the list keeps its old contents; if an element fails, the
// list already has its full length and the elements not reached are zero.
template <typename T>
bool read_list(CIsrIn& in, std::vector<T>& list, bool (CIsrIn::*rd)(T&), const char* what)
{
    int32_t n = 0;
    if (!in.i32(n))
        return false;
    if (n <= 0) {
        list.clear();
        return true;
    }
    // The in-memory size of T doubles as its size in the file, which holds for the float, int32_t
    // and int16_t lists used here.
    if (!in.check_count(n, sizeof(T), what))
        return false;
    list.assign(static_cast<size_t>(n), T());
    for (T& x : list)
        if (!(in.*rd)(x))
            return false;
    return true;
}

template <typename T>
void write_list(CIsrOut& out, const std::vector<T>& list, void (CIsrOut::*wr)(T))
{
    out.count(list.size());
    for (T x : list)
        (out.*wr)(x);
}

}  // namespace

// The list's element type selects the overload, and with it the stream method, so changing a
// field's vector type also changes how many bytes are read for it.
bool read_old_list(CIsrIn& in, std::vector<float>& list, const char* what) { return read_list(in, list, &CIsrIn::f32, what); }
bool read_old_list(CIsrIn& in, std::vector<int32_t>& list, const char* what) { return read_list(in, list, &CIsrIn::i32, what); }
bool read_old_list(CIsrIn& in, std::vector<int16_t>& list, const char* what) { return read_list(in, list, &CIsrIn::i16, what); }
void write_old_list(CIsrOut& out, const std::vector<float>& list) { write_list(out, list, &CIsrOut::f32); }
void write_old_list(CIsrOut& out, const std::vector<int32_t>& list) { write_list(out, list, &CIsrOut::i32); }
void write_old_list(CIsrOut& out, const std::vector<int16_t>& list) { write_list(out, list, &CIsrOut::i16); }

bool read_old_name(CIsrIn& in, std::string& name)
{
    int32_t n = 0;
    if (!in.i32(n) || !in.check_count(n, 1, "name length"))
        return false;
    name.assign(static_cast<size_t>(n), '\0');
    // An empty name succeeds without a byte read; otherwise the characters go straight into the
    // string, which was sized for them just above.
    return n == 0 || in.bytes(&name[0], static_cast<uint64_t>(n));
}

void write_old_name(CIsrOut& out, const std::string& name)
{
    out.count(name.size());
    out.bytes(name.data(), name.size());
}

bool CNoteDescOld::read_from_stream(CIsrIn& in)
{
    // Walks the raw 4-byte fields in file order. The 13 steps below use up the array exactly, so
    // adding or dropping one means resizing reserved32 and changing the writer's walk too.
    uint32_t* r = reserved32;
    in.i32(body_frame);
    in.u32(*r++);
    in.i32(type);
    in.i32(last_frame);
    in.u32(*r++);
    in.i32(glide_frame);
    in.u32(*r++);
    in.u32(*r++);
    in.i32(transient_frame);
    in.f32(rec_level);
    read_old_list(in, first_list, "descriptor list");
    in.i32(splice_frame);
    in.i16(pitch);
    in.u32(*r++);
    in.u32(*r++);
    in.i16(rec_interval);
    in.u32(*r++);
    read_old_list(in, splice_frames, "splice frames");
    read_old_list(in, splice_descs, "splice descriptors");
    in.u32(*r++);
    in.u32(*r++);
    in.i32(length);
    in.i32(gap_frames);
    in.i32(transient_ix);
    in.i16(has_transient);
    in.i16(reserved16[0]);
    in.i16(velocity);
    // Band offsets: 24 values, missing ones 0; stored values beyond 24 are passed over
    // so that the next field stays in place.
    int32_t n_off = 0;
    if (in.i32(n_off) && n_off > 0 && in.check_count(n_off, 2, "band offsets")) {
        band_offsets.assign(kBands, 0);
        for (int32_t i = 0; i < n_off && i < kBands; ++i)
            in.i16(band_offsets[static_cast<size_t>(i)]);
        // With 30 stored values, 24 are kept and 6 * 2 = 12 bytes are skipped. With 10 stored, the
        // last 14 stay 0. The writer puts out the list as held, so either record is written back
        // with 24.
        if (n_off > kBands)
            in.skip(static_cast<uint64_t>(n_off - kBands) * 2);
    } else {
        band_offsets.assign(kBands, 0);
    }
    read_old_list(in, reserved_floats, "descriptor floats");
    reserved_matrix.read_from_stream(in);
    in.i16(skip);
    in.i16(reserved16[1]);
    in.f32(transient_db);
    in.f32(noise_db);
    in.u32(*r++);
    in.f32(release_tilt_lo);
    in.f32(release_tilt_hi);
    in.i16(articulation);
    in.i16(special);
    in.u32(*r++);
    in.f32(env_db);
    in.i32(env_frames);
    in.f32(smooth_decay);
    in.f32(mod_factor);
    in.u32(*r++);
    in.u32(*r++);
    in.i8(max_note);
    in.i8(min_note);
    in.i8(max_vel);
    in.i8(min_vel);
    in.i16(can_extend);
    read_old_list(in, reserved_lists[0], "descriptor list");
    read_old_list(in, reserved_lists[1], "descriptor list");
    in.f32(ext_noise);
    in.i32(ext_frame);
    read_old_list(in, band_codes, "band codes");
    // Cleared first because the loop reads nothing when every code is -1, and a reused record
    // would then keep its earlier filter.
    band_coefs = EMatrix<float>();
    band_noise.clear();
    // Each code other than -1 has its own copy in the stream, and each copy read replaces the one
    // before. Codes 0, -1, 5 mean two copies, of which the second stays.
    for (int16_t code : band_codes) {
        if (code == -1 || !in.ok())
            continue;
        band_coefs.read_from_stream(in);
        read_old_list(in, band_noise, "band noise");
    }
    in.i16(pitch_code);
    // With a code of -1 the coefficients and the noise value are absent from the stream, so
    // reading them anyway would shift all later fields. The level code below works alike.
    if (pitch_code != -1) {
        read_old_list(in, pitch_coefs, "pitch coefficients");
        in.f32(pitch_noise);
    }
    in.i16(level_code);
    if (level_code != -1) {
        read_old_list(in, level_coefs, "level coefficients");
        in.f32(level_noise);
    }
    read_old_name(in, name);
    in.i16(reserved16[2]);
    return in.ok();
}

void CNoteDescOld::write_on_stream(CIsrOut& out) const
{
    const uint32_t* r = reserved32;
    out.i32(body_frame);
    out.u32(*r++);
    out.i32(type);
    out.i32(last_frame);
    out.u32(*r++);
    out.i32(glide_frame);
    out.u32(*r++);
    out.u32(*r++);
    out.i32(transient_frame);
    out.f32(rec_level);
    write_old_list(out, first_list);
    out.i32(splice_frame);
    out.i16(pitch);
    out.u32(*r++);
    out.u32(*r++);
    out.i16(rec_interval);
    out.u32(*r++);
    write_old_list(out, splice_frames);
    write_old_list(out, splice_descs);
    out.u32(*r++);
    out.u32(*r++);
    out.i32(length);
    out.i32(gap_frames);
    out.i32(transient_ix);
    out.i16(has_transient);
    out.i16(reserved16[0]);
    out.i16(velocity);
    write_old_list(out, band_offsets);
    write_old_list(out, reserved_floats);
    reserved_matrix.write_on_stream(out);
    out.i16(skip);
    out.i16(reserved16[1]);
    out.f32(transient_db);
    out.f32(noise_db);
    out.u32(*r++);
    out.f32(release_tilt_lo);
    out.f32(release_tilt_hi);
    out.i16(articulation);
    out.i16(special);
    out.u32(*r++);
    out.f32(env_db);
    out.i32(env_frames);
    out.f32(smooth_decay);
    out.f32(mod_factor);
    out.u32(*r++);
    out.u32(*r++);
    out.i8(max_note);
    out.i8(min_note);
    out.i8(max_vel);
    out.i8(min_vel);
    out.i16(can_extend);
    write_old_list(out, reserved_lists[0]);
    write_old_list(out, reserved_lists[1]);
    out.f32(ext_noise);
    out.i32(ext_frame);
    write_old_list(out, band_codes);
    // The one pair held is repeated for each code other than -1, because the reader consumes as
    // many copies as there are such codes.
    for (int16_t code : band_codes) {
        if (code == -1)
            continue;
        band_coefs.write_on_stream(out);
        write_old_list(out, band_noise);
    }
    out.i16(pitch_code);
    if (pitch_code != -1) {
        write_old_list(out, pitch_coefs);
        out.f32(pitch_noise);
    }
    out.i16(level_code);
    if (level_code != -1) {
        write_old_list(out, level_coefs);
        out.f32(level_noise);
    }
    write_old_name(out, name);
    out.i16(reserved16[2]);
}

bool CTransientDesc::read_from_stream(CIsrIn& in)
{
    in.u32(reserved32[0]);
    in.i16(reserved16[0]);
    in.u32(reserved32[1]);
    in.i16(reserved16[1]);
    in.u32(reserved32[2]);
    // All stored samples are read; the record keeps them padded with zeros to a
    // multiple of 4.
    if (read_old_list(in, samples, "transient samples")) {
        // Rounds up: 5 samples become (5 + 3) / 4 * 4 = 8, while 8 stay 8 and 0 stay 0. The padded
        // list is also what gets written back.
        int64_t padded = (static_cast<int64_t>(samples.size()) + 3) / 4 * 4;
        samples.resize(static_cast<size_t>(padded), 0);
        count = static_cast<int32_t>(padded);
    }
    in.i16(reserved16[2]);
    read_old_name(in, name);
    in.i16(reserved16[3]);
    return in.ok();
}

void CTransientDesc::write_on_stream(CIsrOut& out) const
{
    out.u32(reserved32[0]);
    out.i16(reserved16[0]);
    out.u32(reserved32[1]);
    out.i16(reserved16[1]);
    out.u32(reserved32[2]);
    write_old_list(out, samples);
    out.i16(reserved16[2]);
    write_old_name(out, name);
    out.i16(reserved16[3]);
}

bool CNoiseDesc::read_from_stream(CIsrIn& in)
{
    // The record keeps the stored samples rounded down to a multiple of 4; the 1 to 3
    // left over are passed over so that the next field stays in place.
    int32_t n = 0;
    if (in.i32(n) && n > 0 && in.check_count(n, 1, "noise samples")) {
        // Rounds down: of 10 stored samples 8 are kept and 2 skipped.
        int32_t kept = n / 4 * 4;
        samples.assign(static_cast<size_t>(kept), 0);
        if (kept > 0)
            in.bytes(samples.data(), static_cast<uint64_t>(kept));
        in.skip(static_cast<uint64_t>(n - kept));
    } else {
        samples.clear();
    }
    // Not a field of the stream but derived from the kept samples, which is why the writer leaves
    // it out.
    loop_end = static_cast<int32_t>(samples.size());
    read_old_list(in, reserved_floats, "noise floats");
    in.u32(reserved32[0]);
    in.i16(note);
    read_old_list(in, levels, "noise levels");
    in.u32(reserved32[1]);
    read_old_list(in, loop_starts, "noise loop starts");
    in.i32(desc_ix);
    return in.ok();
}

CNoiseDesc::PlayLoop CNoiseDesc::play_loop(int32_t hop) const
{
    PlayLoop loop;
    // Both fields are public and may disagree, so the end is held between 0 and the samples
    // present.
    loop.end = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(loop_end, static_cast<int64_t>(samples.size()))));
    // The product is formed in 64 bits, since hop times a start taken from the file can exceed 32.
    // With a hop of 64 and 1000 samples, a stored start of 10 gives the loop 640 to 1000; a start
    // of 20 gives 1280, lies outside, and leaves the start at 0.
    const int64_t start = static_cast<int64_t>(hop) * (loop_starts.empty() ? 0 : loop_starts[0]);
    if (start >= 0 && start < static_cast<int64_t>(loop.end))
        loop.start = static_cast<uint32_t>(start);
    return loop;
}

void CNoiseDesc::write_on_stream(CIsrOut& out) const
{
    out.count(samples.size());
    out.bytes(samples.data(), samples.size());
    write_old_list(out, reserved_floats);
    out.u32(reserved32[0]);
    out.i16(note);
    write_old_list(out, levels);
    out.u32(reserved32[1]);
    write_old_list(out, loop_starts);
    out.i32(desc_ix);
}
