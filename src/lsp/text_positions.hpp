// Positions as the protocol counts them: lines end at "\n", "\r\n" and a
// lone "\r"; characters count UTF-16 code units unless the client and the
// server agreed on UTF-8, where they count bytes. The texts are UTF-8, as
// JSON brings them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lsp {

enum class position_encoding { utf16, utf8 };

struct position {
    std::uint64_t line;
    std::uint64_t character;
    bool operator==(const position& o) const { return line == o.line && character == o.character; }
};

// The byte offset of `at` in `text`. A character past the end of its line
// is the end of the line, a line past the last the end of the text, as the
// protocol has it; a character within a code point is the point's end.
std::uint64_t offset_of(std::string_view text, const position& at, position_encoding encoding);

// The position of each of `offsets`, which must be in increasing order and
// at most the text's size, found in one reading of the text.
std::vector<position> positions_of(std::string_view text, const std::vector<std::uint64_t>& offsets,
                                   position_encoding encoding);

} // namespace lsp
