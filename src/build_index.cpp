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

bool build_index::holds_marker(const std::string& chunk) {
    if (marker.empty())
        return true;
    const std::size_t keep = marker.size() - 1;
    bool found = chunk.find(marker) != std::string::npos;
    if (!scratch.empty()) {
        // What the previous chunks left may be the start of a marker that
        // ends within the first `keep` bytes of this one.
        scratch.append(chunk, 0, keep);
        found = found || scratch.find(marker) != std::string::npos;
        if (chunk.size() >= keep)
            scratch.clear();
    }
    // Keep, of the last `keep` bytes seen, those from the first one that can
    // start a marker; usually there is none and scratch stays empty.
    const std::string& seen = scratch.empty() ? chunk : scratch;
    const std::size_t at = seen.find(marker[0], seen.size() > keep ? seen.size() - keep : 0);
    if (at == std::string::npos)
        scratch.clear();
    else if (&seen == &chunk)
        scratch.assign(chunk, at, std::string::npos);
    else
        scratch.erase(0, at);
    return found;
}

void build_index::operator()(const std::string& chunk) {
    const bool marker_chunk = !in_footnotes && holds_marker(chunk);
    in_footnotes = in_footnotes || marker_chunk;

    std::uint32_t number = 0;
    auto length = static_cast<std::uint32_t>(chunk.size());
    // Only a chunk that starts with "[" and a digit can match; most do not.
    const bool may_match = chunk.size() >= 3 && chunk[0] == '[' && chunk[1] >= '0' && chunk[1] <= '9';
    if (may_match && boost::regex_match(chunk, what, pattern)) {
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
