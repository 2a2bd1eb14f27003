// Controllers that a VST3 host delivers in parameter order go back into protocol order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/MidiProtocolOrder.h"

namespace {

struct OrderCase
{
    const char* label;
    std::vector<CMidiSlot> in;
    std::vector<CMidiSlot> expect;
};

// The channel goes into the low four bits of the status byte, so it must be 0 to 15; channel 3
// gives 0xB3.
CMidiSlot cc(int pos, int ch, int number, int value)
{
    return {pos, {static_cast<uint8_t>(0xB0 | ch), static_cast<uint8_t>(number), static_cast<uint8_t>(value), 0}};
}
CMidiSlot pc(int pos, int ch, int program) { return {pos, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(program), 0, 0}}; }
CMidiSlot on(int pos, int ch, int note) { return {pos, {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(note), 100, 0}}; }

// Flattens the slots to one string, so that a mismatch prints both sequences in full; cc(0, 0, 99,
// 0) becomes "0:176/99/0 ". The fourth byte, 0 in each helper above, is left out.
std::string text(const std::vector<CMidiSlot>& v)
{
    std::string out;
    for (const CMidiSlot& s : v)
        out += std::to_string(s.position) + ":" + std::to_string(s.bytes[0]) + "/" + std::to_string(s.bytes[1]) + "/" +
               std::to_string(s.bytes[2]) + " ";
    return out;
}

TEST(MidiProtocolOrder, PutsEachPositionsSetUpIntoProtocolOrderAndLeavesTheRest)
{
    // Within one position and channel, the set-up messages trade only the slots they already hold:
    // number (99, 98 or 101, 100), data (6, 38), bank (0, 32), then program change. In the second
    // case slots 0, 2 and 4 hold controllers 6, 99 and 98 and end with 99, 98 and 6, while
    // controller 11 and the note stay in slots 1 and 3.
    const OrderCase cases[] = {
        {"NRPN, bank and program change at one position, in controller-number order",
         {cc(0, 0, 0, 8), cc(0, 0, 6, 0), cc(0, 0, 32, 0), cc(0, 0, 38, 0), cc(0, 0, 98, 104), cc(0, 0, 99, 0), pc(0, 0, 40),
          on(0, 0, 69)},
         {cc(0, 0, 99, 0), cc(0, 0, 98, 104), cc(0, 0, 6, 0), cc(0, 0, 38, 0), cc(0, 0, 0, 8), cc(0, 0, 32, 0), pc(0, 0, 40),
          on(0, 0, 69)}},
        {"other messages keep their places",
         {cc(4, 0, 6, 1), cc(4, 0, 11, 90), cc(4, 0, 99, 0), on(4, 0, 60), cc(4, 0, 98, 50)},
         {cc(4, 0, 99, 0), cc(4, 0, 11, 90), cc(4, 0, 98, 50), on(4, 0, 60), cc(4, 0, 6, 1)}},
        {"channels are ordered apart",
         {cc(0, 1, 6, 3), cc(0, 0, 38, 0), cc(0, 1, 99, 0), cc(0, 0, 99, 0)},
         {cc(0, 1, 99, 0), cc(0, 0, 99, 0), cc(0, 1, 6, 3), cc(0, 0, 38, 0)}},
        {"different positions are not mixed",
         {cc(0, 0, 6, 0), cc(8, 0, 99, 0), cc(8, 0, 98, 1)},
         {cc(0, 0, 6, 0), cc(8, 0, 99, 0), cc(8, 0, 98, 1)}},
        {"RPN numbers like NRPN numbers, program change after bank select",
         {pc(2, 3, 5), cc(2, 3, 32, 1), cc(2, 3, 6, 2), cc(2, 3, 100, 0), cc(2, 3, 101, 0)},
         {cc(2, 3, 101, 0), cc(2, 3, 100, 0), cc(2, 3, 6, 2), cc(2, 3, 32, 1), pc(2, 3, 5)}},
        {"already in order stays", {cc(0, 0, 99, 0), cc(0, 0, 98, 0), cc(0, 0, 6, 0)}, {cc(0, 0, 99, 0), cc(0, 0, 98, 0), cc(0, 0, 6, 0)}},
        {"empty", {}, {}},
    };
    for (const OrderCase& c : cases) {
        std::vector<CMidiSlot> v = c.in;
        // Reorders the copy in place; the empty case passes a length of 0, where data() may be
        // null.
        put_midi_in_protocol_order(v.data(), v.size());
        EXPECT_EQ(text(v), text(c.expect)) << c.label;
    }
}

}  // namespace
