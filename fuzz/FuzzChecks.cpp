#include "fuzz/FuzzChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "engine/Channel.h"
#include "engine/RandTab.h"
#include "engine/SavedState.h"
#include "engine/SynthCore.h"
#include "instruments/Instr.h"
#include "instruments/InstrLoader.h"
#include "instruments/InstrStructure.h"
#include "instruments/IsrCheck.h"
#include "programs/InstrProgram.h"
#include "programs/PlayingMode.h"

std::string check_isr_reader_input(const uint8_t* data, size_t size)
{
    // The sections are read without the file's check whether it matches or not (the
    // loader refuses a file whose check does not match before reading it): a mutated
    // file of ours still reaches the readers.
    const CIsrCheck check = isr_read_check(reinterpret_cast<const char*>(data), size);
    size = check.body_size;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string diag;
    std::unique_ptr<CInstr> instr(create_instr_from_stream(in, &diag));
    if (instr) {
        // The loading's look at the structure walks what was read: it must stay inside it.
        const std::streamoff stop = in.tellg();
        instr_structure_fault(*instr, stop < 0 ? 0 : size - static_cast<uint64_t>(stop));
        instr->init_instr_runtime();
        std::ostringstream out;
        instr->write_on_stream(out);
    }
    return {};
}

namespace {
// Reads a record into a fresh program and writes it again; false when the record was
// expected to read and did not.
bool program_pass(const std::string& text, bool must_read, std::string& written)
{
    CRefcntPtr<CInstrProgram> p = CInstrProgram::get();
    if (!p)
        return false;
    std::istringstream in(text);
    if (!p->read_from_stream(in, nullptr) && must_read)
        return false;
    std::ostringstream out;
    p->write_on_stream(out);
    written = out.str();
    return true;
}
}  // namespace

std::string check_program_stream_input(const uint8_t* data, size_t size)
{
    std::string first, second, third;
    if (!program_pass(std::string(reinterpret_cast<const char*>(data), size), false, first))
        return "no program to read into";
    if (!program_pass(first, true, second))
        return "a record the program wrote does not read back";
    if (!program_pass(second, true, third))
        return "a record written after the fix-ups does not read back";
    if (third != second)
        return "writing and reading still change the record:\n" + second + "\n" + third;
    return {};
}

namespace {
// The engine's saved state, or its current program's record (up to its zero byte).
std::string saved_state(CSynthCore* core, bool program_only = false)
{
    void* data = nullptr;
    const int n = core->get_chunk(&data, program_only);
    if (n <= 0)
        return {};
    const char* text = static_cast<const char*>(data);
    return std::string(text, std::find(text, text + n, '\0'));
}

// Where two saved states part: the position and a few bytes of each from there.
std::string first_difference(const std::string& a, const std::string& b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    const size_t from = at > 40 ? at - 40 : 0;
    return "byte " + std::to_string(at) + "\n  " + a.substr(from, 120) + "\n  " + b.substr(from, 120);
}

// One block of the engine; false when it fails or writes a non-finite sample.
bool renders(CSynthCore* core)
{
    std::vector<float> l(300), r(300);
    float* outs[2] = {l.data(), r.data()};
    if (!core->process(outs, 300, 2, false, 0.0))
        return false;
    for (size_t i = 0; i < l.size(); ++i)
        if (!std::isfinite(l[i]) || !std::isfinite(r[i]))
            return false;
    return true;
}
}  // namespace

namespace {
// Calls f(stored value, smoothed copy or null, what it plays as) for every value of the
// program on a channel and of its playing modes.
template <typename F>
void for_channel_values(CSynthCore* core, int channel, F f)
{
    CChannel* c = core->channels[channel];
    if (!c || !c->chan_new.program)
        return;
    CInstrProgram& p = *c->chan_new.program;
    for (int i = 0; i < CInstrProgram::kNumParams; ++i)
        f(p.params[i], i < CInstrProgram::kNumSmoothed ? &p.smoothed_params[i] : nullptr, p.played(i));
    for (const CRefcntPtr<CPlayingMode>& m : p.playing_modes) {
        for (int i = 0; m && i < CPlayingMode::kNumParams; ++i)
            f(m->params[i], i < CPlayingMode::kNumSmoothed ? &m->smoothed_params[i] : nullptr, m->played(i));
    }
}

// The peak of a short phrase on a channel (a note for four control hops), played after
// the engine's notes and its output rings were cleared, from a given place in the random
// table; minus one when the engine fails or writes a non-finite sample.
float phrase_peak(CSynthCore* core, int channel, int rand_ix)
{
    // Playback from the top: the note is the channel's first, so both phrases draw the
    // same values from the random table.
    core->on_start(-1);
    core->kill();
    core->reverb.clear_rings();
    _rand_tab_ix = rand_ix;
    signed char on[3] = {static_cast<signed char>(0x90 | channel), 60, 100};
    core->process_event(on, 0, 0, nullptr);
    const size_t n = 4 * static_cast<size_t>(std::max(1, core->adv));
    std::vector<float> l(n), r(n);
    float* outs[2] = {l.data(), r.data()};
    if (!core->process(outs, static_cast<int>(n), 2, false, 0.0))
        return -1.0f;
    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(l[i]) || !std::isfinite(r[i]))
            return -1.0f;
        peak = std::max(peak, std::max(std::fabs(l[i]), std::fabs(r[i])));
    }
    core->kill();
    return peak;
}

// A state with values outside their ranges in the program of a channel plays the
// phrase there no louder (0.5 dB) than the same state with those values moved to the
// ends they play as, which is a setting inside the ranges (the first such channel is
// played). The stored values are put back afterwards.
std::string check_level_held(CSynthCore* core)
{
    int channel = -1;
    for (int ch = 0; ch < CSynthCore::kNumChannels && channel < 0; ++ch) {
        bool outside = false;
        for_channel_values(core, ch, [&](float v, float*, float played) { outside = outside || played != v; });
        channel = outside ? ch : -1;
    }
    if (channel < 0)
        return {};
    const int rand_ix = _rand_tab_ix;
    const float as_stored = phrase_peak(core, channel, rand_ix);
    std::vector<float> kept;
    for_channel_values(core, channel, [&](float& v, float* smoothed, float played) {
        kept.push_back(v);
        kept.push_back(smoothed ? *smoothed : 0.0f);
        v = played;
        if (smoothed)
            *smoothed = played;
    });
    const float held = phrase_peak(core, channel, rand_ix);
    size_t k = 0;
    for_channel_values(core, channel, [&](float& v, float* smoothed, float) {
        v = kept[k++];
        const float s = kept[k++];
        if (smoothed)
            *smoothed = s;
    });
    if (as_stored < 0.0f || held < 0.0f)
        return "the engine does not render the phrase after the chunk";
    if (as_stored > held * 1.0592537f + 1e-9f)  // 0.5 dB
        return "a state with values outside their ranges plays at " + std::to_string(as_stored) + " on channel " +
               std::to_string(channel + 1) +
               ", above the same state with the values held to their ranges (" + std::to_string(held) + ")";
    return {};
}
}  // namespace

CBankChunkCheck::CBankChunkCheck() : core(CSynthCore::create_instance(nullptr))
{
    const char* data_dir = std::getenv("TALVEX_DATA_DIR");
    if (data_dir && *data_dir) {
        load_all_instruments();
        core->update_instr_ptrs();
    }
    kept = saved_state(core);
}

CBankChunkCheck::~CBankChunkCheck()
{
    delete core;
}

bool CBankChunkCheck::restore(const std::string& text, bool program_only)
{
    if (program_only) {
        CStagedProgram staged;
        std::istringstream in(text);
        const bool whole = core->read_program_chunk(in, staged);
        core->set_chunk(text.c_str(), true);
        return whole;
    }
    // No chunk can name its bank with a double quote; one that is applied always names it.
    static const std::string kUnreadableName = "\"unread\"";
    const std::string name = core->bank_name;
    core->bank_name = kUnreadableName;
    core->set_chunk(text.c_str(), false);
    if (core->bank_name != kUnreadableName)
        return true;
    core->bank_name = name;
    return false;
}

std::string CBankChunkCheck::restores_to_itself(bool program_only)
{
    // What the engine saves after taking a bank chunk (the plug-in's saved state) reads
    // back byte for byte: save(restore(save(restore(x)))) == save(restore(x)).
    const std::string now = saved_state(core, program_only);
    if (now.empty())
        return "the engine saves nothing";
    if (!restore(now, program_only))
        return "the engine refuses what it saved";
    const std::string again = saved_state(core, program_only);
    if (again == now)
        return {};
    // A program chunk (which no host hands the plug-in) is held to its record after
    // one more pass, the reader's fix-ups applied.
    if (program_only) {
        if (!restore(again, program_only))
            return "the engine refuses what it saved after one restore";
        const std::string third = saved_state(core, program_only);
        if (third == again)
            return {};
        return "what the engine saves does not restore to itself: " + first_difference(again, third);
    }
    return "what the engine saves does not restore to itself: " + first_difference(now, again);
}

std::string CBankChunkCheck::check_input(const uint8_t* data, size_t size)
{
    core->update_instr_ptrs();
    // The engine reads a chunk up to its first zero byte.
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string text(bytes, std::find(bytes, bytes + size, '\0'));
    const bool program_only = size > 0 && data[0] == '2';
    const bool accepted = restore(text, program_only);
    if (!renders(core))
        return "the engine does not render after the chunk";
    if (accepted) {
        // A program chunk changes the current program only: its record must restore to
        // itself. A bank chunk changes everything: the whole state must.
        const std::string fault = restores_to_itself(program_only);
        if (!fault.empty())
            return (program_only ? "program chunk: " : "bank chunk: ") + fault;
        if (!renders(core))
            return "the engine does not render after restoring what it saved";
        kept.clear();  // taken again at the next comparison
        return check_level_held(core);
    }
    if (refusals++ % kFullCheckEvery != 0)
        return {};
    const std::string now = saved_state(core);
    if (now.empty())
        return "the engine saves no state";
    if (kept.empty())
        kept = now;
    return now == kept ? std::string() : "a refused chunk changed the saved state: " + first_difference(kept, now);
}
