// The records through which the indexing pass and the printing pass talk.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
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

// The records in chunk order, packed in blocks as 1 to 4 bytes each where
// they would take 8 as they stand: 1 for a chunk without a reference of up
// to 127 bytes, 3 for a number below 65536 with up to 63 bytes after it, 4
// for a number below 524288 with up to 1023; 2 or 9 bytes otherwise. Memory
// per chunk is what bounds the size of a document, and on a document dense
// with references a record is most of it.
class offset_list {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = footnote_offset;
        using difference_type = std::ptrdiff_t;
        using pointer = const footnote_offset*;
        using reference = const footnote_offset&;

        // Precondition: the iterator stands on a record.
        const footnote_offset& operator*() const {
            assert(at_record < list->count);
            return current;
        }
        const footnote_offset* operator->() const { return &**this; }
        const_iterator& operator++() {
            assert(at_record < list->count);
            if (++at_record < list->count)
                decode();
            return *this;
        }
        // Which record it stands on, from 0; size() at the end.
        std::size_t position() const { return at_record; }
        bool operator==(const const_iterator& other) const { return at_record == other.at_record; }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        friend class offset_list;
        const_iterator(const offset_list* list, std::size_t record);
        void decode();
        static std::uint32_t load_le32(const unsigned char* at);

        const offset_list* list;
        std::size_t at_record;
        std::size_t block = 0;
        const unsigned char* next = nullptr; // the encoded record after `current`
        footnote_offset current{0, 0};
    };

    void push_back(const footnote_offset& record);
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count); }
    // An iterator on record `record` (the end at size()), reached from the
    // nearest record before it whose place is kept: at most 63 steps.
    const_iterator from(std::size_t record) const { return const_iterator(this, record); }
    // Precondition: record < size(). Costs what from() costs.
    footnote_offset operator[](std::size_t record) const { return *from(record); }
    footnote_offset front() const { return (*this)[0]; }

private:
    static constexpr std::size_t block_size = std::size_t{64} * 1024; // a byte in it fits 16 bits
    static constexpr std::size_t longest = 9;                         // bytes of the longest encoding
    // The place of every 2^sample_bits-th record is kept, as its byte in
    // its block; the block is the last one whose first kept place comes at
    // or before it.
    static constexpr unsigned sample_bits = 6;

    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    std::vector<std::uint32_t> filled;     // bytes used in each block
    std::vector<std::size_t> first_sample; // of each block: the index of its first kept place
    std::vector<std::uint16_t> samples;
    std::size_t count = 0;
};

inline std::uint32_t offset_list::const_iterator::load_le32(const unsigned char* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

// Reads the encodings that offset_list::push_back writes.
inline void offset_list::const_iterator::decode() {
    if (next == list->blocks[block].get() + list->filled[block])
        next = list->blocks[++block].get();
    const unsigned char* at = next;
    const std::uint32_t b = at[0];
    if (b < 0x80) {
        current = {0, b};
        next = at + 1;
    } else if (b < 0xC0) {
        const std::uint32_t v = (b & 0x3F) | (std::uint32_t{at[1]} | std::uint32_t{at[2]} << 8) << 6;
        current = {v >> 6, v & 0x3F};
        next = at + 3;
    } else if (b < 0xE0) {
        const std::uint32_t v =
            (b & 0x1F) | (std::uint32_t{at[1]} | std::uint32_t{at[2]} << 8 | std::uint32_t{at[3]} << 16) << 5;
        current = {v >> 10, v & 0x3FF};
        next = at + 4;
    } else if (b < 0xF0) {
        current = {0, (b & 0x0F) | std::uint32_t{at[1]} << 4};
        next = at + 2;
    } else {
        current = {load_le32(at + 5), load_le32(at + 1)};
        next = at + 9;
    }
}

// A table indexed by footnote number over the range of numbers a document
// holds, [base, base + size), so that numbers from 300000 up cost what
// numbers from 1 up cost. It takes a number in only while the range stays
// within `room`, which the caller gives from what the document has shown
// (so a single stray [4000000000] allocates nothing large); growth doubles,
// in the direction of the number, so that it stays amortised, and the table
// holds at most twice `room` slots.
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
        // Doubling, even past the room (up to twice it): grown by less, the
        // table was copied again for nearly every new number, and a
        // document of 250,000 notes cost quadratic time.
        const std::uint64_t size =
            std::min(2 * room, std::max({high - low, 2 * std::uint64_t{slots.size()}, std::uint64_t{64}}));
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

    // Covers exactly the `size` numbers from `first`, all `empty`.
    void cover(std::uint32_t first, std::size_t size, const T& empty) {
        slots.assign(size, empty);
        base = first;
    }

    // Narrows the range to the slots from the first to the last for which
    // `used` holds: growth by doubling leaves up to half the table unused.
    template <class Used>
    void trim(Used used) {
        std::size_t low = 0;
        std::size_t high = slots.size();
        while (low < high && !used(slots[low]))
            ++low;
        while (high > low && !used(slots[high - 1]))
            --high;
        if (low == 0 && high == slots.size())
            return;
        std::vector<T>(slots.begin() + static_cast<std::ptrdiff_t>(low),
                       slots.begin() + static_cast<std::ptrdiff_t>(high))
            .swap(slots);
        base = slots.empty() ? 0 : base + static_cast<std::uint32_t>(low);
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
    // A hint that the entry for `number` is wanted soon.
    void prefetch(std::uint32_t number) const {
        if (const footnote* entry = direct.slot(number))
            __builtin_prefetch(entry, 1);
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

    footnote none{0, 0, 0};
    // An entry whose occurrences are 0 was never created.
    number_table<footnote> direct;
    std::unordered_map<std::uint32_t, footnote> sparse;
    // One a chunk while indexing: what the document has shown so far.
    std::uint64_t lookups = 0;
};

// The next new number, shared by every builder in the process. It starts at 0
// and is never reset by the program itself, which renumbers one document per
// process; whoever renumbers several documents in one process assigns 0 to it
// before each.
std::uint32_t& footnote_counter();
