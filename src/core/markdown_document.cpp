#include "markdown_document.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>

#include "fd_buffer.hpp"
#include "label_fold.hpp"
#include "line_breaks.hpp"

markdown_document::markdown_document(std::istream& input, const numbering_rules& rules) : rules(rules) {
    scan_markdown(input, scan);
    if (scan.links_steer()) {
        // Of the first reading only the link labels are kept.
        markdown_scan first;
        first.link_keys = std::move(scan.link_keys);
        first.link_defined = std::move(scan.link_defined);
        first.caret_links = scan.caret_links;
        scan = markdown_scan();
        scan.known_links = &first;
        input.clear();
        input.seekg(0);
        scan_markdown(input, scan);
        scan.known_links = nullptr;
    }
    number();
}

std::unique_ptr<indexed_document> index_markdown(std::istream& input, const numbering_rules& rules) {
    return std::make_unique<markdown_document>(input, rules);
}

// A reference is a link when the label after it, or else its own text
// with the "^", is a defined link label; it is a citation when its label
// has a definition; otherwise it is literal text.
std::uint32_t markdown_document::cited_note(const markdown_reference& r) const {
    const markdown_scan::label_info& label = scan.labels[r.label];
    if (r.follow != 0 ? scan.link_defined[r.follow - 1] : label.shortcut_link)
        return npos;
    return notes[label.note].definitions != 0 ? label.note : npos;
}

namespace {

// The references in document order, read a few ahead of the one handed
// out: `fetch` is shown each as it is read, to bring what the reference's
// label will need into the cache. A reference's table entries are looked
// up at random, and the bytes copied between references evict them.
template <typename Fetch>
class references_ahead {
public:
    references_ahead(const reference_list& list, const Fetch& fetch) : reader(list), fetch(fetch) {
        while (count < ahead && reader.next(queue[count]))
            fetch(queue[count++]);
    }

    bool next(markdown_reference& r) {
        if (count == 0)
            return false;
        r = queue[head];
        if (reader.next(queue[head]))
            fetch(queue[head]);
        else
            --count;
        head = (head + 1) % ahead;
        return true;
    }

private:
    // Far enough ahead for a fetch to arrive while the text before the
    // reference is copied, near enough that it stays until it is used.
    static constexpr std::size_t ahead = 8;
    reference_list::reader reader;
    const Fetch& fetch;
    markdown_reference queue[ahead] = {};
    std::size_t head = 0;
    std::size_t count = 0;
};

std::string bracketed(std::string_view label) {
    std::string text = "[^";
    text.append(label).append("]");
    return text;
}

} // namespace

void markdown_document::number() {
    notes.resize(scan.note_keys.size());
    for (std::size_t i = 0; i < scan.definitions.size(); ++i) {
        note& n = notes[scan.labels[scan.definitions[i].label].note];
        if (n.definitions++ == 0)
            n.first_definition = static_cast<std::uint32_t>(i);
    }
    // Labels that no definition has, with the first of their references.
    struct undefined {
        std::uint64_t first;
        std::uint32_t label;
        std::uint32_t count;
    };
    std::unordered_map<std::uint32_t, undefined> undefined_notes;
    // By default the same walk over the references numbers the notes in
    // the order of their first citation.
    std::uint64_t next = rules.first;
    // By label, its note's key and whether a reference with nothing after
    // it is a link; by note, whether it is defined and whether it is
    // numbered yet: a reference costs two looks in tables that stay small.
    // Keys stay below the top bit: each holds tens of bytes of the scan's.
    constexpr std::uint32_t shortcut = std::uint32_t{1} << 31;
    std::vector<std::uint32_t> label_notes(scan.labels.size());
    for (std::size_t id = 0; id < scan.labels.size(); ++id)
        label_notes[id] = scan.labels[id].note | (scan.labels[id].shortcut_link ? shortcut : 0);
    enum note_state : std::uint8_t { undefined_note, defined_note, numbered_note };
    std::vector<std::uint8_t> states(notes.size(), undefined_note);
    for (std::size_t key = 0; key < notes.size(); ++key)
        if (notes[key].definitions != 0)
            states[key] = defined_note;
    const auto fetch = [&](const markdown_reference& r) { __builtin_prefetch(&label_notes[r.label]); };
    references_ahead<decltype(fetch)> references(scan.references, fetch);
    for (markdown_reference r{}; references.next(r);) {
        const std::uint32_t label_note = label_notes[r.label];
        const bool link = r.follow != 0 ? scan.link_defined[r.follow - 1] : (label_note & shortcut) != 0;
        if (link)
            continue;
        const std::uint32_t key = label_note & ~shortcut;
        const std::uint8_t state = states[key];
        if (state != undefined_note) {
            if (!rules.cited_order && state == defined_note) {
                states[key] = numbered_note;
                notes[key].cited = true;
                notes[key].number = next++;
            }
            continue;
        }
        auto [at, added] = undefined_notes.try_emplace(key, undefined{r.bracket, r.label, 0});
        ++at->second.count;
    }
    if (rules.cited_order) {
        sort_runs();
    } else {
        // Then the notes nobody cites, in the order they are defined.
        for (const auto& d : scan.definitions) {
            note& n = notes[scan.labels[d.label].note];
            if (n.number == 0)
                n.number = next++;
        }
    }

    // By number from rules.first, the renumbered note that takes it as its
    // label.
    std::vector<std::uint32_t> taking(notes.size(), npos);
    for (std::size_t key = 0; key < notes.size(); ++key) {
        const note& n = notes[key];
        if (n.definitions == 0)
            continue;
        ++defined_notes;
        const auto& first = scan.definitions[n.first_definition];
        if (scan.labels[first.label].digits == 0)
            continue;
        // Its digits are its key: blanks around them stay as written.
        if (std::to_string(n.number) != scan.note_keys.text(static_cast<std::uint32_t>(key))) {
            changed = true;
            taking[n.number - rules.first] = static_cast<std::uint32_t>(key);
        }
    }
    // The note that takes `digits` as its label, or npos.
    auto taker = [&](std::string_view digits) -> std::uint32_t {
        if (digits.empty() || digits[0] == '0' || digits.size() > 19)
            return npos;
        std::uint64_t number = 0;
        for (const char c : digits)
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
        return number >= rules.first && number - rules.first < taking.size() ? taking[number - rules.first]
                                                                             : npos;
    };

    for (const auto& [key, u] : undefined_notes) {
        const markdown_scan::label_info& label = scan.labels[u.label];
        const std::string text = bracketed(scan.raw_labels.text(u.label));
        const std::uint32_t took = label.digits != 0 ? taker(scan.note_keys.text(key)) : npos;
        if (took != npos)
            found.push_back({finding::label_taken, u.first, 0, 0, u.count,
                             scan.definitions[notes[took].first_definition].bracket, text});
        else
            found.push_back({finding::undefined_note, u.first, 0, 0, u.count, 0, text});
    }
    // No part of a label longer than the longest label of digits a note
    // has names a note, nor a number one takes.
    std::size_t longest_digits = 20;
    for (std::uint32_t key = 0; key < notes.size(); ++key)
        if (notes[key].definitions != 0 &&
            scan.labels[scan.definitions[notes[key].first_definition].label].digits != 0)
            longest_digits = std::max(longest_digits, scan.note_keys.text(key).size());
    for (const auto& s : scan.strays) {
        if (!s.across_lines) {
            found.push_back({finding::undefined_note, s.bracket, 0, 0, 1, 0, s.text});
            continue;
        }
        // Joined, its lines would cite the note of its digits, and a
        // renderer may cite that of the first few: one that another number
        // now names, or one that takes them.
        std::uint32_t changed = npos;
        const std::size_t longest = std::min(s.wrapped_digits.size(), longest_digits);
        for (std::size_t size = 1; size <= longest && changed == npos; ++size) {
            const std::string digits = s.wrapped_digits.substr(0, size);
            const std::uint32_t key = scan.note_keys.find(digits);
            if (key != key_table::npos && notes[key].definitions != 0 &&
                scan.labels[scan.definitions[notes[key].first_definition].label].digits != 0 &&
                std::to_string(notes[key].number) != digits)
                changed = key;
            else
                changed = taker(digits);
        }
        if (changed != npos)
            found.push_back({finding::wrapped_label_renumbered, s.bracket, 0, 0, 1,
                             scan.definitions[notes[changed].first_definition].bracket, s.text});
        else
            found.push_back({finding::label_across_lines, s.bracket, 0, 0, 1, 0, s.text});
    }
    for (std::size_t i = 0; i < scan.definitions.size(); ++i) {
        const auto& d = scan.definitions[i];
        const note& n = notes[scan.labels[d.label].note];
        const std::string text = bracketed(scan.raw_labels.text(d.label));
        // Labels have no limit, a finding's number has: past 4294967295
        // (after a first number near it) it is said as that.
        const auto number = static_cast<std::uint32_t>(std::min<std::uint64_t>(n.number, UINT32_MAX));
        if (n.first_definition != i)
            found.push_back({finding::label_defined_again, d.bracket, 0, number, n.definitions,
                             scan.definitions[n.first_definition].bracket, text});
        else if (!n.cited)
            found.push_back({finding::uncited_note, d.bracket, 0, number, 0, 0, text});
    }
    for (const std::uint32_t first : unsettled)
        found.push_back({finding::order_unsettled,
                         scan.definitions[scan.top_definitions[first].definition].bracket,
                         0,
                         0,
                         0,
                         0,
                         {}});
    changed = changed || moves();
    find_targets();
    links_taken();
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
}

// A reference with nothing after it is a link where "^" and its label is a
// defined link label: a note renumbered to such a label would have its
// citations read as links.
void markdown_document::links_taken() {
    if (!scan.caret_links)
        return;
    std::vector<bool> said(notes.size(), false);
    for (std::size_t id = 0; id < scan.labels.size(); ++id) {
        const markdown_scan::label_info& label = scan.labels[id];
        const target& t = targets[id];
        if (!t.relabelled || said[label.note])
            continue;
        std::string now(scan.raw_labels.text(static_cast<std::uint32_t>(id)));
        now.replace(label.lead, label.digits, now_digits(t));
        const std::uint32_t key = scan.link_keys.find(folded_label("^" + now));
        if (key == key_table::npos || !scan.link_defined[key])
            continue;
        said[label.note] = true;
        const note& n = notes[label.note];
        found.push_back({finding::label_is_link, scan.definitions[n.first_definition].bracket, 0,
                         static_cast<std::uint32_t>(std::min<std::uint64_t>(n.number, UINT32_MAX)), 0, 0,
                         bracketed(scan.raw_labels.text(scan.definitions[n.first_definition].label))});
    }
}

std::vector<finding> markdown_document::findings(const finding_kinds& wanted, std::istream&) const {
    std::vector<finding> said;
    for (const auto& f : found)
        if (wanted[f.kind])
            said.push_back(f);
    return said;
}

void markdown_document::find_targets() {
    targets.assign(scan.labels.size(), target{});
    long_digits.clear();
    for (std::size_t id = 0; id < scan.labels.size(); ++id) {
        const markdown_scan::label_info& label = scan.labels[id];
        const note& n = notes[label.note];
        target& t = targets[id];
        t.cites = !label.shortcut_link && n.definitions != 0;
        if (label.digits == 0 || n.definitions == 0)
            continue;
        const std::string_view was = scan.note_keys.text(label.note);
        std::string now = std::to_string(n.number);
        if (n.number == 0 || now == was)
            continue;
        t.relabelled = true;
        t.lead = label.lead;
        if (was.size() <= target::held && now.size() <= target::held) {
            t.was_size = static_cast<std::uint8_t>(was.size());
            t.now_size = static_cast<std::uint8_t>(now.size());
            std::copy(was.begin(), was.end(), t.was_held);
            std::copy(now.begin(), now.end(), t.now_held);
        } else {
            t.long_at = static_cast<std::uint32_t>(long_digits.size());
            long_digits.push_back({was, std::move(now)});
        }
    }
}

template <typename Take>
void markdown_document::for_each_edit(const Take& take) const {
    // A label of digits whose note reads another number now.
    auto edit_at = [&](std::uint64_t bracket, const target& t) {
        if (!t.relabelled)
            return;
        const std::string_view was = was_digits(t);
        take({bracket + 2 + t.lead, static_cast<std::uint32_t>(was.size()), now_digits(t), was});
    };
    const auto fetch = [&](const markdown_reference& r) { __builtin_prefetch(&targets[r.label]); };
    references_ahead<decltype(fetch)> references(scan.references, fetch);
    markdown_reference r{};
    bool more = references.next(r);
    std::size_t d = 0;
    while (more || d < scan.definitions.size()) {
        if (d < scan.definitions.size() && (!more || scan.definitions[d].bracket < r.bracket)) {
            const auto& def = scan.definitions[d++];
            edit_at(def.bracket, targets[def.label]);
            continue;
        }
        // A citation, unless it is a link: by its own label and "^" where
        // no label follows it, else by the one that follows.
        const target& t = targets[r.label];
        if (r.follow == 0 ? t.cites : cited_note(r) != npos)
            edit_at(r.bracket, t);
        more = references.next(r);
    }
}

std::vector<std::string> markdown_document::citation_labels() const {
    std::vector<std::string> labels;
    reference_list::reader references(scan.references);
    for (markdown_reference r{}; references.next(r);)
        if (const std::uint32_t key = cited_note(r); key != npos)
            labels.emplace_back(scan.raw_labels.text(scan.definitions[notes[key].first_definition].label));
    return labels;
}

std::vector<std::string> markdown_document::definition_labels() const {
    std::vector<std::string> labels;
    for (const note& n : notes)
        if (n.definitions != 0)
            labels.emplace_back(scan.raw_labels.text(scan.definitions[n.first_definition].label));
    return labels;
}

namespace {

// Whether the `was.size()` bytes at `at` are `was`. Labels' digits are a few
// bytes: compared in place, not by a call.
bool same_bytes(std::string_view was, const char* at) {
    for (std::size_t i = 0; i < was.size(); ++i)
        if (was[i] != at[i])
            return false;
    return true;
}

// Copies the input to the output between edits, through the fd buffers'
// own copy where both streams have one.
class edit_copier {
public:
    edit_copier(std::istream& input, std::ostream& output)
        : in(input), out(output), fast_in(dynamic_cast<input_buffer*>(input.rdbuf())),
          fast_out(dynamic_cast<output_buffer*>(output.rdbuf())) {}

    void copy_to(std::uint64_t offset) {
        std::uint64_t n = offset - at;
        if (fast_in != nullptr && fast_out != nullptr) {
            while (n > 0) {
                const std::size_t step =
                    static_cast<std::size_t>(std::min<std::uint64_t>(n, std::uint64_t{1} << 30));
                if (fast_in->copy_to(*fast_out, step) != step)
                    throw input_changed_error();
                n -= step;
            }
        } else {
            char buffer[8192];
            while (n > 0) {
                const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(n, sizeof buffer));
                if (in.rdbuf()->sgetn(buffer, step) != step)
                    throw input_changed_error();
                out.write(buffer, step);
                n -= static_cast<std::uint64_t>(step);
            }
        }
        at = offset;
    }

    // The bytes at hand must be `was`; `now` is written instead.
    void replace(std::string_view was, std::string_view now) {
        if (fast_in != nullptr && was.size() <= input_buffer::capacity) {
            const std::string_view here = fast_in->look_ahead(was.size());
            if (here.size() < was.size() || !same_bytes(was, here.data()))
                throw input_changed_error();
            fast_in->consume(was.size());
        } else {
            std::string read(was.size(), '\0');
            const auto size = static_cast<std::streamsize>(was.size());
            if (in.rdbuf()->sgetn(read.data(), size) != size || read != was)
                throw input_changed_error();
        }
        if (fast_out != nullptr)
            fast_out->put(now.data(), now.size());
        else
            out.write(now.data(), static_cast<std::streamsize>(now.size()));
        at += was.size();
    }

    // Reading goes on at `offset`.
    void seek(std::uint64_t offset) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        at = offset;
    }

    // Past the last byte indexed, the input must end.
    void finish(std::uint64_t size) {
        copy_to(size);
        using traits = std::char_traits<char>;
        if (!traits::eq_int_type(in.rdbuf()->sgetc(), traits::eof()))
            throw input_changed_error();
    }

private:
    std::istream& in;
    std::ostream& out;
    input_buffer* fast_in;
    output_buffer* fast_out;
    std::uint64_t at = 0;
};

} // namespace

void markdown_document::print(std::istream& input, std::ostream& output) {
    input.clear();
    input.seekg(0);
    edit_copier copier(input, output);
    if (!moves()) {
        for_each_edit([&](const markdown_edit& e) {
            copier.copy_to(e.offset);
            copier.replace(e.was, e.replacement);
        });
        copier.finish(scan.size);
        return;
    }
    // The ranges in their printed order, each with the edits inside it.
    std::vector<markdown_edit> edits;
    for_each_edit([&](const markdown_edit& e) { edits.push_back(e); });
    const auto ranges = printed_ranges();
    for (const source_range& r : ranges) {
        copier.seek(r.from);
        auto e =
            std::lower_bound(edits.begin(), edits.end(), r.from,
                             [](const markdown_edit& edit, std::uint64_t at) { return edit.offset < at; });
        for (; e != edits.end() && e->offset < r.to; ++e) {
            copier.copy_to(e->offset);
            copier.replace(e->was, e->replacement);
        }
        copier.copy_to(r.to);
    }
    copier.seek(ranges.back().to);
    copier.finish(scan.size);
}

// The edits' lines, counted in one more read; an edit holds no line break.
renumbering::changed_lines markdown_document::lines_changed(std::istream& input, unsigned) {
    renumbering::changed_lines changed_lines;
    input.clear();
    input.seekg(0);
    std::streambuf* in = input.rdbuf();
    char buffer[65536];
    std::uint64_t read = 0;
    std::uint64_t line = 1;
    char last = '\n';
    // Through the program's own buffer the bytes are counted where they
    // lie: an edit every few hundred bytes made a copy of each stretch
    // between two cost more than its count.
    auto* const in_place = dynamic_cast<input_buffer*>(in);
    // Reads up to `offset`, counting line breaks.
    auto read_to = [&](std::uint64_t offset) {
        while (in_place != nullptr && read < offset) {
            const std::uint64_t want = offset - read;
            const std::string_view view = in_place->look_ahead(
                static_cast<std::size_t>(std::min<std::uint64_t>(want, input_buffer::capacity)));
            if (view.empty())
                throw input_changed_error();
            const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(want, view.size()));
            line += count_line_breaks(view.data(), got);
            last = view[got - 1];
            in_place->consume(got);
            read += got;
        }
        while (read < offset) {
            const auto step =
                static_cast<std::streamsize>(std::min<std::uint64_t>(offset - read, sizeof buffer));
            const std::streamsize got = in->sgetn(buffer, step);
            if (got != step)
                throw input_changed_error();
            line += count_line_breaks(buffer, static_cast<std::size_t>(got));
            last = buffer[got - 1];
            read += static_cast<std::uint64_t>(got);
        }
    };
    // Lines move from the first slot whose definition moves on: the diff
    // takes the rest as one hunk.
    std::uint64_t moved = scan.size;
    for (std::size_t t = 0; t < placed.size(); ++t)
        if (placed[t] != t) {
            moved = scan.top_definitions[t].start;
            break;
        }
    auto& changed_runs = changed_lines.runs;
    for_each_edit([&](const markdown_edit& e) {
        if (e.offset >= moved)
            return;
        read_to(e.offset);
        if (!changed_runs.empty() && changed_runs.back().second + 1 >= line)
            changed_runs.back().second = line;
        else
            changed_runs.emplace_back(line, line);
    });
    if (moved != scan.size) {
        read_to(moved);
        changed_lines.moved_from = line;
    }
    read_to(scan.size);
    using traits = std::char_traits<char>;
    if (!traits::eq_int_type(in->sgetc(), traits::eof()))
        throw input_changed_error();
    changed_lines.ends_in_line_break = last == '\n';
    changed_lines.lines = line - (changed_lines.ends_in_line_break ? 1 : 0);
    // A definition moves without the line break after it: the renumbered
    // document has the same lines.
    changed_lines.new_lines = changed_lines.lines;
    changed_lines.new_ends_in_line_break = changed_lines.ends_in_line_break;
    return changed_lines;
}

namespace {

// Reads `size` bytes at `offset` of `input`, which must hold them.
std::string read_at(std::istream& input, std::uint64_t offset, std::uint64_t size) {
    input.clear();
    input.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const auto want = static_cast<std::streamsize>(size);
    if (!input || input.rdbuf()->sgetn(bytes.data(), want) != want)
        throw input_changed_error();
    return bytes;
}

// The input must end at `size`.
void check_size(std::istream& input, std::uint64_t size) {
    input.clear();
    input.seekg(static_cast<std::streamoff>(size));
    using traits = std::char_traits<char>;
    if (!input || !traits::eq_int_type(input.rdbuf()->sgetc(), traits::eof()))
        throw input_changed_error();
}

} // namespace

void markdown_document::for_each_reference(std::istream& input,
                                           const std::function<void(const reference&)>& visit) {
    check_size(input, scan.size);
    auto visit_label = [&](std::uint64_t bracket, std::uint32_t label_id, bool definition, bool meant,
                           std::uint64_t text_end) {
        const markdown_scan::label_info& label = scan.labels[label_id];
        const std::string_view raw = scan.raw_labels.text(label_id);
        reference r{bracket, static_cast<std::uint32_t>(raw.size() + 3), label.note, label.note, definition,
                    meant};
        r.label = std::string(raw);
        r.new_label = r.label;
        if (const target& t = targets[label_id]; t.relabelled)
            r.new_label.replace(label.lead, label.digits, now_digits(t));
        r.text_end = text_end;
        visit(r);
    };
    reference_list::reader references(scan.references);
    markdown_reference r{};
    bool more = references.next(r);
    std::size_t d = 0;
    while (more || d < scan.definitions.size()) {
        if (d < scan.definitions.size() && (!more || scan.definitions[d].bracket < r.bracket)) {
            const auto& def = scan.definitions[d];
            visit_label(def.bracket, def.label, true,
                        notes[scan.labels[def.label].note].first_definition == d, def.end);
            ++d;
            continue;
        }
        const markdown_scan::label_info& label = scan.labels[r.label];
        if (!(r.follow != 0 ? scan.link_defined[r.follow - 1] : label.shortcut_link))
            visit_label(r.bracket, r.label, false, false, 0);
        more = references.next(r);
    }
}

std::vector<text_edit> markdown_document::edits(std::istream& input) {
    std::vector<markdown_edit> digits;
    for_each_edit([&](const markdown_edit& e) { digits.push_back(e); });
    for (const auto& e : digits)
        if (read_at(input, e.offset, e.length) != e.was)
            throw input_changed_error();
    check_size(input, scan.size);
    std::vector<text_edit> made;
    auto e = digits.begin();
    // A definition that moves is one edit: the slot it leaves takes the
    // text of the definition placed there, with that one's own edits.
    const auto& top = scan.top_definitions;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        if (placed[k] == k)
            continue;
        for (; e != digits.end() && e->offset < top[k].start; ++e)
            made.push_back({e->offset, e->length, std::string(e->replacement)});
        while (e != digits.end() && e->offset < top[k].end)
            ++e;
        const auto& from = top[placed[k]];
        std::string text = read_at(input, from.start, from.end - from.start);
        auto inside =
            std::lower_bound(digits.begin(), digits.end(), from.start,
                             [](const markdown_edit& x, std::uint64_t at) { return x.offset < at; });
        // From the last edit back, so that the offsets before it hold.
        auto last = inside;
        while (last != digits.end() && last->offset < from.end)
            ++last;
        while (last != inside) {
            --last;
            text.replace(static_cast<std::size_t>(last->offset - from.start), last->length,
                         last->replacement);
        }
        made.push_back({top[k].start, top[k].end - top[k].start, std::move(text)});
    }
    for (; e != digits.end(); ++e)
        made.push_back({e->offset, e->length, std::string(e->replacement)});
    return made;
}
