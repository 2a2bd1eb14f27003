// The old voice's per-frame pitch, band amplitudes and breath-noise amplitude.
#include "old_engine/VoiceOld.h"

void CVoiceOld::pitch_update() {}
void CVoiceOld::note_body_harms_update() {}
void CVoiceOld::note_body_noise_update() {}
