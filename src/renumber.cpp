#include "renumber.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>

#include "build_index.hpp"
#include "file_tokenizer.hpp"
#include "print_footnote.hpp"

input_changed_error::input_changed_error() : std::runtime_error("the file changed while it was being read") {}

renumbering::renumbering(std::istream& input) : input(input) {
    build_index builder(std::string("@footnotes:"), &offsets, &index);
    builder.track(&notes);
    file_tokenizer begin(&input, '[');
    const file_tokenizer end(nullptr, '\n');
    // Passing begin by value makes the copy that reads the first chunk; the
    // numbers of the footnote section must all be known before printing.
    const build_index indexed = std::for_each(begin, end, builder);
    marker_seen = indexed.found_marker();
    padded_prefix = indexed.found_padded_prefix();
}

// A prefix is printed as "[", its new number and "]", so the output differs
// exactly where a prefix had leading zeros or its number changes.
bool renumbering::changes() const {
    if (padded_prefix)
        return true;
    const auto& cited = notes.first_citations;
    return std::any_of(cited.begin(), cited.end(),
                       [&](const auto& c) { return index.find(c.first)->new_number != c.first; });
}

std::vector<unnumbered_footnote> renumbering::unnumbered() const {
    std::vector<unnumbered_footnote> found;
    for (const auto& [number, offset] : notes.first_citations) {
        const footnote* entry = index.find(number);
        if (entry->new_number == 0)
            found.push_back({number, offset, entry->occurrences});
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first_offset < b.first_offset; });
    return found;
}

std::vector<finding> renumbering::findings() const {
    std::vector<finding> found;
    if (!marker_seen)
        return found;
    for (const auto& u : unnumbered())
        found.push_back({finding::unnumbered, u.first_offset, u.number, 0, u.citations, 0, {}});
    for (const auto& r : notes.loose_references)
        found.push_back({finding::loose_reference, r.offset, r.number, r.took, 0, 0, {}});
    for (const auto& [number, d] : notes.defined) {
        const std::uint32_t new_number = index.find(number)->new_number;
        if (d.count > 1)
            found.push_back({finding::defined_again, d.last, number, new_number, d.count, d.first, {}});
        if (index.find(number)->occurrences == d.count)
            found.push_back({finding::never_cited, d.first, number, new_number, 0, 0, {}});
    }
    for (std::size_t i = 1; i < notes.markers.size(); ++i)
        found.push_back({finding::second_marker, notes.markers[i], 0, 0, 0, notes.markers[0], {}});
    for (const auto& g : notes.grouped)
        found.push_back({finding::grouped_reference, g.offset, 0, 0, 0, 0, g.text});
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
    return found;
}

void renumbering::print(std::ostream& output) {
    print_footnote printer(index, &input, &output);
    printer.rewind();
    std::for_each(offsets.begin(), offsets.end(), printer);
    // Short: a record found its bytes missing. Longer: bytes after the last
    // record, which the indexing pass never saw (text appended meanwhile).
    using traits = std::char_traits<char>;
    if (!input || !traits::eq_int_type(input.rdbuf()->sgetc(), traits::eof()))
        throw input_changed_error();
}

bool renumbering::prefix_changes(const std::string& chunk, const footnote_offset& record) const {
    return record.number != 0 && (chunk[1] == '0' || index.find(record.number)->new_number != record.number);
}

// The chunks once more, beside their records: a changed prefix changes the
// line its chunk starts on, since a prefix holds no line break.
renumbering::changed_lines renumbering::lines_changed() {
    changed_lines changed;
    input.clear();
    input.seekg(0);
    file_tokenizer begin(&input, '[');
    const file_tokenizer end(nullptr, '\n');
    std::uint64_t line = 1;
    char last = '\n';
    auto record = offsets.begin();
    for (file_tokenizer chunk(begin); chunk != end; ++chunk, ++record) {
        if (record == offsets.end())
            throw input_changed_error();
        if (prefix_changes(*chunk, *record)) {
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

void renumber(std::istream& input, std::ostream& output) {
    renumbering(input).print(output);
}
