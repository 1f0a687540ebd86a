/*
 * Keeps entries below direct_limit in a table indexed by number, the others in a hash map.
 */
#include "footnote.hpp"

std::uint32_t& footnote_counter() {
    static std::uint32_t counter = 0;
    return counter;
}

footnote& footnote_index::grow(std::uint32_t number) {
    if (number >= direct_limit)
        return sparse[number];
    grow_to_hold(direct, number, direct_limit, footnote{0, 0, 0});
    return direct[number];
}

const footnote* footnote_index::find(std::uint32_t number) const {
    // A slot that exists only because the table grew past it has zero occurrences, so it counts as
    // absent.
    if (number < direct.size())
        return direct[number].occurrences != 0 ? &direct[number] : nullptr;
    const auto it = sparse.find(number);
    return it == sparse.end() ? nullptr : &it->second;
}
