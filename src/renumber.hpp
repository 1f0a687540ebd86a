// The whole filter: index the document, rewind, print it renumbered.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_index.hpp"
#include "footnote.hpp"

// The input gave the printing pass other bytes than the indexing pass: it
// was cut short or grew while it was being read.
class input_changed_error : public std::runtime_error {
public:
    input_changed_error();
};

// A footnote number that is cited but given no new number: every citation of
// it is written as [0].
struct unnumbered_footnote {
    std::uint32_t number;
    std::uint64_t first_offset; // of the "[" of its first citation
    std::uint32_t citations;
};

// Something about the document that its writer may not expect: the rules
// were applied, but the result is probably not what was meant.
struct finding {
    enum kind_type {
        unnumbered,        // cited, no definition: written as [0]
        loose_reference,   // a reference in the section that begins no line
        defined_again,     // the last of several definitions of a number
        never_cited,       // a definition cited nowhere before the section
        second_marker,     // a marker after the first, which starts nothing
        grouped_reference, // [1,2], [3-5]: not renumbered
    };
    kind_type kind;
    std::uint64_t offset;           // of the "[" (the marker's "@") it is about
    std::uint32_t number = 0;       // the footnote number
    std::uint32_t new_number = 0;   // what it is written as, or took
    std::uint32_t count = 0;        // citations, or definitions
    std::uint64_t other_offset = 0; // the first definition; the first marker
    std::string text;               // the bracket, for grouped references
};

// How a document is numbered.
struct numbering_rules {
    // The text that starts the footnote section; never empty, at most 511
    // bytes, so that a chunk can hold its end.
    std::string marker = "@footnotes:";
    // Only a reference that begins a line in the footnote section is a
    // definition; the others are citations.
    bool line_start_definitions = false;
    // Numbers in the order the text first cites the footnotes, definitions
    // moved to match; implies line_start_definitions.
    bool cited_order = false;
};

// One document: the indexing pass runs on construction, the printing pass
// on request, so that a caller who only needs to know whether the document
// changes reads it once. Numbers are taken from footnote_counter(), which
// the caller sets to 0 before each document.
class renumbering {
public:
    // Indexes `input`, which stands at its first byte. Throws
    // footnote_number_error, before anything is written; exceptions of the
    // stream (set its exceptions() to see read errors) pass through.
    explicit renumbering(std::istream& input, const numbering_rules& rules = {});
    renumbering(const renumbering&) = delete;
    renumbering& operator=(const renumbering&) = delete;

    bool has_marker() const { return marker_seen; }
    // Whether any chunk starts with a reference prefix other than [0].
    bool has_references() const { return !notes.first_citations.empty(); }
    // Whether the printed document would differ from the input by any byte.
    bool changes() const;
    // The numbers that would be written as [0], in order of first citation.
    std::vector<unnumbered_footnote> unnumbered() const;
    // Everything a writer should be told about, in document order; nothing
    // when the document has no marker.
    std::vector<finding> findings() const;
    // Under cited order, a number defined more than once cannot be moved:
    // which of its texts its citations mean is ambiguous.
    bool has_ambiguous_definitions() const;

    // The printing pass: rewinds the input and writes the renumbered
    // document to `output`. Throws input_changed_error when the input no
    // longer holds the bytes that were indexed (shorter, or longer at its
    // end); exceptions of the streams pass through.
    void print(std::ostream& output);

    // The lines that printing changes, as runs of line numbers (from 1),
    // and what a diff needs to know of the end of the text; reads the
    // input again. Throws input_changed_error as print does.
    struct changed_lines {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs; // first and last line of each
        std::uint64_t lines = 0;        // in the document; a last line without "\n" counts
        bool ends_in_line_break = true; // false when the last line has no "\n"
        // Under cited order, the line of the first definition, from which on
        // lines move; 0 when none do.
        std::uint64_t moved_from = 0;
    };
    changed_lines lines_changed();

private:
    bool prefix_changes(std::string_view chunk, const footnote_offset& record) const;
    void defined_more_than_once(std::vector<finding>& found) const;
    void number_in_cited_order();
    bool blocks_move() const;
    void print_blocks(std::ostream& output);

    std::istream& input;
    numbering_rules rules;
    // Under cited order, the definitions (indexes into notes.in_order) in
    // the order they are written.
    std::vector<std::size_t> block_order;
    offset_list offsets;
    footnote_index index;
    index_notes notes;
    bool marker_seen = false;
    bool padded_prefix = false;
};

// The same in one call: both passes, `output` receives the document.
void renumber(std::istream& input, std::ostream& output);
