#include "renumber.hpp"

#include <algorithm>
#include <istream>
#include <string>

#include "build_index.hpp"
#include "file_tokenizer.hpp"
#include "footnote.hpp"
#include "print_footnote.hpp"

input_changed_error::input_changed_error() : std::runtime_error("the file changed while it was being read") {}

renumber_report renumber(std::istream& input, std::ostream& output, bool track_lines) {
    offset_list offsets;
    footnote_index index;
    first_line_map first_lines;
    build_index builder(std::string("@footnotes:"), &offsets, &index);
    if (track_lines)
        builder.track_first_lines(&first_lines);
    print_footnote printer(index, &input, &output);
    file_tokenizer begin(&input, '[');
    const file_tokenizer end(nullptr, '\n');

    // Passing begin by value makes the copy that reads the first chunk; the
    // numbers of the footnote section must all be known before printing.
    const build_index indexed = std::for_each(begin, end, builder);

    printer.rewind();
    const print_footnote printed = std::for_each(offsets.begin(), offsets.end(), printer);
    if (!input)
        throw input_changed_error();

    renumber_report report;
    report.changed = printed.rewritten_prefixes() != 0;
    report.has_marker = indexed.found_marker();
    report.has_references = !first_lines.empty();
    for (const auto& [number, line] : first_lines) {
        const footnote* entry = index.find(number);
        if (entry->new_number == 0)
            report.unnumbered.push_back({number, line, entry->occurrences});
    }
    std::sort(report.unnumbered.begin(), report.unnumbered.end(), [](const auto& a, const auto& b) {
        return a.first_line != b.first_line ? a.first_line < b.first_line : a.number < b.number;
    });
    return report;
}
