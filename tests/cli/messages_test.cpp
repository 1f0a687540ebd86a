// Findings in words and their severity: the one place that decides both.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages.hpp"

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

// What is an error where: a footnote that would become [0] is one only
// where the file would be rewritten, an ambiguous definition everywhere,
// every other kind nowhere; --strict makes all of them errors, and -q has
// only the errors looked for.
TEST(Messages, SeverityByKindAndRun) {
    const struct {
        finding::kind_type kind;
        severity printing;
        severity rewriting;
    } cases[] = {
        {finding::unnumbered, severity::warning, severity::error},
        {finding::loose_reference, severity::warning, severity::warning},
        {finding::defined_again, severity::warning, severity::warning},
        {finding::ambiguous_definition, severity::error, severity::error},
        {finding::never_cited, severity::warning, severity::warning},
        {finding::second_marker, severity::warning, severity::warning},
        {finding::grouped_reference, severity::warning, severity::warning},
        {finding::no_marker, severity::warning, severity::warning},
        {finding::near_miss, severity::warning, severity::warning},
        {finding::markdown_like, severity::warning, severity::warning},
        {finding::undefined_note, severity::warning, severity::warning},
        {finding::label_taken, severity::warning, severity::error},
        {finding::label_defined_again, severity::warning, severity::error},
        {finding::uncited_note, severity::warning, severity::warning},
        {finding::order_unsettled, severity::warning, severity::warning},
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
    EXPECT_EQ(messages[1].level, severity::warning);
    EXPECT_EQ(messages[1].at->line, 4u);
    EXPECT_EQ(messages[1].text,
              "footnote [1] is defined 2 times, first at line 3: its citations point to this "
              "last definition, numbered 2");
    EXPECT_EQ(messages[2].at->column, 9u);
    EXPECT_EQ(messages[2].text,
              "a second \"@footnotes:\" marker starts nothing: the footnote section began at line 2");
    EXPECT_FALSE(messages[3].at.has_value());
    EXPECT_EQ(messages[3].text, "no \"@footnotes:\" marker: left unchanged");

    judging quiet = rewriting();
    quiet.quiet = true;
    std::istringstream again(doc);
    const auto errors = messages_about(found, quiet, again);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, finding::unnumbered);
}
