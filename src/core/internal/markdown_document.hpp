// The Markdown syntax: footnote references [^LABEL] and definitions
// "[^LABEL]:" as GitHub Flavored Markdown reads them. Notes whose labels are
// digits are renumbered in the order a reader first meets their citations;
// definitions stay where they stand.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "indexed_document.hpp"
#include "markdown_scan.hpp"
#include "renumber.hpp"

// One change to a label's digits: `length` bytes at `offset` become
// `replacement`. Edits come in document order and never overlap.
struct markdown_edit {
    std::uint64_t offset;
    std::uint32_t length;
    std::string_view replacement;
    // The bytes it replaces, as the first pass read them.
    std::string_view was;
};

class markdown_document : public indexed_document {
public:
    // Indexes `input`, which stands at its first byte.
    markdown_document(std::istream& input, const numbering_rules& rules);

    // A footnoted document: one with a footnote definition.
    bool has_marker() const override { return !scan.definitions.empty(); }
    bool has_references() const override { return scan.references.size() != 0 || !scan.strays.empty(); }
    bool changes() const override { return changed; }
    std::vector<unnumbered_footnote> unnumbered(std::istream&) const override { return {}; }
    std::vector<finding> findings(const finding_kinds& wanted, std::istream& input) const override;
    bool has_ambiguous_definitions() const override { return false; }
    // Every note defined takes a number, named ones too.
    std::uint64_t numbers_taken() const override { return defined_notes; }
    void print(std::istream& input, std::ostream& output) override;
    renumbering::changed_lines lines_changed(std::istream& input, unsigned threads) override;
    // The citations (those of labels no definition has included) and the
    // definitions; links and literal brackets are none. A reference's
    // `number` is its note's key, which every reference to the note shares.
    void for_each_reference(std::istream& input, const std::function<void(const reference&)>& visit) override;
    std::vector<text_edit> edits(std::istream& input) override;

    // Each change of a label's digits that printing makes, in document
    // order, wherever the definition holding it is printed.
    template <typename Take>
    void for_each_edit(const Take& take) const;

    // What the first pass took each bracket for, for tests: each citation
    // in document order by the label of the definition it cites, and the
    // label of each note defined.
    std::vector<std::string> citation_labels() const;
    std::vector<std::string> definition_labels() const;
    // Whether a reference's label spans lines, which the renderer reads by
    // its brackets' columns.
    bool has_label_across_lines() const { return scan.label_across_lines; }

    // The printed document: these ranges of the input in this order, each
    // with the edits inside it. One range, the whole input, unless
    // definitions move.
    struct source_range {
        std::uint64_t from;
        std::uint64_t to;
    };
    std::vector<source_range> printed_ranges() const;

private:
    // What a reference is once the whole document is known: a citation of
    // the note with that key, or npos (a link, or literal text).
    std::uint32_t cited_note(const markdown_reference& r) const;
    void number();
    // What printing needs of each label, once the numbers are known.
    void find_targets();

    // Under cited order: each run of definitions that the document holds,
    // separated by nothing but blank lines, is sorted into the order of
    // their numbers, which are those of the document as it stands after
    // the sort.
    void sort_runs();
    // Numbers as a reader meets the citations where the runs as now placed
    // put them.
    void number_as_placed();
    // Where the byte at `offset` is printed, with the runs as now placed.
    std::uint64_t placed_offset(std::uint64_t offset) const;
    // Computes each definition's printed start from `placed`.
    void place();
    bool moves() const;
    std::uint32_t note_of_top(std::uint32_t top) const {
        return scan.labels[scan.definitions[scan.top_definitions[top].definition].label].note;
    }

    numbering_rules rules;
    markdown_scan scan;
    struct note {
        std::uint32_t first_definition = npos; // index into scan.definitions
        std::uint32_t definitions = 0;
        std::uint64_t number = 0; // as a reader sees it, from rules.first
        bool cited = false;
    };
    static constexpr std::uint32_t npos = 0xFFFFFFFF;
    std::vector<note> notes; // by note key
    // By label as written, all that printing needs of it in one place, so
    // that a reference costs one look in a table that stays small: whether
    // a reference with it and no link label after it cites a note (not a
    // link, nor literal text), and
    // where its digits change, where they stand, what they are and what
    // they become. Digits longer than a target holds are kept in
    // `long_digits`.
    struct alignas(32) target {
        static constexpr std::size_t held = 10;
        std::uint32_t lead = 0; // blanks before the digits
        std::uint32_t long_at = npos;
        std::uint8_t was_size = 0;
        std::uint8_t now_size = 0;
        bool cites = false;
        bool relabelled = false;
        char was_held[held] = {};
        char now_held[held] = {};
    };
    struct long_target {
        std::string_view was;
        std::string now;
    };
    std::vector<target> targets;
    std::vector<long_target> long_digits;
    std::string_view was_digits(const target& t) const {
        return t.long_at != npos ? long_digits[t.long_at].was : std::string_view(t.was_held, t.was_size);
    }
    std::string_view now_digits(const target& t) const {
        return t.long_at != npos ? std::string_view(long_digits[t.long_at].now)
                                 : std::string_view(t.now_held, t.now_size);
    }
    void links_taken();
    struct run {
        std::uint32_t first; // into scan.top_definitions
        std::uint32_t count;
    };
    std::vector<run> runs; // of two definitions or more
    // By slot (the place of a top definition as it stands): the top
    // definition printed there; and by top definition, where it starts
    // when printed.
    std::vector<std::uint32_t> placed;
    std::vector<std::uint64_t> placed_start;
    // The runs kept as they stand, by their first top definition.
    std::vector<std::uint32_t> unsettled;
    bool changed = false;
    std::uint64_t defined_notes = 0;
    std::vector<finding> found;
};
