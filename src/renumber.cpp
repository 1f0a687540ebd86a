#include "renumber.hpp"

#include <algorithm>
#include <istream>
#include <string>

#include "build_index.hpp"
#include "file_tokenizer.hpp"
#include "footnote.hpp"
#include "print_footnote.hpp"

input_changed_error::input_changed_error() : std::runtime_error("the file changed while it was being read") {}

namespace {

// Sorts `footnotes` by first citation and finds the line of each by reading
// `input`, which stands at its first byte.
void number_lines(std::istream& input, std::vector<unnumbered_footnote>& footnotes) {
    std::sort(footnotes.begin(), footnotes.end(),
              [](const auto& a, const auto& b) { return a.first_offset < b.first_offset; });
    std::streambuf* in = input.rdbuf();
    char area[64 * 1024];
    std::uint64_t at = 0;
    std::uint64_t line = 1;
    for (auto& f : footnotes) {
        while (at < f.first_offset) {
            const auto want =
                static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof area, f.first_offset - at));
            const std::streamsize got = in->sgetn(area, want);
            if (got <= 0)
                throw input_changed_error();
            line += static_cast<std::uint64_t>(std::count(area, area + got, '\n'));
            at += static_cast<std::uint64_t>(got);
        }
        f.first_line = line;
    }
}

} // namespace

renumber_report renumber(std::istream& input, std::ostream& output, bool track_citations) {
    offset_list offsets;
    footnote_index index;
    first_offset_map first_offsets;
    build_index builder(std::string("@footnotes:"), &offsets, &index);
    if (track_citations)
        builder.track_first_citations(&first_offsets);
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
    report.has_references = !first_offsets.empty();
    if (!report.has_marker)
        return report;
    for (const auto& [number, offset] : first_offsets) {
        const footnote* entry = index.find(number);
        if (entry->new_number == 0)
            report.unnumbered.push_back({number, offset, 0, entry->occurrences});
    }
    if (!report.unnumbered.empty()) {
        printer.rewind();
        number_lines(input, report.unnumbered);
    }
    return report;
}
