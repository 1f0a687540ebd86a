#include "footnote_index.hpp"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace {

void* zeroed(std::size_t size) {
    void* p = std::calloc(1, size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// The slots of a part of the hash table, zeroed, in memory mapped of its
// own and unmapped when freed: from the heap, the parts freed as they grow,
// and all of them once every number has its page, left holes that later
// allocations did not fill, and the memory stayed taken. A part takes
// whole pages of 4 KB, and as many slots as they hold.
constexpr std::size_t slot_page = 4096;

std::size_t mapped_bytes(std::size_t slots, std::size_t slot_size) {
    return (slots * slot_size + slot_page - 1) / slot_page * slot_page;
}

void* zeroed_slots(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void free_slots(void* p, std::size_t bytes) {
    if (p != nullptr)
        ::munmap(p, bytes);
}

} // namespace

const footnote_index::block_array footnote_index::no_blocks = {};

footnote_index::~footnote_index() {
    free_far();
    if (blocks == nullptr)
        return;
    for (directory_block* block : blocks->at)
        std::free(block);
    std::free(blocks);
}

std::pair<std::uint32_t, std::uint32_t> footnote_index::span() const {
    std::uint32_t low = lowest;
    std::uint32_t high = highest;
    if (first_numbers.size() != 0) {
        low = std::min(low, first_numbers.first());
        high = std::max(high, static_cast<std::uint32_t>(first_numbers.first() + (first_numbers.size() - 1)));
    }
    return {low, high};
}

std::uint8_t& footnote_index::waiting(std::uint32_t number) {
    if (waiting_counts == nullptr)
        waiting_counts.reset(static_cast<std::uint8_t*>(zeroed(std::size_t{1} << (32 - page_bits))));
    return waiting_counts[number >> page_bits];
}

// A page costs 8 KB: past the first few, one is taken only for numbers that
// fill an eighth of it, so that pages cost at most 64 bytes a number.
footnote& footnote_index::place(std::uint32_t number) {
    if (!first_closed) {
        if (first_numbers.take_in(number, first_room, footnote{0, 0}))
            return *first_numbers.slot(number);
        first_closed = true;
    }
    if (pages.size() < free_pages) {
        take_page(number);
        return *paged(number);
    }
    if (far_parts == nullptr)
        far_parts = std::make_unique<far_part[]>(far_part_count);
    far_part& part = far_parts[part_of(number)];
    if (part.size == 0)
        rebuild(part, 1);
    far_entry* slot = &far_slot(part, number);
    if (slot->number != 0)
        return slot->entry;
    // A number new to the table: its page's count is read only now, as
    // the numbers of a page of the table are mostly looked up again.
    std::uint8_t& waits = waiting(number);
    if (waits + std::size_t{1} >= page_size / 8) {
        take_page(number);
        return *paged(number);
    }
    // Filled past 7/8, a part is rebuilt 70% full: probes stay short, and
    // the slots cost at most 17 bytes a number once the part has grown.
    if (8 * (std::uint64_t{part.count} + 1) > 7 * std::uint64_t{part.size}) {
        rebuild(part, 1);
        slot = &far_slot(part, number);
    }
    slot->number = number;
    ++part.count;
    ++far_live;
    ++waits;
    return slot->entry;
}

void footnote_index::take_page(std::uint32_t number) {
    if (blocks == nullptr) {
        blocks = static_cast<block_array*>(zeroed(sizeof(block_array)));
        directory = blocks;
    }
    directory_block*& block = blocks->at[number >> (page_bits + block_bits)];
    if (block == nullptr)
        block = static_cast<directory_block*>(zeroed(sizeof(directory_block)));
    pages.emplace_back(static_cast<footnote*>(zeroed(page_size * sizeof(footnote))));
    block->pages[(number >> page_bits) & (block_size - 1)] = pages.back().get();
    const std::uint32_t from = number & ~static_cast<std::uint32_t>(page_size - 1);
    page_starts.push_back(from);
    lowest = std::min(lowest, from);
    highest = std::max(highest, static_cast<std::uint32_t>(from + (page_size - 1)));
    if (waiting_counts == nullptr || waiting(number) == 0)
        return;
    std::uint8_t& waits = waiting(number);
    // Each number of the page looked up, which costs less than a walk
    // through the whole hash table; the slots fetched well ahead.
    footnote* const to = pages.back().get();
    constexpr std::uint32_t ahead = 32;
    const auto fetch = [this](std::uint32_t n) {
        const far_part& part = far_parts[part_of(n)];
        if (part.size != 0)
            __builtin_prefetch(&part.slots[home(part, n)]);
    };
    for (std::uint32_t i = 0; i < ahead; ++i)
        fetch(from + i);
    for (std::uint32_t i = 0; i < page_size; ++i) {
        if (i + ahead < page_size)
            fetch(from + i + ahead);
        if (const far_entry* e = far_find(from + i)) {
            to[i] = e->entry;
            ++far_parts[part_of(from + i)].moved;
        }
    }
    far_live -= waits;
    waits = 0;
    // Once every page has its numbers, the table's memory goes back.
    if (far_live == 0)
        free_far();
}

void footnote_index::free_far() {
    if (far_parts == nullptr)
        return;
    for (std::size_t p = 0; p < far_part_count; ++p)
        free_slots(far_parts[p].slots, mapped_bytes(far_parts[p].size, sizeof(far_entry)));
    far_parts.reset();
}

footnote_index::far_entry& footnote_index::far_slot(far_part& part, std::uint32_t number) {
    for (std::size_t at = home(part, number);; at = at + 1 == part.size ? 0 : at + 1)
        if (part.slots[at].number == number || part.slots[at].number == 0)
            return part.slots[at];
}

const footnote_index::far_entry* footnote_index::far_find(std::uint32_t number) const {
    if (far_parts == nullptr)
        return nullptr;
    const far_part& part = far_parts[part_of(number)];
    if (part.size == 0)
        return nullptr;
    for (std::size_t at = home(part, number);; at = at + 1 == part.size ? 0 : at + 1) {
        if (part.slots[at].number == number)
            return &part.slots[at];
        if (part.slots[at].number == 0)
            return nullptr;
    }
}

void footnote_index::rebuild(far_part& part, std::size_t more) {
    const std::size_t live = part.count - part.moved;
    // Entries that moved to pages make room. A part holds about a 256th of
    // the numbers at most, so its size fits 32 bits.
    const std::size_t bytes = mapped_bytes((live + more) * 10 / 7 + 1, sizeof(far_entry));
    far_part grown;
    grown.slots = static_cast<far_entry*>(zeroed_slots(bytes));
    grown.size = static_cast<std::uint32_t>(bytes / sizeof(far_entry));
    for (std::size_t i = 0; i < part.size; ++i) {
        const far_entry& e = part.slots[i];
        if (e.number != 0 && (part.moved == 0 || paged(e.number) == nullptr)) {
            far_slot(grown, e.number) = e;
            ++grown.count;
        }
    }
    free_slots(part.slots, mapped_bytes(part.size, sizeof(far_entry)));
    part = grown;
}

std::size_t footnote_index::probes(std::uint32_t number) const {
    if (far_parts == nullptr || number == 0 || first_numbers.slot(number) != nullptr ||
        paged(number) != nullptr)
        return 0;
    const far_part& part = far_parts[part_of(number)];
    std::size_t read = 0;
    for (std::size_t at = home(part, number); part.size != 0; at = at + 1 == part.size ? 0 : at + 1) {
        ++read;
        if (part.slots[at].number == number || part.slots[at].number == 0)
            break;
    }
    return read;
}

const footnote* footnote_index::find(std::uint32_t number) const {
    if (number == 0)
        return none.occurrences != 0 ? &none : nullptr;
    if (const footnote* entry = first_numbers.slot(number))
        return entry->occurrences != 0 ? entry : nullptr;
    if (const footnote* entry = paged(number))
        return entry->occurrences != 0 ? entry : nullptr;
    const far_entry* e = far_find(number);
    return e == nullptr ? nullptr : &e->entry;
}
