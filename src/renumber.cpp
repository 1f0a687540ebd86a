#include "renumber.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>
#include <utility>

#include "build_index.hpp"
#include "file_tokenizer.hpp"
#include "print_footnote.hpp"

input_changed_error::input_changed_error() : std::runtime_error("the file changed while it was being read") {}

renumbering::renumbering(std::istream& input, const numbering_rules& rules) : input(input), rules(rules) {
    if (this->rules.cited_order)
        this->rules.line_start_definitions = true;
    build_index builder(this->rules.marker, &offsets, &index,
                        this->rules.line_start_definitions ? definition_rule::line_start
                                                           : definition_rule::any);
    builder.track(&notes);
    file_tokenizer begin(&input, '[');
    const file_tokenizer end(nullptr, '\n');
    // Passing begin by value makes the copy that reads the first chunk; the
    // numbers of the footnote section must all be known before printing.
    const build_index indexed = std::for_each(begin, end, builder);
    index.trim();
    marker_seen = indexed.found_marker();
    padded_prefix = indexed.found_padded_prefix();
    if (this->rules.cited_order && marker_seen)
        number_in_cited_order();
}

// Numbers in the order a reader meets the citations: first those of the
// text before the first definition, then those of each note in its new
// order, so that a note cited only by another note comes right after the
// notes read before it; then the definitions nobody cites, in the order they
// stand, each followed by the notes that only it cites. (Ordering the notes cited only in the section by
// their first citation as the section stood would not be stable: once the notes move, that order changes, and
// a second run would renumber again.) A number that is not defined takes no number and is written as [0].
void renumbering::number_in_cited_order() {
    for (const auto& cited : notes.first_citations)
        index[cited.number].new_number = 0;
    const auto& defs = notes.in_order;
    if (defs.empty())
        return;
    // The first definition of each number; a number defined twice is an
    // error under this order, found by has_ambiguous_definitions().
    std::unordered_map<std::uint32_t, std::size_t> definition_of;
    for (std::size_t d = 0; d < defs.size(); ++d)
        definition_of.emplace(defs[d].number, d);
    std::uint32_t next = 1;
    auto meet = [&](std::uint32_t number) {
        if (number == 0 || definition_of.count(number) == 0 || index[number].new_number != 0)
            return;
        index[number].new_number = next++;
        block_order.push_back(definition_of.at(number));
    };
    for (auto r = offsets.begin(); r.position() < defs.front().record; ++r)
        meet(r->number);
    // Each note's own prefix is its definition; the others are citations.
    std::size_t uncited_scan = 0;
    std::size_t any_scan = 0;
    for (std::size_t read = 0; read < block_order.size() || block_order.size() < definition_of.size();
         ++read) {
        if (read == block_order.size()) {
            // The rest are not reached from the text: the first that nobody
            // cites at all, in document order, or failing that (notes that
            // cite only each other) the first of them.
            // A number once met stays met, so both scans go on from where
            // they stopped.
            auto unmet = [&](std::size_t d) { return index[defs[d].number].new_number == 0; };
            while (uncited_scan < defs.size() &&
                   !(unmet(uncited_scan) && index[defs[uncited_scan].number].occurrences == 1))
                ++uncited_scan;
            while (any_scan < defs.size() && !unmet(any_scan))
                ++any_scan;
            meet(defs[uncited_scan < defs.size() ? uncited_scan : any_scan].number);
        }
        const std::size_t d = block_order[read];
        const std::size_t end = d + 1 < defs.size() ? defs[d + 1].record : offsets.size();
        for (auto r = offsets.from(defs[d].record + 1); r.position() < end; ++r)
            meet(r->number);
    }
    // Later definitions of a number defined twice go after the others.
    for (std::size_t d = 0; d < defs.size(); ++d)
        if (definition_of.at(defs[d].number) != d)
            block_order.push_back(d);
}

bool renumbering::has_ambiguous_definitions() const {
    return rules.cited_order && notes.defined_again;
}

bool renumbering::blocks_move() const {
    for (std::size_t i = 0; i < block_order.size(); ++i)
        if (block_order[i] != i)
            return true;
    return false;
}

// A prefix is printed as "[", its new number and "]", so the output differs
// exactly where a prefix had leading zeros or its number changes.
bool renumbering::changes() const {
    if (padded_prefix || blocks_move())
        return true;
    const auto& cited = notes.first_citations;
    return std::any_of(cited.begin(), cited.end(),
                       [&](const auto& c) { return index.find(c.number)->new_number != c.number; });
}

std::vector<unnumbered_footnote> renumbering::unnumbered() const {
    std::vector<unnumbered_footnote> found;
    for (const auto& [number, offset] : notes.first_citations) {
        const footnote* entry = index.find(number);
        if (entry->new_number == 0)
            found.push_back({number, offset, entry->occurrences});
    }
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
    if (notes.defined_again) {
        defined_more_than_once(found);
    } else {
        // Each number defined once: never cited when its definition is its
        // only chunk.
        for (const auto& d : notes.in_order)
            if (const footnote* entry = index.find(d.number); entry->occurrences == 1)
                found.push_back({finding::never_cited, d.offset, d.number, entry->new_number, 0, 0, {}});
    }
    for (std::size_t i = 1; i < notes.markers.size(); ++i)
        found.push_back({finding::second_marker, notes.markers[i], 0, 0, 0, notes.markers[0], {}});
    for (const auto& g : notes.grouped)
        found.push_back({finding::grouped_reference, g.offset, 0, 0, 0, 0, g.text});
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
    return found;
}

// The definitions counted per number: sorted by number, and within it by
// offset, which is document order.
void renumbering::defined_more_than_once(std::vector<finding>& found) const {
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
        if (count > 1)
            found.push_back({finding::defined_again,
                             by_number[end - 1].second,
                             number,
                             entry->new_number,
                             count,
                             first,
                             {}});
        if (entry->occurrences == count)
            found.push_back({finding::never_cited, first, number, entry->new_number, 0, 0, {}});
    }
}

void renumbering::print(std::ostream& output) {
    if (blocks_move()) {
        print_blocks(output);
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

// The text before the first definition's line as it stands, then each
// definition's block, from the start of its line to the start of the next
// definition's line, in the new order. Each block is reached by seeking;
// within it the records are printed as in the usual pass, the last one cut
// short where the next block's line starts.
//
// A document whose last line has no line break keeps it that way: when the
// block that ends the document moves up, the line break that ended the block
// now written last (\n or \r\n) moves to it.
void renumbering::print_blocks(std::ostream& output) {
    using traits = std::char_traits<char>;
    print_footnote printer(index, &input, &output);
    std::streambuf* in = input.rdbuf();
    std::streambuf* out = output.rdbuf();
    const auto& defs = notes.in_order;
    const std::size_t last = defs.size() - 1;
    // The bytes of record `r` and those after it up to `end_offset`, which
    // lies within the blanks that start a definition's line, so in the
    // text of a record and never in a prefix.
    auto print_records = [&](std::size_t first, std::size_t end_record, std::uint64_t cut) {
        std::size_t r = end_record;
        for (footnote_offset before;
             r > first && (before = offsets[r - 1]).number == 0 && cut >= before.length; --r)
            cut -= before.length;
        for (auto i = offsets.from(first); i.position() < r; ++i) {
            footnote_offset record = *i;
            if (i.position() + 1 == r)
                record.length -= static_cast<std::uint32_t>(cut);
            printer(record);
        }
    };
    auto block_end = [&](std::size_t d) { return d == last ? notes.size : defs[d + 1].line_start; };
    auto cut_before = [&](std::size_t d) {
        return d == last ? 0 : defs[d + 1].offset - defs[d + 1].line_start;
    };

    // The line break that moves, when the last block moves up.
    std::string moved_break;
    const std::size_t written_last = block_order.back();
    if (!notes.ends_in_line_break && written_last != last) {
        const std::uint64_t end = block_end(written_last);
        const std::uint64_t from = end >= 2 ? end - 2 : end - 1;
        input.clear();
        input.seekg(static_cast<std::streamoff>(from));
        char tail[2] = {};
        const auto got = in->sgetn(tail, static_cast<std::streamsize>(end - from));
        if (got != static_cast<std::streamsize>(end - from) || tail[got - 1] != '\n')
            throw input_changed_error();
        moved_break = got == 2 && tail[0] == '\r' ? "\r\n" : "\n";
    }

    printer.rewind();
    print_records(0, defs.front().record, defs.front().offset - defs.front().line_start);
    char area[512];
    for (const std::size_t d : block_order) {
        input.clear();
        input.seekg(static_cast<std::streamoff>(defs[d].line_start));
        // The blanks before the "[" hold no prefix: copied as they stand.
        for (std::uint64_t left = defs[d].offset - defs[d].line_start; left > 0;) {
            const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, sizeof area));
            if (in->sgetn(area, n) != n)
                throw input_changed_error();
            out->sputn(area, n);
            left -= static_cast<std::uint64_t>(n);
        }
        const std::size_t end_record = d == last ? offsets.size() : defs[d + 1].record;
        std::uint64_t cut = cut_before(d);
        if (d == written_last)
            cut += moved_break.size();
        print_records(defs[d].record, end_record, cut);
        if (!input)
            throw input_changed_error();
        if (d == last)
            out->sputn(moved_break.data(), static_cast<std::streamsize>(moved_break.size()));
    }
    input.clear();
    input.seekg(static_cast<std::streamoff>(notes.size));
    if (!traits::eq_int_type(in->sgetc(), traits::eof()))
        throw input_changed_error();
}

bool renumbering::prefix_changes(std::string_view chunk, const footnote_offset& record) const {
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
    // Where lines start to move, under cited order: the records from the
    // first definition's on are all in the one moved region.
    const bool moving = blocks_move();
    const std::size_t moved_record = moving ? notes.in_order.front().record : offsets.size();
    for (file_tokenizer chunk(begin); chunk != end; ++chunk, ++record) {
        if (record == offsets.end())
            throw input_changed_error();
        if (moving && record.position() == moved_record)
            changed.moved_from = line; // the definition's line; its blanks are on it
        if (record.position() < moved_record && prefix_changes(*chunk, *record)) {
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
