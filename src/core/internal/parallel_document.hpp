// The plain syntax by the default rules, indexed and printed by several
// threads: a regular file is cut into ranges where the indexing pass's
// state is known exactly, the ranges are indexed at once and their records
// merged in document order, so that the numbering, the findings and the
// printed text are those of one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>

#include "indexed_document.hpp"

// The ranges' size, and which documents are worth the threads: from the
// environment variable RENUMBER_FOOTNOTES_RANGE_BYTES where it is set (a
// range of that many bytes, and any document at all, so that tests reach
// every kind of cut with small documents), else the measured defaults.
struct range_plan {
    std::size_t range_bytes;
    std::uint64_t least_document;
    // Whether samples of the document must show that the threads pay.
    bool by_shape;
    static range_plan from_environment();
};

// The indexing pass of `input` (standing at its first byte) on
// rules.threads threads; null, with nothing read, where that would not be
// exactly what one thread does or is not worth it: other rules, a marker
// holding "[" or ending in a blank, input that is no regular file read
// through the program's own buffer, a small document. The caller then
// indexes it on one thread.
std::unique_ptr<indexed_document> index_plain_in_ranges(std::istream& input, const numbering_rules& rules);

// Whether the regular file `fd` of `size` bytes is of a shape the threads
// pay on, judged by eight samples of 128 KiB spread through it: every one
// but one with a reference every 64 bytes or closer, and the numbers seen
// in them repeating on average.
bool ranges_pay(int fd, std::uint64_t size);
