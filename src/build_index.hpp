// The indexing pass: called once per chunk, in file order.
#pragma once

#include <stdexcept>
#include <string>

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

private:
    bool holds_marker(const std::string& chunk);

    boost::regex pattern;
    // The last marker.size() - 1 bytes seen, so that a marker cut in two by
    // the chunk limit is still found in the chunk where it ends.
    std::string scratch;
    std::string marker;
    bool in_footnotes = false;
    offset_list* offsets;
    footnote_index* index;
    // Kept between calls so that matching allocates nothing per chunk.
    boost::smatch what;
};
