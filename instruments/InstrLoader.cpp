#include "instruments/InstrLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "engine/DataFolders.h"
#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "engine/talvex_mutex.h"
#include "engine/TalvexEvent.h"
#include "engine/VoicePool.h"
#include "instruments/InstrAltStrings.h"
#include "instruments/InstrBrass.h"
#include "instruments/InstrStructure.h"
#include "instruments/IsrCheck.h"
#include "old_engine/InstrOld.h"
#include "programs/InstrList.h"

const char* const kInstrumentNames[kNumInstrumentNames] = {
    "bass",          "bassbartokpizz",   "basscollegno",  "bassharmnat",      "bassoon",
    "basspizz",      "basssulpont",      "basssulponttrem", "basstrem",       "cello",
    "cellobartokpizz", "cellocollegno",  "celloharmnat",  "cellopizz",        "cellosulpont",
    "cellosulponttrem", "cellotrem",     "clarinet",      "enghorn",          "flute",
    "horn",          "hornb",            "oboe",          "trombone",         "trumpet",
    "viola",         "violabartokpizz",  "violacollegno", "violaharmnat",     "violapizz",
    "violasulpont",  "violasulponttrem", "violatrem",     "violin",           "violinbartokpizz",
    "violincollegno", "violinharmnat",   "violinpizz",    "violinsulpont",    "violinsulponttrem",
    "violintrem",
};

std::string instr_data_dir()
{
    const char* env = getenv("TALVEX_DATA_DIR");
    std::string dir = (env && *env) ? std::string(env)
                                    : find_data_folder("Instruments", "/Library/Application Support/TalvexEnsemble/Instruments/");
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::string instr_stem(const std::string& path)
{
    size_t sep = path.find_last_of("/\\:");
    size_t start = sep == std::string::npos ? 0 : sep + 1;
    size_t dot = path.find_last_of('.');
    size_t end = (dot != std::string::npos && dot >= start) ? dot : path.size();
    return path.substr(start, end - start);
}

namespace {

// A stream over bytes in memory, read where they lie.
class CMemoryStreamBuf : public std::streambuf
{
public:
    CMemoryStreamBuf(char* data, size_t size) { setg(data, data, data + size); }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
        const off_type to = base + off;
        if (to < 0 || to > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + to, egptr());
        return pos_type(to);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

CInstr* new_instr_for_family(int16_t family)
{
    switch (family) {
    case 2: return new CInstrPizz();
    case 3: return new CInstrBrass();
    case 6: return new CInstrTrem();
    case 7: return new CInstrHarm();
    case 8: return new CInstrSulpont();
    default: return new CInstrBase();
    }
}

bool read_head(std::istream& in, void* dst, std::streamsize n)
{
    in.read(static_cast<char*>(dst), n);
    return in.gcount() == n;
}

}  // namespace

CInstr* create_instr_from_stream(std::istream& in, std::string* diag)
{
    unsigned char v[4];
    if (!read_head(in, v, 4)) {
        if (diag)
            *diag = "no version";
        return nullptr;
    }
    uint32_t bits = v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<uint32_t>(v[3]) << 24);
    float version;
    std::memcpy(&version, &bits, 4);
    CInstr* instr;
    // A version that is no number selects neither format.
    if (!(version == version)) {
        if (diag)
            *diag = "version is not a number";
        return nullptr;
    }
    if (version < 3.0999f) {
        instr = new CInstrOld();
    } else {
        unsigned char f[2];
        if (!read_head(in, f, 2)) {
            if (diag)
                *diag = "no family code";
            return nullptr;
        }
        int16_t family = static_cast<int16_t>(f[0] | (f[1] << 8));
        instr = new_instr_for_family(family);
        instr->set_instr_family(family);
    }
    instr->set_version(version);
    if (!instr->read_from_stream(in)) {
        if (diag)
            *diag = instr->read_error;
        delete instr;
        return nullptr;
    }
    return instr;
}

namespace {
// What the loading found wrong with each instrument file, by name, for the instrument
// report; a name that loads later loses its line.
std::mutex s_problems_mutex;
std::map<std::string, std::string>& problems()
{
    static std::map<std::string, std::string> lines;
    return lines;
}

// One line on standard error, written even when the diagnostic lines are off, and
// kept for the report. Every processor's loading tries the refused files again: a file
// refused again for the same reason is not reported twice.
void report_problem(const std::string& name, const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(s_problems_mutex);
        std::string& kept = problems()[name];
        if (kept == line)
            return;
        kept = line;
    }
    problem_printf("%s\n", line.c_str());
}

void clear_problem(const std::string& name)
{
    std::lock_guard<std::mutex> lock(s_problems_mutex);
    problems().erase(name);
}
}  // namespace

std::string instr_load_problem(const std::string& name)
{
    std::lock_guard<std::mutex> lock(s_problems_mutex);
    auto it = problems().find(instr_stem(name));
    return it == problems().end() ? std::string() : it->second;
}

void instr_forget_load_problems()
{
    std::lock_guard<std::mutex> lock(s_problems_mutex);
    problems().clear();
}

namespace {
// Loaders take turns, so each file is read once. Only loaders take this lock, and
// under it only the registry's (the process-wide mutex, briefly): reading and
// parsing a file never holds a lock that an engine's block processing waits for.
CTalvexMutexObject s_load_mutex;
}  // namespace

bool load_instr_file(const std::string& name)
{
    CTalvexMutex loading(s_load_mutex);
    if (CInstrList::find_instr(name))
        return true;
    std::string path = instr_data_dir() + name + ".isr";
    debug_printf("get_instr_path::%s\n", path.c_str());
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        // A missing file is no fault (an instrument library need not hold every
        // instrument); one that is there but cannot be opened is.
        if (errno != ENOENT && errno != ENOTDIR)
            report_problem(name, "TalvexEnsemble: instrument file " + path + " refused: " + std::strerror(errno));
        else
            clear_problem(name);
        return false;
    }
    // The whole file read into memory, then parsed where it lies. A file whose length
    // cannot be told (a pipe) is read until it ends.
    std::string data;
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.clear();
    file.seekg(0, std::ios::beg);
    file.clear();
    size_t filled = 0;
    data.resize(length > 0 ? static_cast<size_t>(length) : size_t(1) << 16);
    while (file) {
        if (filled == data.size())
            data.resize(data.size() * 2);
        file.read(data.data() + filled, static_cast<std::streamsize>(data.size() - filled));
        filled += static_cast<size_t>(std::max<std::streamsize>(0, file.gcount()));
        if (length > 0 && filled == static_cast<size_t>(length) && file.peek() == std::char_traits<char>::eof())
            break;
    }
    data.resize(filled);
    file.close();
    // A file that ends with our check is read without it, and refused when its bytes
    // do not match it; one without it is read as it is.
    const CIsrCheck check = isr_read_check(data.data(), data.size());
    if (!check.intact) {
        report_problem(name, "TalvexEnsemble: instrument file " + path + " refused: " + check.fault);
        return false;
    }
    data.resize(check.body_size);
    CMemoryStreamBuf buffer(data.data(), data.size());
    std::istream in(&buffer);
    std::string diag;
    CInstr* instr = create_instr_from_stream(in, &diag);
    if (instr) {
        // Read whole, but damaged where it would play: refused like a file that ends early.
        const std::streamoff stop = in.tellg();
        const uint64_t unread = stop < 0 ? 0 : data.size() - static_cast<uint64_t>(stop);
        diag = instr_structure_fault(*instr, unread);
        if (!diag.empty()) {
            delete instr;
            instr = nullptr;
        }
    }
    if (!instr) {
        // A file that cannot be read whole, or cannot play, joins nothing.
        report_problem(name, "TalvexEnsemble: instrument file " + path + " refused: " + diag);
        return false;
    }
    clear_problem(name);
    if (instr_has_no_note_model(*instr)) {
        char family[96];
        snprintf(family, sizeof(family), "family code %d has no note model here: its notes are not played",
                 static_cast<int>(static_cast<CInstrBase*>(instr)->family_code));
        report_problem(name, "TalvexEnsemble: instrument file " + path + " cannot play: " + family);
    }
    instr->set_path(path);
    instr->set_name(instr_stem(path));
    instr->init_instr_runtime();
    CInstrList::add_instr(instr);
    return true;
}

void load_all_instruments()
{
    for (const char* name : kInstrumentNames)
        load_instr_file(name);
    make_voice_memory_resident();
}

void make_voice_memory_resident()
{
    // Without an instrument no voice plays: an instance that finds none leaves the
    // memory to come in later.
    unsigned engines;
    {
        CTalvexMutex registry(CSynthCore::_mutex_object);
        if (CSynthCore::_instrs.empty())
            return;
        engines = std::max(1u, static_cast<unsigned>(CSynthCore::_instance_list.size()));
    }
    // The voices the engines may hold at once (the lowest blocks: a pool hands out its
    // lowest free block first), and the note-on and simple events that start and steer
    // them.
    CSynthCore::_voice_pool.make_resident(engines * kVoicesPerEngine);
    CNoteOnEvent::_note_on_event_pool.make_resident(engines * CNoteOnEvent::kPerEngine);
    CSimpleEvent::_simple_event_pool.make_resident(engines * CSimpleEvent::kPerEngine);
}
