#include "build_index.hpp"

#include <cstring>
#include <utility>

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

// Two slots a hash, the one used last first: a prefix is pushed out only by
// two others of the same hash.
build_index::known_prefix* build_index::known_pair(std::uint64_t text) {
    return &known_prefixes[((text * 0x9e3779b97f4a7c15u) >> (64 - known_bits)) & ~std::size_t{1}];
}

// What is known is kept: dropping it would match every prefix again.
void build_index::grow_known_prefixes() {
    const unsigned bits = known_bits == 0 ? first_bits : known_bits + 2;
    const std::vector<known_prefix> old = std::exchange(
        known_prefixes, std::vector<known_prefix>(std::size_t{1} << bits, known_prefix{0, 0, 0}));
    known_bits = bits;
    misses = 0;
    for (const known_prefix& p : old) {
        if (p.size == 0)
            continue;
        known_prefix* pair = known_pair(p.text);
        pair[pair[0].size == 0 ? 0 : 1] = p;
    }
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
    known_prefix* slot = nullptr;
    known_prefix key{0, 0, static_cast<std::uint32_t>(size)};
    if (size <= sizeof key.text) {
        std::memcpy(&key.text, chunk.data(), size);
        if (known_bits < last_bits && misses >= (std::size_t{1} << known_bits) / 2)
            grow_known_prefixes();
        slot = known_pair(key.text);
        for (known_prefix* s : {slot, slot + 1}) {
            if (s->size == key.size && s->text == key.text) {
                number = s->number;
                if (s != slot)
                    std::swap(*slot, *s);
                return size;
            }
        }
        ++misses;
    }
    if (!boost::regex_match(chunk.data(), close + 1, what, pattern))
        return 0;
    try {
        number =
            boost::lexical_cast<std::uint32_t>(what[1].first, static_cast<std::size_t>(what[1].length()));
    } catch (const boost::bad_lexical_cast&) {
        throw footnote_number_error(what[1].str());
    }
    if (slot != nullptr) {
        key.number = number;
        slot[1] = slot[0];
        slot[0] = key;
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
    if (number != 0)
        length -= static_cast<std::uint32_t>(prefix);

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
