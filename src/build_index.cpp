#include "build_index.hpp"

#include <boost/lexical_cast.hpp>

std::uint32_t& footnote_counter() {
    static std::uint32_t counter = 0;
    return counter;
}

footnote_number_error::footnote_number_error(const std::string& digits)
    : std::runtime_error("footnote number [" + digits + "] is too large (the largest is 4294967295)") {}

build_index::build_index(const std::string& marker, offset_list* offsets, footnote_index* index)
    : pattern(R"(\[([0-9]+)\].*)"), marker(marker), offsets(offsets), index(index) {}

void build_index::operator()(const std::string& chunk) {
    bool marker_chunk = false;
    if (!in_footnotes) {
        scratch.append(chunk);
        marker_chunk = scratch.find(marker) != std::string::npos;
        in_footnotes = marker_chunk;
        const std::size_t keep = marker.empty() ? 0 : marker.size() - 1;
        if (scratch.size() > keep)
            scratch.erase(0, scratch.size() - keep);
    }

    std::uint32_t number = 0;
    auto length = static_cast<std::uint32_t>(chunk.size());
    boost::smatch what;
    if (boost::regex_match(chunk, what, pattern)) {
        try {
            number = boost::lexical_cast<std::uint32_t>(&*what[1].first, what[1].length());
        } catch (const boost::bad_lexical_cast&) {
            throw footnote_number_error(what[1].str());
        }
        // [0] is no reference: the chunk is kept whole and copied unchanged.
        if (number != 0)
            length -= static_cast<std::uint32_t>(what[1].length() + 2);
    }

    offsets->push_back(footnote_offset{number, length});
    footnote& entry = (*index)[number];
    ++entry.occurrences;
    // The marker's chunk takes 0; after it only a real reference takes a
    // number, so continuation pieces and stray brackets leave no gaps.
    if (marker_chunk || (in_footnotes && number != 0))
        entry.new_number = footnote_counter()++;
}
