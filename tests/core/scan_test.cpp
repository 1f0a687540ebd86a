// The indexing pass through the program's own buffer, which finds the text
// between references by masks, against the pass over a stream of any
// other kind, which reads chunk by chunk: the same output, findings and
// changed lines for every document, with every scanning kernel.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "byte_scan.hpp"
#include "document_file.hpp"
#include "fd_buffer.hpp"
#include "renumber.hpp"

namespace {

// What a caller can see of a document's renumbering.
struct seen {
    std::string output;
    std::string findings;
    std::string lines;
    bool changes = false;
    std::uint64_t taken = 0;
    std::string error;
};

seen renumber_from(std::istream& in, const numbering_rules& rules) {
    seen s;
    try {
        renumbering doc(in, rules);
        s.changes = doc.changes();
        s.taken = doc.numbers_taken();
        std::ostringstream f;
        for (const auto& x : doc.findings())
            f << x.kind << '@' << x.offset << ':' << x.number << '>' << x.new_number << '#' << x.count << '^'
              << x.other_offset << '"' << x.text << '"' << x.new_text << '~' << x.other_number << '\n';
        s.findings = f.str();
        const auto changed = doc.lines_changed();
        std::ostringstream l;
        for (const auto& [first, last] : changed.runs)
            l << first << '-' << last << ' ';
        l << changed.lines << ' ' << changed.ends_in_line_break << ' ' << changed.moved_from << ' '
          << changed.new_lines << ' ' << changed.new_ends_in_line_break;
        s.lines = l.str();
        std::ostringstream out;
        doc.print(out);
        s.output = out.str();
    } catch (const footnote_number_error& e) {
        s.error = std::string(e.what()) + " at " + std::to_string(e.offset);
    }
    return s;
}

seen through_stream(const std::string& text, const numbering_rules& rules) {
    std::istringstream in(text);
    return renumber_from(in, rules);
}

seen through_file(const std::string& text, const numbering_rules& rules) {
    input_buffer buf;
    attach_document(buf, text);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    seen s = renumber_from(in, rules);
    // Printed again between the program's own buffers, as to a file: the
    // chunks are then copied in place within the read buffer.
    if (s.error.empty()) {
        input_buffer again;
        attach_document(again, text);
        std::istream from(&again);
        from.exceptions(std::ios::badbit);
        renumbering doc(from, rules);
        std::FILE* const file = std::tmpfile();
        EXPECT_NE(file, nullptr);
        if (file == nullptr)
            return s;
        output_buffer to(fileno(file));
        std::ostream out(&to);
        doc.print(out);
        out.flush();
        std::string written(static_cast<std::size_t>(lseek(fileno(file), 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(fileno(file), written.data(), written.size(), 0),
                  static_cast<ssize_t>(written.size()));
        std::fclose(file);
        EXPECT_EQ(written, s.output) << "printed between the program's buffers";
    }
    return s;
}

void expect_same(const std::string& text, const numbering_rules& rules) {
    const seen a = through_stream(text, rules);
    const seen b = through_file(text, rules);
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.findings, b.findings);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.changes, b.changes);
    EXPECT_EQ(a.taken, b.taken);
    EXPECT_EQ(a.error, b.error);
}

// Deterministic pieces of documents: references, groups, cut brackets,
// markers, line starts, blanks and runs long enough to cross the chunk
// limit and the read buffer's refills.
std::string random_document(std::uint64_t seed, const std::string& marker) {
    std::uint64_t state = seed * 6364136223846793005u + 1442695040888963407u;
    const auto rnd = [&](std::uint64_t n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % n;
    };
    static const char* const pieces[] = {"[",   "]",     "[1]",   "[2]",   "[3]",   "[007]",
                                         "[0]", "[12a]", "[1,2]", "[3-5]", "\n",    "\n  ",
                                         "\t",  " ",     "x",     "[x]",   "[[1]]", "\r\n"};
    std::string doc;
    const std::uint64_t parts = 1 + rnd(400);
    for (std::uint64_t i = 0; i < parts; ++i) {
        switch (rnd(12)) {
        case 0:
            doc += marker;
            break;
        case 1:
            doc.append(rnd(2000), "x [\n"[rnd(4)]);
            break;
        case 2:
            doc += '[' + std::to_string(rnd(3) == 0 ? rnd(5000000000) : 1 + rnd(20)) + ']';
            break;
        case 3:
            doc += '[' + std::string(rnd(600), '1');
            break;
        case 4:
            doc += marker.substr(0, rnd(marker.size() + 1));
            break;
        default:
            doc += pieces[rnd(sizeof pieces / sizeof *pieces)];
        }
    }
    if (rnd(4) == 0)
        doc.append(70000 + rnd(70000), rnd(2) ? '[' : 'y');
    return doc;
}

} // namespace

TEST(MaskedScan, KernelsAgreeWithTheLoop) {
    std::string bytes(200, 'a');
    for (std::size_t i = 0; i < bytes.size(); i += 3)
        bytes[i] = "[@1x9"[i % 5];
    block_masks want{};
    const scan_kernel before = use_scan_kernel(scan_kernel::portable);
    for (std::size_t at = 0; at + 65 <= bytes.size(); ++at) {
        use_scan_kernel(scan_kernel::portable);
        current_block_mask_fn()(bytes.data() + at, '@', want);
        for (const auto k : {scan_kernel::sse2, scan_kernel::avx2}) {
            if (!scan_kernel_available(k))
                continue;
            use_scan_kernel(k);
            block_masks got{};
            current_block_mask_fn()(bytes.data() + at, '@', got);
            EXPECT_EQ(got.open, want.open) << at;
            EXPECT_EQ(got.byte, want.byte) << at;
            EXPECT_EQ(got.digit_after, want.digit_after) << at;
        }
    }
    use_scan_kernel(before);
}

TEST(MaskedScan, KernelsStepOverTheSameBlocks) {
    // Text with a "[" or an "@" here and there, and 64 readable bytes past
    // every end tried.
    std::string bytes(1200, 'a');
    for (std::size_t i = 70; i < 1000; i += 97 + i % 41)
        bytes[i] = i % 2 ? '[' : '@';
    const scan_kernel before = use_scan_kernel(scan_kernel::portable);
    for (std::size_t from = 0; from < 300; from += 7)
        for (std::size_t end = from; end + 64 <= bytes.size(); end += 29) {
            use_scan_kernel(scan_kernel::portable);
            const char* want = current_quiet_skip_fn()(bytes.data() + from, bytes.data() + end, '@');
            // The loop itself: the first block with either byte.
            const char* block = bytes.data() + from;
            while (block < bytes.data() + end &&
                   std::string_view(block, 64).find_first_of("[@") == std::string_view::npos)
                block += 64;
            ASSERT_EQ(want, block) << from << ' ' << end;
            for (const auto k : {scan_kernel::sse2, scan_kernel::avx2}) {
                if (!scan_kernel_available(k))
                    continue;
                use_scan_kernel(k);
                EXPECT_EQ(current_quiet_skip_fn()(bytes.data() + from, bytes.data() + end, '@'), want)
                    << static_cast<int>(k) << ' ' << from << ' ' << end;
            }
        }
    use_scan_kernel(before);
}

TEST(MaskedScan, SameAsChunkByChunk) {
    struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"nothing but [", std::string(200000, '[')},
        {"marker only", "@footnotes:"},
        {"marker at the end of a run of [", std::string(70000, '[') + "@footnotes:\n[1] a\n"},
        {"marker cut at the chunk limit", "[1]" + std::string(505, 'x') + "@footnotes:\n[1] a\n"},
        {"marker after a reference, in its chunk", "[1] @footnotes:\n[1] a\n"},
        {"definition at a line start after text runs",
         "a[2][1]\n@footnotes:" + std::string(3000, ' ') + "\n  [1] a\n\t[2] b [1]\n"},
        {"last byte a [", "a[1]\n@footnotes:\n[1] a\n["},
        {"reference at the very end", "a\n@footnotes:\n[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same(c.text, {});
    }
}

TEST(MaskedScan, RandomDocumentsEveryKernelAndRule) {
    const scan_kernel before = active_scan_kernel();
    for (const auto k : {scan_kernel::portable, scan_kernel::sse2, scan_kernel::avx2}) {
        if (!scan_kernel_available(k))
            continue;
        use_scan_kernel(k);
        for (std::uint64_t seed = 0; seed < 300; ++seed) {
            numbering_rules rules;
            static const char* const markers[] = {"@footnotes:", "@", "Notes:", "@@", "1"};
            rules.marker = markers[seed % 5];
            rules.line_start_definitions = seed % 3 == 1;
            rules.cited_order = seed % 7 == 3;
            rules.keep_undefined = seed % 4 == 2;
            rules.renumber_groups = seed % 6 == 5;
            SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(k)) + ", seed " + std::to_string(seed));
            expect_same(random_document(seed, rules.marker), rules);
        }
    }
    use_scan_kernel(before);
}

namespace {

// The changed lines of `text` read through a file, found on `threads`.
std::string lines_on(const std::string& text, const numbering_rules& rules, unsigned threads) {
    input_buffer buf;
    attach_document(buf, text);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    renumbering doc(in, rules);
    const auto changed = doc.lines_changed(threads);
    std::ostringstream l;
    for (const auto& [first, last] : changed.runs)
        l << first << '-' << last << ' ';
    l << changed.lines << ' ' << changed.ends_in_line_break << ' ' << changed.moved_from << ' '
      << changed.new_lines << ' ' << changed.new_ends_in_line_break;
    return l.str();
}

// Enough references for the records to be walked in parts: `per_line` to a
// line, numbered so that some lines keep theirs, with `extra` at the line
// `extra_at` (a fraction of the lines), and the notes defined at the end.
std::string many_references(std::size_t lines, std::size_t per_line, const std::string& extra,
                            double extra_at, const std::string& notes_order) {
    std::string doc;
    const auto extra_line = static_cast<std::size_t>(static_cast<double>(lines) * extra_at);
    std::size_t n = 0;
    for (std::size_t l = 0; l < lines; ++l) {
        if (l == extra_line)
            doc += extra;
        for (std::size_t r = 0; r < per_line; ++r, ++n)
            // Lines of 1s keep their number: it is the first cited.
            doc += l % 5 == 0 ? "a[1] " : "b[" + std::to_string(2 + (n * 7) % 11) + "] ";
        doc += '\n';
    }
    doc += "@footnotes:\n";
    for (const char c : notes_order)
        doc += std::string("[") + c + "] note\n";
    for (int k = 2; k <= 12; ++k)
        doc += "[" + std::to_string(k) + "] note\n";
    return doc;
}

// References in units of six bytes, alike in their prefixes but not in
// their line breaks, one prefix padded by a unit's bytes: the parts after it,
// cut where the records say, would start a unit early and find prefixes
// there all the same.
std::string padded_by_a_unit(int units) {
    std::string doc;
    for (int u = 0; u < units; ++u)
        doc += u == 1000 ? "[0000002]ab\n" : u % 2 == 0 ? "[2]ab\n" : "[2]\n\nb";
    return doc;
}

} // namespace

// The changed lines found in parts on several threads are those found in
// one walk, and those of the chunk by chunk pass: wherever the parts are
// cut, whatever prefix or group lies across a cut, however lines move.
TEST(ChangedLines, InPartsAsInOne) {
    numbering_rules cited;
    cited.cited_order = true;
    numbering_rules groups;
    groups.renumber_groups = true;
    const struct {
        const char* name;
        std::string text;
        numbering_rules rules;
    } cases[] = {
        {"a reference a line", many_references(300000, 1, "", 0, "1"), {}},
        {"many references a line", many_references(3000, 100, "", 0, "1"), {}},
        {"a line as long as a part", many_references(3, 150000, "", 0, "1"), {}},
        {"a padded prefix in the first part", many_references(300000, 1, "[007] ", 0.1, "17"), {}},
        {"a padded prefix in the last part", many_references(300000, 1, "[02] ", 0.9, "1"), {}},
        {"a prefix padded by a unit", padded_by_a_unit(300000), {}},
        {"a prefix padded by a unit, one more", padded_by_a_unit(300001), {}},
        {"groups written anew", many_references(300000, 1, "[3,2] [5-7] ", 0.6, "1"), groups},
        {"lines that move", many_references(300000, 1, "", 0, "1"), cited},
        {"no line break at the end", many_references(300000, 1, "", 0, "1") + "[1] last", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string one = lines_on(c.text, c.rules, 1);
        EXPECT_EQ(lines_on(c.text, c.rules, 4), one);
        EXPECT_EQ(lines_on(c.text, c.rules, 3), one);
        EXPECT_EQ(through_stream(c.text, c.rules).lines, one);
    }
}
