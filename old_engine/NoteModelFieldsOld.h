#pragma once

#include <cstdint>

// The fields that the old engine's phrase logic and voices keep in every note-on record,
// besides the ones every note-on carries. A fresh record holds them at their empty values.
//
// The old engine reads these record fields under its own meaning:
//   length_open       - held: 1 while the key is down
//   length            - duration: samples from note-on to note-off, valid once not held
//   playing_mode_ix   - mode_ix
//   open_for_connect  - open: a later note may still take this note as partner
//   transition_kind   - conn_kind (0 to 4)
//   gap_after_prev    - gap
//   player_pos        - chain_pos
//   active_players    - chain_count (on the chain head)
//   next              - next_player
//   partner_kind      - legato
//   next_note         - successor
//   transition_state  - handover_state
//   old_desc_ix       - note_desc_ix
//   desc_dists        - cand_costs (on the chain head)
//   desc_slots        - desc_cands (on the chain head)
//   voice_msg_type    - msg_type: 1 attack, 2 splice, 3 release, 0 none
//   note_state        - state: 0 new, 1 voice attached, 2 done
struct CNoteModelFieldsOld
{
    // Set when the note forms a chord with or overlaps an earlier note.
    uint8_t has_company = 0;
    // Set when the note slurs from its partner while the channel does not delay.
    uint8_t live_overlap = 0;
    // Frame of the note descriptor at which a transition starts.
    int32_t start_frame = 0;
    // Samples before the voice takes its request.
    int32_t start_delay = 0;
    // Frames of the section's time spread (a 16-bit value).
    int32_t spread_frames = 0;
    // On the chain head: voices the note holds.
    uint8_t voice_count = 0;
    // On the chain head: the note's time spread in samples; negative until computed.
    float spread_samples = -1.0f;
    // Level offset in dB from the section's expression spread.
    int8_t level_offset = 0;
    // Samples the note has sounded, counted by its voice.
    int32_t sounding = 0;
    // The voice passed its glide point and its transient point.
    uint8_t onset_reached = 0;
    uint8_t transient_reached = 0;
    // The event belongs to its voice and is freed with it.
    uint8_t voice_owned = 0;
    // Level envelope of the note in dB and its per-frame step.
    float env_db = 0.0f;
    float env_step_db = 0.0f;
    // On the chain head: bit p set once player p's voice reached its onset. The channel
    // schedules a note that continues this one ahead once its players' bits are all set.
    uint32_t reached_mask = 0;
};
