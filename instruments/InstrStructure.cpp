#include "instruments/InstrStructure.h"

#include <algorithm>
#include <cstdio>

#include "instruments/InstrBase.h"
#include "instruments/InstrNew.h"
#include "old_engine/InstrOld.h"

namespace {

std::string describe(const char* what, size_t ix, int note)
{
    char text[160];
    snprintf(text, sizeof(text), "note descriptor %zu (note %d) %s", ix, note, what);
    return text;
}

// What a file of the current layout holds after its last section: the writer's
// reserved 32-bit value.
constexpr uint64_t kReservedTailBytes = 4;

// A new-format descriptor sounds from its frames: at least one of first_frm .. last_frm
// (the reader holds them inside the frames) must be a frame with content. A zeroed
// region read as frames turns each zero byte into an empty frame, so the frames end
// early and the sections after them are read from frame data: empty frames in a
// note together with data left after the last section show that damage.
std::string new_format_fault(const CInstrBase& in, uint64_t unread_bytes)
{
    size_t usable = 0;
    std::string holes;
    for (size_t i = 0; i < in.note_descs.size(); ++i) {
        const CNoteDescNew& d = *in.note_descs[i];
        if (d.disabled)
            continue;
        ++usable;
        const int32_t frames = static_cast<int32_t>(in.frames.size());
        const int32_t first = std::max(0, d.first_frm), last = std::min(d.last_frm, frames - 1);
        int32_t empty = 0;
        for (int32_t j = first; j <= last; ++j)
            empty += in.frames[static_cast<size_t>(j)].kind() == CSpecFrm::kEmpty ? 1 : 0;
        if (empty == last - first + 1)
            return describe("has only empty frames", i, d.note);
        if (empty > 0 && holes.empty())
            holes = describe("has empty frames", i, d.note);
    }
    if (usable == 0)
        return "no note descriptor that can sound a note of its range";
    if (!holes.empty() && unread_bytes > kReservedTailBytes)
        return holes + " and " + std::to_string(unread_bytes) + " bytes of the file follow its last section";
    return {};
}

// An old-format descriptor sounds with the band levels of its frames (a frame past the
// band table's end would hold the table's last frame for every later one) and, when
// it has one, its recorded attack transient.
std::string old_format_fault(const CInstrOld& in)
{
    if (in.note_descs.empty())
        return "no note descriptor that can sound a note of its range";
    const int32_t bands = std::min(in.max_bands, static_cast<int32_t>(CNoteDescOld::kBands));
    if (bands <= 0 || in.band_db.rows < bands)
        return "no band levels for its notes";
    for (size_t i = 0; i < in.note_descs.size(); ++i) {
        const CNoteDescOld& d = *in.note_descs[i];
        const int32_t last = std::max(d.body_frame, d.last_frame);
        if (last >= in.band_db.cols)
            return describe("has frames past the end of the band levels", i, d.pitch);
        if (d.has_transient != 0 && d.transient_ix >= 0 &&
            static_cast<size_t>(d.transient_ix) >= in.transients.size())
            return describe("names a transient beyond the transients", i, d.pitch);
    }
    return {};
}

}  // namespace

std::string instr_structure_fault(const CInstr& instr, uint64_t unread_bytes)
{
    if (const auto* old = dynamic_cast<const CInstrOld*>(&instr))
        return old_format_fault(*old);
    // A family without a note model plays nothing whatever its descriptors hold.
    if (instr_has_no_note_model(instr))
        return {};
    if (const auto* base = dynamic_cast<const CInstrBase*>(&instr))
        return new_format_fault(*base, unread_bytes);
    return {};
}

bool instr_has_no_note_model(const CInstr& instr)
{
    return dynamic_cast<const CInstrOld*>(&instr) == nullptr && dynamic_cast<const CInstrNew*>(&instr) == nullptr;
}
