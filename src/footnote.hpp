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

// Grows `table`, a table indexed by footnote number, to hold `number`, which
// must be below `limit`: doubling keeps the growth amortised, and the table
// never passes the limit.
template <class T>
void grow_to_hold(std::vector<T>& table, std::uint32_t number, std::uint32_t limit, const T& empty) {
    if (number < table.size())
        return;
    const std::size_t size = std::max({std::size_t{number} + 1, 2 * table.size(), std::size_t{64}});
    table.resize(std::min<std::size_t>(size, limit), empty);
}

// Maps footnote numbers to their entries. Numbers below direct_limit, which
// is where writers' numbers are, index a vector: with thousands of notes a
// tree or hash lookup per chunk and pass was a cache miss per chunk. Larger
// numbers go to a hash map.
class footnote_index {
public:
    static constexpr std::uint32_t direct_limit = 1u << 18;

    // The entry for `number`, created with all fields 0 if there is none.
    footnote& operator[](std::uint32_t number) {
        return number < direct.size() ? direct[number] : grow(number);
    }
    // The entry for `number`, or null when no chunk carried it.
    const footnote* find(std::uint32_t number) const;

private:
    footnote& grow(std::uint32_t number);

    // An entry whose occurrences are 0 was never created.
    std::vector<footnote> direct;
    std::unordered_map<std::uint32_t, footnote> sparse;
};

// The byte offset of the first citation of each footnote number.
using first_offset_map = std::unordered_map<std::uint32_t, std::uint64_t>;

// The next new number, shared by every builder in the process. It starts at 0
// and is never reset by the program itself, which renumbers one document per
// process; whoever renumbers several documents in one process assigns 0 to it
// before each.
std::uint32_t& footnote_counter();
