/*
 * Adds storage blocks that note their first sample, so that an iterator can find the sample before
 * a record and decode onward from it.
 */
#include "offset_list.hpp"

#include <algorithm>

void offset_list::new_block() {
    blocks.emplace_back(new unsigned char[block_size]);
    filled.push_back(0);
    first_sample.push_back(samples.size());
}

offset_list::const_iterator::const_iterator(const offset_list* list, std::size_t record)
    : list(list), at_record(record) {
    assert(record <= list->count);
    if (record == list->count)
        return;
    const std::size_t sample = record >> sample_bits;
    const auto& starts = list->first_sample;
    // The last block starting at or before the sample: with starts 0 and 5, sample 4 gives block
    // 0, sample 5 block 1.
    block =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), sample) - starts.begin()) - 1;
    next = list->blocks[block].get() + list->samples[sample];
    for (std::size_t skip = record & ((std::size_t{1} << sample_bits) - 1); skip > 0; --skip)
        decode();
    decode();
}
