#include "recorded_set/RecordedSet.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/Analyser.h"
#include "analysis/AudioSources.h"
#include "instruments/InstrBase.h"

// The notes are the SoundFont's own sample roots over each instrument's range (a root
// that lies outside the keys its sample plays moved to the nearest of them, where the
// zone's own tuning holds), so that a note between them is one sample transposed, as
// the SoundFont itself plays it.
// Its tremolo and pizzicato strings are ensemble recordings (the "Tremolo" preset is
// the string ensemble's sustained samples, with no bow strokes), which would sound like
// neither a solo mode nor one player of a section, and every string file serves a solo
// program and a section alike: those modes keep their synthetic tones, as do the
// articulations the SoundFont has no recording of.
const std::vector<RecordedInstrumentSpec> kRecordedInstruments = {
    {"violin", 40, {56, 59, 62, 65, 68, 74, 77, 80, 83, 86}, {100}, 8.9f},
    {"viola", 41, {49, 52, 55, 58, 61, 64, 67, 70, 73, 76, 79, 82, 85}, {100}, 5.0f},
    {"cello", 42, {37, 40, 43, 46, 49, 52, 55, 58, 61, 64, 67, 70, 73, 76}, {100}, 6.9f},
    {"bass", 43, {29, 32, 35, 38, 41, 44, 47, 50}, {100}, 11.7f},
    // The brass's accented attacks from a louder rendering than its bodies'. A note
    // under velocity 89 plays its body alone, whose level the note model moves by a few
    // dB over the whole range of velocity: the trombone's and the horns' bodies are
    // their velocity-80 renderings, so that from velocity 60 up a note's held level
    // follows the recording's (at 100 the accent comes half in, at 127 wholly), the
    // horns 1.2 and 2.3 dB lower for their loud chords' headroom. The trumpet's bodies are
    // its velocity-127 renderings, and so are its accents, weighted for their hand-over
    // into the body 0.4 s into its sustain, so that a loud note holds its level:
    // velocity's loudness is its gains' (plain attacks 8.5 dB under accented ones).
    {"trumpet", 56, {55, 60, 64, 67, 72, 76, 79, 84}, {127}, -0.6f, -8.5f, 0.0f, 0.4f},
    {"trombone", 57, {40, 43, 46, 48, 51, 53, 58, 60, 63, 65, 67, 70}, {80, 127}, -7.2f, -1.0f, 1.0f},
    {"hornb", 60, {39, 45, 51, 57, 63, 69, 75}, {80, 127}, -0.7f, -3.0f, 6.5f},
    {"horn", 60, {39, 45, 51, 57, 63, 69, 75}, {80, 127}, -9.0f, -1.0f, 1.0f},
    {"flute", 73, {61, 64, 67, 71, 74, 78, 80, 84, 90}, {100}, 9.6f},
    {"oboe", 68, {63, 64, 67, 70, 74, 79, 82}, {100}, 7.8f},
    {"enghorn", 69, {52, 55, 58, 60, 64, 67, 71, 74}, {100}, 7.1f},
    {"clarinet", 71, {52, 56, 59, 61, 65, 68, 70, 72, 74, 76, 78, 80, 82, 84}, {100}, 9.1f},
    {"bassoon", 70, {35, 37, 40, 43, 46, 49, 52, 55, 58, 61, 64, 67, 70, 73}, {100}, 3.8f},
};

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
            for (int note : s.notes) {
                for (int velocity : s.velocities) {
                    CRecording r;
                    if (!sf.render(note, velocity, kRecordedHoldSecs, kRecordedTailSecs, &r, err))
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
