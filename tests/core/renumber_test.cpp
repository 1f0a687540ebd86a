#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "document_file.hpp"
#include "fd_buffer.hpp"
#include "renumber.hpp"

namespace {

// `document` with `edits` applied, which must be in document order and
// apart.
std::string applied(const std::string& document, const std::vector<text_edit>& edits) {
    std::string result;
    std::uint64_t at = 0;
    for (const auto& e : edits) {
        EXPECT_GE(e.offset, at) << "edits out of order or overlapping";
        EXPECT_LE(e.offset + e.length, document.size());
        if (e.offset < at || e.offset + e.length > document.size())
            return result;
        result.append(document, at, e.offset - at).append(e.text);
        at = e.offset + e.length;
    }
    return result.append(document, at);
}

// Renumbers `document` read from `in` and checks that the indexing pass
// alone knew whether anything would change, and that its edits make the
// printed document.
std::string renumbered_from(std::istream& in, const std::string& document,
                            const numbering_rules& rules = {}) {
    std::ostringstream out;
    renumbering doc(in, rules);
    const bool changes = doc.changes();
    doc.print(out);
    EXPECT_EQ(changes, out.str() != document) << "changes() disagrees with the printed document";
    const auto edits = doc.edits();
    EXPECT_EQ(applied(document, edits), out.str()) << "the edits make another document";
    EXPECT_EQ(edits.empty(), !changes);
    return out.str();
}

// The same through input_buffer over bytes in memory, with the slack it
// may read past them.
std::string renumbered_in_memory(const std::string& document, const numbering_rules& rules = {}) {
    const std::string held = document + std::string(input_buffer::memory_slack, '\0');
    input_buffer buf;
    buf.attach_memory(held.data(), document.size());
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    return renumbered_from(in, document, rules);
}

std::string renumbered(const std::string& document, const numbering_rules& rules = {}) {
    std::istringstream in(document);
    std::string printed = renumbered_from(in, document, rules);
    EXPECT_EQ(renumbered_in_memory(document, rules), printed) << "read from memory";
    return printed;
}

// The same through the program's own read path: input_buffer on a real
// file, with its 64 KiB refills.
std::string renumbered_from_file(const std::string& document, const numbering_rules& rules = {}) {
    input_buffer buf;
    attach_document(buf, document);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    return renumbered_from(in, document, rules);
}

numbering_rules cited() {
    numbering_rules rules;
    rules.cited_order = true;
    return rules;
}

std::string x(std::size_t n) {
    return std::string(n, 'x');
}

} // namespace

// The whole filter over a real seekable stream, from the ordinary document to
// the inputs that used to knock the printing pass off its chunk boundaries.
TEST(Renumber, Documents) {
    const std::string long_def = "a[1] b[2]\n@footnotes:\n[1] " + x(600) + "\n[2] two\n";
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"out of order", "A[2] b[1] c\n@footnotes:\n[2] two\n[1] one\n",
         "A[1] b[2] c\n@footnotes:\n[1] two\n[2] one\n"},
        {"already numbered", "A[2] b[1] c\n@footnotes:\n[1] one\n[2] two\n",
         "A[2] b[1] c\n@footnotes:\n[1] one\n[2] two\n"},
        {"cited twice", "Text[7] and[7] again.\n@footnotes:\n[7] seven\n",
         "Text[1] and[1] again.\n@footnotes:\n[1] seven\n"},
        {"undefined reference", "a[5] b[1] c\n@footnotes:\n[1] one\n", "a[0] b[1] c\n@footnotes:\n[1] one\n"},
        {"no prefix brackets", "See [x] and [12a] here\n@footnotes:\n[12] def\n",
         "See [x] and [12a] here\n@footnotes:\n[1] def\n"},
        {"reference inside a definition", "a[1] b\n@footnotes:\n[1] one, see [2]\n[2] two\n",
         "a[1] b\n@footnotes:\n[1] one, see [3]\n[3] two\n"},
        {"defined twice", "a[1] b[2]\n@footnotes:\n[2] x\n[2] y\n[1] z\n",
         "a[3] b[2]\n@footnotes:\n[2] x\n[2] y\n[3] z\n"},
        {"no marker", "a[1] b\n[1] c\n", "a[0] b\n[0] c\n"},
        {"leading zeros", "a[007] b\n@footnotes:\n[7] seven\n", "a[1] b\n@footnotes:\n[1] seven\n"},
        // What a prefix text came to is remembered per text: a second
        // sighting of each spelling, matched or not, must come to the same.
        {"spellings seen again",
         "a[07] b[7] c[12a] d[007] e[12a] f[7] g[07] h[1,2] i[1,2] j[0007a] k[0007a]\n"
         "@footnotes:\n[7] seven\n",
         "a[1] b[1] c[12a] d[1] e[12a] f[1] g[1] h[1,2] i[1,2] j[0007a] k[0007a]\n@footnotes:\n[1] seven\n"},
        {"marker chunk starts with a reference", "[3] starts with ref\n@footnotes:\n[3] three\n",
         "[1] starts with ref\n@footnotes:\n[1] three\n"},
        {"doubled bracket", "a[[1]] b\n@footnotes:\n[1] one\n", "a[[1]] b\n@footnotes:\n[1] one\n"},
        {"largest number", "a[4294967295] b\n@footnotes:\n[4294967295] max\n",
         "a[1] b\n@footnotes:\n[1] max\n"},
        {"largest number with leading zeros",
         "a[0004294967295] b[04294967295]\n@footnotes:\n[4294967295] max\n",
         "a[1] b[1]\n@footnotes:\n[1] max\n"},
        {"leading zeros and what is no number",
         "a[00] b[0x7] c[007 ] d[0-7] e[07]\n@footnotes:\n[0007] seven [00]\n",
         "a[00] b[0x7] c[007 ] d[0-7] e[1]\n@footnotes:\n[1] seven [00]\n"},
        // The tables by number cover the range the document holds: grown
        // upwards, downwards, and not for a stray huge number.
        {"numbers far from 1",
         "a[300005] b[300001] c[4000000000] d[299990] e[7] f[300001]\n@footnotes:\n"
         "[4000000000] x\n[299990] y\n[300001] z\n[300005] w\n[7] v\n",
         "a[4] b[3] c[1] d[2] e[5] f[3]\n@footnotes:\n[1] x\n[2] y\n[3] z\n[4] w\n[5] v\n"},
        {"empty", "", ""},
        {"full chunk without reference", "[" + x(511), "[" + x(511)},
        {"no bracket at all", "plain text\nline two", "plain text\nline two"},
        {"CRLF", "a[9]\r\n@footnotes:\r\n[9] nine\r\n", "a[1]\r\n@footnotes:\r\n[1] nine\r\n"},
        {"reference at end of input without text", "a[2]\n@footnotes:\n[2]", "a[1]\n@footnotes:\n[1]"},
        {"prefix filling a whole chunk", "a[" + std::string(509, '0') + "4] b\n@footnotes:\n[4] four\n",
         "a[1] b\n@footnotes:\n[1] four\n"},

        // A stray bracket, a continuation piece or a [0] in the footnote
        // section takes no number, so the definitions after it keep theirs.
        {"stray bracket in a definition", "a[1] b[2]\n@footnotes:\n[1] see [x]\n[2] two\n",
         "a[1] b[2]\n@footnotes:\n[1] see [x]\n[2] two\n"},
        {"editor's tag and lone bracket", "a[5] b[9]\n@footnotes:\n[5] [jg639] five [\n[9] nine\n",
         "a[1] b[2]\n@footnotes:\n[1] [jg639] five [\n[2] nine\n"},
        {"definition longer than a chunk", long_def, long_def},
        {"[0] in the section", "a[4] b[8]\n@footnotes:\n[4] four [0]\n[8] eight\n",
         "a[1] b[2]\n@footnotes:\n[1] four [0]\n[2] eight\n"},

        // [0] is copied as it stands and the chunk after it is untouched.
        {"zero prefix", "a[0] b[000] c[3]\n@footnotes:\n[3] three\n",
         "a[0] b[000] c[1]\n@footnotes:\n[1] three\n"},

        // A prefix longer than 31 bytes is skipped whole.
        {"forty leading zeros", "a[" + std::string(40, '0') + "1] b\n@footnotes:\n[1] one\n",
         "a[1] b\n@footnotes:\n[1] one\n"},

        // Every byte passes, NUL bytes included, and the chunks stay aligned.
        {"NUL bytes", std::string("a\0[2]\0b[1]\n@footnotes:\n[2] \0two\n[1] one\0", 39),
         std::string("a\0[1]\0b[2]\n@footnotes:\n[1] \0two\n[2] one\0", 39)},

        // The marker cut in two by the 512-byte limit is still found.
        {"marker across the chunk limit", x(505) + "@footnotes:\n[1] a\n", x(505) + "@footnotes:\n[1] a\n"},
        {"marker across the limit, out of order", "a[2] b[1] " + x(496) + "@footnotes:\n[2] two\n[1] one\n",
         "a[1] b[2] " + x(496) + "@footnotes:\n[1] two\n[2] one\n"},

        // The marker in awkward company: "@" just before the reference that
        // shares the marker's chunk, marker text cut just after an "@", and
        // a second marker inside the section, which starts nothing and
        // takes no number.
        {"@ before the marker's reference", "a[2] b[1]@@footnotes:@\n[2] two@[1] one\n",
         "a[1] b[2]@@footnotes:@\n[1] two@[2] one\n"},
        {"@ before a reference after the marker", "a[2] b[1]\n@footnotes:\n@[2] two\n@[1] one\n",
         "a[1] b[2]\n@footnotes:\n@[1] two\n@[2] one\n"},
        {"marker cut after an @", "a[2] b[1] " + x(498) + "@@footnotes:\n[2] two\n[1] one\n",
         "a[1] b[2] " + x(498) + "@@footnotes:\n[1] two\n[2] one\n"},
        {"second marker in the section", "a[2] b[1]\n@footnotes:\n[2] two\n@footnotes:\n[1] one\n",
         "a[1] b[2]\n@footnotes:\n[1] two\n@footnotes:\n[2] one\n"},
        {"second marker in a definition", "a[2] b[1]\n@footnotes:\n[2] two @footnotes:\n[1] one\n",
         "a[1] b[2]\n@footnotes:\n[1] two @footnotes:\n[2] one\n"},

        // A chunk that runs across the 64 KiB refill of the read buffer.
        {"chunk across the read buffer", x(65530) + "[2] two words\n@footnotes:\n[2] two\n",
         x(65530) + "[1] two words\n@footnotes:\n[1] two\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renumbered(c.input), c.expected);
        EXPECT_EQ(renumbered_from_file(c.input), c.expected);
    }
}

// The 512-byte limit may cut the marker after any of its first ten bytes;
// each cut must still start the footnote section.
TEST(Renumber, MarkerCutAtEveryPosition) {
    for (std::size_t k = 1; k < std::string("@footnotes:").size(); ++k) {
        SCOPED_TRACE(k);
        // "[1] " and the x fill the chunk up to k bytes of the marker.
        const std::string fill = x(508 - k);
        EXPECT_EQ(renumbered("a[2] b[1] " + fill + "@footnotes:\n[2] two\n[1] one\n"),
                  "a[1] b[2] " + fill + "@footnotes:\n[1] two\n[2] one\n");
    }
}

// Under cited order the notes are numbered as the text first cites them and
// their blocks move to match, whole, with nothing but numbers changed; a
// second run changes nothing.
TEST(Renumber, CitedOrder) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"moved to the order of citation", "a[2] b[1]\n@footnotes:\n[1] one\n[2] two\n",
         "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n"},
        {"already in order", "a[1] b[2] a[1]\n@footnotes:\n[1] one\n[2] two\n",
         "a[1] b[2] a[1]\n@footnotes:\n[1] one\n[2] two\n"},
        {"a block of several lines, the head stays",
         "x[7] y[3]\n@footnotes:\nNotes\n\n[3] three,\ncontinued\n\n[7] seven\n",
         "x[1] y[2]\n@footnotes:\nNotes\n\n[1] seven\n[2] three,\ncontinued\n\n"},
        {"cited only by another note, then uncited, then undefined",
         "a[5] b[9]\n@footnotes:\n[4] four, unused\n[6] six\n[5] five, see [6]\n",
         "a[1] b[0]\n@footnotes:\n[1] five, see [2]\n[2] six\n[3] four, unused\n"},
        {"indented definitions keep their blanks", "a[2] b[1]\n@footnotes:\n  [1] one\n\t[2] two\n",
         "a[1] b[2]\n@footnotes:\n\t[1] two\n  [2] one\n"},
        {"last block without a line break moves up", "a[2] b[1]\n@footnotes:\n[1] one\n[2] two",
         "a[1] b[2]\n@footnotes:\n[1] two\n[2] one"},
        {"the block now last ends in blank lines, and keeps all but one",
         "a[2] b[1]\n@footnotes:\n[1] one\n\n\n[2] two", "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n\n"},
        {"the same with CRLF", "a[2] b[1]\r\n@footnotes:\r\n[1] one\r\n[2] two",
         "a[1] b[2]\r\n@footnotes:\r\n[1] two\r\n[2] one"},
        {"a block longer than a chunk", "a[2] b[1]\n@footnotes:\n[1] " + x(1200) + "\n[2] two\n",
         "a[1] b[2]\n@footnotes:\n[1] two\n[2] " + x(1200) + "\n"},
        {"leading zeros and the marker's chunk", "[02] a[1]\n@footnotes:\n[1] one\n[2] two\n",
         "[1] a[2]\n@footnotes:\n[1] two\n[2] one\n"},
        {"no definitions", "a[1]\n@footnotes:\n", "a[0]\n@footnotes:\n"},
        // Notes cited only by other notes are numbered as a reader meets
        // them, in the notes' new order, which keeps a second run stable.
        {"cited only by notes, in reading order", "x[1]\n@footnotes:\n[2] see [3]\n[1] see [2]\n[3] three\n",
         "x[1]\n@footnotes:\n[1] see [2]\n[2] see [3]\n[3] three\n"},
        {"an uncited note and the note only it cites", "x[1]\n@footnotes:\n[7] seven\n[5] see [7]\n[1] one\n",
         "x[1]\n@footnotes:\n[1] one\n[2] see [3]\n[3] seven\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renumbered(c.input, cited()), c.expected);
        EXPECT_EQ(renumbered_from_file(c.input, cited()), c.expected);
        EXPECT_EQ(renumbered(c.expected, cited()), c.expected) << "a second run changed it";
    }
    // Where groups are citations, a note cited only in a group is cited:
    // it comes where the group is read, not among the notes nobody cites.
    numbering_rules groups = cited();
    groups.renumber_groups = true;
    const std::string grouped = "Text.[1]\n@footnotes:\n[1] One.\n[5] Five.\n[2] Two, see [5,6].\n[6] Six.\n";
    const std::string in_order =
        "Text.[1]\n@footnotes:\n[1] One.\n[2] Two, see [3,4].\n[3] Five.\n[4] Six.\n";
    EXPECT_EQ(renumbered(grouped, groups), in_order);
    EXPECT_EQ(renumbered(in_order, groups), in_order) << "a second run changed it";
}

// Under line-start definitions a cross-reference inside a note is a
// citation: it keeps pointing at its note and uses up no number.
TEST(Renumber, LineStartDefinitions) {
    numbering_rules rules;
    rules.line_start_definitions = true;
    EXPECT_EQ(renumbered("a[5] b[3]\n@footnotes:\n[5] Ibid.; see note [3] above.\n[3] three\n", rules),
              "a[1] b[2]\n@footnotes:\n[1] Ibid.; see note [2] above.\n[2] three\n");
    // The default reads the same document as three definitions.
    EXPECT_EQ(renumbered("a[5] b[3]\n@footnotes:\n[5] Ibid.; see note [3] above.\n[3] three\n"),
              "a[1] b[3]\n@footnotes:\n[1] Ibid.; see note [3] above.\n[3] three\n");
}

// A marker of the writer's choosing is found wherever it falls, across the
// chunk limit at every cut, also when it starts with a repeated byte.
TEST(Renumber, MarkerOfTheWritersChoosing) {
    for (const std::string marker : {"## Notes", "@@notes:", "References"}) {
        numbering_rules rules;
        rules.marker = marker;
        for (std::size_t k = 1; k < marker.size(); ++k) {
            SCOPED_TRACE(marker + " cut after " + std::to_string(k));
            // "a[2] b" and "[1] " and the x fill the chunk up to k bytes of
            // the marker.
            const std::string section = x(508 - k) + marker;
            EXPECT_EQ(renumbered("a[2] b[1] " + section + "\n[2] two\n[1] one\n", rules),
                      "a[1] b[2] " + section + "\n[1] two\n[2] one\n");
        }
        // The default marker means nothing then.
        EXPECT_EQ(renumbered("a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n", rules),
                  "a[0] b[0]\n@footnotes:\n[0] two\n[0] one\n");
    }
    numbering_rules doubled;
    doubled.marker = "@@notes:";
    EXPECT_EQ(renumbered("a[2] b[1] @@@notes:\n[2] two\n[1] one\n", doubled),
              "a[1] b[2] @@@notes:\n[1] two\n[2] one\n");
}

// Thousands of distinct numbers, small and beyond a million, with and
// without leading zeros, each cited several times: more than the lookups
// made for short documents hold, so entries are pushed out and grown into.
TEST(Renumber, ManyDistinctNumbers) {
    // Spread numbers, some past the tables' first reach; and enough numbers
    // in a row for the printing pass to look ahead in its table.
    for (const auto& [count, spread] :
         {std::pair<int, bool>{6000, true}, std::pair<int, bool>{100000, false}}) {
        SCOPED_TRACE(count);
        auto label = [spread = spread](int i) {
            return spread && i % 3 == 0 ? std::to_string(std::uint64_t(i) * 700001) : std::to_string(i);
        };
        std::string body, section = "@footnotes:\n", expected_body, expected_section = "@footnotes:\n";
        // Definitions in reverse order: footnote i gets the new number count - i + 1.
        for (int i = count; i >= 1; --i) {
            section += "[" + label(i) + "] note\n";
            expected_section += "[" + std::to_string(count - i + 1) + "] note\n";
        }
        for (int round = 0; round < 3; ++round) {
            for (int j = 0; j < count; ++j) {
                const int i =
                    1 + static_cast<int>((std::int64_t{j} * 7919 + std::int64_t{round} * 31) % count);
                const std::string zeros = round == 2 ? "00" : "";
                body += "w[" + zeros + label(i) + "] ";
                expected_body += "w[" + std::to_string(count - i + 1) + "] ";
            }
        }
        EXPECT_EQ(renumbered(body + section), expected_body + expected_section);
        EXPECT_EQ(renumbered_from_file(body + section), expected_body + expected_section);
    }
}

// A number that does not fit in 32 bits stops the indexing pass, so before
// anything can be printed; the error names the bracketed number and the
// offset of its "[".
TEST(Renumber, NumberTooLargeStopsTheIndexingPass) {
    // Written with leading zeros, a number is as large as its digits after
    // them, and the error names it as written.
    for (const std::string prefix : {"[4294967296]", "[04294967296]", "[00099999999999]", "[012345678901]"}) {
        SCOPED_TRACE(prefix);
        const std::string doc = "a[1] b" + prefix + " c\n@footnotes:\n[1] one\n";
        std::istringstream in(doc);
        try {
            renumbering indexed(in);
            FAIL() << "no error";
        } catch (const footnote_number_error& e) {
            EXPECT_NE(std::string(e.what()).find(prefix), std::string::npos) << e.what();
            EXPECT_EQ(e.offset, doc.find(prefix));
        }
    }
}

// Each document is numbered from 1, whatever was numbered before it in the
// same process.
TEST(Renumber, EachDocumentNumberedFromOne) {
    EXPECT_EQ(renumbered("a[5]\n@footnotes:\n[4] x\n[5] y\n"), "a[2]\n@footnotes:\n[1] x\n[2] y\n");
    EXPECT_EQ(renumbered("a[5]\n@footnotes:\n[4] x\n[5] y\n"), "a[2]\n@footnotes:\n[1] x\n[2] y\n");
}

namespace {

// Serves `first` to the indexing pass and `second` after the rewind, and
// fails with a read error where `first` (pass 1) or `second` (pass 2) runs
// out, if asked for.
class two_pass_buffer : public std::streambuf {
public:
    two_pass_buffer(std::string first, std::string second, int failing_pass = 0)
        : first(std::move(first)), second(std::move(second)), failing_pass(failing_pass) {
        serve(this->first);
    }

protected:
    int_type underflow() override {
        if (failing_pass == (rewound ? 2 : 1))
            throw read_error(EIO);
        return traits_type::eof();
    }
    // A seek from where it stands moves within the text served; one to the
    // start is the rewind between the passes.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (dir == std::ios_base::cur) {
            setg(eback(), gptr() + off, egptr());
            return gptr() - eback();
        }
        rewound = true;
        serve(second);
        return 0;
    }
    pos_type seekpos(pos_type, std::ios_base::openmode) override {
        return seekoff(0, std::ios_base::beg, std::ios_base::in);
    }

private:
    void serve(std::string& text) { setg(text.data(), text.data(), text.data() + text.size()); }
    std::string first, second;
    int failing_pass;
    bool rewound = false;
};

} // namespace

// A read error is not the end of input: in either pass it leaves the run as
// an exception, and in the indexing pass before anything is written.
TEST(Renumber, ReadErrorsAreReported) {
    const std::string doc = "a[1]\n@footnotes:\n[1] one\n";
    for (const int pass : {1, 2}) {
        SCOPED_TRACE(pass);
        two_pass_buffer buf(doc, doc.substr(0, 5), pass);
        std::istream in(&buf);
        in.exceptions(std::ios::badbit);
        std::ostringstream out;
        EXPECT_THROW(renumber(in, out), read_error);
        if (pass == 1) {
            EXPECT_EQ(out.str(), "");
        }
    }
}

namespace {

// Serves `text` 4 KB at a time and counts the bytes served and the seeks
// that move elsewhere than where the reading stands.
class counting_buffer : public std::streambuf {
public:
    explicit counting_buffer(std::string text) : text(std::move(text)) {}
    std::uint64_t served = 0;
    std::uint64_t jumps = 0;

protected:
    int_type underflow() override {
        if (next == text.size())
            return traits_type::eof();
        const std::size_t n = std::min<std::size_t>(4096, text.size() - next);
        char* at = text.data() + next;
        setg(at, at, at + n);
        next += n;
        served += n;
        return traits_type::to_int_type(*at);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const auto here = static_cast<off_type>(next) - (egptr() - gptr());
        const off_type to = dir == std::ios_base::beg   ? off
                            : dir == std::ios_base::cur ? here + off
                                                        : static_cast<off_type>(text.size()) + off;
        if (to < 0 || to > static_cast<off_type>(text.size()))
            return {off_type(-1)};
        if (to != here)
            ++jumps;
        next = static_cast<std::size_t>(to);
        setg(nullptr, nullptr, nullptr);
        return {to};
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    std::string text;
    std::size_t next = 0;
};

} // namespace

// The findings that walk the records read the prefixes written with leading
// zeros, which the records do not measure, in one forward read of the
// document, not by a seek to each.
TEST(Renumber, WalksReadPaddedPrefixesForward) {
    std::string doc;
    for (std::size_t k = 0; k < 20000; ++k)
        doc += "some words of text[" + std::string(1 + k % 3, '0') + std::to_string(1 + k % 50) + "]\n";
    doc += "@footnotes:\n[07] seven, first\n";
    for (int n = 1; n <= 50; ++n)
        doc += "[0" + std::to_string(n) + "] note\n";
    counting_buffer buf(doc);
    std::istream in(&buf);
    finding_kinds wanted;
    wanted.set(finding::defined_again);
    renumbering indexed(in, {}, wanted);
    buf.served = 0;
    buf.jumps = 0;
    const auto found = indexed.findings(wanted);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].other_offset, doc.find("[07] seven"));
    EXPECT_EQ(found[0].offset, doc.find("[07] note"));
    // Each window of the reading may take again the last piece served.
    EXPECT_LE(buf.jumps, 2u);
    EXPECT_LE(buf.served, doc.size() + doc.size() / 8);
}

// Prefixes with leading zeros far apart, read by seeking to each, and one
// that ends the document: each definition found where it stands.
TEST(Renumber, WalksFindSparsePaddedPrefixes) {
    const std::string text(100000, 'x');
    const std::string doc = "a[05]" + text + "b[5]" + text + "c[0005]\n@footnotes:\n[05] one\n" + text +
                            "\n[5] two " + text + "\n[006]\n[00005]";
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file);
        input_buffer buf;
        attach_document(buf, doc);
        std::istream from_buffer(&buf);
        std::istringstream from_string(doc);
        renumbering indexed(from_file ? from_buffer : from_string);
        const auto found = indexed.findings();
        std::vector<std::pair<int, std::uint64_t>> places;
        places.reserve(found.size());
        for (const auto& f : found)
            places.emplace_back(f.kind, f.offset);
        const std::vector<std::pair<int, std::uint64_t>> expected = {
            {finding::never_cited, doc.find("[006]")}, {finding::defined_again, doc.rfind("[00005]")}};
        EXPECT_EQ(places, expected);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[1].other_offset, doc.find("[05] one"));
    }
}

// A file that shrinks between the passes cannot be printed as indexed.
TEST(Renumber, ShorterSecondPassIsAnError) {
    const std::string doc = "a[1]\n@footnotes:\n[1] one\n";
    two_pass_buffer buf(doc, doc.substr(0, 10));
    std::istream in(&buf);
    std::ostringstream out;
    EXPECT_THROW(renumber(in, out), input_changed_error);
}

// A marker that overlaps itself ("abab" in "ababab") stands twice there,
// wherever the chunk limit cuts the text: the second is found at every cut,
// so that --strict passes or fails a text the same wherever it stands.
TEST(Renumber, SelfOverlappingMarkerFoundAtEveryCut) {
    numbering_rules rules;
    rules.marker = "abab";
    for (std::size_t fill = 500; fill <= 511; ++fill) {
        SCOPED_TRACE(fill);
        const std::string doc = x(fill) + "ababab\n[1] one\n";
        std::istringstream in(doc);
        const renumbering indexed(in, rules);
        std::vector<std::uint64_t> seconds;
        for (const auto& f : indexed.findings())
            if (f.kind == finding::second_marker)
                seconds.push_back(f.offset);
        EXPECT_EQ(seconds, std::vector<std::uint64_t>{fill + 2});
    }
}

// Chapters: each read as a document of its own through a window onto the
// same stream, numbered from the first number or on from the chapter
// before; findings and changed lines are the whole document's, across the
// 64 KiB read buffer too.
TEST(Renumber, Chapters) {
    numbering_rules rules;
    rules.chapter = "# ";
    const std::string long_text = x(70000);
    const struct {
        const char* name;
        bool continued;
        std::string input;
        std::string expected;
    } cases[] = {
        {"each from 1", false,
         "front\n# A\na[2] b[1]\n@footnotes:\n[2] x\n[1] y\n# B\nc[5]\n@footnotes:\n[5] z\n",
         "front\n# A\na[1] b[2]\n@footnotes:\n[1] x\n[2] y\n# B\nc[1]\n@footnotes:\n[1] z\n"},
        {"on from the chapter before", true,
         "# A\na[2] b[1]\n@footnotes:\n[2] x\n[1] y\n# B\nc[5]\n@footnotes:\n[5] z\n",
         "# A\na[1] b[2]\n@footnotes:\n[1] x\n[2] y\n# B\nc[3]\n@footnotes:\n[3] z\n"},
        {"a chapter across the read buffer", true,
         "# A\n" + long_text + "a[2]\n@footnotes:\n[2] x\n# B\n" + long_text + "c[1]\n@footnotes:\n[1] z",
         "# A\n" + long_text + "a[1]\n@footnotes:\n[1] x\n# B\n" + long_text + "c[2]\n@footnotes:\n[2] z"},
        {"no chapter line", false, "a[2]\n@footnotes:\n[2] x\n", "a[1]\n@footnotes:\n[1] x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        numbering_rules r = rules;
        r.continue_numbering = c.continued;
        EXPECT_EQ(renumbered(c.input, r), c.expected);
        EXPECT_EQ(renumbered_from_file(c.input, r), c.expected);
    }

    // A finding of the second chapter is at its place in the document, and
    // the changed line is the document's line.
    const std::string doc = "# A\na[1]\n@footnotes:\n[1] x\n# B\nb[3]\n@footnotes:\n[3] y\n[3] z\n";
    std::istringstream in(doc);
    renumbering chaptered(in, rules);
    finding_kinds wanted;
    wanted.set(finding::defined_again);
    const auto found = chaptered.findings(wanted);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, doc.rfind("[3] z"));
    EXPECT_EQ(found[0].other_offset, doc.rfind("[3] y"));
    EXPECT_EQ(chaptered.numbers_taken(), 3u);
    const auto lines = chaptered.lines_changed();
    EXPECT_EQ(lines.runs, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{6, 6}, {8, 9}}));
    EXPECT_EQ(lines.lines, 9u);
}

// The first note takes the number asked for; a note whose number would
// pass 4294967295 is found, in either order.
TEST(Renumber, FirstNumberAndItsEnd) {
    numbering_rules rules;
    rules.first = 41;
    EXPECT_EQ(renumbered("a[2] b[1]\n@footnotes:\n[2] x\n[1] y\n", rules),
              "a[41] b[42]\n@footnotes:\n[41] x\n[42] y\n");
    for (const bool cited : {false, true}) {
        SCOPED_TRACE(cited ? "cited order" : "defined order");
        numbering_rules last;
        last.first = 4294967295u;
        last.cited_order = cited;
        const std::string doc = "a[2] b[1]\n@footnotes:\n[2] x\n[1] y\n";
        std::istringstream in(doc);
        const renumbering indexed(in, last);
        finding_kinds wanted;
        wanted.set(finding::numbers_overflow);
        const auto found = indexed.findings(wanted);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].offset, doc.find("[1] y"));
        EXPECT_EQ(indexed.numbers_taken(), 2u);
    }
}

// Every reference with its place, its number before and after, and which
// definition its number's citations mean: the last of several by default,
// the first under cited order. The marker's brackets and groups are none.
TEST(Renumber, References) {
    auto listed = [](const std::string& document, const numbering_rules& rules) {
        std::istringstream in(document);
        renumbering doc(in, rules);
        std::string seen;
        doc.for_each_reference([&](const reference& r) {
            seen += std::to_string(r.offset) + "+" + std::to_string(r.size) + ":" + std::to_string(r.number) +
                    ">" + std::to_string(r.new_number) + (r.definition ? " def" : "") +
                    (r.meant ? " meant" : "") + "; ";
        });
        return seen;
    };
    numbering_rules keep;
    keep.keep_undefined = true;
    numbering_rules marker;
    marker.marker = "Notes [1]:";
    const struct {
        const char* name;
        std::string input;
        numbering_rules rules;
        std::string expected;
    } cases[] = {
        {"citations and definitions",
         "a[2] b[01]\n@footnotes:\n[2] x\n[1] y\n",
         {},
         "1+3:2>1; 6+4:1>2; 23+3:2>1 def meant; 29+3:1>2 def meant; "},
        {"defined twice: the last is meant",
         "a[1]\n@footnotes:\n[1] x\n[1] y\n",
         {},
         "1+3:1>2; 17+3:1>2 def; 23+3:1>2 def meant; "},
        {"the same under cited order: the first", "a[1]\n@footnotes:\n[1] x\n[1] y\n", cited(),
         "1+3:1>1; 17+3:1>1 def meant; 23+3:1>1 def; "},
        {"undefined, as [0] and kept", "a[7] [1,2]\n@footnotes:\n", {}, "1+3:7>0; "},
        {"kept as written", "a[7]\n@footnotes:\n", keep, "1+3:7>7; "},
        {"the marker's own bracket", "a[3] Notes [1]:\n[3] c\n", marker, "1+3:3>1; 16+3:3>1 def meant; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listed(c.input, c.rules), c.expected);
    }
}

// A document indexed for some kinds of finding gives those findings, prints
// and judges itself as one indexed for all of them: what is not kept for
// the others changes nothing else.
TEST(Renumber, FindingsOfTheKindsWanted) {
    const std::string cited = "a[3] b[8,2,7] c[9] d[2] e[9] f[6]\n@footnotes:\n[2] two, see [3]\n[3] three "
                              "[1932]\n[3] again\n[2] again\n  [5] five\n@footnotes:\n";
    const struct {
        std::string doc;
        numbering_rules rules;
    } cases[] = {
        {cited, {}},
        {cited,
         [] {
             numbering_rules r;
             r.renumber_groups = true;
             return r;
         }()},
        {cited,
         [] {
             numbering_rules r;
             r.keep_undefined = true;
             return r;
         }()},
        {"a[2] b[1]\n@footnotez:\n[1] one\n", {}},
        {"a[2]\n# two\nb[1]\n@footnotes:\n[1] one\n",
         [] {
             numbering_rules r;
             r.chapter = "# ";
             return r;
         }()},
    };
    const auto fields = [](const finding& f) {
        return std::make_tuple(f.kind, f.offset, f.number, f.new_number, f.count, f.other_offset, f.text,
                               f.new_text, f.other_number);
    };
    std::vector<finding_kinds> subsets = {finding_kinds()};
    for (int k = 0; k < finding::kind_count; ++k)
        subsets.push_back(finding_kinds().set(static_cast<std::size_t>(k)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        std::istringstream all_in(c.doc);
        renumbering all(all_in, c.rules);
        std::ostringstream all_out;
        all.print(all_out);
        for (const auto& wanted : subsets) {
            SCOPED_TRACE(wanted.to_string());
            std::istringstream in(c.doc);
            renumbering some(in, c.rules, wanted);
            std::ostringstream out;
            some.print(out);
            EXPECT_EQ(out.str(), all_out.str());
            EXPECT_EQ(some.has_marker(), all.has_marker());
            EXPECT_EQ(some.has_references(), all.has_references());
            EXPECT_EQ(some.changes(), all.changes());
            EXPECT_EQ(some.numbers_taken(), all.numbers_taken());
            const auto expected = all.findings(wanted);
            const auto found = some.findings(wanted);
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t i = 0; i < found.size(); ++i)
                EXPECT_EQ(fields(found[i]), fields(expected[i]));
            const auto packed = some.packed_findings(wanted);
            ASSERT_EQ(packed.size(), expected.size());
            for (std::size_t i = 0; i < packed.size(); ++i)
                EXPECT_EQ(fields(packed[i]), fields(expected[i]));
        }
    }
}

// Packed findings give back every field and text as they came, and sorted
// by offset keep the order they came in at one offset.
TEST(Renumber, PackedFindings) {
    const std::vector<finding> came = {
        {finding::stale_group, 40, 0, 0, 0, 0, "[3,4]", "[1,2]"},
        {finding::unnumbered, 7, 9, 0, 2, 0, {}},
        {finding::defined_again, 40, 1, 2, 3, UINT64_C(5000000000), {}},
        {finding::grouped_reference, UINT64_C(6000000000), 0, 0, 0, 0, "[1, 2]"},
        {finding::numbers_overflow, 7, 0, 0, 0, 0, {}, {}, 4294967295u},
        {finding::near_miss, 40, 0, 0, 0, 0, "", "x"},
    };
    finding_list packed;
    for (const auto& f : came)
        packed.push_back(f);
    const auto fields = [](const finding& f) {
        return std::make_tuple(f.kind, f.offset, f.number, f.new_number, f.count, f.other_offset, f.text,
                               f.new_text, f.other_number);
    };
    ASSERT_EQ(packed.size(), came.size());
    for (std::size_t i = 0; i < came.size(); ++i) {
        EXPECT_EQ(fields(packed[i]), fields(came[i]));
        EXPECT_EQ(packed.kind(i), came[i].kind);
        EXPECT_EQ(packed.offset(i), came[i].offset);
        EXPECT_EQ(packed.other_offset(i), came[i].other_offset);
    }
    packed.sort_by_offset();
    const std::size_t sorted[] = {1, 4, 0, 2, 5, 3};
    for (std::size_t i = 0; i < came.size(); ++i)
        EXPECT_EQ(fields(packed[i]), fields(came[sorted[i]]));
    const auto unpacked = packed.unpacked();
    ASSERT_EQ(unpacked.size(), came.size());
    EXPECT_EQ(fields(unpacked.back()), fields(came[3]));
}
