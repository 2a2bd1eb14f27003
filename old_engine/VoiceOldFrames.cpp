// The old voice's frame state machine: requests, note set-up, release and the playback
// of the recorded frames.
#include "old_engine/VoiceOld.h"

void CVoiceOld::process(int, unsigned) {}
void CVoiceOld::release_harms_update() {}
bool CVoiceOld::is_note_desc_long_enough() { return false; }
void CVoiceOld::do_splice() {}
