#pragma once

#include <cstdint>
#include <string>

class CInstr;

// Damage that an instrument's structure shows once its file has been read: a note of
// its range that no note descriptor can sound, or a descriptor that points past what
// the file holds. Empty when there is none; otherwise why the instrument cannot play,
// as one short phrase. unread_bytes is what the file holds after the reader stopped.
// Data that is merely zero (silent frames, zero levels) is not looked at: such notes
// play, silently.
std::string instr_structure_fault(const CInstr& instr, uint64_t unread_bytes);

// Whether an instrument that was read whole has no note model of its own, so that its
// notes are not played (a new-format file of a family code without one).
bool instr_has_no_note_model(const CInstr& instr);
