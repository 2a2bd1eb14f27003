// Where instrument files and the user's guide are looked for: TALVEX_DATA_DIR, then the
// user's data folder, then the system's, then the fixed folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/DataFolders.h"
#include "engine/SynthCore.h"
#include "instruments/InstrLoader.h"

namespace {

// EnvScope unsets whatever a case does not name, so the machine's own settings cannot decide a
// result. A variable left out of this list would keep the machine's value.
const char* const kVariables[] = {"TALVEX_DATA_DIR", "XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"};

// Sets the four variables for one case (nullopt: unset) and puts them back after it.
class EnvScope
{
public:
    // The old values are copied into strings before anything is set, because a pointer from getenv
    // may not survive a later setenv. An empty string in a case sets the variable to empty, which
    // is not the same as leaving it out.
    explicit EnvScope(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const char* name : kVariables) {
            const char* v = std::getenv(name);
            kept[name] = v ? std::optional<std::string>(v) : std::nullopt;
            const auto it = values.find(name);
            if (it != values.end() && it->second)
                setenv(name, it->second->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // A variable that was unset before is unset again, not set to an empty string, since code
    // reading it can tell the two apart.
    ~EnvScope()
    {
        for (const auto& [name, v] : kept) {
            if (v)
                setenv(name.c_str(), v->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> kept;
};

void make_dirs(const std::string& path)
{
    std::filesystem::create_directories(path);
}

}  // namespace

TEST(DataFolders, InstrumentsAndGuideAreLookedForInOrder)
{
    // The process number keeps test programs running at the same time out of each other's folders;
    // the removal clears what an earlier run may have left under the same name.
    const std::string root = testing::TempDir() + "talvex_data_folders_" + std::to_string(getpid());
    std::filesystem::remove_all(root);
    // Existing: the user's folder under "user", the Instruments folder under "sys2" and
    // the Help folder under "sys1"; "none" holds nothing, "home" holds ~/.local/share.
    make_dirs(root + "/user/TalvexEnsemble/Instruments");
    make_dirs(root + "/user/TalvexEnsemble/Help");
    make_dirs(root + "/sys1/TalvexEnsemble/Help");
    make_dirs(root + "/sys2/TalvexEnsemble/Instruments");
    make_dirs(root + "/home/.local/share/TalvexEnsemble/Instruments");
    const std::string fixed_instr = "/Library/Application Support/TalvexEnsemble/Instruments/";
    const std::string fixed_help = "/Library/Application Support/TalvexEnsemble/Help/";
    // The relative entry and the missing folder come first and must both be passed over. As sys1
    // holds only Help and sys2 only Instruments, the two lookups have to stop at different entries
    // of one list.
    const std::string sys_dirs = "relative/dir:" + root + "/none:" + root + "/sys1:" + root + "/sys2";

    struct Case
    {
        const char* label;
        std::map<std::string, std::optional<std::string>> env;
        std::string instruments, help;  // folders
    };
    // The folder "mine" is never created, so the first case also shows that TALVEX_DATA_DIR is
    // taken without looking whether it exists.
    const Case cases[] = {
        {"TALVEX_DATA_DIR wins over everything, for instruments only",
         {{"TALVEX_DATA_DIR", root + "/mine"}, {"XDG_DATA_HOME", root + "/user"}, {"XDG_DATA_DIRS", sys_dirs}},
         root + "/mine/", root + "/user/TalvexEnsemble/Help/"},
        {"an empty TALVEX_DATA_DIR counts as unset",
         {{"TALVEX_DATA_DIR", ""}, {"XDG_DATA_HOME", root + "/user"}},
         root + "/user/TalvexEnsemble/Instruments/", root + "/user/TalvexEnsemble/Help/"},
        {"the user's folder before the system's",
         {{"XDG_DATA_HOME", root + "/user"}, {"XDG_DATA_DIRS", sys_dirs}},
         root + "/user/TalvexEnsemble/Instruments/", root + "/user/TalvexEnsemble/Help/"},
        {"a missing user's folder: the first system folder that exists, relative entries ignored",
         {{"XDG_DATA_HOME", root + "/none"}, {"XDG_DATA_DIRS", sys_dirs}},
         root + "/sys2/TalvexEnsemble/Instruments/", root + "/sys1/TalvexEnsemble/Help/"},
        {"no XDG_DATA_HOME: ~/.local/share",
         {{"HOME", root + "/home"}, {"XDG_DATA_DIRS", root + "/none"}},
         root + "/home/.local/share/TalvexEnsemble/Instruments/", fixed_help},
        {"a relative XDG_DATA_HOME is ignored",
         {{"XDG_DATA_HOME", "user"}, {"HOME", root + "/home"}, {"XDG_DATA_DIRS", root + "/none"}},
         root + "/home/.local/share/TalvexEnsemble/Instruments/", fixed_help},
        {"nothing exists: the fixed folder",
         {{"XDG_DATA_HOME", root + "/none"}, {"XDG_DATA_DIRS", root + "/none"}}, fixed_instr, fixed_help},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the real environment is back before the next case is
        // set up.
        EnvScope env(c.env);
        // A failed EXPECT lets the other cases run and the folders be removed at the end; a fatal
        // assertion would skip both.
        EXPECT_EQ(instr_data_dir(), c.instruments) << c.label;
        EXPECT_EQ(CSynthCore::help_path(), c.help + "TalvexEnsembleUsersGuide.pdf") << c.label;
    }
    std::filesystem::remove_all(root);
}

TEST(DataFolders, CandidatesFollowTheDefaultsWhenNothingIsSet)
{
    {
        // Candidates are listed whether they exist or not, so an invented home will do. With
        // XDG_DATA_DIRS unset, the two system folders under /usr follow the user's.
        EnvScope env({{"HOME", std::string("/home/someone")}});
        EXPECT_EQ(data_folder_candidates("Instruments"),
                  (std::vector<std::string>{"/home/someone/.local/share/TalvexEnsemble/Instruments/",
                                            "/usr/local/share/TalvexEnsemble/Instruments/",
                                            "/usr/share/TalvexEnsemble/Instruments/"}));
        EXPECT_EQ(user_data_folder("Help"), "/home/someone/.local/share/TalvexEnsemble/Help/");
    }
    {
        // No home at all: only the system's folders.
        EnvScope env({{"XDG_DATA_DIRS", std::string("/opt/share/")}});
        // The slash at the end of /opt/share/ is not doubled in the result.
        EXPECT_EQ(data_folder_candidates("Help"), std::vector<std::string>{"/opt/share/TalvexEnsemble/Help/"});
        // An empty string means there is no user's folder, and the candidate list above leaves it
        // out instead of holding an empty entry.
        EXPECT_EQ(user_data_folder("Help"), "");
    }
}
