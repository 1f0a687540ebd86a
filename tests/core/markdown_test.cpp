// Markdown documents through the core: what is a citation and what is not,
// the numbers, definitions sorted in cited order, and the findings.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_file.hpp"
#include "fd_buffer.hpp"
#include "markdown_scan.hpp"
#include "renumber.hpp"

namespace {

numbering_rules markdown(bool cited = false, std::uint32_t first = 1) {
    numbering_rules rules;
    rules.syntax = numbering_rules::syntax_type::markdown;
    rules.cited_order = cited;
    rules.first = first;
    return rules;
}

// Printed through a string stream and through the program's own buffer on
// a real file, which must agree; changes() must know whether anything
// changed.
std::string renumbered(const std::string& document, bool cited = false) {
    std::istringstream in(document);
    std::ostringstream out;
    renumbering doc(in, markdown(cited));
    doc.print(out);
    EXPECT_EQ(doc.changes(), out.str() != document);
    input_buffer buf;
    attach_document(buf, document);
    std::istream file(&buf);
    file.exceptions(std::ios::badbit);
    std::ostringstream from_file;
    renumbering(file, markdown(cited)).print(from_file);
    EXPECT_EQ(from_file.str(), out.str()) << "the file and the string stream disagree";
    // The edits, applied from the last back, give the printed document.
    std::istringstream again(document);
    renumbering edited(again, markdown(cited));
    const std::vector<text_edit> edits = edited.edits();
    EXPECT_EQ(edits.empty(), !doc.changes());
    std::string applied = document;
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) {
        EXPECT_TRUE(e + 1 == edits.rend() || (e + 1)->offset + (e + 1)->length <= e->offset) << "in order";
        applied.replace(e->offset, e->length, e->text);
    }
    EXPECT_EQ(applied, out.str()) << "the edits give another document";
    return out.str();
}

std::vector<finding::kind_type> kinds_found(const std::string& document, bool cited = false) {
    std::istringstream in(document);
    std::vector<finding::kind_type> kinds;
    for (const auto& f : renumbering(in, markdown(cited)).findings())
        kinds.push_back(f.kind);
    return kinds;
}

} // namespace

// What a renderer takes for a citation is renumbered, what it shows as text
// or code is left as it is.
TEST(Markdown, CitationsAndWhatIsNoCitation) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"first citation first", "a[^7] b[^2] c[^7]\n\n[^2]: two\n[^7]: seven\n",
         "a[^1] b[^2] c[^1]\n\n[^2]: two\n[^1]: seven\n"},
        {"named notes keep their labels and their place", "a[^intro] b[^9]\n\n[^9]: nine\n[^intro]: i\n",
         "a[^intro] b[^2]\n\n[^2]: nine\n[^intro]: i\n"},
        {"blanks in the brackets stay", "a[^ 5 ]\n\n[^5]: five\n", "a[^ 1 ]\n\n[^1]: five\n"},
        {"01 and 1 are two labels", "a[^01] b[^1]\n\n[^1]: one\n[^01]: zero one\n",
         "a[^1] b[^2]\n\n[^2]: one\n[^1]: zero one\n"},
        {"labels match after case folding", "a[^SS] b[^3]\n\n[^3]: three\n[^\xc3\x9f]: eszett\n",
         "a[^SS] b[^2]\n\n[^2]: three\n[^\xc3\x9f]: eszett\n"},
        {"code spans, also across lines", "a `[^3]` b ``x ` [^3] `` c `span\n[^3]` d[^3]\n\n[^3]: t\n",
         "a `[^3]` b ``x ` [^3] `` c `span\n[^3]` d[^1]\n\n[^1]: t\n"},
        // A renderer that finds no end for "``" has looked to the
        // paragraph's end: the span of one backtick after it ends where it
        // does, and the next one of one backtick is then none.
        {"a backtick string no end follows, and spans on the lines after it",
         "Seen.[^7]\n\nType `` twice, then `x` or\n`[^7]`.\n\n[^7]: seven\n",
         "Seen.[^1]\n\nType `` twice, then `x` or\n`[^1]`.\n\n[^1]: seven\n"},
        {"the same over three lines",
         "y[^5] [^12]\n\n[^5]: g ` ``a ` b `` c\n`code [^12]`\n    more `code [^12]`\n[^12]: p\n",
         "y[^1] [^2]\n\n[^1]: g ` ``a ` b `` c\n`code [^12]`\n    more `code [^2]`\n[^2]: p\n"},
        // The "]" inside the span would otherwise close the open "[^3",
        // which would take [^12] into its label.
        {"a code span over lines read as text until its end comes",
         "a [^3 [^12]\nb [^7] `\nc \\[^nope] d\ne ``x ` [^01] `` f\n\n[^12]: a\n[^7]: b\n[^01]: c\n",
         "a [^3 [^1]\nb [^2] `\nc \\[^nope] d\ne ``x ` [^3] `` f\n\n[^1]: a\n[^2]: b\n[^3]: c\n"},
        {"a comment over lines, a link's title and a tag on the next line",
         "a <!-- x\n[^3] --> b [t](/u\n\"[^3]\") <b\ntitle=\"[^3]\"> [^3][\nr] [^3]\n\n[^3]: t\n\n[r]: "
         "/url\n",
         "a <!-- x\n[^3] --> b [t](/u\n\"[^3]\") <b\ntitle=\"[^3]\"> [^3][\nr] [^1]\n\n[^1]: t\n\n[r]: "
         "/url\n"},
        {"fenced and indented code", "```\n[^3]\n```\n\n~~~\n[^3]\n~~~\n\n    [^3]\n\nx[^3]\n\n[^3]: t\n",
         "```\n[^3]\n```\n\n~~~\n[^3]\n~~~\n\n    [^3]\n\nx[^1]\n\n[^1]: t\n"},
        // A processing instruction ends at a ">" after an odd run of "?",
        // a CDATA section at one after a run of "]" of 2, 5, 8... bytes:
        // the one after "c" runs on to the "]]]]]>" after "d".
        {"where processing instructions and CDATA sections end",
         "a<?\?>[^5] b<?x?\?>[^5]?> c<![CDATA[x]]]>[^5] d<![CDATA[x]]]]]>[^5] e<![CDATA[[^5]]]>\n\n[^5]: f\n",
         "a<?\?>[^1] b<?x?\?>[^5]?> c<![CDATA[x]]]>[^5] d<![CDATA[x]]]]]>[^1] e<![CDATA[[^1]]]>\n\n[^1]: "
         "f\n"},
        {"HTML, autolinks, escapes",
         "<div>\n[^3]\n</div>\n\n<b title=\"[^3]\"> <http://x/[^3]> \\[^3] [^3]\n\n[^3]: t\n",
         "<div>\n[^3]\n</div>\n\n<b title=\"[^3]\"> <http://x/[^3]> \\[^3] [^1]\n\n[^1]: t\n"},
        {"link forms", "[^3](u) [^3][r] [^3][] [^3][none]\n\n[^3]: t\n\n[r]: /url\n",
         "[^3](u) [^3][r] [^1][] [^1][none]\n\n[^1]: t\n\n[r]: /url\n"},
        // A renderer knows every link reference definition before it reads
        // any text: brackets whose label is defined further on are a link,
        // which takes the label after it and makes the "[" before it text.
        {"reference links defined further on",
         "[][r]([^5]) [^x [r] [^5]] a[^7] [^x [a\nb] [^7]]\n\n[^5]: f\n[^7]: s\n\n[r]: /url\n[a b]: /ab\n",
         "[][r]([^1]) [^x [r] [^1]] a[^2] [^x [a\nb] [^2]]\n\n[^1]: f\n[^2]: s\n\n[r]: /url\n[a b]: /ab\n"},
        {"a link label of 1000 bytes",
         "[x][" + std::string(1000, 'w') + "]([^5])\n\n[^5]: f\n\n[" + std::string(1000, 'w') + "]: /u\n",
         "[x][" + std::string(1000, 'w') + "]([^1])\n\n[^1]: f\n\n[" + std::string(1000, 'w') + "]: /u\n"},
        {"\"![^\" makes no image", "![^[]()[^5]]\n\n[^5]: f\n", "![^[]()[^1]]\n\n[^1]: f\n"},
        {"a reference with a label after it that no definition has is a citation",
         "[^5][f] [^5]\n\n[^5]: f\n\n[ ^5]: /c\n", "[^1][f] [^5]\n\n[^1]: f\n\n[ ^5]: /c\n"},
        // A renderer reads a NUL as U+FFFD, and takes no label with bytes
        // of no character for a footnote's: that line is a link's.
        {"a label of bytes that make no character defines no note",
         "x[^7] y[^3\xff] z[^3]\n\n[^3\xff]: d\n[^7]: s\n[^3]: t\n",
         "x[^1] y[^3\xff] z[^2]\n\n[^3\xff]: d\n[^1]: s\n[^2]: t\n"},
        {"a NUL is U+FFFD",
         std::string("x[^7] y[^3") + '\0' + "] z[^3]\n\n[^3\xef\xbf\xbd]: d\n[^7]: s\n[^3]: t\n",
         std::string("x[^1] y[^3") + '\0' + "] z[^3]\n\n[^3\xef\xbf\xbd]: d\n[^1]: s\n[^3]: t\n"},
        // Underlined, they stay a paragraph: the underline is its text, and
        // an indented line after it goes on with it, no code.
        {"link reference definitions make no heading",
         "[r]: /u\n---\n    [^3]\n\n[^3]: t\n\nx\n---\n    [^3]\n",
         "[r]: /u\n---\n    [^1]\n\n[^1]: t\n\nx\n---\n    [^3]\n"},
        {"a line after a definition continues it", "[^3][r]\n\n[^3]: t\n[r]: /url\n",
         "[^1][r]\n\n[^1]: t\n[r]: /url\n"},
        {"a link reference definition is no note", "[^a b] [1]\n\n[^a b]: /url\n[1]: http://example.com\n",
         "[^a b] [1]\n\n[^a b]: /url\n[1]: http://example.com\n"},
        {"an image's description", "![x [^3]](i.png) ![^4]\n\n[^4]: f\n[^3]: t\n",
         "![x [^1]](i.png) ![^2]\n\n[^2]: f\n[^1]: t\n"},
        {"definitions in a quote, a list, a definition",
         "a[^5] b[^6] c[^7]\n\n> [^6]: six\n\n- [^7]: seven\n\n[^5]: five\n\n    [^8]: eight [^5]\n",
         "a[^1] b[^2] c[^3]\n\n> [^2]: six\n\n- [^3]: seven\n\n[^1]: five\n\n    [^4]: eight [^1]\n"},
        {"a definition before the text numbers what it cites first",
         "[^4]: four [^9]\n\ntext[^4]\n\n[^9]: nine\n", "[^2]: four [^1]\n\ntext[^2]\n\n[^1]: nine\n"},
        {"a note cited only by a note nobody cites is cited",
         "text[^2]\n\n[^2]: two\n[^5]: unused [^8]\n[^8]: e\n",
         "text[^1]\n\n[^1]: two\n[^3]: unused [^2]\n[^2]: e\n"},
        {"a vertical tab is part of a label", "a[^2] b[^\v1] c[^ 2\f]\n\n[^\v1]: v\n[^2]: two\n",
         "a[^1] b[^\v1] c[^ 2\f]\n\n[^\v1]: v\n[^1]: two\n"},
        {"a label of blanks names no note", "a[^ ] b[^3]\n\n[^3]: t\n", "a[^ ] b[^1]\n\n[^1]: t\n"},
        {"an undefined citation is left as it is", "a[^3] b[^9]\n\n[^3]: t\n", "a[^1] b[^9]\n\n[^1]: t\n"},
        {"a reference around another takes it in", "a[^1 [^2] x] b[^2]\n\n[^2]: t\n",
         "a[^1 [^2] x] b[^1]\n\n[^1]: t\n"},
        {"CRLF and tabs", "a[^4]\r\n\r\n[^4]:\tfour\r\n\tmore [^4]\r\n",
         "a[^1]\r\n\r\n[^1]:\tfour\r\n\tmore [^1]\r\n"},
        {"no final line break", "a[^4]\n\n[^4]: four", "a[^1]\n\n[^1]: four"},
        {"a label of more than 1000 bytes is never looked up",
         "a[^" + std::string(1001, '7') + "] b[^" + std::string(1000, '8') + "] c[^3]\n\n[^3]: t\n[^" +
             std::string(1001, '7') + "]: long\n[^" + std::string(1000, '8') + "]: max\n",
         "a[^" + std::string(1001, '7') + "] b[^1] c[^2]\n\n[^2]: t\n[^3]: long\n[^1]: max\n"},
        // A renderer reads a NUL as U+FFFD, three bytes: 998 letters and a
        // NUL make a label of 1001 bytes, which neither defines a link nor
        // looks one up, so "[^1]" before it is a citation.
        {"a NUL counts three bytes of a link label",
         "x[^2][^1][" + std::string(998, 'a') + std::string(1, '\0') + "]\n\n[" + std::string(998, 'a') +
             std::string(1, '\0') + "]: /u\n\n[^2]: two\n[^1]: one\n",
         "x[^1][^2][" + std::string(998, 'a') + std::string(1, '\0') + "]\n\n[" + std::string(998, 'a') +
             std::string(1, '\0') + "]: /u\n\n[^1]: two\n[^2]: one\n"},
        // Its own text, blanks and all: 1001 bytes, though the definition's
        // label, trimmed, is 1000.
        {"a NUL counts three bytes of a bracket's own text as a link label",
         "x[^2] [^1 [ " + std::string(997, 'a') + std::string(1, '\0') + "] [^1]]\n\n[" +
             std::string(997, 'a') + std::string(1, '\0') + "]: /u\n\n[^2]: two\n[^1]: one\n",
         "x[^1] [^1 [ " + std::string(997, 'a') + std::string(1, '\0') + "] [^1]]\n\n[" +
             std::string(997, 'a') + std::string(1, '\0') + "]: /u\n\n[^1]: two\n[^2]: one\n"},
        {"a byte order mark starts no text", "\xEF\xBB\xBF[^3]: t\n\nb[^3]\n",
         "\xEF\xBB\xBF[^1]: t\n\nb[^1]\n"},
        {"a byte order mark before indented code", "\xEF\xBB\xBF    [^3]\n\nb[^3]\n\n[^3]: t\n",
         "\xEF\xBB\xBF    [^3]\n\nb[^1]\n\n[^1]: t\n"},
        {"an empty line ended by a carriage return alone goes on with a definition",
         "x[^3]\r\r[^3]: a\r\r    b [^1]\r\r[^1]: c\r", "x[^1]\r\r[^1]: a\r\r    b [^2]\r\r[^2]: c\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renumbered(c.input), c.expected);
        EXPECT_EQ(renumbered(c.expected), c.expected) << "a second run changed it";
    }
}

// In cited order each run of definitions (nothing but blank lines between
// them) is sorted, each moving whole while the blank lines stay; one standing
// alone stays where it is.
TEST(Markdown, CitedOrder) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"a run is sorted, blank lines stay",
         "a[^3] b[^1] c[^2]\n\n[^1]: one\n    more\n\n\n[^2]: two\n[^3]: three\n",
         "a[^1] b[^2] c[^3]\n\n[^1]: three\n\n\n[^2]: one\n    more\n[^3]: two\n"},
        {"a definition alone stays", "a[^2] b[^1]\n\n[^1]: one\n\nPara.\n\n[^2]: two\n",
         "a[^1] b[^2]\n\n[^2]: one\n\nPara.\n\n[^1]: two\n"},
        {"moved citations give the numbers", "x[^9]\n\n[^5]: five\n\n[^9]: nine [^7]\n\n[^7]: seven [^5]\n",
         "x[^1]\n\n[^1]: nine [^2]\n\n[^2]: seven [^3]\n\n[^3]: five\n"},
        {"a last definition followed by text without a blank line stays",
         "a[^2] b[^1]\n\n[^1]: one\n\n[^2]: <!-- x -->\nnot of a note\n",
         "a[^1] b[^2]\n\n[^2]: one\n\n[^1]: <!-- x -->\nnot of a note\n"},
        {"no final line break", "a[^2] b[^1]\n\n[^1]: one\n[^2]: two", "a[^1] b[^2]\n\n[^1]: two\n[^2]: one"},
        {"notes first cited by each other keep their order",
         "x[^2]\n\n[^3]: n3 [^1]\n[^1]: n1 [^3] [^2]\n[^2]: n2 [^2]\n",
         "x[^1]\n\n[^3]: n3 [^2]\n[^2]: n1 [^3] [^1]\n[^1]: n2 [^1]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renumbered(c.input, true), c.expected);
        EXPECT_EQ(renumbered(c.expected, true), c.expected) << "a second run changed it";
    }
}

// The findings a Markdown document gives, in document order.
TEST(Markdown, Findings) {
    const struct {
        const char* name;
        std::string input;
        std::vector<finding::kind_type> expected;
    } cases[] = {
        {"none", "a[^1]\n\n[^1]: one\n", {}},
        {"undefined", "a[^1] b[^x]\n\n[^1]: one\n", {finding::undefined_note}},
        {"a renumbered note takes an undefined label", "a[^5] b[^1]\n\n[^5]: five\n", {finding::label_taken}},
        {"defined twice", "a[^1]\n\n[^1]: one\n[^1]: uno\n", {finding::label_defined_again}},
        {"cited nowhere", "a[^1]\n\n[^1]: one\n[^2]: two\n", {finding::uncited_note}},
        {"no definition at all", "a[^1]\n", {finding::undefined_note}},
        {"a label over a line break, its note kept",
         "a[^1] b[^1\n]\n\n[^1]: one\n",
         {finding::label_across_lines}},
        {"a label over a line break, its note renumbered",
         "a[^5] b[^\n5]\n\n[^5]: five\n",
         {finding::wrapped_label_renumbered}},
        {"a label over a line break, taken by a note",
         "a[^7] [^4] b[^2\n]\n\n[^7]: seven\n[^4]: four\n",
         {finding::wrapped_label_renumbered}},
        // The renderer takes a label over a line break by the columns of
        // its brackets: here the "1" of both, which cites note 1, and after
        // the renumbering would cite note 2's text.
        {"a label over a line break, of which the renderer keeps the digits of a note renumbered",
         "See\n[^1\n[b]] and [^2].\n\n[^1]: one\n[^2]: two\n",
         {finding::wrapped_label_renumbered, finding::uncited_note}},
        {"a label over a line break, of which the renderer keeps some digits",
         "See\n[^12\n[b]] and [^2].\n\n[^1]: one\n[^2]: two\n",
         {finding::wrapped_label_renumbered, finding::uncited_note}},
        {"a note renumbered to a label a link reference definition defines",
         "See[^3].\n\n[^3]: three\n\n[ ^1]: http://example.com/\n",
         {finding::label_is_link}},
        {"a link label of another number", "See[^3].\n\n[^3]: three\n\n[ ^2]: http://example.com/\n", {}},
        {"words over a line break", "a[^1] b[^x\n]\n\n[^1]: one\n", {finding::label_across_lines}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kinds_found(c.input), c.expected);
    }
    std::istringstream in("a[^1]\n");
    EXPECT_FALSE(renumbering(in, markdown()).has_marker()) << "no definition: no footnoted document";
}

// The references a language server goes to: citations (of no note too) and
// definitions in document order, with their labels as written and printed,
// each note's references sharing a key, the first definition the one meant;
// links and code are none.
TEST(Markdown, References) {
    const std::string doc = "a[^7] b[^intro] [^5](url) `[^7]` c[^x] d[^ 7 ]\n\n[^intro]: named\n"
                            "[^7]: seven\n[^7]: again\n";
    std::istringstream in(doc);
    renumbering r(in, markdown());
    struct seen {
        std::uint64_t offset;
        std::string label, new_label;
        bool definition, meant;
        bool operator==(const seen& o) const {
            return offset == o.offset && label == o.label && new_label == o.new_label &&
                   definition == o.definition && meant == o.meant;
        }
    };
    std::vector<seen> found;
    std::vector<std::uint32_t> keys;
    r.for_each_reference([&](const reference& ref) {
        EXPECT_EQ(doc.substr(ref.offset, ref.size), "[^" + ref.label + "]");
        found.push_back({ref.offset, ref.label, ref.new_label, ref.definition, ref.meant});
        keys.push_back(ref.number);
    });
    const std::vector<seen> expected = {
        {1, "7", "1", false, false},      {7, "intro", "intro", false, false}, {34, "x", "x", false, false},
        {40, " 7 ", " 1 ", false, false}, {48, "intro", "intro", true, true},  {64, "7", "1", true, true},
        {76, "7", "1", true, false},
    };
    EXPECT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < std::min(found.size(), expected.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(found[i] == expected[i]) << found[i].offset << " " << found[i].label;
    }
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys[0], keys[3]);
    EXPECT_EQ(keys[0], keys[5]);
    EXPECT_EQ(keys[0], keys[6]);
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_EQ(keys[1], keys[4]);
    EXPECT_NE(keys[2], keys[0]);
}

// A book's chapter numbers its notes on from the first number it is given,
// named notes taking their places too, and tells how many numbers it took.
// Digits of every length are renumbered, however many a label had and
// the number it takes has.
TEST(Markdown, LabelsOfManyDigits) {
    const struct {
        std::uint32_t first;
        std::string document;
        std::string expected;
    } cases[] = {
        {1, "a[^000000000000000007] b[^12345678901] c[^7]\n\n[^12345678901]: x\n[^000000000000000007]: y\n",
         "a[^1] b[^2] c[^7]\n\n[^2]: x\n[^1]: y\n"},
        {4294967294, "a[^5] b[^ 0000000000003 ]\n\n[^0000000000003]: x\n[^5]: y\n",
         "a[^4294967294] b[^ 4294967295 ]\n\n[^4294967295]: x\n[^4294967294]: y\n"},
        {1000000000, "a[^2] b[^99999999999999999999999999]\n\n[^2]: x\n[^99999999999999999999999999]: y\n",
         "a[^1000000000] b[^1000000001]\n\n[^1000000000]: x\n[^1000000001]: y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        std::istringstream in(c.document);
        std::ostringstream out;
        renumbering(in, markdown(false, c.first)).print(out);
        EXPECT_EQ(out.str(), c.expected);
    }
}

TEST(Markdown, NumberedFromAFirstNumber) {
    const std::string doc = "a[^7] b[^intro] c[^2]\n\n[^2]: two\n[^intro]: named\n[^7]: seven\n[^9]: nine\n";
    for (const bool cited : {false, true}) {
        SCOPED_TRACE(cited);
        std::istringstream in(doc);
        renumbering r(in, markdown(cited, 41));
        EXPECT_EQ(r.numbers_taken(), 4u);
        std::ostringstream out;
        r.print(out);
        EXPECT_EQ(out.str(), cited ? "a[^41] b[^intro] c[^43]\n\n[^41]: seven\n[^intro]: named\n[^43]: two\n"
                                     "[^44]: nine\n"
                                   : "a[^41] b[^intro] c[^43]\n\n[^43]: two\n[^intro]: named\n[^41]: seven\n"
                                     "[^44]: nine\n");
    }
    std::istringstream none("a[^1]\n");
    EXPECT_EQ(renumbering(none, markdown()).numbers_taken(), 0u);
}

// A link leaves every "[" before it inactive, so a closing bracket looks
// back only as far as the first inactive one: a paragraph of unclosed "["
// each followed by a link, inline or by a label defined further on (read
// twice), or by a bracket that might be one, costs time linear in its
// brackets. Looking at every open "[" each time took minutes for 2 MB.
TEST(Markdown, LinksLookBackOnlyToTheFirstInactiveBracket) {
    const struct {
        const char* line;
        const char* tail;
    } cases[] = {
        {"[[a](/u)\n", "\n[^1]: one\n"},
        {"[[a]\n", "\n[a]: /u\n\n[^1]: one\n"},
        {"[^1 [a]\n", "\n[a]: /u\n\n[^1]: one\n"},
        {"[[a](/u) [b]\n", "\n[^1]: one\n"},
    };
    const std::size_t lines = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string document;
        for (std::size_t i = 0; i < lines; ++i)
            document += c.line;
        document += c.tail;
        const auto brackets = static_cast<std::uint64_t>(std::count(document.begin(), document.end(), '['));
        std::istringstream in(document);
        markdown_scan scan;
        scan_markdown(in, scan);
        if (scan.links_steer()) {
            const markdown_scan first = std::move(scan);
            scan = markdown_scan();
            scan.known_links = &first;
            std::istringstream again(document);
            scan_markdown(again, scan);
        }
        EXPECT_LE(scan.openers_visited, 4 * brackets);
    }
}
