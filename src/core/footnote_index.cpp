#include "footnote_index.hpp"

// The table's range may span as many numbers as there were chunks with a
// reference so far, and 64 Ki more; the table itself at most twice that:
// at most 24 bytes a chunk, whatever the numbers, and 12 where they are
// few.
footnote& footnote_index::grow(std::uint32_t number) {
    const std::size_t before = direct.size();
    if (direct.take_in(number, lookups + 65536, footnote{0, 0, 0})) {
        if (direct.size() != before && far_count != 0)
            move_into_table();
        return *direct.slot(number);
    }
    if (2 * (far_count + 1) > far.size())
        rehash(std::max<std::size_t>(64, 2 * far.size()));
    far_entry& slot = far_slot(number);
    if (slot.number == 0) {
        slot.number = number;
        ++far_count;
    }
    return slot.entry;
}

footnote_index::far_entry& footnote_index::far_slot(std::uint32_t number) {
    for (std::size_t at = home(number);; at = (at + 1) & (far.size() - 1))
        if (far[at].number == number || far[at].number == 0)
            return far[at];
}

const footnote_index::far_entry* footnote_index::far_find(std::uint32_t number) const {
    if (far.empty())
        return nullptr;
    for (std::size_t at = home(number);; at = (at + 1) & (far.size() - 1)) {
        if (far[at].number == number)
            return &far[at];
        if (far[at].number == 0)
            return nullptr;
    }
}

// The entries left outside take a table of their own size: those that
// moved would leave it mostly empty.
void footnote_index::move_into_table() {
    std::size_t left = 0;
    for (auto& e : far) {
        if (e.number == 0)
            continue;
        if (footnote* entry = direct.slot(e.number)) {
            *entry = e.entry;
            e.number = 0;
        } else {
            ++left;
        }
    }
    std::size_t size = 64;
    while (size < 2 * left)
        size *= 2;
    rehash(left == 0 ? 0 : size);
}

void footnote_index::rehash(std::size_t slots) {
    std::vector<far_entry> old(slots, far_entry{0, {0, 0, 0}});
    old.swap(far);
    far_count = 0;
    for (const auto& e : old)
        if (e.number != 0) {
            far_slot(e.number) = e;
            ++far_count;
        }
}

const footnote* footnote_index::find(std::uint32_t number) const {
    if (number == 0)
        return none.occurrences != 0 ? &none : nullptr;
    if (const footnote* entry = direct.slot(number))
        return entry->occurrences != 0 ? entry : nullptr;
    const far_entry* e = far_find(number);
    return e == nullptr ? nullptr : &e->entry;
}
