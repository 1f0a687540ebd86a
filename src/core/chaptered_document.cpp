#include "chaptered_document.hpp"

#include <algorithm>

#include "positions.hpp"

chaptered_document::chaptered_document(std::istream& input, const numbering_rules& rules,
                                       const finding_kinds& wanted) {
    std::vector<line_start> starts = find_lines_beginning(input, rules.chapter);
    // The text before the first chapter line is a chapter of its own, where
    // there is any.
    if (starts.empty() || starts.front().offset != 0)
        starts.insert(starts.begin(), {0, 1});
    input.clear();
    input.seekg(0);
    numbering_rules each = rules;
    each.chapter.clear();
    first = rules.first;
    for (std::size_t c = 0; c < starts.size(); ++c) {
        chapter ch;
        ch.start = starts[c].offset;
        ch.first_line = starts[c].line;
        // The last chapter runs to whatever end the input has, so that text
        // that grows it is found as it is in a document of one chapter.
        ch.buffer = std::make_unique<window_buffer>(input.rdbuf(), ch.start,
                                                    c + 1 < starts.size() ? starts[c + 1].offset
                                                                          : window_buffer::open_ended);
        ch.stream = std::make_unique<std::istream>(ch.buffer.get());
        ch.stream->exceptions(input.exceptions());
        try {
            ch.doc = index_document(*ch.stream, each, wanted);
        } catch (footnote_number_error& e) {
            e.offset += ch.start;
            throw;
        }
        if (rules.continue_numbering) {
            const std::uint64_t next = each.first + ch.doc->numbers_taken();
            if (next > UINT32_MAX && exhausted_from == SIZE_MAX)
                exhausted_from = c + 1;
            each.first = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, UINT32_MAX));
        }
        chapters.push_back(std::move(ch));
    }
}

bool chaptered_document::has_marker() const {
    return std::any_of(chapters.begin(), chapters.end(),
                       [](const chapter& c) { return c.doc->has_marker(); });
}

bool chaptered_document::has_references() const {
    return std::any_of(chapters.begin(), chapters.end(),
                       [](const chapter& c) { return c.doc->has_references(); });
}

bool chaptered_document::changes() const {
    return std::any_of(chapters.begin(), chapters.end(), [](const chapter& c) { return c.doc->changes(); });
}

bool chaptered_document::has_ambiguous_definitions() const {
    return std::any_of(chapters.begin(), chapters.end(),
                       [](const chapter& c) { return c.doc->has_ambiguous_definitions(); });
}

std::uint64_t chaptered_document::numbers_taken() const {
    std::uint64_t taken = 0;
    for (const auto& c : chapters)
        taken += c.doc->numbers_taken();
    return taken;
}

std::vector<unnumbered_footnote> chaptered_document::unnumbered(std::istream&) const {
    std::vector<unnumbered_footnote> found;
    for (const auto& c : chapters)
        for (auto u : c.doc->unnumbered(*c.stream)) {
            u.first_offset += c.start;
            found.push_back(u);
        }
    return found;
}

// A document none of whose chapters has a marker is no footnoted document,
// as one of one chapter; otherwise a chapter with references and no marker
// is named at its first line.
finding_list chaptered_document::packed_findings(const finding_kinds& wanted, std::istream& input) const {
    finding_list found;
    const bool footnoted = has_marker();
    if (!footnoted && wanted[finding::no_marker] && has_references())
        found.push_back({finding::no_marker, 0, 0, 0, 0, 0, {}});
    finding_kinds each = wanted;
    each.reset(finding::no_marker);
    if (footnoted)
        each.reset(finding::near_miss);
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const chapter& c = chapters[i];
        // A chapter whose numbers would start past the largest is found at
        // its first definition.
        if (i >= exhausted_from && c.doc->numbers_taken() != 0 && wanted[finding::numbers_overflow]) {
            std::uint64_t at = UINT64_MAX;
            c.doc->for_each_reference(*c.stream, [&](const reference& r) {
                if (r.definition)
                    at = std::min(at, r.offset);
            });
            found.push_back({finding::numbers_overflow,
                             c.start + (at == UINT64_MAX ? 0 : at),
                             0,
                             0,
                             0,
                             0,
                             {},
                             {},
                             first});
        }
        if (footnoted && !c.doc->has_marker() && c.doc->has_references() &&
            wanted[finding::chapter_without_marker])
            found.push_back({finding::chapter_without_marker, c.start, 0, 0, 0, 0, {}});
        const finding_list of_chapter = c.doc->packed_findings(each, *c.stream);
        for (std::size_t k = 0; k < of_chapter.size(); ++k) {
            if (i >= exhausted_from && of_chapter.kind(k) == finding::numbers_overflow)
                continue; // said once, at its first definition
            finding f = of_chapter[k];
            f.offset += c.start;
            f.other_offset += c.start;
            found.push_back(f);
        }
    }
    (void)input;
    return found;
}

void chaptered_document::print(std::istream&, std::ostream& output) {
    for (auto& c : chapters)
        c.doc->print(*c.stream, output);
}

// Every chapter but the last ends in a line break, since the next one
// starts a line: only the last can end its lines otherwise, and lines that
// move in another chapter are changed lines like any.
renumbering::changed_lines chaptered_document::lines_changed(std::istream&, unsigned) {
    renumbering::changed_lines all;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        auto& c = chapters[i];
        const std::uint64_t shift = c.first_line - 1;
        const auto lines = c.doc->lines_changed(*c.stream, 1);
        for (const auto& [first, last] : lines.runs)
            all.runs.emplace_back(first + shift, last + shift);
        const bool last = i + 1 == chapters.size();
        if (lines.moved_from != 0) {
            if (last)
                all.moved_from = lines.moved_from + shift;
            else
                all.runs.emplace_back(lines.moved_from + shift, lines.lines + shift);
        }
        if (last) {
            all.lines = lines.lines + shift;
            all.ends_in_line_break = lines.ends_in_line_break;
            all.new_lines = lines.new_lines + shift;
            all.new_ends_in_line_break = lines.new_ends_in_line_break;
        }
    }
    // Runs of one chapter may touch those of the next.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& r : all.runs) {
        if (!merged.empty() && merged.back().second + 1 >= r.first)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    all.runs = std::move(merged);
    return all;
}

void chaptered_document::for_each_reference(std::istream&,
                                            const std::function<void(const reference&)>& visit) {
    for (auto& c : chapters)
        c.doc->for_each_reference(*c.stream, [&](reference r) {
            r.offset += c.start;
            visit(r);
        });
}

std::vector<text_edit> chaptered_document::edits(std::istream&) {
    std::vector<text_edit> all;
    for (auto& c : chapters)
        for (auto e : c.doc->edits(*c.stream)) {
            e.offset += c.start;
            all.push_back(std::move(e));
        }
    return all;
}
