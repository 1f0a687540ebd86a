#include "positions.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <istream>
#include <memory>
#include <string_view>

#include "renumber.hpp"

namespace {

constexpr std::size_t area_size = std::size_t{64} * 1024;

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool same_letter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Reads `input` to its end in areas of up to `area_size` bytes, each with
// `reach` bytes from the end of the one before in front of it, so that a
// text of up to `reach` bytes is whole in some area. For each area,
// visit(area, size, scan_end, at): the area's `size` bytes are at hand,
// texts that start before `scan_end` are to be looked at there (the rest
// come again in the next area), and `at` is the offset of area[0]. A
// visit that returns true ends the reading.
template <typename Visit>
void scan_areas(std::istream& input, std::size_t reach, const Visit& visit) {
    std::streambuf* in = input.rdbuf();
    const std::unique_ptr<char[]> area(new char[area_size + reach]);
    std::uint64_t at = 0;
    std::size_t kept = 0;
    while (true) {
        const std::streamsize got = in->sgetn(area.get() + kept, static_cast<std::streamsize>(area_size));
        const std::size_t size = kept + static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
        const bool last = got <= 0;
        const std::size_t scan_end = last ? size : size - std::min(size, reach);
        if (visit(static_cast<const char*>(area.get()), size, scan_end, at) || last)
            return;
        kept = size - scan_end;
        std::memmove(area.get(), area.get() + scan_end, kept);
        at += scan_end;
    }
}

// The size of the near miss of `marker` (or of the marker itself) that
// starts at s[0] == '@', or 0. `s` holds at least what such a text can take.
std::size_t near_miss_at(const char* s, std::size_t n, const std::string& marker) {
    const std::string letters = marker.substr(1, marker.size() - 2);
    std::size_t i = 1;
    while (i < n && blank(s[i]))
        ++i;
    std::size_t matched = 0;
    while (matched < letters.size() && i < n && same_letter(s[i], letters[matched])) {
        ++i;
        ++matched;
    }
    // All the letters, or all but the last.
    if (matched + 1 < letters.size())
        return 0;
    while (i < n && blank(s[i]))
        ++i;
    return i < n && s[i] == ':' ? i + 1 : 0;
}

} // namespace

std::vector<text_position> positions_of(std::istream& input, const std::vector<std::uint64_t>& offsets) {
    std::vector<text_position> positions;
    positions.reserve(offsets.size());
    position_walker walker(input);
    for (const std::uint64_t offset : offsets)
        positions.push_back(walker.at(offset));
    return positions;
}

position_walker::position_walker(std::istream& input)
    : in(input.rdbuf()), area(new char[area_size]), next(area.get()) {}

position_walker::~position_walker() = default;

text_position position_walker::at(std::uint64_t offset) {
    while (read_to < offset) {
        if (left == 0) {
            const std::streamsize got = in->sgetn(area.get(), static_cast<std::streamsize>(area_size));
            if (got <= 0)
                throw input_changed_error();
            next = area.get();
            left = static_cast<std::size_t>(got);
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, offset - read_to));
        const char* const end = next + n;
        for (const char* p = next;
             (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) !=
             nullptr;) {
            ++p;
            ++line;
            line_start = read_to + static_cast<std::uint64_t>(p - next);
        }
        next += n;
        left -= n;
        read_to += n;
    }
    return {line, offset - line_start + 1};
}

namespace {

// A near miss is at most the marker with a run of blanks in two places;
// longer runs of blanks are not counted as one.
std::size_t near_miss_reach(const std::string& marker) {
    return 4 * marker.size() + 64;
}

bool has_near_misses(const std::string& marker) {
    return marker.size() >= 3 && marker.front() == '@' && marker.back() == ':';
}

// The near misses that start before `scan_end` in an area of scan_areas().
// After a near miss that ran past `scan_end`, the next area finds nothing
// this one did not: no near miss holds a second "@".
void near_misses_in(const char* area, std::size_t size, std::size_t scan_end, std::uint64_t at,
                    const std::string& marker, std::vector<near_miss>& found) {
    const std::size_t reach = near_miss_reach(marker);
    for (std::size_t i = 0; i < scan_end; ++i) {
        const auto* hit = static_cast<const char*>(std::memchr(area + i, '@', scan_end - i));
        if (hit == nullptr)
            break;
        i = static_cast<std::size_t>(hit - area);
        const std::size_t n = near_miss_at(hit, std::min(reach, size - i), marker);
        if (n != 0 && std::string(hit, n) != marker)
            found.push_back({at + i, std::string(hit, n)});
        if (n != 0)
            i += n - 1;
    }
}

// "[^", 1 to 32 digits and "]": at most that many bytes.
constexpr std::size_t markdown_reach = 2 + 32 + 1;

// The first Markdown footnote reference that starts before `scan_end` in
// an area of scan_areas(). Its "^" is looked for rather than its "[": a
// document of brackets has one at every byte, and "^" is rare in text.
std::optional<near_miss> markdown_in(const char* area, std::size_t size, std::size_t scan_end,
                                     std::uint64_t at) {
    // A reference that starts before scan_end has its "^" before it + 1.
    const char* const caret_end = area + std::min(size, scan_end + 1);
    for (const char* c = area + 1; c < caret_end; ++c) {
        c = static_cast<const char*>(std::memchr(c, '^', static_cast<std::size_t>(caret_end - c)));
        if (c == nullptr)
            break;
        const char* const p = c - 1;
        if (*p != '[')
            continue;
        const auto left = static_cast<std::size_t>(area + size - p);
        std::size_t digits = 0;
        while (2 + digits < left && digits <= 32 && p[2 + digits] >= '0' && p[2 + digits] <= '9')
            ++digits;
        if (digits != 0 && digits <= 32 && 2 + digits < left && p[2 + digits] == ']')
            return near_miss{at + static_cast<std::uint64_t>(p - area), std::string(p, 3 + digits)};
    }
    return std::nullopt;
}

} // namespace

unmarked_hints find_unmarked_hints(std::istream& input, const std::string& marker, bool near_misses,
                                   bool markdown) {
    unmarked_hints found;
    near_misses = near_misses && has_near_misses(marker);
    if (!near_misses && !markdown)
        return found;
    const std::size_t reach =
        std::max(near_misses ? near_miss_reach(marker) : 0, markdown ? markdown_reach : 0);
    scan_areas(input, reach, [&](const char* area, std::size_t size, std::size_t scan_end, std::uint64_t at) {
        if (near_misses)
            near_misses_in(area, size, scan_end, at, marker, found.near_misses);
        if (markdown && !found.markdown)
            found.markdown = markdown_in(area, size, scan_end, at);
        // Past the first Markdown reference only near misses are wanted.
        return !near_misses && found.markdown.has_value();
    });
    return found;
}

std::vector<near_miss> find_near_misses(std::istream& input, const std::string& marker) {
    return find_unmarked_hints(input, marker, true, false).near_misses;
}

std::optional<near_miss> find_markdown_reference(std::istream& input) {
    return find_unmarked_hints(input, "", false, true).markdown;
}

std::vector<std::uint64_t> find_marker(std::istream& input, const std::string& marker) {
    std::vector<std::uint64_t> found;
    if (marker.empty())
        return found;
    std::streambuf* in = input.rdbuf();
    // The area keeps the last marker.size() - 1 bytes of one read in front
    // of the next, so that a marker cut by a read is still whole in it.
    const std::size_t keep = marker.size() - 1;
    const std::unique_ptr<char[]> area(new char[area_size + keep]);
    std::uint64_t at = 0; // offset of area[0]
    std::size_t kept = 0;
    while (true) {
        const std::streamsize got = in->sgetn(area.get() + kept, static_cast<std::streamsize>(area_size));
        if (got <= 0)
            return found;
        const std::string_view seen(area.get(), kept + static_cast<std::size_t>(got));
        for (std::size_t i = seen.find(marker); i != std::string_view::npos; i = seen.find(marker, i + 1))
            found.push_back(at + i);
        const std::size_t next = seen.size() > keep ? seen.size() - keep : 0;
        kept = seen.size() - next;
        std::memmove(area.get(), area.get() + next, kept);
        at += next;
    }
}

std::vector<line_start> find_lines_beginning(std::istream& input, const std::string& text) {
    std::vector<line_start> found;
    std::streambuf* in = input.rdbuf();
    // The area keeps text.size() bytes of one read in front of the next, so
    // that a line start near the end of a read is looked at whole.
    const std::size_t keep = text.size();
    const std::unique_ptr<char[]> area(new char[area_size + keep]);
    std::uint64_t at = 0;   // offset of area[0]
    std::uint64_t line = 1; // of area[0]
    std::size_t kept = 0;
    bool line_begins = true; // at area[0]
    while (true) {
        const std::streamsize got = in->sgetn(area.get() + kept, static_cast<std::streamsize>(area_size));
        const std::size_t size = kept + static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
        const bool last = got <= 0;
        // Lines that begin where the text after them is all in the area;
        // the rest are looked at after the next read.
        const std::size_t scan_end = last ? size : size - std::min(size, keep);
        const std::string_view seen(area.get(), size);
        for (std::size_t i = 0; i < scan_end; ++i) {
            if (line_begins && seen.compare(i, keep, text) == 0)
                found.push_back({at + i, line});
            line_begins = seen[i] == '\n';
            if (line_begins)
                ++line;
        }
        if (last)
            return found;
        kept = size - scan_end;
        std::memmove(area.get(), area.get() + scan_end, kept);
        at += scan_end;
    }
}
