// The sustained string families play a recording's own pitch as its pitch track holds
// it, period by period: its vibrato and intonation against the descriptor's pitch,
// within half a semitone; where the track has no value the note's own pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "instruments/InstrAltStrings.h"
#include "instruments/Pitch2Freq.h"
#include "string_rig.h"

namespace {

constexpr int kNote = 62;
constexpr int kFrames = 100;

// The recording's pitch at frame k: a vibrato of 0.2 semitones about the note, 0.1
// sharp, with a wild value at frame 70 (a track that strayed) and none past frame 90.
float track_at(int k)
{
    if (k == 70)
        return kNote + 3.0f;
    return kNote + 0.1f + 0.2f * std::sin(0.3f * static_cast<float>(k));
}

template <class Instr>
void fill(Instr& in)
{
    auto d = std::make_unique<CNoteDescNew>();
    d->first_frm = 0;
    d->last_frm = kFrames - 1;
    d->release_frm = -1;
    d->note = kNote;
    d->pitch = kNote;
    d->type = 2;
    d->f0 = pitch2freq.note_f0(kNote);
    for (int i = 0; i < 8; ++i)
        d->loop_points.push_back(10 + 10 * i);
    in.note_descs.push_back(std::move(d));
    for (int k = 0; k <= 90; ++k)
        in.pitch_track.push_back(track_at(k));
    in.frames.resize(kFrames);
}

// What the pitch should be at frame k: the note plus the track's deviation, at most
// half a semitone either way, and nothing where the track ends.
float expected(float frame)
{
    const int k = static_cast<int>(frame);
    if (k > 90)
        return kNote;
    return kNote + std::fmax(-0.5f, std::fmin(0.5f, track_at(k) - kNote));
}

template <class Instr>
void check_update_pitch()
{
    StringRig<Instr> rig(1, [](Instr& in) { fill(in); });
    CNoteOnEventNew* e = rig.note(0, kNote, 44100);
    CVoiceAltStrings* v = rig.voice_for(e);
    for (float frame : {0.0f, 12.5f, 33.0f, 70.0f, 95.0f}) {
        v->frm_pos_a = frame;
        rig.instr.update_pitch(v);
        EXPECT_NEAR(v->pitch, expected(frame), 1e-4) << "frame " << frame;
    }
}

}  // namespace

TEST(RecordedPitch, SulPonticelloAndHarmonicsFollowTheTrack)
{
    check_update_pitch<CInstrSulpont>();
    check_update_pitch<CInstrHarm>();
}

TEST(RecordedPitch, TremoloFollowsTheTrackStrokeByStroke)
{
    StringRig<CInstrTrem> rig(1, [](CInstrTrem& in) {
        fill(in);
        in.note_descs[0]->attributes = 0x2;  // the accented candidate a tremolo note needs
    });
    rig.mode.smoothed_params[12] = 0.0f;
    rig.mode.smoothed_params[13] = 0.0f;
    CNoteOnEventNew* e = rig.note(0, kNote, 44100);
    CVoiceAltStrings* v = rig.voice_on_attack(e);
    ASSERT_EQ(v->state, CInstrTrem::kStrokes);
    for (int step = 0; step < 40; ++step) {
        rig.instr.note_state_machine(v);
        EXPECT_NEAR(v->pitch, expected(v->frm_pos_a), 1e-4) << "step " << step << " frame " << v->frm_pos_a;
    }
}
