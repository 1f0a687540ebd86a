// The indexing pass: called once per chunk, in file order.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "footnote.hpp"

// A reference prefix whose digits do not fit in 32 bits. It is found while
// indexing, before anything has been written.
class footnote_number_error : public std::runtime_error {
public:
    explicit footnote_number_error(const std::string& digits);
};

class build_index {
public:
    // Keeps its own copy of the marker; the containers are the caller's and
    // must outlive every copy of the builder.
    build_index(const std::string& marker, offset_list* offsets, footnote_index* index);

    // Indexes one chunk. Throws footnote_number_error for a prefix above
    // 4294967295.
    void operator()(const std::string& chunk);

    // From now on, records in `offsets_seen` the byte offset of the first
    // chunk that carries each number other than 0 (for warnings, which turn
    // them into line numbers only when there is something to warn about).
    void track_first_citations(first_offset_map* offsets_seen) { first_offsets = offsets_seen; }

    // Whether this builder has seen the marker.
    bool found_marker() const { return in_footnotes; }
    // Whether a reference prefix other than [0] had leading zeros ([007]),
    // which printing writes without them.
    bool found_padded_prefix() const { return padded; }

private:
    bool holds_marker(const std::string& chunk);
    // The size of the chunk's reference prefix, its value in `number`; 0
    // when the chunk has none.
    std::size_t match_prefix(const std::string& chunk, std::uint32_t& number);

    // Values below this have a slot in known_prefixes (2 MiB at most).
    static constexpr std::uint32_t known_limit = 1u << 18;

    boost::regex pattern;
    // The last marker.size() - 1 bytes seen, so that a marker cut in two by
    // the chunk limit is still found in the chunk where it ends.
    std::string scratch;
    std::string marker;
    bool in_footnotes = false;
    bool padded = false;
    offset_list* offsets;
    footnote_index* index;
    // Kept between calls so that matching allocates nothing per chunk.
    boost::cmatch what;
    // The text, up to 8 bytes ("[999999]") and zero-padded, of a prefix that
    // matched, kept at the value it converted to; 0 where there is none. A
    // text spelling the same value another way ([07] for [7]) takes the slot
    // over, and the other is matched again when it comes back.
    std::vector<std::uint64_t> known_prefixes;
    first_offset_map* first_offsets = nullptr;
    // Where the next chunk starts, while first_offsets is set.
    std::uint64_t offset = 0;
};
