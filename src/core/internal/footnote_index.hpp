// The footnote index: one entry per distinct footnote number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "footnote.hpp"
#include "number_table.hpp"

// Maps footnote numbers to their entries. The numbers of the range the
// document holds index a table: with thousands of notes a tree or hash
// lookup per chunk and pass was a cache miss per chunk. Numbers outside it
// go to an open-addressed hash table of 16 bytes a slot, at most half
// full; 0, the mark of a chunk without a reference and the most looked
// up, has an entry of its own.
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
    // A hint that the entry for `number` is wanted soon.
    void prefetch(std::uint32_t number) const {
        if (const footnote* entry = direct.slot(number))
            __builtin_prefetch(entry, 1);
        else if (!far.empty())
            __builtin_prefetch(&far[home(number)], 1);
    }
    // The entry for `number`, or null when no chunk carried it.
    const footnote* find(std::uint32_t number) const;
    // Once no more numbers come, lets the table cover only the numbers it
    // holds.
    void trim() {
        direct.trim([](const footnote& entry) { return entry.occurrences != 0; });
    }
    // The numbers the table covers: range() of them from first().
    std::uint32_t first() const { return direct.first(); }
    std::size_t range() const { return direct.size(); }

private:
    footnote& grow(std::uint32_t number);
    struct far_entry {
        std::uint32_t number; // 0: an empty slot
        footnote entry;
    };
    std::size_t home(std::uint32_t number) const {
        return static_cast<std::size_t>((number * 0x9E3779B97F4A7C15u) >> 32) & (far.size() - 1);
    }
    // The slot of `number`, or the empty one where it would go.
    far_entry& far_slot(std::uint32_t number);
    const far_entry* far_find(std::uint32_t number) const;
    // Takes the entries the table now covers out of the hash table.
    void move_into_table();
    // The hash table's entries in a table of `slots` slots, a power of 2
    // (or none, for no entries).
    void rehash(std::size_t slots);

    footnote none{0, 0, 0};
    // An entry whose occurrences are 0 was never created.
    number_table<footnote> direct;
    std::vector<far_entry> far;
    std::size_t far_count = 0;
    // One a chunk while indexing: what the document has shown so far.
    std::uint64_t lookups = 0;
};
