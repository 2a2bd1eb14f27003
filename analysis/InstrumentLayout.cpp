#include "analysis/InstrumentLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "instruments/InstrBase.h"
#include "instruments/InstrStructure.h"

namespace {

enum : int16_t { kPizz = 2, kBrass = 3, kTrem = 6, kHarm = 7, kSustained = 8 };

// Descriptor attribute bits the note models read.
constexpr int32_t kAccentedTrem = 0x2;
constexpr int32_t kSlurRecording = 0x4;
constexpr int32_t kBrassBody = 0x80;
constexpr int32_t kBrassQuick = 0x40000;
constexpr int32_t kBrassAccent = 0x800000;
constexpr int32_t kBrassSlurA = 0x1000000;
constexpr int32_t kBrassTrill = 0x10;
constexpr int32_t kBrassSlurB = 0x2000000;
constexpr int32_t kBrassRip = 0x8000000;

double note_hz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// The frames of the file and their pitches, as they are laid out.
struct CFrameStore
{
    std::vector<CRecordedSpectrum> spectra;
    std::vector<float> pitch;
    std::vector<float> rms;  // after scaling, for the level tracks

    // Appends frames [from, to) of a note scaled by `gain`; returns the index of the first.
    int32_t add(const CNoteAnalysis& a, int from, int to, float gain)
    {
        const int32_t first = static_cast<int32_t>(spectra.size());
        from = std::max(0, from);
        to = std::min(to, static_cast<int>(a.frames.size()));
        for (int k = from; k < to; ++k) {
            const CAnalysedFrame& f = a.frames[static_cast<size_t>(k)];
            CRecordedSpectrum s;
            s.bins = f.bins;
            for (auto& b : s.bins)
                b *= gain;
            s.peak = f.peak;
            spectra.push_back(std::move(s));
            pitch.push_back(f.pitch);
            rms.push_back(f.rms * gain);
        }
        return first;
    }
};

// The level track of frames [first, first + count): one dB value per four frames
// against the level `held`.
std::vector<float> level_track(const CFrameStore& store, int32_t first, int32_t count, float held)
{
    std::vector<float> out;
    for (int32_t k = 0; k < count; k += 4) {
        const float r = store.rms[static_cast<size_t>(first + k)];
        out.push_back(r > 0.0f && held > 0.0f ? static_cast<float>(20.0 * std::log10(r / held)) : -120.0f);
    }
    return out;
}

// A plain recording of a whole note whose frames start at `first`.
std::unique_ptr<CNoteDescNew> plain_desc(const CNoteAnalysis& a, const CFrameStore& store, int32_t first, float gain,
                                         int index)
{
    auto d = std::make_unique<CNoteDescNew>();
    const int32_t F = static_cast<int32_t>(a.frames.size());
    const double f0 = note_hz(a.pitch);
    d->first_frm = first;
    d->block_start_frm = first;
    d->frm_mark_b = -1;
    d->frm_mark_c = first;
    d->attack_end_frm = first + a.attack_end;
    d->release_frm = a.release >= 0 ? first + a.release : -1;
    d->last_sus_frm = a.release >= 0 ? first + a.release - 1 : first + F - 1;
    d->last_frm = first + F - 1;
    d->release_secs = a.release >= 0 ? static_cast<float>((F - a.release) / f0) : 0.0f;
    d->start_secs = 0.0f;
    d->value_t = 0.0f;
    d->loop_start_frm = first + a.loop_start;
    d->loop_end_frm = first + a.loop_end;
    d->loop_points = {d->loop_start_frm, d->loop_end_frm};
    d->note = static_cast<int16_t>(a.note);
    // The descriptor holds the note's pitch; the pitch track holds the recording's own,
    // period by period, so that a model that follows the track plays its vibrato and
    // its intonation.
    d->pitch = static_cast<float>(a.note);
    d->pitch_offset = static_cast<float>(a.note);
    d->f0 = static_cast<float>(note_hz(a.note));
    const float held = a.held_rms * gain;
    d->level_value = static_cast<float>(20.0 * std::log10(std::max(1e-9f, held)));
    d->note_length_secs = static_cast<float>((a.release >= 0 ? a.release : F) / f0);
    d->note_separation_secs = 0.5f;
    d->sustain_cb = d->attack_cb = d->release_cb = 0;
    d->level_track = level_track(store, first, F, held);
    d->brass_params.assign(16, -std::numeric_limits<float>::infinity());
    d->wav_path = a.source;
    d->wav_note_ix = static_cast<int16_t>(index);
    return d;
}

// The held part of a note in its own frames: from the steady sustain's start.
int sustain_from(const CNoteAnalysis& a)
{
    return std::max(a.attack_end + 1, std::min(a.loop_start, a.loop_end));
}

// A recording made of frames [first, first + count) of the file that holds a
// sustained note: its loop over the steady middle, no recorded release.
void shape_sustained_copy(CNoteDescNew& d, const CFrameStore& store, int32_t first, int32_t count, int32_t attack,
                          float held)
{
    d.first_frm = first;
    d.block_start_frm = first;
    d.frm_mark_c = first;
    d.attack_end_frm = first + std::min(attack, count - 2);
    d.frm_mark_b = d.attack_end_frm;
    d.last_sus_frm = first + count - 1;
    d.release_frm = -1;
    d.last_frm = first + count - 1;
    d.release_secs = 0.0f;
    d.loop_start_frm = first + count / 5;
    d.loop_end_frm = first + count - 1 - count / 10;
    d.loop_points = {d.loop_start_frm, d.loop_end_frm};
    d.level_track = level_track(store, first, count, held);
    d.linked_descs.clear();
}

struct CLayer
{
    int velocity;
    std::vector<const CNoteAnalysis*> notes;  // ascending by note
};

// The notes grouped by velocity, each group ascending by note (one recording a note).
std::vector<CLayer> layers_of(const std::vector<CNoteAnalysis>& notes)
{
    std::map<int, CLayer> by_velocity;
    for (const CNoteAnalysis& a : notes) {
        CLayer& l = by_velocity[a.velocity];
        l.velocity = a.velocity;
        l.notes.push_back(&a);
    }
    std::vector<CLayer> out;
    for (auto& e : by_velocity) {
        std::sort(e.second.notes.begin(), e.second.notes.end(),
                  [](const CNoteAnalysis* a, const CNoteAnalysis* b) { return a->note < b->note; });
        out.push_back(e.second);
    }
    return out;
}

// Links every descriptor of `ix` (ascending by note) to its neighbours.
void link_neighbours(CInstrBase& instr, const std::vector<int>& ix)
{
    for (size_t i = 0; i < ix.size(); ++i) {
        CNoteDescNew& d = *instr.note_descs[static_cast<size_t>(ix[i])];
        if (i > 0)
            d.linked_descs.push_back(static_cast<int16_t>(ix[i - 1]));
        if (i + 1 < ix.size())
            d.linked_descs.push_back(static_cast<int16_t>(ix[i + 1]));
    }
}

// Slur recordings into every note of a sustained instrument, taken from the note's
// own sustain (on the note's own frames, so that they add no data): an ascending run
// into every note, a descending run from the top, and an ascending slur into the
// lowest note that turns the descending run (each note's slurs as long as 0.4 s of its
// sustain, at the sustain's level).
void add_sustained_slurs(CInstrBase& instr, CFrameStore& store, const std::vector<const CNoteAnalysis*>& notes,
                         const std::vector<int>& plain, float gain)
{
    const size_t n = notes.size();
    if (n < 2)
        return;
    auto gap_below = [&](size_t i) { return i > 0 ? notes[i]->note - notes[i - 1]->note : notes[1]->note - notes[0]->note; };
    auto gap_above = [&](size_t i) {
        return i + 1 < n ? notes[i + 1]->note - notes[i]->note : notes[n - 1]->note - notes[n - 2]->note;
    };
    std::vector<std::pair<size_t, int>> slurs;  // note index, interval
    for (size_t i = 0; i < n; ++i)
        slurs.push_back({i, gap_below(i)});
    for (size_t i = n; i-- > 0;)
        slurs.push_back({i, -gap_above(i)});
    slurs.push_back({0, gap_below(0)});
    for (const auto& s : slurs) {
        const CNoteAnalysis& a = *notes[s.first];
        const int from = sustain_from(a);
        const int sus_end = a.release >= 0 ? a.release : static_cast<int>(a.frames.size());
        const int len = std::max(8, std::min(sus_end - from, static_cast<int>(0.4 * note_hz(a.pitch))));
        const CNoteDescNew& p = *instr.note_descs[static_cast<size_t>(plain[s.first])];
        const int32_t first = p.first_frm + from;
        const int32_t count = std::min<int32_t>(len, p.last_frm - first + 1);
        auto d = std::make_unique<CNoteDescNew>(p);
        d->type = 0;
        d->attributes |= kSlurRecording;
        d->slur_interval = static_cast<int16_t>(s.second);
        shape_sustained_copy(*d, store, first, count, std::max(2, count / 8), a.held_rms * gain);
        d->wav_path += s.second > 0 ? " (slur up)" : " (slur down)";
        d->wav_note_ix = static_cast<int16_t>(instr.note_descs.size());
        instr.note_descs.push_back(std::move(d));
    }
}

// Brass slurs between neighbouring notes, in both directions: a plain slur, kind-A
// slurs that also serve trills, kind-B slurs and rips (up only). Each stands after a
// descriptor that no list takes, on the lead-in: the sustain of the note the slur
// leaves, as long as a take-over reads of it; the slur itself plays the note it goes
// into from its sustain on, 0.3 s of it. The kinds of one step share their frames.
void add_brass_slurs(CInstrBase& instr, CFrameStore& store, const std::vector<const CNoteAnalysis*>& notes,
                     const std::vector<int>& bodies, float gain)
{
    const int32_t kinds[] = {0, kBrassSlurA | kBrassTrill, kBrassSlurB, kBrassRip};
    for (size_t b = 0; b + 1 < notes.size(); ++b) {
        for (int dir = 0; dir < 2; ++dir) {
            const size_t from = dir == 0 ? b : b + 1, to = dir == 0 ? b + 1 : b;
            const CNoteAnalysis& A = *notes[from];
            const CNoteAnalysis& B = *notes[to];
            // The lead-in: the middle of the leaving note's steady sustain.
            const int lead = static_cast<int>(std::ceil(0.06 * note_hz(A.pitch))) + 4;
            const int mid = (A.loop_start + A.loop_end) / 2;
            const int32_t own_first = store.add(A, mid - lead / 2, mid - lead / 2 + lead, gain);
            const int32_t lead_count = static_cast<int32_t>(store.spectra.size()) - own_first;
            const int sfrom = sustain_from(B);
            const int len = std::max(8, static_cast<int>(0.3 * note_hz(B.pitch)));
            const int32_t slur_first = store.add(B, sfrom, sfrom + len + 2, gain);
            const int32_t slur_count = static_cast<int32_t>(store.spectra.size()) - slur_first;
            for (int32_t kind : kinds) {
                if (kind == kBrassRip && dir == 1)
                    continue;
                auto leaving = std::make_unique<CNoteDescNew>(*instr.note_descs[static_cast<size_t>(bodies[from])]);
                leaving->attributes = 0;
                leaving->type = 0;
                leaving->linked_descs.clear();
                leaving->first_frm = leaving->block_start_frm = leaving->frm_mark_c = own_first;
                leaving->attack_end_frm = own_first;
                leaving->frm_mark_b = -1;
                leaving->last_sus_frm = own_first + lead_count - 2;
                leaving->release_frm = leaving->last_frm = own_first + lead_count - 1;
                leaving->loop_start_frm = own_first;
                leaving->loop_end_frm = leaving->last_sus_frm;
                leaving->loop_points = {leaving->loop_start_frm, leaving->loop_end_frm};
                leaving->level_track = level_track(store, own_first, lead_count, A.held_rms * gain);
                instr.note_descs.push_back(std::move(leaving));

                auto slur = std::make_unique<CNoteDescNew>(*instr.note_descs[static_cast<size_t>(bodies[to])]);
                slur->attributes = kind;
                slur->type = 1;
                slur->linked_descs.clear();
                slur->slur_interval = static_cast<int16_t>(B.note - A.note);
                slur->first_frm = slur_first;
                slur->block_start_frm = own_first;
                slur->frm_mark_c = own_first;
                slur->attack_end_frm = slur_first + std::max(5, static_cast<int>(0.03 * note_hz(B.pitch)));
                // A plain slur hands over to the body after as many frames as its mark
                // lies in, or the body's attack where that is shorter: the mark covers
                // the body's whole attack, so that the body is taken up where its level
                // has settled (its recorded attack rises from silence).
                slur->frm_mark_b = std::max(slur->attack_end_frm,
                                            slur_first + std::min(B.attack_end, slur_count - 4));
                slur->last_sus_frm = slur_first + slur_count - 3;
                slur->release_frm = slur_first + slur_count - 2;
                slur->last_frm = slur_first + slur_count - 1;
                slur->loop_start_frm = slur->attack_end_frm;
                slur->loop_end_frm = slur->last_sus_frm;
                slur->loop_points = {slur->loop_start_frm, slur->loop_end_frm};
                slur->level_track = level_track(store, slur_first, slur_count, B.held_rms * gain);
                slur->wav_path += " (slur from " + std::to_string(A.note) + ")";
                slur->wav_note_ix = static_cast<int16_t>(instr.note_descs.size());
                instr.note_descs.push_back(std::move(slur));
            }
        }
    }
}

// The layer nearest velocity 100 (the one a model without velocity layers plays).
const CLayer& main_layer(const std::vector<CLayer>& layers)
{
    const CLayer* best = &layers[0];
    for (const CLayer& l : layers)
        if (std::abs(l.velocity - 100) < std::abs(best->velocity - 100))
            best = &l;
    return *best;
}

// The reference note: the one nearest the middle of the layer's notes.
const CNoteAnalysis& reference_note(const CLayer& l)
{
    const double mid = 0.5 * (l.notes.front()->note + l.notes.back()->note);
    const CNoteAnalysis* best = l.notes.front();
    for (const CNoteAnalysis* a : l.notes)
        if (std::fabs(a->note - mid) < std::fabs(best->note - mid))
            best = a;
    return *best;
}

}  // namespace

bool family_has_velocity_layers(int16_t family)
{
    return family == kBrass || family == kTrem;
}

bool family_is_plucked(int16_t family)
{
    return family == kPizz;
}

std::unique_ptr<CInstrBase> build_analysed_instrument(const std::vector<CNoteAnalysis>& notes,
                                                      const CLayoutOptions& opt, CLayoutReport* report,
                                                      std::string* err,
                                                      const std::function<void(const std::string&)>& step)
{
    if (notes.empty()) {
        *err = "no notes to make an instrument of";
        return nullptr;
    }
    const int16_t fam = opt.family;
    if (fam != kPizz && fam != kBrass && fam != kTrem && fam != kHarm && fam != kSustained) {
        *err = "family " + std::to_string(fam) + " has no note model to play analysed notes";
        return nullptr;
    }
    const std::vector<CLayer> layers = layers_of(notes);
    // The layer nearest velocity 100 plays every note; a family that chooses recordings
    // by velocity takes the loudest layer above it for its accented attacks.
    const CLayer& base = main_layer(layers);
    const CLayer* accents =
        family_has_velocity_layers(fam) && layers.back().velocity > base.velocity ? &layers.back() : nullptr;
    // One scale for every frame, so that the notes keep their levels against each other:
    // the reference note of the base layer holds the target level.
    const CNoteAnalysis& ref = reference_note(base);
    const float gain = ref.held_rms > 0.0f ? opt.target_rms / ref.held_rms : 1.0f;

    std::unique_ptr<CInstrBase> instr(new CInstrBase());
    instr->set_version(4.4f);
    instr->set_instr_family(fam);
    instr->pow2_size = kFrameSize;
    instr->log2_size = 10;
    instr->level_db = opt.level_db;
    instr->range_note1 = static_cast<int8_t>(base.notes.front()->note);
    instr->range_note2 = static_cast<int8_t>(base.notes.back()->note);

    CFrameStore store;
    std::vector<int> plain;
    auto add_plain = [&](const CNoteAnalysis& a) {
        const int32_t first = store.add(a, 0, static_cast<int>(a.frames.size()), gain);
        auto d = plain_desc(a, store, first, gain, static_cast<int>(instr->note_descs.size()));
        instr->note_descs.push_back(std::move(d));
        return static_cast<int>(instr->note_descs.size()) - 1;
    };
    char line[200];
    snprintf(line, sizeof line, "velocity %d plays every note%s", base.velocity,
             layers.size() > 1 && !accents ? " (the family's note model plays one layer)" : "");
    report->lines.push_back(line);

    if (fam == kBrass) {
        std::vector<int> bodies;
        for (const CNoteAnalysis* a : base.notes) {
            const int b = add_plain(*a);
            CNoteDescNew& body = *instr->note_descs[static_cast<size_t>(b)];
            body.attributes = kBrassBody;
            body.brass_params[1] = opt.attack_gain_db;
            if (opt.brass_loop_secs > 0.0f)
                body.brass_params[3] = opt.brass_loop_secs;
            bodies.push_back(b);
            // A quick attack on the body's frames.
            auto quick = std::make_unique<CNoteDescNew>(body);
            quick->attributes = kBrassQuick;
            quick->ref_note_ix = static_cast<int16_t>(b);
            quick->linked_descs.clear();
            instr->note_descs.push_back(std::move(quick));
            // The accent: the loudest layer's recording of the note. Without one a strong
            // velocity plays the body: an accent on the body's own frames would add to
            // them in phase where the two cross-fade.
            const CNoteAnalysis* loud = nullptr;
            if (accents)
                for (const CNoteAnalysis* x : accents->notes)
                    if (x->note == a->note)
                        loud = x;
            if (loud) {
                const int32_t first = store.add(*loud, 0, static_cast<int>(loud->frames.size()), gain);
                auto accent = plain_desc(*loud, store, first, gain, static_cast<int>(instr->note_descs.size()));
                accent->attributes = kBrassAccent;
                accent->ref_note_ix = static_cast<int16_t>(b);
                accent->brass_params[1] = opt.accent_gain_db;
                instr->note_descs.push_back(std::move(accent));
            }
        }
        link_neighbours(*instr, bodies);
        add_brass_slurs(*instr, store, base.notes, bodies, gain);
        if (accents)
            report->lines.push_back("velocity " + std::to_string(accents->velocity) + " plays the accented attacks");
    } else if (fam == kTrem) {
        std::vector<int> ix;
        auto strokes_of = [&](CNoteDescNew& d, const CNoteAnalysis& a) {
            d.loop_points.clear();
            for (int s : a.strokes)
                d.loop_points.push_back(d.first_frm + s);
            if (d.loop_points.size() < 2)
                d.loop_points = {d.first_frm + a.attack_end, d.first_frm + a.loop_end};
        };
        for (const CNoteAnalysis* a : base.notes) {
            const int i = add_plain(*a);
            strokes_of(*instr->note_descs[static_cast<size_t>(i)], *a);
            ix.push_back(i);
            const CNoteAnalysis* loud = nullptr;
            if (accents)
                for (const CNoteAnalysis* x : accents->notes)
                    if (x->note == a->note)
                        loud = x;
            if (loud) {
                const int j = add_plain(*loud);
                strokes_of(*instr->note_descs[static_cast<size_t>(j)], *loud);
                instr->note_descs[static_cast<size_t>(j)]->attributes |= kAccentedTrem;
            } else {
                auto acc = std::make_unique<CNoteDescNew>(*instr->note_descs[static_cast<size_t>(i)]);
                acc->attributes |= kAccentedTrem;
                instr->note_descs.push_back(std::move(acc));
            }
        }
        link_neighbours(*instr, ix);
    } else {
        std::vector<int> ix;
        for (const CNoteAnalysis* a : base.notes) {
            const int i = add_plain(*a);
            if (fam == kSustained || fam == kHarm)
                instr->note_descs[static_cast<size_t>(i)]->type = 2;
            ix.push_back(i);
        }
        link_neighbours(*instr, ix);
        if (fam == kSustained)
            add_sustained_slurs(*instr, store, base.notes, ix, gain);
    }

    if (instr->note_descs.size() > static_cast<size_t>(CInstrBase::kMaxNoteDescs)) {
        *err = "too many note descriptors for one instrument file";
        return nullptr;
    }
    instr->pitch_track = store.pitch;
    code_frames_trained(*instr, store.spectra, opt.coding, &report->coding, step);
    report->descriptors = static_cast<int>(instr->note_descs.size());
    report->frames = static_cast<int>(instr->frames.size());
    // Every frame must have its codebook, and the structure must be one the loader takes.
    CFrameCodebookWalk walk(*instr, static_cast<int32_t>(instr->frames.size()));
    for (size_t j = 0; j < instr->frames.size(); ++j) {
        if (!walk.next()) {
            *err = "frame " + std::to_string(j) + " would have no codebook";
            return nullptr;
        }
    }
    const std::string fault = instr_structure_fault(*instr, 4);
    if (!fault.empty()) {
        *err = "the instrument would be refused: " + fault;
        return nullptr;
    }
    return instr;
}
