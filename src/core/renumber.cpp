#include "renumber.hpp"

#include <algorithm>
#include <istream>
#include <string>
#include <utility>

#include "chaptered_document.hpp"
#include "indexed_document.hpp"

footnote_number_error::footnote_number_error(const std::string& digits, std::uint64_t offset)
    : std::runtime_error("footnote number [" + digits + "] is too large (the largest is 4294967295)"),
      offset(offset) {}

input_changed_error::input_changed_error() : std::runtime_error("the file changed while it was being read") {}

std::unique_ptr<indexed_document> index_document(std::istream& input, const numbering_rules& rules) {
    // A Markdown file's labels are the whole file's, so that it has no
    // chapters of its own: the shell refuses --chapter with it.
    if (rules.syntax == numbering_rules::syntax_type::markdown)
        return index_markdown(input, rules);
    if (!rules.chapter.empty())
        return std::make_unique<chaptered_document>(input, rules);
    return index_plain(input, rules);
}

renumbering::renumbering(std::istream& input, const numbering_rules& rules)
    : input(input), doc(index_document(input, rules)) {}

renumbering::~renumbering() = default;

bool renumbering::has_marker() const {
    return doc->has_marker();
}

bool renumbering::has_references() const {
    return doc->has_references();
}

bool renumbering::changes() const {
    return doc->changes();
}

std::vector<unnumbered_footnote> renumbering::unnumbered() const {
    return doc->unnumbered();
}

std::vector<finding> renumbering::findings(const finding_kinds& wanted) const {
    return doc->findings(wanted, input);
}

bool renumbering::has_ambiguous_definitions() const {
    return doc->has_ambiguous_definitions();
}

std::uint64_t renumbering::numbers_taken() const {
    return doc->numbers_taken();
}

void renumbering::print(std::ostream& output) {
    doc->print(input, output);
}

renumbering::changed_lines renumbering::lines_changed(unsigned threads) {
    return doc->lines_changed(input, threads);
}

void renumbering::for_each_reference(const std::function<void(const reference&)>& visit) {
    doc->for_each_reference(input, visit);
}

std::vector<text_edit> renumbering::edits() {
    return doc->edits(input);
}

void renumber(std::istream& input, std::ostream& output) {
    renumbering(input).print(output);
}
