// Engine operations whose behaviour is not built yet. Each returns the neutral value
// (0, patch -1, bank 0, no parameter, empty text) and changes nothing.
#include "engine/SynthCore.h"

#include <cstring>

void CSynthCore::set_program_name(int, const char*) {}
void CSynthCore::delete_program(int) {}
void CSynthCore::load_default_program(int) {}
void CSynthCore::save_default_program(int) {}
std::string CSynthCore::gen_instr_doc(int) { return std::string(); }
int CSynthCore::get_note_log_active() { return 0; }
void CSynthCore::set_note_log_active(int) {}
void CSynthCore::set_note_log_msg(const char*) {}
void CSynthCore::get_note_log_msg(char* out)
{
    if (out)
        out[0] = '\0';
}
void CSynthCore::clear_note_log_msg() {}
std::string CSynthCore::get_note_exclude_str(int) { return std::string(); }
void CSynthCore::set_note_exclude_str(int, const std::string&) {}
void CSynthCore::set_note_exclusion(int, int, float) {}
