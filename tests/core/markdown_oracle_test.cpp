// Markdown documents generated at random, each read by the core and by the
// renderer the syntax follows, cmark-gfm: the brackets the core takes for
// citations and definitions must be those the renderer shows as footnote
// references and definitions, and the renumbered document must render as the
// original does once footnote ids are taken out. RENUMBER_ORACLE_CASES sets
// how many documents (default 300), RENUMBER_ORACLE_SEED the first seed; a
// failure names its seed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include "generated_markdown.hpp"
#include "markdown_document.hpp"
#include "markdown_scan.hpp"
#include "renumber.hpp"

namespace {

using generated_markdown::generator;

numbering_rules markdown() {
    numbering_rules rules;
    rules.syntax = numbering_rules::syntax_type::markdown;
    return rules;
}

bool have_renderer() {
    return std::system("cmark-gfm --version >/dev/null 2>&1") == 0;
}

// The renderer's output for `document`, as HTML or as XML with source
// positions.
std::string rendered(const std::string& document, bool xml) {
    char path[] = "/tmp/renumber-oracle-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
    close(fd);
    const std::string command =
        std::string("cmark-gfm --unsafe --extension footnotes ") + (xml ? "-t xml --sourcepos " : "") + path;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    unlink(path);
    return out;
}

bool have_pandoc() {
    return std::system("pandoc --version >/dev/null 2>&1") == 0;
}

// Pandoc's HTML of `document` read as GitHub Flavored Markdown. It numbers
// every reference's note by itself, so the labels leave no trace in it.
// Nothing when pandoc takes longer than a second: it does not stop on a
// note that cites itself.
std::optional<std::string> pandoc_html(const std::string& document) {
    char path[] = "/tmp/renumber-oracle-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
    close(fd);
    const std::string command = std::string("timeout 1 pandoc -f gfm -t html ") + path;
    std::optional<std::string> out = std::string();
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out->append(buffer, n);
        const int status = pclose(pipe);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 124)
            out.reset();
        else
            EXPECT_EQ(status, 0) << command;
    }
    unlink(path);
    return out;
}

// The HTML without the ids that name footnotes by label.
std::string without_ids(const std::string& html) {
    static const boost::regex ids(R"( (href="#fn(ref)?-[^"]*"|id="fn(ref)?-[^"]*"))");
    return boost::regex_replace(html, ids, "");
}

// The HTML without footnote ids and numbers, its notes sorted: what
// moving definitions keeps.
std::string without_numbers(const std::string& html) {
    static const boost::regex numbers(R"re((data-footnote-ref>)\d+<|<sup class="footnote-ref">\d+</sup>)re");
    std::string bare = boost::regex_replace(without_ids(html), numbers, "$1<");
    const std::size_t section = bare.find("<section class=\"footnotes\"");
    if (section == std::string::npos)
        return bare;
    std::vector<std::string> notes;
    std::size_t at = section;
    while ((at = bare.find("<li>", at)) != std::string::npos) {
        const std::size_t end = bare.find("</li>", at);
        notes.push_back(bare.substr(at, end - at));
        at = end;
    }
    std::sort(notes.begin(), notes.end());
    std::string out = bare.substr(0, section);
    for (const auto& n : notes)
        out += n;
    return out;
}

std::string url_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The labels of the renderer's footnote references, one for each, and of
// its definitions, from its HTML: a reference names its note's definition.
void renderer_labels(const std::string& html, std::multiset<std::string>& references,
                     std::multiset<std::string>& definitions) {
    static const boost::regex reference(R"re(<a href="#fn-([^"]*)" id="fnref-[^"]*" data-footnote-ref>)re");
    static const boost::regex definition(R"re(<li id="fn-([^"]*)">)re");
    for (boost::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it)
        references.insert(url_decoded((*it)[1]));
    for (boost::sregex_iterator it(html.begin(), html.end(), definition), end; it != end; ++it)
        definitions.insert(url_decoded((*it)[1]));
}

std::string renumbered(const std::string& document, const numbering_rules& rules = markdown()) {
    std::istringstream in(document);
    std::ostringstream out;
    renumbering doc(in, rules);
    doc.print(out);
    return out.str();
}

numbering_rules cited_order() {
    numbering_rules rules = markdown();
    rules.cited_order = true;
    return rules;
}

// The lines of `text` without their digits, sorted: what moving whole
// definitions and rewriting labels keeps.
std::vector<std::string> lines_without_digits(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }),
                   line.end());
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Compares one document with the renderer; false when it is left out.
bool check_against_renderer(const std::string& document, const std::vector<std::string>& labels) {
    std::istringstream in(document);
    markdown_document doc(in, markdown());
    // The renderer reads a label across lines by the columns of its
    // brackets, often cutting its text short: such documents are left out.
    if (doc.has_label_across_lines())
        return false;
    // Each citation by the label of the definition it cites, and each
    // label defined.
    const std::vector<std::string> citations = doc.citation_labels();
    const std::multiset<std::string> ours(citations.begin(), citations.end());
    std::multiset<std::string> our_definitions;
    for (const auto& l : doc.definition_labels())
        our_definitions.insert(l);

    // A renderer leaves out the notes nobody cites, and the references in
    // them: a paragraph put first cites every note once, which is then
    // taken off the count. (Its source positions are not compared: the
    // renderer's columns on a block's later lines, and its lines after a
    // hard line break, are off.)
    std::string cite_all;
    for (const auto& l : labels)
        cite_all += "[^" + l + "] ";
    const std::string cited_first = cite_all + "\n\n" + document;
    std::multiset<std::string> theirs;
    std::multiset<std::string> their_definitions;
    renderer_labels(rendered(cited_first, false), theirs, their_definitions);
    // The HTML shows no reference in an image's description, where the
    // renderer numbers them all the same; its XML counts them.
    const std::string xml = rendered(cited_first, true);
    static const boost::regex reference_node(R"re(<<unknown> sourcepos="[^"]*" />)re");
    const auto all_references = static_cast<std::size_t>(std::distance(
        boost::sregex_iterator(xml.begin(), xml.end(), reference_node), boost::sregex_iterator()));
    for (const auto& l : our_definitions) {
        const auto at = theirs.find(l);
        if (at != theirs.end())
            theirs.erase(at);
        else
            ADD_FAILURE() << "the renderer does not cite [^" << l << "] from the paragraph put first";
    }
    EXPECT_TRUE(std::includes(ours.begin(), ours.end(), theirs.begin(), theirs.end())) << "citations differ";
    EXPECT_EQ(ours.size() + our_definitions.size(), all_references) << "citations differ in number";
    EXPECT_EQ(our_definitions, their_definitions) << "definitions differ";

    // An undefined citation whose label a renumbered note takes would cite
    // that note: -i refuses such a document, and its renumbered text is
    // not meant to render the same.
    std::istringstream again(document);
    finding_kinds taken;
    taken.set(finding::label_taken);
    if (!doc.findings(taken, again).empty())
        return true;
    const std::string after = renumbered(document);
    const std::string html_after = rendered(after, false);
    EXPECT_EQ(without_ids(rendered(document, false)), without_ids(html_after)) << "renders otherwise";
    // Each note labelled by digits now reads the number a reader sees.
    static const boost::regex shown(
        R"re(<a href="#fn-(\d+)" id="fnref-[^"]*" data-footnote-ref>(\d+)</a>)re");
    for (boost::sregex_iterator it(html_after.begin(), html_after.end(), shown), end; it != end; ++it)
        EXPECT_EQ((*it)[1], (*it)[2]) << "a note's label is not the number shown";
    EXPECT_EQ(renumbered(after), after) << "a second run changes the document";

    // In cited order definitions move whole, and the numbers shown are
    // those of the document they make (unless a label was taken there too).
    const std::string sorted = renumbered(document, cited_order());
    EXPECT_EQ(lines_without_digits(sorted), lines_without_digits(document)) << "cited order lost a line";
    std::istringstream cited_in(document);
    if (!renumbering(cited_in, cited_order()).findings(taken).empty())
        return true;
    const std::string html_sorted = rendered(sorted, false);
    EXPECT_EQ(without_numbers(html_sorted), without_numbers(rendered(document, false)))
        << "in cited order, the document renders otherwise";
    for (boost::sregex_iterator it(html_sorted.begin(), html_sorted.end(), shown), end; it != end; ++it)
        EXPECT_EQ((*it)[1], (*it)[2]) << "in cited order, a note's label is not the number shown";
    std::istringstream sorted_in(sorted);
    finding_kinds unsettled;
    unsettled.set(finding::order_unsettled);
    if (renumbering(sorted_in, cited_order()).findings(unsettled).empty()) {
        EXPECT_EQ(renumbered(sorted, cited_order()), sorted) << "a second run in cited order changes it";
    }
    return true;
}

std::uint32_t from_environment(const char* name, std::uint32_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : otherwise;
}

} // namespace

TEST(MarkdownOracle, GeneratedDocumentsReadAsTheRendererReadsThem) {
    if (!have_renderer())
        GTEST_SKIP() << "cmark-gfm is not installed (scripts/install-deps dev installs it)";
    const std::uint32_t cases = from_environment("RENUMBER_ORACLE_CASES", 300);
    const std::uint32_t first = from_environment("RENUMBER_ORACLE_SEED", 1);
    std::uint32_t left_out = 0;
    for (std::uint32_t seed = first; seed < first + cases; ++seed) {
        generator g(seed);
        const std::string document = g.document();
        SCOPED_TRACE("seed " + std::to_string(seed) + " (RENUMBER_ORACLE_SEED=" + std::to_string(seed) +
                     " RENUMBER_ORACLE_CASES=1 replays it):\n" + document);
        if (!check_against_renderer(document, g.definition_labels()))
            ++left_out;
        if (HasFailure()) {
            const std::string path = "/tmp/renumber-oracle-seed-" + std::to_string(seed) + ".md";
            std::ofstream(path, std::ios::binary) << document;
            ADD_FAILURE() << "the document is in " << path;
            break;
        }
    }
    std::cout << cases - left_out << " documents compared, " << left_out
              << " left out (a label across lines)\n";
}

// Pandoc, a second renderer, reads the renumbered document as it reads the
// original. RENUMBER_PANDOC_CASES sets how many (default 20: pandoc takes a
// tenth of a second for most, and is given up on after one).
TEST(MarkdownOracle, PandocReadsTheSameDocument) {
    if (!have_pandoc())
        GTEST_SKIP() << "pandoc is not installed (scripts/install-deps dev installs it)";
    const std::uint32_t cases = from_environment("RENUMBER_PANDOC_CASES", 20);
    const std::uint32_t first = from_environment("RENUMBER_ORACLE_SEED", 1);
    std::uint32_t compared = 0;
    std::uint32_t slow = 0;
    for (std::uint32_t seed = first; seed < first + cases; ++seed) {
        const std::string document = generator(seed, false, true).document();
        SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + document);
        std::istringstream in(document);
        finding_kinds taken;
        taken.set(finding::label_taken);
        const markdown_document doc(in, markdown());
        if (doc.has_label_across_lines() || !doc.findings(taken, in).empty())
            continue;
        const auto before = pandoc_html(document);
        const auto after = before ? pandoc_html(renumbered(document)) : std::nullopt;
        if (!after) {
            ++slow;
            continue;
        }
        ++compared;
        EXPECT_TRUE(*after == *before) << "pandoc renders otherwise";
        if (HasFailure())
            break;
    }
    std::cout << compared << " documents compared with pandoc, " << slow << " too slow for it\n";
}

// One paragraph longer than what the scan holds of a paragraph's text: code
// spans and comments that nothing ends for megabytes, and the forms that
// wait for the next line, read as in short ones.
TEST(MarkdownOracle, OneLargeParagraph) {
    if (!have_renderer())
        GTEST_SKIP() << "cmark-gfm is not installed (scripts/install-deps dev installs it)";
    generator g(42, false);
    const std::string document = g.long_paragraph(markdown_hold_limit + markdown_hold_limit / 4);
    std::istringstream in(document);
    finding_kinds taken;
    taken.set(finding::label_taken);
    ASSERT_TRUE(renumbering(in, markdown()).findings(taken).empty());
    const std::string after = renumbered(document);
    EXPECT_NE(after, document) << "nothing renumbered";
    EXPECT_TRUE(without_ids(rendered(document, false)) == without_ids(rendered(after, false)))
        << "renders otherwise";
    EXPECT_TRUE(renumbered(after) == after) << "a second run changes the document";
    if (HasFailure()) {
        std::ofstream("/tmp/renumber-oracle-paragraph.md", std::ios::binary) << document;
        ADD_FAILURE() << "the document is in /tmp/renumber-oracle-paragraph.md";
    }
}

// The same paragraph on one line, which the scan reads in pieces.
TEST(MarkdownOracle, OneLongLine) {
    if (!have_renderer())
        GTEST_SKIP() << "cmark-gfm is not installed (scripts/install-deps dev installs it)";
    generator g(43, false);
    std::string document = g.long_paragraph(std::size_t{512} * 1024);
    const std::size_t body = document.find("\n\n");
    std::replace(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(body), '\n', ' ');
    std::istringstream in(document);
    finding_kinds taken;
    taken.set(finding::label_taken);
    ASSERT_TRUE(renumbering(in, markdown()).findings(taken).empty());
    const std::string after = renumbered(document);
    EXPECT_NE(after, document) << "nothing renumbered";
    EXPECT_TRUE(without_ids(rendered(document, false)) == without_ids(rendered(after, false)))
        << "renders otherwise";
    EXPECT_TRUE(renumbered(after) == after) << "a second run changes the document";
    EXPECT_TRUE(check_against_renderer(document, g.definition_labels())) << "left out: a label across lines";
    if (HasFailure()) {
        std::ofstream("/tmp/renumber-oracle-line.md", std::ios::binary) << document;
        ADD_FAILURE() << "the document is in /tmp/renumber-oracle-line.md";
    }
}

// A document of a few megabytes, through the same comparison.
TEST(MarkdownOracle, LargeDocument) {
    if (!have_renderer())
        GTEST_SKIP() << "cmark-gfm is not installed (scripts/install-deps dev installs it)";
    std::string document;
    for (std::uint32_t seed = 100000; document.size() < std::size_t{3} * 1024 * 1024; ++seed) {
        const std::string part = generator(seed, false).document() + "\n\n";
        std::istringstream in(part);
        finding_kinds taken;
        taken.set(finding::label_taken);
        const markdown_document doc(in, markdown());
        if (!doc.has_label_across_lines() && doc.findings(taken, in).empty())
            document += part;
    }
    // The parts' definitions share labels, and only the first of each
    // counts: the brackets are compared through the HTML alone.
    const std::string after = renumbered(document);
    EXPECT_TRUE(without_ids(rendered(document, false)) == without_ids(rendered(after, false)))
        << "renders otherwise";
    EXPECT_TRUE(renumbered(after) == after) << "a second run changes the document";
}
