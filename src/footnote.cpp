#include "footnote.hpp"

#include <algorithm>

std::uint32_t& footnote_counter() {
    static std::uint32_t counter = 0;
    return counter;
}

footnote& footnote_index::grow(std::uint32_t number) {
    if (number >= direct_limit)
        return sparse[number];
    // Doubling keeps the growth amortised; the vector never passes the limit.
    const auto size = std::max<std::size_t>({std::size_t{number} + 1, 2 * direct.size(), 64});
    direct.resize(std::min<std::size_t>(size, direct_limit), footnote{0, 0, 0});
    return direct[number];
}

const footnote* footnote_index::find(std::uint32_t number) const {
    if (number < direct.size())
        return direct[number].occurrences != 0 ? &direct[number] : nullptr;
    const auto it = sparse.find(number);
    return it == sparse.end() ? nullptr : &it->second;
}
