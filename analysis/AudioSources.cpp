/*
 * Gathers single-note recordings as mono samples, either from sound files on disk or from a
 * SoundFont preset played by the synthesiser. The folder reader takes note and velocity from each
 * file name, refuses duplicates and hands each path to the single-file reader, which compares the
 * container's stated length with the file's size and then decodes through libsndfile on the same
 * descriptor. The SoundFont side checks the file's layout before the synthesiser loads it, and a
 * preset must be opened before notes can be rendered. Failures return false with a message in err
 * that starts with the path concerned; the output may by then be partly filled.
 */
#include "analysis/AudioSources.h"

#include <fcntl.h>
#include <fluidsynth.h>
#include <glib.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "analysis/SoundFontHeader.h"

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts one to three decimal digits and nothing else, so a sign or a space fails and the int
// cannot overflow. Leading zeros are fine ("062" gives 62), and *value is written only on success.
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
// Just under 1 because the largest positive integer sample falls short of it: 32767 / 32768 is
// 0.99997.
constexpr float kFullScale = 0.999f;
// Float samples beyond this (60 dB over full scale) are no recording's: they would not
// even sum to a finite mean.
constexpr float kLargestSample = 1000.0f;

}  // namespace

bool has_recording_extension(const std::string& file_name)
{
    // A name that is only an extension, such as ".wav", has an empty extension in std::filesystem
    // and so does not count.
    const std::string ext = lower(std::filesystem::path(file_name).extension().string());
    return ext == ".wav" || ext == ".flac" || ext == ".aif" || ext == ".aiff";
}

bool parse_recording_name(const std::string& file_name, int* note, int* velocity)
{
    if (!has_recording_extension(file_name))
        return false;
    const std::string stem = std::filesystem::path(file_name).stem().string();
    // Without an underscore `us` is npos, the whole stem is the note and v stays 100. "62_100.wav"
    // gives 62 and 100; "62_.wav" fails on the empty velocity, and "62_100_2.wav" fails because
    // "100_2" is not a number.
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

namespace {

// Why a path cannot be opened as a file, from open()'s errno: a link names what it
// points to, or that it loops.
std::string open_failure(const std::string& path, int error)
{
    struct stat link;
    // open() follows links, so ENOENT may mean a missing target; lstat looks at the link itself
    // and tells that case from a path that does not exist.
    if (error == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return "is a link to nothing (" + std::filesystem::read_symlink(path).string() + " does not exist)";
    if (error == ELOOP)
        return "is a link that loops";
    if (error == ENOENT)
        return "no such file";
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

// What a file that is not a regular one is.
std::string kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a folder, not a file";
    if (S_ISFIFO(mode))
        return "is a FIFO, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a file";
    if (S_ISSOCK(mode))
        return "is a socket, not a file";
    return "is not a regular file";
}

// The file opened for reading, without waiting on a FIFO or a device, and only when it
// is a regular file (a link to one is followed). -1 with the reason otherwise.
int open_regular(const std::string& path, uint64_t* size, std::string* why)
{
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer; it does not
    // change how a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = open_failure(path, errno);
        return -1;
    }
    struct stat st;
    // The type is taken from the open descriptor, not from the path, so it describes the very file
    // that will be read. The second fstat below only decides which message fits: the kind of file,
    // or the error saved from the first call.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        *why = fstat(fd, &st) == 0 ? kind_of(st.st_mode) : std::string("cannot be read (") + std::strerror(error) + ")";
        close(fd);
        return -1;
    }
    *size = static_cast<uint64_t>(st.st_size);
    // The descriptor now belongs to the caller, who must close it or hand it on.
    return fd;
}

// Loops because pread may return fewer bytes than asked for. It leaves the descriptor's own
// position alone, so libsndfile can still start at byte 0 after the header has been looked at. End
// of file also returns false, but sets no errno.
bool pread_all(int fd, uint64_t offset, size_t len, unsigned char* out)
{
    while (len > 0) {
        const ssize_t got = pread(fd, out, len, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        len -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// The length a RIFF (WAV), RIFX or FORM (AIFF) container says it has, when it says one:
// a file shorter than that was cut (the sound file library reads what is left without
// a word). 0 when the container gives none (a stream's writer leaves 0 or all ones).
uint64_t container_length(const unsigned char* head, size_t n)
{
    if (n < 12)
        return 0;
    // The four size bytes are read in both orders, since RIFF stores them little-endian and RIFX
    // and FORM big-endian.
    const uint64_t le = static_cast<uint64_t>(head[4]) | static_cast<uint64_t>(head[5]) << 8 |
                        static_cast<uint64_t>(head[6]) << 16 | static_cast<uint64_t>(head[7]) << 24;
    const uint64_t be = static_cast<uint64_t>(head[7]) | static_cast<uint64_t>(head[6]) << 8 |
                        static_cast<uint64_t>(head[5]) << 16 | static_cast<uint64_t>(head[4]) << 24;
    uint64_t said = 0;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        said = le;
    else if ((std::memcmp(head, "RIFX", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) ||
             (std::memcmp(head, "FORM", 4) == 0 &&
              (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)))
        said = be;
    // The stored size leaves out the 8 bytes of the identifier and of the size itself. A WAV of
    // 1044 bytes stores 1036 (bytes 0c 04 00 00), and 1036 + 8 gives 1044 again. The sum is
    // 64-bit, so it cannot wrap.
    return said == 0 || said == 0xffffffffu ? 0 : said + 8;
}

// Frames read at a time: memory stays bounded by the mono result, whatever the
// channels.
constexpr sf_count_t kReadFrames = 4096;

}  // namespace

// Streams the file in blocks and keeps flags for three successive frames (before, now, next), so
// that clipping can be judged across block borders without holding all channels in memory. It sets
// source, rate and samples but leaves note and velocity alone, and it does not close f.
bool read_sound_file(SNDFILE* f, const SF_INFO& info, const std::string& path, CRecording* out, std::string* err)
{
    if (info.channels < 1 || info.channels > 64 || info.frames <= 0 || info.samplerate < 8000 ||
        info.samplerate > 384000) {
        *err = path + ": holds no samples at a usable rate";
        return false;
    }
    // The length is judged from the header before anything is reserved, which bounds the
    // allocation: 60 s at 384000 Hz is 23,040,000 mono samples.
    const double secs = static_cast<double>(info.frames) / info.samplerate;
    if (secs > kMaxRecordingSecs) {
        char text[160];
        snprintf(text, sizeof text, ": is %.1f s long; a recording of one note may be at most %.0f s", secs,
                 kMaxRecordingSecs);
        *err = path + text;
        return false;
    }
    // Integer samples clip at full scale; float samples may lie beyond it unclipped, and
    // show clipping only where they are pinned at it.
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool float_samples = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    // Integer formats must arrive scaled to -1..1, or the comparison with kFullScale would mean
    // nothing.
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    const size_t channels = static_cast<size_t>(info.channels);
    // A float sample of 1.2 is beyond full scale but not pinned, while 1.0 is. Integer formats
    // need no upper limit.
    auto pinned = [&](float v) {
        const float a = std::fabs(v);
        return a >= kFullScale && (!float_samples || a <= 1.0001f);
    };
    // A sample counts as clipped when it and a neighbour of its channel are pinned;
    // each frame is judged once the next has been read.
    std::vector<char> before(channels, 0), now(channels, 0);
    size_t clipped = 0;
    bool have_now = false;
    // Judges the frame in `now`, channel by channel, against its two neighbours. A lone full-scale
    // peak counts 0, a run of three counts 3.
    auto judge = [&](const std::vector<char>& next) {
        for (size_t c = 0; c < channels; ++c)
            if (now[c] && (next[c] || before[c]))
                ++clipped;
    };
    out->source = path;
    out->rate = info.samplerate;
    out->samples.clear();
    out->samples.reserve(static_cast<size_t>(info.frames));
    std::vector<float> block(static_cast<size_t>(kReadFrames) * channels);
    std::vector<char> next(channels);
    sf_count_t got = 0;
    for (;;) {
        // Never asks for more frames than the header announced, so the reserved size is not
        // exceeded.
        const sf_count_t n = sf_readf_float(f, block.data(), std::min(kReadFrames, info.frames - got));
        if (n <= 0)
            break;
        for (sf_count_t i = 0; i < n; ++i) {
            const float* frame = block.data() + static_cast<size_t>(i) * channels;
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c) {
                // Has to be tested on its own: a NaN compares false with kLargestSample and would
                // pass the next check.
                if (!std::isfinite(frame[c])) {
                    *err = path + ": holds samples that are not numbers";
                    return false;
                }
                if (std::fabs(frame[c]) > kLargestSample) {
                    *err = path + ": holds samples more than 60 dB over full scale";
                    return false;
                }
                next[c] = pinned(frame[c]);
                sum += frame[c];
            }
            // The flags move along by swapping: now becomes before, next becomes now. What is left
            // in `next` is stale, but the loop above overwrites every channel of it for the
            // following frame.
            if (have_now) {
                judge(next);
                before.swap(now);
            }
            now.swap(next);
            have_now = true;
            out->samples.push_back(sum / static_cast<float>(info.channels));
        }
        got += n;
        if (got >= info.frames)
            break;
    }
    // The last frame has no successor, so it is judged against an unpinned one; its predecessor
    // can still make it count.
    if (have_now)
        judge(std::vector<char>(channels, 0));
    if (got <= 0) {
        *err = path + ": holds no samples";
        return false;
    }
    // Catches a shortfall that the container's byte length did not show, for instance in a format
    // for which container_length gives 0.
    if (got < info.frames) {
        *err = path + ": is cut short (its header says " + std::to_string(info.frames) + " frames, it holds " +
               std::to_string(got) + ")";
        return false;
    }
    // The count runs over all channels: four successive frames pinned in both channels of a stereo
    // file already make 8.
    if (clipped >= kClippedSamples) {
        *err = path + ": is clipped (" + std::to_string(clipped) + " samples at full scale)";
        return false;
    }
    return true;
}

bool read_recording(const std::string& path, CRecording* out, std::string* err)
{
    uint64_t size = 0;
    std::string why;
    const int fd = open_regular(path, &size, &why);
    if (fd < 0) {
        *err = path + ": " + why;
        return false;
    }
    unsigned char head[12] = {};
    // A file under 12 bytes, or one whose head cannot be read, gives 0 here, which skips the
    // length check and leaves the verdict to libsndfile.
    const uint64_t said = size >= sizeof head && pread_all(fd, 0, sizeof head, head) ? container_length(head, sizeof head) : 0;
    // A pad byte at the end may be missing.
    if (said > size + 1) {
        close(fd);
        *err = path + ": is cut short (its header says " + std::to_string(said) + " bytes, the file holds " +
               std::to_string(size) + ")";
        return false;
    }
    SF_INFO info;
    // libsndfile requires the format field to be 0 when it opens a file for reading.
    std::memset(&info, 0, sizeof info);
    // SF_TRUE hands the descriptor over, so sf_close closes it too and it must not be closed again
    // here.
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!f) {
        *err = path + ": cannot be read as a sound file (" + sf_strerror(nullptr) + ")";
        return false;
    }
    const bool ok = read_sound_file(f, info, path, out, err);
    sf_close(f);
    return ok;
}

// Stops at the first recording that fails, so one bad file refuses the whole folder.
bool read_recordings_folder(const std::string& dir, std::vector<CRecording>* out, std::string* err,
                            std::vector<std::string>* skipped)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        *err = dir + ": is not a folder";
        return false;
    }
    // Every entry with a recording's extension is read, whatever it is (a link, a
    // folder, a FIFO is refused by name); the rest are named as skipped.
    std::vector<std::string> names, others;
    // With ec given, a folder that cannot be opened yields an empty loop instead of an exception;
    // the error is reported after it.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        (has_recording_extension(name) ? names : others).push_back(name);
    }
    if (ec) {
        *err = dir + ": cannot be read (" + ec.message() + ")";
        return false;
    }
    // Directory order is unspecified; sorting makes the first complaint the same on each run. This
    // is text order, in which "100_90.wav" comes before "62_90.wav", hence the numeric sort at the
    // end.
    std::sort(names.begin(), names.end());
    std::sort(others.begin(), others.end());
    if (names.empty()) {
        *err = dir + ": holds no recording (.wav, .flac, .aif or .aiff files named NOTE_VELOCITY)";
        return false;
    }
    if (skipped) {
        skipped->clear();
        for (const std::string& name : others)
            skipped->push_back((std::filesystem::path(dir) / name).string() +
                               ": skipped, it is no recording (not a .wav, .flac, .aif or .aiff file)");
    }
    out->clear();
    for (const std::string& name : names) {
        const std::string path = (std::filesystem::path(dir) / name).string();
        CRecording r;
        if (!parse_recording_name(name, &r.note, &r.velocity)) {
            *err = path + ": its name says no note (name recordings NOTE_VELOCITY.EXT, say 62_100.wav)";
            return false;
        }
        // Different names can mean the same note: "62.wav" and "62_100.wav" both give 62 at 100.
        // Checked before reading, so a duplicate is not decoded first.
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
    // No two entries compare equal, since duplicates were refused above, so the order is fully
    // determined.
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
    // The synth goes first because it still uses the settings. Either may be null when open()
    // stopped halfway.
    ~CState()
    {
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }
};

namespace {
// The libraries' own messages would go to the terminal (the synthesiser's, and GLib's
// from the loaders it tries on a file its own loader refused); its errors are told by
// the results of its calls instead.
void quiet_log(int, const char*, void*) {}
void quiet_glib(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Both handlers are process-wide, so this also quiets any other use of these libraries in the
// program.
void silence_libraries()
{
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, quiet_log, nullptr);
    g_log_set_default_handler(quiet_glib, nullptr);
}
}  // namespace

bool check_soundfont_file(const std::string& file, std::string* err)
{
    uint64_t size = 0;
    std::string why;
    const int fd = open_regular(file, &size, &why);
    if (fd < 0) {
        *err = file + ": " + why;
        return false;
    }
    int read_error = 0;
    const bool ok = check_soundfont_layout(
        [&](uint64_t offset, size_t len, unsigned char* out) {
            // Cleared so that an old error is not taken for this read's. Running past the end of
            // the file sets no errno, so read_error stays 0 and the layout checker's own reason is
            // reported.
            errno = 0;
            if (pread_all(fd, offset, len, out))
                return true;
            read_error = errno;
            return false;
        },
        size, &why);
    close(fd);
    // A read error comes before the layout verdict, because a check that could not read its bytes
    // says nothing about the layout.
    if (read_error != 0) {
        *err = file + ": cannot be read (" + std::strerror(read_error) + ")";
        return false;
    }
    if (!ok) {
        *err = file + ": cannot be loaded as a SoundFont: " + why;
        return false;
    }
    return true;
}

CSoundFontRenderer::CSoundFontRenderer() {}
// Defined here, where CState is complete, because unique_ptr needs the full type to delete it.
CSoundFontRenderer::~CSoundFontRenderer() {}

// Opening again replaces the state, which frees the earlier synth. Until a new synth exists,
// render() refuses with "not open".
bool CSoundFontRenderer::open(const std::string& file, int b, int p, double rate, std::string* err)
{
    silence_libraries();
    path = file;
    bank = b;
    program = p;
    state = std::make_unique<CState>();
    // Its layout is checked here, before the synthesiser's loaders try it (and talk
    // about it).
    if (!check_soundfont_file(file, err))
        return false;
    state->rate = rate;
    state->settings = new_fluid_settings();
    if (!state->settings) {
        *err = file + ": the synthesiser cannot be set up";
        return false;
    }
    // The settings come before new_fluid_synth, which takes its configuration from them.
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
        *err = file + ": cannot be loaded as a SoundFont (the synthesiser refused it)";
        return false;
    }
    fluid_sfont_t* sf = fluid_synth_get_sfont_by_id(state->synth, state->sfont);
    fluid_preset_t* preset = sf ? fluid_sfont_get_preset(sf, bank, program) : nullptr;
    if (!preset) {
        *err = file + ": has no preset " + std::to_string(program) + " in bank " + std::to_string(bank);
        return false;
    }
    // Guards against a null name, from which a std::string must not be built.
    name = fluid_preset_get_name(preset) ? fluid_preset_get_name(preset) : "";
    return true;
}

// Renders one note from a reset synth into separate left and right buffers, then averages them to
// mono. The instant between the two writes is where the key is released.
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
    // Chosen again for each note, and after the reset, so the sound does not depend on what the
    // reset leaves on channel 0.
    if (fluid_synth_program_select(s, 0, state->sfont, bank, program) != FLUID_OK) {
        *err = path + ": preset " + std::to_string(program) + " of bank " + std::to_string(bank) + " cannot be chosen";
        return false;
    }
    // Fractions of a frame are dropped. At 48000 Hz, 1.5 s held and 0.5 s of tail give 72000 +
    // 24000 = 96000 frames.
    const size_t hold = static_cast<size_t>(hold_secs * state->rate);
    const size_t tail = static_cast<size_t>(tail_secs * state->rate);
    std::vector<float> l(hold + tail), r(hold + tail);
    fluid_synth_noteon(s, 0, note, velocity);
    constexpr size_t kBlock = 1024;
    // Fills frames from..to of both buffers, the last block being shorter: 72000 frames take 70
    // blocks of 1024 and one of 320.
    auto write = [&](size_t from, size_t to) {
        for (size_t at = from; at < to; at += kBlock) {
            const int len = static_cast<int>(std::min(kBlock, to - at));
            fluid_synth_write_float(s, len, l.data() + at, 0, 1, r.data() + at, 0, 1);
        }
    };
    write(0, hold);
    // Sent exactly after `hold` frames have been written, which is what release_at reports in
    // seconds.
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
