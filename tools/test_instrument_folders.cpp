// The main job's instrument folders under bad timing and a user's own files:
// talvex_make_instruments --install puts a set into the user's folder only over files
// a main job wrote (known by their bytes), keeps every file of the user's, goes whole
// or not at all and completes a copy of its own cut short; a folder that is a bad
// link is named in one line. A make run keeps the set and stamp that were there
// until the new set is whole, and removes what killed runs left.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/host_test_support.h"

namespace {

using namespace talvex_test;
namespace fs = std::filesystem;

// Every file under a folder by its path below it; links by their targets (not
// followed).
void walk(const fs::path& dir, const fs::path& base, std::map<std::string, std::string>& files)
{
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = fs::symlink_status(it->path(), ec);
        const std::string path = it->path().lexically_relative(base).string();
        if (fs::is_symlink(st)) {
            files[path] = "-> " + fs::read_symlink(it->path(), ec).string();
        } else if (fs::is_directory(st)) {
            files[path] = "(folder)";
            walk(it->path(), base, files);
        } else {
            files[path] = read_file(it->path().string());
        }
    }
}

std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    walk(dir, dir, files);
    return files;
}

// A stamp as a run of the main job writes it: its sources, then each file's name,
// size and 64-bit FNV-1a hash.
std::string stamp_line(const std::string& name, const std::string& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
    return name + " " + std::to_string(bytes.size()) + " " + hash + "\n";
}

// A file's size and time as the stamps of earlier versions wrote them.
std::string legacy_line(const std::string& name, const std::string& path)
{
    const auto time = fs::last_write_time(path).time_since_epoch().count();
    return name + " " + std::to_string(fs::file_size(path)) + ":" + std::to_string(static_cast<long long>(time)) + "\n";
}

// What each case starts from: a home whose user folder is `user` (below `parent`), a
// system data folder, and a folder for a make run, all in a place of its own.
struct Scene
{
    std::string home, parent, user, system, made;
    std::string set;  // the set the main job made (shared by the cases)
    std::vector<std::string> names;

    std::string set_file(const std::string& name) const { return read_file(set + "/" + name); }
    // Bytes of ours that the set no longer holds under this name (an older set's).
    std::string older(const std::string& name) const
    {
        return set_file(name == "cello.isr" ? "viola.isr" : "cello.isr");
    }
    void put_set(const std::string& dir) const
    {
        fs::create_directories(dir);
        for (const std::string& n : names)
            fs::copy_file(set + "/" + n, dir + "/" + n, fs::copy_options::overwrite_existing);
        fs::copy_file(set + "/.talvex-instruments", dir + "/.talvex-instruments", fs::copy_options::overwrite_existing);
    }
    // The set with an older file of ours under `name`, as its stamp records it.
    void put_older_set(const std::string& dir, const std::string& name) const
    {
        put_set(dir);
        write_file(dir + "/" + name, older(name));
        std::string stamp = "talvex-instruments 2\nsources program 1:1 synthetic\n";
        for (const std::string& n : names)
            stamp += stamp_line(n, read_file(dir + "/" + n));
        write_file(dir + "/.talvex-instruments", stamp);
    }
    // The synthetic files as earlier versions wrote and copied them: without the check
    // at their end.
    std::string unchecked(const std::string& name) const
    {
        const std::string bytes = set_file(name);
        return bytes.substr(0, bytes.size() - 20);
    }
};

int run(const std::string& command) { return std::system(command.c_str()); }

enum Expect
{
    kSetThere,   // every file of the set there, but those of the user's, kept
    kUnchanged,  // nothing written or removed
};

struct FolderCase
{
    const char* label;
    std::function<void(const Scene&)> prepare;
    const char* command;  // "install": --install of the set; "make": a make run into `made`
    const char* limit;    // a shell's limits for the run, "" for none
    int status;
    const char* line;     // the one line it writes (on standard error when it fails)
    Expect expect;
    std::vector<std::string> users;  // the user's files of the set's names, kept as they were
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.label; }

class InstrumentFolderTest : public testing::TestWithParam<FolderCase>
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/talvex_folders_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_EQ(run(shell_quote(TALVEX_MAKE_INSTRUMENTS_PATH) + " " + shell_quote(root + "/set") + " >/dev/null"), 0);
    }
    static void TearDownTestSuite()
    {
        if (!root.empty())
            run("rm -rf " + shell_quote(root));
    }
    static std::string root;
};

std::string InstrumentFolderTest::root;

TEST_P(InstrumentFolderTest, KeepsTheUsersFilesAndWritesWholeOrNothing)
{
    const FolderCase& c = GetParam();
    Scene s;
    const std::string dir = root + "/" + c.label;
    fs::remove_all(dir);
    s.home = dir + "/home";
    s.parent = s.home + "/.local/share/TalvexEnsemble";
    s.user = s.parent + "/Instruments";
    s.system = dir + "/system";
    s.made = dir + "/made";
    s.set = root + "/set";
    for (const auto& e : fs::directory_iterator(s.set))
        if (e.path().extension() == ".isr")
            s.names.push_back(e.path().filename().string());
    ASSERT_EQ(s.names.size(), 41u);
    fs::create_directories(s.home);
    fs::create_directories(s.system);
    c.prepare(s);

    const std::string target = std::string(c.command) == "make" ? s.made : s.user;
    const auto before = snapshot(dir);
    const std::string out = dir + "/out.txt", err = dir + "/err.txt";
    const std::string tool = shell_quote(TALVEX_MAKE_INSTRUMENTS_PATH);
    std::string command = std::string(c.command) == "make" ? tool + " " + shell_quote(s.made)
                                                            : tool + " --install " + shell_quote(s.set);
    if (std::string(c.command) == "install-without-home")
        command = "env -u HOME -u XDG_DATA_HOME " + tool + " --install " + shell_quote(s.set);
    if (std::string(c.command) == "install-from-made")
        command = tool + " --install " + shell_quote(s.made);
    const std::string env = "env -u TALVEX_DATA_DIR HOME=" + shell_quote(s.home) + " XDG_DATA_HOME= XDG_DATA_DIRS=" +
                            shell_quote(s.system) + " ";
    const int status = run("(" + std::string(c.limit) + " " + env + command + ") >" + shell_quote(out) + " 2>" +
                           shell_quote(err) + " </dev/null");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << read_file(err);
    // One line: the last of standard output when it succeeds (a make run lists its
    // files after it), the one of standard error when it fails.
    const std::string said = read_file(c.status == 0 ? out : err);
    if (c.status != 0 || std::string(c.command) != "make") {
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_NE(said.find(c.line), std::string::npos) << said;
    if (c.status == 0) {
        EXPECT_EQ(read_file(err), "");
    }

    const auto after = snapshot(dir);
    // A user folder that is a link to a folder holds the files where it leads.
    std::error_code ec;
    const std::string real = fs::is_symlink(target, ec) && fs::is_directory(target, ec) ? fs::canonical(target).string() : target;
    const std::string below = fs::path(real).lexically_relative(dir).string() + "/";
    // Nothing that a run stages is left anywhere.
    for (const auto& [path, bytes] : after)
        EXPECT_EQ(path.find(".talvex-staging-"), std::string::npos) << path;
    auto without_out = [&](std::map<std::string, std::string> files) {
        files.erase("out.txt");
        files.erase("err.txt");
        for (auto it = files.begin(); it != files.end();)
            it = it->first.find(".talvex-staging-") != std::string::npos || it->first.find(".talvex_make_instruments_") != std::string::npos
                     ? files.erase(it)
                     : std::next(it);
        return files;
    };
    if (c.expect == kUnchanged) {
        EXPECT_EQ(without_out(after), without_out(before));
    } else {
        for (const std::string& name : s.names) {
            SCOPED_TRACE(name);
            const bool users = std::find(c.users.begin(), c.users.end(), name) != c.users.end();
            ASSERT_EQ(after.count(below + name), 1u);
            if (users)
                EXPECT_EQ(after.at(below + name), before.at(below + name)) << "a file of the user's was changed";
            else
                EXPECT_EQ(after.at(below + name), s.set_file(name)) << "not the set's file";
        }
        // Every other file there is as it was, and nothing else is gone.
        for (const auto& [path, bytes] : without_out(before)) {
            const bool set_name = path.rfind(below, 0) == 0 &&
                                  std::find(s.names.begin(), s.names.end(), path.substr(below.size())) != s.names.end();
            if (!set_name && path != below + ".talvex-instruments" && path.find(".talvex-staging-") == std::string::npos) {
                EXPECT_EQ(after.count(path) == 1 ? after.at(path) : "(gone)", bytes) << path;
            }
        }
        EXPECT_EQ(after.count(below + ".talvex-instruments"), 1u);
        // The plug-in, in the project's host, takes every file of the set there without
        // a word (a damaged file of the user's is named).
        const int host = run("TALVEX_DATA_DIR=" + shell_quote(real) + " " + shell_quote(TALVEX_HOST_PATH) + " " +
                             shell_quote(TALVEX_BUNDLE_PATH) + " --info >/dev/null 2>" + shell_quote(err));
        EXPECT_TRUE(WIFEXITED(host) && WEXITSTATUS(host) == 0);
        std::istringstream lines(read_file(err));
        for (std::string line; std::getline(lines, line);) {
            bool users = false;
            for (const std::string& name : c.users)
                users = users || line.find("/" + name + " refused: ") != std::string::npos;
            EXPECT_TRUE(users) << line;
        }
    }
    fs::remove_all(dir);
}

const std::vector<std::string> kViolin = {"violin.isr"};

// clang-format off
const FolderCase kFolderCases[] = {
    // Into the user's folder.
    {"fresh_home", [](const Scene&) {}, "install", "", 0, "Instruments: put there for a DAW", kSetThere, {}},
    {"again_over_its_own", [](const Scene& s) { s.put_set(s.user); }, "install", "", 0, "put there for a DAW", kSetThere, {}},
    {"over_an_older_set_of_its_own", [](const Scene& s) { s.put_older_set(s.user, "violin.isr"); },
     "install", "", 0, "put there for a DAW", kSetThere, {}},
    // A file of the user's restored from a backup with its time (cp -p, tar), older
    // than the stamp; the same with the stamp touched since; one of the size of ours
    // and of its time: each kept, the rest put.
    {"users_file_restored_with_its_time", [](const Scene& s) {
         s.put_set(s.user);
         write_file(s.user + "/violin.isr", s.older("violin.isr"));
         run("touch -d 2001-01-01 " + shell_quote(s.user + "/violin.isr"));
     }, "install", "", 0, "but for the user's own violin.isr, kept as they are", kSetThere, kViolin},
    {"users_file_and_the_stamp_touched_since", [](const Scene& s) {
         s.put_set(s.user);
         write_file(s.user + "/violin.isr", s.older("violin.isr"));
         run("touch -d 2001-01-01 " + shell_quote(s.user + "/violin.isr") + " && touch " + shell_quote(s.user + "/.talvex-instruments"));
     }, "install", "", 0, "the user's own violin.isr", kSetThere, kViolin},
    {"users_file_of_our_size_and_time", [](const Scene& s) {
         s.put_set(s.user);
         std::string mine = s.set_file("violin.isr");
         mine[mine.size() / 2] = static_cast<char>(mine[mine.size() / 2] ^ 0x40);
         write_file(s.user + "/violin.isr", mine);
         run("touch -r " + shell_quote(s.set + "/violin.isr") + " " + shell_quote(s.user + "/violin.isr"));
     }, "install", "", 0, "the user's own violin.isr", kSetThere, kViolin},
    {"users_other_instrument_beside_the_set", [](const Scene& s) {
         s.put_set(s.user);
         write_file(s.user + "/kazoo.isr", "the user's kazoo");
     }, "install", "", 0, "put there for a DAW", kSetThere, {}},
    // An earlier version's stamp (size and time): its files are known by them (the
    // violin an older one, known by nothing else), a file the user made there since
    // is not.
    {"earlier_stamp_of_its_own", [](const Scene& s) {
         fs::create_directories(s.user);
         std::string stamp = "program 1:1 synthetic\n";
         for (const std::string& n : s.names) {
             write_file(s.user + "/" + n, n == "violin.isr" ? s.older(n) : s.unchecked(n));
             stamp += legacy_line(n, s.user + "/" + n);
         }
         write_file(s.user + "/.talvex-instruments", stamp);
     }, "install", "", 0, "put there for a DAW", kSetThere, {}},
    {"earlier_stamp_and_a_users_file", [](const Scene& s) {
         fs::create_directories(s.user);
         std::string stamp = "program 1:1 synthetic\n";
         for (const std::string& n : s.names) {
             write_file(s.user + "/" + n, s.unchecked(n));
             stamp += legacy_line(n, s.user + "/" + n);
         }
         write_file(s.user + "/.talvex-instruments", stamp);
         write_file(s.user + "/violin.isr", s.older("violin.isr"));
     }, "install", "", 0, "the user's own violin.isr", kSetThere, kViolin},
    // The synthetic files that earlier versions copied without a stamp, and such a
    // copy cut short (5 of the files, one of them cut): a main job's, completed.
    {"earlier_synthetic_copy", [](const Scene& s) {
         fs::create_directories(s.user);
         for (const std::string& n : s.names)
             write_file(s.user + "/" + n, s.unchecked(n));
     }, "install", "", 0, "put there for a DAW", kSetThere, {}},
    {"earlier_copy_cut_short", [](const Scene& s) {
         fs::create_directories(s.user);
         for (const char* n : {"bass.isr", "bassoon.isr", "cello.isr", "flute.isr"})
             write_file(s.user + "/" + n, s.set_file(n));
         write_file(s.user + "/violin.isr", s.set_file("violin.isr").substr(0, 5000));
     }, "install", "", 0, "put there for a DAW", kSetThere, {}},
    // A run killed among its renames: some files of the new set there, the rest of the
    // older, the stamp knowing both, its staging folder left with the rest.
    {"killed_among_the_renames", [](const Scene& s) {
         s.put_older_set(s.user, "violin.isr");
         write_file(s.user + "/cello.isr", s.older("cello.isr"));
         std::string stamp = read_file(s.user + "/.talvex-instruments") + stamp_line("cello.isr", s.older("cello.isr"));
         for (const std::string& n : s.names)
             stamp += stamp_line(n, s.set_file(n));
         write_file(s.user + "/.talvex-instruments", stamp);
         fs::create_directories(s.user + "/.talvex-staging-Ab12Cd");
         write_file(s.user + "/.talvex-staging-Ab12Cd/violin.isr", s.set_file("violin.isr"));
     }, "install", "", 0, "put there for a DAW", kSetThere, {}},
    // A run killed while it staged a new folder beside its place.
    {"killed_while_staging_a_new_folder", [](const Scene& s) {
         fs::create_directories(s.parent + "/.talvex-staging-Xy34Zw");
         write_file(s.parent + "/.talvex-staging-Xy34Zw/bass.isr", s.set_file("bass.isr").substr(0, 100));
     }, "install", "", 0, "put there for a DAW", kSetThere, {}},
    // A folder of the user's own (no stamp), and instruments in a system folder: left.
    {"users_own_folder", [](const Scene& s) {
         fs::create_directories(s.user);
         write_file(s.user + "/violin.isr", s.older("violin.isr"));
         write_file(s.user + "/kazoo.isr", "the user's kazoo");
     }, "install", "", 0, "already holds instrument files of its own: left as they are", kUnchanged, {}},
    {"instruments_in_a_system_folder", [](const Scene& s) {
         fs::create_directories(s.system + "/TalvexEnsemble/Instruments");
         write_file(s.system + "/TalvexEnsemble/Instruments/cello.isr", s.set_file("cello.isr"));
     }, "install", "", 0, "already holds instrument files of its own: left as they are", kUnchanged, {}},
    {"user_folder_a_link_to_a_folder", [](const Scene& s) {
         fs::create_directories(s.parent);
         fs::create_directories(s.home + "/elsewhere");
         fs::create_directory_symlink(s.home + "/elsewhere", s.user);
     }, "install", "", 0, "put there for a DAW", kSetThere, {}},
    // Bad links: one line, nothing written.
    {"user_folder_a_dangling_link", [](const Scene& s) {
         fs::create_directories(s.parent);
         fs::create_directory_symlink(s.home + "/nowhere", s.user);
     }, "install", "", 1, "it is a link to nothing (a dangling symlink)", kUnchanged, {}},
    {"user_folder_a_link_loop", [](const Scene& s) {
         fs::create_directories(s.parent);
         fs::create_directory_symlink(s.user, s.user);
     }, "install", "", 1, "it is a symlink loop", kUnchanged, {}},
    {"user_folder_a_link_to_a_file", [](const Scene& s) {
         fs::create_directories(s.parent);
         write_file(s.home + "/a_file", "not a folder");
         fs::create_symlink(s.home + "/a_file", s.user);
     }, "install", "", 1, "it is a link to a file, not to a folder", kUnchanged, {}},
    {"data_folder_a_dangling_link", [](const Scene& s) {
         fs::create_directories(s.home + "/.local/share");
         fs::create_directory_symlink(s.home + "/nowhere", s.parent);
     }, "install", "", 1, "TalvexEnsemble is a link to nothing (a dangling symlink)", kUnchanged, {}},
    // A copy cut short by a file-size limit: refused with the system's reason, and the
    // folder as it was (none made, or the older set and its stamp).
    {"cut_short_into_a_new_folder", [](const Scene&) {}, "install", "ulimit -f 40;", 1, "File too large", kUnchanged, {}},
    {"cut_short_over_an_older_set", [](const Scene& s) { s.put_older_set(s.user, "violin.isr"); },
     "install", "ulimit -f 40;", 1, "File too large", kUnchanged, {}},
    {"no_user_folder", [](const Scene&) {}, "install-without-home", "", 0, "no user data folder", kUnchanged, {}},
    // A folder of instrument files without the stamp of a set made whole.
    {"install_from_no_whole_set", [](const Scene& s) {
         s.put_set(s.made);
         fs::remove(s.made + "/.talvex-instruments");
     }, "install-from-made", "", 1, "holds no whole set of instruments", kUnchanged, {}},
    // Make runs into a folder of their own.
    {"make_removes_what_killed_runs_left", [](const Scene& s) {
         s.put_set(s.made);
         fs::create_directories(s.made + "/.talvex-staging-Qw12Er");
         write_file(s.made + "/.talvex-staging-Qw12Er/bass.isr", "cut");
         fs::create_directories(s.made + "/.talvex_make_instruments_Ty34Ui");
     }, "make", "", 0, "", kSetThere, {}},
    {"make_knows_a_changed_file_by_its_bytes", [](const Scene& s) {
         s.put_set(s.made);
         std::string changed = s.set_file("violin.isr");
         changed[100] = static_cast<char>(changed[100] ^ 1);
         write_file(s.made + "/violin.isr", changed);
         run("touch -r " + shell_quote(s.set + "/violin.isr") + " " + shell_quote(s.made + "/violin.isr"));
     }, "make", "", 0, "", kSetThere, {}},
    // A run over a set killed (kill -9) while it writes: the set and its stamp stay,
    // its staging folder is left, and the next run removes it.
    {"make_after_a_run_killed", [](const Scene& s) {
         s.put_older_set(s.made, "violin.isr");
         const std::string stamp = read_file(s.made + "/.talvex-instruments");
         run(shell_quote(TALVEX_MAKE_INSTRUMENTS_PATH) + " " + shell_quote(s.made) +
             " >/dev/null & sleep 1; kill -9 $!; wait $! 2>/dev/null");
         EXPECT_EQ(read_file(s.made + "/.talvex-instruments"), stamp);
         EXPECT_EQ(read_file(s.made + "/violin.isr"), s.older("violin.isr"));
         size_t staging = 0;
         for (const auto& e : fs::directory_iterator(s.made))
             staging += e.path().filename().string().rfind(".talvex-staging-", 0) == 0 ? 1 : 0;
         EXPECT_EQ(staging, 1u) << "the run was not killed while it wrote";
     }, "make", "", 0, "", kSetThere, {}},
    // A failed run over a set keeps the set and its stamp as they were.
    {"make_failed_over_a_set_keeps_it", [](const Scene& s) {
         s.put_set(s.made);
         write_file(s.made + "/violin.isr", s.older("violin.isr"));
     }, "make", "ulimit -f 40;", 1, "cannot write", kUnchanged, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Folders, InstrumentFolderTest, testing::ValuesIn(kFolderCases),
                         [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

}  // namespace
