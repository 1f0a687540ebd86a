#include "text_positions.hpp"

#include <cstring>

namespace lsp {

namespace {

// The offset where the line after the one that holds `from` starts, or the
// text's size when there is none.
std::size_t next_line(std::string_view text, std::size_t from, bool has_cr) {
    if (!has_cr) {
        const void* hit = std::memchr(text.data() + from, '\n', text.size() - from);
        return hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1
                              : text.size();
    }
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\n')
            return i + 1;
        if (text[i] == '\r')
            return i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
    }
    return text.size();
}

// Where the line that starts at `start` ends, before its line break.
std::size_t line_end(std::string_view text, std::size_t start, std::size_t next) {
    std::size_t end = next;
    if (end > start && text[end - 1] == '\n')
        --end;
    if (end > start && text[end - 1] == '\r')
        --end;
    return end;
}

// The units of one code point that starts with `lead`.
unsigned units_of(unsigned char lead, position_encoding encoding) {
    if (encoding == position_encoding::utf8)
        return 1;
    if ((lead & 0xC0) == 0x80)
        return 0; // a continuation byte: counted with its lead
    return lead >= 0xF0 ? 2 : 1;
}

} // namespace

std::uint64_t offset_of(std::string_view text, const position& at, position_encoding encoding) {
    const bool has_cr = text.find('\r') != std::string_view::npos;
    std::size_t start = 0;
    for (std::uint64_t line = 0; line < at.line; ++line) {
        start = next_line(text, start, has_cr);
        if (start == text.size())
            return text.size();
    }
    const std::size_t end = line_end(text, start, next_line(text, start, has_cr));
    std::uint64_t units = 0;
    std::size_t i = start;
    while (i < end && units < at.character) {
        units += units_of(static_cast<unsigned char>(text[i]), encoding);
        ++i;
        while (encoding == position_encoding::utf16 && i < end &&
               (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

std::vector<position> positions_of(std::string_view text, const std::vector<std::uint64_t>& offsets,
                                   position_encoding encoding) {
    std::vector<position> found;
    found.reserve(offsets.size());
    const bool has_cr = text.find('\r') != std::string_view::npos;
    std::size_t start = 0;
    std::size_t next = next_line(text, 0, has_cr);
    std::uint64_t line = 0;
    // The units counted on the current line up to `counted`.
    std::size_t counted = 0;
    std::uint64_t units = 0;
    for (const std::uint64_t offset : offsets) {
        // An offset at a line's start belongs to that line; after a final
        // line break the text's end is on a last, empty line.
        while (offset >= next &&
               (next < text.size() || (next > start && (text[next - 1] == '\n' || text[next - 1] == '\r')))) {
            start = next;
            next = next_line(text, start, has_cr);
            ++line;
            counted = start;
            units = 0;
        }
        if (counted < start) {
            counted = start;
            units = 0;
        }
        // An offset within a line break counts to the line's end.
        const std::size_t to = std::min<std::size_t>(offset, line_end(text, start, next));
        if (encoding == position_encoding::utf8) {
            units += to > counted ? to - counted : 0;
        } else {
            for (std::size_t i = counted; i < to; ++i)
                units += units_of(static_cast<unsigned char>(text[i]), encoding);
        }
        counted = std::max(counted, to);
        found.push_back({line, units});
    }
    return found;
}

} // namespace lsp
