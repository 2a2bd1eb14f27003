#include "recorded_set/RecordedSet.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/Analyser.h"
#include "analysis/AudioSources.h"
#include "instruments/InstrBase.h"
#include "synthetic/SynthInstruments.h"

// The notes are the SoundFont's own sample roots over each instrument's range (a root
// that lies outside the keys its sample plays moved to the nearest of them, where the
// zone's own tuning holds), so that a note between them is one sample transposed, as
// the SoundFont itself plays it. A note plays the analysed note nearest it: where a key
// lies as near (or nearer) to the root of the zone beside its own, its zone's edge on
// that side is analysed too (the SoundFont's render of it is the zone's sample
// transposed), so that every key plays its own zone's recording. The trumpet's and the
// trombone's edges are held notes alone: their slurs join the roots, at the intervals
// they were recorded over (a slur played over a wider interval than its recording's is
// trimmed, and one between an edge and the next zone's root spans a semitone). The
// trumpet's edge of 71 is left out: with it, and its accents' own bodies, its loudest
// chords through 70 peaked 1 to 1.4 dB over full scale. The
// horns keep their roots alone (with their edges the sections' players, who take the
// nearest recordings in turn, and the old engine's loud chords lost their pitch and
// headroom), and so does the double bass, without its top root (50): the SoundFont's
// bass falls by some 6 dB from its zone of 44 to that of 45 and 5 dB more to that of 50,
// steps no other mode of the bass takes, where its roots alone play 45 and 46 from 44
// and 47 and the top from 47 (and a section's slur from 46 to 47 stays on one
// recording). The flute, the clarinet, the bassoon and the bass sit where their lowest
// four-note chords at velocity 127 keep their headroom.
// Its tremolo and pizzicato strings are ensemble recordings (the "Tremolo" preset is
// the string ensemble's sustained samples, with no bow strokes), which would sound like
// neither a solo mode nor one player of a section, and every string file serves a solo
// program and a section alike: those modes keep their synthetic tones, as do the
// articulations the SoundFont has no recording of.
const std::vector<RecordedInstrumentSpec> kRecordedInstruments = {
    {"violin", 40, {56, 58, 59, 61, 62, 64, 65, 67, 68, 71, 72, 74, 75, 77, 78, 80, 81, 83, 84, 86}, {100}, 8.9f},
    {"viola", 41, {49, 52, 55, 58, 61, 64, 67, 70, 73, 76, 79, 82, 85}, {100}, 5.0f},
    {"cello", 42, {37, 39, 40, 42, 43, 45, 46, 48, 49, 51, 52, 54, 55, 57, 58, 60, 61, 63, 64, 66, 67, 69, 70, 72, 73, 75, 76}, {100}, 6.9f},
    {"bass", 43, {29, 32, 35, 38, 41, 44, 47}, {100}, 11.4f},
    // The brass's accented attacks from a louder rendering than its bodies'. A plain
    // attack's level, an accented one's and the share of each between velocities 89
    // and 127 carry velocity's loudness with the louder frames: the trombone's and
    // hornb's plain attacks low enough that from velocity 60 up a note's held level
    // follows the recording's, their accents high enough that one at 110 keeps its
    // level. The trumpet's bodies move through 0.4 s of their sustain (for its slurs
    // down from 69); its accents hand over to their own recording's body instead.
    {"trumpet", 56, {55, 60, 64, 66, 67, 72, 75, 76, 79, 83, 84}, {100, 127}, -7.4f, -1.5f, 5.0f, 0.4f, {66, 75, 83}},
    {"trombone", 57, {40, 43, 44, 46, 47, 48, 49, 51, 52, 53, 55, 58, 59, 60, 61, 63, 64, 65, 66, 67, 68, 70}, {100, 127}, -7.2f, -2.5f, 2.2f, 0.0f, {44, 47, 49, 52, 55, 59, 61, 64, 66, 68}},
    {"hornb", 60, {39, 45, 51, 57, 63, 69, 75}, {100, 127}, 0.5f, -4.5f, 7.7f},
    {"horn", 60, {39, 45, 51, 57, 63, 69, 75}, {100, 127}, -6.7f, -1.0f, 1.0f},
    {"flute", 73, {61, 64, 67, 68, 69, 71, 72, 74, 75, 76, 78, 79, 80, 81, 82, 84, 85, 90}, {100}, 9.0f},
    {"oboe", 68, {63, 64, 67, 70, 71, 72, 74, 75, 76, 79, 80, 82}, {100}, 7.8f},
    {"enghorn", 69, {52, 53, 55, 56, 58, 59, 60, 61, 62, 64, 65, 67, 68, 69, 71, 74}, {100}, 9.1f},
    {"clarinet", 71, {52, 53, 54, 56, 57, 59, 60, 61, 62, 63, 65, 66, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84}, {100}, 7.3f},
    {"bassoon", 70, {35, 36, 37, 38, 40, 41, 43, 44, 46, 47, 49, 50, 52, 53, 55, 56, 58, 59, 61, 62, 64, 65, 67, 68, 70, 71, 73}, {100}, 4.2f},
};

const RecordedInstrumentSpec* recorded_instrument(const std::string& name)
{
    for (const RecordedInstrumentSpec& s : kRecordedInstruments)
        if (name == s.name)
            return &s;
    return nullptr;
}

float recorded_set_reference_level_db()
{
    std::vector<float> levels;
    for (const RecordedInstrumentSpec& s : kRecordedInstruments)
        levels.push_back(s.level_db);
    std::sort(levels.begin(), levels.end());
    const size_t n = levels.size();
    return n % 2 ? levels[n / 2] : 0.5f * (levels[n / 2 - 1] + levels[n / 2]);
}

float recorded_set_level_db(const std::string& name, std::string* from)
{
    const RecordedInstrumentSpec* best = recorded_instrument(name);
    if (!best) {
        size_t longest = 0;
        for (const RecordedInstrumentSpec& s : kRecordedInstruments) {
            const size_t n = std::strlen(s.name);
            if (n > longest && name.compare(0, n, s.name) == 0) {
                best = &s;
                longest = n;
            }
        }
    }
    if (from)
        *from = best ? best->name : "";
    if (!best)
        return recorded_set_reference_level_db();
    // An articulation of the set's instrument: that instrument's level, with the step
    // the set's own file of the articulation (a synthetic one) takes from its
    // instrument's, so that it sits among its program's modes as that file does.
    return best->level_db + synthetic_instrument_level_db(name.c_str()) - synthetic_instrument_level_db(best->name);
}

bool write_recorded_instruments(const std::string& dir, const std::string& soundfont, int jobs, std::string* err,
                                const std::function<void(const std::string&)>& step)
{
    // Every note rendered first, by one synthesiser; then the instruments analysed at once.
    std::vector<std::vector<CRecording>> recordings(kRecordedInstruments.size());
    {
        CSoundFontRenderer sf;
        int loaded_preset = -1;
        for (size_t i = 0; i < kRecordedInstruments.size(); ++i) {
            const RecordedInstrumentSpec& s = kRecordedInstruments[i];
            if (s.preset != loaded_preset && !sf.open(soundfont, 0, s.preset, 48000.0, err))
                return false;
            loaded_preset = s.preset;
            const double hold = family_of_instrument_name(s.name) == 8 ? kRecordedSustainedHoldSecs : kRecordedHoldSecs;
            for (int note : s.notes) {
                for (int velocity : s.velocities) {
                    CRecording r;
                    if (!sf.render(note, velocity, hold, kRecordedTailSecs, &r, err))
                        return false;
                    recordings[i].push_back(std::move(r));
                }
            }
        }
    }
    const size_t n = kRecordedInstruments.size();
    std::atomic<size_t> next{0}, done{0};
    std::mutex lock;
    std::string failure;
    auto work = [&] {
        for (size_t i; (i = next++) < n;) {
            const RecordedInstrumentSpec& s = kRecordedInstruments[i];
            CLayoutOptions options;
            options.name = s.name;
            options.family = family_of_instrument_name(s.name);
            options.level_db = s.level_db;
            options.attack_gain_db = s.attack_gain_db;
            options.accent_gain_db = s.accent_gain_db;
            options.brass_loop_secs = s.loop_secs;
            options.brass_held_only = s.held_only;
            CAnalysis analysis;
            std::string why;
            bool ok = analyse_instrument(recordings[i], options, &analysis, &why, nullptr);
            if (ok) {
                analysis.instr->set_path(dir + "/" + s.name + ".isr");
                ok = analysis.instr->save();
                if (!ok)
                    why = "cannot write " + dir + "/" + s.name + ".isr";
            }
            std::lock_guard<std::mutex> hold(lock);
            if (!ok) {
                if (failure.empty())
                    failure = std::string(s.name) + ": " + why;
                next = n;
                continue;
            }
            if (step) {
                char line[200];
                snprintf(line, sizeof line, "[%zu/%zu] %s: %zu notes of preset %d analysed", ++done, n, s.name,
                         recordings[i].size(), s.preset);
                step(line);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < std::max(1, jobs); ++j)
        workers.emplace_back(work);
    work();
    for (std::thread& t : workers)
        t.join();
    if (!failure.empty()) {
        *err = failure;
        return false;
    }
    return true;
}
