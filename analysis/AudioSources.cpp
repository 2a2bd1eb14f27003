#include "analysis/AudioSources.h"

#include <fluidsynth.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool digits(const std::string& s, int* value)
{
    if (s.empty() || s.size() > 3)
        return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// Runs of samples at full scale that show a clipped recording: this many samples in
// runs of at least two.
constexpr size_t kClippedSamples = 8;
constexpr float kFullScale = 0.999f;

}  // namespace

bool has_recording_extension(const std::string& file_name)
{
    const std::string ext = lower(std::filesystem::path(file_name).extension().string());
    return ext == ".wav" || ext == ".flac" || ext == ".aif" || ext == ".aiff";
}

bool parse_recording_name(const std::string& file_name, int* note, int* velocity)
{
    if (!has_recording_extension(file_name))
        return false;
    const std::string stem = std::filesystem::path(file_name).stem().string();
    const size_t us = stem.find('_');
    int n = 0, v = 100;
    if (!digits(stem.substr(0, us), &n) || n > 127)
        return false;
    if (us != std::string::npos && (!digits(stem.substr(us + 1), &v) || v < 1 || v > 127))
        return false;
    *note = n;
    *velocity = v;
    return true;
}

bool read_recording(const std::string& path, CRecording* out, std::string* err)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        *err = path + ": cannot be read as a sound file (" + sf_strerror(nullptr) + ")";
        return false;
    }
    if (info.channels < 1 || info.frames <= 0 || info.samplerate < 8000 || info.samplerate > 384000) {
        sf_close(f);
        *err = path + ": holds no samples at a usable rate";
        return false;
    }
    // Integer samples clip at full scale; float samples may lie beyond it unclipped, and
    // show clipping only where they are pinned at it.
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool float_samples = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    std::vector<float> inter(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(f, inter.data(), info.frames);
    sf_close(f);
    if (got <= 0) {
        *err = path + ": holds no samples";
        return false;
    }
    out->source = path;
    out->rate = info.samplerate;
    out->samples.assign(static_cast<size_t>(got), 0.0f);
    size_t clipped = 0;
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < info.channels; ++c) {
            const float v = inter[static_cast<size_t>(i) * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
            if (!std::isfinite(v)) {
                *err = path + ": holds samples that are not numbers";
                return false;
            }
            auto pinned = [&](sf_count_t at) {
                if (at < 0 || at >= got)
                    return false;
                const float a = std::fabs(inter[static_cast<size_t>(at) * static_cast<size_t>(info.channels) + static_cast<size_t>(c)]);
                return a >= kFullScale && (!float_samples || a <= 1.0001f);
            };
            const bool at_top = pinned(i);
            const bool next_at_top = pinned(i + 1);
            const bool prev_at_top = pinned(i - 1);
            if (at_top && (next_at_top || prev_at_top))
                ++clipped;
            sum += v;
        }
        out->samples[static_cast<size_t>(i)] = sum / static_cast<float>(info.channels);
    }
    if (clipped >= kClippedSamples) {
        *err = path + ": is clipped (" + std::to_string(clipped) + " samples at full scale)";
        return false;
    }
    return true;
}

bool read_recordings_folder(const std::string& dir, std::vector<CRecording>* out, std::string* err)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        *err = dir + ": is not a folder";
        return false;
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.is_regular_file(ec) && has_recording_extension(e.path().filename().string()))
            names.push_back(e.path().filename().string());
    }
    if (ec) {
        *err = dir + ": cannot be read (" + ec.message() + ")";
        return false;
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        *err = dir + ": holds no recording (.wav, .flac, .aif or .aiff files named NOTE_VELOCITY)";
        return false;
    }
    out->clear();
    for (const std::string& name : names) {
        const std::string path = (std::filesystem::path(dir) / name).string();
        CRecording r;
        if (!parse_recording_name(name, &r.note, &r.velocity)) {
            *err = path + ": its name says no note (name recordings NOTE_VELOCITY.EXT, say 62_100.wav)";
            return false;
        }
        for (const CRecording& o : *out) {
            if (o.note == r.note && o.velocity == r.velocity) {
                *err = path + ": note " + std::to_string(r.note) + " at velocity " + std::to_string(r.velocity) +
                       " is recorded twice (also " + o.source + ")";
                return false;
            }
        }
        const int note = r.note, velocity = r.velocity;
        if (!read_recording(path, &r, err))
            return false;
        r.note = note;
        r.velocity = velocity;
        out->push_back(std::move(r));
    }
    std::sort(out->begin(), out->end(), [](const CRecording& a, const CRecording& b) {
        return a.note != b.note ? a.note < b.note : a.velocity < b.velocity;
    });
    return true;
}

struct CSoundFontRenderer::CState
{
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int sfont = -1;
    double rate = 48000.0;
    ~CState()
    {
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }
};

namespace {
// The library's own messages would go to the terminal; its errors are told by the
// results of its calls instead.
void quiet_log(int, const char*, void*) {}
}  // namespace

CSoundFontRenderer::CSoundFontRenderer() {}
CSoundFontRenderer::~CSoundFontRenderer() {}

bool CSoundFontRenderer::open(const std::string& file, int b, int p, double rate, std::string* err)
{
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, quiet_log, nullptr);
    path = file;
    bank = b;
    program = p;
    state = std::make_unique<CState>();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        *err = file + ": no such file";
        return false;
    }
    // A SoundFont 2 file is a RIFF file of the form "sfbk"; anything else is refused
    // here, before the synthesiser's loaders try it (and talk about it).
    {
        std::ifstream in(file, std::ios::binary);
        char head[12] = {};
        in.read(head, sizeof head);
        if (!in || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0) {
            *err = file + ": cannot be loaded as a SoundFont (it is no SoundFont 2 file)";
            return false;
        }
    }
    state->rate = rate;
    state->settings = new_fluid_settings();
    if (!state->settings) {
        *err = file + ": the synthesiser cannot be set up";
        return false;
    }
    fluid_settings_setnum(state->settings, "synth.sample-rate", rate);
    fluid_settings_setint(state->settings, "synth.reverb.active", 0);
    fluid_settings_setint(state->settings, "synth.chorus.active", 0);
    fluid_settings_setint(state->settings, "synth.cpu-cores", 1);
    state->synth = new_fluid_synth(state->settings);
    if (!state->synth) {
        *err = file + ": the synthesiser cannot be set up";
        return false;
    }
    state->sfont = fluid_synth_sfload(state->synth, file.c_str(), 0);
    if (state->sfont == FLUID_FAILED) {
        *err = file + ": cannot be loaded as a SoundFont";
        return false;
    }
    fluid_sfont_t* sf = fluid_synth_get_sfont_by_id(state->synth, state->sfont);
    fluid_preset_t* preset = sf ? fluid_sfont_get_preset(sf, bank, program) : nullptr;
    if (!preset) {
        *err = file + ": has no preset " + std::to_string(program) + " in bank " + std::to_string(bank);
        return false;
    }
    name = fluid_preset_get_name(preset) ? fluid_preset_get_name(preset) : "";
    return true;
}

bool CSoundFontRenderer::render(int note, int velocity, double hold_secs, double tail_secs, CRecording* out,
                                std::string* err)
{
    if (!state || !state->synth) {
        *err = path + ": not open";
        return false;
    }
    fluid_synth_t* s = state->synth;
    fluid_synth_all_sounds_off(s, -1);
    fluid_synth_system_reset(s);
    if (fluid_synth_program_select(s, 0, state->sfont, bank, program) != FLUID_OK) {
        *err = path + ": preset " + std::to_string(program) + " of bank " + std::to_string(bank) + " cannot be chosen";
        return false;
    }
    const size_t hold = static_cast<size_t>(hold_secs * state->rate);
    const size_t tail = static_cast<size_t>(tail_secs * state->rate);
    std::vector<float> l(hold + tail), r(hold + tail);
    fluid_synth_noteon(s, 0, note, velocity);
    constexpr size_t kBlock = 1024;
    auto write = [&](size_t from, size_t to) {
        for (size_t at = from; at < to; at += kBlock) {
            const int len = static_cast<int>(std::min(kBlock, to - at));
            fluid_synth_write_float(s, len, l.data() + at, 0, 1, r.data() + at, 0, 1);
        }
    };
    write(0, hold);
    fluid_synth_noteoff(s, 0, note);
    write(hold, hold + tail);
    fluid_synth_all_sounds_off(s, -1);
    out->source = path + ", preset " + std::to_string(program) + " (" + name + "), note " + std::to_string(note) +
                  " at velocity " + std::to_string(velocity);
    out->note = note;
    out->velocity = velocity;
    out->rate = state->rate;
    out->release_at = hold_secs;
    out->samples.resize(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        out->samples[i] = 0.5f * (l[i] + r[i]);
    return true;
}
