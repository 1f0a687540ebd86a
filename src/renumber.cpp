#include "renumber.hpp"

#include <algorithm>
#include <istream>
#include <string>

#include "build_index.hpp"
#include "file_tokenizer.hpp"
#include "footnote.hpp"
#include "print_footnote.hpp"

input_changed_error::input_changed_error() : std::runtime_error("the file changed while it was being read") {}

void renumber(std::istream& input, std::ostream& output) {
    offset_list offsets;
    footnote_index index;
    build_index builder(std::string("@footnotes:"), &offsets, &index);
    print_footnote printer(index, &input, &output);
    file_tokenizer begin(&input, '[');
    const file_tokenizer end(nullptr, '\n');

    // Passing begin by value makes the copy that reads the first chunk; the
    // numbers of the footnote section must all be known before printing.
    std::for_each(begin, end, builder);

    printer.rewind();
    std::for_each(offsets.begin(), offsets.end(), printer);
    if (!input)
        throw input_changed_error();
}
