#include "footnote_index.hpp"

#include <algorithm>
#include <new>

template <class T>
footnote_index::zeroed<T> footnote_index::allocate_zeroed(std::size_t count) {
    void* p = std::calloc(count, sizeof(T));
    if (p == nullptr)
        throw std::bad_alloc();
    return zeroed<T>(static_cast<T*>(p));
}

footnote_index::footnote_index()
    : directory(allocate_zeroed<footnote*>(page_count)), waiting(allocate_zeroed<std::uint16_t>(page_count)) {}

// A page costs 32 KB: past the first few, one is taken only for numbers that
// fill an eighth of it, so that pages cost at most 64 bytes a number.
footnote& footnote_index::place(std::uint32_t number) {
    const std::uint32_t page = number >> page_bits;
    if (pages.size() < free_pages || waiting[page] + std::size_t{1} >= page_size / 8) {
        take_page(number);
        return *paged(number);
    }
    if (2 * (far_count + 1) > far.size())
        rehash(std::max<std::size_t>(64, 2 * far.size()));
    far_entry& slot = far_slot(number);
    if (slot.number == 0) {
        slot.number = number;
        ++far_count;
        ++far_live;
        ++waiting[page];
    }
    return slot.entry;
}

void footnote_index::take_page(std::uint32_t number) {
    const std::uint32_t page = number >> page_bits;
    pages.emplace_back(new footnote[page_size]());
    directory[page] = pages.back().get();
    const std::uint32_t from = page << page_bits;
    page_starts.push_back(from);
    lowest = std::min(lowest, from);
    highest = std::max(highest, static_cast<std::uint32_t>(from + (page_size - 1)));
    if (waiting[page] == 0)
        return;
    // Each number of the page looked up, which costs less than a walk
    // through the whole hash table.
    footnote* const to = pages.back().get();
    for (std::uint32_t i = 0; i < page_size; ++i)
        if (const far_entry* e = far_find(from + i))
            to[i] = e->entry;
    far_live -= waiting[page];
    waiting[page] = 0;
    // Once every page has its numbers, the table's memory goes back.
    if (far_live == 0) {
        std::vector<far_entry>().swap(far);
        far_count = 0;
    }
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

void footnote_index::rehash(std::size_t slots) {
    std::size_t live = 0;
    for (const auto& e : far)
        live += e.number != 0 && directory[e.number >> page_bits] == nullptr ? 1 : 0;
    // Entries that moved to pages make room.
    while (slots > 64 && 4 * (live + 1) <= slots)
        slots /= 2;
    std::vector<far_entry> old(slots, far_entry{0, {0, 0}});
    old.swap(far);
    far_count = 0;
    for (const auto& e : old)
        if (e.number != 0 && directory[e.number >> page_bits] == nullptr) {
            far_slot(e.number) = e;
            ++far_count;
        }
}

const footnote* footnote_index::find(std::uint32_t number) const {
    if (number == 0)
        return none.occurrences != 0 ? &none : nullptr;
    if (const footnote* entry = paged(number))
        return entry->occurrences != 0 ? entry : nullptr;
    const far_entry* e = far_find(number);
    return e == nullptr ? nullptr : &e->entry;
}
