#include <cstdlib>
#include <istream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_file.hpp"
#include "fd_buffer.hpp"
#include "generated_document.hpp"
#include "mode_properties.hpp"
#include "renumber.hpp"
#include "unchanged_judge.hpp"

namespace {

// What the one-pass judge says of `document`, read from a real file.
bool judged_unchanged(const std::string& document, const numbering_rules& rules = {}) {
    input_buffer buf;
    attach_document(buf, document);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    unchanged_judge judge(rules);
    return judge.unchanged(in, document.size());
}

// The same read from memory, with the slack the buffer may read past it.
bool judged_unchanged_in_memory(const std::string& document, const numbering_rules& rules = {}) {
    const std::string held = document + std::string(input_buffer::memory_slack, '\0');
    input_buffer buf;
    buf.attach_memory(held.data(), document.size());
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    unchanged_judge judge(rules);
    return judge.unchanged(in, document.size());
}

// What the indexing pass says of `document`: whether it is footnoted and
// would be printed as it stands, its findings and the numbers its notes
// take; nothing where a number is too large.
struct two_pass_view {
    bool unchanged;
    std::vector<finding> found;
    std::uint64_t taken;
};
std::optional<two_pass_view> two_pass(const std::string& document, const numbering_rules& rules = {}) {
    input_buffer buf;
    attach_document(buf, document);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    try {
        renumbering doc(in, rules);
        return two_pass_view{doc.has_marker() && !doc.changes(), doc.findings(), doc.numbers_taken()};
    } catch (const footnote_number_error&) {
        return std::nullopt;
    }
}

std::string shown(const std::vector<finding>& found) {
    std::string s;
    for (const auto& f : found)
        s += "{kind " + std::to_string(f.kind) + " at " + std::to_string(f.offset) + ", number " +
             std::to_string(f.number) + " -> " + std::to_string(f.new_number) + ", count " +
             std::to_string(f.count) + ", other " + std::to_string(f.other_offset) + ", \"" + f.text +
             "\", \"" + f.new_text + "\", " + std::to_string(f.other_number) + "} ";
    return s;
}

// Whether the judge's verdict on `document` is one the indexing pass
// agrees with: it says "unchanged" only where that pass finds the marker
// and changes nothing, with the same findings and the same count of
// numbers.
::testing::AssertionResult agrees_with_two_passes(const unchanged_judge& judge, const std::string& document,
                                                  const numbering_rules& rules = {}) {
    const auto indexed = two_pass(document, rules);
    if (!indexed)
        return ::testing::AssertionFailure() << "judged unchanged, but a number is too large";
    if (!indexed->unchanged)
        return ::testing::AssertionFailure() << "judged unchanged, but renumbering changes it";
    if (shown(indexed->found) != shown(judge.findings()))
        return ::testing::AssertionFailure() << "the judge finds " << shown(judge.findings())
                                             << "and the indexing pass " << shown(indexed->found);
    if (indexed->taken != judge.numbers_taken())
        return ::testing::AssertionFailure() << "the judge counts " << judge.numbers_taken()
                                             << " numbers, the indexing pass " << indexed->taken;
    return ::testing::AssertionSuccess();
}

// The judge's verdict on `document`, read from a file and from memory,
// checked against the indexing pass wherever it says "unchanged"; the
// kinds it found go to `kinds`.
bool checked_verdict(const std::string& document, const numbering_rules& rules = {},
                     std::vector<finding::kind_type>* kinds = nullptr) {
    EXPECT_EQ(judged_unchanged_in_memory(document, rules), judged_unchanged(document, rules))
        << "read from memory";
    input_buffer buf;
    attach_document(buf, document);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    unchanged_judge judge(rules);
    const bool verdict = judge.unchanged(in, document.size());
    if (verdict) {
        EXPECT_TRUE(agrees_with_two_passes(judge, document, rules));
    }
    if (kinds != nullptr)
        for (const auto& f : judge.findings())
            kinds->push_back(f.kind);
    return verdict;
}

std::string x(std::size_t n) {
    return std::string(n, 'x');
}

// A numbered document of `notes` notes, cited from the last to the first,
// with `filler` bytes of text before each citation.
std::string numbered(std::uint32_t notes, std::size_t filler) {
    std::string doc;
    for (std::uint32_t n = notes; n >= 1; --n)
        doc += x(filler) + "[" + std::to_string(n) + "] ";
    doc += "\n@footnotes:\n";
    for (std::uint32_t n = 1; n <= notes; ++n)
        doc += "[" + std::to_string(n) + "] note " + std::to_string(n) + "\n";
    return doc;
}

} // namespace

TEST(UnchangedJudge, Documents) {
    using kinds = std::vector<finding::kind_type>;
    const struct {
        const char* name;
        std::string input;
        bool unchanged;
        kinds found = {};
    } cases[] = {
        {"numbered, cited out of order", "A[2] b[1] c\n@footnotes:\n[1] one\n[2] two\n", true},
        {"cited twice", "A[1] b[1] c[2]\n@footnotes:\n[1] one\n[2] two\n", true},
        {"a section on one line", "A[1] b[2]\n@footnotes: [1] a [2] b\n", true},
        {"the marker's chunk starts with a citation", "[1] starts @footnotes:\n[1] one\n", true},
        {"brackets that start no reference", "See [x], [12a], [0], [ 3] and [[1]]\n@footnotes:\n[1] a [y]\n",
         true},
        {"a marker and no references", "text\n@footnotes:\nnothing\n", true},
        {"NUL bytes", std::string("a[1]\0b\n@footnotes:\n[1] \0one\n", 25), true},
        {"a long note", "a[1] b[2]\n@footnotes:\n[1] " + x(600) + "\n[2] two\n", true},
        {"larger than a read", numbered(3000, 40), true},
        {"the marker across a read's end", x(65536 - 5) + "[1]\n@footnotes:\n[1] one\n", true},
        {"definitions out of order", "A[2] b[1] c\n@footnotes:\n[2] two\n[1] one\n", false},
        {"a number not yet defined", "a[5] b[1] c\n@footnotes:\n[1] one\n", false},
        {"a note never cited", "a[1] b\n@footnotes:\n[1] one\n[2] two\n", true, {finding::never_cited}},
        {"a note never cited, after blanks",
         "a[2]\n@footnotes:\n \t[1] one\n[2] two\n",
         true,
         {finding::never_cited}},
        {"a section on one line, a note never cited",
         "a[1]\n@footnotes: [1] a [2] b\n",
         true,
         {finding::lost_reference}},
        {"notes never cited, on a line and not",
         "x\n@footnotes:\n[1] a [2] b\r\n[3] c\n",
         true,
         {finding::never_cited, finding::lost_reference, finding::never_cited}},
        {"a note cited only in the section", "a[1]\n@footnotes:\n[1] one, see [2]\n[2] two\n", false},
        {"a year in a note", "a[1]\n@footnotes:\n[1] Huxley [1932].\n", false},
        {"defined twice", "a[1] b[2]\n@footnotes:\n[1] x\n[1] y\n[2] z\n", false},
        {"leading zeros", "a[01] b\n@footnotes:\n[1] one\n", false},
        {"zeros only", "a[1] [00]\n@footnotes:\n[1] one\n", false},
        {"a group", "a[1] see [1,2]\n@footnotes:\n[1] one\n[2] two\n", false},
        {"a range with blanks", "a[1] [2] see [1 - 2]\n@footnotes:\n[1] one\n[2] two\n", false},
        {"digits cut by the chunk limit", "a[1] [1" + std::string(520, '2') + "\n@footnotes:\n[1] one\n",
         false},
        {"a number too large", "a[1] [4294967296]\n@footnotes:\n[1] one\n", false},
        {"a second marker", "a[1]\n@footnotes:\n[1] one\n@footnotes:\n", false},
        {"a marker in the text too", "a @footnotes: [1]\n@footnotes:\n[1] one\n", false},
        {"no marker", "a[1] b\n[1] c\n", false},
        {"nothing at all", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kinds found;
        EXPECT_EQ(checked_verdict(c.input, {}, &found), c.unchanged);
        EXPECT_EQ(found, c.found);
    }
}

// A marker of the user's own is judged like the default one; rules the
// judge does not model leave it unable to tell.
TEST(UnchangedJudge, Rules) {
    numbering_rules notes;
    notes.marker = "## Notes";
    EXPECT_TRUE(checked_verdict("a[1]\n## Notes\n[1] one\n", notes));
    EXPECT_FALSE(checked_verdict("a[1]\n@footnotes:\n[1] one\n", notes));

    const std::string numbered_document = "a[1] b[2]\n@footnotes:\n[1] one\n[2] two\n";
    const struct {
        const char* name;
        void (*set)(numbering_rules&);
    } unmodelled[] = {
        {"cited order", [](numbering_rules& r) { r.cited_order = true; }},
        {"line-start definitions", [](numbering_rules& r) { r.line_start_definitions = true; }},
        {"kept undefined", [](numbering_rules& r) { r.keep_undefined = true; }},
        {"renumbered groups", [](numbering_rules& r) { r.renumber_groups = true; }},
        {"another first number", [](numbering_rules& r) { r.first = 2; }},
        {"chapters", [](numbering_rules& r) { r.chapter = "# "; }},
        {"Markdown", [](numbering_rules& r) { r.syntax = numbering_rules::syntax_type::markdown; }},
        {"a marker that holds a bracket", [](numbering_rules& r) { r.marker = "Notes [1]:"; }},
        {"a marker that ends in a blank", [](numbering_rules& r) { r.marker = "@footnotes: "; }},
    };
    for (const auto& u : unmodelled) {
        SCOPED_TRACE(u.name);
        numbering_rules rules;
        u.set(rules);
        EXPECT_FALSE(unchanged_judge::judges(rules));
        EXPECT_FALSE(judged_unchanged(numbered_document, rules));
    }
    EXPECT_TRUE(unchanged_judge::judges(numbering_rules{}));
}

// Over the generated documents, written with each marker the property test
// tries, and what renumbering makes of them: the judge never says
// "unchanged" of a document that renumbering would change, never finds
// other than it, and says "unchanged" of some.
TEST(UnchangedJudge, NeverPassesWhatRenumberingChangesOrReports) {
    const char* cases_set = std::getenv("RENUMBER_PROPERTY_CASES");
    const std::uint64_t cases = cases_set != nullptr ? std::strtoull(cases_set, nullptr, 10) : 400;
    std::uint64_t passed = 0;
    for (const auto& m : mode_properties::marker_rows()) {
        numbering_rules rules;
        rules.marker = m.marker;
        for (std::uint64_t seed = 1; seed <= cases; ++seed) {
            const std::string doc = generated_document::make(seed, m.marker);
            std::string printed;
            try {
                std::istringstream in(doc);
                renumbering r(in, rules);
                std::ostringstream out;
                r.print(out);
                printed = out.str();
            } catch (const footnote_number_error&) {
                printed = doc;
            }
            for (const std::string* d : {&doc, static_cast<const std::string*>(&printed)}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + m.name +
                             (d == &doc ? "" : ", renumbered"));
                input_buffer buf;
                attach_document(buf, *d);
                std::istream in(&buf);
                in.exceptions(std::ios::badbit);
                unchanged_judge judge(rules);
                if (!judge.unchanged(in, d->size()))
                    continue;
                ++passed;
                EXPECT_TRUE(agrees_with_two_passes(judge, *d, rules))
                    << "RENUMBER_PROPERTY_CASES=" << seed << " replays it";
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(passed, cases / 20) << "the judge passed almost nothing: the property says little";
}

// The judge passes a document only where reading it to its end finds the
// size it had when it was opened: one that grew or shrank since is left to
// the indexing pass, which says so. Both below and above one block read
// back from the end.
TEST(UnchangedJudge, OnlyAtTheSizeItWasOpenedWith) {
    for (const std::string& document : {std::string("a[1]\n@footnotes:\n[1] one\n"), numbered(3000, 40)}) {
        SCOPED_TRACE(document.size());
        for (const std::uint64_t size : {document.size() - 1, document.size() + 1, document.size()}) {
            input_buffer buf;
            attach_document(buf, document);
            std::istream in(&buf);
            in.exceptions(std::ios::badbit);
            unchanged_judge judge{numbering_rules{}};
            EXPECT_EQ(judge.unchanged(in, size), size == document.size()) << "given " << size;
        }
    }
}
