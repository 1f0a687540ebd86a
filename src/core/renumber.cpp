/*
 * Indexes a document once, on construction, and answers every later question from that index.
 * index_document picks one of several indexed_document kinds from the rules, and renumbering
 * forwards each call to it, handing over the same stream again where the input has to be read
 * anew. The stream is therefore shared by all these calls and must outlive the renumbering.
 * finding_list, separately, keeps findings as fixed-size entries whose texts lie end to end in one
 * string.
 */
#include "renumber.hpp"

#include <algorithm>
#include <istream>
#include <string>
#include <utility>

#include "chaptered_document.hpp"
#include "indexed_document.hpp"
#include "parallel_document.hpp"

footnote_number_error::footnote_number_error(const std::string& digits, std::uint64_t offset)
    : std::runtime_error("footnote number [" + digits + "] is too large (the largest is 4294967295)"),
      offset(offset) {}

input_changed_error::input_changed_error() : std::runtime_error("the file changed while it was being read") {}

void finding_list::push_back(const finding& f) {
    std::uint32_t text = none_text;
    // One non-empty text is enough to record both, an empty one as two equal starts. Pushing "ab"
    // with "c", then "d" with "", leaves text_starts at 0, 2, 3, 4, 4 and gives the entries the
    // indexes 0 and 2: each finding's last start is also the next one's first.
    if (!f.text.empty() || !f.new_text.empty()) {
        if (text_starts.empty())
            text_starts.push_back(0);
        // Two starts a finding: one index in 32 bits holds 2^31 findings
        // with texts.
        text = static_cast<std::uint32_t>(text_starts.size() - 1);
        texts += f.text;
        text_starts.push_back(texts.size());
        texts += f.new_text;
        text_starts.push_back(texts.size());
    }
    packed.push_back({f.offset, f.other_offset, f.number, f.new_number, f.count, f.other_number, text,
                      static_cast<std::uint8_t>(f.kind)});
}

finding finding_list::operator[](std::size_t at) const {
    const entry& e = packed[at];
    finding f{
        static_cast<finding::kind_type>(e.kind), e.offset, e.number, e.new_number, e.count, e.other_offset};
    // Set apart from the initializer because the two strings stand before it in finding.
    f.other_number = e.other_number;
    if (e.text != none_text) {
        const std::uint64_t start = text_starts[e.text];
        const std::uint64_t middle = text_starts[e.text + 1];
        f.text.assign(texts, start, middle - start);
        f.new_text.assign(texts, middle, text_starts[e.text + 2] - middle);
    }
    return f;
}

// Only the entries move: each carries its index into text_starts, so the texts stay where they are
// and still match.
void finding_list::sort_by_offset() {
    const auto before = [](const entry& a, const entry& b) { return a.offset < b.offset; };
    if (!std::is_sorted(packed.begin(), packed.end(), before))
        std::stable_sort(packed.begin(), packed.end(), before);
}

std::vector<finding> finding_list::unpacked() const {
    std::vector<finding> found;
    found.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        found.push_back((*this)[i]);
    return found;
}

std::unique_ptr<indexed_document> index_document(std::istream& input, const numbering_rules& rules,
                                                 const finding_kinds& wanted) {
    // A Markdown file's labels are the whole file's, so that it has no
    // chapters of its own: the shell refuses --chapter with it.
    if (rules.syntax == numbering_rules::syntax_type::markdown)
        return index_markdown(input, rules);
    // Tested before the reading in ranges, so a document with chapters takes this path whatever
    // rules.threads says.
    if (!rules.chapter.empty())
        return std::make_unique<chaptered_document>(input, rules, wanted);
    // By the default rules a large regular file is read by several
    // threads where the rules allow it.
    if (auto in_ranges = index_plain_in_ranges(input, rules))
        return in_ranges;
    // Reached when index_plain_in_ranges gave back null.
    return index_plain(input, rules, wanted);
}

renumbering::renumbering(std::istream& input, const numbering_rules& rules, const finding_kinds& wanted)
    : input(input), doc(index_document(input, rules, wanted)) {}

// Defined here because the header only declares indexed_document, and unique_ptr needs the
// complete type to delete it.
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

// Being const does not keep the stream still: input is a reference, so reading through it moves
// the caller's stream.
std::vector<unnumbered_footnote> renumbering::unnumbered() const {
    return doc->unnumbered(input);
}

std::vector<finding> renumbering::findings(const finding_kinds& wanted) const {
    return doc->findings(wanted, input);
}

finding_list renumbering::packed_findings(const finding_kinds& wanted) const {
    return doc->packed_findings(wanted, input);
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

// The constructor finishes indexing before print starts, so a footnote_number_error leaves output
// untouched.
void renumber(std::istream& input, std::ostream& output) {
    renumbering(input).print(output);
}
