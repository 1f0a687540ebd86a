#include "footnote_index.hpp"

// The table's range may span as many numbers as there were chunks so far,
// and 64 Ki more; the table itself at most twice that: at most 24 bytes a
// chunk, whatever the numbers, and 12 where they are few.
footnote& footnote_index::grow(std::uint32_t number) {
    if (!direct.take_in(number, lookups + 65536, footnote{0, 0, 0}))
        return sparse[number];
    // Entries the wider range now covers move into it.
    for (auto it = sparse.begin(); it != sparse.end();) {
        if (footnote* entry = direct.slot(it->first)) {
            *entry = it->second;
            it = sparse.erase(it);
        } else {
            ++it;
        }
    }
    return *direct.slot(number);
}

const footnote* footnote_index::find(std::uint32_t number) const {
    if (number == 0)
        return none.occurrences != 0 ? &none : nullptr;
    if (const footnote* entry = direct.slot(number))
        return entry->occurrences != 0 ? entry : nullptr;
    const auto it = sparse.find(number);
    return it == sparse.end() ? nullptr : &it->second;
}
