#include "build_index.hpp"

#include <algorithm>
#include <cstring>

#include <boost/lexical_cast.hpp>

#include "file_tokenizer.hpp"
#include "renumber.hpp"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Where the digits that start at s[at] end.
std::size_t skip_digits(std::string_view s, std::size_t at) {
    while (at < s.size() && digit(s[at]))
        ++at;
    return at;
}

// The size of a bracket of numbers joined by "," "-" or an en dash, with
// optional blanks ("[1,2]", "[1, 2]", "[3-5]", "[3\u20135]") at the start of
// `chunk`; 0 when there is none.
std::size_t grouped_size(std::string_view chunk) {
    const char* const en_dash = "\xe2\x80\x93";
    std::size_t at = skip_digits(chunk, 1);
    std::size_t groups = 0;
    while (true) {
        while (at < chunk.size() && blank(chunk[at]))
            ++at;
        if (at < chunk.size() && chunk[at] == ']')
            return groups != 0 ? at + 1 : 0;
        if (at < chunk.size() && (chunk[at] == ',' || chunk[at] == '-'))
            ++at;
        else if (chunk.compare(at, 3, en_dash) == 0)
            at += 3;
        else
            return 0;
        while (at < chunk.size() && blank(chunk[at]))
            ++at;
        const std::size_t end = skip_digits(chunk, at);
        if (end == at)
            return 0;
        at = end;
        ++groups;
    }
}

} // namespace

build_index::build_index(const std::string& marker, offset_list* offsets, footnote_index* index,
                         index_notes* notes, definition_rule rule, std::uint32_t first)
    : pattern(R"(\[([0-9]+)\].*)"), marker(marker), rule(rule), first(first), offsets(offsets), index(index),
      notes(notes) {}

bool build_index::holds_marker(std::string_view chunk) {
    if (marker.empty())
        return true;
    // Most chunks hold no byte that can start a marker: one scan settles it.
    if (scratch.empty() && std::memchr(chunk.data(), marker[0], chunk.size()) == nullptr)
        return false;
    const std::size_t keep = marker.size() - 1;
    bool found = false;
    if (!scratch.empty()) {
        // What the previous chunks left may be the start of a marker that
        // ends within the first `keep` bytes of this one. Markers that lie
        // wholly in this chunk are found below.
        const std::size_t before = scratch.size();
        scratch.append(chunk, 0, keep);
        for (std::size_t at = scratch.find(marker); at != std::string::npos && at < before;
             at = scratch.find(marker, at + 1)) {
            found = true;
            notes->markers.push_back(offset - before + at);
        }
        if (chunk.size() >= keep)
            scratch.clear();
    }
    for (std::size_t at = chunk.find(marker); at != std::string::npos; at = chunk.find(marker, at + 1)) {
        found = true;
        notes->markers.push_back(offset + at);
    }
    // Keep, of the last `keep` bytes seen, those from the first one that can
    // start a marker; usually there is none and scratch stays empty.
    const bool in_chunk = scratch.empty();
    const std::string_view seen = in_chunk ? chunk : std::string_view(scratch);
    const std::size_t at = seen.find(marker[0], seen.size() > keep ? seen.size() - keep : 0);
    if (at == std::string_view::npos)
        scratch.clear();
    else if (in_chunk)
        scratch.assign(chunk.substr(at));
    else
        scratch.erase(0, at);
    return found;
}

std::size_t build_index::match_prefix(std::string_view chunk, std::uint32_t& number) {
    // The pattern needs "[", a digit and a "]": without them it cannot match,
    // and most chunks start with text.
    if (chunk.size() < 3 || chunk[0] != '[' || !digit(chunk[1]))
        return 0;
    // "[", digits without a leading zero and "]" spell one number, and each
    // number has one such text: a mark per number tells that this very text
    // was matched and converted to it. At most 10 digits, so no overflow.
    std::size_t end = 1;
    std::uint64_t spelled = 0;
    for (; end < chunk.size() && end <= 11 && digit(chunk[end]); ++end)
        spelled = spelled * 10 + static_cast<std::uint64_t>(chunk[end] - '0');
    const bool canonical = end <= 11 && end < chunk.size() && chunk[end] == ']' &&
                           (chunk[1] != '0' || end == 2) && spelled <= UINT32_MAX;
    if (canonical) {
        if (const std::uint8_t* mark = matched_numbers.slot(static_cast<std::uint32_t>(spelled));
            mark != nullptr && *mark != 0) {
            number = static_cast<std::uint32_t>(spelled);
            return end + 1;
        }
    }
    const auto* close = canonical ? chunk.data() + end
                                  : static_cast<const char*>(std::memchr(chunk.data(), ']', chunk.size()));
    if (close == nullptr)
        return 0;
    // What follows the first "]" cannot change the match: the trailing ".*"
    // matches anything, so only the candidate prefix is matched, and the
    // outcome for each prefix text is remembered.
    const auto size = static_cast<std::size_t>(close + 1 - chunk.data());
    judged_text* other = nullptr;
    std::uint64_t text = 0;
    if (!canonical && size <= sizeof text) {
        std::memcpy(&text, chunk.data(), size);
        other = &judged_texts[(text * 0x9E3779B97F4A7C15u) >> (64 - judged_bits)];
        if (other->text == text) {
            number = other->number;
            return other->matched ? size : 0;
        }
    }
    const bool matched = boost::regex_match(chunk.data(), close + 1, what, pattern);
    if (matched) {
        try {
            number =
                boost::lexical_cast<std::uint32_t>(what[1].first, static_cast<std::size_t>(what[1].length()));
        } catch (const boost::bad_lexical_cast&) {
            throw footnote_number_error(what[1].str(), offset);
        }
    }
    // A range of as many marks as chunks so far, and 64 Ki more: at most
    // two bytes a chunk.
    if (canonical && matched && matched_numbers.take_in(number, offsets->size() + 65536, std::uint8_t{0}))
        *matched_numbers.slot(number) = 1;
    if (other != nullptr)
        *other = judged_text{text, matched ? number : 0, matched};
    return matched ? size : 0;
}

// Whether the current chunk starts within the marker's text.
bool build_index::within_marker_text() {
    const auto& spans = *marker_spans;
    while (next_span < spans.size() && spans[next_span].end <= offset)
        ++next_span;
    return next_span < spans.size() && spans[next_span].start <= offset;
}

void build_index::operator()(std::string_view chunk) {
    std::uint32_t number = 0;
    auto length = static_cast<std::uint32_t>(chunk.size());
    std::size_t prefix = match_prefix(chunk, number);
    if (marker_spans != nullptr && prefix != 0 && within_marker_text()) {
        prefix = 0;
        number = 0;
    }
    // The number's entry is fetched while the marker is looked for: with
    // many numbers it is seldom in the cache.
    index->prefetch(number);

    // In the footnote section the marker is looked for to name a second one.
    const bool holds = holds_marker(chunk);
    const bool marker_chunk = holds && !in_footnotes;
    in_footnotes = in_footnotes || marker_chunk;
    // [0] is no reference: the chunk is kept whole and copied unchanged.
    if (number != 0) {
        length -= static_cast<std::uint32_t>(prefix);
        if (chunk[1] == '0' && (notes->padded_numbers.empty() || notes->padded_numbers.back() != number))
            notes->padded_numbers.push_back(number);
    }

    offsets->push_back(footnote_offset{number, length});
    footnote& entry = (*index)[number];
    ++entry.occurrences;
    // After the marker a reference is a definition (under the line-start
    // rule only where it begins a line).
    const bool definition =
        in_footnotes && !marker_chunk && number != 0 && (rule == definition_rule::any || at_line_start);
    // Only definitions take numbers from 1 up: one that has one already was
    // defined before.
    const bool defined_before = definition && entry.new_number != 0;
    // The marker's chunk takes 0; after it only a definition takes a
    // number, so continuation pieces and stray brackets leave no gaps.
    if (marker_chunk || definition) {
        const std::uint32_t taken = footnote_counter()++;
        // The k-th definition takes first + k - 1; the marker's chunk takes 0.
        const std::uint64_t number = marker_chunk ? 0 : std::uint64_t{taken} + first - 1;
        if (number > UINT32_MAX && !notes->overflowed) {
            notes->overflowed = true;
            notes->overflow_offset = offset;
        }
        entry.new_number = static_cast<std::uint32_t>(std::min<std::uint64_t>(number, UINT32_MAX));
    }

    notes->defined_again = notes->defined_again || defined_before;
    if (number != 0 && entry.occurrences == 1)
        notes->first_citations.push_back({number, offset});
    if (prefix == 0 && chunk.size() > 1 && chunk[0] == '[' && digit(chunk[1])) {
        note_grouped(chunk);
        note_cut(chunk);
    }
    if (in_footnotes) {
        note_section_chunk(marker_chunk ? 0 : number, definition, entry);
        follow_lines(chunk);
    }
    notes->document_size = offset + chunk.size();
    if (!chunk.empty())
        notes->ends_in_line_break = chunk.back() == '\n';
    offset += chunk.size();
}

void build_index::note_section_chunk(std::uint32_t number, bool definition, const footnote& entry) {
    if (number == 0 || !definition)
        return;
    if (!at_line_start)
        notes->loose_references.push_back({offset, number, entry.new_number});
    notes->in_order.push_back(
        {number, at_line_start ? line_start : offset, offset, offsets->size() - 1, at_line_start});
}

// Whether the next chunk starts a line: this one ends in a line break and
// blanks, or is all blanks and started one itself.
void build_index::follow_lines(std::string_view chunk) {
    std::size_t end = chunk.size();
    while (end > 0 && blank(chunk[end - 1]))
        --end;
    if (end > 0)
        at_line_start = chunk[end - 1] == '\n';
    if (at_line_start && end > 0)
        line_start = offset + end;
}

void build_index::note_grouped(std::string_view chunk) {
    if (const std::size_t size = grouped_size(chunk); size != 0)
        notes->grouped.push_back({offset, offsets->size() - 1, std::string(chunk.substr(0, size))});
}

// A chunk cut at the limit that is "[" and digits to its end, or a group's
// digits, blanks and separators, would have been a reference or a group had
// the chunk been longer.
void build_index::note_cut(std::string_view chunk) {
    if (chunk.size() != file_tokenizer::chunk_limit)
        return;
    const auto part_of_a_bracket = [](char c) {
        return digit(c) || blank(c) || c == ',' || c == '-' || c == '\xe2' || c == '\x80' || c == '\x93';
    };
    if (std::all_of(chunk.begin() + 1, chunk.end(), part_of_a_bracket))
        notes->cut_references.push_back(offset);
}
