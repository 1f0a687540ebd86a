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

#include "markdown_document.hpp"
#include "markdown_scan.hpp"
#include "renumber.hpp"

namespace {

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

// Writes random Markdown that reaches the shapes footnotes meet: code spans
// across lines, fences and lazy lines in definitions, tabs, labels that
// differ in case, undefined citations, link reference definitions.
class generator {
public:
    // Undefined citations of numbers that the notes renumbered may take
    // ("[^8]") only with `near_numbers`. For pandoc's dialect, which takes
    // them for notes or images where cmark-gfm has links or notes: no
    // "[^N][ref]" with "ref" defined, no "[^N](url)", no "![^N]", no tab
    // inside a line (pandoc expands it to the next stop, counted from the
    // line's start, where the labels before it have their width); and no
    // note cited from a note (pandoc does not stop on one that cites
    // itself).
    explicit generator(std::uint32_t seed, bool near_numbers = true, bool pandoc_dialect = false)
        : random(seed), near_numbers(near_numbers), pandoc_dialect(pandoc_dialect) {
        // Each defined note has a label of a class of its own; citations
        // write any member of the class.
        const std::vector<std::vector<std::string>> classes = {{"1"},
                                                               {"2"},
                                                               {"3"},
                                                               {"4"},
                                                               {"5"},
                                                               {"7"},
                                                               {"9"},
                                                               {"10"},
                                                               {"12"},
                                                               {"01"},
                                                               {"intro", "Intro", "INTRO"},
                                                               {"ß", "SS", "ss", "Ss"},
                                                               {"note-a", "NOTE-A"},
                                                               {"x"}};
        for (const auto& c : classes)
            if (chance(60))
                defined.push_back(c);
        for (const auto& c : classes)
            everything.push_back(c);
        crlf = chance(20);
    }

    std::string document() {
        std::string text;
        const int blocks = pick(3, 14);
        for (int i = 0; i < blocks; ++i) {
            text += block(0);
            text += chance(80) ? "\n\n" : "\n";
        }
        // Every defined note once, somewhere.
        for (const auto& c : defined)
            if (!written.count(c.front())) {
                text += definition(c.front(), 0);
                text += "\n\n";
            }
        if (crlf) {
            std::string out;
            for (const char ch : text)
                out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            return out;
        }
        return text;
    }

    // One paragraph of at least `size` bytes, its lines each begun by a
    // word, then a definition of every note: only labels that no note takes
    // are undefined, and no "[^" is left open for a "]" on a later line to
    // close (the renderer reads such a label by its brackets' columns).
    std::string long_paragraph(std::size_t size) {
        defined = everything;
        unclosed = false;
        std::string text;
        while (text.size() < size)
            text += word() + " " + inline_text(1, "") + "\n";
        text += "\n";
        for (const auto& c : defined)
            if (!written.count(c.front())) {
                text += definition(c.front(), 0);
                text += "\n\n";
            }
        return text;
    }

    // The labels the document defines, as written in its definitions.
    std::vector<std::string> definition_labels() const {
        std::vector<std::string> labels;
        for (const auto& [label, count] : written)
            labels.push_back(label);
        return labels;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template <typename T>
    const T& one_of(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(pick(0, static_cast<int>(v.size()) - 1))];
    }

    std::string label() {
        if (pandoc_dialect && in_definition > 0)
            return one_of(std::vector<std::string>{"99", "nope", "88"});
        if (chance(8))
            return one_of(std::vector<std::string>{"99", "nope", near_numbers ? "8" : "88"});
        const auto& c = chance(85) && !defined.empty() ? one_of(defined) : one_of(everything);
        return one_of(c);
    }

    std::string word() {
        return one_of(std::vector<std::string>{"graphite", "lead", "mine", "the", "pencil", "a", "of",
                                               "Borrowdale", "*soft*", "_hard_", "x!", "ok.", "&amp;"});
    }

    std::string citation() {
        const std::string l = label();
        switch (pick(0, 28)) {
        case 0:
            return "[^ " + l + " ]";
        case 1:
            return "`code [^" + l + "]`";
        case 2:
            return "``a ` [^" + l + "] ``";
        case 3:
            return "\\[^" + l + "]";
        case 4:
            return "[^" + l + (pandoc_dialect ? "]" : "](http://example.com/u)");
        case 5:
            return "[^" + l + (pandoc_dialect ? "][nodef]" : "][ref]");
        case 6:
            return "[^" + l + "][nodef]";
        case 7:
            return "[^" + l + "][]";
        case 8:
            return "<http://example.com/[^" + l + "]>";
        case 9:
            return "<span title=\"[^" + l + "]\">";
        case 10:
            return "<!-- [^" + l + "] -->";
        case 11:
            return "![alt [^" + l + "]](i.png)";
        case 12:
            return (pandoc_dialect ? "[^" : "![^") + l + "]";
        case 13:
            return "[text](http://example.com/x \"t [^" + l + "]\")";
        case 14:
            return "*see [^" + l + "]*";
        case 15:
            return unclosed ? "[^" + l : "[^" + l + "]";
        case 16:
            return "`";
        case 17:
            return "[^]";
        case 18:
            return "[link [^" + l + "]](http://example.com)";
        case 19:
            return "[^" + l + "]\\";
        // Forms whose end is on the next line, where pandoc's dialect
        // reads them otherwise.
        case 25:
            return pandoc_dialect ? "[^" + l + "]" : "<!-- a\n[^" + l + "] b -->";
        case 26:
            return pandoc_dialect ? "[^" + l + "]" : "[t](http://example.com/y\n\"title [^" + l + "]\")";
        case 27:
            return pandoc_dialect ? "[^" + l + "]" : "<span\ntitle=\"[^" + l + "]\">";
        case 28:
            return pandoc_dialect ? "[^" + l + "]" : "[^" + l + "][\nref]";
        default:
            return "[^" + l + "]";
        }
    }

    // Inline text over `lines` lines; a line break may fall inside a code
    // span.
    std::string inline_text(int lines, const std::string& continuation) {
        std::string text;
        for (int line = 0; line < lines; ++line) {
            if (line > 0)
                text += "\n" + continuation;
            const int words = pick(1, 7);
            for (int w = 0; w < words; ++w) {
                if (w > 0)
                    text += chance(10) && !pandoc_dialect ? "\t" : " ";
                text += chance(35) ? citation() : word();
            }
            if (line + 1 < lines && chance(12))
                text += " `span";
            else if (line > 0 && chance(10))
                text += " end`";
        }
        return text;
    }

    std::string definition(const std::string& l, int depth) {
        ++written[l];
        ++in_definition;
        std::string text = definition_text(l, depth);
        --in_definition;
        return text;
    }

    std::string definition_text(const std::string& l, int depth) {
        std::string text = "[^" + l + "]:" + std::string(chance(20) && !pandoc_dialect ? "\t" : " ") +
                           inline_text(pick(1, 2), "");
        switch (pick(0, 7)) {
        case 0:
            text += "\n    more " + citation();
            break;
        case 1:
            text += "\n\n    second paragraph " + citation();
            break;
        case 2:
            text += "\nlazy line " + citation();
            break;
        case 3:
            text += "\n\n    ```\n    [^" + label() + "] in a fence\n    ```";
            break;
        case 4:
            text += "\n\tafter a tab " + citation();
            break;
        case 5:
            if (depth < 2) {
                const auto& c = one_of(defined);
                if (!written.count(c.front()))
                    text += "\n\n    " + definition(c.front(), depth + 1);
            }
            break;
        case 6:
            text += "\n  \n    after a line of blanks " + citation();
            break;
        default:
            break;
        }
        return text;
    }

    std::string block(int depth) {
        if (chance(22) && !defined.empty()) {
            const auto& c = one_of(defined);
            if (!written.count(c.front()))
                return definition(c.front(), depth);
        }
        switch (pick(0, 16)) {
        case 0:
            return depth < 2 ? "> " + block(depth + 1) : inline_text(1, "");
        case 1:
            return depth < 2 ? "- " + block(depth + 1) : inline_text(1, "");
        case 2:
            return depth < 2 ? "1. " + block(depth + 1) + "\n2. " + inline_text(1, "   ")
                             : inline_text(1, "");
        case 3:
            return "```\n[^" + label() + "] in a fence\n```";
        case 4:
            return "~~~ info\n`[^" + label() + "]`\n~~~";
        case 5:
            return "    [^" + label() + "] indented code";
        case 6:
            return "<div>\n[^" + label() + "] in html\n</div>";
        case 7:
            return "<!--\n[^" + label() + "]\n-->";
        case 8:
            return "[ref]: http://example.com/[^" + label() + "] \"title [^" + label() + "]\"";
        case 9:
            return "[1]: http://example.com/one";
        case 10:
            return "# Heading " + citation();
        case 11:
            return inline_text(1, "") + "\n===";
        case 12:
            return "***";
        case 13:
            return "> " + inline_text(2, chance(50) ? "> " : "");
        case 14:
            return "[^a b]: /url";
        default:
            return inline_text(pick(1, 3), "");
        }
    }

    std::mt19937 random;
    std::vector<std::vector<std::string>> defined;
    std::vector<std::vector<std::string>> everything;
    std::map<std::string, int> written;
    bool crlf = false;
    bool unclosed = true;
    bool near_numbers;
    bool pandoc_dialect;
    int in_definition = 0;
};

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
