/*
 * Checks the ring buffer queue where its slots matter: growing when full, erasing at different
 * places, and wrapping from the last slot to slot 0. Elements run from head up to, but not
 * including, tail, and the queue doubles once a push makes the two meet, so equal positions can
 * only mean empty. Small cases check exact slots, and a long random run compares the whole
 * contents with a std::deque.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "engine/TalQueue.h"

namespace {
using Queue = CTalQueue<intptr_t>;

std::vector<intptr_t> contents(Queue& q)
{
    std::vector<intptr_t> out;
    for (auto it = q.begin(); it != q.end(); ++it)
        out.push_back(*it);
    return out;
}

// A ring of capacity 4 whose elements 1, 2, 3 sit in slots 2, 3 and 0.
Queue wrapped_ring()
{
    // The two values pushed and popped bring head and tail to slot 2, so the next three pushes run
    // past the end and leave tail at slot 1.
    Queue q(4);
    q.push_back(100);
    q.push_back(101);
    q.pop_front();
    q.pop_front();
    q.push_back(1);
    q.push_back(2);
    q.push_back(3);
    return q;
}
}  // namespace

TEST(TalQueue, FullRingDoublesKeepingOrder)
{
    Queue q = wrapped_ring();
    ASSERT_EQ(q.head, 2u);
    ASSERT_EQ(q.tail, 1u);
    ASSERT_EQ(q.size(), 3u);
    // A fourth element brings tail from 1 to 2, where head is, so the ring doubles. The wrapped
    // elements move behind slot 3, to slots 4 and 5, to keep the order unbroken.
    q.push_back(4);
    EXPECT_EQ(q.capacity, 8u);
    EXPECT_EQ(q.items[2], 1);
    EXPECT_EQ(q.items[3], 2);
    EXPECT_EQ(q.items[4], 3);  // moved from slot 0
    EXPECT_EQ(q.items[5], 4);
    EXPECT_EQ(q.tail, 6u);
    EXPECT_EQ(contents(q), (std::vector<intptr_t>{1, 2, 3, 4}));
}

TEST(TalQueue, UnwrappedFullRingDoublesWithoutMoving)
{
    Queue q(4);
    q.push_back(1);
    q.push_back(2);
    q.push_back(3);
    q.push_back(4);
    EXPECT_EQ(q.capacity, 8u);
    // With head at 0 no element lies wrapped in front of it, so only tail differs: 4 instead of a
    // wrap to 0.
    EXPECT_EQ(q.head, 0u);
    EXPECT_EQ(q.tail, 4u);
    EXPECT_EQ(contents(q), (std::vector<intptr_t>{1, 2, 3, 4}));
}

TEST(TalQueue, EraseCases)
{
    struct Case
    {
        const char* what;
        uint32_t slot;  // slot to erase in the wrapped ring (1, 2, 3 in slots 2, 3, 0)
        std::vector<intptr_t> left;
        intptr_t next;  // element at the returned position, -1 when it is the tail
    };
    const Case cases[] = {
        {"head", 2, {2, 3}, 2},
        {"before the wrap", 3, {1, 3}, 3},
        {"in the wrapped part (last)", 0, {1, 2}, -1},
    };
    for (const Case& c : cases) {
        Queue q = wrapped_ring();
        auto next = q.erase(Queue::iterator{c.slot, &q});
        EXPECT_EQ(contents(q), c.left) << c.what;
        if (c.next < 0)
            EXPECT_TRUE(next == q.end()) << c.what;
        else
            EXPECT_EQ(*next, c.next) << c.what;
    }

    // Head in the last slot: erasing it wraps head to slot 0.
    Queue w(4);
    for (intptr_t v = 1; v <= 3; ++v)
        w.push_back(v);
    w.pop_front();
    w.pop_front();
    w.pop_front();
    w.push_back(7);
    w.push_back(8);  // 7 in slot 3, 8 in slot 0
    ASSERT_EQ(w.head, 3u);
    auto after = w.erase(w.begin());
    EXPECT_EQ(w.head, 0u);
    EXPECT_EQ(*after, 8);
    EXPECT_EQ(contents(w), (std::vector<intptr_t>{8}));

    Queue q(8);
    for (intptr_t v = 1; v <= 4; ++v)
        q.push_back(v);
    auto it = q.erase(q.begin());  // erasing at head only advances head
    EXPECT_EQ(q.head, 1u);
    EXPECT_EQ(*it, 2);
    // The value 4 is still in slot 3, as the erase at head moved no element.
    it = q.erase(Queue::iterator{3, &q});  // the last element
    EXPECT_TRUE(it == q.end());
    EXPECT_EQ(contents(q), (std::vector<intptr_t>{2, 3}));
}

TEST(TalQueue, AgreesWithADequeUnderRandomUse)
{
    std::mt19937 rng(1234);
    Queue q(2);
    std::deque<intptr_t> model;
    intptr_t next_value = 1;
    for (int step = 0; step < 20000; ++step) {
        int op = rng() % 10;
        // Half the draws push, two in ten pop and three in ten erase; an empty queue gets a push
        // instead.
        if (op < 5 || model.empty()) {
            q.push_back(next_value);
            model.push_back(next_value++);
        } else if (op < 7) {
            EXPECT_EQ(q.pop_front(), model.front());
            model.pop_front();
        } else {
            uint32_t k = rng() % model.size();
            // k counts from head, so its slot is found by stepping with next_slot, which follows
            // the wrap.
            uint32_t slot = q.head;
            for (uint32_t i = 0; i < k; ++i)
                slot = q.next_slot(slot);
            auto it = q.erase(Queue::iterator{slot, &q});
            model.erase(model.begin() + k);
            // After the erase, the model's element k is the successor of the erased one, if there
            // was any.
            if (k < model.size())
                ASSERT_EQ(*it, model[k]);
            else
                ASSERT_TRUE(it == q.end());
        }
        ASSERT_EQ(q.size(), model.size());
        ASSERT_LT(q.size(), q.capacity);
        ASSERT_EQ(contents(q), std::vector<intptr_t>(model.begin(), model.end())) << step;
    }
}
