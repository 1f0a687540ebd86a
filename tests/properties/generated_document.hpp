// Documents made from a seed, for the property test: footnoted texts with
// the shapes where renumbering goes wrong. One seed gives one document's
// structure; the marker is a parameter, so that the same document can be
// written with each marker the options can set.
//
// The shapes: LF, CRLF and mixed line ends; no final line break; blank lines
// ending definition blocks; definitions out of order, so that under cited
// order blocks move, the last one across the end; references right at the
// 512-byte chunk limit and a marker cut by it; documents over 64 KiB with a
// marker, a near miss, a citation or a definition just across the 64 KiB
// read boundary; leading zeros, [0], undefined and never-cited notes,
// numbers defined twice, cross-references inside notes, grouped citations,
// stray brackets, NUL bytes, a second marker, no marker, near misses, and
// now and then a number too large. Each ingredient is a row of a table
// with its weight: a new shape is a new row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace generated_document {

class builder {
public:
    builder(std::uint64_t seed, std::string marker) : rng(seed), marker(std::move(marker)) {}

    std::string build() {
        choose_shape();
        std::string doc;
        body(doc);
        if (marker_count > 0)
            section(doc);
        else
            no_marker_tail(doc);
        if (!final_break)
            cut_final_break(doc);
        return doc;
    }

private:
    using piece = void (builder::*)(std::string&);
    struct row {
        int weight;
        piece add;
    };

    // --- drawing

    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng() % n; }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    template <std::size_t n>
    piece pick(const row (&rows)[n]) {
        int total = 0;
        for (const auto& r : rows)
            total += r.weight;
        auto at = static_cast<int>(below(static_cast<std::uint64_t>(total)));
        for (const auto& r : rows) {
            if (at < r.weight)
                return r.add;
            at -= r.weight;
        }
        return rows[0].add;
    }

    // --- the shape of the whole

    enum class line_ends { lf, crlf, mixed };
    enum class size_class { tiny, medium, large };
    enum class boundary_focus { marker, near_miss, citation, definition };

    void choose_shape() {
        const auto e = below(100);
        ends = e < 60 ? line_ends::lf : e < 85 ? line_ends::crlf : line_ends::mixed;
        final_break = chance(65);
        const auto s = below(100);
        size = s < 50 ? size_class::tiny : s < 80 ? size_class::medium : size_class::large;
        const auto f = below(10);
        focus = f < 4   ? boundary_focus::marker
                : f < 6 ? boundary_focus::near_miss
                : f < 8 ? boundary_focus::citation
                        : boundary_focus::definition;
        // Where the focus starts: this many bytes before 64 KiB (negative:
        // after), so that the read boundary cuts it or just misses it; the
        // marker mostly cut.
        boundary_shift = focus == boundary_focus::marker && chance(80)
                             ? static_cast<int>(below(marker.size() + 2)) - 1
                             : static_cast<int>(below(25)) - 12;
        const auto m = below(100);
        marker_count = m < 10 ? 0 : m < 92 ? 1 : 2;
        one_line_section = chance(8);
        const auto n = below(100);
        const std::size_t notes = n < 5 ? 0 : n < 85 ? 1 + below(8) : 9 + below(40);
        numbers.clear();
        const auto kind = below(100);
        std::uint64_t next = kind < 60 ? 1 : kind < 80 ? 1 + below(90) : kind < 90 ? 262140 : 4294967295 - 60;
        for (std::size_t i = 0; i < notes; ++i) {
            numbers.push_back(next);
            next += kind < 60 ? 1 : 1 + below(kind < 90 ? 5 : 1);
        }
        std::shuffle(numbers.begin(), numbers.end(), rng);
        undefined = chance(15);
        zeros = chance(10);
        too_large = chance(4);
        twice = chance(8);
        cross_references = chance(12);
        uncited = chance(20);
        nul_bytes = chance(8);
        near_misses = chance(15);
        chunk_limit = chance(20);
        in_order = chance(25);
    }

    std::string eol() {
        if (ends == line_ends::lf)
            return "\n";
        if (ends == line_ends::crlf)
            return "\r\n";
        return chance(50) ? "\n" : "\r\n";
    }

    // --- pieces of text

    std::string label(std::uint64_t number) {
        std::string digits = std::to_string(number);
        if (zeros && chance(20))
            digits = std::string(1 + below(2), '0') + digits;
        return "[" + digits + "]";
    }

    std::uint64_t some_number() {
        if (numbers.empty() || (undefined && chance(10)))
            return 1 + below(40);
        return numbers[below(numbers.size())];
    }

    void word(std::string& doc) {
        static const char* const words[] = {"text",   "a",     "graphite", "Borrowdale", "lead",
                                            "pencil", "see",   "the",      "mine",       "1999",
                                            "x",      "notes", "ibid.",    "on"};
        doc += words[below(std::size(words))];
        doc += chance(80) ? " " : chance(50) ? "\t" : ", ";
    }
    void citation(std::string& doc) {
        doc += label(some_number());
        doc += chance(30) ? "." : " ";
    }
    void line_break(std::string& doc) { doc += eol(); }
    void blank_line(std::string& doc) { doc += eol() + eol(); }
    void zero(std::string& doc) { doc += "[0] "; }
    void grouped(std::string& doc) {
        static const char* const groups[] = {"[1,2]", "[1, 2]", "[3-5]", "[3\xe2\x80\x93\x35]"};
        doc += groups[below(std::size(groups))];
        doc += " ";
    }
    void stray(std::string& doc) {
        static const char* const strays[] = {"[", "[x]", "[12a]", "[]", "]", "[ 3]", "[[", "[@"};
        doc += strays[below(std::size(strays))];
        doc += " ";
    }
    void nested(std::string& doc) { doc += "[" + label(some_number()) + "] "; }
    void nul(std::string& doc) {
        if (nul_bytes)
            doc += std::string(1, '\0');
    }
    void at_sign(std::string& doc) { doc += chance(50) ? "@ " : "a@b "; }
    void near_miss(std::string& doc) {
        if (!near_misses)
            return;
        std::string miss = marker;
        switch (below(4)) {
        case 0: // another case
            for (auto& c : miss)
                if (c >= 'a' && c <= 'z' && chance(50))
                    c = static_cast<char>(c - 'a' + 'A');
            break;
        case 1: // blanks after the first byte
            miss.insert(1, chance(50) ? " " : "\t");
            break;
        case 2: // blanks before the last
            miss.insert(miss.size() - 1, " ");
            break;
        default: // the last letter missing
            if (miss.size() > 2)
                miss.erase(miss.size() - 2, 1);
        }
        if (miss == marker)
            miss.insert(1, " ");
        doc += miss + " ";
    }
    void number_too_large(std::string& doc) {
        if (too_large)
            doc += chance(50) ? "[4294967296] " : "[099999999999] ";
    }
    // A reference, then text without a bracket up to (or just short of, or
    // just past) the chunk limit, then another reference.
    void at_chunk_limit(std::string& doc) {
        if (!chunk_limit)
            return;
        const std::string first = label(some_number());
        doc += first;
        const std::size_t run = 512 - first.size() - 1 + below(3);
        filler(doc, run);
        doc += label(some_number());
    }

    // Text without "[", "@" or the marker's first byte, `n` bytes long,
    // with line breaks now and then.
    void filler(std::string& doc, std::size_t n) {
        static const char text[] = "lorem ipsum dolor sit amet consectetur ";
        std::size_t column = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (column > 60 && n - i > 2 && chance(5)) {
                const std::string e = ends == line_ends::crlf ? "\r\n" : "\n";
                doc += e;
                i += e.size() - 1;
                column = 0;
                continue;
            }
            doc += text[(i + column) % (sizeof text - 1)];
            ++column;
        }
    }

    void body_piece(std::string& doc) {
        static const row rows[] = {
            {40, &builder::word},          {14, &builder::citation}, {6, &builder::line_break},
            {3, &builder::blank_line},     {1, &builder::zero},      {1, &builder::grouped},
            {2, &builder::stray},          {1, &builder::nested},    {1, &builder::nul},
            {1, &builder::at_sign},        {2, &builder::near_miss}, {1, &builder::number_too_large},
            {1, &builder::at_chunk_limit},
        };
        (this->*pick(rows))(doc);
    }

    // --- the document's parts

    void body(std::string& doc) {
        const std::size_t target = size == size_class::tiny ? 20 + below(150) : 600 + below(6000);
        while (doc.size() < target)
            body_piece(doc);
        nul(doc);
        number_too_large(doc);
        // Every note cited once at least, unless it is to stay uncited.
        for (std::size_t i = 0; i < numbers.size(); ++i)
            if (!(uncited && i + 1 == numbers.size()))
                doc += "w" + label(numbers[i]) + " ";
        doc += eol();
        if (size == size_class::large && focus == boundary_focus::citation) {
            to_boundary(doc);
            citation(doc);
            doc += eol();
        }
        if (size == size_class::large && focus == boundary_focus::near_miss) {
            to_boundary(doc);
            // The marker with its first letter in the other case.
            std::string miss = marker;
            const auto letter = std::find_if(miss.begin(), miss.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            });
            if (letter != miss.end())
                *letter = static_cast<char>(*letter ^ 0x20);
            doc += miss + eol();
        }
        // Past 64 KiB, unless the marker or the last definition is to stand
        // at the boundary.
        const bool focus_in_section = focus == boundary_focus::marker || focus == boundary_focus::definition;
        if (size == size_class::large && focus == boundary_focus::marker)
            to_boundary(doc);
        else if (size == size_class::large && !focus_in_section && doc.size() < 70000)
            filler(doc, 70000 - doc.size());
    }

    // Filler up to `boundary_shift` bytes before 64 KiB.
    void to_boundary(std::string& doc) {
        const std::size_t at = static_cast<std::size_t>(65536 - boundary_shift);
        if (doc.size() + 1 < at)
            filler(doc, at - doc.size());
    }

    void marker_line(std::string& doc) {
        if (chunk_limit && chance(50)) {
            // A "[" that starts a chunk, then the marker cut by the chunk
            // limit: it starts this many bytes before the limit.
            const std::size_t before = 1 + below(marker.size());
            doc += "[";
            filler(doc, 511 - before);
        }
        doc += marker;
    }

    void definition_text(std::string& doc, std::size_t index) {
        const std::size_t words = 1 + below(6);
        for (std::size_t w = 0; w < words; ++w)
            word(doc);
        if (cross_references && chance(40))
            doc += "see " + label(some_number()) + " ";
        if (chance(5))
            grouped(doc);
        if (chance(5))
            nul(doc);
        if (marker_count == 2 && index == 0)
            doc += marker + " ";
        if (chance(15))
            doc += eol() + "  continued " + std::to_string(index);
    }

    void section(std::string& doc) {
        marker_line(doc);
        std::vector<std::size_t> order(numbers.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        if (!in_order)
            std::shuffle(order.begin(), order.end(), rng);
        if (twice && !order.empty())
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(below(order.size() + 1)),
                         order[below(order.size())]);
        if (one_line_section) {
            for (const std::size_t i : order) {
                doc += " " + label(numbers[i]) + " ";
                definition_text(doc, i);
            }
            doc += eol();
            return;
        }
        doc += eol();
        if (chance(20))
            doc += "Notes" + eol() + eol();
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t i = order[k];
            if (size == size_class::large && focus == boundary_focus::definition && k + 1 == order.size())
                to_boundary(doc);
            if (chance(10))
                doc += chance(50) ? "  " : "\t";
            doc += label(numbers[i]) + " ";
            definition_text(doc, i);
            doc += eol();
            if (chance(20))
                doc += eol();
            if (chance(5))
                doc += "a loose " + label(some_number()) + " reference" + eol();
        }
    }

    void no_marker_tail(std::string& doc) {
        for (const auto n : numbers)
            doc += label(n) + " note" + eol();
        if (near_misses)
            near_miss(doc);
    }

    // The last line break goes, whatever ends the document.
    static void cut_final_break(std::string& doc) {
        if (!doc.empty() && doc.back() == '\n')
            doc.pop_back();
        if (!doc.empty() && doc.back() == '\r')
            doc.pop_back();
    }

    std::mt19937_64 rng;
    std::string marker;
    line_ends ends = line_ends::lf;
    bool final_break = true;
    size_class size = size_class::tiny;
    boundary_focus focus = boundary_focus::marker;
    int boundary_shift = 0;
    int marker_count = 1;
    bool one_line_section = false;
    std::vector<std::uint64_t> numbers;
    bool undefined = false, zeros = false, too_large = false, twice = false, cross_references = false,
         uncited = false, nul_bytes = false, near_misses = false, chunk_limit = false, in_order = false;
};

// The document of `seed`, written with `marker`.
inline std::string make(std::uint64_t seed, const std::string& marker) {
    return builder(seed, marker).build();
}

} // namespace generated_document
