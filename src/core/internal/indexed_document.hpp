// A document as one syntax reads it: what its indexing pass found, and the
// passes after it. renumbering holds one, made for the rules' syntax; a new
// syntax is a new implementation of this interface.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "renumber.hpp"

class indexed_document {
public:
    virtual ~indexed_document() = default;

    // Whether this is a footnoted document at all: for the plain syntax,
    // one with the marker; for Markdown, one with a footnote definition.
    virtual bool has_marker() const = 0;
    virtual bool has_references() const = 0;
    virtual bool changes() const = 0;
    // `input` is the document's stream, which this may move.
    virtual std::vector<unnumbered_footnote> unnumbered(std::istream& input) const = 0;
    // `input` is the document's stream, which this may move.
    virtual std::vector<finding> findings(const finding_kinds& wanted, std::istream& input) const = 0;
    // The same, packed; a syntax whose findings may come by the million
    // makes them packed from the start.
    virtual finding_list packed_findings(const finding_kinds& wanted, std::istream& input) const {
        finding_list packed;
        for (const finding& f : findings(wanted, input))
            packed.push_back(f);
        return packed;
    }
    virtual bool has_ambiguous_definitions() const = 0;
    virtual std::uint64_t numbers_taken() const = 0;
    virtual void print(std::istream& input, std::ostream& output) = 0;
    virtual renumbering::changed_lines lines_changed(std::istream& input, unsigned threads) = 0;
    virtual void for_each_reference(std::istream& input,
                                    const std::function<void(const reference&)>& visit) = 0;
    virtual std::vector<text_edit> edits(std::istream& input) = 0;
};

// The indexing pass of the plain syntax over `input`, which stands at its
// first byte.
std::unique_ptr<indexed_document> index_plain(std::istream& input, const numbering_rules& rules,
                                              const finding_kinds& wanted);

// The same for Markdown.
std::unique_ptr<indexed_document> index_markdown(std::istream& input, const numbering_rules& rules);

// The indexing pass for the rules: by chapters where rules.chapter says so,
// else by the rules' syntax. The one place where a document's reader is
// chosen. Findings of kinds not `wanted` are never asked for.
std::unique_ptr<indexed_document> index_document(std::istream& input, const numbering_rules& rules,
                                                 const finding_kinds& wanted = finding_kinds().set());
