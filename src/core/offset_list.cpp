#include "offset_list.hpp"

#include <algorithm>

namespace {

void put_le(unsigned char* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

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
void offset_list::push_back(const footnote_offset& record) {
    if (blocks.empty() || filled.back() + longest > block_size) {
        blocks.emplace_back(new unsigned char[block_size]);
        filled.push_back(0);
        first_sample.push_back(samples.size());
    }
    if ((count & ((std::size_t{1} << sample_bits) - 1)) == 0)
        samples.push_back(static_cast<std::uint16_t>(filled.back()));
    unsigned char* at = blocks.back().get() + filled.back();
    const std::uint64_t number = record.number;
    const std::uint64_t length = record.length;
    // The bits after a tag of `tag_bits` bits, `bytes` bytes in all.
    const auto put = [at](unsigned tag, unsigned tag_bits, std::uint64_t v, int bytes) {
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
