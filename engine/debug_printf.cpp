#include "engine/debug_printf.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "engine/LineRing.h"

namespace {
constexpr size_t kLineBytes = 512;
constexpr size_t kRingLines = 1024;

// All of this has static storage, constant initialisation and no destructor that does
// anything, so lines can be queued and written from any static constructor or
// destructor, before the writer starts and after it has stopped.
CLineRing<kRingLines, kLineBytes> s_ring;
std::mutex s_reader_mutex;          // one reader of the ring at a time
static_assert(std::is_trivially_destructible<CLineRing<kRingLines, kLineBytes>>::value &&
                  std::is_trivially_destructible<std::mutex>::value,
              "the ring and its reader lock must stay usable during static destruction");
std::atomic<int> s_quiet{-1};       // -1 until the environment has been read
enum Phase { kNotStarted, kRunning, kStopped };
std::atomic<int> s_phase{kNotStarted};  // kStopped: no writer thread, callers write
bool s_forked_child = false;             // this process is a fork of the one with the writer

void write_all(const char* text, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void report_drops(uint32_t count)
{
    if (count == 0)
        return;
    char note[96];
    int n = snprintf(note, sizeof(note), "debug_printf: %u lines dropped (diagnostic ring full)\n", count);
    if (n > 0)
        write_all(note, static_cast<size_t>(n));
}

// Writes every ready line; the caller holds s_reader_mutex. Returns the number written.
size_t drain_ready()
{
    size_t count = 0;
    while (s_ring.pop([](const char* text, size_t len, uint32_t dropped_before) {
        report_drops(dropped_before);
        write_all(text, len);
    }))
        ++count;
    return count;
}

// Writes every line claimed before the call, waiting for lines still being copied in
// (for a second at most: a line claimed by a thread that no longer runs, as in a child
// made by fork, never arrives).
void drain_claimed()
{
    std::lock_guard<std::mutex> lock(s_reader_mutex);
    const uint64_t end = s_ring.claimed();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (s_ring.read_position() < end) {
        if (drain_ready() > 0)
            continue;
        if (std::chrono::steady_clock::now() > give_up)
            return;
        std::this_thread::yield();
    }
    report_drops(s_ring.take_unreported_drops());
}

// The background writer. It polls the ring (writers never signal it, so queuing a line
// costs no system call): every 2 ms while lines come, slowing to every 20 ms when idle.
// The one instance is a function-local static, made by the first line and destroyed
// with the other statics at exit or unload, after which callers write directly. A child
// made by fork has no writer thread: its callers write directly from the start.
class CDebugWriter
{
public:
    CDebugWriter()
    {
        pthread_atfork(
            [] { s_reader_mutex.lock(); },  // no write is under way while the process forks
            [] { s_reader_mutex.unlock(); },
            [] {
                s_reader_mutex.unlock();
                s_phase.store(kStopped, std::memory_order_release);
                s_forked_child = true;
            });
        started = pthread_create(&thread, nullptr, &CDebugWriter::run, this) == 0;
        s_phase.store(started ? kRunning : kStopped, std::memory_order_release);
    }

    ~CDebugWriter()
    {
        s_phase.store(kStopped, std::memory_order_release);
        if (started && !s_forked_child) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            wake.notify_one();
            pthread_join(thread, nullptr);
        }
        drain_claimed();
    }

    CDebugWriter(const CDebugWriter&) = delete;
    CDebugWriter& operator=(const CDebugWriter&) = delete;

private:
    static void* run(void* self)
    {
        static_cast<CDebugWriter*>(self)->loop();
        return nullptr;
    }

    void loop()
    {
        auto pause = std::chrono::milliseconds(2);
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            lock.unlock();
            size_t written;
            {
                std::lock_guard<std::mutex> reader(s_reader_mutex);
                written = drain_ready();
                if (written == 0)
                    report_drops(s_ring.take_unreported_drops());
            }
            pause = written ? std::chrono::milliseconds(2) : std::min(pause * 2, std::chrono::milliseconds(20));
            lock.lock();
            wake.wait_for(lock, pause, [this] { return stop; });
        }
    }

    pthread_t thread{};
    bool started = false;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};

void start_writer()
{
    static CDebugWriter writer;
}

bool quiet()
{
    int q = s_quiet.load(std::memory_order_relaxed);
    if (q < 0) {
        q = debug_printf_quiet_requested() ? 1 : 0;
        int unknown = -1;
        s_quiet.compare_exchange_strong(unknown, q, std::memory_order_relaxed);
        q = s_quiet.load(std::memory_order_relaxed);
    }
    return q == 1;
}
}  // namespace

namespace {
// Formats one line (a newline is added when the text has none; a text that is cut ends
// in one too) and queues it for the writer.
void queue_line(const char* format, va_list args)
{
    char buffer[kLineBytes];
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    if (n < 0)
        return;
    size_t len = strnlen(buffer, sizeof(buffer) - 1);
    if (len == 0)
        return;
    if (buffer[len - 1] != '\n') {
        if (len < sizeof(buffer) - 1)
            ++len;
        buffer[len - 1] = '\n';
    }

    if (s_phase.load(std::memory_order_acquire) == kNotStarted)
        start_writer();
    s_ring.push(buffer, len);
    if (s_phase.load(std::memory_order_acquire) == kStopped)
        drain_claimed();  // no writer thread (exit has begun): write it now
}
}  // namespace

void debug_printf(const char* format, ...)
{
    if (quiet())
        return;
    va_list args;
    va_start(args, format);
    queue_line(format, args);
    va_end(args);
}

void problem_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    queue_line(format, args);
    va_end(args);
}

void debug_printf_flush()
{
    drain_claimed();
}

bool debug_printf_set_quiet(bool on)
{
    const bool was = quiet();
    s_quiet.store(on ? 1 : 0, std::memory_order_relaxed);
    return was;
}

bool debug_printf_quiet_requested()
{
    const char* value = std::getenv("TALVEX_QUIET");
    return !(value && std::strcmp(value, "0") == 0);
}

uint64_t debug_printf_dropped_total()
{
    return s_ring.dropped_total();
}
