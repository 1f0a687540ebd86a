// Where things stand in a document: lines and columns of byte offsets, and
// text that may have been meant as the marker. Each reads a stream of its
// own from where it stands, which must be the document's first byte.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A place in the text: lines counted from 1 at each "\n", columns in bytes
// from 1.
struct text_position {
    std::uint64_t line;
    std::uint64_t column;
};

// The position of each byte offset in `offsets`, which must be in
// increasing order. Throws input_changed_error when the input ends before
// an offset.
std::vector<text_position> positions_of(std::istream& input, const std::vector<std::uint64_t>& offsets);

// The same one offset at a time, as they are needed, from one reading of
// `input`: the offsets asked for never decrease. Holds 64 KB.
class position_walker {
public:
    explicit position_walker(std::istream& input);
    position_walker(const position_walker&) = delete;
    position_walker& operator=(const position_walker&) = delete;
    ~position_walker();
    text_position at(std::uint64_t offset);

private:
    std::streambuf* in;
    std::unique_ptr<char[]> area;
    const char* next;
    std::size_t left = 0;         // unread bytes at next
    std::uint64_t read_to = 0;    // offset of next
    std::uint64_t line = 1;       // of the byte at next
    std::uint64_t line_start = 0; // offset of the current line's first byte
};

// Text that a writer may have meant as `marker` but that is not it: the
// marker's letters in another case, blanks after its "@" or before its
// final ":", or its last letter missing before the ":" ("@footnote:" for
// "@footnotes:"). Only a marker of "@", letters and ":" has near misses;
// for any other there are none.
struct near_miss {
    std::uint64_t offset;
    std::string text;
};

// Every near miss of `marker` in `input`, in order.
std::vector<near_miss> find_near_misses(std::istream& input, const std::string& marker);

// Where `marker` stands in `input`: the offset of each occurrence, those that
// overlap one another included, in order.
std::vector<std::uint64_t> find_marker(std::istream& input, const std::string& marker);

// The lines of `input` that begin with `text`, which is not empty: where
// each starts, and its number (from 1), in order.
struct line_start {
    std::uint64_t offset;
    std::uint64_t line;
};
std::vector<line_start> find_lines_beginning(std::istream& input, const std::string& text);

// The first Markdown footnote reference "[^N]" in `input`, N of digits:
// text a writer may have meant for --syntax=markdown.
std::optional<near_miss> find_markdown_reference(std::istream& input);

// What a document without its marker is searched for, in one reading of
// `input`: the near misses of `marker`, where `near_misses`, and the first
// Markdown footnote reference, where `markdown`.
struct unmarked_hints {
    std::vector<near_miss> near_misses;
    std::optional<near_miss> markdown;
};
unmarked_hints find_unmarked_hints(std::istream& input, const std::string& marker, bool near_misses,
                                   bool markdown);
