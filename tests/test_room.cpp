/*
 * Checks how the players of a program are placed in a virtual room and turned into delay and gain
 * taps for two ears, and how a new sample rate reaches those taps and other counts. The room tests
 * store a placement in a program's parameters, run update_players and read the players, or change
 * the room through enforce_room_constraints. Room size, ears and ratio flags are static and
 * outlive an engine, so the fixture puts them back. The last tests pin the window tables and
 * compare the inverse transform with a direct sum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/RoomTaps.h"
#include "engine/SynthCore.h"
#include "programs/PlayerPlacement.h"

namespace {
// The differences come to 4 through 9, the slots of params that section() fills. The run from kX
// to kMode has no gaps, and the loop that later copies a placement into a fresh program depends on
// that.
constexpr int kX = 51 - 47, kY = 52 - 47, kSx = 53 - 47, kSy = 54 - 47, kN = 55 - 47, kMode = 56 - 47;

CRefcntPtr<CInstrProgram> section(float X, float Y, float sx, float sy, int n, int mode)
{
    CRefcntPtr<CInstrProgram> p = CInstrProgram::get();
    p->params[kX] = X;
    p->params[kY] = Y;
    p->params[kSx] = sx;
    p->params[kSy] = sy;
    p->params[kN] = static_cast<float>(n);
    p->params[kMode] = static_cast<float>(mode);
    return p;
}

// Here n must be the count after clamping and at least 1: with 0 the nearest delay would stay at
// INT32_MAX and fail. Delays are relative to the earliest first tap, so one of those has to be
// exactly 0. A player with num_dests 0, as in mode 4, still has slot 0 checked.
void expect_sane_taps(const CInstrProgram& p, int n, const char* what)
{
    int32_t nearest = INT32_MAX;
    for (int k = 0; k < n; ++k) {
        const CPlayer& pl = p.players[k];
        EXPECT_EQ(pl.taps_ready, 1) << what;
        unsigned taps = pl.num_dests == 0 ? 1 : pl.num_dests;
        for (unsigned i = 0; i < taps; ++i) {
            for (int32_t d : {pl.delay_l[i], pl.delay_r[i]}) {
                EXPECT_EQ(d % 4, 0) << what;
                EXPECT_GE(d, 0) << what;
            }
            EXPECT_TRUE(std::isfinite(pl.gain_l[i]) && std::isfinite(pl.gain_r[i])) << what;
        }
        nearest = std::min({nearest, pl.delay_l[0], pl.delay_r[0]});
    }
    EXPECT_EQ(nearest, 0) << what;
    EXPECT_TRUE(std::isfinite(p.players_gain)) << what;
}
}  // namespace

class Room : public testing::Test
{
protected:
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    // The mirrored ear positions are worked out from the room size and the ears, so
    // update_virtual_dests has to follow the reset.
    void TearDown() override
    {
        CSynthCore::_golden_ratio = true;
        CSynthCore::_constrain_ratio = false;
        CReverb::set_room_defaults();
        CReverb::update_virtual_dests();
    }
};

TEST_F(Room, SinglePlayerInFrontOfTheListener)
{
    CRefcntPtr<CInstrProgram> p = section(0, 7, 0, 0, 1, 0);
    update_players(core->reverb, p, 44100.0f);
    const CPlayer& pl = p->players[0];
    EXPECT_EQ(pl.num_dests, 1u);
    EXPECT_EQ(pl.delay_l[0], 0);
    EXPECT_EQ(pl.delay_r[0], 0);
    const float expected = std::pow(10.0f, -1.0f / 20.0f);
    EXPECT_NEAR(pl.gain_l[0], expected, 1e-6);
    EXPECT_NEAR(pl.gain_r[0], expected, 1e-6);
    EXPECT_NEAR(p->players_gain, expected, 1e-6);

    // Two walls: the far side wall of each ear is behind the head (about 8 dB less),
    // the near one is not.
    CRefcntPtr<CInstrProgram> q = section(0, 7, 0, 0, 1, 1);
    update_players(core->reverb, q, 44100.0f);
    const CPlayer& w = q->players[0];
    ASSERT_EQ(w.num_dests, 3u);
    // Slot 1 is the reflection from the left wall and slot 2 the one from the right. A drop of 8
    // dB is a factor of about 0.4, so one half is a loose bound.
    EXPECT_LT(w.gain_l[2], 0.5f * w.gain_r[2]);
    EXPECT_LT(w.gain_r[1], 0.5f * w.gain_l[1]);
    // Mirrored in the right wall of the default room, which is 20 wide, the left ear lands at x =
    // 20.095 and the right one at 19.905, so the left ear has the longer path.
    EXPECT_GT(w.delay_l[2], w.delay_r[2]);
}

TEST_F(Room, SectionLayouts)
{
    struct Case
    {
        float X, sx;
        int n;
        std::vector<float> xs;
    };
    // The default room spans x from -10 to 10, and sx is the full width around X. In the second
    // case the ends are 13 and 17: the left end is held against -10 and stays 13, the right one is
    // cut to 10, and player 0 takes 10 as the end nearer the centre. In the third, three gaps
    // share a width of 8, so the step is 2.667.
    const Case cases[] = {
        {15, 0, 1, {15}},                                // a single player is not clipped
        {15, 4, 2, {10, 13}},                            // each end clipped on its own side
        {0, 8, 4, {-4, -1.3333333f, 1.3333333f, 4}},     // a tie starts from the left end
        {5, 4, 4, {3, 4.3333333f, 5.6666667f, 7}},       // from the end nearer the centre
        {0, 99, 2, {-10, 10}},                           // wider than the room: wall to wall
    };
    for (const Case& c : cases) {
        CRefcntPtr<CInstrProgram> p = section(c.X, 7, c.sx, 0, c.n, 1);
        update_players(core->reverb, p, 44100.0f);
        for (int k = 0; k < c.n; ++k) {
            EXPECT_NEAR(p->players[k].pos.x, c.xs[k], 1e-4) << c.X << " " << c.sx << " " << k;
            EXPECT_EQ(p->players[k].pos.y, 7.0f);
        }
    }
}

TEST_F(Room, EveryCountInEveryMode)
{
    // Indexed by mode. The 3 for mode 3 comes from the value preset on the players below; the
    // other modes have to replace that preset.
    const unsigned dests[5] = {1, 3, 6, 3, 0};
    for (int mode = 0; mode <= 4; ++mode) {
        for (int n = 1; n <= 16; ++n) {
            CRefcntPtr<CInstrProgram> p = section(2, 9, 12, 6, n, mode);
            for (CPlayer& pl : p->players)
                pl.num_dests = 3;  // mode 3 keeps what the players had
            update_players(core->reverb, p, 48000.0f);
            std::string what = "mode " + std::to_string(mode) + " players " + std::to_string(n);
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(p->players[k].loc_mode, mode) << what;
                EXPECT_EQ(p->players[k].num_dests, dests[mode]) << what;
            }
            expect_sane_taps(*p, n, what.c_str());
            if (mode == 4) {
                EXPECT_EQ(p->players[0].gain_l[0], 1.0f);
                EXPECT_EQ(p->players[0].delay_r[0], 0);
            }
            if (n >= 2) {
                // Evenly spaced on one line.
                float step = p->players[1].pos.x - p->players[0].pos.x;
                for (int k = 2; k < n; ++k)
                    EXPECT_NEAR(p->players[k].pos.x - p->players[k - 1].pos.x, step, 1e-4) << what;
            }
        }
    }
}

TEST_F(Room, RoomChangesKeepRatiosAndLimits)
{
    struct Case
    {
        bool golden, constrain;
        CSynthCore::ERoomChange change;
        float value;
        float W, L, H;
    };
    // With the golden ratio the changed side leads: width 50 gives length 50 * 1.618 and height 50
    // * 0.618. Width 70 would need a length of 113.3, so length stops at 99 and width falls back
    // to 99 / 1.618 = 61.2. When height leads, width is the longest side, 30 * 2.618. The
    // constrained case doubles the default room of 20 by 32.36 by 12.36; the free one just caps
    // the length.
    const Case cases[] = {
        {true, false, CSynthCore::kRoomWidth, 50, 50, 80.9017f, 30.9017f},
        {true, false, CSynthCore::kRoomWidth, 70, 61.18537f, 99, 37.81464f},
        {true, false, CSynthCore::kRoomHeight, 30, 78.541f, 48.541f, 30},
        {false, true, CSynthCore::kRoomWidth, 40, 40, 64.72136f, 24.721362f},
        {false, false, CSynthCore::kRoomLength, 120, 20, 99, 12.360681f},
    };
    for (const Case& c : cases) {
        CReverb::set_room_defaults();
        CSynthCore::_golden_ratio = c.golden;
        CSynthCore::_constrain_ratio = c.constrain;
        core->enforce_room_constraints(c.change, c.value);
        EXPECT_NEAR(CReverb::_room_size.x, c.W, 2e-3) << c.value;
        EXPECT_NEAR(CReverb::_room_size.y, c.L, 2e-3) << c.value;
        EXPECT_NEAR(CReverb::_room_size.z, c.H, 2e-3) << c.value;
        EXPECT_EQ(CReverb::_L_virtual_dests[2].x, CReverb::_room_size.x - CReverb::_L_ear.x);
    }
}

TEST_F(Room, ListenerAndSectionsStayInsideTheRoom)
{
    CReverb::_L_ear = {30.0f - 0.095f, 50.0f, 0.0f};
    CReverb::_R_ear = {30.0f + 0.095f, 50.0f, 0.0f};
    // The centre of the head, not the single ear, is held to the wall at x = 10. The ears keep
    // their spacing, so the right one ends at 10.095.
    core->enforce_room_constraints(CSynthCore::kListenerMoved, 0);
    EXPECT_NEAR(CReverb::_L_ear.x, 10.0f - 0.095f, 1e-5);
    EXPECT_NEAR(CReverb::_R_ear.x, 10.0f + 0.095f, 1e-5);
    EXPECT_NEAR(CReverb::_L_ear.y, 32.36068f, 1e-4);

    // A section wider than the room at its place has its spread cut.
    CRefcntPtr<CInstrProgram> p = section(6, 7, 30, 0, 4, 1);
    CChannelNew& ch = core->channels[2]->chan_new;
    ch.program = p;
    core->midi_enable_pair[0] = 1;  // write into the program the channel plays
    core->enforce_room_constraints(CSynthCore::kListenerMoved, 0);
    // The centre x = 6 is 4 away from the right wall, so the widest spread that fits is 2 * 4 = 8.
    EXPECT_NEAR(p->params[kSx], 8.0f, 1e-5);
    EXPECT_EQ(p->smooth_countdown, 50);
    EXPECT_EQ(p->players[3].taps_ready, 1);
    ch.program.release();
}

TEST_F(Room, OutsideValuesNeverBreakTheGeometry)
{
    // Not-a-number and zero room sizes.
    core->enforce_room_constraints(CSynthCore::kRoomWidth, std::nanf(""));
    // Written straight into the static, past the handling a room change gets, so the next call has
    // to repair it. The >= comparisons below are false for not-a-number, so they catch a value
    // left that way.
    CReverb::_room_size = {0.0f, std::nanf(""), -5.0f};
    core->enforce_room_constraints(CSynthCore::kListenerMoved, 0);
    EXPECT_TRUE(CReverb::_room_size.x >= 1 && CReverb::_room_size.y >= 1 && CReverb::_room_size.z >= 1);

    // A player standing exactly on an ear, a count outside 1..16, positions that are
    // not numbers.
    CRefcntPtr<CInstrProgram> p = section(-0.095f, 10.786893f, 0, 0, 1, 2);
    update_players(core->reverb, p, 44100.0f);
    expect_sane_taps(*p, 1, "on the ear");
    for (float n : {0.0f, -3.0f, 40.0f, std::nanf("")}) {
        CRefcntPtr<CInstrProgram> q = section(std::nanf(""), 7, 4, 4, 1, 1);
        // Set after section() because its int argument cannot carry not-a-number.
        q->params[kN] = n;
        update_players(core->reverb, q, 44100.0f);
        int laid_out = n == 40.0f ? 16 : 1;
        expect_sane_taps(*q, laid_out, "count");
    }
}

TEST(SampleRates, EachRateItsHopAndCounts)
{
    struct Case
    {
        double rate;
        int hop;
        int gap_max, chord, old_gap;
    };
    // gap_max is a tenth of a second and chord a fortieth, cut to whole samples: 11025 gives 1102
    // and 275. old_gap lies just below 0.06 s, 2879 at 48000 rather than 2880, so it depends on
    // how that product is rounded. The hops last about 11.6 ms; 512 / 44100 s at 48000 is 557.3
    // samples, and the nearest multiple of 4 is 556.
    const Case cases[] = {
        {11025, 128, 1102, 275, 661},      {22050, 256, 2205, 551, 1322},   {44100, 512, 4410, 1102, 2645},
        {48000, 556, 4800, 1200, 2879},    {88200, 1024, 8820, 2205, 5291}, {96000, 1116, 9600, 2400, 5759},
        {176400, 2048, 17640, 4410, 10583}, {192000, 2228, 19200, 4800, 11519},
    };
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    for (const Case& c : cases) {
        ASSERT_TRUE(core->set_fs(c.rate)) << c.rate;
        EXPECT_EQ(core->get_fs(), c.rate);
        EXPECT_EQ(core->adv, c.hop);
        EXPECT_EQ(core->reverb.adv, c.hop);
        CChannel& ch = *core->channels[5];
        EXPECT_EQ(ch.chan_new.adv, c.hop);
        EXPECT_EQ(ch.chan_new.connect_gap_max, c.gap_max) << c.rate;
        EXPECT_EQ(ch.chan_new.chord_window, static_cast<uint32_t>(c.chord)) << c.rate;
        EXPECT_EQ(ch.chan_new.delay_samples, static_cast<int32_t>(c.rate));
        EXPECT_EQ(ch.chan_old.connect_gap, c.old_gap) << c.rate;
        EXPECT_EQ(ch.chan_old.handover_frames, 8) << c.rate;
        EXPECT_EQ(ch.midi_activity_reload, static_cast<int32_t>(c.rate / 4));
        EXPECT_EQ(core->tick_countdown, 0u);
    }
    ASSERT_TRUE(core->set_fs(48000));
    core->reverb.ring_l[100] = 1.0f;
    // 44100.5 rules out rounding to a supported neighbour, and 32000 is an ordinary rate that the
    // table above does not have.
    for (double bad : {44100.5, 32000.0, 0.0, -48000.0, 1e12, std::nan("")}) {
        EXPECT_FALSE(core->set_fs(bad)) << bad;
        EXPECT_EQ(core->get_fs(), 48000.0);
        EXPECT_EQ(core->adv, 556);
        EXPECT_EQ(core->channels[0]->chan_new.connect_gap_max, 4800);
        EXPECT_EQ(core->reverb.ring_l[100], 1.0f);  // a refused rate clears nothing
    }
    EXPECT_TRUE(core->set_fs(48000));  // the same rate again still clears the rings
    EXPECT_EQ(core->reverb.ring_l[100], 0.0f);
}

// A rate change lays out the players of every program for the new rate, not only of
// the programs the channels play: one chosen afterwards plays its reflections at the
// same times in seconds at every rate.
TEST(SampleRates, EveryProgramsTapsFollowTheRate)
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    ASSERT_GT(core->program_list.size(), 5u);
    // A private copy that channel 3 took of a program it no longer plays.
    CRefcntPtr<CInstrProgram> kept = section(3, 9, 6, 2, 4, 2);
    // Laid out for 44100 while the first rate tried is 96000, so stale delays would show if set_fs
    // passed this program over.
    update_players(core->reverb, kept, 44100.0f);
    core->channels[3]->chan_new.private_programs.push_back(kept);
    for (double rate : {96000.0, 48000.0, 44100.0}) {
        ASSERT_TRUE(core->set_fs(rate));
        std::vector<CRefcntPtr<CInstrProgram>> programs(core->program_list.begin(), core->program_list.end());
        programs.push_back(kept);
        for (const CRefcntPtr<CInstrProgram>& p : programs) {
            // The same placement laid out afresh at this rate.
            CRefcntPtr<CInstrProgram> fresh = CInstrProgram::get();
            for (int i = kX; i <= kMode; ++i)
                fresh->params[i] = p->params[i];
            for (int k = 0; k < CInstrProgram::kNumPlayers; ++k)
                fresh->players[k].num_dests = p->players[k].num_dests;  // mode 3 keeps them
            update_players(core->reverb, fresh, static_cast<float>(rate));
            const int n = std::max(1, std::min(static_cast<int>(p->params[kN]), CInstrProgram::kNumPlayers));
            for (int k = 0; k < n; ++k)
                for (unsigned i = 0; i < fresh->players[k].num_dests; ++i) {
                    EXPECT_EQ(p->players[k].delay_l[i], fresh->players[k].delay_l[i]) << p->name << " " << rate;
                    EXPECT_EQ(p->players[k].delay_r[i], fresh->players[k].delay_r[i]) << p->name << " " << rate;
                }
        }
    }
    core->channels[3]->chan_new.private_programs.clear();
}

TEST(SampleRates, CrossFadeWindows)
{
    // The entries fit 32767 * sin^2(pi * i / 256): index 1 gives 4.93, stored as 5, and index 255
    // mirrors it. The peak lies one hop, 128 entries, from the start.
    const int16_t* w = CSynthCore::_sin_win_11025.table;
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 5);
    EXPECT_EQ(w[64], 16383);  // an exact half rounds down
    EXPECT_EQ(w[128], 32767);
    EXPECT_EQ(w[255], 5);
    const CSinWin* all[] = {&CSynthCore::_sin_win_11025, &CSynthCore::_sin_win_22050, &CSynthCore::_sin_win_44100,
                            &CSynthCore::_sin_win_48000, &CSynthCore::_sin_win_88200, &CSynthCore::_sin_win_96000,
                            &CSynthCore::_sin_win_176400, &CSynthCore::_sin_win_192000};
    for (const CSinWin* s : all) {
        EXPECT_EQ(s->table[0], 0);
        EXPECT_EQ(s->table[s->adv], 32767);
    }
}

TEST(SynthesisWindows, BuiltOnceWithWindowsAndPlans)
{
    const std::vector<CSynthWin*>& wins = CSynthCore::_synthwins.wins;
    ASSERT_EQ(wins.size(), 4u);
    int32_t n = 128;
    for (const CSynthWin* w : wins) {
        EXPECT_EQ(w->n, n);
        EXPECT_EQ(1 << w->log2_n, n);
        ASSERT_NE(w->plan, nullptr);
        EXPECT_EQ(w->syn_win[0], 0.0f);
        EXPECT_NEAR(w->syn_win[n / 2], 1.0f / 1024.0f, 1e-9);
        // The reciprocal of a window value of 0 would be infinite, so the entry has to be 0 here.
        EXPECT_EQ(w->inv_win[0], 0.0f);
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(std::isfinite(w->inv_win[i]) && std::isfinite(w->syn_win[i]));
        EXPECT_NEAR(w->inv_win[n / 2], 1.0f, 1e-6);
        n *= 2;
    }
}

TEST(SynthesisWindows, InPlaceInverseTransformMatchesAReferenceSum)
{
    for (const CSynthWin* w : CSynthCore::_synthwins.wins) {
        const int n = w->n;
        // The n / 2 + 1 complex bins take n + 2 floats, two more than the n real samples that
        // replace them. Memory from fftwf_malloc has the alignment FFTW's vector code wants and
        // must go back through fftwf_free.
        float* buf = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(n + 2)));
        std::vector<std::complex<double>> bins(n / 2 + 1);
        for (int k = 0; k <= n / 2; ++k) {
            double re = std::cos(0.37 * k) / (1 + k), im = k == 0 ? 0.0 : std::sin(1.3 * k) / (2 + k);
            bins[k] = {re, im};
            buf[2 * k] = static_cast<float>(re);
            buf[2 * k + 1] = static_cast<float>(im);
        }
        bins[n / 2] = 0.0;
        buf[n] = buf[n + 1] = 0.0f;  // the Nyquist bin is zero
        w->inverse_in_place(buf);
        for (int t = 0; t < n; ++t) {
            // The upper bins of a real signal are conjugates of the lower ones, so an inner bin
            // counts as twice its real part, while bin 0 counts once. Nothing is divided by n,
            // because FFTW's inverse transform is unnormalized.
            double ref = bins[0].real();
            for (int k = 1; k < n / 2; ++k)
                ref += 2.0 * (bins[k] * std::polar(1.0, 2.0 * M_PI * k * t / n)).real();
            ASSERT_NEAR(buf[t], ref, 1e-4) << n << " " << t;
        }
        fftwf_free(buf);
    }
}
