// What the host-level tests share: files, WAV and MIDI files, and measures of the
// rendered sound.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/signal_measures.h"
#include "tools/MidiFileWriter.h"

namespace talvex_test {

constexpr double kPi = 3.14159265358979323846;

inline std::string shell_quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void put_le(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

using talvex_midi::put_be;

inline uint32_t get_le(const std::string& in, size_t pos, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    return value;
}

struct Wav
{
    int channels = 0;
    uint32_t rate = 0;
    int bits = 0;
    bool is_float = false;
    std::vector<std::vector<float>> samples;  // [channel][frame]
    size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

// Reads a PCM 16-bit or IEEE float 32-bit WAV file (plain or extensible format).
inline bool read_wav(const std::string& path, Wav& wav)
{
    const std::string in = read_file(path);
    if (in.size() < 12 || in.compare(0, 4, "RIFF") != 0 || in.compare(8, 4, "WAVE") != 0)
        return false;
    int format = 0;
    bool have_fmt = false;
    for (size_t pos = 12; pos + 8 <= in.size();) {
        const std::string id = in.substr(pos, 4);
        const uint32_t size = get_le(in, pos + 4, 4);
        const size_t body = pos + 8;
        if (body + size > in.size())
            return false;
        if (id == "fmt " && size >= 16) {
            format = static_cast<int>(get_le(in, body, 2));
            wav.channels = static_cast<int>(get_le(in, body + 2, 2));
            wav.rate = get_le(in, body + 4, 4);
            wav.bits = static_cast<int>(get_le(in, body + 14, 2));
            if (format == 0xfffe && size >= 26)
                format = static_cast<int>(get_le(in, body + 24, 2));
            have_fmt = true;
        } else if (id == "data" && have_fmt && wav.channels > 0) {
            wav.is_float = format == 3;
            const bool pcm16 = format == 1 && wav.bits == 16;
            const bool float32 = format == 3 && wav.bits == 32;
            if (!pcm16 && !float32)
                return false;
            const size_t bytes = static_cast<size_t>(wav.bits / 8);
            const size_t frames = size / (bytes * static_cast<size_t>(wav.channels));
            wav.samples.assign(static_cast<size_t>(wav.channels), std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f) {
                for (int c = 0; c < wav.channels; ++c) {
                    const size_t at = body + (f * static_cast<size_t>(wav.channels) + static_cast<size_t>(c)) * bytes;
                    const uint32_t raw = get_le(in, at, static_cast<int>(bytes));
                    float value;
                    if (float32)
                        std::memcpy(&value, &raw, sizeof value);
                    else
                        value = static_cast<float>(static_cast<int16_t>(raw)) / 32768.0f;
                    wav.samples[static_cast<size_t>(c)][f] = value;
                }
            }
            return true;
        }
        pos = body + size + (size & 1);
    }
    return false;
}

inline void write_float_wav(const std::string& path, const std::vector<std::vector<float>>& samples, uint32_t rate)
{
    const uint32_t channels = static_cast<uint32_t>(samples.size());
    const uint32_t frames = static_cast<uint32_t>(samples[0].size());
    const uint32_t data_size = frames * channels * 4;
    std::string out = "RIFF";
    put_le(out, 36 + data_size, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 3, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, rate * channels * 4, 4);
    put_le(out, channels * 4, 2);
    put_le(out, 32, 2);
    out += "data";
    put_le(out, data_size, 4);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            uint32_t raw;
            std::memcpy(&raw, &samples[c][f], sizeof raw);
            put_le(out, raw, 4);
        }
    }
    write_file(path, out);
}

using talvex_midi::MidiEvent;
using talvex_midi::write_midi_events;

// A note on each of two channels, a controller, pitch bend and a note-off given as
// velocity 0.
inline void write_midi_file(const std::string& path)
{
    write_midi_events(path, {
                                {0, {0x90, 62, 100}}, {10, {0x91, 45, 80}},  {230, {0xb0, 1, 64}},
                                {100, {0xe0, 0x00, 0x48}}, {140, {0x90, 62, 0}}, {0, {0x90, 65, 90}},
                                {480, {0x81, 45, 64}}, {0, {0x80, 65, 64}},
                            });
}

// A MIDI message at a time in seconds.
struct TimedBytes
{
    double at;
    std::vector<uint8_t> bytes;
};

// Messages at their times (in any order; those at one time keep their order) as the
// events of a MIDI file.
inline std::vector<MidiEvent> timed_events(std::vector<TimedBytes> timed)
{
    std::stable_sort(timed.begin(), timed.end(), [](const TimedBytes& a, const TimedBytes& b) { return a.at < b.at; });
    std::vector<MidiEvent> events;
    uint32_t now = 0;
    for (const TimedBytes& t : timed) {
        const uint32_t tick = static_cast<uint32_t>(std::lround(t.at * talvex_midi::kTicksPerSecond));
        events.push_back({tick - now, t.bytes});
        now = tick;
    }
    return events;
}

// An NRPN on a channel: external parameter number and 14-bit data (value x 128). A
// VST3 host carries controllers as parameter changes, one value per controller and
// block, so each message goes a quarter of a second after the one before.
inline std::vector<MidiEvent> nrpn(uint8_t channel, int number, int data)
{
    const uint8_t cc = static_cast<uint8_t>(0xb0 | channel);
    return {{240, {cc, 99, static_cast<uint8_t>(number >> 7)}},
            {240, {cc, 98, static_cast<uint8_t>(number & 0x7f)}},
            {240, {cc, 6, static_cast<uint8_t>(data >> 7)}},
            {240, {cc, 38, static_cast<uint8_t>(data & 0x7f)}}};
}

// The shell command that renders the MIDI file PATH.mid through fluidsynth, dry (its
// reverb and chorus off), with the SoundFont `soundfont` at `rate` into PATH.wav: the
// recording an analysed instrument is compared with; stopped after `seconds`.
inline std::string fluidsynth_command(const std::string& path, const std::string& soundfont, uint32_t rate,
                                      int seconds = 120)
{
    return "timeout " + std::to_string(seconds) + " fluidsynth -ni -R 0 -C 0 -r " + std::to_string(rate) + " -F " +
           shell_quote(path + ".wav") + " " + shell_quote(soundfont) + " " + shell_quote(path + ".mid") +
           " >/dev/null 2>&1";
}

// The MIDI that chooses a factory program's playing mode (its bank) on channel 1 as a
// user would, program changes unblocked first; with `neutral`, then the settings the
// tests that compare with recordings play at: the room's absorption at its floor, the
// sustain's noise trim at its top and the channel's level full.
inline std::vector<MidiEvent> program_set_up(int program, int bank, bool neutral)
{
    std::vector<MidiEvent> events = nrpn(0, 104, 0);
    events.push_back({240, {0xb0, 0, static_cast<uint8_t>(bank)}});
    events.push_back({240, {0xb0, 32, 0}});
    events.push_back({240, {0xc0, static_cast<uint8_t>(program)}});
    if (neutral) {
        for (const MidiEvent& e : nrpn(0, (1 << 11) | 21, 0))  // absorb at its floor
            events.push_back(e);
        for (const MidiEvent& e : nrpn(0, (1 << 11) | 7, 16383))  // sustain noise trim at its top
            events.push_back(e);
        events.push_back({240, {0xb0, 11, 127}});  // full channel level
    }
    return events;
}

// The Hann-windowed samples x[a, b).
inline std::vector<double> host_hann(const std::vector<float>& x, size_t a, size_t b)
{
    const size_t n = b - a;
    std::vector<double> xw(n);
    for (size_t i = 0; i < n; ++i)
        xw[i] = (0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n))) * x[a + i];
    return xw;
}

// The power of xw at frequency f.
inline double host_power_at(const std::vector<double>& xw, double f, double fs)
{
    const double k = 2.0 * std::cos(2.0 * kPi * f / fs);
    double s1 = 0.0, s2 = 0.0;
    for (double v : xw) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The pitch near f_near where the spectrum of x[a, b) peaks (tests/signal_measures.h).
inline double host_spectral_peak(const std::vector<float>& x, size_t a, size_t b, double fs, double f_near)
{
    return spectral_peak(x, a, b, fs, f_near);
}

// The power-weighted mean frequency within 100 cents of f_near of the Hann-windowed
// spectrum: the pitch of a tremolo section, whose strokes put sidebands on both sides
// of each player's tone at that player's stroke rate.
inline double host_spectral_centroid(const std::vector<float>& x, size_t a, size_t b, double fs, double f_near)
{
    const std::vector<double> xw = host_hann(x, a, b);
    double sum_fp = 0.0, sum_p = 0.0;
    for (int c = -100; c <= 100; ++c) {
        const double f = f_near * std::pow(2.0, c / 1200.0);
        const double p = host_power_at(xw, f, fs);
        sum_fp += f * p;
        sum_p += p;
    }
    return sum_p > 0.0 ? sum_fp / sum_p : 0.0;
}

inline double host_rms(const std::vector<float>& x, size_t a, size_t b)
{
    return rms(x, a, b);
}

// The largest step from one sample to the next within x[a, b): a click is a step far
// larger than the sound's own.
inline double host_largest_step(const std::vector<float>& x, size_t a, size_t b)
{
    b = std::min(b, x.size());
    double step = 0.0;
    for (size_t i = std::max<size_t>(a, 1); i < b; ++i)
        step = std::max(step, static_cast<double>(std::fabs(x[i] - x[i - 1])));
    return step;
}

// The mean of x[a, b) and the rms of the samples about it (the sound without its DC).
struct HostDc
{
    double mean = 0.0, ac = 0.0;
};

inline HostDc host_dc(const std::vector<float>& x, size_t a, size_t b)
{
    HostDc d;
    b = std::min(b, x.size());
    if (b <= a)
        return d;
    for (size_t i = a; i < b; ++i)
        d.mean += x[i];
    d.mean /= static_cast<double>(b - a);
    for (size_t i = a; i < b; ++i)
        d.ac += (x[i] - d.mean) * (x[i] - d.mean);
    d.ac = std::sqrt(d.ac / static_cast<double>(b - a));
    return d;
}

}  // namespace talvex_test
