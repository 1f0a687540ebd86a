#include "messages.hpp"

#include <algorithm>
#include <istream>
#include <iterator>

namespace {

std::string times(std::uint32_t n) {
    return n == 1 ? "once" : std::to_string(n) + " times";
}

std::string bracketed(std::uint32_t n) {
    return "[" + std::to_string(n) + "]";
}

// What a sentence may use beside its finding: the run, and the line of the
// finding's other place where the kind names one.
struct context {
    const judging& run;
    std::uint64_t other_line;
};

std::string unnumbered(const finding& f, const context& c) {
    // The one that comes by the hundred: built in place.
    std::string text;
    text.reserve(96 + c.run.rules.marker.size());
    text.append("footnote ").append(bracketed(f.number)).append(" has no definition after the \"");
    text.append(c.run.rules.marker).append(c.run.rewriting ? "\" marker" : "\" marker: written as [0]");
    text.append(" (cited ").append(times(f.count)).append(")");
    return text;
}

std::string loose_reference(const finding& f, const context&) {
    return "reference " + bracketed(f.number) +
           " in the footnote section does not begin a line, yet it took a number of its own (" +
           std::to_string(f.new_number) +
           ") as a definition does; write a cross-reference to another note without brackets";
}

std::string defined_again(const finding& f, const context& c) {
    return "footnote " + bracketed(f.number) + " is defined " + std::to_string(f.count) +
           " times, first at line " + std::to_string(c.other_line) +
           ": its citations point to this last definition, numbered " + std::to_string(f.new_number);
}

std::string ambiguous_definition(const finding& f, const context& c) {
    return "footnote " + bracketed(f.number) + " is defined " + std::to_string(f.count) +
           " times, first at line " + std::to_string(c.other_line) +
           ": which text its citations mean is ambiguous";
}

std::string never_cited(const finding& f, const context&) {
    return "footnote " + bracketed(f.number) + " is defined but never cited outside the footnote section";
}

std::string second_marker(const finding&, const context& c) {
    return "a second \"" + c.run.rules.marker +
           "\" marker starts nothing: the footnote section began at line " + std::to_string(c.other_line);
}

std::string grouped_reference(const finding& f, const context&) {
    return "\"" + f.text +
           "\" holds several numbers and is not renumbered; give each note brackets of its own";
}

std::string no_marker(const finding&, const context& c) {
    return "no \"" + c.run.rules.marker +
           "\" marker: " + (c.run.rewriting ? "left unchanged" : "every reference is written as [0]");
}

std::string near_miss(const finding& f, const context& c) {
    return "\"" + f.text + "\" is not the marker \"" + c.run.rules.marker + "\"";
}

std::string markdown_like(const finding& f, const context& c) {
    return "\"" + f.text + "\" looks like a Markdown footnote and there is no \"" + c.run.rules.marker +
           "\" marker: for Markdown footnotes, use --syntax=markdown";
}

std::string undefined_note(const finding& f, const context&) {
    return "\"" + f.text +
           "\" has no footnote definition: left as it is, a renderer shows it as text (cited " +
           times(f.count) + ")";
}

std::string label_taken(const finding& f, const context& c) {
    return "\"" + f.text + "\" has no footnote definition, and the note defined at line " +
           std::to_string(c.other_line) + " is renumbered to its label: " +
           (c.run.rewriting ? "it would become a citation of that note"
                            : "written as it is, it now cites that note");
}

std::string label_defined_again(const finding& f, const context& c) {
    return "footnote " + f.text + " is defined " + std::to_string(f.count) + " times, first at line " +
           std::to_string(c.other_line) + ": renderers use the first, which its citations may not mean";
}

std::string uncited_note(const finding& f, const context&) {
    return "footnote " + f.text + " is cited nowhere, and renderers leave it out; it is kept as note " +
           std::to_string(f.new_number) + ", after the cited ones";
}

std::string order_unsettled(const finding&, const context&) {
    return "the notes of this run of definitions are first cited by each other, so that no sorted order "
           "of them holds: they keep the order they stand in";
}

// Every kind of finding: how grave it is when the document is written to
// standard output and when it is rewritten (or checked, or diffed), whether
// it is about a place, whether its words name the line of a second place,
// and its words.
struct kind_row {
    finding::kind_type kind;
    severity printing;
    severity rewriting;
    bool placed;
    bool names_other_place;
    std::string (*words)(const finding&, const context&);
};

constexpr severity warning = severity::warning;
constexpr severity error = severity::error;

const kind_row rows[] = {
    {finding::unnumbered, warning, error, true, false, unnumbered},
    {finding::loose_reference, warning, warning, true, false, loose_reference},
    {finding::defined_again, warning, warning, true, true, defined_again},
    {finding::ambiguous_definition, error, error, true, true, ambiguous_definition},
    {finding::never_cited, warning, warning, true, false, never_cited},
    {finding::second_marker, warning, warning, true, true, second_marker},
    {finding::grouped_reference, warning, warning, true, false, grouped_reference},
    {finding::no_marker, warning, warning, false, false, no_marker},
    {finding::near_miss, warning, warning, true, false, near_miss},
    {finding::markdown_like, warning, warning, true, false, markdown_like},
    {finding::undefined_note, warning, warning, true, false, undefined_note},
    {finding::label_taken, warning, error, true, true, label_taken},
    {finding::label_defined_again, warning, error, true, true, label_defined_again},
    {finding::uncited_note, warning, warning, true, false, uncited_note},
    {finding::order_unsettled, warning, warning, true, false, order_unsettled},
};
static_assert(std::size(rows) == finding::kind_count, "a row for every kind of finding");

const kind_row& row_of(finding::kind_type kind) {
    return *std::find_if(std::begin(rows), std::end(rows), [&](const kind_row& r) { return r.kind == kind; });
}

} // namespace

severity severity_of(finding::kind_type kind, const judging& run) {
    if (run.strict)
        return error;
    return run.rewriting ? row_of(kind).rewriting : row_of(kind).printing;
}

finding_kinds kinds_to_find(const judging& run) {
    finding_kinds kinds;
    for (const auto& r : rows)
        kinds[r.kind] = !run.quiet || severity_of(r.kind, run) == error;
    return kinds;
}

std::vector<document_message> messages_about(const std::vector<finding>& found, const judging& run,
                                             std::istream& document) {
    std::vector<const finding*> said;
    for (const auto& f : found)
        if (!run.quiet || severity_of(f.kind, run) == error)
            said.push_back(&f);
    // Each message's place, and the lines some name beside it, in one read.
    std::vector<std::uint64_t> offsets;
    for (const finding* f : said) {
        if (row_of(f->kind).placed)
            offsets.push_back(f->offset);
        if (row_of(f->kind).names_other_place)
            offsets.push_back(f->other_offset);
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const std::vector<text_position> places =
        offsets.empty() ? std::vector<text_position>{} : positions_of(document, offsets);
    auto place = [&](std::uint64_t offset) {
        return places[static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) -
                                               offsets.begin())];
    };
    std::vector<document_message> messages;
    messages.reserve(said.size());
    for (const finding* f : said) {
        const kind_row& row = row_of(f->kind);
        const context c{run, row.names_other_place ? place(f->other_offset).line : 0};
        messages.push_back({f->kind, row.placed ? std::optional(place(f->offset)) : std::nullopt,
                            severity_of(f->kind, run), row.words(*f, c)});
    }
    return messages;
}

bool any_error(const std::vector<document_message>& messages) {
    return std::any_of(messages.begin(), messages.end(),
                       [](const document_message& m) { return m.level == severity::error; });
}
