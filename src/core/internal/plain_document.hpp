// The plain syntax: references [N] anywhere, definitions after the marker.
// What its indexing pass leaves for the passes after it, and the numbering
// in the order of citation, which works on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "build_index.hpp"
#include "footnote_index.hpp"
#include "indexed_document.hpp"
#include "offset_list.hpp"

class citation_group;
#include "renumber.hpp"

class plain_document : public indexed_document {
public:
    // Indexes `input`, which stands at its first byte.
    // Findings of kinds not `wanted` are never asked for.
    plain_document(std::istream& input, const numbering_rules& rules, const finding_kinds& wanted);
    // Indexes nothing: the caller fills the index, the notes, marker_seen
    // and taken as the indexing pass would, then calls after_indexing().
    explicit plain_document(const numbering_rules& rules);
    // What the constructor does once the indexing pass has run.
    void after_indexing(std::istream& input);

    bool has_marker() const override { return marker_seen; }
    bool has_references() const override {
        return index.any_of([](std::uint32_t number, const footnote&) { return number != 0; });
    }
    bool changes() const override;
    std::vector<unnumbered_footnote> unnumbered(std::istream& input) const override;
    std::vector<finding> findings(const finding_kinds& wanted, std::istream& input) const override {
        return packed_findings(wanted, input).unpacked();
    }
    finding_list packed_findings(const finding_kinds& wanted, std::istream& input) const override;
    bool has_ambiguous_definitions() const override { return rules.cited_order && notes.defined_again; }
    std::uint64_t numbers_taken() const override { return taken; }
    void print(std::istream& input, std::ostream& output) override;
    renumbering::changed_lines lines_changed(std::istream& input, unsigned threads) override;
    void for_each_reference(std::istream& input, const std::function<void(const reference&)>& visit) override;
    std::vector<text_edit> edits(std::istream& input) override;

    // The new number of `number`; 0 when it has none.
    std::uint32_t new_number_of(std::uint32_t number) const {
        const footnote* entry = index.find(number);
        return entry != nullptr ? entry->new_number : 0;
    }
    // Whether references to `number` are written as they stand: it has no
    // definition, and the rules keep such references.
    bool kept(std::uint32_t number) const { return rules.keep_undefined && new_number_of(number) == 0; }
    // Whether any number cited has no new number; found without a walk in
    // the order of citation, which misses the cache once per number.
    bool any_without_number() const;

    numbering_rules rules;
    offset_list offsets;
    footnote_index index;
    index_notes notes;
    bool marker_seen = false;
    // How many numbers the notes take from rules.first on.
    std::uint64_t taken = 0;
    // Under cited order, the definitions (indexes into notes.in_order) in
    // the order they are written.
    std::vector<std::size_t> block_order;
    // Groups written with new numbers, in record order.
    struct group_rewrite {
        std::size_t record;
        std::uint32_t old_size;
        std::string text;
    };
    std::vector<group_rewrite> rewrites;
    // Where there are groups: the numbers that notes have, ascending, and
    // the notes by their new numbers, (new, own), ascending; a group is
    // judged by the slices of these its ranges take, however long they are.
    std::vector<std::uint32_t> numbered;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_new_number;
    // Groups whose new text is too long to be read as a group again: the
    // offset and old text of each.
    std::vector<std::pair<std::uint64_t, std::string>> long_groups;

private:
    // A number cited in groups: where first, and how often.
    struct group_citations {
        std::uint64_t first_offset;
        std::uint32_t count;
    };
    // The numbers that groups which name a note cite, where groups are
    // citations or `named` asks for them all the same.
    std::unordered_map<std::uint32_t, group_citations> cited_in_groups(bool named = false) const;
    // Whether a number of `group` is that of a note. One that names none,
    // "[1914-1918]", is no citation: it is neither renumbered nor cited.
    bool names_a_note(const citation_group& group) const;
    void number_groups_judged_by(std::istream& input);
    bool renumbered_in(std::string_view text) const;
    void rewrite_groups();
    void defined_more_than_once(const finding_kinds& wanted, std::istream& input,
                                const std::unordered_map<std::uint32_t, group_citations>& in_groups,
                                finding_list& found) const;
    void loose_references(const finding_kinds& wanted, std::istream& input, finding_list& found) const;
    void undefined(const finding_kinds& wanted, std::istream& input, finding_list& found) const;
    // visit(number, offset of its first citation, citations) for each number
    // unnumbered() gives, in an order of its own.
    void
    for_each_unnumbered(std::istream& input,
                        const std::function<void(std::uint32_t, std::uint64_t, std::uint32_t)>& visit) const;
    // The numbers cited that have no new number, ascending.
    std::vector<std::uint32_t> without_number() const;
    // visit(number, offset) for the first chunk that carries each of
    // `numbers` (ascending), in document order: from the first citations
    // where the indexing pass kept them, else by a walk through the records
    // that reads `input` only where a number is written with leading zeros.
    void for_each_first_citation(std::istream& input, const std::vector<std::uint32_t>& numbers,
                                 const std::function<void(std::uint32_t, std::uint64_t)>& visit) const;
    // visit(number, offset) for each chunk with a reference prefix, in
    // document order, by a walk through the records that reads `input` only
    // where a number is written with leading zeros.
    void for_each_prefix(std::istream& input,
                         const std::function<void(std::uint32_t, std::uint64_t)>& visit) const;
    // visit(definition) for each definition in document order: from the
    // indexing pass where it kept them, else found by a walk through the
    // records (with the offset as line_start, and record SIZE_MAX).
    void for_each_definition(std::istream& input,
                             const std::function<void(const definition_list::value_type&)>& visit) const;
    void groups(const finding_kinds& wanted, finding_list& found) const;
};

// Gives every defined note its number in the order a reader meets its
// first citation, and puts the definitions in that order.
void number_in_cited_order(plain_document& doc);

// Whether any definition's block is written elsewhere than it stands.
bool blocks_move(const plain_document& doc);

// The printing pass when blocks move: the text before the first definition,
// then each block in its new order.
void print_blocks(plain_document& doc, std::istream& input, std::ostream& output);

// The printing pass when blocks move, from the first definition's line on:
// the blocks in their new order, without the text before them.
void print_moved_blocks(plain_document& doc, std::istream& input, std::ostream& output);

// Whether the document printed with its blocks moved ends in a line break.
bool printed_ends_in_line_break(const plain_document& doc, std::istream& input);
