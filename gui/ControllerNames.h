#pragma once

#include <map>
#include <string>

// Controller numbers as the engine's controller maps use them: 0-127 the MIDI
// controllers, 128 channel pressure, 129 polyphonic key pressure, 130 and 131 internal,
// -1 no controller.
constexpr int kNoController = -1;

// True for controller numbers the panel cannot assign: below -1, above 131, and 0, 10,
// 32, 121-127, 130, 131.
bool is_reserved_controller(int cc);

// Controller names keyed and ordered by their text.
class CMidiStringText : public std::map<std::string, int>
{
public:
    CMidiStringText();

    // The text a controller box shows for a controller number: "OFF" for a reserved
    // number, the short name when the number has one ("off" for -1), else the number.
    static std::string midi2string(int cc);
};

// The controller a user typed into a controller box: a decimal number at its start
// (blanks and a sign allowed) when the panel may assign it, else a short name of the
// table; anything else is no controller (-1).
int typed_controller(const std::string& text);

// The longer menu texts of the controllers (kept with the short names; nothing reads
// them yet).
class CMidiStringMenu : public std::map<std::string, int>
{
public:
    CMidiStringMenu();
};

// The process-wide tables, filled when the module loads.
extern const CMidiStringText _midi_string_text;
extern const CMidiStringMenu _midi_string_menu;
