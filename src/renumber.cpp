#include "renumber.hpp"

#include <algorithm>
#include <istream>
#include <string>

#include "build_index.hpp"
#include "file_tokenizer.hpp"
#include "print_footnote.hpp"

input_changed_error::input_changed_error() : std::runtime_error("the file changed while it was being read") {}

renumbering::renumbering(std::istream& input) : input(input) {
    build_index builder(std::string("@footnotes:"), &offsets, &index);
    builder.track_first_citations(&first_offsets);
    file_tokenizer begin(&input, '[');
    const file_tokenizer end(nullptr, '\n');
    // Passing begin by value makes the copy that reads the first chunk; the
    // numbers of the footnote section must all be known before printing.
    const build_index indexed = std::for_each(begin, end, builder);
    marker_seen = indexed.found_marker();
    padded_prefix = indexed.found_padded_prefix();
}

// A prefix is printed as "[", its new number and "]", so the output differs
// exactly where a prefix had leading zeros or its number changes.
bool renumbering::changes() const {
    if (padded_prefix)
        return true;
    return std::any_of(first_offsets.begin(), first_offsets.end(),
                       [&](const auto& cited) { return index.find(cited.first)->new_number != cited.first; });
}

std::vector<unnumbered_footnote> renumbering::unnumbered() const {
    std::vector<unnumbered_footnote> found;
    for (const auto& [number, offset] : first_offsets) {
        const footnote* entry = index.find(number);
        if (entry->new_number == 0)
            found.push_back({number, offset, entry->occurrences});
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first_offset < b.first_offset; });
    return found;
}

void renumbering::print(std::ostream& output) {
    print_footnote printer(index, &input, &output);
    printer.rewind();
    std::for_each(offsets.begin(), offsets.end(), printer);
    // Short: a record found its bytes missing. Longer: bytes after the last
    // record, which the indexing pass never saw (text appended meanwhile).
    using traits = std::char_traits<char>;
    if (!input || !traits::eq_int_type(input.rdbuf()->sgetc(), traits::eof()))
        throw input_changed_error();
}

void renumber(std::istream& input, std::ostream& output) {
    renumbering(input).print(output);
}
