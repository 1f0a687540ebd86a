#include "renumber.hpp"

#include <algorithm>
#include <istream>
#include <string>
#include <utility>

#include "indexed_document.hpp"

footnote_number_error::footnote_number_error(const std::string& digits, std::uint64_t offset)
    : std::runtime_error("footnote number [" + digits + "] is too large (the largest is 4294967295)"),
      offset(offset) {}

input_changed_error::input_changed_error() : std::runtime_error("the file changed while it was being read") {}

renumbering::renumbering(std::istream& input, const numbering_rules& rules)
    : input(input), doc(rules.syntax == numbering_rules::syntax_type::markdown ? index_markdown(input, rules)
                                                                               : index_plain(input, rules)) {}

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

void renumbering::print(std::ostream& output) {
    doc->print(input, output);
}

renumbering::changed_lines renumbering::lines_changed() {
    return doc->lines_changed(input);
}

void renumber(std::istream& input, std::ostream& output) {
    renumbering(input).print(output);
}
