/*
 * Translates between controller numbers and their texts in both directions. Two constant tables
 * fill the global maps, one with short names and one with menu texts; midi2string and
 * typed_controller both use the short names and share one test for reserved numbers.
 */
#include "gui/ControllerNames.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

struct CNamedController
{
    int cc;
    const char* text;
};

// The short names of the controller boxes, in ascending controller number.
const CNamedController kShortNames[] = {
    {-1, "off"},   {1, "mod"},    {2, "brth"},   {4, "foot"},   {7, "vol"},    {8, "bal"},    {11, "expr"},
    {64, "sus"},   {65, "port"},  {66, "sos"},   {67, "soft"},  {68, "leg"},   {71, "timb"},  {72, "rel"},
    {73, "atck"},  {74, "brit"},  {84, "pctrl"}, {102, "prng"}, {103, "tilt"}, {104, "rtim"}, {105, "susn"},
    {106, "gain"}, {107, "trnt"}, {108, "prty"}, {109, "tuni"}, {110, "tuno"}, {128, "chpr"}, {129, "aftr"},
};

// The longer menu texts, in ascending controller number.
const CNamedController kMenuNames[] = {
    {-1, "off"},
    {1, "mod_wheel (1)"},
    {2, "breath (2)"},
    {4, "foot_swtch (4)"},
    {5, "port_time (5)"},
    {7, "volume (7)"},
    {8, "balance (8)"},
    {11, "expression (11)"},
    {64, "sustain pedal (64)"},
    {65, "portamento (65)"},
    {66, "sostenuto (66)"},
    {67, "soft pedal (67)"},
    {68, "legato (68)"},
    {71, "timbre (71)"},
    {72, "release_time (72)"},
    {73, "attack_time (73)"},
    {74, "brightness (74)"},
    {84, "port_ctrl ()"},
    {102, "pitch_wheel_range (102)"},
    {103, "harmonic_tilt (103)"},
    {104, "release_trim (104)"},
    {105, "susnoise_trim (105)"},
    {106, "gain (106)"},
    {107, "transient_noise_trim (107)"},
    {108, "harmonic_parity (108)"},
    {109, "tune_instrument (109)"},
    {110, "tune_orchestra (110)"},
    {111, "release_noise_level (111)"},
    {128, "channel_pressure"},
    {129, "after_touch"},
};

// The table length is deduced, so a new entry needs no count; a repeated text would overwrite the
// earlier number.
template <class Map, size_t N>
void fill_by_text(Map& map, const CNamedController (&names)[N])
{
    for (const CNamedController& n : names)
        map[n.text] = n.cc;
}

}  // namespace

// The value -1 passes because it stands for "off", and 128 and 129 pass as the two pressure
// entries.
bool is_reserved_controller(int cc)
{
    return cc < -1 || cc > 131 || cc == 0 || cc == 10 || cc == 32 || (cc >= 121 && cc <= 127) || cc == 130 ||
           cc == 131;
}

CMidiStringText::CMidiStringText()
{
    fill_by_text(*this, kShortNames);
}

CMidiStringMenu::CMidiStringMenu()
{
    fill_by_text(*this, kMenuNames);
}

// Searches by value, which is unambiguous because each number occurs once in the short table. A
// number without a short name is written in digits: 5 gives "5".
std::string CMidiStringText::midi2string(int cc)
{
    if (is_reserved_controller(cc))
        return "OFF";
    for (const auto& entry : _midi_string_text)
        if (entry.second == cc)
            return entry.first;
    char text[16];
    std::snprintf(text, sizeof text, "%d", cc);
    return text;
}

// A leading number wins over the names and whatever follows it is ignored: "74 x" gives 74, while
// "10" is reserved and gives kNoController. Text without a leading number is looked up as a short
// name, so "sus" gives 64.
int typed_controller(const std::string& text)
{
    long v = 0;
    char* end = nullptr;
    const char* start = text.c_str();
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    v = std::strtol(start, &end, 10);
    if (end != start) {
        // The range is checked while the value is still a long, before the cast to int could
        // change it.
        if (errno == ERANGE || v < -1 || v > 131)
            return kNoController;
        const int cc = static_cast<int>(v);
        return is_reserved_controller(cc) ? kNoController : cc;
    }
    auto it = _midi_string_text.find(text);
    return it != _midi_string_text.end() ? it->second : kNoController;
}

// Filled during static initialisation, so initialisers of globals in other source files must not
// rely on these maps.
const CMidiStringText _midi_string_text;
const CMidiStringMenu _midi_string_menu;
