/*
 * Reads one note descriptor from the file layouts of several format versions and writes it in the
 * layout used from 4.3 on. Fields have no tags, so both directions depend on strict order: what an
 * older layout holds but the descriptor does not keep must still be consumed, and what it lacks is
 * derived or given a default. Single reads mostly go unchecked because the first failure sticks in
 * the input stream, and the final result reports it.
 */
#include "instruments/NoteDescNew.h"

namespace {

// The count is checked against the bytes left before memory is taken, so a damaged count cannot
// cause a huge allocation. This relies on sizeof(T) being the element's size in the file, as it is
// for the 16-bit and 32-bit types used here.
template <typename T>
bool read_list(CIsrIn& in, std::vector<T>& list, bool (CIsrIn::*rd)(T&), const char* what)
{
    int32_t n = 0;
    if (!in.i32(n) || !in.check_count(n, sizeof(T), what))
        return false;
    list.assign(static_cast<size_t>(n), T());
    for (T& x : list)
        if (!(in.*rd)(x))
            return false;
    return true;
}

bool skip_list(CIsrIn& in, uint64_t elem, const char* what)
{
    int32_t n = 0;
    if (!in.i32(n) || !in.check_count(n, elem, what))
        return false;
    // The product cannot overflow, since check_count has just shown that it fits in the bytes
    // left.
    return in.skip(static_cast<uint64_t>(n) * elem);
}

}  // namespace

CNoteDescNew::CNoteDescNew() : brass_params(16, 0.0f) {}

bool CNoteDescNew::read_from_stream(CIsrIn& in, float v)
{
    // The limits lie just below the version numbers because a float cannot hold 4.1 or 4.3
    // exactly; an equality test or a limit of exactly 4.1 could miss a stored version.
    const bool v401 = v >= 4.0099f, v402 = v >= 4.0199f, v403 = v >= 4.0299f, v41 = v >= 4.0999f;
    const bool v43 = v >= 4.2999f, v44 = v >= 4.3999f;
    in.i32(first_frm);
    in.i32(type);
    in.f32(start_secs);
    if (v403 && !v41)
        in.f32(wav_start_secs);
    if (v41) {
        in.i32(block_start_frm);
        in.i32(frm_mark_b);
        in.i32(frm_mark_c);
    } else {
        in.i32(frm_mark_c);
        // Before 4.1 the block start is not in the file: a negative mark falls back to first_frm,
        // so a mark of -1 with first_frm 500 gives 500.
        block_start_frm = frm_mark_c >= 0 ? frm_mark_c : first_frm;
        frm_mark_b = -1;
    }
    in.u32(value_e);
    in.u32(value_d);
    in.i32(attack_end_frm);
    in.u32(value_f);
    in.i32(last_sus_frm);
    in.i32(release_frm);
    in.f32(release_secs);
    if (v403 && !v41)
        in.u32(value_g);
    in.i32(sound_kind);
    in.i32(last_frm);
    if (!v41)
        skip_list(in, 4, "legacy integer list");
    read_list(in, linked_descs, &CIsrIn::i16, "linked descriptors");
    in.i32(loop_start_frm);
    in.i32(loop_end_frm);
    in.i16(note);
    in.f32(pitch);
    in.i16(slur_interval);
    if (!v43)
        in.skip(4);
    in.f32(level_value);
    if (!v43)
        in.skip(4);
    in.f32(pitch_offset);
    if (!v43)
        in.skip(2);
    in.i16(disabled);
    if (v43) {
        if (v44) {
            in.f32(note_length_secs);
            in.f32(note_separation_secs);
        }
        in.u8(variant);
        in.i16(sustain_cb);
        in.i16(attack_cb);
        in.i16(release_cb);
        in.i32(attributes);
        in.u32(value_j);
    } else {
        // Both branches consume eight bytes; only layouts from 4.01 up to 4.1 have the two values
        // kept.
        if (v401 && !v41) {
            in.f32(note_length_secs);
            in.f32(note_separation_secs);
        } else {
            in.skip(8);
        }
        // The legacy block: 4, 2, 5 x 4 and 4 x 1 bytes, the variant, 3 x 2, 5 x 4
        // and 1 byte.
        in.skip(4 + 2 + 20 + 4);
        in.u8(variant);
        in.skip(6 + 20 + 1);
        in.i16(sustain_cb);
        // These layouts carry only the sustain value, so the other two get -1.
        attack_cb = -1;
        release_cb = -1;
        in.i32(attributes);
        value_j = 0;
    }
    read_list(in, loop_points, &CIsrIn::i32, "loop points");
    if (v403 && !v41) {
        int32_t ignored = 0;
        in.i32(ignored);
        block_512.assign(512, 0.0f);
        for (float& x : block_512)
            in.f32(x);
    }
    if (v43) {
        read_list(in, short_list_m, &CIsrIn::i16, "short list");
        for (int16_t& n : value_n)
            in.i16(n);
        in.f32(value_p);
        in.i16(value_q);
        int32_t m = 0;
        if (in.i32(m)) {
            if (m > 0) {
                if (in.check_count(m, 4, "float pairs")) {
                    float_pairs_r.assign(static_cast<size_t>(m), 0.0f);
                    for (float& x : float_pairs_r)
                        in.f32(x);
                    // The file counts floats; the descriptor keeps whole pairs.
                    float_pairs_r.resize(static_cast<size_t>(m / 2) * 2);
                }
            } else {
                float_pairs_r.clear();
            }
        }
    }
    read_list(in, level_track, &CIsrIn::f32, "level track");
    if (!v43)
        skip_list(in, 4, "legacy float list");
    int32_t len = 0;
    if (in.i32(len) && len > 0 && in.check_count(len, 1, "recording path")) {
        wav_path.assign(static_cast<size_t>(len), '\0');
        in.bytes(&wav_path[0], static_cast<uint64_t>(len));
        // The path ends at its first terminator, as the text it stands for.
        wav_path.resize(wav_path.find('\0') == std::string::npos ? wav_path.size() : wav_path.find('\0'));
    }
    if (!v43) {
        if (v401 && !v41) {
            attrib_text.clear();
            char ch = 0;
            for (;;) {
                // Ends at a newline, which is consumed but not kept, or when the data runs out;
                // without the second exit, truncated data would loop forever.
                if (!in.bytes(&ch, 1))
                    break;
                if (ch == '\n')
                    break;
                attrib_text.push_back(ch);
            }
        }
        if (v402 && !v41)
            in.u32(value_s1);
        if (v403 && !v41)
            in.u32(value_s2);
    }
    in.i16(wav_note_ix);
    if (v41)
        in.i16(ref_note_ix);
    if (v43)
        in.i16(value_k);
    else
        value_k = -1;
    if (v41) {
        in.i16(value_l);
        if (!v43)
            in.skip(4);
        in.f32(value_t);
        read_list(in, brass_params, &CIsrIn::f32, "brass parameters");
    } else if (note != 0) {
        // In 64 bits: the two frame numbers are any values the file holds.
        value_t = static_cast<float>(static_cast<int64_t>(attack_end_frm) - first_frm) / static_cast<float>(note);
    } else {
        value_t = 0.0f;
    }
    if (v43) {
        in.f32(level_data_value);
        in.i16(level_data_flag);
        in.i16(level_data_second);
        level_data_list.clear();
        int32_t n = 0;
        if (in.i32(n) && n > 0 && in.check_count(n, 2, "level data")) {
            level_data_list.assign(static_cast<size_t>(n), 0);
            for (int16_t& x : level_data_list)
                in.i16(x);
        }
        // A list without its flag is dropped, which leaves the same state that write_on_stream
        // stores as three zeros.
        if (level_data_flag == 0 && !level_data_list.empty()) {
            level_data_list.clear();
            level_data_second = 0;
        }
    }
    return in.ok();
}

// The order must mirror the branches of read_from_stream for 4.3 and later. No older layout is
// produced, whatever version is passed; it only decides on the two length fields.
void CNoteDescNew::write_on_stream(CIsrOut& out, float version) const
{
    out.i32(first_frm);
    out.i32(type);
    out.f32(start_secs);
    out.i32(block_start_frm);
    out.i32(frm_mark_b);
    out.i32(frm_mark_c);
    out.u32(value_e);
    out.u32(value_d);
    out.i32(attack_end_frm);
    out.u32(value_f);
    out.i32(last_sus_frm);
    out.i32(release_frm);
    out.f32(release_secs);
    out.i32(sound_kind);
    out.i32(last_frm);
    out.count(linked_descs.size());
    for (int16_t x : linked_descs)
        out.i16(x);
    out.i32(loop_start_frm);
    out.i32(loop_end_frm);
    out.i16(note);
    out.f32(pitch);
    out.i16(slur_interval);
    out.f32(level_value);
    out.f32(pitch_offset);
    out.i16(disabled);
    // A reader of 4.3 does not expect these eight bytes and would take them for the fields that
    // follow.
    if (version >= 4.3999f) {
        out.f32(note_length_secs);
        out.f32(note_separation_secs);
    }
    out.u8(variant);
    out.i16(sustain_cb);
    out.i16(attack_cb);
    out.i16(release_cb);
    out.i32(attributes);
    out.u32(value_j);
    out.count(loop_points.size());
    for (int32_t x : loop_points)
        out.i32(x);
    out.count(short_list_m.size());
    for (int16_t x : short_list_m)
        out.i16(x);
    for (int16_t n : value_n)
        out.i16(n);
    out.f32(value_p);
    out.i16(value_q);
    // Rounds down to whole pairs, as reading does: 5 floats are written as a count of 4 and 4
    // values.
    size_t pairs = float_pairs_r.size() / 2;
    out.count(2 * pairs);
    for (size_t i = 0; i < 2 * pairs; ++i)
        out.f32(float_pairs_r[i]);
    out.count(level_track.size());
    for (float x : level_track)
        out.f32(x);
    out.count(wav_path.size());
    out.bytes(wav_path.data(), wav_path.size());
    out.i16(wav_note_ix);
    out.i16(ref_note_ix);
    out.i16(value_k);
    out.i16(value_l);
    out.f32(value_t);
    out.count(brass_params.size());
    for (float x : brass_params)
        out.f32(x);
    out.f32(level_data_value);
    if (level_data_flag != 0 && !level_data_list.empty()) {
        out.i16(level_data_flag);
        out.i16(level_data_second);
        out.count(level_data_list.size());
        for (int16_t x : level_data_list)
            out.i16(x);
    } else {
        // The reader expects flag, second value and count in each descriptor, so an absent list
        // still takes its 2 + 2 + 4 bytes.
        out.i16(0);
        out.i16(0);
        out.i32(0);
    }
}
