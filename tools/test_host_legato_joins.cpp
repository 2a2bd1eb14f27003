// Slurred lines through the built bundle, one program of every family at three rates:
// where two slurred notes meet, a listener hears neither a bump nor a hole, and a
// slurred note's level does not depend on where in time its join falls.
//
// What is read, in 10 ms windows every 5 ms of both ears' sum.
//
// A solo program plays the legato line from the row's base note: up 1 semitone and
// back, up 2 and back, ..., up 7 and back (notes 0.5 s apart, each note-off 20 ms after
// the next note-on, velocity 80, the events inside blocks of 512 samples), three times,
// the second and third times shifted by one and two MIDI ticks (about 1 ms) against the
// block grid:
// - a note's own level: its loudest and its quietest window from 150 ms after its start
//   to 50 ms before the next one (the line's first note, an attack, from 350 ms before
//   the next note);
// - at each join, every window from 50 ms before to 150 ms after the later note's start
//   lies no more than 2 dB above the louder of the two notes' loudest windows and no
//   more than 3 dB below the quieter of their quietest ones;
// - each slurred note's level (its rms over its own time as above) in the three
//   shifted lines lies within 0.3 dB.
//
// A section's players are copies of one tone detuned against each other, so its sum
// shimmers even on a held note (a recorded section's held notes' windows range over 5
// to 18 dB), and its joins are judged against what its held notes do. It plays three
// lines with notes 1 s apart: the legato line, up 8 to 12 semitones and back, and down
// from the octave 1 to 12 semitones and back (the last two at velocity 100, overlapping
// by 30 ms), 48 joins; then it holds three notes for 3 s each. A join is read against
// the held notes around it: every window from 50 ms before to 150 ms after it against
// the 0.6 s of each note on either side (the earlier note's up to the join's first
// window, the later note's from its last). A held note is read the same way, that
// 200 ms reading placed every 100 ms inside it where its 0.6 s on both sides lie within
// the note (from 0.5 s after its start). The section plays all this with the players'
// draws of detune, start time and level spread that a process makes, and 8 other draws
// of them (TALVEX_RAND_START in the host's environment) each play one of the lines in
// turn and hold one note; over the nine (168 joins):
// - the share of joins that leave their held range (more than 2 dB above its loudest
//   window or 3 dB below its quietest) exceeds the share of held readings that do by
//   at most 3 points;
// - no join leaves it by more than 4 dB above or 7 dB below.
//
// The room's mirrored images of the players go down to their floor (the mode's
// "absorb" at its lowest, -30 dB), as a user may set them, so that what is measured is
// the instruments: images 10 to 30 ms late comb the levels of notes by pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/synthetic_instruments_fixture.h"

namespace {

using namespace talvex_test;

struct LegatoRow
{
    const char* label;
    int bank, program;  // bank select MSB and program change
    int base;           // the line's lowest note
    bool section;       // players drawn at random: judged against its held notes
    // Played by the old engine (the test's name ends in "_old_engine"), whose solo
    // hand-over into a splice these rows need.
    bool old_engine = false;
    // Its program plays an instrument file that the recorded set analyses: the row runs
    // on that set as well (where an old-engine row plays the new engine: the recorded
    // set's oboe and horn are analysed files).
    bool recorded = false;
    // The rates at which a section's joins on the recorded set still leave the rule
    // (1: 44.1 kHz, 2: 48 kHz, 4: 96 kHz): run only in the open suite (see kRows).
    unsigned open_recorded = 0;
};

struct LegatoCase
{
    LegatoRow row;
    uint32_t rate;
    InstrumentSet set = InstrumentSet::kSynthetic;
};

void PrintTo(const LegatoCase& c, std::ostream* os)
{
    *os << c.row.label << " at " << c.rate << " Hz (" << set_label(c.set) << ")";
}

constexpr double kSetUpSecs = 3.0;  // the program's choice before the first line
constexpr double kRestSecs = 3.0;   // after a solo line's last note-off: its release and a rest

// A line: from its turning note (`from` semitones above the row's base) out by each
// interval of first .. last semitones in the direction `sign` and back, the first note
// held for `first_note` seconds (it settles its attack), the others `step` apart, each
// note-off `overlap` after the next note-on; shifted by `shift` MIDI ticks against the
// block grid.
struct LineShape
{
    int from, sign, first, last;
    double first_note, step, overlap;
    uint8_t velocity;
    uint32_t shift;
};

// The legato line three times, the second and third shifted by one and two MIDI ticks.
const LineShape kLines[] = {
    {0, 1, 1, 7, 1.0, 0.5, 0.02, 80, 0},
    {0, 1, 1, 7, 1.0, 0.5, 0.02, 80, 1},
    {0, 1, 1, 7, 1.0, 0.5, 0.02, 80, 2},
};

// A section's lines: the legato line with notes 1 s apart, up 8 to 12 semitones and
// back, and down from the octave 1 to 12 semitones and back, the last two louder and
// overlapping by 30 ms.
const LineShape kSectionLines[] = {
    {0, 1, 1, 7, 1.5, 1.0, 0.02, 80, 0},
    {0, 1, 8, 12, 1.5, 1.0, 0.03, 100, 1},
    {12, -1, 1, 12, 1.5, 1.0, 0.03, 100, 2},
};
constexpr double kSectionRestSecs = 1.5;  // after a section's line: its release and a rest

// A join's windows: from 50 ms before to 150 ms after the later note's start. A
// section's held notes around a join: the 10 ms windows over kAroundSecs of each, the
// earlier note's up to the join's first window, the later note's from its last.
constexpr double kJoinBefore = 0.05, kJoinAfter = 0.15;
constexpr double kAroundSecs = 0.6;
// The limits of a join: a share of the joins outside +2 / -3 dB no more than
// kShareMargin points over the held readings', none outside +4 / -7 dB.
constexpr double kRise = 2.0, kFall = -3.0;
constexpr double kShareMargin = 3.0;
constexpr double kWorstRise = 4.0, kWorstFall = -7.0;

// The process's own draw of a section's players plays the three lines and holds
// kStoredHeld notes; each other draw, to keep the renders short, plays one of the lines
// in turn and holds one note. A note is held for kHeldNoteSecs, a kHeldRestSecs rest
// after each, its readings every kHeldReadingStep seconds from kHeldSettleSecs after
// its start. The notes held lie in the lines' range (these semitones above the row's
// base, in turn from draw to draw), at the lines' two velocities in turn.
constexpr int kStoredHeld = 3;
constexpr double kHeldNoteSecs = 3.0, kHeldRestSecs = 1.0;
constexpr double kHeldSettleSecs = 0.5, kHeldReadingStep = 0.1;
const int kHeldIntervals[] = {0, 7, 12, 3, 10, 5, 9, 2, 11, 4, 8, 1, 6};

// The draws of a section's players: the process's own (no TALVEX_RAND_START) and
// kDraws - 1 others, draw d starting the random table's cursors d x kDrawStride on.
constexpr int kDraws = 9;
constexpr int kDrawStride = 1811;

// Where a join's 10 ms windows leave the range of the held notes' windows around it:
// the rise of the loudest above theirs, the fall of the quietest below theirs (negative)
// and the held range itself.
struct Excursion
{
    double rise, fall, held_range;
    bool outside() const { return rise > kRise || fall < kFall; }
};

struct LineNote
{
    int note;
    double on, off;
};

// The notes of a line from the row's base note starting at `at` seconds.
std::vector<LineNote> line_notes(int base, const LineShape& shape, double at)
{
    const int turn = base + shape.from;
    std::vector<int> pitches = {turn};
    for (int i = shape.first; i <= shape.last; ++i) {
        pitches.push_back(turn + shape.sign * i);
        pitches.push_back(turn);
    }
    std::vector<LineNote> notes;
    double t = at;
    for (size_t k = 0; k < pitches.size(); ++k) {
        const double len = k == 0 ? shape.first_note : shape.step;
        const bool last = k + 1 == pitches.size();
        notes.push_back({pitches[k], t, t + len + (last ? 0.0 : shape.overlap)});
        t += len;
    }
    return notes;
}

uint32_t tick_of(double secs)
{
    return static_cast<uint32_t>(std::lround(secs * talvex_midi::kTicksPerSecond));
}

size_t sample_of(double secs, double fs)
{
    return static_cast<size_t>(secs * fs);
}

// The 10 ms windows of x from a to b seconds, in dB.
std::vector<double> window_levels(const std::vector<float>& x, double a, double b, double fs)
{
    return window_db(x, sample_of(a, fs), sample_of(b, fs), fs);
}

double level_db(const std::vector<float>& x, double a, double b, double fs)
{
    return 20.0 * std::log10(std::max(1e-12, host_rms(x, sample_of(a, fs), sample_of(b, fs))));
}

// A join at `join` seconds (or a held note read as though one fell there) against the
// held notes' windows around it.
Excursion excursion_around(const std::vector<float>& x, double join, double fs)
{
    const double first = join - kJoinBefore, after = join + kJoinAfter + 0.01;
    const JoinLevels l = join_levels(x, sample_of(first - kAroundSecs, fs), sample_of(first, fs), sample_of(after, fs),
                                     sample_of(after + kAroundSecs, fs), fs);
    return {l.join_hi - l.held_hi, l.join_lo - l.held_lo, l.held_hi - l.held_lo};
}

// A row's performance: the program's choice (after the NRPN that unblocks program
// changes; the absorb at its floor), its lines and the notes it holds after them, the
// events and the samples to render.
struct Performance
{
    std::vector<std::vector<LineNote>> lines;
    std::vector<LineNote> held;
    std::vector<MidiEvent> events;
    double end = 0.0;
};

Performance perform(const LegatoRow& row, const std::vector<LineShape>& shapes, double rest,
                    const std::vector<std::pair<int, uint8_t>>& held_notes)
{
    Performance p;
    p.events = nrpn(0, 104, 0);
    p.events.push_back({240, {0xb0, 0, static_cast<uint8_t>(row.bank)}});
    p.events.push_back({240, {0xb0, 32, 0}});
    p.events.push_back({240, {0xc0, static_cast<uint8_t>(row.program)}});
    for (const MidiEvent& e : nrpn(0, (1 << 11) | 21, 0))
        p.events.push_back(e);
    uint32_t now = 0;
    for (const MidiEvent& e : p.events)
        now += e.delta;
    EXPECT_LT(now, tick_of(kSetUpSecs));

    struct Timed
    {
        uint32_t tick;
        std::vector<uint8_t> bytes;
    };
    std::vector<Timed> timed;
    auto add_note = [&](LineNote& n, uint32_t shift, uint8_t velocity) {
        const uint32_t on = tick_of(n.on) + shift, off = tick_of(n.off) + shift;
        n.on = static_cast<double>(on) / talvex_midi::kTicksPerSecond;
        n.off = static_cast<double>(off) / talvex_midi::kTicksPerSecond;
        timed.push_back({on, {0x90, static_cast<uint8_t>(n.note), velocity}});
        timed.push_back({off, {0x80, static_cast<uint8_t>(n.note), 0}});
    };
    double at = kSetUpSecs;
    for (const LineShape& shape : shapes) {
        p.lines.push_back(line_notes(row.base, shape, at));
        at = p.lines.back().back().off + rest;
        for (LineNote& n : p.lines.back())
            add_note(n, shape.shift, shape.velocity);
    }
    for (const auto& [note, velocity] : held_notes) {
        p.held.push_back({note, at, at + kHeldNoteSecs});
        add_note(p.held.back(), 0, velocity);
        at = p.held.back().off + kHeldRestSecs;
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    for (const Timed& t : timed) {
        p.events.push_back({t.tick - now, t.bytes});
        now = t.tick;
    }
    p.end = at + (held_notes.empty() ? 0.0 : rest);
    return p;
}

std::string host_args(uint32_t rate, double secs)
{
    return "--rate " + std::to_string(rate) + " --samples " + std::to_string(static_cast<int>(secs * rate)) +
           " --block 512 --events-in-blocks --float";
}

// Both ears' sum of a render.
std::vector<float> ears_summed(const Wav& wav)
{
    std::vector<float> sum(wav.frames());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = wav.samples[0][i] + wav.samples[1][i];
    return sum;
}

// A note's own time in a line: from 150 ms after its start (the line's first note, an
// attack, from 350 ms before the next note) to 50 ms before the next note.
std::pair<double, double> own_time(const std::vector<LineNote>& notes, size_t k)
{
    const double end = k + 1 < notes.size() ? notes[k + 1].on - 0.05 : notes[k].off - 0.05;
    return {k == 0 ? end - 0.3 : notes[k].on + 0.15, end};
}

std::string case_label(const LegatoCase& c)
{
    return std::string(c.row.label) + "_" + std::to_string(c.rate) + "_" + set_label(c.set);
}

std::string case_name(const testing::TestParamInfo<LegatoCase>& info)
{
    return std::string(info.param.row.label) + (info.param.row.old_engine ? "_old_engine" : "") + "_" +
           std::to_string(info.param.rate) + (info.param.set == InstrumentSet::kRecorded ? "_recorded" : "");
}

class TalvexHostLegatoJoinsTest : public SyntheticInstrumentsTest<LegatoCase>
{
};

// A solo program's joins keep within its notes' own levels.
TEST_P(TalvexHostLegatoJoinsTest, SlurredNotesMeetWithoutBumpOrHoleWhereverTheJoinFalls)
{
    const LegatoCase& c = GetParam();
    const LegatoRow& row = c.row;
    const double fs = c.rate;
    const Performance p = perform(row, std::vector<LineShape>(std::begin(kLines), std::end(kLines)), kRestSecs, {});
    const std::string label = case_label(c);
    const std::string mid = dir + "/" + label + ".mid";
    ASSERT_TRUE(write_midi_events(mid, p.events));
    ASSERT_EQ(render_with(c.set, label, host_args(c.rate, p.end)), 0) << read_file(dir + "/" + label + ".err");
    Wav wav;
    ASSERT_TRUE(read_wav(dir + "/" + label + ".wav", wav));
    ASSERT_EQ(wav.frames(), static_cast<size_t>(static_cast<int>(p.end * fs)));
    const std::vector<float> sum = ears_summed(wav);

    double worst_bump = -1e9, worst_hole = 1e9, worst_shift = 0.0;
    std::vector<std::vector<double>> slurred_levels(p.lines.size());
    for (size_t l = 0; l < p.lines.size(); ++l) {
        const std::vector<LineNote>& notes = p.lines[l];
        const size_t count = notes.size();
        std::vector<double> loud(count), quiet(count);
        for (size_t k = 0; k < count; ++k) {
            const auto [from, end] = own_time(notes, k);
            const std::vector<double> w = window_levels(sum, from, end, fs);
            loud[k] = *std::max_element(w.begin(), w.end());
            quiet[k] = *std::min_element(w.begin(), w.end());
            EXPECT_GT(quiet[k], -60.0) << row.label << " line " << l << ": note " << k << " (" << notes[k].note << ") sounds";
            if (k > 0)
                slurred_levels[l].push_back(level_db(sum, from, end, fs));
        }
        for (size_t k = 1; k < count; ++k) {
            const double join = notes[k].on;
            const std::vector<double> w = window_levels(sum, join - kJoinBefore, join + kJoinAfter + 0.01, fs);
            const double top = std::max(loud[k - 1], loud[k]), floor = std::min(quiet[k - 1], quiet[k]);
            const double rise = *std::max_element(w.begin(), w.end()) - top;
            const double fall = *std::min_element(w.begin(), w.end()) - floor;
            worst_bump = std::max(worst_bump, rise);
            worst_hole = std::min(worst_hole, fall);
            std::ostringstream where;
            where << row.label << (row.old_engine ? " [old engine]" : "") << " (" << set_label(c.set) << ") at " << c.rate
                  << " Hz, line " << l << ": " << notes[k - 1].note << " to " << notes[k].note << " at " << join << " s";
            EXPECT_LE(rise, kRise) << where.str() << ": " << rise << " dB above the louder note";
            EXPECT_GE(fall, kFall) << where.str() << ": " << fall << " dB below the quieter note";
        }
    }
    for (size_t k = 0; k < slurred_levels[0].size(); ++k) {
        double lo = 1e9, hi = -1e9;
        for (size_t l = 0; l < p.lines.size(); ++l) {
            lo = std::min(lo, slurred_levels[l][k]);
            hi = std::max(hi, slurred_levels[l][k]);
        }
        worst_shift = std::max(worst_shift, hi - lo);
        EXPECT_LE(hi - lo, 0.3) << row.label << (row.old_engine ? " [old engine]" : "") << " at " << c.rate
                                << " Hz: slurred note " << k + 1 << " of the line, " << lo << " to " << hi
                                << " dB as the line shifts by a tick";
    }
    std::cout << "[ figures ] " << row.label << " " << c.rate << " Hz (" << set_label(c.set) << "): worst bump "
              << worst_bump << " dB, worst hole " << worst_hole << " dB, level by shift " << worst_shift << " dB\n";
}

class TalvexHostSectionJoinsTest : public SyntheticInstrumentsTest<LegatoCase>
{
protected:
    // Plays the section with nine draws of its players and judges its joins.
    void play_with_nine_draws();
};

// The recorded sections whose joins still leave the rule, run only when asked for
// (--gtest_also_run_disabled_tests).
class TalvexHostSectionJoinsOpenTest : public TalvexHostSectionJoinsTest
{
};

// What a draw of a section's players gives: its joins and held readings, those outside
// +2 / -3 dB, and the worst of each.
struct DrawTally
{
    int joins = 0, joins_outside = 0, held = 0, held_outside = 0;
    double join_rise = -1e9, join_fall = 1e9, held_rise = -1e9, held_fall = 1e9;
};

// A section's joins, with nine draws of its players, leave their held range no more
// often than its held notes do (by 3 points at most), and never far.
TEST_P(TalvexHostSectionJoinsTest, SlurredNotesKeepWithinTheShimmerOfTheirHeldNotes)
{
    play_with_nine_draws();
}

TEST_P(TalvexHostSectionJoinsOpenTest, DISABLED_SlurredNotesKeepWithinTheShimmerOfTheirHeldNotes)
{
    play_with_nine_draws();
}

void TalvexHostSectionJoinsTest::play_with_nine_draws()
{
    const LegatoCase& c = GetParam();
    const LegatoRow& row = c.row;
    const double fs = c.rate;
    const std::string label = case_label(c);
    const std::vector<LineShape> all_lines(std::begin(kSectionLines), std::end(kSectionLines));
    const int held_kinds = static_cast<int>(std::size(kHeldIntervals));

    // Every draw's render at once, each in its own host process.
    std::vector<Performance> performances;
    std::string command;
    for (int d = 0; d < kDraws; ++d) {
        const std::vector<LineShape> shapes =
            d == 0 ? all_lines : std::vector<LineShape>{all_lines[static_cast<size_t>(d - 1) % all_lines.size()]};
        std::vector<std::pair<int, uint8_t>> held;
        for (int i = 0; i < (d == 0 ? kStoredHeld : 1); ++i) {
            const int n = d == 0 ? i : kStoredHeld + d - 1;
            held.push_back({row.base + kHeldIntervals[n % held_kinds], all_lines[static_cast<size_t>(n % 2)].velocity});
        }
        performances.push_back(perform(row, shapes, kSectionRestSecs, held));
        const std::string name = label + "_draw" + std::to_string(d);
        ASSERT_TRUE(write_midi_events(dir + "/" + name + ".mid", performances.back().events));
        const std::string environment = d == 0 ? "" : "TALVEX_RAND_START=" + std::to_string(d * kDrawStride) + " ";
        command += "( " +
                   host_render_command(folder_of(c.set), dir + "/" + name + ".wav", dir + "/" + name + ".mid",
                                       host_args(c.rate, performances.back().end), dir + "/" + name + ".err",
                                       environment) +
                   "; echo $? > " + shell_quote(dir + "/" + name + ".rc") + " ) & ";
    }
    ASSERT_EQ(exit_code_of(command + "wait"), 0);

    std::vector<DrawTally> tallies(kDraws);
    std::vector<float> stored;
    for (int d = 0; d < kDraws; ++d) {
        const Performance& p = performances[static_cast<size_t>(d)];
        const std::string name = dir + "/" + label + "_draw" + std::to_string(d);
        ASSERT_EQ(read_file(name + ".rc"), "0\n") << "draw " << d << ": " << read_file(name + ".err");
        Wav wav;
        ASSERT_TRUE(read_wav(name + ".wav", wav)) << "draw " << d;
        std::remove((name + ".wav").c_str());
        ASSERT_EQ(wav.frames(), static_cast<size_t>(static_cast<int>(p.end * fs)));
        const std::vector<float> sum = ears_summed(wav);
        // Another draw plays the same notes with other players: its sound differs.
        if (d == 0) {
            stored = sum;
        } else if (p.lines[0].size() == performances[0].lines[0].size()) {
            const size_t a = sample_of(p.lines[0].front().on, fs), b = sample_of(p.lines[0].back().off, fs);
            std::vector<float> diff(sum.begin() + a, sum.begin() + b);
            for (size_t i = 0; i < diff.size(); ++i)
                diff[i] -= stored[a + i];
            EXPECT_GT(rms(diff, 0, diff.size()), 0.1 * host_rms(stored, a, b)) << "draw " << d << " plays other players";
        }

        DrawTally& t = tallies[static_cast<size_t>(d)];
        for (size_t l = 0; l < p.lines.size(); ++l) {
            const std::vector<LineNote>& notes = p.lines[l];
            for (size_t k = 0; k < notes.size(); ++k) {
                const auto [from, end] = own_time(notes, k);
                const std::vector<double> w = window_levels(sum, from, end, fs);
                EXPECT_GT(*std::min_element(w.begin(), w.end()), -60.0)
                    << row.label << " draw " << d << " line " << l << ": note " << k << " (" << notes[k].note << ") sounds";
                if (k == 0)
                    continue;
                const double join = notes[k].on;
                const Excursion x = excursion_around(sum, join, fs);
                ++t.joins;
                t.joins_outside += x.outside();
                t.join_rise = std::max(t.join_rise, x.rise);
                t.join_fall = std::min(t.join_fall, x.fall);
                std::ostringstream where;
                where << row.label << " (" << set_label(c.set) << ") at " << c.rate << " Hz, draw " << d << ", line " << l
                      << ": " << notes[k - 1].note << " to " << notes[k].note << " at " << join << " s";
                EXPECT_LE(x.rise, kWorstRise) << where.str() << ": " << x.rise
                                              << " dB above the held notes' loudest window (held range "
                                              << x.held_range << " dB)";
                EXPECT_GE(x.fall, kWorstFall) << where.str() << ": " << x.fall
                                              << " dB below the held notes' quietest window (held range "
                                              << x.held_range << " dB)";
            }
        }
        for (const LineNote& n : p.held) {
            const double last = n.off - 0.05 - kAroundSecs - kJoinAfter - 0.01;
            for (int i = 0;; ++i) {
                const double at = n.on + kHeldSettleSecs + kAroundSecs + kJoinBefore + i * kHeldReadingStep;
                if (at > last + 1e-9)
                    break;
                const Excursion x = excursion_around(sum, at, fs);
                ++t.held;
                t.held_outside += x.outside();
                t.held_rise = std::max(t.held_rise, x.rise);
                t.held_fall = std::min(t.held_fall, x.fall);
            }
        }
    }

    DrawTally all;
    std::ostringstream by_draw;
    for (const DrawTally& t : tallies) {
        all.joins += t.joins;
        all.joins_outside += t.joins_outside;
        all.held += t.held;
        all.held_outside += t.held_outside;
        all.join_rise = std::max(all.join_rise, t.join_rise);
        all.join_fall = std::min(all.join_fall, t.join_fall);
        all.held_rise = std::max(all.held_rise, t.held_rise);
        all.held_fall = std::min(all.held_fall, t.held_fall);
        by_draw << " " << t.joins_outside << "/" << t.held_outside;
    }
    ASSERT_GT(all.held, 0);
    const double join_share = 100.0 * all.joins_outside / all.joins, held_share = 100.0 * all.held_outside / all.held;
    std::cout << std::fixed << std::setprecision(1) << "[ figures ] " << row.label << " " << c.rate << " Hz ("
              << set_label(c.set) << "): joins outside " << all.joins_outside << " of " << all.joins << " (" << join_share
              << " %), held readings " << all.held_outside << " of " << all.held << " (" << held_share
              << " %); worst join +" << all.join_rise << " / " << all.join_fall << " dB, held +" << all.held_rise << " / "
              << all.held_fall << " dB; by draw (joins/held outside):" << by_draw.str() << "\n"
              << std::defaultfloat;
    EXPECT_LE(join_share - held_share, kShareMargin)
        << row.label << " (" << set_label(c.set) << ") at " << c.rate << " Hz: " << join_share
        << " % of the joins leave their held range, " << held_share << " % of the held readings";
}

// One program of every family: the bowed strings (the sul ponticello model) solo and in
// every section, sul ponticello's own tone solo and in a section, harmonics solo and in
// every section, brass solo (the horn, the trumpet and the trombone) and in sections of
// four and eight players (also muted, whose colour puts the power into the upper
// partials), and two old-engine programs.
//
// A horn player's lead-in reads the frames its held voice plays, so that the two
// cross-fade in phase, and the players of a section slurring on one recording start its
// frames a little apart, so that their slurs do not sum as copies over the held notes'
// level (the muted horns' bumps of 2 to 3.3 dB at slurs up from 48). The SoundFont's
// horn samples lie six semitones apart, and a section's players are handed the four
// nearest in turn: at 48, those of 45, 51, 39 and 57; a player slurs out of the
// recording it holds where a candidate slur leaves it.
const LegatoRow kRows[] = {
    {"violin_arco", 0, 40, 62, false, false, true},
    {"bass_arco", 0, 43, 35, false, false, true},
    {"violins1_arco", 1, 0, 62, true, false, true},
    {"violins2_arco", 1, 1, 62, true, false, true},
    {"violas_arco", 1, 2, 55, true, false, true},
    {"cellos_arco", 1, 3, 43, true, false, true},
    {"basses_arco", 1, 4, 35, true, false, true},
    {"cello_sulpont", 6, 42, 43, false},
    {"cellos_sulpont", 6, 3, 43, true},
    {"oboe", 0, 68, 67, false, true, true},
    {"old_horn", 0, 60, 48, false, true, true},
    {"trumpet", 0, 56, 62, false, false, true},
    {"horn", 0, 62, 48, false, false, true},
    {"trombone", 0, 57, 47, false, false, true},
    {"horns4", 1, 5, 48, true, false, true},
    {"horns8", 1, 6, 48, true, false, true},
    {"horns8_mute2", 3, 6, 48, true, false, true},
    {"cello_harmonics", 8, 42, 55, false},
    {"violins1_harmonics", 8, 0, 74, true},
    {"violins2_harmonics", 8, 1, 74, true},
    {"violas_harmonics", 8, 2, 67, true},
    {"cellos_harmonics", 8, 3, 55, true},
    {"basses_harmonics", 8, 4, 47, true},
};

// Which cases a suite takes: the solo rows, the sections that keep the rule, or those
// still open.
enum class Cases { kSolo, kSections, kOpenSections };

// The rows at the three rates on the synthetic set, and those whose programs play an
// analysed file on the recorded set too.
std::vector<LegatoCase> legato_cases(Cases which)
{
    std::vector<LegatoCase> cases;
    for (InstrumentSet set : instrument_sets()) {
        for (const LegatoRow& row : kRows) {
            if (row.section != (which != Cases::kSolo) || (set == InstrumentSet::kRecorded && !row.recorded))
                continue;
            LegatoRow r = row;
            if (set == InstrumentSet::kRecorded)
                r.old_engine = false;
            unsigned bit = 1;
            for (uint32_t rate : {44100u, 48000u, 96000u}) {
                const bool open = set == InstrumentSet::kRecorded && (row.open_recorded & bit);
                bit <<= 1;
                if (which == Cases::kSolo || open == (which == Cases::kOpenSections))
                    cases.push_back({r, rate, set});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, TalvexHostLegatoJoinsTest, testing::ValuesIn(legato_cases(Cases::kSolo)), case_name);
INSTANTIATE_TEST_SUITE_P(Rows, TalvexHostSectionJoinsTest, testing::ValuesIn(legato_cases(Cases::kSections)), case_name);
INSTANTIATE_TEST_SUITE_P(Rows, TalvexHostSectionJoinsOpenTest, testing::ValuesIn(legato_cases(Cases::kOpenSections)),
                         case_name);
// Every row may keep the rule: the open suite is then empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TalvexHostSectionJoinsOpenTest);

}  // namespace
