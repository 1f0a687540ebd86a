// Lines and columns of byte offsets, and near misses of the marker: what
// every located message stands on.
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "positions.hpp"
#include "renumber.hpp"

namespace {

std::vector<std::pair<std::uint64_t, std::uint64_t>>
lines_and_columns(const std::string& text, const std::vector<std::uint64_t>& offsets) {
    std::istringstream in(text);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
    for (const auto& p : positions_of(in, offsets))
        got.emplace_back(p.line, p.column);
    return got;
}

std::vector<std::pair<std::uint64_t, std::string>> near_misses(const std::string& text,
                                                               const std::string& marker = "@footnotes:") {
    std::istringstream in(text);
    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (const auto& m : find_near_misses(in, marker))
        got.emplace_back(m.offset, m.text);
    return got;
}

} // namespace

// Lines start after each "\n" (a "\r" is a byte of its line), columns count
// bytes from 1, and the reader's 64 KiB areas do not show: a line that runs
// across one, a line break just before and just after one.
TEST(Positions, LinesAndColumns) {
    const std::size_t area = std::size_t{64} * 1024;
    const std::string across = std::string(area - 1, 'x') + "\n" + "yy" + std::string(area, 'z');
    const struct {
        const char* name;
        std::string text;
        std::vector<std::uint64_t> offsets;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    } cases[] = {
        {"start", "abc", {0}, {{1, 1}}},
        {"one line", "a[1] b[2]", {1, 6}, {{1, 2}, {1, 7}}},
        {"the byte after a line break", "ab\ncd\n\nx", {2, 3, 6, 7}, {{1, 3}, {2, 1}, {3, 1}, {4, 1}}},
        {"CRLF", "a\r\nb", {1, 2, 3}, {{1, 2}, {1, 3}, {2, 1}}},
        {"the end of the text", "ab\n", {3}, {{2, 1}}},
        {"the same offset twice", "a\nb", {2, 2}, {{2, 1}, {2, 1}}},
        {"across the reader's area",
         across,
         {area - 2, area - 1, area, area + 2, 2 * area},
         {{1, area - 1}, {1, area}, {2, 1}, {2, 3}, {2, area + 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_and_columns(c.text, c.offsets), c.expected);
    }
}

// An offset past the end means the text is not the one indexed.
TEST(Positions, OffsetPastTheEndIsAChange) {
    std::istringstream in("abc");
    EXPECT_THROW(positions_of(in, {1, 4}), input_changed_error);
}

// Near misses: another case, blanks after the "@" or before the ":", the
// last letter missing; the marker itself and text too far from it are none.
TEST(Positions, NearMissesOfTheMarker) {
    const std::size_t area = std::size_t{64} * 1024;
    const struct {
        const char* name;
        std::string text;
        std::string marker;
        std::vector<std::pair<std::uint64_t, std::string>> expected;
    } cases[] = {
        {"another case", "a\n@Footnotes:\n", "@footnotes:", {{2, "@Footnotes:"}}},
        {"blanks",
         "@ footnotes : x @\tfootnotes:",
         "@footnotes:",
         {{0, "@ footnotes :"}, {16, "@\tfootnotes:"}}},
        {"a letter short", "@footnote:", "@footnotes:", {{0, "@footnote:"}}},
        {"the marker itself", "@footnotes:", "@footnotes:", {}},
        {"two letters short", "@footnot:", "@footnotes:", {}},
        {"no colon", "@footnotes", "@footnotes:", {}},
        {"a marker of other shape has none", "## notes", "## Notes", {}},
        {"a marker of the writer's", "@NOTES:", "@notes:", {{0, "@NOTES:"}}},
        {"across the reader's area",
         std::string(area - 4, 'x') + "@FOOTNOTES:",
         "@footnotes:",
         {{area - 4, "@FOOTNOTES:"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(near_misses(c.text, c.marker), c.expected);
    }
}

// The first "[^" of 1 to 32 digits and "]", wherever the reader's 64 KiB
// areas cut it.
TEST(Positions, MarkdownReference) {
    const std::size_t area = std::size_t{64} * 1024;
    const struct {
        const char* name;
        std::string text;
        std::optional<std::pair<std::uint64_t, std::string>> expected;
    } cases[] = {
        {"one", "a [^12] b [^3]", {{2, "[^12]"}}},
        {"a bracket before it", "[[^1]", {{1, "[^1]"}}},
        {"no digits, or other bytes", "[^] [^a] [^1a] [1] ^1]", std::nullopt},
        {"32 digits, not 33",
         "[^" + std::string(33, '1') + "] [^" + std::string(32, '2') + "]",
         {{37, "[^" + std::string(32, '2') + "]"}}},
        {"unclosed at the end", "x [^12", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        const auto m = find_markdown_reference(in);
        EXPECT_EQ(m ? std::optional(std::make_pair(m->offset, m->text)) : std::nullopt, c.expected);
    }
    for (std::size_t before = area - 40; before <= area + 2; ++before) {
        SCOPED_TRACE(before);
        std::istringstream in(std::string(before, 'x') + "[^" + std::string(30, '7') + "] [^1]");
        const auto m = find_markdown_reference(in);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->offset, before);
        EXPECT_EQ(m->text, "[^" + std::string(30, '7') + "]");
    }
}
