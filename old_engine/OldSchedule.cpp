// Voice scheduling of the old engine: voices for the players of a connected note.
#include "old_engine/ChannelOld.h"
#include "old_engine/VoiceOld.h"

bool CChannelOld::attack_voice_setup(CNoteOnEventOld* e, int32_t, int32_t) { return attack_note_on_voice(e); }
void CChannelOld::randomize_velocity(CNoteOnEventOld*) {}
void CChannelOld::randomize_mod(CNoteOnEventOld*) {}
bool CChannelOld::attack_note_on_voice(CNoteOnEventOld*) { return false; }
int32_t CChannelOld::free_overlap_players(CNoteOnEventOld*, CNoteOnEventOld*, uint32_t, uint32_t, uint32_t,
                                          CNoteOnEventOld**)
{
    return 0;
}
void CChannelOld::release_voices(CVoiceOld*) {}
