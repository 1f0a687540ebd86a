// The records through which the indexing pass and the printing pass talk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

// One per chunk, in chunk order. The printing pass finds each chunk only by
// consuming the bytes of the chunks before it, so the lengths must add up to
// exactly the bytes of the input.
struct footnote_offset {
    std::uint32_t number; // value of the chunk's reference prefix; 0 when it has none
    std::uint32_t length; // bytes after the prefix; the whole chunk without one
};

// One per distinct number.
struct footnote {
    std::uint32_t occurrences; // chunks indexed under this number
    std::uint32_t reserved;    // always 0
    std::uint32_t new_number;  // written in place of every reference; 0 until assigned
};

// A deque: 8 bytes a record in blocks, where a list spends a 32-byte node on
// each and a vector needs twice its size while it grows.
using offset_list = std::deque<footnote_offset>;

// A table indexed by footnote number over the range of numbers a document
// holds, [base, base + size), so that numbers from 300000 up cost what
// numbers from 1 up cost. It takes a number in only while the range stays
// within `room`, which the caller gives from what the document has shown
// (so a single stray [4000000000] allocates nothing large); growth doubles,
// in the direction of the number, so that it stays amortised.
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
        const std::uint64_t size =
            std::min(room, std::max({high - low, 2 * std::uint64_t{slots.size()}, std::uint64_t{64}}));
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

private:
    std::uint32_t base = 0;
    std::vector<T> slots;
};

// Maps footnote numbers to their entries. The numbers of the range the
// document holds index a table: with thousands of notes a tree or hash
// lookup per chunk and pass was a cache miss per chunk. Numbers outside it
// go to a hash map; 0, the mark of a chunk without a reference and the most
// looked up, has an entry of its own.
class footnote_index {
public:
    // The entry for `number`, created with all fields 0 if there is none.
    footnote& operator[](std::uint32_t number) {
        ++lookups;
        if (number == 0)
            return none;
        footnote* entry = direct.slot(number);
        return entry != nullptr ? *entry : grow(number);
    }
    // The entry for `number`, or null when no chunk carried it.
    const footnote* find(std::uint32_t number) const;
    // How many numbers the table covers.
    std::size_t range() const { return direct.size(); }

private:
    footnote& grow(std::uint32_t number);

    footnote none{0, 0, 0};
    // An entry whose occurrences are 0 was never created.
    number_table<footnote> direct;
    std::unordered_map<std::uint32_t, footnote> sparse;
    // One a chunk while indexing: what the document has shown so far.
    std::uint64_t lookups = 0;
};

// The byte offset of the first citation of each footnote number.
using first_offset_map = std::unordered_map<std::uint32_t, std::uint64_t>;

// The next new number, shared by every builder in the process. It starts at 0
// and is never reset by the program itself, which renumbers one document per
// process; whoever renumbers several documents in one process assigns 0 to it
// before each.
std::uint32_t& footnote_counter();
