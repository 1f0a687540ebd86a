// The renumbering core: what a caller may rely on.
//
// - A document is read from a seekable std::istream that stands at its
//   first byte: its buffer seeks to any offset from the start and from
//   where it stands. renumbering indexes it on construction (the first pass) and
//   prints it on request (the second pass, after a rewind of the same
//   stream). It is fastest through this library's own stream buffers
//   (input_buffer, output_buffer in fd_buffer.hpp), and works through any.
// - Only the bytes of references ("[", digits, "]") change; every other
//   byte is written as it was read, NUL bytes and line ends included.
// - Each renumbering numbers its document from 1 and holds nothing of
//   another: several may be made one after the other in one process.
// - Memory grows with the number of "[" and of footnote numbers, never with
//   the size of the text between them.
// - Nothing here writes anywhere but to the stream given to print(), and
//   nothing knows of files, options or messages: what a writer should be
//   told comes back as findings, data with byte offsets.
// - Errors are exceptions: footnote_number_error while indexing,
//   input_changed_error while printing, the streams' own (read_error,
//   write_error) as they happen.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A reference prefix whose digits do not fit in 32 bits. It is found while
// indexing, before anything has been written.
class footnote_number_error : public std::runtime_error {
public:
    footnote_number_error(const std::string& digits, std::uint64_t offset);
    // Of the prefix's "[".
    std::uint64_t offset;
};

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
// were applied, but the result is probably not what was meant, or cannot be
// had at all.
struct finding {
    enum kind_type {
        unnumbered,               // cited, no definition: written as [0]
        kept_undefined,           // cited, no definition, left as written
        kept_collides,            // the same, where a note now takes its number
        lost_reference,           // in the section, begins no line, cited nowhere before: takes a number
        cross_reference,          // the same, of a number defined where a line begins
        defined_again,            // the last of several definitions of a number
        ambiguous_definition,     // the same, in cited order, where it stops the move
        never_cited,              // a definition cited nowhere (before the section, by the default rule)
        second_marker,            // a marker after the first, which starts nothing
        grouped_reference,        // [1,2], [3-5]: not renumbered, and none of its notes changes number
        stale_group,              // the same, naming a note whose number changes
        cut_reference,            // "[" and digits cut by the chunk limit: no reference
        no_marker,                // references, but no marker: about the whole document
        near_miss,                // no marker, but text that may have been meant as one
        chapter_without_marker,   // a chapter with references and no marker of its own
        numbers_overflow,         // a definition whose new number would pass 4294967295
        trailing_text_moves,      // in cited order, text after a blank line in the last note, which moves
        long_group,               // a group that, renumbered, would pass the 512 bytes a bracket may hold
        unreadable_group,         // a bracket of numbers that is no list of notes, holding renumbered numbers
        markdown_like,            // no marker, but [^N]: about the first of them
        undefined_note,           // Markdown: a reference whose label no definition has
        label_taken,              // Markdown: the same, with a label a renumbered note takes
        label_defined_again,      // Markdown: a label's second or later definition
        uncited_note,             // Markdown: a definition no reference cites
        order_unsettled,          // Markdown, cited order: a run of definitions kept as it stands
        label_across_lines,       // Markdown: a reference whose label runs over a line break: text
        wrapped_label_renumbered, // Markdown: the same, its digits those of a note renumbered or taken
        label_is_link, // Markdown: a note renumbered to a label a link reference definition defines
        kind_count
    };
    kind_type kind;
    std::uint64_t offset;           // of the "[" (the marker's "@") it is about
    std::uint32_t number = 0;       // the footnote number
    std::uint32_t new_number = 0;   // what it is written as, or took
    std::uint32_t count = 0;        // citations, or definitions
    std::uint64_t other_offset = 0; // the first definition; the first marker; the note at a line start;
                                    // the note taking a label
    std::string text{};             // the bracket of a grouped reference; a near miss; text that moves;
                                    // a Markdown label
    std::string new_text{};         // a group as it would be renumbered
    std::uint32_t other_number = 0; // the note that now takes a number left as written
};

// A set of kinds of finding.
using finding_kinds = std::bitset<finding::kind_count>;

// Findings packed: 40 bytes each, and the bytes of their texts beside them,
// for documents with millions of them. Handed out by value.
class finding_list {
public:
    void push_back(const finding& f);
    finding operator[](std::size_t at) const;
    std::size_t size() const { return packed.size(); }
    bool empty() const { return packed.empty(); }
    // What operator[] would give, without the texts.
    finding::kind_type kind(std::size_t at) const { return static_cast<finding::kind_type>(packed[at].kind); }
    std::uint64_t offset(std::size_t at) const { return packed[at].offset; }
    std::uint64_t other_offset(std::size_t at) const { return packed[at].other_offset; }
    // In order of their offsets, those of one offset in the order they came.
    // Costs nothing where they came in that order; else up to 20 bytes more
    // a finding while it sorts.
    void sort_by_offset();
    std::vector<finding> unpacked() const;

private:
    struct entry {
        std::uint64_t offset;
        std::uint64_t other_offset;
        std::uint32_t number;
        std::uint32_t new_number;
        std::uint32_t count;
        std::uint32_t other_number;
        // Into text_starts: a finding's text, then its new text, for each that
        // has either; none_text for the others.
        std::uint32_t text;
        std::uint8_t kind;
    };
    static constexpr std::uint32_t none_text = UINT32_MAX;
    // A deque grows without a moment holding two copies.
    std::deque<entry> packed;
    // The starts of the texts in `texts`, and its end after the last.
    std::vector<std::uint64_t> text_starts;
    std::string texts;
};

// How a document is numbered.
struct numbering_rules {
    // How the document is read: references [N] and a footnote section after
    // the marker, or Markdown's [^LABEL] and "[^LABEL]:" definitions, where
    // the marker and the definition rule play no part (under cited order,
    // runs of definitions are sorted).
    enum class syntax_type { plain, markdown };
    syntax_type syntax = syntax_type::plain;
    // The text that starts the footnote section; never empty, at most 511
    // bytes, so that a chunk can hold its end.
    std::string marker = "@footnotes:";
    // Only a reference that begins a line in the footnote section is a
    // definition; the others are citations.
    bool line_start_definitions = false;
    // Numbers in the order the text first cites the footnotes, definitions
    // moved to match; implies line_start_definitions.
    bool cited_order = false;
    // A reference to a number that no definition has is written as it
    // stands instead of as [0].
    bool keep_undefined = false;
    // The numbers in a bracket of several ([1,2], [3-5]) are citations,
    // renumbered.
    bool renumber_groups = false;
    // The number the first note takes.
    std::uint32_t first = 1;
    // When not empty, a line that begins with this text starts a chapter,
    // with a footnote section of its own; the text before the first such
    // line is a chapter too.
    std::string chapter;
    // The chapters are numbered on from one another instead of each from
    // `first`.
    bool continue_numbering = false;
    // How many threads may index and print one document read from a
    // regular file; the result is the same with any number.
    unsigned threads = 1;
};

// A reference as the document holds it.
struct reference {
    std::uint64_t offset;     // of its "["
    std::uint32_t size;       // of "[", its digits and "]"
    std::uint32_t number;     // as written
    std::uint32_t new_number; // as printed: 0 for [0]; its own number where it is kept
    bool definition;          // a definition rather than a citation
    // The definition whose text the citations of its number mean, where
    // the number is defined more than once as well.
    bool meant;
    // Of a syntax whose notes have labels ("[^intro]", "[^12]"): the text
    // between "[^" and "]" as written and as printed, with `size` that of
    // the brackets and the label; `number` and `new_number` are then the
    // note's key, which every reference to that note shares.
    std::string label{};
    std::string new_label{};
    // Of a definition whose syntax tells where its text ends (a Markdown
    // note): the offset just past its last line with text, before that
    // line's end; 0 where the note runs to the next definition.
    std::uint64_t text_end = 0;
};

// One change that turns the document into the printed one: the `length`
// bytes at `offset` are replaced by `text`.
struct text_edit {
    std::uint64_t offset;
    std::uint64_t length;
    std::string text;
    bool operator==(const text_edit& o) const {
        return offset == o.offset && length == o.length && text == o.text;
    }
};

class renumbering {
public:
    // Indexes `input`, which stands at its first byte. Throws
    // footnote_number_error, before anything is written; exceptions of the
    // stream (set its exceptions() to see read errors) pass through.
    // `wanted`: the kinds of finding that findings() and packed_findings()
    // will be asked for, and unnumbered() asked at all where it holds
    // finding::unnumbered; what only other kinds need is not kept.
    explicit renumbering(std::istream& input, const numbering_rules& rules = {},
                         const finding_kinds& wanted = finding_kinds().set());
    renumbering(const renumbering&) = delete;
    renumbering& operator=(const renumbering&) = delete;
    ~renumbering();

    // Whether this is a footnoted document: the plain syntax found its marker,
    // Markdown a footnote definition.
    bool has_marker() const;
    // Whether any chunk starts with a reference prefix other than [0].
    bool has_references() const;
    // Whether the printed document would differ from the input by any byte.
    bool changes() const;
    // The numbers that would be written as [0], in order of first citation;
    // reads the input again.
    std::vector<unnumbered_footnote> unnumbered() const;
    // The findings of the kinds `wanted`, in document order. Finding near
    // misses of the marker reads the input again; the rest is known from
    // the indexing pass.
    std::vector<finding> findings(const finding_kinds& wanted = finding_kinds().set()) const;
    // The same, packed.
    finding_list packed_findings(const finding_kinds& wanted = finding_kinds().set()) const;
    // Under cited order, a number defined more than once cannot be moved:
    // which of its texts its citations mean is ambiguous.
    bool has_ambiguous_definitions() const;
    // How many numbers its notes take, from rules.first on: where the next
    // document of a book starts, whether this one is rewritten or not.
    std::uint64_t numbers_taken() const;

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
        // The same of the renumbered document, which differs only where
        // lines move: a line break may move with the last block.
        std::uint64_t new_lines = 0;
        bool new_ends_in_line_break = true;
    };
    // On up to `threads` threads (the caller's among them) where the
    // document is large enough to be worth them.
    changed_lines lines_changed(unsigned threads = 1);

    // Calls `visit` with every reference, in document order; reads the
    // input again. Throws input_changed_error as print does.
    void for_each_reference(const std::function<void(const reference&)>& visit);

    // What printing changes, as edits of the input in document order, none
    // overlapping another: each reference whose bracket is written anew,
    // each group written anew, and under cited order the definitions from
    // the first one's line on, in their new order, as one edit. Applied to
    // the input they give exactly the printed document. Reads the input
    // again; throws input_changed_error as print does.
    std::vector<text_edit> edits();

private:
    std::istream& input;
    std::unique_ptr<class indexed_document> doc;
};

// The same in one call: both passes, `output` receives the document.
void renumber(std::istream& input, std::ostream& output);
