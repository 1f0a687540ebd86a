// A document of chapters: each line that begins with the rules' chapter text
// starts one, and each is read as a document of its own, with its own marker
// and notes, through a window onto the same stream. Offsets and lines are
// the whole document's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <vector>

#include "indexed_document.hpp"
#include "renumber.hpp"
#include "window_buffer.hpp"

class chaptered_document : public indexed_document {
public:
    // Indexes `input`, which stands at its first byte; rules.chapter is not
    // empty.
    chaptered_document(std::istream& input, const numbering_rules& rules, const finding_kinds& wanted);

    bool has_marker() const override;
    bool has_references() const override;
    bool changes() const override;
    std::vector<unnumbered_footnote> unnumbered(std::istream& input) const override;
    std::vector<finding> findings(const finding_kinds& wanted, std::istream& input) const override {
        return packed_findings(wanted, input).unpacked();
    }
    finding_list packed_findings(const finding_kinds& wanted, std::istream& input) const override;
    bool has_ambiguous_definitions() const override;
    std::uint64_t numbers_taken() const override;
    void print(std::istream& input, std::ostream& output) override;
    renumbering::changed_lines lines_changed(std::istream& input, unsigned threads) override;
    void for_each_reference(std::istream& input, const std::function<void(const reference&)>& visit) override;
    std::vector<text_edit> edits(std::istream& input) override;

private:
    struct chapter {
        std::uint64_t start;
        std::uint64_t first_line;
        std::unique_ptr<window_buffer> buffer;
        std::unique_ptr<std::istream> stream;
        std::unique_ptr<indexed_document> doc;
    };
    std::vector<chapter> chapters;
    // Numbered on from one another, the first chapter whose numbers would
    // start past 4294967295: it and those after it hold notes that cannot
    // be numbered. The rules' first number.
    std::size_t exhausted_from = SIZE_MAX;
    std::uint32_t first = 1;
};
