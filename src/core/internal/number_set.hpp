// A set of footnote numbers other than 0, for the few that a document
// spells in more than one way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Open addressing, 4 bytes a slot and at most half full, 0 marking a free
// slot: 8 to 16 bytes per number, and nothing at all until one is added.
// Adding a number already there and looking one up cost a multiplication
// and, at most numbers, one probe.
class number_set {
public:
    // Adds `number`, which is not 0.
    void insert(std::uint32_t number) {
        if (2 * (count + 1) > slots.size())
            grow();
        std::uint32_t& slot = slots[place(number)];
        if (slot == 0) {
            slot = number;
            ++count;
        }
    }
    bool contains(std::uint32_t number) const { return count != 0 && slots[place(number)] == number; }
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    // Whether `test(number)` holds for any number, taken in no particular
    // order.
    template <class Test>
    bool any_of(Test test) const {
        for (const std::uint32_t n : slots)
            if (n != 0 && test(n))
                return true;
        return false;
    }
    void insert_all(const number_set& other) {
        other.any_of([&](std::uint32_t n) {
            insert(n);
            return false;
        });
    }

private:
    // The slot that holds `number`, or the free one where it would go.
    std::size_t place(std::uint32_t number) const {
        const std::size_t mask = slots.size() - 1;
        std::size_t at = (std::uint64_t{number} * 0x9E3779B97F4A7C15u) >> shift;
        while (slots[at] != 0 && slots[at] != number)
            at = (at + 1) & mask;
        return at;
    }
    void grow() {
        std::vector<std::uint32_t> old(slots.size() < 16 ? 32 : 2 * slots.size(), 0);
        old.swap(slots);
        shift = 64;
        for (std::size_t n = slots.size(); n > 1; n /= 2)
            --shift;
        for (const std::uint32_t n : old)
            if (n != 0)
                slots[place(n)] = n;
    }

    std::vector<std::uint32_t> slots;
    unsigned shift = 64;
    std::size_t count = 0;
};
