#include "instruments/InstrLoader.h"

#include <cstdio>
#include <cstdlib>

#include "engine/debug_printf.h"

std::string instr_data_dir()
{
    const char* env = getenv("TALVEX_DATA_DIR");
    std::string dir = (env && *env) ? std::string(env) : std::string("/Library/Application Support/TalvexEnsemble/Instruments/");
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

bool load_instr_file(const std::string& name)
{
    std::string path = instr_data_dir() + name + ".isr";
    debug_printf("get_instr_path::%s\n", path.c_str());
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    // Reading the body and registering the instrument come with the file reader.
    fclose(file);
    return true;
}
