// Runs the whole filter on the fuzz input, through a real file descriptor
// and both passes, and checks the output against what the rules say it must
// be. Any mismatch aborts, which libFuzzer reports as a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fd_buffer.hpp"
#include "positions.hpp"
#include "renumber.hpp"
#include "unchanged_judge.hpp"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Line and column of `offset`, counted here without the program's help.
text_position position_of(const std::string& input, std::uint64_t offset) {
    text_position p{1, 1};
    for (std::uint64_t i = 0; i < offset; ++i) {
        if (input[i] == '\n')
            p = {p.line + 1, 1};
        else
            ++p.column;
    }
    return p;
}

// Every place a message would name is a "[" (a marker's "@"), and its line
// and column are right.
void check_places(const std::string& input, const renumbering& doc) {
    std::vector<std::uint64_t> offsets;
    for (const auto& f : doc.findings()) {
        if (f.kind == finding::no_marker)
            continue;
        if (f.kind == finding::near_miss) {
            check(f.offset < input.size() && input.compare(f.offset, f.text.size(), f.text) == 0,
                  "a near miss stands where it is said to");
            check(f.text != "@footnotes:", "a near miss is not the marker");
        } else if (f.kind == finding::trailing_text_moves) {
            check(f.offset > 0 && f.offset < input.size() && input[f.offset - 1] == '\n' &&
                      input.compare(f.offset, f.text.size(), f.text) == 0,
                  "text after the notes stands at the start of its line");
        } else {
            const char expected = f.kind == finding::second_marker ? '@' : '[';
            check(f.offset < input.size() && input[f.offset] == expected, "a finding points at its bracket");
        }
        offsets.push_back(f.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    std::istringstream in(input);
    const auto places = positions_of(in, offsets);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const text_position p = position_of(input, offsets[i]);
        check(places[i].line == p.line && places[i].column == p.column, "line and column of a place");
    }
}

// The program's output, or nothing when it refused a number too large.
std::optional<std::string> run(const std::string& input, const numbering_rules& rules = {},
                               bool* ambiguous = nullptr) {
    const int fd = memfd_create("document", 0);
    check(fd >= 0, "memfd_create");
    check(write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()), "write");
    check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    input_buffer buf;
    buf.attach(fd, false);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    std::ostringstream out;
    std::optional<std::string> result;
    std::vector<finding> found;
    std::uint64_t error_at = UINT64_MAX;
    try {
        renumbering doc(in, rules);
        if (ambiguous != nullptr)
            *ambiguous = doc.has_ambiguous_definitions();
        const bool changes = doc.changes();
        check_places(input, doc);
        found = doc.findings();
        doc.print(out);
        result = out.str();
        check(changes == (*result != input), "changes() says whether the output differs from the input");
    } catch (const footnote_number_error& e) {
        check(e.offset < input.size() && input[e.offset] == '[', "a number error points at its bracket");
        check(out.str().empty(), "output before a number error");
        error_at = e.offset;
    }
    close(fd);
    // Through a stream of another kind the document is read chunk by chunk
    // instead of by masks: the same output, findings and errors.
    std::istringstream other(input);
    std::ostringstream other_out;
    try {
        renumbering doc(other, rules);
        const auto other_found = doc.findings();
        check(other_found.size() == found.size(), "as many findings read chunk by chunk");
        for (std::size_t i = 0; i < found.size() && i < other_found.size(); ++i) {
            const finding& a = found[i];
            const finding& b = other_found[i];
            check(a.kind == b.kind && a.offset == b.offset && a.number == b.number &&
                      a.new_number == b.new_number && a.count == b.count &&
                      a.other_offset == b.other_offset && a.text == b.text && a.new_text == b.new_text &&
                      a.other_number == b.other_number,
                  "the same findings read chunk by chunk");
        }
        doc.print(other_out);
        check(result && other_out.str() == *result, "the same output read chunk by chunk");
    } catch (const footnote_number_error& e) {
        check(e.offset == error_at, "the same number error read chunk by chunk");
    }
    return result;
}

// The input cut as the program must cut it: at every "[" and after 511
// bytes that follow a chunk's start.
std::vector<std::string> chunks_of(const std::string& s) {
    std::vector<std::string> chunks;
    std::size_t pos = 0;
    do {
        const std::size_t start = pos;
        if (pos < s.size() && s[pos] == '[')
            ++pos;
        if (pos >= s.size() || s[pos] != '[')
            for (std::size_t room = 511; room > 0 && pos < s.size() && s[pos] != '['; --room)
                ++pos;
        chunks.push_back(s.substr(start, pos - start));
    } while (pos < s.size());
    return chunks;
}

struct prefix {
    std::size_t size = 0;    // bytes of "[digits]"; 0 when the chunk has none
    std::uint64_t value = 0; // saturates above 2^32
};

prefix prefix_of(const std::string& chunk) {
    prefix p;
    std::size_t i = 1;
    if (chunk.empty() || chunk[0] != '[')
        return p;
    for (; i < chunk.size() && chunk[i] >= '0' && chunk[i] <= '9'; ++i)
        p.value =
            std::min<std::uint64_t>(p.value * 10 + static_cast<std::uint64_t>(chunk[i] - '0'), 1ull << 33);
    if (i == 1 || i >= chunk.size() || chunk[i] != ']')
        return prefix{};
    p.size = i + 1;
    return p;
}

} // namespace

// The text with every "[digits]" written "[#]": what must stay the same when
// only numbers change.
std::string without_numbers(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != '[')
            continue;
        std::size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        if (j > i + 1 && j < text.size() && text[j] == ']') {
            out += '#';
            i = j - 1;
        }
    }
    return out;
}

// A document cut as cited order reads it: the text up to the first
// definition's line, and the blocks, each from the start of a definition's
// line to the start of the next one's; a definition is a chunk after the
// marker's that starts with a prefix other than [0] and begins a line.
struct blocks {
    std::string head;
    std::vector<std::string> texts;
    std::vector<std::uint64_t> numbers;
    std::vector<std::vector<std::uint64_t>> citations; // the prefixes in each, in order
    std::vector<std::uint64_t> head_citations;
};

std::optional<blocks> blocks_of(const std::string& doc) {
    const std::vector<std::string> chunks = chunks_of(doc);
    const std::size_t marker_at = doc.find("@footnotes:");
    if (marker_at == std::string::npos)
        return std::nullopt;
    blocks b;
    std::vector<std::size_t> starts;
    std::vector<std::size_t> chunk_at;
    std::size_t at = 0;
    bool in_section = false;
    for (const auto& c : chunks) {
        const prefix p = prefix_of(c);
        const std::size_t end = at + c.size();
        const bool marker_chunk = !in_section && marker_at + 11 <= end;
        if (in_section && p.value != 0) {
            std::size_t line = at;
            while (line > 0 && (doc[line - 1] == ' ' || doc[line - 1] == '\t'))
                --line;
            if (line > 0 && doc[line - 1] == '\n') {
                starts.push_back(line);
                b.numbers.push_back(p.value);
            }
        }
        in_section = in_section || marker_chunk;
        chunk_at.push_back(at);
        at = end;
    }
    auto prefixes_in = [&](std::size_t from, std::size_t to) {
        std::vector<std::uint64_t> found;
        for (std::size_t i = 0; i < chunks.size(); ++i)
            if (chunk_at[i] >= from && chunk_at[i] < to && prefix_of(chunks[i]).size != 0)
                found.push_back(prefix_of(chunks[i]).value);
        return found;
    };
    const std::size_t head_end = starts.empty() ? doc.size() : starts.front();
    b.head = doc.substr(0, head_end);
    b.head_citations = prefixes_in(0, head_end);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : doc.size();
        b.texts.push_back(doc.substr(starts[i], end - starts[i]));
        b.citations.push_back(prefixes_in(starts[i], end));
    }
    return b;
}

// Cited order: the output is the input's blocks in another order with only
// numbers changed; every citation points to the same note's text as before;
// the section reads 1, 2, 3 ...; the text's first citations come in
// increasing order; a second run changes nothing.
void check_cited_order(const std::string& input) {
    numbering_rules rules;
    rules.cited_order = true;
    bool ambiguous = false;
    const std::optional<std::string> output = run(input, rules, &ambiguous);
    const std::optional<blocks> before = blocks_of(input);
    if (!output || !before || ambiguous) {
        if (before && output) {
            std::map<std::uint64_t, int> seen;
            bool twice = false;
            for (const auto n : before->numbers)
                twice = twice || ++seen[n] > 1;
            check(twice == ambiguous, "ambiguous exactly when a number is defined twice");
        }
        return;
    }
    check(run(*output, rules) == *output, "a second run in cited order changes nothing");
    const std::optional<blocks> after = blocks_of(*output);
    check(after.has_value() && after->texts.size() == before->texts.size(), "as many blocks after as before");
    check(without_numbers(after->head) == without_numbers(before->head), "the text before the notes stays");
    for (std::size_t i = 0; i < after->numbers.size(); ++i)
        check(after->numbers[i] == i + 1, "the section reads 1, 2, 3 ...");
    // Which block each block of the output was, by its text without numbers.
    std::map<std::uint64_t, std::size_t> old_block, new_block;
    for (std::size_t i = 0; i < before->numbers.size(); ++i)
        old_block[before->numbers[i]] = i;
    // A line break may move from one block to another (the last one, when
    // the document has no final line break): blocks are compared without
    // their line breaks at the end, and the text without numbers as a whole
    // must keep exactly its bytes.
    auto comparable = [](const blocks& b, std::size_t i) {
        std::string text = without_numbers(b.texts[i]);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    };
    std::string old_bytes = without_numbers(input), new_bytes = without_numbers(*output);
    std::sort(old_bytes.begin(), old_bytes.end());
    std::sort(new_bytes.begin(), new_bytes.end());
    check(old_bytes == new_bytes, "only numbers change: the other bytes are the same bytes");
    std::multiset<std::string> old_texts, new_texts;
    for (std::size_t i = 0; i < before->texts.size(); ++i) {
        old_texts.insert(comparable(*before, i));
        new_texts.insert(comparable(*after, i));
    }
    check(old_texts == new_texts, "the blocks are the same blocks with only numbers changed");
    auto note_text = [&](const blocks& b, const std::map<std::uint64_t, std::size_t>& where,
                         std::uint64_t n) {
        const auto it = where.find(n);
        return it == where.end() ? std::string("(undefined)") : comparable(b, it->second);
    };
    for (std::size_t i = 0; i < after->numbers.size(); ++i)
        new_block[after->numbers[i]] = i;
    check(before->head_citations.size() == after->head_citations.size(), "as many citations in the text");
    std::uint64_t next_first = 1;
    std::set<std::uint64_t> cited;
    for (std::size_t i = 0; i < before->head_citations.size(); ++i) {
        const std::uint64_t was = before->head_citations[i], now = after->head_citations[i];
        check(note_text(*before, old_block, was) == note_text(*after, new_block, now),
              "a citation in the text points to the same note");
        if (now != 0 && cited.insert(now).second)
            check(now == next_first++, "first citations in the text come in increasing order");
    }
    // Citations inside the notes, block by block, where a block's text
    // without numbers tells which block it was.
    std::map<std::string, std::vector<std::size_t>> was_block;
    for (std::size_t i = 0; i < before->texts.size(); ++i)
        was_block[comparable(*before, i)].push_back(i);
    for (std::size_t j = 0; j < after->texts.size(); ++j) {
        const auto& same = was_block[comparable(*after, j)];
        if (same.size() != 1)
            continue;
        const auto& was = before->citations[same.front()];
        const auto& now = after->citations[j];
        check(was.size() == now.size(), "as many citations in a note");
        for (std::size_t k = 1; k < was.size(); ++k)
            check(note_text(*before, old_block, was[k]) == note_text(*after, new_block, now[k]),
                  "a citation in a note points to the same note");
    }
}

std::string without_digits(const std::string& text) {
    std::string rest;
    for (const char c : text)
        if (c < '0' || c > '9')
            rest += c;
    return rest;
}

// Markdown: only digits change, each finding points at a "[", the output
// is the same through an fd buffer and through a string stream, and a
// second run changes nothing unless an undefined citation's label was taken
// by a renumbered note (which -i refuses).
void check_markdown(const std::string& input) {
    numbering_rules rules;
    rules.syntax = numbering_rules::syntax_type::markdown;
    const std::optional<std::string> output = run(input, rules);
    check(output.has_value(), "Markdown raises no number error");
    check(without_digits(*output) == without_digits(input), "Markdown: only digits change");
    std::istringstream in(input);
    renumbering doc(in, rules);
    bool refused = false;
    for (const auto& f : doc.findings()) {
        check(f.offset < input.size() && input[f.offset] == '[', "a Markdown finding points at its bracket");
        // What -i refuses: a second run is promised nothing there.
        refused = refused || f.kind == finding::label_taken || f.kind == finding::label_defined_again ||
                  f.kind == finding::wrapped_label_renumbered || f.kind == finding::label_is_link;
    }
    std::ostringstream out;
    doc.print(out);
    check(out.str() == *output, "a string stream prints what an fd buffer prints");
    if (!refused)
        check(run(*output, rules) == output, "a second Markdown run changes nothing");

    // In cited order definitions move whole: the same bytes but digits, in
    // another order.
    rules.cited_order = true;
    const std::optional<std::string> sorted = run(input, rules);
    check(sorted.has_value(), "Markdown in cited order raises no number error");
    std::string before = without_digits(input), after = without_digits(*sorted);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    check(before == after, "Markdown in cited order: only digits change, and places");
}

// What a rewrite must keep, by the rules of `rules` (the order of the
// definitions; every reference in the section a definition, or only those
// that begin a line): where the core finds nothing that would make -i
// refuse, every citation points at the same note after the rewrite as
// before, and the definitions read 1, 2, 3 ...
void check_rewrite_keeps_meaning(const std::string& input, const numbering_rules& rules) {
    const int fd = memfd_create("document", 0);
    check(fd >= 0, "memfd_create");
    check(write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()), "write");
    check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    input_buffer buf;
    buf.attach(fd, true);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    std::ostringstream out;
    try {
        renumbering doc(in, rules);
        if (!doc.has_marker())
            return;
        for (const auto& f : doc.findings())
            switch (f.kind) {
            case finding::unnumbered:
            case finding::kept_collides:
            case finding::lost_reference:
            case finding::cross_reference:
            case finding::defined_again:
            case finding::ambiguous_definition:
            case finding::stale_group:
                return; // -i refuses
            default:
                break;
            }
        doc.print(out);
    } catch (const footnote_number_error&) {
        return;
    }
    const std::string output = out.str();
    // Shorter numbers move where a run of text is cut at 512 bytes: the
    // chunks that begin with "[" are the ones to pair.
    const std::vector<std::string> before = chunks_of(input);
    std::vector<std::string> after;
    for (auto& c : chunks_of(output))
        if (!c.empty() && c[0] == '[')
            after.push_back(std::move(c));
    check(static_cast<std::size_t>(
              std::count_if(before.begin(), before.end(),
                            [](const std::string& c) { return !c.empty() && c[0] == '['; })) == after.size(),
          "as many brackets after a rewrite");
    std::size_t bracket = 0;
    const std::size_t marker_at = input.find(rules.marker);
    // The k-th reference of the input is the k-th of the output; which of
    // them are definitions does not depend on their digits.
    std::vector<std::uint64_t> old_numbers, new_numbers;
    std::vector<bool> defines;
    std::size_t at = 0;
    bool in_section = false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::size_t end = at + before[i].size();
        const bool marker_chunk =
            !in_section && marker_at != std::string::npos && marker_at + rules.marker.size() <= end;
        const prefix p = prefix_of(before[i]);
        const std::string* rewritten =
            !before[i].empty() && before[i][0] == '[' ? &after[bracket++] : nullptr;
        if (p.value != 0) {
            std::size_t line = at;
            while (line > 0 && (input[line - 1] == ' ' || input[line - 1] == '\t'))
                --line;
            const bool begins_line = line == 0 || input[line - 1] == '\n';
            old_numbers.push_back(p.value);
            new_numbers.push_back(prefix_of(*rewritten).value);
            defines.push_back(in_section && (!rules.line_start_definitions || begins_line));
        }
        in_section = in_section || marker_chunk;
        at = end;
    }
    std::map<std::uint64_t, std::size_t> note_before, note_after; // number: the index of its definition
    std::uint64_t next = 1;
    for (std::size_t k = 0; k < old_numbers.size(); ++k) {
        if (!defines[k])
            continue;
        check(note_before.emplace(old_numbers[k], k).second, "a rewrite with a number defined twice");
        check(new_numbers[k] == next++, "the definitions read 1, 2, 3 ...");
        note_after.emplace(new_numbers[k], k);
    }
    for (std::size_t k = 0; k < old_numbers.size(); ++k) {
        if (defines[k])
            continue;
        const auto was = note_before.find(old_numbers[k]);
        const auto now = note_after.find(new_numbers[k]);
        check(was != note_before.end() && now != note_after.end() && was->second == now->second,
              "a citation points at the same note after a rewrite");
    }
}

// The one-pass judge says "unchanged" only of a footnoted document that
// renumbering prints as it stands, with the findings and the count of
// numbers of the indexing pass.
void check_unchanged_judge(const std::string& input) {
    const auto read_from_memory_file = [&](input_buffer& buf) {
        const int fd = memfd_create("document", 0);
        check(fd >= 0, "memfd_create");
        check(write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()), "write");
        check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
        buf.attach(fd, true);
    };
    input_buffer judged;
    read_from_memory_file(judged);
    std::istream judged_in(&judged);
    judged_in.exceptions(std::ios::badbit);
    unchanged_judge judge{numbering_rules{}};
    if (!judge.unchanged(judged_in, input.size()))
        return;
    input_buffer indexed;
    read_from_memory_file(indexed);
    std::istream in(&indexed);
    in.exceptions(std::ios::badbit);
    try {
        const renumbering doc(in);
        check(doc.has_marker() && !doc.changes(), "judged unchanged, but renumbering changes it");
        const std::vector<finding> found = doc.findings();
        const std::vector<finding>& judged_found = judge.findings();
        check(found.size() == judged_found.size() &&
                  std::equal(found.begin(), found.end(), judged_found.begin(),
                             [](const finding& a, const finding& b) {
                                 return a.kind == b.kind && a.offset == b.offset && a.number == b.number &&
                                        a.new_number == b.new_number && a.count == b.count &&
                                        a.other_offset == b.other_offset && a.text == b.text &&
                                        a.new_text == b.new_text && a.other_number == b.other_number;
                             }),
              "the judge finds what the indexing pass finds");
        check(doc.numbers_taken() == judge.numbers_taken(), "the judge counts the numbers the notes take");
    } catch (const footnote_number_error&) {
        check(false, "judged unchanged, but a number is too large");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    check_markdown(input);
    check_unchanged_judge(input);
    if (const std::optional<std::string> printed = run(input))
        check_unchanged_judge(*printed);
    const std::optional<std::string> output = run(input);
    check(output == run(input), "two runs of one input differ");
    check_cited_order(input);
    check_rewrite_keeps_meaning(input, numbering_rules{});
    numbering_rules line_start;
    line_start.line_start_definitions = true;
    check_rewrite_keeps_meaning(input, line_start);

    const std::vector<std::string> chunks = chunks_of(input);
    std::vector<prefix> prefixes;
    bool too_large = false;
    for (const auto& c : chunks) {
        prefixes.push_back(prefix_of(c));
        too_large = too_large || prefixes.back().value > 4294967295u;
    }
    check(too_large == !output.has_value(), "a number error exactly when a prefix is too large");
    if (!output)
        return 0;

    // Every byte but the digits of a renumbered prefix comes out unchanged
    // and in order; each renumbered prefix is "[", a number without leading
    // zeros, "]".
    std::vector<std::uint64_t> written;
    std::size_t at = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::size_t skip = 0;
        if (prefixes[i].value != 0) {
            check(at < output->size() && (*output)[at] == '[', "renumbered prefix opens with [");
            std::size_t end = at + 1;
            std::uint64_t n = 0;
            for (; end < output->size() && (*output)[end] >= '0' && (*output)[end] <= '9'; ++end)
                n = n * 10 + static_cast<std::uint64_t>((*output)[end] - '0');
            check(end > at + 1 && end < output->size() && (*output)[end] == ']',
                  "renumbered prefix has digits and ]");
            check((*output)[at + 1] != '0' || end == at + 2, "no leading zeros");
            written.push_back(n);
            at = end + 1;
            skip = prefixes[i].size;
        }
        const std::size_t rest = chunks[i].size() - skip;
        check(output->compare(at, rest, chunks[i], skip, rest) == 0, "other bytes unchanged and in order");
        at += rest;
    }
    check(at == output->size(), "nothing added at the end");

    // The numbers themselves: the chunk where the first marker ends takes 0,
    // each reference after it the next number, the last one assigned wins.
    const std::size_t marker_at = input.find("@footnotes:");
    std::map<std::uint64_t, std::uint64_t> new_number;
    std::uint64_t counter = 0;
    std::size_t begin = 0;
    bool in_section = false;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::size_t end = begin + chunks[i].size();
        const bool marker_chunk = !in_section && marker_at != std::string::npos && marker_at + 11 <= end;
        in_section = in_section || marker_chunk;
        if (marker_chunk || (in_section && prefixes[i].value != 0))
            new_number[prefixes[i].value] = counter++;
        begin = end;
    }
    std::size_t k = 0;
    for (const auto& p : prefixes)
        if (p.value != 0)
            check(written[k++] == new_number[p.value], "each reference written with its new number");
    return 0;
}
