#include "build_index.hpp"

#include <cstring>

#include <boost/lexical_cast.hpp>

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

std::size_t build_index::match_prefix(const std::string& chunk, std::uint32_t& number) {
    // The pattern needs "[", a digit and a "]": without them it cannot match,
    // and most chunks start with text.
    if (chunk.size() < 3 || chunk[0] != '[' || chunk[1] < '0' || chunk[1] > '9')
        return 0;
    const auto* close = static_cast<const char*>(std::memchr(chunk.data(), ']', chunk.size()));
    if (close == nullptr)
        return 0;
    // What follows the first "]" cannot change the match: the trailing ".*"
    // matches anything, so only the candidate prefix is matched, and the
    // outcome for a short prefix text is remembered.
    const auto size = static_cast<std::size_t>(close + 1 - chunk.data());
    std::uint64_t text = 0;
    if (size <= sizeof text) {
        std::memcpy(&text, chunk.data(), size);
        // Where the text is kept if it matched before: at the value its
        // digits spell. This only chooses the slot to look at; what counts is
        // that the text there is this very text, which the pattern matched
        // and the conversion turned into that value.
        std::uint32_t spelled = 0;
        bool digits = true;
        for (std::size_t i = 1; i + 1 < size && digits; ++i) {
            digits = chunk[i] >= '0' && chunk[i] <= '9';
            spelled = spelled * 10 + static_cast<std::uint32_t>(chunk[i] - '0');
        }
        if (digits && spelled < known_prefixes.size() && known_prefixes[spelled] == text) {
            number = spelled;
            return size;
        }
    }
    if (!boost::regex_match(chunk.data(), close + 1, what, pattern))
        return 0;
    try {
        number =
            boost::lexical_cast<std::uint32_t>(what[1].first, static_cast<std::size_t>(what[1].length()));
    } catch (const boost::bad_lexical_cast&) {
        throw footnote_number_error(what[1].str());
    }
    if (text != 0 && number < known_limit) {
        grow_to_hold(known_prefixes, number, known_limit, std::uint64_t{0});
        known_prefixes[number] = text;
    }
    return size;
}

void build_index::operator()(const std::string& chunk) {
    const bool marker_chunk = !in_footnotes && holds_marker(chunk);
    in_footnotes = in_footnotes || marker_chunk;

    std::uint32_t number = 0;
    auto length = static_cast<std::uint32_t>(chunk.size());
    const std::size_t prefix = match_prefix(chunk, number);
    // [0] is no reference: the chunk is kept whole and copied unchanged.
    if (number != 0) {
        length -= static_cast<std::uint32_t>(prefix);
        padded = padded || chunk[1] == '0';
    }

    offsets->push_back(footnote_offset{number, length});
    footnote& entry = (*index)[number];
    ++entry.occurrences;
    // The marker's chunk takes 0; after it only a real reference takes a
    // number, so continuation pieces and stray brackets leave no gaps.
    if (marker_chunk || (in_footnotes && number != 0))
        entry.new_number = footnote_counter()++;

    if (first_offsets != nullptr) {
        if (number != 0 && entry.occurrences == 1)
            first_offsets->emplace(number, offset);
        offset += chunk.size();
    }
}
