#include "plain_document.hpp"

#include <algorithm>
#include <istream>
#include <string>
#include <utility>

#include "file_tokenizer.hpp"
#include "positions.hpp"
#include "print_footnote.hpp"

plain_document::plain_document(std::istream& input, const numbering_rules& rules) : rules(rules) {
    if (this->rules.cited_order)
        this->rules.line_start_definitions = true;
    // Every document is numbered from 1, whatever was numbered before it.
    footnote_counter() = 0;
    const build_index builder(this->rules.marker, &offsets, &index, &notes,
                              this->rules.line_start_definitions ? definition_rule::line_start
                                                                 : definition_rule::any);
    file_tokenizer begin(&input, '[');
    const file_tokenizer end(nullptr, '\n');
    // Passing begin by value makes the copy that reads the first chunk; the
    // numbers of the footnote section must all be known before printing.
    const build_index done = std::for_each(begin, end, builder);
    index.trim();
    marker_seen = done.found_marker();
    padded_prefix = done.found_padded_prefix();
    if (this->rules.cited_order && marker_seen)
        number_in_cited_order(*this);
}

std::unique_ptr<indexed_document> index_plain(std::istream& input, const numbering_rules& rules) {
    return std::make_unique<plain_document>(input, rules);
}

// A prefix is printed as "[", its new number and "]", so the output differs
// exactly where a prefix had leading zeros or its number changes.
bool plain_document::changes() const {
    if (padded_prefix || blocks_move(*this))
        return true;
    const auto& cited = notes.first_citations;
    return std::any_of(cited.begin(), cited.end(),
                       [&](const auto& c) { return index.find(c.number)->new_number != c.number; });
}

std::vector<unnumbered_footnote> plain_document::unnumbered() const {
    std::vector<unnumbered_footnote> found;
    for (const auto& [number, offset] : notes.first_citations) {
        const footnote* entry = index.find(number);
        if (entry->new_number == 0)
            found.push_back({number, offset, entry->occurrences});
    }
    return found;
}

// The definitions counted per number: sorted by number, and within it by
// offset, which is document order.
void plain_document::defined_more_than_once(const finding_kinds& wanted, std::vector<finding>& found) const {
    const finding::kind_type again =
        rules.cited_order ? finding::ambiguous_definition : finding::defined_again;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> by_number;
    by_number.reserve(notes.in_order.size());
    for (const auto& d : notes.in_order)
        by_number.emplace_back(d.number, d.offset);
    std::sort(by_number.begin(), by_number.end());
    for (std::size_t g = 0, end = 0; g < by_number.size(); g = end) {
        const std::uint32_t number = by_number[g].first;
        for (end = g + 1; end < by_number.size() && by_number[end].first == number;)
            ++end;
        const auto count = static_cast<std::uint32_t>(end - g);
        const std::uint64_t first = by_number[g].second;
        const footnote* entry = index.find(number);
        if (count > 1 && wanted[again])
            found.push_back({again, by_number[end - 1].second, number, entry->new_number, count, first, {}});
        if (entry->occurrences == count && wanted[finding::never_cited])
            found.push_back({finding::never_cited, first, number, entry->new_number, 0, 0, {}});
    }
}

std::vector<finding> plain_document::findings(const finding_kinds& wanted, std::istream& input) const {
    std::vector<finding> found;
    if (!marker_seen) {
        if (has_references() && wanted[finding::no_marker])
            found.push_back({finding::no_marker, 0, 0, 0, 0, 0, {}});
        if (wanted[finding::near_miss]) {
            input.clear();
            input.seekg(0);
            for (auto& m : find_near_misses(input, rules.marker))
                found.push_back({finding::near_miss, m.offset, 0, 0, 0, 0, std::move(m.text)});
        }
        if (wanted[finding::markdown_like]) {
            input.clear();
            input.seekg(0);
            if (auto m = find_markdown_reference(input))
                found.push_back({finding::markdown_like, m->offset, 0, 0, 0, 0, std::move(m->text)});
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.offset < b.offset; });
        return found;
    }
    if (wanted[finding::unnumbered])
        for (const auto& u : unnumbered())
            found.push_back({finding::unnumbered, u.first_offset, u.number, 0, u.citations, 0, {}});
    if (wanted[finding::loose_reference])
        for (const auto& r : notes.loose_references)
            found.push_back({finding::loose_reference, r.offset, r.number, r.took, 0, 0, {}});
    if (notes.defined_again) {
        defined_more_than_once(wanted, found);
    } else if (wanted[finding::never_cited]) {
        // Each number defined once: never cited when its definition is its
        // only chunk.
        for (const auto& d : notes.in_order)
            if (const footnote* entry = index.find(d.number); entry->occurrences == 1)
                found.push_back({finding::never_cited, d.offset, d.number, entry->new_number, 0, 0, {}});
    }
    if (wanted[finding::second_marker])
        for (std::size_t i = 1; i < notes.markers.size(); ++i)
            found.push_back({finding::second_marker, notes.markers[i], 0, 0, 0, notes.markers[0], {}});
    if (wanted[finding::grouped_reference])
        for (const auto& g : notes.grouped)
            found.push_back({finding::grouped_reference, g.offset, 0, 0, 0, 0, g.text});
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
    return found;
}

void plain_document::print(std::istream& input, std::ostream& output) {
    if (blocks_move(*this)) {
        print_blocks(*this, input, output);
        return;
    }
    print_footnote printer(index, &input, &output);
    printer.rewind();
    // The records pass through a ring of eight, so that the printer is
    // told which prefix comes while it copies the chunks before: its table
    // is seldom in the cache after those copies once it holds hundreds of
    // thousands of numbers (1 GB of prose ran 10% faster for it).
    constexpr std::size_t lookahead = 8;
    footnote_offset ring[lookahead];
    auto ahead = offsets.begin();
    std::size_t filled = 0;
    for (; filled < lookahead && ahead != offsets.end(); ++filled, ++ahead) {
        ring[filled] = *ahead;
        printer.expect(ring[filled]);
    }
    for (std::size_t at = 0; filled != 0; at = (at + 1) % lookahead) {
        printer(ring[at]);
        if (ahead != offsets.end()) {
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

bool prefix_changes(const footnote_index& index, std::string_view chunk, const footnote_offset& record) {
    return record.number != 0 && (chunk[1] == '0' || index.find(record.number)->new_number != record.number);
}

} // namespace

// The chunks once more, beside their records: a changed prefix changes the
// line its chunk starts on, since a prefix holds no line break.
renumbering::changed_lines plain_document::lines_changed(std::istream& input) {
    renumbering::changed_lines changed;
    input.clear();
    input.seekg(0);
    file_tokenizer begin(&input, '[');
    const file_tokenizer end(nullptr, '\n');
    std::uint64_t line = 1;
    char last = '\n';
    auto record = offsets.begin();
    // Where lines start to move, under cited order: the records from the
    // first definition's on are all in the one moved region.
    const bool moving = blocks_move(*this);
    const std::size_t moved_record = moving ? notes.in_order.front().record : offsets.size();
    for (file_tokenizer chunk(begin); chunk != end; ++chunk, ++record) {
        if (record == offsets.end())
            throw input_changed_error();
        if (moving && record.position() == moved_record)
            changed.moved_from = line; // the definition's line; its blanks are on it
        if (record.position() < moved_record && prefix_changes(index, *chunk, *record)) {
            if (!changed.runs.empty() && changed.runs.back().second + 1 >= line)
                changed.runs.back().second = line;
            else
                changed.runs.emplace_back(line, line);
        }
        line += static_cast<std::uint64_t>(std::count((*chunk).begin(), (*chunk).end(), '\n'));
        if (!(*chunk).empty())
            last = (*chunk).back();
    }
    if (record != offsets.end())
        throw input_changed_error();
    changed.ends_in_line_break = last == '\n';
    changed.lines = line - (changed.ends_in_line_break ? 1 : 0);
    return changed;
}
