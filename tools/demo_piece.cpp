// Writes the main job's demo piece as a standard MIDI file: one time slot per family,
// each on a channel of its own, chosen by MIDI as a user would (the NRPN that unblocks
// program changes, bank select and program change, all at one tick), then a few
// notes. Prints each slot's start, end and name, in seconds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/MidiFileWriter.h"

namespace {

using talvex_midi::MidiEvent;

struct DemoNote
{
    int note;
    double on, off;  // seconds from the slot's start
};

// The notes' velocity; the muted horn's is higher, as a muted horn is played to be heard
// beside the others: its mute takes some 14 dB off the open horn's level.
constexpr int kVelocity = 96;
constexpr int kMutedHornVelocity = 127;

struct DemoSlot
{
    const char* name;
    int bank;     // bank select MSB
    int program;  // program change
    int players;  // 0: the program's own number
    std::vector<DemoNote> notes;
    int velocity = kVelocity;  // of every note
};

constexpr double kSlotSeconds = 3.6;
constexpr double kPlayersAfter = 0.1;  // the players' NRPN, after the program change it changes
constexpr uint8_t kPlayersNrpn = 38;

// Each slot's set-up at its start, then from 0.2 s detached notes, a legato line
// (overlapping notes) or a chord, within the family's playable range.
const DemoSlot kSlots[] = {
    {"harmonics", 8, 40, 0, {{76, 0.2, 0.9}, {81, 1.0, 1.7}, {79, 1.8, 2.45}, {83, 2.4, 3.1}}},
    {"pizzicato", 2, 40, 0,
     {{62, 0.2, 0.4}, {66, 0.55, 0.75}, {69, 0.9, 1.1}, {74, 1.25, 1.45}, {69, 1.6, 1.8}, {66, 1.95, 2.15},
      {62, 2.5, 2.9}, {69, 2.5, 2.9}, {74, 2.51, 2.9}}},
    {"tremolo", 5, 40, 0, {{69, 0.2, 1.3}, {72, 1.4, 2.2}, {64, 2.3, 3.1}, {69, 2.3, 3.1}, {76, 2.31, 3.1}}},
    {"sul ponticello", 6, 40, 0, {{62, 0.2, 0.9}, {69, 1.0, 1.75}, {71, 1.7, 2.4}, {74, 2.35, 3.1}}},
    {"horn with a mute", 2, 62, 0, {{53, 0.2, 0.9}, {57, 1.0, 1.75}, {60, 1.7, 2.4}, {48, 2.5, 3.1}, {55, 2.5, 3.1}},
     kMutedHornVelocity},
    {"oboe", 0, 68, 0, {{69, 0.2, 0.9}, {72, 1.0, 1.75}, {76, 1.7, 2.4}, {74, 2.5, 3.1}}},
    {"string section of 16 players", 5, 0, 16, {{62, 0.2, 1.4}, {69, 0.2, 1.4}, {66, 1.5, 3.1}, {74, 1.5, 3.1}}},
};

uint32_t ticks(double seconds)
{
    return static_cast<uint32_t>(std::lround(seconds * talvex_midi::kTicksPerSecond));
}

struct TimedEvent
{
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

// An NRPN at one tick: parameter number MSB and LSB, data entry MSB and LSB.
void add_nrpn(std::vector<TimedEvent>& out, uint32_t tick, uint8_t cc, int number, int data)
{
    out.push_back({tick, {cc, 99, static_cast<uint8_t>(number >> 7)}});
    out.push_back({tick, {cc, 98, static_cast<uint8_t>(number & 0x7f)}});
    out.push_back({tick, {cc, 6, static_cast<uint8_t>(data >> 7)}});
    out.push_back({tick, {cc, 38, static_cast<uint8_t>(data & 0x7f)}});
}

std::vector<MidiEvent> demo_events()
{
    std::vector<TimedEvent> timed;
    for (size_t i = 0; i < std::size(kSlots); ++i) {
        const DemoSlot& s = kSlots[i];
        const uint8_t channel = static_cast<uint8_t>(i);
        const uint8_t cc = static_cast<uint8_t>(0xb0 | channel);
        const double start = static_cast<double>(i) * kSlotSeconds;
        const uint32_t at = ticks(start);
        add_nrpn(timed, at, cc, 104 + channel, 0);  // program changes unblocked on this channel
        timed.push_back({at, {cc, 0, static_cast<uint8_t>(s.bank)}});
        timed.push_back({at, {cc, 32, 0}});
        timed.push_back({at, {static_cast<uint8_t>(0xc0 | channel), static_cast<uint8_t>(s.program)}});
        if (s.players > 0)
            add_nrpn(timed, ticks(start + kPlayersAfter), cc, kPlayersNrpn, s.players * 128);
        const uint8_t velocity = static_cast<uint8_t>(s.velocity);
        for (const DemoNote& n : s.notes) {
            timed.push_back(
                {ticks(start + n.on), {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(n.note), velocity}});
            timed.push_back({ticks(start + n.off), {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(n.note), 64}});
        }
    }
    std::stable_sort(timed.begin(), timed.end(), [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
    std::vector<MidiEvent> events;
    uint32_t now = 0;
    for (const TimedEvent& t : timed) {
        events.push_back({t.tick - now, t.bytes});
        now = t.tick;
    }
    return events;
}

}  // namespace

void print_usage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s OUT.mid | --help\n"
                 "  OUT.mid  write the demo piece as a standard MIDI file and print each slot's\n"
                 "           start, end and name (seconds), one \"FROM TO NAME\" line each\n"
                 "  --help   print this text\n",
                 program);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        print_usage(stderr, argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    if (out == "--help" || out == "-h") {
        print_usage(stdout, argv[0]);
        return 0;
    }
    if (out.empty()) {
        std::fprintf(stderr, "%s: the file name is empty\n", argv[0]);
        return 2;
    }
    // A file whose name begins with '-' can be given as ./-name.
    if (out[0] == '-') {
        std::fprintf(stderr, "%s: unknown option '%s' (a file name that begins with '-' can be given as ./%s)\n",
                     argv[0], out.c_str(), out.c_str());
        return 2;
    }
    if (!talvex_midi::write_midi_events(out, demo_events())) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out.c_str());
        return 1;
    }
    for (size_t i = 0; i < std::size(kSlots); ++i)
        std::printf("%.2f %.2f %s\n", static_cast<double>(i) * kSlotSeconds, static_cast<double>(i + 1) * kSlotSeconds,
                    kSlots[i].name);
    return 0;
}
