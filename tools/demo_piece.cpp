// Writes the main job's demo piece as a standard MIDI file: first the orchestra the
// recorded set analyses (a slurred solo violin line, the cello, a string section in
// chords, the horns, trumpet and trombone, the four woodwinds), then the articulations
// that stay synthetic test tones, named as such. Each slot plays on a channel of its
// own, chosen by MIDI as a user would: the NRPN that unblocks program changes, bank
// select and program change at the slot's start, a section's players in an NRPN of its
// own a little later (a host carries one value per controller and block, so a second
// NRPN at the same tick would take the unblock's place). Prints each slot's start, end
// and name, in seconds.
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

using Notes = std::vector<DemoNote>;

// A line of notes from `from` seconds, each lasting its beats; a slurred one's notes
// overlap by 30 ms so that each joins the next, a detached one's leave a gap.
struct Step
{
    int note;
    double beats;
};
Notes line(double from, double beat, const std::vector<Step>& steps, bool slurred)
{
    Notes out;
    double t = from;
    for (const Step& s : steps) {
        const double len = s.beats * beat;
        out.push_back({s.note, t, t + len + (slurred ? 0.03 : -0.06)});
        t += len;
    }
    out.back().off = t;  // the last note ends on its beat
    return out;
}

// Chords one after another from `from`, each lasting `len` seconds.
Notes chords(double from, double len, const std::vector<std::vector<int>>& steps)
{
    Notes out;
    double t = from;
    for (const std::vector<int>& c : steps) {
        for (int note : c)
            out.push_back({note, t, t + len});
        t += len;
    }
    return out;
}

struct DemoSlot
{
    const char* name;
    double seconds;  // its length
    int bank;        // bank select MSB
    int program;     // program change
    int players;     // 0: the program's own number
    Notes notes;
    int velocity;  // of every note
};

// Every slot's notes at one velocity: the recorded set's and the synthetic set's slots
// lie within a few dB of each other at it.
constexpr int kVelocity = 96;

constexpr double kPlayersAfter = 0.1;  // the players' NRPN, after the program change it changes
constexpr uint8_t kPlayersNrpn = 38;

// Phrases within each instrument's range, in D major and C major; the set-up at each
// slot's start, the notes from 0.1 to 0.2 s on.
const std::vector<DemoSlot>& demo_slots()
{
    static const std::vector<DemoSlot> slots = {
        {"solo violin, slurred", 2.8, 0, 40, 0,
         line(0.15, 0.22, {{69, 1}, {74, 1}, {76, 1}, {78, 2}, {76, 1}, {74, 1}, {73, 1}, {74, 3}}, true), kVelocity},
        {"cello", 2.4, 0, 42, 0, line(0.1, 0.28, {{50, 2}, {57, 1}, {54, 1}, {55, 1}, {52, 1}, {50, 2}}, true), kVelocity},
        {"string section in chords", 2.6, 1, 0, 16,
         chords(0.2, 0.55, {{62, 66, 69, 74}, {62, 67, 71, 74}, {61, 67, 69, 76}, {62, 66, 69, 74}}), kVelocity},
        {"horns section", 2.4, 1, 5, 0,
         [] {
             Notes n = chords(0.15, 0.45, {{64, 60}, {62, 55}, {60, 52}});
             for (int note : {48, 55, 60, 64})
                 n.push_back({note, 1.5, 2.1});
             return n;
         }(),
         kVelocity},
        {"trumpet", 2.0, 0, 56, 0,
         line(0.1, 0.2, {{67, 1}, {72, 1}, {76, 1}, {79, 2}, {76, 1}, {79, 3}}, false), kVelocity},
        {"trombone", 2.0, 0, 57, 0, line(0.1, 0.22, {{48, 2}, {52, 1}, {55, 1}, {53, 1}, {50, 1}, {48, 2}}, true), kVelocity},
        {"flute", 2.0, 0, 73, 0,
         line(0.1, 0.2, {{74, 1}, {76, 1}, {78, 1}, {81, 1}, {79, 1}, {78, 1}, {76, 1}, {74, 2}}, true), kVelocity},
        {"oboe", 2.0, 0, 68, 0, line(0.1, 0.2, {{69, 2}, {71, 1}, {73, 1}, {74, 2}, {76, 1}, {74, 2}}, true), kVelocity},
        {"clarinet", 2.0, 0, 71, 0, line(0.1, 0.2, {{60, 1}, {64, 1}, {67, 1}, {72, 2}, {71, 1}, {67, 1}, {69, 2}}, true),
         kVelocity},
        {"bassoon", 2.0, 0, 70, 0, line(0.1, 0.2, {{50, 2}, {45, 1}, {50, 1}, {54, 1}, {57, 2}, {50, 2}}, false), kVelocity},
        {"pizzicato (synthetic)", 1.5, 2, 40, 0,
         [] {
             Notes n = line(0.15, 0.22, {{62, 1}, {66, 1}, {69, 1}, {74, 1}}, false);
             for (int note : {62, 69, 74})
                 n.push_back({note, 1.05, 1.3});
             return n;
         }(),
         kVelocity},
        {"tremolo (synthetic)", 1.5, 5, 40, 0, {{69, 0.15, 0.7}, {64, 0.75, 1.2}, {69, 0.75, 1.2}, {76, 0.76, 1.2}}, kVelocity},
        {"harmonics (synthetic)", 1.5, 8, 40, 0, line(0.15, 0.35, {{76, 1}, {81, 1}, {79, 1}}, true), kVelocity},
        {"sul ponticello (synthetic)", 1.5, 6, 40, 0, line(0.15, 0.35, {{62, 1}, {69, 1}, {74, 1}}, true), kVelocity},
    };
    return slots;
}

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
    double start = 0.0;
    for (size_t i = 0; i < demo_slots().size(); ++i) {
        const DemoSlot& s = demo_slots()[i];
        const uint8_t channel = static_cast<uint8_t>(i);
        const uint8_t cc = static_cast<uint8_t>(0xb0 | channel);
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
        start += s.seconds;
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
    double start = 0.0;
    for (const DemoSlot& s : demo_slots()) {
        std::printf("%.2f %.2f %s\n", start, start + s.seconds, s.name);
        start += s.seconds;
    }
    return 0;
}
