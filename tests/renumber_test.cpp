#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_index.hpp"
#include "document_file.hpp"
#include "fd_buffer.hpp"
#include "file_tokenizer.hpp"
#include "footnote.hpp"
#include "renumber.hpp"

namespace {

// Renumbers `document` read from `in`, each document numbered from 1 as it
// is in a process of its own, and checks that the indexing pass alone knew
// whether anything would change.
std::string renumbered_from(std::istream& in, const std::string& document,
                            const numbering_rules& rules = {}) {
    footnote_counter() = 0;
    std::ostringstream out;
    renumbering doc(in, rules);
    const bool changes = doc.changes();
    doc.print(out);
    EXPECT_EQ(changes, out.str() != document) << "changes() disagrees with the printed document";
    return out.str();
}

std::string renumbered(const std::string& document, const numbering_rules& rules = {}) {
    std::istringstream in(document);
    return renumbered_from(in, document, rules);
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

// The two passes meet only through these records; their lengths must add up
// to the input's bytes.
TEST(BuildIndex, RecordsEveryChunk) {
    footnote_counter() = 0;
    offset_list offsets;
    footnote_index index;
    build_index builder(std::string("@footnotes:"), &offsets, &index);
    for (const char* chunk : {"A", "[2] b", "[1] c\n@footnotes:\n", "[2] two\n", "[1] one\n"})
        builder(chunk);

    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {0, 1}, {2, 2}, {1, 15}, {2, 5}, {1, 5}};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const auto& r : offsets)
        got.emplace_back(r.number, r.length);
    EXPECT_EQ(got, expected);
    ASSERT_NE(index.find(1), nullptr);
    ASSERT_NE(index.find(2), nullptr);
    EXPECT_EQ(index.find(1)->new_number, 2u);
    EXPECT_EQ(index.find(2)->new_number, 1u);
    EXPECT_EQ(index.find(1)->occurrences, 2u);
    EXPECT_EQ(index.find(0)->occurrences, 1u);
    EXPECT_EQ(index.find(3), nullptr);
}

// Records are packed in several encodings and in blocks: each encoding's
// edge must give back what was put in, read in order and from any record,
// across the places kept every 64 records and across blocks.
TEST(OffsetList, GivesBackEveryRecord) {
    const footnote_offset edges[] = {
        {0, 0},      {0, 127},  {0, 128},         {0, 4095},          {0, 4096},   {0, 4294967295u},
        {1, 0},      {1, 63},   {1, 64},          {65535, 63},        {65536, 63}, {524287, 1023},
        {524288, 0}, {1, 1024}, {4294967295u, 0}, {4294967295u, 511}, {7, 512},    {65535, 0},
    };
    std::vector<footnote_offset> put;
    // Enough records to fill several blocks, all encodings mixed.
    for (std::size_t i = 0; i < 60000; ++i)
        put.push_back(edges[i % std::size(edges)]);
    offset_list list;
    for (const auto& r : put)
        list.push_back(r);
    ASSERT_EQ(list.size(), put.size());

    std::size_t at = 0;
    for (auto it = list.begin(); it != list.end(); ++it, ++at) {
        ASSERT_EQ(it.position(), at);
        ASSERT_EQ(it->number, put[at].number) << "record " << at;
        ASSERT_EQ(it->length, put[at].length) << "record " << at;
    }
    EXPECT_EQ(at, put.size());
    for (const std::size_t r :
         {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{127},
          std::size_t{128}, std::size_t{20001}, put.size() - 1}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(list[r].number, put[r].number);
        EXPECT_EQ(list[r].length, put[r].length);
        auto it = list.from(r);
        EXPECT_EQ(it.position(), r);
        ++it;
        EXPECT_EQ(it == list.end(), r + 1 == put.size());
        if (r + 1 < put.size()) {
            EXPECT_EQ(it->length, put[r + 1].length);
        }
    }
    EXPECT_TRUE(list.from(put.size()) == list.end());
}

// A table by number grows by doubling even where the room the document has
// shown binds it: grown just enough each time, it was copied again for
// nearly every new number, and a document of 250,000 notes cost quadratic
// time. Numbers come in rising, the room one larger each time.
TEST(NumberTable, GrowsGeometricallyWithinItsRoom) {
    number_table<std::uint32_t> table;
    std::size_t growths = 0;
    std::size_t size = 0;
    const std::uint32_t count = 300000;
    for (std::uint32_t n = 1; n <= count; ++n) {
        const bool taken = table.take_in(n, std::uint64_t{n} + 1000, 0);
        if (taken)
            *table.slot(n) = n;
        if (table.size() != size) {
            ++growths;
            size = table.size();
        }
    }
    EXPECT_LE(growths, 40u);
    // Every number taken in keeps its slot through the growths.
    for (std::uint32_t n = 1; n <= count; ++n)
        if (const std::uint32_t* slot = table.slot(n)) {
            ASSERT_TRUE(*slot == n || *slot == 0) << n;
        }
    EXPECT_NE(table.slot(count), nullptr);
}

// An empty document still makes one empty chunk, so printing has a record.
TEST(BuildIndex, EmptyDocumentHasOneRecord) {
    offset_list offsets;
    footnote_index index;
    build_index builder(std::string("@footnotes:"), &offsets, &index);
    std::istringstream in("");
    file_tokenizer begin(&in, '[');
    std::for_each(begin, file_tokenizer(nullptr, '\n'), builder);
    ASSERT_EQ(offsets.size(), 1u);
    EXPECT_EQ(offsets.front().number, 0u);
    EXPECT_EQ(offsets.front().length, 0u);
}

// A number that does not fit in 32 bits stops the run before any output,
// and the message names the bracketed number.
TEST(Renumber, NumberTooLargeWritesNothing) {
    footnote_counter() = 0;
    std::istringstream in("a[1] b[4294967296] c\n@footnotes:\n[1] one\n");
    std::ostringstream out;
    try {
        renumbering doc(in);
        FAIL() << "no error";
    } catch (const footnote_number_error& e) {
        EXPECT_NE(std::string(e.what()).find("[4294967296]"), std::string::npos) << e.what();
    }
    EXPECT_EQ(out.str(), "");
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
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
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
        footnote_counter() = 0;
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

// A file that shrinks between the passes cannot be printed as indexed.
TEST(Renumber, ShorterSecondPassIsAnError) {
    footnote_counter() = 0;
    const std::string doc = "a[1]\n@footnotes:\n[1] one\n";
    two_pass_buffer buf(doc, doc.substr(0, 10));
    std::istream in(&buf);
    std::ostringstream out;
    EXPECT_THROW(renumber(in, out), input_changed_error);
}
