/*
 * Builds search paths from environment variables and touches the disk only to pick the first
 * candidate that exists. The candidate list starts with the user's folder and continues with the
 * system entries in their given order. Nothing is cached, so each call reads the environment
 * again.
 */
#include "engine/DataFolders.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// An environment variable's value when it is an absolute path, else "".
std::string absolute_env(const char* name)
{
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] == '/') ? std::string(value) : std::string();
}

// An empty string would become "/", the root, so callers rule out empty input first.
std::string with_slash(std::string dir)
{
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string below(const std::string& base, const char* kind)
{
    return with_slash(base) + "TalvexEnsemble/" + kind + "/";
}

// stat follows symbolic links, so a link to a folder counts; a failed stat counts as no folder.
bool is_folder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string user_data_folder(const char* kind)
{
    std::string home = absolute_env("XDG_DATA_HOME");
    if (home.empty()) {
        const std::string user = absolute_env("HOME");
        if (user.empty())
            return std::string();
        home = with_slash(user) + ".local/share";
    }
    return below(home, kind);
}

std::vector<std::string> data_folder_candidates(const char* kind)
{
    std::vector<std::string> out;
    const std::string user = user_data_folder(kind);
    if (!user.empty())
        out.push_back(user);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = (dirs != nullptr && dirs[0] != '\0') ? std::string(dirs) : "/usr/local/share:/usr/share";
    size_t start = 0;
    // With "/a::/b" (size 6), start goes 0, 3, 4, then 7, which ends the loop; the empty entry at
    // 3 is skipped.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/')
            out.push_back(below(entry, kind));
        start = end + 1;
    }
    return out;
}

std::string find_data_folder(const char* kind, const std::string& fallback)
{
    for (const std::string& dir : data_folder_candidates(kind))
        if (is_folder(dir))
            return dir;
    return fallback;
}
