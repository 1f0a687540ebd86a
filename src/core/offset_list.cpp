#include "offset_list.hpp"

#include <algorithm>

namespace {

void put_le(unsigned char* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

// The first byte tells the encoding:
//   0xxxxxxx                    no number, length x
//   10xxxxxx + 2 bytes          22 bits: number << 6 | length
//   110xxxxx + 3 bytes          29 bits: number << 10 | length
//   1110xxxx + 1 byte           no number, 12 bits of length
//   11110000 + 4 + 4 bytes      length, number
// with the bits after the tag's in little-endian order.
void offset_list::push_back(const footnote_offset& record) {
    if (blocks.empty() || filled.back() + longest > block_size) {
        blocks.emplace_back(new unsigned char[block_size]);
        filled.push_back(0);
        first_sample.push_back(samples.size());
    }
    if ((count & ((std::size_t{1} << sample_bits) - 1)) == 0)
        samples.push_back(static_cast<std::uint16_t>(filled.back()));
    unsigned char* at = blocks.back().get() + filled.back();
    const std::uint32_t number = record.number;
    const std::uint32_t length = record.length;
    int used;
    if (number == 0 && length < 0x80) {
        at[0] = static_cast<unsigned char>(length);
        used = 1;
    } else if (number != 0 && number < (1u << 16) && length < (1u << 6)) {
        const std::uint32_t v = number << 6 | length;
        at[0] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        put_le(at + 1, v >> 6, 2);
        used = 3;
    } else if (number != 0 && number < (1u << 19) && length < (1u << 10)) {
        const std::uint32_t v = number << 10 | length;
        at[0] = static_cast<unsigned char>(0xC0 | (v & 0x1F));
        put_le(at + 1, v >> 5, 3);
        used = 4;
    } else if (number == 0 && length < (1u << 12)) {
        at[0] = static_cast<unsigned char>(0xE0 | (length & 0x0F));
        at[1] = static_cast<unsigned char>(length >> 4);
        used = 2;
    } else {
        at[0] = 0xF0;
        put_le(at + 1, length, 4);
        put_le(at + 5, number, 4);
        used = 9;
    }
    filled.back() += static_cast<std::uint32_t>(used);
    ++count;
}

offset_list::const_iterator::const_iterator(const offset_list* list, std::size_t record)
    : list(list), at_record(record) {
    assert(record <= list->count);
    if (record == list->count)
        return;
    const std::size_t sample = record >> sample_bits;
    const auto& starts = list->first_sample;
    block =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), sample) - starts.begin()) - 1;
    next = list->blocks[block].get() + list->samples[sample];
    for (std::size_t skip = record & ((std::size_t{1} << sample_bits) - 1); skip > 0; --skip)
        decode();
    decode();
}
