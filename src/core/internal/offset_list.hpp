// The offset list: one record per chunk, packed.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "footnote.hpp"

// The records in chunk order, packed in blocks as 1 to 6 bytes each where
// they would take 8 as they stand: 1 for text without a reference of up to
// 63 bytes, 2 for text of up to 4095; 3 for a number below 65536 with up to
// 63 bytes after it, 4 for a number below 524288 with up to 1023 or below
// 16777216 with up to 63, 5 for a number below 67108864 with up to 511,
// 6 for any number with up to 1023; 9 bytes otherwise, which no chunk
// needs. Memory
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
        static std::uint32_t load_le24(const unsigned char* at) {
            return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16;
        }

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
    void new_block();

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
    if (b < 0x40) {
        current = {0, b};
        next = at + 1;
    } else if (b < 0x80) {
        const std::uint32_t v = (b & 0x3F) | load_le24(at + 1) << 6;
        current = {v >> 6, v & 0x3F};
        next = at + 4;
    } else if (b < 0xC0) {
        const std::uint32_t v = (b & 0x3F) | (std::uint32_t{at[1]} | std::uint32_t{at[2]} << 8) << 6;
        current = {v >> 6, v & 0x3F};
        next = at + 3;
    } else if (b < 0xE0) {
        const std::uint32_t v = (b & 0x1F) | load_le24(at + 1) << 5;
        current = {v >> 10, v & 0x3FF};
        next = at + 4;
    } else if (b < 0xF0) {
        current = {0, (b & 0x0F) | std::uint32_t{at[1]} << 4};
        next = at + 2;
    } else if (b < 0xF8) {
        const std::uint64_t v = (b & 0x07) | std::uint64_t{load_le32(at + 1)} << 3;
        current = {static_cast<std::uint32_t>(v >> 9), static_cast<std::uint32_t>(v & 0x1FF)};
        next = at + 5;
    } else if (b < 0xFC) {
        const std::uint64_t v = (b & 0x03) | (std::uint64_t{load_le32(at + 1)} | std::uint64_t{at[5]} << 32)
                                                 << 2;
        current = {static_cast<std::uint32_t>(v >> 10), static_cast<std::uint32_t>(v & 0x3FF)};
        next = at + 6;
    } else {
        current = {load_le32(at + 5), load_le32(at + 1)};
        next = at + 9;
    }
}

// The first byte tells the encoding:
//   00xxxxxx                    no number, length x
//   01xxxxxx + 3 bytes          30 bits: number << 6 | length
//   10xxxxxx + 2 bytes          22 bits: number << 6 | length
//   110xxxxx + 3 bytes          29 bits: number << 10 | length
//   1110xxxx + 1 byte           no number, 12 bits of length
//   11110xxx + 4 bytes          35 bits: number << 9 | length
//   111110xx + 5 bytes          42 bits: number << 10 | length
//   11111100 + 4 + 4 bytes      length, number
// with the bits after the tag's in little-endian order.
inline void offset_list::push_back(const footnote_offset& record) {
    if (blocks.empty() || filled.back() + longest > block_size)
        new_block();
    if ((count & ((std::size_t{1} << sample_bits) - 1)) == 0)
        samples.push_back(static_cast<std::uint16_t>(filled.back()));
    unsigned char* at = blocks.back().get() + filled.back();
    const std::uint64_t number = record.number;
    const std::uint64_t length = record.length;
    // The bits after a tag of `tag_bits` bits, `bytes` bytes in all.
    const auto put_le = [](unsigned char* to, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to[i] = static_cast<unsigned char>(value >> (8 * i));
    };
    const auto put = [at, put_le](unsigned tag, unsigned tag_bits, std::uint64_t v, int bytes) {
        const unsigned low = 8 - tag_bits;
        at[0] = static_cast<unsigned char>(tag | (v & ((1u << low) - 1)));
        put_le(at + 1, v >> low, bytes - 1);
        return bytes;
    };
    int used;
    if (number == 0 && length < 0x40)
        used = put(0x00, 2, length, 1);
    else if (number != 0 && number < (1u << 16) && length < (1u << 6))
        used = put(0x80, 2, number << 6 | length, 3);
    else if (number != 0 && number < (1u << 19) && length < (1u << 10))
        used = put(0xC0, 3, number << 10 | length, 4);
    else if (number != 0 && number < (1u << 24) && length < (1u << 6))
        used = put(0x40, 2, number << 6 | length, 4);
    else if (number == 0 && length < (1u << 12))
        used = put(0xE0, 4, length, 2);
    else if (number < (1u << 26) && length < (1u << 9))
        used = put(0xF0, 5, number << 9 | length, 5);
    else if (length < (1u << 10))
        used = put(0xF8, 6, number << 10 | length, 6);
    else {
        at[0] = 0xFC;
        put_le(at + 1, static_cast<std::uint32_t>(length), 4);
        put_le(at + 5, static_cast<std::uint32_t>(number), 4);
        used = 9;
    }
    filled.back() += static_cast<std::uint32_t>(used);
    ++count;
}
