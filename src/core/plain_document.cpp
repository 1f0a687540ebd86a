#include "plain_document.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "citation_group.hpp"
#include "fd_buffer.hpp"
#include "file_tokenizer.hpp"
#include "positions.hpp"
#include "print_footnote.hpp"

plain_document::plain_document(std::istream& input, const numbering_rules& rules, const finding_kinds& wanted)
    : rules(rules) {
    if (this->rules.cited_order)
        this->rules.line_start_definitions = true;
    // The brackets of a marker that holds one are the marker's own: where
    // the marker stands is found first, by a read of its own.
    std::vector<byte_span> marker_text;
    if (this->rules.marker.find('[') != std::string::npos) {
        for (const std::uint64_t at : find_marker(input, this->rules.marker))
            marker_text.push_back({at, at + this->rules.marker.size()});
        input.clear();
        input.seekg(0);
    }
    // Every document is numbered from 1, whatever was numbered before it.
    footnote_counter() = 0;
    // Only definitions that move need the places of their lines.
    notes.in_order.keep_places(this->rules.cited_order);
    // Where numbers are first cited is kept for numbering in that order;
    // the findings that need it of a few numbers walk the records for them.
    // What only findings need is kept where they are wanted.
    notes.keep_first_citations = this->rules.cited_order;
    // By the default rule a definition is a reference after the marker,
    // which begins a line unless it is a loose one: the definitions are
    // found again by a walk through the records.
    notes.keep_definitions = this->rules.cited_order || this->rules.line_start_definitions;
    notes.keep_loose_references =
        !notes.keep_definitions || wanted[finding::cross_reference] || wanted[finding::lost_reference];
    notes.keep_cut_references = wanted[finding::cut_reference];
    build_index builder(this->rules.marker, &offsets, &index, &notes,
                        this->rules.line_start_definitions ? definition_rule::line_start
                                                           : definition_rule::any,
                        this->rules.first);
    if (!marker_text.empty())
        builder.keep_marker_text(&marker_text);
    // Read through the program's own buffer, the text between references
    // is found by masks and recorded in pieces larger than chunks; the
    // brackets of a marker that holds one, and the blanks a marker ends in,
    // need every chunk.
    if (auto* buffer = dynamic_cast<input_buffer*>(input.rdbuf());
        buffer != nullptr && this->rules.marker.find('[') == std::string::npos &&
        this->rules.marker.back() != ' ' && this->rules.marker.back() != '\t') {
        builder.index_all(*buffer);
        input.setstate(std::ios::eofbit);
        marker_seen = builder.found_marker();
    } else {
        file_tokenizer begin(&input, '[');
        const file_tokenizer end(nullptr, '\n');
        // Passing begin by value makes the copy that reads the first chunk;
        // the numbers of the footnote section must all be known before
        // printing.
        const build_index done = std::for_each(begin, end, builder);
        marker_seen = done.found_marker();
    }
    // The marker's chunk took the counter's first value.
    taken = marker_seen ? footnote_counter() - 1 : 0;
    after_indexing(input);
}

plain_document::plain_document(const numbering_rules& rules) : rules(rules) {
    if (this->rules.cited_order)
        this->rules.line_start_definitions = true;
    notes.in_order.keep_places(this->rules.cited_order);
}

void plain_document::after_indexing(std::istream& input) {
    if (this->rules.cited_order && marker_seen)
        number_in_cited_order(*this);
    if (!notes.grouped.empty() && marker_seen)
        number_groups_judged_by(input);
    if (this->rules.renumber_groups && marker_seen)
        rewrite_groups();
}

std::unique_ptr<indexed_document> index_plain(std::istream& input, const numbering_rules& rules,
                                              const finding_kinds& wanted) {
    return std::make_unique<plain_document>(input, rules, wanted);
}

// A group is written anew where its numbers change: each number as a
// citation of it would be written.
void plain_document::number_groups_judged_by(std::istream& input) {
    std::unordered_map<std::uint32_t, std::uint32_t> now_numbered; // new number, the note's own
    for_each_definition(input, [&](const definition_list::value_type& d) {
        if (const std::uint32_t now = new_number_of(d.number); now != 0) {
            numbered.push_back(d.number);
            now_numbered[now] = d.number;
        }
    });
    std::sort(numbered.begin(), numbered.end());
    numbered.erase(std::unique(numbered.begin(), numbered.end()), numbered.end());
    by_new_number.assign(now_numbered.begin(), now_numbered.end());
    std::sort(by_new_number.begin(), by_new_number.end());
}

bool plain_document::names_a_note(const citation_group& group) const {
    bool names = false;
    group.for_each_range([&](std::uint32_t first, std::uint32_t last) {
        const auto it = std::lower_bound(numbered.begin(), numbered.end(), first);
        names = names || (it != numbered.end() && *it <= last);
    });
    return names;
}

void plain_document::rewrite_groups() {
    for (const auto& g : notes.grouped) {
        const auto group = citation_group::parse(g.text);
        if (!group || !names_a_note(*group))
            continue;
        std::string text = group->renumbered([&](std::uint32_t n) { return kept(n) ? n : new_number_of(n); });
        if (text == g.text)
            continue;
        if (text.size() > file_tokenizer::chunk_limit)
            long_groups.emplace_back(g.offset, g.text);
        rewrites.push_back({g.record, static_cast<std::uint32_t>(g.text.size()), std::move(text)});
    }
}

std::unordered_map<std::uint32_t, plain_document::group_citations>
plain_document::cited_in_groups(bool named) const {
    std::unordered_map<std::uint32_t, group_citations> cited;
    if (!rules.renumber_groups && !named)
        return cited;
    for (const auto& g : notes.grouped)
        if (const auto group = citation_group::parse(g.text); group && names_a_note(*group))
            group->for_each_number([&](std::uint32_t n) {
                auto [it, added] = cited.try_emplace(n, group_citations{g.offset, 0});
                ++it->second.count;
            });
    return cited;
}

// A prefix is printed as "[", its new number and "]" unless it is kept as
// it stands, so the output differs exactly where a prefix that is not kept
// had leading zeros or its number changes, where a group is written anew,
// or where blocks move.
bool plain_document::changes() const {
    if (blocks_move(*this) || !rewrites.empty())
        return true;
    // Every number cited has an entry, and every entry but 0's is of a
    // number cited.
    if (index.any_of([&](std::uint32_t number, const footnote& entry) {
            return number != 0 && !(rules.keep_undefined && entry.new_number == 0) &&
                   entry.new_number != number;
        }))
        return true;
    return notes.padded_numbers.any_of([&](std::uint32_t n) { return !kept(n); });
}

bool plain_document::any_without_number() const {
    return index.any_of(
        [](std::uint32_t number, const footnote& entry) { return number != 0 && entry.new_number == 0; });
}

// Those cited outside groups in document order, then those cited in groups
// alone by offset and number: the findings, sorted by offset, put them
// among each other.
void plain_document::for_each_unnumbered(
    std::istream& input,
    const std::function<void(std::uint32_t, std::uint64_t, std::uint32_t)>& visit) const {
    if (!marker_seen || rules.keep_undefined)
        return;
    auto in_groups = cited_in_groups();
    if (in_groups.empty() && !any_without_number())
        return;
    // A number cited outside groups has an entry and is never among those
    // cited in groups alone, whether it is taken out of in_groups or not.
    for_each_first_citation(input, without_number(), [&](std::uint32_t number, std::uint64_t offset) {
        const footnote* entry = index.find(number);
        std::uint32_t citations = entry->occurrences;
        if (const auto it = in_groups.find(number); it != in_groups.end()) {
            citations += it->second.count;
            in_groups.erase(it);
        }
        visit(number, offset, citations);
    });
    // Numbers cited in groups and nowhere else; a group's numbers share its
    // offset: in ascending order there.
    std::vector<unnumbered_footnote> in_groups_only;
    for (const auto& [number, cited] : in_groups)
        if (index.find(number) == nullptr)
            in_groups_only.push_back({number, cited.first_offset, cited.count});
    std::sort(in_groups_only.begin(), in_groups_only.end(), [](const auto& a, const auto& b) {
        return a.first_offset != b.first_offset ? a.first_offset < b.first_offset : a.number < b.number;
    });
    for (const auto& u : in_groups_only)
        visit(u.number, u.first_offset, u.citations);
}

std::vector<unnumbered_footnote> plain_document::unnumbered(std::istream& input) const {
    std::vector<unnumbered_footnote> found;
    for_each_unnumbered(input, [&](std::uint32_t number, std::uint64_t offset, std::uint32_t citations) {
        found.push_back({number, offset, citations});
    });
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first_offset < b.first_offset; });
    return found;
}

// The definitions counted per number: sorted by number, and within it by
// offset, which is document order. A reference that begins no line in the
// section, of a number also defined where a line begins, is a
// cross-reference and found as one: it counts as no definition here.
void plain_document::defined_more_than_once(
    const finding_kinds& wanted, std::istream& input,
    const std::unordered_map<std::uint32_t, group_citations>& in_groups, finding_list& found) const {
    const finding::kind_type again =
        rules.cited_order ? finding::ambiguous_definition : finding::defined_again;
    struct counted {
        std::uint32_t number;
        bool loose;
        std::uint64_t offset;
        bool operator<(const counted& o) const {
            return number != o.number ? number < o.number : offset < o.offset;
        }
    };
    std::vector<counted> by_number;
    // Each definition takes a number.
    by_number.reserve(static_cast<std::size_t>(taken));
    for_each_definition(input, [&](const definition_list::value_type& d) {
        by_number.push_back({d.number, !d.begins_line, d.offset});
    });
    std::sort(by_number.begin(), by_number.end());
    for (std::size_t g = 0, end = 0; g < by_number.size(); g = end) {
        const std::uint32_t number = by_number[g].number;
        bool begins_line = false;
        for (end = g; end < by_number.size() && by_number[end].number == number; ++end)
            begins_line = begins_line || !by_number[end].loose;
        std::vector<std::uint64_t> definitions;
        for (std::size_t k = g; k < end; ++k)
            if (!(begins_line && by_number[k].loose))
                definitions.push_back(by_number[k].offset);
        const auto count = static_cast<std::uint32_t>(definitions.size());
        const footnote* entry = index.find(number);
        if (count > 1 && wanted[again])
            found.push_back(
                {again, definitions.back(), number, entry->new_number, count, definitions.front(), {}});
        if (begins_line && entry->occurrences == end - g && in_groups.count(number) == 0 &&
            wanted[finding::never_cited])
            found.push_back({finding::never_cited, definitions.front(), number, entry->new_number, 0, 0, {}});
    }
}

// A reference in the footnote section that begins no line is a definition
// by the default rule and takes a number of its own. That keeps what the
// document says only where its number is cited before the section and has
// no other definition (a section on one line: "@footnotes: [1] a [2] b");
// a number also defined where a line begins is a cross-reference, which
// moves the notes after it, and a number cited nowhere before the section
// (a year, "[1932]") loses its text to the new number.
void plain_document::loose_references(const finding_kinds& wanted, std::istream& input,
                                      finding_list& found) const {
    if (notes.loose_references.empty() ||
        (!wanted[finding::cross_reference] && !wanted[finding::lost_reference]))
        return;
    std::unordered_map<std::uint32_t, std::uint64_t> begins_line; // number, its definition's "["
    for_each_definition(input, [&](const definition_list::value_type& d) {
        if (d.begins_line)
            begins_line.emplace(d.number, d.offset);
    });
    std::vector<std::uint32_t> loose;
    for (const auto& r : notes.loose_references)
        loose.push_back(r.number);
    std::sort(loose.begin(), loose.end());
    loose.erase(std::unique(loose.begin(), loose.end()), loose.end());
    const std::uint64_t section = notes.markers.front();
    std::unordered_set<std::uint32_t> cited_before;
    for_each_first_citation(input, loose, [&](std::uint32_t number, std::uint64_t offset) {
        if (offset < section)
            cited_before.insert(number);
    });
    for (const auto& r : notes.loose_references) {
        if (const auto line = begins_line.find(r.number); line != begins_line.end()) {
            if (wanted[finding::cross_reference])
                found.push_back({finding::cross_reference, r.offset, r.number, r.took, 0, line->second, {}});
        } else if (cited_before.count(r.number) == 0 && wanted[finding::lost_reference]) {
            found.push_back({finding::lost_reference, r.offset, r.number, r.took, 0, 0, {}});
        }
    }
}

// Numbers cited and never defined: written as [0], or kept as they stand,
// where a note may now take the same number.
void plain_document::undefined(const finding_kinds& wanted, std::istream& input, finding_list& found) const {
    if (!rules.keep_undefined) {
        // Straight into the findings, without a list of their own beside
        // them.
        if (wanted[finding::unnumbered])
            for_each_unnumbered(
                input, [&](std::uint32_t number, std::uint64_t offset, std::uint32_t citations) {
                    found.push_back({finding::unnumbered, offset, number, 0, citations, 0, {}});
                });
        return;
    }
    if (!wanted[finding::kept_undefined] && !wanted[finding::kept_collides])
        return;
    std::unordered_map<std::uint32_t, std::uint32_t> taken_by; // new number, the note's own
    for_each_definition(input, [&](const definition_list::value_type& d) {
        if (const std::uint32_t now = new_number_of(d.number); now != 0)
            taken_by[now] = d.number;
    });
    auto in_groups = cited_in_groups();
    auto keep = [&](std::uint32_t number, std::uint64_t offset, std::uint32_t citations) {
        if (wanted[finding::kept_undefined])
            found.push_back({finding::kept_undefined, offset, number, number, citations, 0, {}});
        if (const auto it = taken_by.find(number); it != taken_by.end() && wanted[finding::kept_collides])
            found.push_back(
                {finding::kept_collides, offset, number, number, citations, 0, {}, {}, it->second});
    };
    // A number cited outside groups is never among those cited in groups
    // alone, whether the walk takes it out of in_groups or not.
    if (any_without_number())
        for_each_first_citation(input, without_number(), [&](std::uint32_t number, std::uint64_t offset) {
            std::uint32_t citations = index.find(number)->occurrences;
            if (const auto it = in_groups.find(number); it != in_groups.end()) {
                citations += it->second.count;
                in_groups.erase(it);
            }
            keep(number, offset, citations);
        });
    // Those cited in groups alone, as they stand: a group's numbers in
    // ascending order.
    std::vector<std::pair<std::uint32_t, group_citations>> in_groups_only;
    for (const auto& [number, cited] : in_groups)
        if (index.find(number) == nullptr)
            in_groups_only.emplace_back(number, cited);
    std::sort(in_groups_only.begin(), in_groups_only.end(), [](const auto& a, const auto& b) {
        return a.second.first_offset != b.second.first_offset ? a.second.first_offset < b.second.first_offset
                                                              : a.first < b.first;
    });
    for (const auto& [number, cited] : in_groups_only)
        keep(number, cited.first_offset, cited.count);
}

// Groups that are not renumbered, and those of them that would name other
// notes once the notes are renumbered: a group names, by each of its
// numbers, the note that has that number (or none), before and after;
// [1,2] still names the same two notes when they swap numbers, while [3,4]
// names another once note 4 has become 3, or once a note takes the number 4
// that none had.
void plain_document::groups(const finding_kinds& wanted, finding_list& found) const {
    if (notes.grouped.empty() || (!wanted[finding::stale_group] && !wanted[finding::unreadable_group] &&
                                  !wanted[finding::grouped_reference]))
        return;
    for (const auto& g : notes.grouped) {
        const auto group = citation_group::parse(g.text);
        const bool names = group && names_a_note(*group);
        if (rules.renumber_groups && names)
            continue;
        // The notes it names before and after, as multisets: the numbers
        // that name none are as many on both sides once these agree.
        bool stale = false;
        if (group) {
            std::vector<std::uint32_t> before, after;
            group->for_each_range([&](std::uint32_t first, std::uint32_t last) {
                for (auto it = std::lower_bound(numbered.begin(), numbered.end(), first);
                     it != numbered.end() && *it <= last; ++it)
                    before.push_back(*it);
                const std::pair<std::uint32_t, std::uint32_t> from{first, 0};
                for (auto it = std::lower_bound(by_new_number.begin(), by_new_number.end(), from);
                     it != by_new_number.end() && it->first <= last; ++it)
                    after.push_back(it->second);
            });
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            stale = before != after;
        }
        // A group that names no note is found only where notes come to
        // take its numbers; its new text is then empty.
        if (stale && wanted[finding::stale_group]) {
            std::string text =
                names ? group->renumbered([&](std::uint32_t n) { return kept(n) ? n : new_number_of(n); })
                      : std::string();
            found.push_back({finding::stale_group, g.offset, 0, 0, 0, 0, g.text, std::move(text)});
        } else if (!group && renumbered_in(g.text)) {
            if (wanted[finding::unreadable_group])
                found.push_back({finding::unreadable_group, g.offset, 0, 0, 0, 0, g.text});
        } else if (!stale && (names || !group) && wanted[finding::grouped_reference]) {
            found.push_back({finding::grouped_reference, g.offset, 0, 0, 0, 0, g.text});
        }
    }
}

// What a bracket that is no list of notes ("[2-1]", "[0,1]", "[1-2-3]")
// names cannot be told; it stays right only while none of the numbers it
// holds is a note's that changes, or one that a note comes to take.
bool plain_document::renumbered_in(std::string_view text) const {
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] < '0' || text[at] > '9') {
            ++at;
            continue;
        }
        std::uint64_t n = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(text[at] - '0'), UINT64_MAX / 10);
        if (n == 0 || n > UINT32_MAX)
            continue;
        const auto number = static_cast<std::uint32_t>(n);
        const std::uint32_t now = new_number_of(number);
        if (now != 0 && now != number)
            return true;
        const auto taker = std::lower_bound(by_new_number.begin(), by_new_number.end(),
                                            std::pair<std::uint32_t, std::uint32_t>{number, 0});
        if (taker != by_new_number.end() && taker->first == number && taker->second != number)
            return true;
    }
    return false;
}

namespace {

// The decimal digits of `n`, without a branch.
inline std::size_t decimal_digits(std::uint32_t n) {
    return std::size_t{1} + (n >= 10u) + (n >= 100u) + (n >= 1000u) + (n >= 10000u) + (n >= 100000u) +
           (n >= 1000000u) + (n >= 10000000u) + (n >= 100000000u) + (n >= 1000000000u);
}

// The bits set in `x`, without a library call where the processor's own
// instruction may not be used.
inline unsigned bits_set(std::uint64_t x) {
    if (x == 0)
        return 0;
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// The line breaks of some bytes as bits, a word for each 64 bytes: those
// before a place are counted by a few words, not by reading the bytes
// again.
class line_break_bits {
public:
    void find_in(std::string_view bytes) {
        words.assign((bytes.size() + 63) / 64, 0);
        std::size_t at = 0;
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n');
        const auto bits = [&](std::size_t from) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + from)), lf)))};
        };
        for (; bytes.size() - at >= 64; at += 64)
            words[at / 64] = bits(at) | bits(at + 16) << 16 | bits(at + 32) << 32 | bits(at + 48) << 48;
#endif
        for (; at < bytes.size(); ++at)
            words[at / 64] |= std::uint64_t{bytes[at] == '\n'} << (at % 64);
    }
    // The line breaks in [from, to), of the bytes last given.
    std::uint64_t between(std::size_t from, std::size_t to) const {
        if (from >= to)
            return 0;
        const std::size_t first = from / 64;
        const std::size_t last = to / 64;
        const unsigned from_bit = from % 64;
        const unsigned to_bit = to % 64;
        if (first == last)
            return bits_set(words[first] >> from_bit & ((std::uint64_t{1} << (to_bit - from_bit)) - 1));
        std::uint64_t n = bits_set(words[first] >> from_bit);
        for (std::size_t w = first + 1; w < last; ++w)
            n += bits_set(words[w]);
        if (to_bit != 0)
            n += bits_set(words[last] & ((std::uint64_t{1} << to_bit) - 1));
        return n;
    }

private:
    std::vector<std::uint64_t> words;
};

} // namespace

namespace {

// Where, after the line of the definition at `from`, a line that does not
// begin with a blank follows a blank line, up to `end`: text after the
// notes, which is read as part of the last one. An indented line is read as
// a paragraph of the note.
std::optional<std::uint64_t> text_after_blank_line(std::istream& input, std::uint64_t from,
                                                   std::uint64_t end) {
    input.clear();
    input.seekg(static_cast<std::streamoff>(from));
    enum { first_line, line_start, in_blank_line, in_line } state = first_line;
    bool after_blank = false;
    char area[4096];
    for (std::uint64_t at = from; at < end;) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(end - at, sizeof area));
        const auto got = input.rdbuf()->sgetn(area, want);
        if (got != want)
            throw input_changed_error();
        for (std::streamsize i = 0; i < got; ++i, ++at) {
            const char c = area[i];
            const bool blank = c == ' ' || c == '\t' || c == '\r';
            switch (state) {
            case first_line:
                if (c == '\n')
                    state = line_start;
                break;
            case line_start:
                if (c == '\n') {
                    after_blank = true;
                } else if (blank) {
                    state = in_blank_line;
                } else {
                    if (after_blank)
                        return at;
                    state = in_line;
                }
                break;
            case in_blank_line:
                if (c == '\n') {
                    after_blank = true;
                    state = line_start;
                } else if (!blank) {
                    after_blank = false;
                    state = in_line;
                }
                break;
            case in_line:
                if (c == '\n') {
                    after_blank = false;
                    state = line_start;
                }
                break;
            }
        }
    }
    return std::nullopt;
}

// The first bytes of the line at `at`: up to 40, never a control
// character, never part of a UTF-8 character.
std::string start_of_line(std::istream& input, std::uint64_t at) {
    input.clear();
    input.seekg(static_cast<std::streamoff>(at));
    char area[41];
    const auto got = static_cast<std::size_t>(std::max<std::streamsize>(input.rdbuf()->sgetn(area, 41), 0));
    std::size_t n = 0;
    while (n < got && n < 40 && static_cast<unsigned char>(area[n]) >= 0x20 && area[n] != 0x7f)
        ++n;
    if (n < got && (static_cast<unsigned char>(area[n]) & 0xc0) == 0x80) {
        while (n > 0 && (static_cast<unsigned char>(area[n - 1]) & 0xc0) == 0x80)
            --n;
        if (n > 0)
            --n;
    }
    return std::string(area, n);
}

} // namespace

finding_list plain_document::packed_findings(const finding_kinds& wanted, std::istream& input) const {
    finding_list found;
    if (!marker_seen) {
        if (has_references() && wanted[finding::no_marker])
            found.push_back({finding::no_marker, 0, 0, 0, 0, 0, {}});
        if (wanted[finding::near_miss] || wanted[finding::markdown_like]) {
            input.clear();
            input.seekg(0);
            auto hints = find_unmarked_hints(input, rules.marker, wanted[finding::near_miss],
                                             wanted[finding::markdown_like]);
            for (auto& m : hints.near_misses)
                found.push_back({finding::near_miss, m.offset, 0, 0, 0, 0, std::move(m.text)});
            if (hints.markdown)
                found.push_back({finding::markdown_like, hints.markdown->offset, 0, 0, 0, 0,
                                 std::move(hints.markdown->text)});
        }
        found.sort_by_offset();
        return found;
    }
    undefined(wanted, input, found);
    loose_references(wanted, input, found);
    // A note named in a group is cited, whether groups are renumbered or
    // not: one that is not still names it after renumbering, or is stale.
    const auto in_groups = cited_in_groups(true);
    const finding::kind_type again =
        rules.cited_order ? finding::ambiguous_definition : finding::defined_again;
    if (notes.defined_again) {
        // Sorting the definitions by number costs memory for each: only
        // where a finding of it is wanted.
        if (wanted[again] || wanted[finding::never_cited])
            defined_more_than_once(wanted, input, in_groups, found);
    } else if (wanted[finding::never_cited] && index.any_of([](std::uint32_t number, const footnote& entry) {
                   return number != 0 && entry.occurrences == 1;
               })) {
        // Each number defined once: never cited when its definition is its
        // only chunk. One that begins no line is found as a lost reference.
        for_each_definition(input, [&](const definition_list::value_type& d) {
            if (const footnote* entry = index.find(d.number);
                d.begins_line && entry->occurrences == 1 && in_groups.count(d.number) == 0)
                found.push_back({finding::never_cited, d.offset, d.number, entry->new_number, 0, 0, {}});
        });
    }
    if (wanted[finding::second_marker])
        for (std::size_t i = 1; i < notes.markers.size(); ++i)
            found.push_back({finding::second_marker, notes.markers[i], 0, 0, 0, notes.markers[0], {}});
    groups(wanted, found);
    if (wanted[finding::cut_reference])
        for (const std::uint64_t at : notes.cut_references)
            found.push_back({finding::cut_reference, at, 0, 0, 0, 0, {}});
    if (wanted[finding::long_group])
        for (const auto& [at, text] : long_groups)
            found.push_back({finding::long_group, at, 0, 0, 0, 0, text});
    if (notes.overflowed && wanted[finding::numbers_overflow])
        found.push_back({finding::numbers_overflow, notes.overflow_offset, 0, 0, 0, 0, {}, {}, rules.first});
    // Text after the notes goes where the last note goes.
    if (wanted[finding::trailing_text_moves] && !block_order.empty() &&
        block_order.back() != notes.in_order.size() - 1) {
        const auto& last = notes.in_order.back();
        if (const auto at = text_after_blank_line(input, last.offset, notes.document_size))
            found.push_back({finding::trailing_text_moves, *at, last.number, new_number_of(last.number), 0,
                             last.offset, start_of_line(input, *at)});
    }
    found.sort_by_offset();
    return found;
}

void plain_document::print(std::istream& input, std::ostream& output) {
    if (blocks_move(*this)) {
        print_blocks(*this, input, output);
        return;
    }
    print_footnote printer(index, &input, &output, rules.keep_undefined);
    printer.rewind();
    // The records pass through a ring of eight, so that the printer is
    // told which prefix comes while it copies the chunks before: its table
    // is seldom in the cache after those copies once it holds hundreds of
    // thousands of numbers (1 GB of prose ran 10% faster for it).
    constexpr std::size_t lookahead = 64;
    footnote_offset ring[lookahead];
    auto ahead = offsets.begin();
    const auto last = offsets.end();
    std::size_t filled = 0;
    for (; filled < lookahead && ahead != last; ++filled, ++ahead) {
        ring[filled] = *ahead;
        printer.expect(ring[filled]);
    }
    // The next record whose group is written anew; none is past the end.
    auto rewrite = rewrites.begin();
    std::size_t rewritten_record = rewrite != rewrites.end() ? rewrite->record : SIZE_MAX;
    for (std::size_t at = 0, printed = 0; filled != 0; at = (at + 1) % lookahead, ++printed) {
        if (__builtin_expect(printed == rewritten_record, 0)) {
            printer.print_rewritten(ring[at], rewrite->old_size, rewrite->text);
            ++rewrite;
            rewritten_record = rewrite != rewrites.end() ? rewrite->record : SIZE_MAX;
        } else {
            printer(ring[at]);
        }
        if (ahead != last) {
            ring[at] = *ahead;
            printer.expect(ring[at]);
            ++ahead;
        } else {
            --filled;
        }
    }
    // Short: a record found its bytes missing. Longer: bytes after the last
    // record, which the indexing pass never saw (text appended meanwhile).
    using traits = std::char_traits<char>;
    if (!input || !traits::eq_int_type(input.rdbuf()->sgetc(), traits::eof()))
        throw input_changed_error();
}

namespace {

// What the walk over some of the records tells of their lines, which are
// counted from 1 at the first byte of the first record.
struct walked_part {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    std::uint64_t breaks = 0;     // line breaks in the bytes walked
    std::uint64_t moved_from = 0; // the line where lines start to move; 0 when not here
    std::uint64_t size = 0;       // the bytes walked
    char last = '\n';             // the last of them
};

// The bytes of a descriptor from an offset on, read by offset without
// moving the descriptor, shown in windows as input_buffer shows them.
class positioned_window {
public:
    positioned_window(int descriptor, std::uint64_t from)
        : fd(descriptor), next(from), area(new char[input_buffer::capacity + input_buffer::scan_slack]) {}

    std::string_view look_ahead(std::size_t want) {
        if (end - at < want && !ended) {
            std::memmove(area.get(), area.get() + at, end - at);
            end -= at;
            at = 0;
            const std::size_t want_more = input_buffer::capacity - end;
            const std::size_t got = read_at(fd, area.get() + end, want_more, next);
            ended = got < want_more;
            end += got;
            next += got;
        }
        return {area.get() + at, end - at};
    }
    void consume(std::size_t n) { at += n; }
    bool ends_in_view() const { return ended; }

private:
    int fd;
    std::uint64_t next;
    std::unique_ptr<char[]> area;
    std::size_t at = 0;
    std::size_t end = 0;
    bool ended = false;
};

// Calls `task(i)` for each i below `count`, each on a thread of its own,
// the first on the caller's; false where a thread could not be started or
// a task threw.
template <typename work>
bool on_threads(std::size_t count, const work& task) {
    std::vector<char> failed(count, 0);
    const auto run = [&](std::size_t i) {
        try {
            task(i);
        } catch (...) {
            failed[i] = 1;
        }
    };
    std::vector<std::thread> started;
    bool all_started = true;
    for (std::size_t i = 1; i < count && all_started; ++i) {
        try {
            started.emplace_back(run, i);
        } catch (const std::system_error&) {
            all_started = false;
        }
    }
    if (all_started)
        run(0);
    for (auto& t : started)
        t.join();
    return all_started && std::find(failed.begin(), failed.end(), 1) == failed.end();
}

// The records walked in parts on up to `threads` threads, each part over
// reads of its own from the offset of its first record, where the records
// are many enough to be worth it. A part's offset is summed from the
// records before it as though no prefix had leading zeros; where one has
// them, or where any part fails, none is returned, and the caller walks
// the records in one part, which reads each prefix as it stands.
template <typename walker>
std::vector<walked_part> walked_in_parts(unsigned threads, const offset_list& offsets, int descriptor,
                                         const walker& walk) {
    constexpr std::size_t least = std::size_t{1} << 16; // records in a part
    const std::size_t count = std::min<std::size_t>(threads, offsets.size() / least);
    if (count < 2)
        return {};
    std::vector<std::size_t> first(count + 1);
    for (std::size_t i = 0; i < count; ++i)
        first[i] = offsets.size() / count * i;
    first[count] = offsets.size();
    std::vector<std::uint64_t> sizes(count, 0);
    if (!on_threads(count, [&](std::size_t i) {
            std::uint64_t size = 0;
            auto r = offsets.from(first[i]);
            for (std::size_t at = first[i]; at != first[i + 1]; ++at, ++r)
                size += r->length + (r->number != 0 ? 2 + decimal_digits(r->number) : 0);
            sizes[i] = size;
        }))
        return {};
    std::vector<std::uint64_t> from(count, 0);
    for (std::size_t i = 1; i < count; ++i)
        from[i] = from[i - 1] + sizes[i - 1];
    std::vector<walked_part> parts(count);
    std::vector<char> whole(count, 0);
    if (!on_threads(count, [&](std::size_t i) {
            positioned_window reader(descriptor, from[i]);
            walk(reader, first[i], first[i + 1], parts[i]);
            whole[i] = parts[i].size == sizes[i] && (i + 1 < count || reader.look_ahead(1).empty()) ? 1 : 0;
        }))
        return {};
    if (std::find(whole.begin(), whole.end(), 0) != whole.end())
        return {};
    return parts;
}

} // namespace

// The chunks once more, beside their records: a changed prefix or group
// changes the line its chunk starts on, since neither holds a line break.
renumbering::changed_lines plain_document::lines_changed(std::istream& input, unsigned threads) {
    renumbering::changed_lines changed;
    input.clear();
    input.seekg(0);
    file_tokenizer begin(&input, '[');
    const file_tokenizer end(nullptr, '\n');
    std::uint64_t line = 1;
    char last = '\n';
    auto record = offsets.begin();
    auto rewrite = rewrites.begin();
    // Where lines start to move, under cited order: the records from the
    // first definition's on are all in the one moved region.
    const bool moving = blocks_move(*this);
    const std::size_t moved_record = moving ? notes.in_order.front().record : offsets.size();
    const auto written_anew = [&](std::uint32_t number, bool padded) {
        const std::uint32_t now = new_number_of(number);
        return !(rules.keep_undefined && now == 0) && (padded || now != number);
    };
    // Whether each number of the index's table is written anew, a bit for
    // each, read in order once: a lookup of the table per record was a
    // cache miss per record with millions of notes, and the bits are a
    // ninety-sixth of the table. Where the numbers lie so far apart that
    // the bits would outweigh the records (at most a bit per number of the
    // range, 8 bytes a record), each number is looked up.
    const std::uint32_t first_number = index.first();
    const std::size_t bits = index.range() <= 64 * offsets.size() + 65536 ? index.range() : 0;
    std::vector<std::uint64_t> renumbered((bits + 63) / 64);
    for (std::size_t i = 0; i < bits; ++i)
        if (written_anew(first_number + static_cast<std::uint32_t>(i), false))
            renumbered[i / 64] |= std::uint64_t{1} << (i % 64);
    auto prefix_changes = [&](std::string_view chunk, const footnote_offset& r) {
        if (r.number == 0)
            return false;
        const std::uint32_t at = r.number - first_number; // numbers below the table wrap to large
        if (at < bits && chunk[1] != '0')
            return (renumbered[at / 64] >> (at % 64) & 1) != 0;
        return written_anew(r.number, chunk[1] == '0');
    };
    // What a record tells of the lines: `start` shows its first bytes.
    const auto meet = [&](const offset_list::const_iterator& r, std::string_view start) {
        if (moving && r.position() == moved_record)
            changed.moved_from = line; // the definition's line; its blanks are on it
        const bool rewritten = rewrite != rewrites.end() && rewrite->record == r.position();
        if (rewritten)
            ++rewrite;
        if (r.position() < moved_record && (rewritten || prefix_changes(start, *r))) {
            if (!changed.runs.empty() && changed.runs.back().second + 1 >= line)
                changed.runs.back().second = line;
            else
                changed.runs.emplace_back(line, line);
        }
    };
    auto* const buffer = dynamic_cast<input_buffer*>(input.rdbuf());
    if (buffer != nullptr) {
        // Through the program's own buffer the records are followed over
        // the bytes in windows, as the printing pass follows them: a prefix
        // is "[", digits and "]", and the text after it is stepped over.
        // The line breaks of each window are found once, as bits; a
        // record's line is counted from them, and a record on a line
        // already changed is not looked up. The records from `first` to
        // `stop` are walked over `reader`, which shows the bytes from the
        // first one's on; lines are counted from 1 at that byte.
        const auto walk = [&](auto& reader, std::size_t first, std::size_t stop, walked_part& part) {
            constexpr std::size_t window = 64 * 1024 - 1024;
            std::uint64_t part_line = 1;
            std::string_view view = reader.look_ahead(window);
            line_break_bits breaks;
            breaks.find_in(view);
            std::size_t at = 0;       // the next record's first byte, in the view
            std::size_t counted = 0;  // the part_line breaks before it in the view are in `part_line`
            std::uint64_t marked = 0; // the last part_line found changed
            // Brings `part_line` to the line of the byte at `at`.
            const auto line_here = [&] {
                part_line += breaks.between(counted, at);
                counted = at;
                return part_line;
            };
            const auto next_window = [&] {
                line_here();
                if (at != 0)
                    part.last = view[at - 1];
                reader.consume(at);
                part.size += at;
                view = reader.look_ahead(window);
                breaks.find_in(view);
                at = counted = 0;
            };
            const auto note_change = [&](std::uint64_t at_line) {
                if (!part.runs.empty() && part.runs.back().second + 1 >= at_line)
                    part.runs.back().second = at_line;
                else
                    part.runs.emplace_back(at_line, at_line);
                marked = at_line;
            };
            auto next_rewrite =
                std::lower_bound(rewrites.begin(), rewrites.end(), first,
                                 [](const group_rewrite& g, std::size_t r) { return g.record < r; });
            std::size_t rewritten_record = next_rewrite != rewrites.end() ? next_rewrite->record : SIZE_MAX;
            auto walked = offsets.from(first);
            for (std::size_t position = first; position != stop; ++walked, ++position) {
                const footnote_offset r = *walked;
                if (view.size() - at <= file_tokenizer::chunk_limit && !reader.ends_in_view())
                    next_window();
                if (__builtin_expect(position == rewritten_record || position == moved_record, 0)) {
                    const bool rewritten = position == rewritten_record;
                    if (rewritten) {
                        ++next_rewrite;
                        rewritten_record = next_rewrite != rewrites.end() ? next_rewrite->record : SIZE_MAX;
                    }
                    if (moving && position == moved_record)
                        part.moved_from = line_here(); // the definition's line; its blanks are on it
                    if (position < moved_record && rewritten)
                        note_change(line_here());
                }
                if (r.number != 0) {
                    const std::string_view ahead = view.substr(at);
                    // The prefix written without leading zeros is as long as
                    // its number's digits, which a branch per digit found
                    // slowly; a prefix with them is read digit by digit.
                    std::size_t end = 1 + decimal_digits(r.number);
                    if (end >= ahead.size() || ahead[0] != '[' || ahead[1] == '0' || ahead[end] != ']') {
                        end = 1;
                        while (end < ahead.size() && ahead[end] >= '0' && ahead[end] <= '9')
                            ++end;
                        if (ahead.size() < 3 || ahead[0] != '[' || end == 1 || end == ahead.size() ||
                            ahead[end] != ']')
                            throw input_changed_error();
                    }
                    if (position < moved_record && line_here() != marked && prefix_changes(ahead, r))
                        note_change(part_line);
                    at += end + 1;
                }
                // Text is recorded in pieces that may run past the window.
                for (std::size_t left = r.length;;) {
                    if (left <= view.size() - at) {
                        at += left;
                        break;
                    }
                    left -= view.size() - at;
                    at = view.size();
                    next_window();
                    if (view.empty())
                        throw input_changed_error();
                }
            }
            line_here();
            if (at != 0)
                part.last = view[at - 1];
            reader.consume(at);
            part.size += at;
            part.breaks = part_line - 1;
        };
        std::vector<walked_part> parts;
        if (threads > 1 && buffer->descriptor() >= 0)
            parts = walked_in_parts(threads, offsets, buffer->descriptor(), walk);
        if (parts.empty()) {
            parts.resize(1);
            walk(*buffer, 0, offsets.size(), parts.front());
            if (!buffer->look_ahead(1).empty())
                throw input_changed_error();
        }
        // Each part's lines counted on from the parts before it: a line
        // that two parts share is changed where either changes it.
        // The first part's runs are taken as they stand, and each part's
        // let go once copied: the runs are held about once, not twice.
        std::size_t runs = 0;
        for (const walked_part& part : parts)
            runs += part.runs.size();
        for (walked_part& part : parts) {
            const std::uint64_t before = line - 1;
            if (part.moved_from != 0)
                changed.moved_from = before + part.moved_from;
            if (&part == &parts.front()) {
                changed.runs.swap(part.runs);
                if (parts.size() > 1)
                    changed.runs.reserve(runs);
            }
            for (const auto& run : part.runs) {
                const std::uint64_t from = before + run.first;
                const std::uint64_t to = before + run.second;
                if (!changed.runs.empty() && changed.runs.back().second + 1 >= from)
                    changed.runs.back().second = std::max(changed.runs.back().second, to);
                else
                    changed.runs.emplace_back(from, to);
            }
            std::vector<std::pair<std::uint64_t, std::uint64_t>>().swap(part.runs);
            line += part.breaks;
            if (part.size != 0)
                last = part.last;
        }
    } else {
        // A chunk that starts with "[" and a digit has a record of its own; the
        // bytes of the others are taken from the records without a number, in
        // which text may be recorded in pieces of other sizes than chunks.
        std::uint32_t taken = 0; // bytes of the current record already met
        const auto starts_reference = [](std::string_view chunk) {
            return chunk.size() > 1 && chunk[0] == '[' && chunk[1] >= '0' && chunk[1] <= '9';
        };
        for (file_tokenizer chunk(begin); chunk != end; ++chunk) {
            const std::string_view text = *chunk;
            if (!starts_reference(text)) {
                for (std::size_t left = text.size(); left > 0;) {
                    if (record == offsets.end() || record->number != 0)
                        throw input_changed_error();
                    const auto part =
                        static_cast<std::uint32_t>(std::min<std::size_t>(left, record->length - taken));
                    left -= part;
                    taken += part;
                    if (taken == record->length) {
                        ++record;
                        taken = 0;
                    }
                }
            } else {
                if (record == offsets.end() || taken != 0)
                    throw input_changed_error();
                meet(record, text);
                ++record;
            }
            line += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
            if (!text.empty())
                last = text.back();
        }
        // Records of no bytes: the one of an empty document.
        while (record != offsets.end() && record->number == 0 && record->length == 0 && taken == 0)
            ++record;
        if (record != offsets.end())
            throw input_changed_error();
    }
    changed.ends_in_line_break = last == '\n';
    changed.lines = line - (changed.ends_in_line_break ? 1 : 0);
    // Renumbering adds and removes no line break, but one may move with
    // the last block.
    changed.new_ends_in_line_break =
        changed.ends_in_line_break || (moving && printed_ends_in_line_break(*this, input));
    changed.new_lines = line - (changed.new_ends_in_line_break ? 1 : 0);
    return changed;
}

namespace {

// The size of the reference prefix ("[", digits, "]") at an offset, which
// the indexing pass found whole within 512 bytes; and whether its digits
// start with a zero.
struct prefix_read {
    std::uint32_t size;
    bool padded;
};

// Reads the prefixes at rising offsets of a document of `size` bytes, as
// a walk through the records asks for them: a prefix near the last one is
// read on from there, so that prefixes close together cost one forward read
// of the bytes they lie among, and one far from it by a seek and a read of
// a few KB. Holds up to 64 KB, taken at the first prefix read.
class prefix_reader {
public:
    prefix_reader(std::istream& input, std::uint64_t size) : input(input), size(size) {}

    prefix_read at(std::uint64_t offset) {
        if (offset >= size)
            throw input_changed_error();
        const auto need =
            static_cast<std::size_t>(std::min<std::uint64_t>(file_tokenizer::chunk_limit, size - offset));
        if (offset < start || offset + need > start + filled)
            read(offset, need);
        const char* head = window.data() + (offset - start);
        if (need < 3 || head[0] != '[')
            throw input_changed_error();
        const auto* close = static_cast<const char*>(std::memchr(head, ']', need));
        if (close == nullptr)
            throw input_changed_error();
        return {static_cast<std::uint32_t>(close + 1 - head), head[1] == '0'};
    }

private:
    static constexpr std::size_t capacity = std::size_t{64} * 1024;
    // How far past the bytes held a prefix may lie to be read on to
    // rather than sought: reading that many costs about what a seek does.
    static constexpr std::uint64_t read_on_limit = capacity / 4;
    static constexpr std::size_t first_read = 4096;

    // Makes the window hold [offset, offset + need).
    void read(std::uint64_t offset, std::size_t need) {
        if (window.empty())
            window.resize(capacity);
        const std::uint64_t end = start + filled;
        if (filled != 0 && offset >= start && offset <= end + read_on_limit) {
            // What the window holds from offset on is kept.
            const auto keep = static_cast<std::size_t>(offset < end ? end - offset : 0);
            std::memmove(window.data(), window.data() + (filled - keep), keep);
            start = end - keep;
            filled = keep;
            next_read = std::min(capacity, 2 * next_read);
        } else {
            start = offset;
            filled = 0;
            next_read = first_read;
        }
        input.clear();
        input.seekg(static_cast<std::streamoff>(start + filled));
        while (start + filled < offset + need) {
            const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(
                {std::max(next_read, need), capacity - filled, size - (start + filled)}));
            const std::streamsize got = input.rdbuf()->sgetn(window.data() + filled, n);
            if (got <= 0)
                throw input_changed_error();
            filled += static_cast<std::size_t>(got);
        }
    }

    std::istream& input;
    std::uint64_t size;
    std::vector<char> window;
    std::uint64_t start = 0;
    std::size_t filled = 0;
    std::size_t next_read = first_read;
};

// Each record beside its position, the offset of its first byte and its
// prefix (none where it has no number): `visit(record, position, offset,
// prefix)`; the records must cover the document's `size` bytes.
template <class Visit>
void walk_records(std::istream& input, const offset_list& offsets, std::uint64_t size, Visit visit) {
    prefix_reader prefixes(input, size);
    std::uint64_t offset = 0;
    for (auto record = offsets.begin(); record != offsets.end(); ++record) {
        const footnote_offset r = *record;
        const prefix_read prefix = r.number != 0 ? prefixes.at(offset) : prefix_read{0, false};
        visit(r, record.position(), offset, prefix);
        offset += prefix.size + std::uint64_t{r.length};
    }
    if (offset != size)
        throw input_changed_error();
}

} // namespace

std::vector<std::uint32_t> plain_document::without_number() const {
    std::vector<std::uint32_t> numbers;
    index.any_of([&](std::uint32_t number, const footnote& entry) {
        if (number != 0 && entry.new_number == 0)
            numbers.push_back(number);
        return false;
    });
    if (!std::is_sorted(numbers.begin(), numbers.end()))
        std::sort(numbers.begin(), numbers.end());
    return numbers;
}

void plain_document::for_each_first_citation(
    std::istream& input, const std::vector<std::uint32_t>& numbers,
    const std::function<void(std::uint32_t, std::uint64_t)>& visit) const {
    // Where each number is among `numbers`: searched within the slice of
    // those that share its high bits, found by a table of 65536 slices.
    unsigned shift = 0;
    if (!numbers.empty())
        while ((numbers.back() >> shift) >= 65536)
            ++shift;
    std::vector<std::uint32_t> slices(65537, 0);
    for (const std::uint32_t n : numbers)
        ++slices[(n >> shift) + 1];
    for (std::size_t k = 1; k < slices.size(); ++k)
        slices[k] += slices[k - 1];
    const auto rank = [&](std::uint32_t number) -> std::size_t {
        if (numbers.empty() || number > numbers.back())
            return SIZE_MAX;
        const auto from = numbers.begin() + slices[number >> shift];
        const auto to = numbers.begin() + slices[(number >> shift) + 1];
        const auto it = std::lower_bound(from, to, number);
        return it != to && *it == number ? static_cast<std::size_t>(it - numbers.begin()) : SIZE_MAX;
    };
    if (notes.keep_first_citations) {
        for (const auto& [number, offset] : notes.first_citations)
            if (rank(number) != SIZE_MAX)
                visit(number, offset);
        return;
    }
    if (numbers.empty())
        return;
    std::vector<bool> seen(numbers.size());
    for_each_prefix(input, [&](std::uint32_t number, std::uint64_t offset) {
        if (const std::size_t k = rank(number); k != SIZE_MAX && !seen[k]) {
            seen[k] = true;
            visit(number, offset);
        }
    });
}

void plain_document::for_each_prefix(std::istream& input,
                                     const std::function<void(std::uint32_t, std::uint64_t)>& visit) const {
    // The prefix "[", digits without a leading zero and "]" is the one text
    // of its number; the prefixes of a number written with leading zeros
    // somewhere are read to be measured.
    const number_set& padded = notes.padded_numbers;
    prefix_reader prefixes(input, notes.document_size);
    std::uint64_t offset = 0;
    for (const footnote_offset r : offsets) {
        std::uint64_t prefix = 0;
        if (r.number != 0) {
            prefix = padded.contains(r.number) ? prefixes.at(offset).size : 2 + decimal_digits(r.number);
            visit(r.number, offset);
        }
        offset += prefix + r.length;
    }
    if (offset != notes.document_size)
        throw input_changed_error();
}

void plain_document::for_each_definition(
    std::istream& input, const std::function<void(const definition_list::value_type&)>& visit) const {
    if (notes.keep_definitions) {
        for (const auto& d : notes.in_order)
            visit(d);
        return;
    }
    if (!marker_seen || notes.markers.empty())
        return;
    // The chunk in which the first marker ends is the section's first and
    // defines nothing; a chunk with a prefix starts after it.
    const std::uint64_t marker_last = notes.markers.front() + rules.marker.size() - 1;
    auto loose = notes.loose_references.begin();
    for_each_prefix(input, [&](std::uint32_t number, std::uint64_t offset) {
        if (offset <= marker_last)
            return;
        while (loose != notes.loose_references.end() && loose->offset < offset)
            ++loose;
        const bool begins_line = loose == notes.loose_references.end() || loose->offset != offset;
        visit({number, offset, offset, SIZE_MAX, begins_line});
    });
}

void plain_document::for_each_reference(std::istream& input,
                                        const std::function<void(const reference&)>& visit) {
    // The definition each number's citations mean: its last one, as each
    // takes the number over; under cited order its first, which is moved.
    std::unordered_map<std::uint32_t, std::uint64_t> meant;
    std::vector<std::uint64_t> definitions;
    for_each_definition(input, [&](const definition_list::value_type& d) {
        definitions.push_back(d.offset);
        if (rules.cited_order)
            meant.emplace(d.number, d.offset);
        else
            meant[d.number] = d.offset;
    });
    auto definition = definitions.begin();
    walk_records(input, offsets, notes.document_size,
                 [&](const footnote_offset& r, std::size_t, std::uint64_t at, const prefix_read& prefix) {
                     if (r.number == 0)
                         return;
                     while (definition != definitions.end() && *definition < at)
                         ++definition;
                     const bool defines = definition != definitions.end() && *definition == at;
                     const std::uint32_t now = kept(r.number) ? r.number : new_number_of(r.number);
                     const auto it = meant.find(r.number);
                     visit({at, prefix.size, r.number, now, defines,
                            defines && it != meant.end() && it->second == at});
                 });
}

std::vector<text_edit> plain_document::edits(std::istream& input) {
    std::vector<text_edit> made;
    if (!changes())
        return made;
    const bool moving = blocks_move(*this);
    const std::size_t moved_record = moving ? notes.in_order.front().record : offsets.size();
    auto rewrite = rewrites.begin();
    walk_records(
        input, offsets, notes.document_size,
        [&](const footnote_offset& r, std::size_t position, std::uint64_t at, const prefix_read& prefix) {
            if (position >= moved_record)
                return;
            if (rewrite != rewrites.end() && rewrite->record == position) {
                made.push_back({at, rewrite->old_size, rewrite->text});
                ++rewrite;
                return;
            }
            if (r.number == 0 || kept(r.number))
                return;
            if (!prefix.padded && new_number_of(r.number) == r.number)
                return;
            made.push_back({at, prefix.size, "[" + std::to_string(new_number_of(r.number)) + "]"});
        });
    if (moving) {
        std::ostringstream moved;
        print_moved_blocks(*this, input, moved);
        const std::uint64_t from = notes.in_order.front().line_start;
        made.push_back({from, notes.document_size - from, moved.str()});
    }
    return made;
}
