// Note exclusions of a new-format instrument: per-descriptor lists of excluded notes
// (-1) and times, their block in the saved state and their one-line-per-exclusion text.
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/rounding.h"
#include "instruments/ExclusionRecord.h"
#include "instruments/InstrBase.h"

namespace {
// The file name of a recording path: the text after its last '/'.
std::string file_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int32_t to_ms(double secs)
{
    return round_half_down(secs * 1000.0, 0);
}

// Adds an exclusion: a negative value excludes the whole note once, at the front.
void add_exclusion(std::vector<float>& list, float x)
{
    if (x < 0.0f && (list.empty() || list.front() >= 0.0f))
        list.insert(list.begin(), -1.0f);
    else
        list.push_back(x);
}
}  // namespace

void CInstrBase::set_note_exclusion(short note, float value)
{
    if (note < 0 || static_cast<size_t>(note) >= note_descs.size())
        return;
    add_exclusion(note_descs[static_cast<size_t>(note)]->exclusions, value);
}

void CInstrBase::write_exclusions_on_stream(std::ostream& out)
{
    out << name << ' ' << note_descs.size() << '\n';
    out.flush();
    for (const auto& d : note_descs) {
        out << d->exclusions.size() << '\n';
        out.flush();
        const std::string wav = file_name(d->wav_path);
        const int32_t start = to_ms(d->wav_start_secs);
        for (float x : d->exclusions) {
            out << wav << ' ' << start << ' ' << to_ms(x) << '\n';
            out.flush();
        }
    }
}

bool CInstrBase::read_exclusions_from_stream(std::istream& in, CExclusionRecord& record)
{
    record.replaces = false;
    record.blocks.clear();
    long long c = 0;
    if (!(in >> c))
        return false;
    if (c < 1)
        return true;
    // Every block is read, also beyond the instrument's descriptors, so that the
    // instruments after this one are read from the right place.
    record.replaces = true;
    for (long long b = 0; b < c; ++b) {
        long long n = 0;
        if (!(in >> n) || n < 0 || n > 1000000)
            return false;
        std::vector<CExclusionEntry> block;
        for (long long k = 0; k < n; ++k) {
            CExclusionEntry e;
            long long a = 0;
            if (!(in >> e.wav >> a >> e.at_ms))
                return false;
            e.start_ms = static_cast<int32_t>(a);
            block.push_back(std::move(e));
        }
        record.blocks.push_back(std::move(block));
    }
    return true;
}

void CInstrBase::apply_exclusions(const CExclusionRecord& record)
{
    if (!record.replaces)
        return;
    // Descriptors by (file name, start in ms); several descriptors may share a key (the
    // files keep no other start), so the blocks of one key go to them in order.
    std::map<std::pair<std::string, int32_t>, std::vector<size_t>> index;
    for (size_t i = 0; i < note_descs.size(); ++i) {
        note_descs[i]->exclusions.clear();
        index[{file_name(note_descs[i]->wav_path), to_ms(note_descs[i]->wav_start_secs)}].push_back(i);
    }
    std::map<std::pair<std::string, int32_t>, size_t> next_of_key;
    for (const std::vector<CExclusionEntry>& block : record.blocks) {
        std::vector<std::pair<std::string, int32_t>> keys_in_block;
        for (const CExclusionEntry& e : block) {
            std::pair<std::string, int32_t> key{e.wav, e.start_ms};
            auto it = index.find(key);
            if (it == index.end())
                continue;
            size_t turn = next_of_key[key];
            if (turn >= it->second.size())
                continue;
            bool seen = false;
            for (const auto& used : keys_in_block)
                seen = seen || used == key;
            if (!seen)
                keys_in_block.push_back(key);
            const float x = e.at_ms < 0 ? -1.0f : static_cast<float>(e.at_ms) / 1000.0f;
            add_exclusion(note_descs[it->second[turn]]->exclusions, x);
        }
        for (const auto& key : keys_in_block)
            ++next_of_key[key];
    }
}

std::string CInstrBase::get_note_exclude_str()
{
    std::ostringstream out;
    for (size_t i = 0; i < note_descs.size(); ++i) {
        for (float x : note_descs[i]->exclusions) {
            if (x < 0.0f)
                out << i << '\n';
            else
                out << i << '@' << x << '\n';
        }
    }
    return out.str();
}

void CInstrBase::set_note_exclude_str(const std::string& text)
{
    for (auto& d : note_descs)
        d->exclusions.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 255)
            break;
        if (line.empty())
            continue;
        int i = 0;
        char c = 0;
        float x = 0.0f;
        int fields = sscanf(line.c_str(), "%d%c%f", &i, &c, &x);
        if (fields < 1 || i < 0 || static_cast<size_t>(i) >= note_descs.size())
            continue;
        std::vector<float>& list = note_descs[static_cast<size_t>(i)]->exclusions;
        if (fields == 3 && c == '@')
            list.push_back(x);
        else if (list.empty() || list.front() >= 0.0f)
            list.insert(list.begin(), -1.0f);
    }
}
