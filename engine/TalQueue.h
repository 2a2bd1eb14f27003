#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A ring of pointers over a growable array. The elements sit in the slots head,
// head + 1, ... (wrapping at capacity) up to but not including tail; one slot always
// stays empty, so the ring holds at most capacity - 1 elements and doubles, keeping
// the order, when it is full. No lock: it belongs to one channel.
template <typename T>
class CTalQueue
{
public:
    struct iterator
    {
        uint32_t index;
        CTalQueue* queue;

        T& operator*() const { return queue->items[index]; }
        bool operator==(const iterator& o) const { return index == o.index && queue == o.queue; }
        bool operator!=(const iterator& o) const { return !(*this == o); }
        iterator& operator++()
        {
            index = queue->next_slot(index);
            return *this;
        }
    };

    explicit CTalQueue(uint32_t n) : items(n < 2 ? 2 : n, T()), capacity(n < 2 ? 2 : n), head(0), tail(0) {}

    uint32_t size() const { return tail >= head ? tail - head : tail + capacity - head; }
    bool empty() const { return head == tail; }
    uint32_t next_slot(uint32_t slot) const { return slot + 1 == capacity ? 0 : slot + 1; }

    iterator begin() { return iterator{head, this}; }
    iterator end() { return iterator{tail, this}; }

    // The element at a distance from the first one (below size()). The distance of an
    // element stays the same when push_back grows the ring; a slot index does not.
    T& at_offset(uint32_t offset) { return items[(head + offset) % capacity]; }

    T& front() { return items[head]; }
    T& back() { return items[tail == 0 ? capacity - 1 : tail - 1]; }

    // Takes the first element off the ring (the ring must not be empty).
    T pop_front()
    {
        T element = items[head];
        items[head] = T();
        head = next_slot(head);
        return element;
    }

    void clear()
    {
        head = 0;
        tail = 0;
    }

    // True when the next push_back grows the ring (block processing checks this first:
    // a growth takes the heap).
    bool full() const { return size() >= capacity - 1; }

    bool push_back(const T& element)
    {
        if (size() >= capacity - 1) {
            uint32_t old_capacity = capacity;
            items.resize(2 * static_cast<size_t>(old_capacity), T());
            if (tail <= head) {
                for (uint32_t i = 0; i < tail; ++i) {
                    items[old_capacity + i] = items[i];
                    items[i] = T();
                }
                tail += old_capacity;
            }
            capacity = 2 * old_capacity;
        }
        items[tail] = element;
        tail = next_slot(tail);
        return true;
    }

    iterator erase(const iterator& position)
    {
        uint32_t p = position.index;
        if (tail >= head) {
            for (uint32_t s = p; s > head; --s)
                items[s] = items[s - 1];
            items[head] = T();
            ++head;
            return iterator{p + 1, this};
        }
        if (p < tail) {
            for (uint32_t s = p; s > 0; --s)
                items[s] = items[s - 1];
            items[0] = items[capacity - 1];
            for (uint32_t s = capacity - 1; s > head; --s)
                items[s] = items[s - 1];
            items[head] = T();
            head = head == capacity - 1 ? 0 : head + 1;
            return iterator{p + 1, this};
        }
        for (uint32_t s = p; s > head; --s)
            items[s] = items[s - 1];
        items[head] = T();
        head = next_slot(head);  // erasing the element of the last slot wraps head to 0
        return iterator{p + 1 == capacity ? 0 : p + 1, this};
    }

    std::vector<T> items;
    uint32_t capacity;
    uint32_t head;
    uint32_t tail;
};
