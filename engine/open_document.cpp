#include "engine/open_document.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::atomic<DocumentOpener> s_opener{&open_document_with_desktop};

// The full path of a program found on PATH, or empty.
std::string find_on_path(const char* program)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::string();
}
}  // namespace

void open_document_with_desktop(const char* url)
{
    if (!url)
        return;
    std::string opener = find_on_path("xdg-open");
    if (opener.empty())
        return;
    // Prepared before forking: the child only calls async-signal-safe functions.
    std::string arg = url;
    char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid == 0) {
        // An intermediate child that exits at once, so the opener is never left as a
        // zombie of the host process.
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execv(opener.c_str(), argv);
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void open_document(const char* url)
{
    DocumentOpener opener = s_opener.load();
    if (opener)
        opener(url);
}

DocumentOpener set_document_opener(DocumentOpener opener)
{
    return s_opener.exchange(opener);
}
