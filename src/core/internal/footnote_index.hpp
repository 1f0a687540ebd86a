// The footnote index: one entry per distinct footnote number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "footnote.hpp"
#include "number_table.hpp"

// Maps footnote numbers to their entries, in pages of 1024 numbers: a page
// is allocated where its numbers are used densely enough, so memory follows
// the numbers a document holds and no table is ever copied to grow. A page
// is taken as soon as a number on it comes while the pages are few (the
// notes of most documents), and otherwise once an eighth of its numbers have
// come; until then they live in a hash table of 12 bytes a slot, in 256
// parts of whole pages of memory that grow one at a time, each 70 to 87%
// full once it holds a few hundred numbers: growing one copies a 256th of
// the table, and all of it is never held twice. Numbers
// spread over the whole range, a few per page, stay there. The first numbers
// to come, while they lie within 1024 of each other, have a table of their
// own, so that a document or chapter with few notes makes no page and no
// directory; once a number falls outside it, that table grows no more. 0,
// the mark of a chunk without a reference and the most looked up, has an
// entry of its own.
class footnote_index {
public:
    footnote_index() = default;
    footnote_index(const footnote_index&) = delete;
    footnote_index& operator=(const footnote_index&) = delete;
    ~footnote_index();

    // The entry for `number`, created with all fields 0 if there is none.
    footnote& operator[](std::uint32_t number) {
        ++lookups;
        if (number == 0)
            return none;
        if (footnote* entry = first_numbers.slot(number))
            return *entry;
        footnote* entry = paged(number);
        return entry != nullptr ? *entry : place(number);
    }
    // The entry for `number`, or null where there is none: what operator[]
    // finds, without changing the index, so that several threads may look
    // numbers up at once.
    const footnote* entry_of(std::uint32_t number) const {
        if (number == 0)
            return &none;
        if (const footnote* entry = first_numbers.slot(number))
            return entry;
        if (const footnote* entry = paged(number))
            return entry;
        return find(number);
    }
    // A hint that the entry for `number` is wanted soon. Always inlined: a
    // call of its own, GCC finds it has no effect and drops the call.
    [[gnu::always_inline]] void prefetch(std::uint32_t number) const {
        if (const footnote* entry = paged(number))
            __builtin_prefetch(entry);
        else if (far_parts != nullptr) {
            // The slots after the home slot, in the next cache line, are
            // read often enough at the table's fullness to be fetched too.
            const far_part& part = far_parts[part_of(number)];
            if (part.size != 0) {
                const std::size_t at = home(part, number);
                __builtin_prefetch(&part.slots[at]);
                __builtin_prefetch(&part.slots[std::min<std::size_t>(at + 5, part.size - 1)]);
            }
        }
    }
    // Whether `test(number, entry)` holds for any entry, the entries taken
    // in the order they are stored: one read through them, with no cache
    // miss per entry as in a walk in document order.
    template <class Test>
    bool any_of(Test test) const {
        if (none.occurrences != 0 && test(std::uint32_t{0}, none))
            return true;
        for (std::size_t i = 0; i < first_numbers.size(); ++i) {
            const auto n = static_cast<std::uint32_t>(first_numbers.first() + i);
            const footnote& entry = *first_numbers.slot(n);
            if (entry.occurrences != 0 && test(n, entry))
                return true;
        }
        for (std::size_t at = 0; at < pages.size(); ++at) {
            const footnote* entries = pages[at].get();
            const std::uint32_t from = page_starts[at];
            for (std::uint32_t i = 0; i < page_size; ++i)
                if (entries[i].occurrences != 0 && test(from + i, entries[i]))
                    return true;
        }
        if (far_parts == nullptr)
            return false;
        for (std::size_t p = 0; p < far_part_count; ++p)
            for (std::size_t i = 0; i < far_parts[p].size; ++i) {
                const far_entry& e = far_parts[p].slots[i];
                if (e.number != 0 && paged(e.number) == nullptr && test(e.number, e.entry))
                    return true;
            }
        return false;
    }
    // Whether the entries are too many to stay in the cache: more than a
    // megabyte of them.
    bool large() const { return pages.size() > 128 || far_live > 65536; }
    // The entry for `number`, or null when no chunk carried it.
    const footnote* find(std::uint32_t number) const;
    // The slots of the hash table a look-up of `number` reads: 0 for a
    // number held elsewhere or in no part. What look-ups cost, which no
    // result shows.
    std::size_t probes(std::uint32_t number) const;
    // The numbers from the lowest to the highest held in pages: range() of
    // them from first(); none (0 of them) when no page holds a number.
    std::uint32_t first() const { return span().first; }
    std::size_t range() const {
        const auto [low, high] = span();
        return high < low ? 0 : std::size_t{high} - low + 1;
    }

private:
    static constexpr unsigned page_bits = 10;
    static constexpr std::size_t page_size = std::size_t{1} << page_bits;
    // The directory of pages in blocks of 1024 pages, each made when a
    // number of its range first comes: a small document makes one.
    static constexpr unsigned block_bits = 10;
    static constexpr std::size_t block_size = std::size_t{1} << block_bits;
    static constexpr std::size_t block_count = std::size_t{1} << (32 - page_bits - block_bits);
    // Pages taken without waiting for their numbers to come densely.
    static constexpr std::size_t free_pages = 256;
    // The span of numbers the first table may cover.
    static constexpr std::uint64_t first_room = 1024;

    // The lowest and highest numbers held in pages or in the first table.
    std::pair<std::uint32_t, std::uint32_t> span() const;

    footnote* paged(std::uint32_t number) const {
        const directory_block* block = directory->at[number >> (page_bits + block_bits)];
        if (block == nullptr)
            return nullptr;
        footnote* const page = block->pages[(number >> page_bits) & (block_size - 1)];
        return page == nullptr ? nullptr : page + (number & (page_size - 1));
    }
    // operator[] for a number without a page.
    footnote& place(std::uint32_t number);
    // Allocates the page of `number`, and moves the entries of its numbers
    // out of the hash table.
    void take_page(std::uint32_t number);

    struct far_entry {
        std::uint32_t number; // 0: an empty slot
        footnote entry;
    };
    // One part of the hash table: `size` slots, `count` of them used, by
    // `moved` entries that moved to a page too, until the part is rebuilt.
    struct far_part {
        far_entry* slots = nullptr;
        std::uint32_t size = 0;
        std::uint32_t count = 0;
        std::uint32_t moved = 0;
    };
    static constexpr unsigned far_part_bits = 8;
    static constexpr std::size_t far_part_count = std::size_t{1} << far_part_bits;
    // A number's part is chosen by the high bits of its hash, its home slot
    // in the part by the 32 bits below them, scaled to the part's size. The
    // bits are mixed, not only multiplied: with a product alone, the numbers
    // of an arithmetic series whose step times the factor is near a
    // multiple of 2^64 share a part and nearly the same home slot, and every
    // look-up of them walks the whole run of slots they fill.
    static std::uint64_t hash(std::uint32_t number) {
        std::uint64_t h = number * 0x9E3779B97F4A7C15u;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9u;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBu;
        return h ^ (h >> 31);
    }
    static std::size_t part_of(std::uint32_t number) {
        return static_cast<std::size_t>(hash(number) >> (64 - far_part_bits));
    }
    static std::size_t home(const far_part& part, std::uint32_t number) {
        const auto low = static_cast<std::uint32_t>(hash(number) >> (32 - far_part_bits));
        return static_cast<std::size_t>((std::uint64_t{low} * part.size) >> 32);
    }
    // The slot of `number` in its part, or the empty one where it would go.
    static far_entry& far_slot(far_part& part, std::uint32_t number);
    const far_entry* far_find(std::uint32_t number) const;
    // Rebuilds `part` with room for its entries whose numbers have no page
    // and `more` others, 70% full.
    void rebuild(far_part& part, std::size_t more);
    void free_far();

    struct directory_block {
        // Each page's entries; null where none is allocated.
        footnote* pages[block_size];
    };
    // For each page without an allocation, how many of its numbers the hash
    // table holds; made when the first number goes there.
    std::uint8_t& waiting(std::uint32_t number);

    footnote none{0, 0};
    number_table<footnote> first_numbers;
    // Whether a number went elsewhere: the first table then takes in no
    // more, or a number would have two entries.
    bool first_closed = false;
    // The blocks of the directory, each null until a page of it is taken.
    struct block_array {
        directory_block* at[block_count];
    };
    // All null, shared, until the first page is taken: then `blocks`.
    static const block_array no_blocks;
    // The blocks, their array, the pages and the counts made zeroed by
    // calloc, which need not write memory that the system gives zeroed,
    // and the parts of the counts that no number reaches cost no memory.
    struct free_memory {
        void operator()(void* p) const { std::free(p); }
    };
    const block_array* directory = &no_blocks;
    block_array* blocks = nullptr;
    std::vector<std::unique_ptr<footnote[], free_memory>> pages;
    std::unique_ptr<std::uint8_t[], free_memory> waiting_counts;
    // The first number of each of them.
    std::vector<std::uint32_t> page_starts;
    // The hash table's parts, made when the first number goes there.
    std::unique_ptr<far_part[]> far_parts;
    // Entries in the hash table whose numbers have no page.
    std::size_t far_live = 0;
    std::uint32_t lowest = UINT32_MAX;
    std::uint32_t highest = 0;
    // One a chunk while indexing.
    std::uint64_t lookups = 0;
};
