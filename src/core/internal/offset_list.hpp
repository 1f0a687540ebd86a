// The offset list: one record per chunk, packed.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "footnote.hpp"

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

// Reads the encodings that offset_list::push_back writes. Inlined into the
// loops that read the records, once per chunk.
[[gnu::always_inline]] inline void offset_list::const_iterator::decode() {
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
