/*
 * Runs one input through the SoundFont layout check and the recording reader and returns the first
 * fault found. The bytes are first copied into an anonymous in-memory file, which gives the
 * readers a path to open. The recording is read only when the layout part found no fault.
 */
#include "fuzz/AnalyserInputCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>

#include "analysis/AudioSources.h"
#include "analysis/SoundFontHeader.h"

namespace {

std::string refusal_fault(const std::string& err, const std::string& path)
{
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    if (err.rfind(path + ": ", 0) != 0)
        return "a refusal that does not name the file: " + err;
    if (err.find('\n') != std::string::npos)
        return "a refusal of more than one line: " + err;
    return "";
}

}  // namespace

std::string check_analyser_input(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("input", MFD_CLOEXEC);
    if (fd < 0)
        return "";
    size_t at = 0;
    // One write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (at < size) {
        const ssize_t n = write(fd, data + at, size - at);
        if (n <= 0) {
            close(fd);
            return "";
        }
        at += static_cast<size_t>(n);
    }
    // Opening this path gives a new file offset at byte 0, although fd itself now stands at the
    // end. It works only while fd stays open.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::string fault, err, why;
    const bool file_ok = check_soundfont_file(path, &err);
    const bool bytes_ok = check_soundfont_bytes(data, size, &why);
    if (file_ok != bytes_ok)
        fault = "the layout check over the file and over its bytes disagree: " + err + " / " + why;
    else if (!file_ok)
        fault = refusal_fault(err, path);
    if (fault.empty()) {
        CRecording rec;
        err.clear();
        if (read_recording(path, &rec, &err)) {
            // The negated range also catches a rate that is NaN, for which both comparisons are
            // false.
            if (rec.samples.empty() || !(rec.rate >= 8000.0 && rec.rate <= 384000.0) ||
                static_cast<double>(rec.samples.size()) > kMaxRecordingSecs * rec.rate)
                fault = "a recording taken with " + std::to_string(rec.samples.size()) + " samples at " +
                        std::to_string(rec.rate) + " Hz";
            for (float v : rec.samples)
                if (fault.empty() && !std::isfinite(v))
                    fault = "a recording taken with samples that are not numbers";
        } else {
            fault = refusal_fault(err, path);
        }
    }
    close(fd);
    return fault;
}
