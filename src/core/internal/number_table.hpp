// A table indexed by footnote number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// A table indexed by footnote number over the range of numbers a document
// holds, [base, base + size), so that numbers from 300000 up cost what
// numbers from 1 up cost. It takes a number in only while the range stays
// within `room`, which the caller gives from what the document has shown
// (so a single stray [4000000000] allocates nothing large); growth doubles,
// in the direction of the number, so that it stays amortised, and the table
// holds at most twice `room` slots.
template <class T>
class number_table {
public:
    T* slot(std::uint32_t number) {
        const std::uint32_t at = number - base; // numbers below base wrap to large
        return at < slots.size() ? &slots[at] : nullptr;
    }
    const T* slot(std::uint32_t number) const {
        const std::uint32_t at = number - base;
        return at < slots.size() ? &slots[at] : nullptr;
    }
    std::uint32_t first() const { return base; }
    std::size_t size() const { return slots.size(); }

    // Makes slot(number) valid if the range may take it in; false if not.
    bool take_in(std::uint32_t number, std::uint64_t room, const T& empty) {
        if (slot(number) != nullptr)
            return true;
        const std::uint64_t end = std::uint64_t{base} + slots.size();
        const std::uint64_t low = slots.empty() ? number : std::min<std::uint64_t>(base, number);
        const std::uint64_t high = slots.empty() ? std::uint64_t{number} + 1
                                                 : std::max<std::uint64_t>(end, std::uint64_t{number} + 1);
        if (high - low > room)
            return false;
        // Doubling, even past the room (up to twice it): grown by less, the
        // table was copied again for nearly every new number, and a
        // document of 250,000 notes cost quadratic time.
        const std::uint64_t size =
            std::min(2 * room, std::max({high - low, 2 * std::uint64_t{slots.size()}, std::uint64_t{64}}));
        // Upwards from the lowest number, or downwards from the highest when
        // the number lies below the range; never past the largest number.
        const bool upwards = slots.empty() || number >= end;
        const std::uint64_t new_base = upwards ? low : high > size ? high - size : 0;
        const std::uint64_t new_end = std::min<std::uint64_t>(new_base + size, std::uint64_t{1} << 32);
        std::vector<T> grown(static_cast<std::size_t>(new_end - new_base), empty);
        if (!slots.empty())
            std::copy(slots.begin(), slots.end(),
                      grown.begin() + static_cast<std::ptrdiff_t>(base - new_base));
        slots.swap(grown);
        base = static_cast<std::uint32_t>(new_base);
        return true;
    }

    // Covers exactly the `size` numbers from `first`, all `empty`.
    void cover(std::uint32_t first, std::size_t size, const T& empty) {
        slots.assign(size, empty);
        base = first;
    }

    // Narrows the range to the slots from the first to the last for which
    // `used` holds: growth by doubling leaves up to half the table unused.
    template <class Used>
    void trim(Used used) {
        std::size_t low = 0;
        std::size_t high = slots.size();
        while (low < high && !used(slots[low]))
            ++low;
        while (high > low && !used(slots[high - 1]))
            --high;
        if (low == 0 && high == slots.size())
            return;
        std::vector<T>(slots.begin() + static_cast<std::ptrdiff_t>(low),
                       slots.begin() + static_cast<std::ptrdiff_t>(high))
            .swap(slots);
        base = slots.empty() ? 0 : base + static_cast<std::uint32_t>(low);
    }

private:
    std::uint32_t base = 0;
    std::vector<T> slots;
};
