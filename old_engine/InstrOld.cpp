/*
 * Loads and stores the body of an old-layout instrument file and derives the run-time values the
 * old engine needs from it. The format has no field tags, so read and write must go through the
 * same fields in the same order. Loading fills a temporary body and moves it into the instrument
 * only when the whole read succeeded. The version lies outside the body: the writer puts it in
 * front, while the reader expects it to be consumed already. Loading does not refresh the derived
 * values; init_instr_runtime has to run afterwards.
 */
#include "old_engine/InstrOld.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "old_engine/OldScoreCurves.h"

namespace {

// Reads a count and then that many records. The old list is cleared only once the count is
// accepted, but a record that fails later leaves the list partly filled, so the caller must
// discard the body.
template <typename R>
bool read_records(CIsrIn& in, std::vector<std::unique_ptr<R>>& list, uint64_t min_size, const char* what)
{
    int32_t n = 0;
    // With min_size 200, a count of 1000 needs at least 200000 bytes of data.
    if (!in.i32(n) || !in.check_count(n, min_size, what))
        return false;
    list.clear();
    list.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        list.push_back(std::make_unique<R>());
        if (!list.back()->read_from_stream(in))
            return false;
    }
    return true;
}

// Counterpart of read_records: the count first, then the records in list order.
template <typename R>
void write_records(CIsrOut& out, const std::vector<std::unique_ptr<R>>& list)
{
    out.count(list.size());
    for (const auto& r : list)
        r->write_on_stream(out);
}

// Smallest stored sizes of the records, so that a count beyond the data is refused
// before anything is allocated for it.
constexpr uint64_t kMinDescBytes = 200;
constexpr uint64_t kMinTransientBytes = 28;
constexpr uint64_t kMinNoiseBytes = 26;

}  // namespace

// Most reads are not checked one by one; the state of the stream at the end decides the result.
bool COldInstrBody::read(CIsrIn& in)
{
    in.i32(head_reserved);
    in.i32(hop);
    in.i16(log2_hop);
    uint64_t rate_bits = 0;
    // The rate is stored as the raw 64 bits of a double, copied without conversion so that it
    // survives a round trip exactly. A failed read leaves the default in place.
    if (in.u64(rate_bits))
        std::memcpy(&rate, &rate_bits, 8);
    in.i32(num_frames);
    // Tested only while the stream is good, so that an earlier read error is not replaced by this
    // message.
    if (in.ok() && hop <= 0)
        return in.fail("hop of zero or less");
    // Written as a negated comparison because a NaN fails rate > 0.0 and is thereby refused too.
    if (in.ok() && !(rate > 0.0 && std::isfinite(rate)))
        return in.fail("sample rate of zero or less");
    // The reserved tracks lie between the named ones in the file, so this order differs from the
    // declaration order and must match the list in write.
    read_old_list(in, pitch_track, "pitch track");
    read_old_list(in, reserved_tracks[0], "track");
    read_old_list(in, reserved_tracks[1], "track");
    read_old_list(in, level_track, "level track");
    read_old_list(in, gain_track, "gain track");
    read_old_list(in, reserved_tracks[2], "track");
    read_records(in, note_descs, kMinDescBytes, "note descriptors");
    read_records(in, transients, kMinTransientBytes, "transients");
    read_records(in, noises, kMinNoiseBytes, "noise records");
    in.i32(noise_mode);
    in.i32(trailer_reserved32[0]);
    band_db.read_from_stream(in);
    in.i32(max_bands);
    in.i32(trailer_reserved32[1]);
    in.i16(trailer_reserved16);
    in.i32(trailer_reserved32[2]);
    model_weights.read_from_stream(in);
    for (std::vector<float>* a : {&model_bias, &model_gain, &model_offset, &input_scale, &input_offset, &noise_ref_curve})
        read_old_list(in, *a, "model values");
    in.f32(noise_scale);
    in.f32(value_hi);
    in.f32(value_lo);
    for (std::vector<float>* a : {&gain_map, &veb_coefs, &transient_map, &dominance, &kind_weights})
        read_old_list(in, *a, "level maps");
    in.i16(patch);
    in.f32(gain_db);
    in.f32(transient_db);
    in.f32(noise_db);
    in.i16(family);
    return in.ok();
}

// Writes the values as they are, without the checks on hop and rate that read makes.
void COldInstrBody::write(CIsrOut& out) const
{
    out.i32(head_reserved);
    out.i32(hop);
    out.i16(log2_hop);
    uint64_t rate_bits;
    std::memcpy(&rate_bits, &rate, 8);
    out.u64(rate_bits);
    out.i32(num_frames);
    for (const std::vector<float>* a : {&pitch_track, &reserved_tracks[0], &reserved_tracks[1], &level_track, &gain_track, &reserved_tracks[2]})
        write_old_list(out, *a);
    write_records(out, note_descs);
    write_records(out, transients);
    write_records(out, noises);
    out.i32(noise_mode);
    out.i32(trailer_reserved32[0]);
    band_db.write_on_stream(out);
    out.i32(max_bands);
    out.i32(trailer_reserved32[1]);
    out.i16(trailer_reserved16);
    out.i32(trailer_reserved32[2]);
    model_weights.write_on_stream(out);
    for (const std::vector<float>* a : {&model_bias, &model_gain, &model_offset, &input_scale, &input_offset, &noise_ref_curve})
        write_old_list(out, *a);
    out.f32(noise_scale);
    out.f32(value_hi);
    out.f32(value_lo);
    for (const std::vector<float>* a : {&gain_map, &veb_coefs, &transient_map, &dominance, &kind_weights})
        write_old_list(out, *a);
    out.i16(patch);
    out.f32(gain_db);
    out.f32(transient_db);
    out.f32(noise_db);
    out.i16(family);
}

bool CInstrOld::save()
{
    return write_file();
}

// The result reflects the stream's state after the last field, so a failure anywhere in the body
// is reported here.
bool CInstrOld::write_on_stream(std::ostream& out)
{
    CIsrOut o(out);
    o.f32(version);
    write(o);
    return o.ok();
}

bool CInstrOld::read_from_stream(std::istream& in)
{
    CIsrIn src(in);
    COldInstrBody body;
    if (!body.read(src)) {
        read_error = src.error();
        return false;
    }
    // Assigns the body part alone: the CInstr part and the derived fields keep their previous
    // values.
    static_cast<COldInstrBody&>(*this) = std::move(body);
    read_error.clear();
    return true;
}

float CInstrOld::norm_velocity(signed char velocity)
{
    return family_velocity_curve(family, velocity);
}

// Derives frame timing, the pitch range, descriptor scores and the feature flags. A hop of 256 at
// 44100 Hz gives about 172.27 frames per second and 34 whole frames in 0.2 s.
void CInstrOld::init_instr_runtime()
{
    // The reader refuses a hop or rate of zero or less; an instrument built in memory
    // without them has no frame timing.
    const bool timed = hop > 0 && rate > 0.0;
    frame_rate = timed ? rate / hop : 0.0;
    frame_period = timed ? 1.0 / frame_rate : 0.0;
    // 0.2 s in frames; a frame rate so high that this passes 32-bit counts outlasts any gap.
    frames_02 = timed ? static_cast<int32_t>(std::min(std::floor(frame_rate * 0.2), 2147483647.0)) : 0;
    // Replaces the value read from the file and drops the fraction: a hop of 300 gives 8.
    log2_hop = timed ? static_cast<int16_t>(std::log(static_cast<double>(hop)) / std::log(2.0)) : 0;
    // Frame counts in seconds: the shift by log2_hop (at most 30) is taken in 64 bits.
    auto secs = [&](int32_t frames) { return timed ? static_cast<double>(static_cast<int64_t>(frames) * (int64_t(1) << log2_hop)) / rate : 0.0; };
    // The range starts inverted so that the first descriptor sets both ends; without descriptors
    // the minimum stays above the maximum.
    min_note = 127;
    max_note = 0;
    // Skipped descriptors count here too, unlike in the second loop. Pitches are limited to 0 to
    // 127 before they are stored in 8 bits.
    for (auto& d : note_descs) {
        d->length_score = static_cast<float>(old_length_score(secs(d->length)));
        d->gap_score = d->gap_frames > 0 ? static_cast<float>(old_gap_score(secs(d->gap_frames))) : 0.0f;
        if (d->pitch > max_note)
            max_note = static_cast<int8_t>(d->pitch < 127 ? d->pitch : 127);
        if (d->pitch < min_note)
            min_note = static_cast<int8_t>(d->pitch > 0 ? d->pitch : 0);
    }
    // Cleared first, so that a repeated call after a new load keeps no flag from the previous
    // descriptors.
    has_slur = has_attack = has_articulated = has_leap = many_repeats = 0;
    int repeats = 0;
    for (auto& d : note_descs) {
        if (d->skip != 0)
            continue;
        switch (d->type) {
        case 1: has_slur = 1; break;
        case 2: case 9: case 11: case 12: has_attack = 1; break;
        case 8: has_leap = 1; break;
        case 14: has_articulated = 1; break;
        default: break;
        }
        // Counts close repeats of the same pitch: with frames_02 at 34, a gap of 33 frames counts
        // and one of 34 does not. Without timing the limit is 0, so no gap of zero or more counts.
        if (d->rec_interval == 0 && d->special == 0 && d->gap_frames < frames_02)
            ++repeats;
    }
    // The threshold is inclusive: 20 repeats set the flag, 19 do not.
    many_repeats = repeats >= kManyRepeats ? 1 : 0;
}
