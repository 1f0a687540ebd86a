// Random Markdown documents for the tests that compare the program with a
// renderer and its modes with each other; a seed gives the same document on
// every machine that has the same standard library.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace generated_markdown {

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
        // Links by a label that may be defined anywhere: taken for one,
        // the label after them goes, and so does every "[" before them.
        case 20:
            return pandoc_dialect ? "[^" + l + "]" : "[x][ref]([^" + l + "])";
        case 21:
            return pandoc_dialect ? "[^" + l + "]" : "[^a [ref] [^" + l + "]]";
        case 22:
            return pandoc_dialect ? "[^" + l + "]" : "[Ref][]([^" + l + "])";
        case 23:
            return pandoc_dialect ? "[^" + l + "]" : "![^[]()[^" + l + "]]";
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

} // namespace generated_markdown
