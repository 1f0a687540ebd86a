#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "citation_group.hpp"
#include "plain_document.hpp"
#include "print_footnote.hpp"

// Numbers in the order a reader meets the citations: first those of the
// text before the first definition, then those of each note in its new
// order, so that a note cited only by another note comes right after the
// notes read before it; then the definitions nobody cites, in the order they
// stand, each followed by the notes that only it cites. (Ordering the notes
// cited only in the section by their first citation as the section stood
// would not be stable: once the notes move, that order changes, and a second
// run would renumber again.) A number that is not defined takes no number
// and is written as [0].
void number_in_cited_order(plain_document& doc) {
    auto& index = doc.index;
    const auto& offsets = doc.offsets;
    auto& block_order = doc.block_order;
    for (const auto& cited : doc.notes.first_citations)
        index[cited.number].new_number = 0;
    doc.notes.overflowed = false;
    doc.taken = 0;
    const auto& defs = doc.notes.in_order;
    if (defs.empty())
        return;
    // The first definition of each number; a number defined twice is an
    // error under this order, found by has_ambiguous_definitions().
    std::unordered_map<std::uint32_t, std::size_t> definition_of;
    for (std::size_t d = 0; d < defs.size(); ++d)
        definition_of.emplace(defs[d].number, d);
    std::uint64_t next = doc.rules.first;
    auto meet = [&](std::uint32_t number) {
        if (number == 0 || definition_of.count(number) == 0 || index[number].new_number != 0)
            return;
        if (next > UINT32_MAX && !doc.notes.overflowed) {
            doc.notes.overflowed = true;
            doc.notes.overflow_offset = defs[definition_of.at(number)].offset;
        }
        index[number].new_number = static_cast<std::uint32_t>(std::min<std::uint64_t>(next++, UINT32_MAX));
        block_order.push_back(definition_of.at(number));
    };
    // The numbers of groups, where groups are citations, are met where the
    // group stands, in the order written.
    const auto& groups = doc.notes.grouped;
    const bool groups_cite = doc.rules.renumber_groups;
    auto meet_records = [&](std::size_t first, std::size_t end) {
        auto g = std::lower_bound(groups.begin(), groups.end(), first,
                                  [](const auto& group, std::size_t r) { return group.record < r; });
        for (auto r = offsets.from(first); r.position() < end; ++r) {
            meet(r->number);
            for (; groups_cite && g != groups.end() && g->record == r.position(); ++g)
                if (const auto group = citation_group::parse(g->text))
                    group->for_each_number(meet);
        }
    };
    // Where groups are citations, a note cited in one is cited.
    std::unordered_set<std::uint32_t> cited_in_groups;
    if (groups_cite)
        for (const auto& g : groups)
            if (const auto group = citation_group::parse(g.text))
                group->for_each_number([&](std::uint32_t n) {
                    if (definition_of.count(n) != 0)
                        cited_in_groups.insert(n);
                });
    meet_records(0, defs.front().record);
    // Each note's own prefix is its definition; the others are citations.
    std::size_t uncited_scan = 0;
    std::size_t any_scan = 0;
    for (std::size_t read = 0; read < block_order.size() || block_order.size() < definition_of.size();
         ++read) {
        if (read == block_order.size()) {
            // The rest are not reached from the text: the first that nobody
            // cites at all, in document order, or failing that (notes that
            // cite only each other) the first of them. A number once met
            // stays met, so both scans go on from where they stopped.
            auto unmet = [&](std::size_t d) { return index[defs[d].number].new_number == 0; };
            auto uncited = [&](std::size_t d) {
                return index[defs[d].number].occurrences == 1 && cited_in_groups.count(defs[d].number) == 0;
            };
            while (uncited_scan < defs.size() && !(unmet(uncited_scan) && uncited(uncited_scan)))
                ++uncited_scan;
            while (any_scan < defs.size() && !unmet(any_scan))
                ++any_scan;
            meet(defs[uncited_scan < defs.size() ? uncited_scan : any_scan].number);
        }
        // The note's own prefix is met already; the rest of its block cites.
        const std::size_t d = block_order[read];
        meet_records(defs[d].record, d + 1 < defs.size() ? defs[d + 1].record : offsets.size());
    }
    doc.taken = next - doc.rules.first;
    // Later definitions of a number defined twice go after the others.
    for (std::size_t d = 0; d < defs.size(); ++d)
        if (definition_of.at(defs[d].number) != d)
            block_order.push_back(d);
}

bool blocks_move(const plain_document& doc) {
    for (std::size_t i = 0; i < doc.block_order.size(); ++i)
        if (doc.block_order[i] != i)
            return true;
    return false;
}

namespace {

// A definition's block runs from the start of its line to the start of the
// next definition's line, or to the end of the document.
std::uint64_t block_end(const plain_document& doc, std::size_t d) {
    const auto& defs = doc.notes.in_order;
    return d + 1 == defs.size() ? doc.notes.document_size : defs[d + 1].line_start;
}

// A document whose last line has no line break keeps it that way: when the
// block that ends the document moves up, the line break that ended the block
// now written last (\n or \r\n) moves to it. Returns that line break, or
// nothing when no line break moves.
std::string moved_line_break(const plain_document& doc, std::istream& input) {
    const std::size_t last = doc.notes.in_order.size() - 1;
    const std::size_t written_last = doc.block_order.back();
    if (doc.notes.ends_in_line_break || written_last == last)
        return {};
    const std::uint64_t end = block_end(doc, written_last);
    const std::uint64_t from = end >= 2 ? end - 2 : end - 1;
    input.clear();
    input.seekg(static_cast<std::streamoff>(from));
    char tail[2] = {};
    const auto got = input.rdbuf()->sgetn(tail, static_cast<std::streamsize>(end - from));
    if (got != static_cast<std::streamsize>(end - from) || tail[got - 1] != '\n')
        throw input_changed_error();
    return got == 2 && tail[0] == '\r' ? "\r\n" : "\n";
}

} // namespace

bool printed_ends_in_line_break(const plain_document& doc, std::istream& input) {
    const std::size_t written_last = doc.block_order.back();
    if (doc.notes.ends_in_line_break || written_last == doc.notes.in_order.size() - 1)
        return doc.notes.ends_in_line_break;
    // The block now last gives its final line break to the one that ended
    // the document; it still ends in one when it ended in a blank line.
    const std::uint64_t end = block_end(doc, written_last);
    const std::uint64_t from = end >= 3 ? end - 3 : 0;
    input.clear();
    input.seekg(static_cast<std::streamoff>(from));
    char tail[3] = {};
    const auto want = static_cast<std::streamsize>(end - from);
    if (input.rdbuf()->sgetn(tail, want) != want)
        throw input_changed_error();
    std::string_view block(tail, static_cast<std::size_t>(want));
    block.remove_suffix(block.size() >= 2 && block.substr(block.size() - 2) == "\r\n" ? 2 : 1);
    return !block.empty() && block.back() == '\n';
}

// The text before the first definition's line as it stands, then each
// definition's block in the new order. Each block is reached by seeking;
// within it the records are printed as in the usual pass, the last one cut
// short where the next block's line starts.
namespace {

void print_in_new_order(plain_document& doc, std::istream& input, std::ostream& output, bool with_head) {
    using traits = std::char_traits<char>;
    print_footnote printer(doc.index, &input, &output, doc.rules.keep_undefined);
    std::streambuf* in = input.rdbuf();
    std::streambuf* out = output.rdbuf();
    const auto& defs = doc.notes.in_order;
    const auto& offsets = doc.offsets;
    const std::size_t last = defs.size() - 1;
    // The bytes of record `first` and those after it up to `cut` bytes
    // before the end of record `end_record`; the cut lies within the blanks
    // that start a definition's line, so in the text of a record and never
    // in a prefix.
    auto print_records = [&](std::size_t first, std::size_t end_record, std::uint64_t cut) {
        std::size_t r = end_record;
        for (footnote_offset before;
             r > first && (before = offsets[r - 1]).number == 0 && cut >= before.length; --r)
            cut -= before.length;
        auto rewrite = std::lower_bound(doc.rewrites.begin(), doc.rewrites.end(), first,
                                        [](const auto& w, std::size_t at) { return w.record < at; });
        for (auto i = offsets.from(first); i.position() < r; ++i) {
            footnote_offset record = *i;
            if (i.position() + 1 == r)
                record.length -= static_cast<std::uint32_t>(cut);
            if (rewrite != doc.rewrites.end() && rewrite->record == i.position()) {
                printer.print_rewritten(record, rewrite->old_size, rewrite->text);
                ++rewrite;
            } else {
                printer(record);
            }
        }
    };
    auto cut_before = [&](std::size_t d) {
        return d == last ? 0 : defs[d + 1].offset - defs[d + 1].line_start;
    };

    const std::string moved_break = moved_line_break(doc, input);
    const std::size_t written_last = doc.block_order.back();
    if (with_head) {
        printer.rewind();
        print_records(0, defs.front().record, defs.front().offset - defs.front().line_start);
    }
    char area[512];
    for (const std::size_t d : doc.block_order) {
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
    input.seekg(static_cast<std::streamoff>(doc.notes.document_size));
    if (!traits::eq_int_type(in->sgetc(), traits::eof()))
        throw input_changed_error();
}

} // namespace

void print_blocks(plain_document& doc, std::istream& input, std::ostream& output) {
    print_in_new_order(doc, input, output, true);
}

void print_moved_blocks(plain_document& doc, std::istream& input, std::ostream& output) {
    print_in_new_order(doc, input, output, false);
}
