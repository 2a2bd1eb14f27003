// Opening an instance as the processor does: the engine is created, every instrument
// the registry does not hold yet is loaded, the engine's instrument pointers are set,
// and (for the timing of a whole open) the engine is deleted again. The data folder is
// the synthetic instruments, written once to a temporary folder, so that the files are
// read by the first instance only.
//
// Run these alone (--benchmark_filter=Open) so that the first one really is the first
// instance of the process: BM_OpenFirst reports, beside its whole time, the part spent
// loading the instrument files (load_ms) and the rest (engine_ms); BM_OpenFurther
// times every later instance.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/SynthCore.h"
#include "instruments/InstrLoader.h"
#include "synthetic/SynthInstruments.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The synthetic instruments in a fresh folder that looks installed (written a while
// ago), made once per process and named by TALVEX_DATA_DIR.
void prepare_data_dir()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("talvex_bench_open_" + std::to_string(getpid()));
    fs::remove_all(dir);
    if (!write_synthetic_instruments(dir.string(), nullptr))
        return;
    fs::last_write_time(dir, fs::last_write_time(dir) - std::chrono::hours(1));
    setenv("TALVEX_DATA_DIR", dir.c_str(), 1);
    std::atexit([] {
        if (const char* d = getenv("TALVEX_DATA_DIR"))
            std::filesystem::remove_all(d);
    });
}

void BM_OpenFirst(benchmark::State& state)
{
    prepare_data_dir();
    double load_ms = 0.0, engine_ms = 0.0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
        engine_ms += ms_since(t0);
        t0 = Clock::now();
        load_all_instruments();
        load_ms += ms_since(t0);
        t0 = Clock::now();
        core->update_instr_ptrs();
        core.reset();
        engine_ms += ms_since(t0);
    }
    state.counters["load_ms"] = load_ms;
    state.counters["engine_ms"] = engine_ms;
}
BENCHMARK(BM_OpenFirst)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenFurther(benchmark::State& state)
{
    prepare_data_dir();
    for (auto _ : state) {
        std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
        load_all_instruments();
        core->update_instr_ptrs();
    }
}
BENCHMARK(BM_OpenFurther)->Unit(benchmark::kMillisecond);

}  // namespace
