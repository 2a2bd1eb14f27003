// Writes standard MIDI files: the demo piece and the host tests' phrases.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace talvex_midi {

// Ticks of the files written here: 480 a quarter note at the default tempo of 120.
constexpr uint32_t kTicksPerSecond = 960;

struct MidiEvent
{
    uint32_t delta;  // ticks after the event before
    std::vector<uint8_t> bytes;
};

inline void put_be(std::string& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A format-0 standard MIDI file at 480 ticks per quarter note and the default tempo
// of 120, holding the given events (an end-of-track event is appended). False when the
// file cannot be written; the file is then as it was.
inline bool write_midi_events(const std::string& path, std::vector<MidiEvent> events)
{
    events.push_back({0, {0xff, 0x2f, 0x00}});
    std::string track;
    for (const MidiEvent& e : events) {
        // Variable-length delta time.
        uint32_t d = e.delta;
        std::string vlq(1, static_cast<char>(d & 0x7f));
        while ((d >>= 7) != 0)
            vlq.insert(vlq.begin(), static_cast<char>((d & 0x7f) | 0x80));
        track += vlq;
        track.append(e.bytes.begin(), e.bytes.end());
    }
    std::string out = "MThd";
    put_be(out, 6, 4);
    put_be(out, 0, 2);
    put_be(out, 1, 2);
    put_be(out, 480, 2);
    out += "MTrk";
    put_be(out, static_cast<uint32_t>(track.size()), 4);
    out += track;
    // Written under another name beside the file, which takes its name only when whole.
    const std::string partial = path + ".partial";
    bool ok = false;
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        file.close();
        ok = static_cast<bool>(file);
    }
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace talvex_midi
