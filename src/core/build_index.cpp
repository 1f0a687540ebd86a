#include "build_index.hpp"

#include <algorithm>
#include <cstring>

#include <boost/lexical_cast.hpp>

#include "byte_scan.hpp"
#include "fd_buffer.hpp"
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

// The prefix "[", 1 to 7 digits without a leading zero and "]" at the start
// of `chunk`, read 8 bytes at a time: its size and, in `number`, its value;
// 0 where the chunk starts otherwise, which match_prefix() then judges.
// The 8 bytes after the chunk's first must be readable whatever its size.
std::size_t short_prefix(std::string_view chunk, std::uint32_t& number) {
    std::uint64_t word;
    std::memcpy(&word, chunk.data() + 1, sizeof word);
    // A byte is a digit where its high nibble is 3 and stays 3 with 6
    // added; a carry out of a byte that is no digit only reaches the bytes
    // after it.
    constexpr std::uint64_t threes = 0x3030303030303030u;
    constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0u;
    const std::uint64_t other = ((word & high) ^ threes) | (((word + 0x0606060606060606u) & high) ^ threes);
    if (other == 0)
        return 0;
    const auto digits = static_cast<std::size_t>(__builtin_ctzll(other) / 8);
    if (digits == 0 || digits + 2 > chunk.size() || chunk[digits + 1] != ']' ||
        (chunk[1] == '0' && digits != 1))
        return 0;
    // The digits moved to the high bytes, zeros before them, then joined
    // in pairs, fours and eights.
    std::uint64_t v = (word & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - digits));
    v = ((v * 2561) >> 8) & 0x00FF00FF00FF00FFu;
    v = ((v * 6553601) >> 16) & 0x0000FFFF0000FFFFu;
    v = (v * 42949672960001u) >> 32;
    number = static_cast<std::uint32_t>(v);
    return digits + 2;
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

// Inlined into the loops of the pass, once per chunk.
[[gnu::always_inline]] inline std::size_t build_index::match_prefix(std::string_view chunk,
                                                                    std::uint32_t& number) {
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
    // That text is what the pattern matches, and its number the one spelled:
    // the pattern is left for the other texts.
    if (canonical) {
        number = static_cast<std::uint32_t>(spelled);
        return end + 1;
    }
    return match_other_prefix(chunk, number);
}

std::size_t build_index::match_other_prefix(std::string_view chunk, std::uint32_t& number) {
    const auto* close = static_cast<const char*>(std::memchr(chunk.data(), ']', chunk.size()));
    if (close == nullptr)
        return 0;
    // What follows the first "]" cannot change the match: the trailing ".*"
    // matches anything, so only the candidate prefix is matched, and the
    // outcome for each prefix text is remembered.
    const auto size = static_cast<std::size_t>(close + 1 - chunk.data());
    // Digits with leading zeros ("[0012]") are matched by the pattern, and
    // their number is the value of the digits after the zeros: read here
    // where it fits, as a document that pads its numbers has many of them.
    // One too large is left for the pattern, which reports it.
    std::size_t first = 1;
    while (first + 1 < size && chunk[first] == '0')
        ++first;
    std::uint64_t value = 0;
    std::size_t end = first;
    for (; end + 1 < size && end - first < 10 && digit(chunk[end]); ++end)
        value = value * 10 + static_cast<std::uint64_t>(chunk[end] - '0');
    if (end + 1 == size && value <= UINT32_MAX) {
        number = static_cast<std::uint32_t>(value);
        return size;
    }
    judged_text* other = nullptr;
    std::uint64_t text = 0;
    if (size <= sizeof text) {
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

[[gnu::always_inline]] inline void build_index::index_chunk(std::string_view chunk, bool holds) {
    std::uint32_t number = 0;
    const std::size_t prefix = match_prefix(chunk, number);
    index_chunk_matched(chunk, prefix, number, holds);
}

[[gnu::always_inline]] inline void build_index::index_chunk_matched(std::string_view chunk,
                                                                    std::size_t prefix, std::uint32_t number,
                                                                    bool holds) {
    auto length = static_cast<std::uint32_t>(chunk.size());
    if (marker_spans != nullptr && prefix != 0 && within_marker_text()) {
        prefix = 0;
        number = 0;
    }
    const bool marker_chunk = holds && !in_footnotes;
    in_footnotes = in_footnotes || marker_chunk;
    // [0] is no reference: the chunk is kept whole and copied unchanged.
    if (number != 0) {
        length -= static_cast<std::uint32_t>(prefix);
        if (chunk[1] == '0')
            notes->padded_numbers.insert(number);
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
    if (number != 0 && entry.occurrences == 1 && notes->keep_first_citations)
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

void build_index::operator()(std::string_view chunk) {
    // The prefix is read first: a number too large stops everything.
    std::uint32_t number = 0;
    const std::size_t prefix = match_prefix(chunk, number);
    index_chunk_matched(chunk, prefix, number, holds_marker(chunk));
}

void build_index::note_section_chunk(std::uint32_t number, bool definition, const footnote& entry) {
    if (number == 0 || !definition)
        return;
    if (!at_line_start && notes->keep_loose_references)
        notes->loose_references.push_back({offset, number, entry.new_number});
    if (notes->keep_definitions)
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
    if (chunk.size() != file_tokenizer::chunk_limit || !notes->keep_cut_references)
        return;
    const auto part_of_a_bracket = [](char c) {
        return digit(c) || blank(c) || c == ',' || c == '-' || c == '\xe2' || c == '\x80' || c == '\x93';
    };
    if (std::all_of(chunk.begin() + 1, chunk.end(), part_of_a_bracket))
        notes->cut_references.push_back(offset);
}

void build_index::enter_section() {
    in_footnotes = true;
    // The marker's chunk takes the counter's first value, as in
    // index_chunk_matched().
    ++footnote_counter();
}

void build_index::index_all(input_buffer& in) {
    constexpr std::size_t limit = file_tokenizer::chunk_limit;
    constexpr std::uint64_t none = UINT64_MAX;
    // A chunk that starts in the part of a view that is worked on ends
    // within the view, and so does a marker that starts in such a chunk.
    constexpr std::size_t keep = 2 * limit;
    constexpr std::size_t window = 8 * keep;
    const std::size_t marker_size = marker.size();
    std::uint64_t base = offset;       // the offset of the view's first byte
    std::uint64_t text_start = offset; // of the text not yet recorded
    std::uint64_t marker_end = none;   // the last byte of the first marker, while the section has not started
    // The last byte that is no blank, and whether it is a line break: where
    // a line starts for the chunks in the section. The marker ends in a byte
    // that is no blank, so from the section's start on this is always a
    // byte of the section.
    std::uint64_t last_seen = none;
    bool last_is_break = false;
    char last_byte = '\n';

    const auto note_last_seen = [&](const char* from, const char* to, std::uint64_t at) {
        for (const char* c = to; c > from; --c)
            if (!blank(c[-1])) {
                last_seen = at + static_cast<std::uint64_t>(c - 1 - from);
                last_is_break = c[-1] == '\n';
                return;
            }
    };
    // The text up to `to` (in the view from `view`) recorded, and the
    // section entered where the first marker ends in it.
    // Line starts matter from the section on, whose first byte is never
    // before the last byte of a run or chunk that enters it.
    const auto text_up_to = [&](const char* view, std::uint64_t to) {
        if (to <= text_start)
            return;
        if (marker_end < to) {
            marker_end = none;
            enter_section();
        }
        if (in_footnotes)
            note_last_seen(view + (text_start - base), view + (to - base), text_start);
        for (std::uint64_t left = to - text_start; left > 0;) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, text_record_limit));
            offsets->push_back(footnote_offset{0, piece});
            left -= piece;
        }
        text_start = to;
    };
    const auto look_for_marker = [&](const char* at, const char* view_end, std::uint64_t offset_of) {
        if (static_cast<std::size_t>(view_end - at) < marker_size ||
            std::memcmp(at, marker.data(), marker_size) != 0)
            return;
        notes->markers.push_back(offset_of);
        if (!in_footnotes && marker_end == none)
            marker_end = offset_of + marker_size - 1;
    };

    while (true) {
        const std::string_view view = in.look_ahead(window);
        if (view.empty())
            break;
        const char* const v = view.data();
        const char* const v_end = v + view.size();
        const bool last_view = in.ends_in_view();
        const char* const stop = last_view ? v_end : v_end - keep;
        const auto offset_of = [&](const char* c) { return base + static_cast<std::uint64_t>(c - v); };
        byte_finder find(v, v_end, marker[0]);
        // With many numbers, the entries of the chunks to come are fetched
        // well ahead: one chunk ahead leaves a cache miss's wait on nearly
        // every chunk. A scout of its own runs over the view for it.
        byte_finder scout(v, v_end, '[');
        const char* scouted_to = v;
        std::size_t scouted = 0;
        const bool scouting = index->large();
        const char* p = v;
        while (p < stop) {
            // A chunk that ends where a reference starts, as most do on a
            // page dense with them, leaves the search nothing to find.
            const char* q = p + 1 < v_end && *p == '[' && digit(p[1]) ? p : find.next_reference_or_byte(p);
            if (q >= stop)
                break;
            const std::uint64_t at = offset_of(q);
            if (*q != '[' || q + 1 == v_end) {
                look_for_marker(q, v_end, at);
                p = q + 1;
                continue;
            }
            text_up_to(v, at);
            if (scouting) {
                if (scouted_to <= q) {
                    scouted_to = q + 1;
                    scouted = 0;
                }
                for (; scouted < scout_distance; ++scouted) {
                    const char* s = scout.next_reference_or_byte(scouted_to);
                    if (v_end - s <= 11)
                        break;
                    std::uint32_t ahead = 0;
                    for (const char* d = s + 1; d < s + 10 && digit(*d); ++d)
                        ahead = ahead * 10 + static_cast<std::uint32_t>(*d - '0');
                    index->prefetch(ahead);
                    scouted_to = s + 1;
                }
                if (scouted != 0)
                    --scouted;
            }
            // The chunk that starts here, and the markers that start in it.
            const char* const hard = q + std::min<std::size_t>(limit, static_cast<std::size_t>(v_end - q));
            const char* e = find.next_open_or_byte(q + 1);
            for (; e < hard && *e != '['; e = find.next_open_or_byte(e + 1))
                look_for_marker(e, v_end, offset_of(e));
            const char* const chunk_end = std::min(e, hard);
            const std::uint64_t end_at = offset_of(chunk_end);
            const bool holds = marker_end < end_at;
            if (holds)
                marker_end = none;
            if (in_footnotes) {
                at_line_start = last_seen != none && last_is_break;
                if (at_line_start)
                    line_start = last_seen + 1;
            }
            offset = at;
            // The view has 64 bytes readable past its end.
            const std::string_view chunk(q, static_cast<std::size_t>(chunk_end - q));
            std::uint32_t number = 0;
            std::size_t prefix = short_prefix(chunk, number);
            if (prefix == 0)
                prefix = match_prefix(chunk, number);
            index_chunk_matched(chunk, prefix, number, holds);
            if (in_footnotes)
                note_last_seen(q, chunk_end, at);
            text_start = end_at;
            p = chunk_end;
        }
        text_up_to(v, std::max(offset_of(stop), text_start));
        if (stop == v_end)
            last_byte = v_end[-1];
        const auto used = static_cast<std::size_t>(std::max(stop, p) - v);
        in.consume(used);
        base += used;
        if (last_view && stop == v_end)
            break;
    }
    notes->document_size = base;
    if (base != 0)
        notes->ends_in_line_break = last_byte == '\n';
    offset = base;
}
