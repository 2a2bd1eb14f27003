#include "analysis/Analyser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "instruments/InstrBase.h"

namespace {

const struct
{
    const char* name;
    int16_t family;
} kFamilies[] = {{"pizzicato", 2}, {"brass", 3}, {"tremolo", 6}, {"harmonics", 7}, {"sustained", 8}};

// How a note's noise between its harmonics is kept, for the families whose voices play
// the recorded frames period by period as they are (all but the brass, whose bodies
// crawl through their frames and freeze periods into oscillators: the noise between
// their harmonics is their note model's, whatever the frames hold).
// - Explicit bins: the lowest 24 harmonics and the bins between them. A codeword keeps
//   its bins' power but not how it shares it out, and the share it gets wrong changes
//   from period to period: coded, the strong harmonics of a low note lay 5 to 10 dB
//   of noise between themselves that the recording does not have (or, where the
//   recording is breathy, take some of its own away).
// - The noise that changes from period to period kept up against what a voice's
//   overlap of periods averages away (NoteAnalysis.cpp).
constexpr int kPlayedAsRecordedExplicitBins = 48;


}  // namespace

int16_t family_of_instrument_name(const std::string& name)
{
    static const char* strings[] = {"violin", "viola", "cello", "bass"};
    for (const char* s : strings) {
        if (name.compare(0, std::strlen(s), s) != 0)
            continue;
        const std::string rest = name.substr(std::strlen(s));
        if (rest.empty() || rest == "sulpont")
            return 8;
        if (rest == "pizz" || rest == "bartokpizz" || rest == "collegno")
            return 2;
        if (rest == "trem" || rest == "sulponttrem")
            return 6;
        if (rest == "harmnat")
            return 7;
    }
    if (name == "hornb" || name == "horn" || name == "trumpet" || name == "trombone")
        return 3;
    if (name == "flute" || name == "oboe" || name == "enghorn" || name == "clarinet" || name == "bassoon")
        return 8;
    return -1;
}

int16_t parse_family(const std::string& text)
{
    for (const auto& f : kFamilies)
        if (text == f.name || text == std::to_string(f.family))
            return f.family;
    return -1;
}

const char* family_name(int16_t family)
{
    for (const auto& f : kFamilies)
        if (f.family == family)
            return f.name;
    return "none";
}

bool analyse_instrument(const std::vector<CRecording>& recs, const CLayoutOptions& options, CAnalysis* out,
                        std::string* err, const std::function<void(const std::string&)>& step)
{
    CNoteAnalysisOptions na;
    na.plucked = family_is_plucked(options.family);
    na.strokes = options.family == 6;
    // A sustained note's loop: the end of its sustain, where a sampled note loops, or
    // as long from further back in it.
    na.loop_secs = options.family == 8 ? 0.6 : 0.0;
    na.loop_reach_secs = options.family == 8 ? 1.6 : 0.0;
    // Its marks follow its waveform's shape, which a bow's or a reed's vibrato changes.
    na.follow_shape = options.family == 8;
    const bool as_recorded = options.family != 3;
    na.keep_period_noise = as_recorded;
    CLayoutOptions layout = options;
    if (as_recorded) {
        layout.coding.E = std::max(layout.coding.E, kPlayedAsRecordedExplicitBins);
    }
    out->notes.clear();
    for (size_t i = 0; i < recs.size(); ++i) {
        if (step) {
            char line[200];
            snprintf(line, sizeof line, "analysing note %d at velocity %d (%zu of %zu)", recs[i].note, recs[i].velocity,
                     i + 1, recs.size());
            step(line);
        }
        CNoteAnalysis a;
        if (!analyse_note(recs[i], na, &a, err))
            return false;
        out->notes.push_back(std::move(a));
    }
    out->instr = build_analysed_instrument(out->notes, layout, &out->layout, err, step);
    return out->instr != nullptr;
}
