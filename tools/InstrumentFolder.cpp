/*
 * Puts a made set of instrument files into a user's folder while keeping the files there that are
 * the user's. install_set checks the set against its stamp, then look_at sorts the target's files
 * by their bytes into those to replace, those already right and those to keep. A missing target is
 * built beside its place and renamed in one step; an existing one goes through commit_staging,
 * which writes one stamp before the renames and another after them. The target is changed only
 * under its parent folder's lock, because stale staging folders are deleted there by name. The
 * stamp carries what is known from run to run.
 */
#include "tools/InstrumentFolder.h"
#include "tools/SyncedWrite.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/DataFolders.h"
#include "instruments/InstrLoader.h"
#include "instruments/IsrCheck.h"
#include "synthetic/SynthInstruments.h"

namespace fs = std::filesystem;

const char* const kStampName = ".talvex-instruments";

namespace {

// read_folder_stamp compares the whole first line with this, so a stamp with any other first line
// is read in the legacy format.
constexpr const char* kStampHead = "talvex-instruments 2";
constexpr const char* kStagingPrefix = ".talvex-staging-";
constexpr const char* kOldStagingPrefix = ".talvex_make_instruments_";

std::string errno_text() { return std::strerror(errno); }

bool read_whole(const std::string& path, std::string* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *bytes = s.str();
    // An empty file counts as read, with no bytes: only a failure to open or a read error gives
    // false.
    return !in.bad();
}

// The hash is written into stamps and compared in later runs, so the constants and the order, xor
// before multiply, must stay. The product wraps modulo 2^64, and empty input gives the starting
// value.
uint64_t fnv1a64(const std::string& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Writes a file inside `dir` under a name of its own, synced, then renames it to
// `target`.
bool write_synced(const std::string& dir, const std::string& target, const std::string& text, std::string* error)
{
    bool made = false;
    const int failed = write_synced_file(dir + "/" + kStagingPrefix + "stamp-XXXXXX", 0, target, text, &made);
    if (failed != 0) {
        *error = "cannot write " + target + ": " + std::strerror(failed);
        return false;
    }
    return true;
}

// Copies a file into a new one, synced.
bool copy_synced(const std::string& from, const std::string& to, std::string* error)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = "cannot read " + from + ": " + errno_text();
        return false;
    }
    // O_EXCL makes the copy fail when the name is already there, so nothing is overwritten. After
    // a later failure the partial file stays, and install_set removes it with the whole staging
    // folder.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        *error = "cannot write " + to + ": " + errno_text();
        close(in);
        return false;
    }
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = "cannot read " + from + ": " + errno_text();
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // write may take less than it was given: with n = 65536 and a first write of 40000, the
        // next pass sends the remaining 25536 bytes from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                *error = "cannot write " + to + ": " + (w < 0 ? errno_text() : std::string("nothing written"));
                ok = false;
                break;
            }
            done += w;
        }
        // The break in the write loop leaves only that loop; this one ends the copy.
        if (!ok)
            break;
    }
    if (ok && fsync(out) != 0) {
        *error = "cannot write " + to + ": " + errno_text();
        ok = false;
    }
    close(in);
    // close can report a write error too, so it counts as a failure, but it does not replace the
    // message of an earlier one.
    if (close(out) != 0 && ok) {
        *error = "cannot write " + to + ": " + errno_text();
        ok = false;
    }
    return ok;
}

}  // namespace

std::string file_size_and_time(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
        return "-";
    const auto time = fs::last_write_time(path, ec).time_since_epoch().count();
    // look_at compares this text as a whole with what a legacy stamp holds for the file, so its
    // form cannot change without losing those matches.
    return std::to_string(size) + ":" + std::to_string(static_cast<long long>(time));
}

bool stamp_file(const std::string& path, CStampedFile* out)
{
    std::string bytes;
    if (!read_whole(path, &bytes))
        return false;
    out->size = bytes.size();
    out->hash = fnv1a64(bytes);
    return true;
}

CFolderStamp read_folder_stamp(const std::string& folder)
{
    CFolderStamp stamp;
    std::string text;
    if (!read_whole(folder + "/" + kStampName, &text))
        return stamp;
    std::istringstream lines(text);
    std::string line;
    // A stamp file with no line at all counts as no stamp.
    if (!std::getline(lines, line))
        return stamp;
    if (line != kStampHead) {
        // An earlier version's stamp: its sources, then "NAME SIZE:MTIME" lines.
        stamp.present = true;
        stamp.sources = line;
        while (std::getline(lines, line)) {
            // The name ends at the first space: "a.isr 120:99" is kept as "a.isr" with "120:99".
            const size_t space = line.find(' ');
            if (space != std::string::npos)
                stamp.legacy[line.substr(0, space)] = line.substr(space + 1);
        }
        return stamp;
    }
    // rfind with position 0 tests only the start of the line. Without a sources line the stamp
    // counts as absent, and its file lines are not read.
    if (!std::getline(lines, line) || line.rfind("sources ", 0) != 0)
        return stamp;
    stamp.present = true;
    stamp.sources = line.substr(8);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, hash;
        CStampedFile f;
        // A line that does not parse is passed over and the rest still count. Its file is then not
        // vouched for by the stamp, which leans towards keeping it as the user's. The fields split
        // at white space, so a name containing a space does not get through.
        if (!(fields >> name >> f.size >> hash) || hash.size() != 16)
            continue;
        char* end = nullptr;
        f.hash = std::strtoull(hash.c_str(), &end, 16);
        // strtoull stops at the first character that is not a hex digit, so the end must lie
        // behind the 16th one; a hash that is only partly hex is dropped.
        if (end == hash.c_str() + 16)
            stamp.files.emplace(name, f);
    }
    return stamp;
}

std::string stamp_text(const std::string& sources, const std::multimap<std::string, CStampedFile>& files)
{
    std::string s = std::string(kStampHead) + "\nsources " + sources + "\n";
    for (const auto& [name, f] : files) {
        char hash[24];
        // Padded to 16 digits because read_folder_stamp refuses any other length: 0xff is written
        // as 00000000000000ff.
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(f.hash));
        s += name + " " + std::to_string(f.size) + " " + hash + "\n";
    }
    return s;
}

CFolderLock::CFolderLock(const std::string& folder)
{
    // The lock sits on the folder itself, so no lock file appears among the instruments. O_CLOEXEC
    // keeps the descriptor, and the lock with it, from programs started meanwhile.
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + folder + ": " + errno_text();
        return;
    }
    // Waits until the present holder lets go; a signal that interrupts the wait only starts it
    // again.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = "cannot lock " + folder + ": " + errno_text();
            return;
        }
    }
    ok = true;
}

CFolderLock::~CFolderLock()
{
    // Closing the descriptor gives up the flock as well. It is also still open when the locking
    // failed, hence the test on fd and not on ok.
    if (fd >= 0)
        close(fd);
}

// The lock matters because a run still at work has a staging folder with the same prefix, which
// would be deleted under it.
void remove_stale_staging(const std::string& folder)
{
    std::error_code ec;
    // Collected first and removed after the walk, since deleting entries while a directory
    // iterator runs may change what it returns.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kStagingPrefix, 0) == 0 || name.rfind(kOldStagingPrefix, 0) == 0)
            stale.push_back(it->path());
    }
    for (const fs::path& p : stale)
        fs::remove_all(p, ec);
}

std::string make_staging(const std::string& folder, std::string* error)
{
    std::string pattern = folder + "/" + kStagingPrefix + "XXXXXX";
    // mkdtemp replaces the six X in place, so pattern holds the real path afterwards. Being inside
    // the given folder keeps the later renames on one file system, where rename can work.
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot write into " + folder + ": " + errno_text();
        return {};
    }
    // A folder made whole here becomes the user's instrument folder: open to read.
    chmod(pattern.c_str(), 0755);
    return pattern;
}

bool sync_path(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    // close may change errno, and callers build their message from the value that fsync left.
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

bool commit_staging(const std::string& staging, const std::string& folder, const std::vector<std::string>& names,
                    const std::string& final_text, std::string* error)
{
    // The files on the disk before any takes its place.
    std::multimap<std::string, CStampedFile> moving;
    // The contents reach the disk before the stamp records them and before they replace anything,
    // so a renamed file does not appear with data still unwritten.
    for (const std::string& name : names) {
        CStampedFile f;
        if (!sync_path(staging + "/" + name) || !stamp_file(staging + "/" + name, &f)) {
            *error = "cannot write " + folder + "/" + name + ": " + errno_text();
            return false;
        }
        moving.emplace(name, f);
    }
    if (!sync_path(staging)) {
        *error = "cannot write into " + folder + ": " + errno_text();
        return false;
    }
    // Meanwhile the stamp knows the files it knew and those that come: a run killed
    // among the renames leaves none of its own unknown, and none as a set made whole.
    const CFolderStamp before = read_folder_stamp(folder);
    // A multimap, so that a replaced file has two entries for the time of the renames. If a.isr
    // goes from hash 1 to hash 2, both are listed, and look_at recognises the file whether or not
    // its rename was reached.
    std::multimap<std::string, CStampedFile> both = before.files;
    both.insert(moving.begin(), moving.end());
    if (!write_synced(staging, folder + "/" + kStampName, stamp_text("(being replaced)", both), error))
        return false;
    // Each rename swaps one file in a single step, so a reader sees the old file or the new one,
    // not a mixture.
    for (const std::string& name : names) {
        if (rename((staging + "/" + name).c_str(), (folder + "/" + name).c_str()) != 0) {
            *error = "cannot write " + folder + "/" + name + ": " + errno_text();
            return false;
        }
    }
    // Only after the last rename: from here the stamp lists just the new state. The temporary
    // stamp file is made inside staging, so that folder has to last until this is done.
    if (!write_synced(staging, folder + "/" + kStampName, final_text, error))
        return false;
    // Syncing the folder puts the renames themselves on the disk, which syncing the files does not
    // do.
    if (!sync_path(folder)) {
        *error = "cannot write into " + folder + ": " + errno_text();
        return false;
    }
    // The set is in place by now, so a failure to remove the staging folder is not reported;
    // remove_stale_staging picks it up in a later run.
    std::error_code ec;
    fs::remove_all(staging, ec);
    return true;
}

namespace {

// Why the folder cannot be made or written along its path ("" when it can): a part of
// it that is a file, or a link that leads to no folder.
std::string path_fault(const std::string& folder)
{
    std::string prefix;
    size_t at = 0;
    while (at < folder.size()) {
        // Searching from at + 1 steps over the slash found last, so "/a/b" is tested as "/a" and
        // then as "/a/b".
        const size_t next = folder.find('/', at + 1);
        prefix = folder.substr(0, next == std::string::npos ? folder.size() : next);
        at = next == std::string::npos ? folder.size() : next;
        if (prefix.empty() || prefix == "/")
            continue;
        struct stat st;
        // lstat looks at the link and not at its target. The first part that does not exist ends
        // the walk without a fault, since nothing below it can exist either and the folders can be
        // created from there.
        if (lstat(prefix.c_str(), &st) != 0)
            return errno == ENOENT ? std::string() : prefix + ": " + errno_text();
        const std::string what = prefix == folder ? std::string("it") : prefix;
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            // The link itself was found above, so ENOENT here means that its target is missing.
            if (stat(prefix.c_str(), &target) != 0) {
                if (errno == ENOENT)
                    return what + " is a link to nothing (a dangling symlink)";
                if (errno == ELOOP)
                    return what + " is a symlink loop";
                return prefix + ": " + errno_text();
            }
            if (!S_ISDIR(target.st_mode))
                return what + " is a link to a file, not to a folder";
        } else if (!S_ISDIR(st.st_mode)) {
            return what + " is a file, not a folder";
        }
    }
    return {};
}

bool holds_instrument_files(const std::string& folder)
{
    std::error_code ec;
    // A folder that is missing or cannot be opened sets ec and so counts as holding none. The
    // extension is compared with its case, so ".ISR" does not match.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".isr")
            return true;
    return false;
}

// The set's file of each name, and the synthetic writer's without its check (as
// earlier versions wrote and copied them), for telling a main job's file from the
// user's by its bytes.
struct CKnownBytes
{
    std::map<std::string, std::string> set;
    // Stays empty unless install_set runs learn_synthetic, and then look_at has no synthetic bytes
    // to compare with.
    std::map<std::string, std::string> synthetic;
};

// Equal strings match, and an empty one is a prefix of anything, so look_at takes a file of zero
// length for a main job's and puts it up for replacement.
bool is_prefix_of(const std::string& part, const std::string& whole)
{
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// What the user's folder holds: per file of the set, whether the file there is a main
// job's (or missing), and the instrument files there of the user's.
struct CFolderState
{
    bool exists = false;
    // True for a stamp of either format.
    bool stamped = false;
    std::vector<std::string> put;   // missing or a main job's, and not the set's as it is
    std::vector<std::string> same;  // the set's file already
    std::vector<std::string> kept;  // the user's files of the set's names
    bool foreign = false;           // other instrument files there (of the user's)
};

// A name is put, same or kept, exactly one of the three. known.set must hold each of the names, as
// at() throws otherwise; install_set fills it from the same list.
CFolderState look_at(const std::string& folder, const std::vector<std::string>& names, const CKnownBytes& known)
{
    CFolderState state;
    std::error_code ec;
    state.exists = fs::is_directory(folder, ec);
    if (!state.exists) {
        state.put = names;
        return state;
    }
    const CFolderStamp stamp = read_folder_stamp(folder);
    state.stamped = stamp.present;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        // symlink_status does not follow links, so a dangling link counts as something that is
        // there and is kept, not overwritten as missing.
        if (!fs::exists(fs::symlink_status(path, ec))) {
            state.put.push_back(name);
            continue;
        }
        std::string bytes;
        // A link, a folder or an unreadable file cannot be shown to be a main job's, so it is
        // kept.
        const bool regular = fs::is_regular_file(fs::symlink_status(path, ec));
        if (!regular || !read_whole(path, &bytes)) {
            state.kept.push_back(name);
            continue;
        }
        const std::string& ours = known.set.at(name);
        if (bytes == ours) {
            state.same.push_back(name);
            continue;
        }
        const CStampedFile f{bytes.size(), fnv1a64(bytes)};
        bool main_jobs = false;
        // Any entry of the name will do, because a stamp left by a run that stopped among its
        // renames lists the old and the new bytes.
        for (auto [it, end] = stamp.files.equal_range(name); it != end; ++it)
            main_jobs = main_jobs || it->second == f;
        const auto legacy = stamp.legacy.find(name);
        // A legacy stamp knows no hash, so here the size and time stand in for the contents; a
        // file touched since then no longer matches.
        main_jobs = main_jobs || (legacy != stamp.legacy.end() && legacy->second == file_size_and_time(path));
        // A copy of a main job's cut short.
        main_jobs = main_jobs || is_prefix_of(bytes, ours);
        const auto synthetic = known.synthetic.find(name);
        main_jobs = main_jobs || (synthetic != known.synthetic.end() && is_prefix_of(bytes, synthetic->second));
        (main_jobs ? state.put : state.kept).push_back(name);
    }
    // Instrument files outside the set's names count as foreign even when the stamp lists them.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->path().extension() == ".isr" && std::find(names.begin(), names.end(), name) == names.end())
            state.foreign = true;
    }
    return state;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

}  // namespace

int install_set(const char* program, const std::string& set_folder, const std::vector<std::string>& names)
{
    std::string folder = user_data_folder("Instruments");
    // Having nowhere to install is reported but is not a failure, so the result is 0.
    if (folder.empty()) {
        std::printf("no user data folder (neither XDG_DATA_HOME nor HOME is set): no instruments for a DAW\n");
        return 0;
    }
    // A closing slash would make parent_path return the folder itself, and the lock and the
    // staging would then be in the wrong place. A lone "/" stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "%s: cannot put the instruments into %s: %s\n", program, folder.c_str(), why.c_str());
        return 1;
    };
    // The set as it was made, whole: each file as its stamp records it, and held so
    // while it is copied (a make run into it waits).
    CFolderLock set_lock(set_folder);
    const CFolderStamp set_stamp = read_folder_stamp(set_folder);
    CKnownBytes known;
    std::multimap<std::string, CStampedFile> set_files;
    // Each file must have exactly one stamp entry and match it in size and hash. Two entries mean
    // that a replacement was not finished, so such a set is refused before the user's folder is
    // touched.
    for (const std::string& name : names) {
        const auto entry = set_stamp.files.find(name);
        std::string bytes;
        if (entry == set_stamp.files.end() || set_stamp.files.count(name) != 1 ||
            !read_whole(set_folder + "/" + name, &bytes) || !(entry->second == CStampedFile{bytes.size(), fnv1a64(bytes)}))
            return refuse(set_folder + " holds no whole set of instruments (run " + program + " " + set_folder + ")");
        known.set[name] = std::move(bytes);
        set_files.emplace(name, entry->second);
    }
    const std::string fault = path_fault(folder);
    if (!fault.empty())
        return refuse(fault);

    // Earlier versions copied the synthetic files without a stamp: such a folder is a
    // main job's too.
    auto learn_synthetic = [&] {
        char pattern[] = "/tmp/talvex_synthetic_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        if (write_synthetic_instruments(pattern, nullptr)) {
            for (const std::string& name : names) {
                std::string bytes;
                // body_size cuts off the check, as the older copies were written without one. A
                // file there equal to these bytes, or to a first part of them, is then recognised
                // by look_at.
                if (read_whole(std::string(pattern) + "/" + name, &bytes))
                    known.synthetic[name] = bytes.substr(0, isr_read_check(bytes.data(), bytes.size()).body_size);
            }
        }
        std::error_code ec;
        fs::remove_all(pattern, ec);
    };
    // Writing the synthetic set costs time, so it is done only when there are instrument files and
    // no stamp to tell whose they are.
    if (holds_instrument_files(folder) && !read_folder_stamp(folder).present)
        learn_synthetic();
    // A first look without the lock, so that a folder to be left alone is left before any folder
    // is made or anything stale is removed.
    CFolderState state = look_at(folder, names, known);
    if (state.exists && holds_instrument_files(folder)) {
        // Without a stamp, one file of the user's is enough to leave the whole folder alone. With
        // a stamp the run goes on, and only the files in kept are spared.
        if (!state.stamped && (state.foreign || !state.kept.empty())) {
            std::printf("%s already holds instrument files of its own: left as they are\n", folder.c_str());
            return 0;
        }
    } else {
        // The target has no instrument files, but the folder that instr_data_dir names may be
        // another one that has. Both paths lose their closing slashes first, since they are
        // compared as text.
        std::string read = instr_data_dir();
        while (read.size() > 1 && read.back() == '/')
            read.pop_back();
        if (read != folder && holds_instrument_files(read)) {
            std::printf("%s already holds instrument files of its own: left as they are\n", read.c_str());
            return 0;
        }
    }

    // Under the lock of the folder above it, which this run and any other take in
    // turn: what the folder holds is looked at again, and what runs that died left
    // there is removed.
    const std::string parent = fs::path(folder).parent_path().string();
    std::error_code ec;
    // The folders above it that this run makes, removed again when it fails.
    std::vector<fs::path> made;
    // Goes upwards, so the deepest folder comes first. If only /h exists of /h/a/b, made holds
    // /h/a/b and then /h/a, and unmake finds each one empty when it gets to it.
    for (fs::path p = parent; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path())
        made.push_back(p);
    fs::create_directories(parent, ec);
    if (ec)
        return refuse(ec.message());
    auto unmake = [&] {
        std::error_code ignored;
        for (const fs::path& p : made)
            fs::remove(p, ignored);  // only while empty
    };
    // The parent is locked because the instrument folder may not exist yet, and a new one comes
    // into being by a rename within the parent.
    CFolderLock lock(parent);
    if (!lock.ok)
        return refuse(lock.error);
    remove_stale_staging(parent);
    if (fs::is_directory(folder, ec))
        remove_stale_staging(folder);
    // Another run may have filled or changed the folder between the first look and the lock, so
    // the earlier answer cannot be used for writing.
    state = look_at(folder, names, known);

    std::multimap<std::string, CStampedFile> ours;
    // The user's files stay out of the final stamp; listed there, they would pass for a main job's
    // in the next run. Files that were already right are listed although they are not copied.
    for (const std::string& name : names)
        if (std::find(state.kept.begin(), state.kept.end(), name) == state.kept.end())
            ours.emplace(name, set_files.find(name)->second);
    const std::string final_text = stamp_text(set_stamp.sources, ours);
    std::string error;
    if (!state.exists) {
        // A new folder: made whole beside its place, then renamed to it.
        const std::string staging = make_staging(parent, &error);
        if (staging.empty()) {
            unmake();
            return refuse(error);
        }
        bool ok = true;
        // After the first failure the remaining copies are skipped, so error keeps the message of
        // the step that failed.
        for (const std::string& name : names)
            ok = ok && copy_synced(set_folder + "/" + name, staging + "/" + name, &error);
        ok = ok && write_synced(staging, staging + "/" + kStampName, final_text, &error);
        // The staging folder is synced while it still has its temporary name, then renamed, then
        // the parent is synced to make the new name last. The stamp is already inside, so the
        // folder appears complete.
        if (ok && (!sync_path(staging) || rename(staging.c_str(), folder.c_str()) != 0 || !sync_path(parent))) {
            error = "cannot write " + folder + ": " + errno_text();
            ok = false;
        }
        if (!ok) {
            fs::remove_all(staging, ec);
            unmake();
            return refuse(error);
        }
    } else {
        const std::string staging = make_staging(folder, &error);
        if (staging.empty())
            return refuse(error);
        bool ok = true;
        // Only missing and replaceable files are copied. With an empty list commit_staging still
        // runs and renews the stamp.
        for (const std::string& name : state.put)
            ok = ok && copy_synced(set_folder + "/" + name, staging + "/" + name, &error);
        ok = ok && commit_staging(staging, folder, state.put, final_text, &error);
        if (!ok) {
            // Files that were already renamed into the folder stay there, and the stamp written
            // before the renames lists them, so the next run can replace them.
            fs::remove_all(staging, ec);
            return refuse(error);
        }
    }
    if (state.kept.empty())
        std::printf("%s: put there for a DAW\n", folder.c_str());
    else
        std::printf("%s: put there for a DAW, but for the user's own %s, kept as they are\n", folder.c_str(),
                    joined(state.kept).c_str());
    return 0;
}
