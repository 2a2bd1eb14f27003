/*
 * Writes the bytes to a temporary, syncs and closes it, and only then renames it over the target,
 * so the target name shows either the old content or the whole new one.
 */
#include "tools/SyncedWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

int write_synced_file(const std::string& pattern, int suffix_length, const std::string& target,
                      const std::string& bytes, bool* made)
{
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkstemps(path.data(), suffix_length);
    *made = fd >= 0;
    if (fd < 0)
        return errno;
    // mkstemps makes it for its owner alone; the file takes the mode a new file takes.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    int error = 0;
    // One write may take fewer bytes than asked: of 100, a first write of 60 leaves `at` at 60 and
    // the loop asks for the other 40.
    for (size_t at = 0; at < bytes.size() && error == 0;) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            at += static_cast<size_t>(n);
    }
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(path.data(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(path.data());
        return error;
    }
    const std::string folder = std::filesystem::path(target).parent_path().string();
    // A target with no folder part, as "a.isr", has an empty parent, which open would refuse.
    const int dir_fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return 0;
}
