// Two instances in one process: what one instance saves depends on what was done in it
// and on what the instances share (the library's programs and the process-wide room,
// tuning and note exclusions), not on a state restored into the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "saved_state_helpers.h"

namespace {

using namespace saved_state;

void midi(CSynthCore& core, int status, int d1, int d2)
{
    signed char m[3] = {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)};
    core.process_event(m, 0, 0, nullptr);
}

void render(CSynthCore& core)
{
    std::vector<float> l(512), r(512);
    float* outs[2] = {l.data(), r.data()};
    core.process(outs, 512, 2, false, 0.0);
}

// Channel 1 plays the violin in the mode of the bank given.
void violin(CSynthCore& core, int bank)
{
    midi(core, 0xB0, 99, 0);
    midi(core, 0xB0, 98, 104);
    midi(core, 0xB0, 6, 0);
    midi(core, 0xB0, 38, 0);
    midi(core, 0xB0, 0, bank);
    midi(core, 0xB0, 32, 0);
    midi(core, 0xC0, 40, 0);
    render(core);
}

// The index of the library's program of a name, -1 when there is none.
int library_index(const CSynthCore& core, const std::string& name)
{
    for (size_t i = 0; i < core.program_list.size(); ++i)
        if (core.program_list[i] && core.program_list[i]->name == name)
            return static_cast<int>(i);
    return -1;
}

TEST(InstanceStates, RestoringOneInstanceChangesInAnotherOnlyTheModeTheLibraryRemembers)
{
    ProcessDefaults defaults;
    auto a = engine();
    auto b = engine();
    violin(*a, 0);  // arco
    violin(*b, 2);  // pizzicato
    const int arco = a->channels[0]->chan_new.playing_mode_ix;
    const int pizz = b->channels[0]->chan_new.playing_mode_ix;
    ASSERT_NE(arco, pizz);
    const std::string saved_a = chunk_of(*a);
    const std::string saved_b = chunk_of(*b);
    ASSERT_NE(saved_a, saved_b);

    // The session reopened: each instance's state back into it, in either order.
    for (CSynthCore* first : {a.get(), b.get()}) {
        CSynthCore* second = first == a.get() ? b.get() : a.get();
        restore(*first, first == a.get() ? saved_a : saved_b);
        restore(*second, second == a.get() ? saved_a : saved_b);
        EXPECT_EQ(a->channels[0]->chan_new.playing_mode_ix, arco);
        EXPECT_EQ(b->channels[0]->chan_new.playing_mode_ix, pizz);
        // The library's "violin" is one program of every instance, which remembers the
        // mode chosen last on any channel of any instance (a later choice of the program
        // starts there): the one value that a restore into another instance moves.
        const int ix = library_index(*b, "violin");
        ASSERT_GE(ix, 0);
        EXPECT_EQ(a->program_list[static_cast<size_t>(ix)].get(), b->program_list[static_cast<size_t>(ix)].get());
        EXPECT_EQ(b->program_list[static_cast<size_t>(ix)]->params[CInstrProgram::kPlayingModeIndex],
                  static_cast<float>(second == a.get() ? arco : pizz));
        // Everything else each instance saves is its own: with the mode chosen last
        // as when it saved (pizzicato, in b), both save what they saved.
        violin(*b, 2);
        EXPECT_EQ(chunk_of(*a), saved_a);
        EXPECT_EQ(chunk_of(*b), saved_b);
    }
}

}  // namespace
