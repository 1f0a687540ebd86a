// Findings in words and their severity: the one place that decides both.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages.hpp"
#include "report.hpp"

namespace {

judging printing() {
    return {};
}

judging rewriting() {
    judging j;
    j.rewriting = true;
    return j;
}

} // namespace

// What is an error where: whatever would make a rewritten file say
// something else (a footnote become [0], a note lose its text or its
// citations, the notes come out of order) is one where the file would be
// rewritten, an ambiguous definition everywhere, the rest nowhere; --strict
// makes all of them errors, and -q has only the errors looked for.
TEST(Messages, SeverityByKindAndRun) {
    const struct {
        finding::kind_type kind;
        severity printing;
        severity rewriting;
    } cases[] = {
        {finding::unnumbered, severity::warning, severity::error},
        {finding::kept_undefined, severity::warning, severity::warning},
        {finding::kept_collides, severity::warning, severity::error},
        {finding::lost_reference, severity::warning, severity::error},
        {finding::cross_reference, severity::warning, severity::error},
        {finding::defined_again, severity::warning, severity::error},
        {finding::ambiguous_definition, severity::error, severity::error},
        {finding::never_cited, severity::warning, severity::error},
        {finding::second_marker, severity::warning, severity::warning},
        {finding::grouped_reference, severity::warning, severity::warning},
        {finding::stale_group, severity::warning, severity::error},
        {finding::cut_reference, severity::warning, severity::error},
        {finding::no_marker, severity::warning, severity::warning},
        {finding::near_miss, severity::warning, severity::warning},
        {finding::chapter_without_marker, severity::warning, severity::error},
        {finding::numbers_overflow, severity::error, severity::error},
        {finding::trailing_text_moves, severity::warning, severity::error},
        {finding::long_group, severity::warning, severity::error},
        {finding::unreadable_group, severity::warning, severity::error},
        {finding::markdown_like, severity::warning, severity::warning},
        {finding::undefined_note, severity::warning, severity::warning},
        {finding::label_taken, severity::warning, severity::error},
        {finding::label_defined_again, severity::warning, severity::error},
        {finding::uncited_note, severity::warning, severity::warning},
        {finding::order_unsettled, severity::warning, severity::warning},
        {finding::label_across_lines, severity::warning, severity::warning},
        {finding::wrapped_label_renumbered, severity::warning, severity::error},
        {finding::label_is_link, severity::warning, severity::error},
    };
    ASSERT_EQ(std::size(cases), std::size_t{finding::kind_count}) << "a case for every kind";
    judging strict = rewriting();
    strict.strict = true;
    judging quiet = rewriting();
    quiet.quiet = true;
    const finding_kinds quiet_kinds = kinds_to_find(quiet);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(severity_of(c.kind, printing()), c.printing);
        EXPECT_EQ(severity_of(c.kind, rewriting()), c.rewriting);
        EXPECT_EQ(severity_of(c.kind, strict), severity::error);
        EXPECT_EQ(quiet_kinds[c.kind], c.rewriting == severity::error);
        EXPECT_TRUE(kinds_to_find(rewriting())[c.kind]);
    }
}

// Messages are placed by one read of the document: each at its own place,
// with the line of its second place in its words; a message about the whole
// document has no place; under -q only the errors are said.
TEST(Messages, PlacesAndWords) {
    const std::string doc = "a[1] b[9]\n@footnotes:\n[1] one\n[1] uno @footnotes:\n";
    const std::vector<finding> found = {
        {finding::unnumbered, 7, 9, 0, 1, 0, {}},
        {finding::defined_again, 30, 1, 2, 2, 22, {}},
        {finding::second_marker, 38, 0, 0, 0, 10, {}},
        {finding::no_marker, 0, 0, 0, 0, 0, {}},
    };
    std::istringstream in(doc);
    const auto messages = messages_about(found, rewriting(), in);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].level, severity::error);
    ASSERT_TRUE(messages[0].at.has_value());
    EXPECT_EQ(messages[0].at->line, 1u);
    EXPECT_EQ(messages[0].at->column, 8u);
    EXPECT_EQ(messages[0].text,
              "footnote [9] has no definition after the \"@footnotes:\" marker (cited once)");
    EXPECT_EQ(messages[1].level, severity::error);
    EXPECT_EQ(messages[1].at->line, 4u);
    EXPECT_EQ(messages[1].text,
              "footnote [1] is defined 2 times, first at line 3: its citations would all point "
              "to this last definition, numbered 2, and the others to none; give each note a "
              "number of its own");
    EXPECT_EQ(messages[2].at->column, 9u);
    EXPECT_EQ(messages[2].text,
              "a second \"@footnotes:\" marker starts nothing: the footnote section began at line 2"
              "; where each chapter has notes of its own, number them with --chapter");
    EXPECT_FALSE(messages[3].at.has_value());
    EXPECT_EQ(messages[3].text, "no \"@footnotes:\" marker: left unchanged");

    judging quiet = rewriting();
    quiet.quiet = true;
    std::istringstream again(doc);
    const auto errors = messages_about(found, quiet, again);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].kind, finding::unnumbered);
    EXPECT_EQ(errors[1].kind, finding::defined_again);
    EXPECT_EQ(refusal(errors), "a footnote has no definition; a footnote number is defined more than once");
}

// What a terminal would act on is written as octal escapes wherever it
// comes from; UTF-8 text and tabs stay as they are.
TEST(Messages, ControlCharactersShownEscaped) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\tb", "a\tb"},
        {"\x1b]2;x\x07", "\\033]2;x\\007"},
        {"line\nforged", "line\\012forged"},
        {"del\x7f", "del\\177"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"csi \xc2\x9b"
         "31m",
         "csi \\302\\233"
         "31m"},
        {"lone \x9b"
         "31m",
         "lone \\233"
         "31m"},
        {"latin-1 caf\xe9", "latin-1 caf\xe9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(visible(c.text), c.shown);
    }
}
