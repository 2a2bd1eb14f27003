#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/SynthCore.h"
#include "instruments/Instr.h"
#include "instruments/InstrLoader.h"
#include "old_engine/InstrOld.h"
#include "synthetic/SynthOldInstruments.h"

// While an instrument file is being read, the process-wide mutex (which block
// processing takes for program changes) is free. The file is a pipe, so the loader
// is held inside its read until the test writes the bytes: the file of the
// synthetic old-layout oboe.
TEST(InstrumentLoading, TheFileIsReadWithoutTheProcessWideLock)
{
    char dir_template[] = "/tmp/talvex_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string fifo = dir + "/oboe.isr";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("TALVEX_DATA_DIR", dir.c_str(), 1);
    const size_t before = CSynthCore::_instrs.size();
    ASSERT_EQ(CInstrList::find_instr("oboe"), nullptr);

    bool loaded = false;
    std::thread loader([&loaded] { loaded = load_instr_file("oboe"); });
    int fd = open(fifo.c_str(), O_WRONLY);  // returns once the loader has opened the file
    ASSERT_GE(fd, 0);
    const int free_now = pthread_mutex_trylock(CSynthCore::_mutex_object.mutex);
    if (free_now == 0)
        pthread_mutex_unlock(CSynthCore::_mutex_object.mutex);
    std::ostringstream image;
    ASSERT_TRUE(build_synthetic_old_instrument(kSynthOldInstruments[1])->write_on_stream(image));
    const std::string bytes = image.str();
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    loader.join();

    EXPECT_EQ(free_now, 0);
    EXPECT_TRUE(loaded);
    CInstr* oboe = CInstrList::find_instr("oboe");
    EXPECT_NE(oboe, nullptr);
    EXPECT_TRUE(load_instr_file("oboe"));  // registered once
    EXPECT_EQ(CSynthCore::_instrs.size(), before + 1);

    {
        CTalvexMutex lock(CSynthCore::_mutex_object);
        while (CSynthCore::_instrs.size() > before) {
            delete CSynthCore::_instrs.back();
            CSynthCore::_instrs.pop_back();
        }
    }
    unsetenv("TALVEX_DATA_DIR");
    unlink(fifo.c_str());
    rmdir(dir.c_str());
}
