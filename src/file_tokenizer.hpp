// Cuts an input stream into chunks, each running from one delimiter up to the
// next, at most chunk_limit bytes long.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>

class input_buffer;

class file_tokenizer {
public:
    using iterator_category = std::input_iterator_tag;
    // A chunk is seen in place where the stream's buffer allows, without a
    // copy: the view is valid until the tokenizer (or a copy of it) moves.
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    // The largest chunk: the delimiter and at most 511 further bytes.
    static constexpr std::size_t chunk_limit = 512;

    // Reads nothing: the tokenizer is "not started" and compares equal to an
    // end iterator until it is advanced. A null stream makes an end iterator.
    file_tokenizer(std::istream* stream, unsigned char delimiter);

    // A copy reads the next chunk from the stream (or is at the end when the
    // source is); the source is left as it was. Copying a tokenizer therefore
    // consumes input: copy the begin tokenizer exactly once per pass.
    file_tokenizer(const file_tokenizer& other);
    file_tokenizer& operator=(const file_tokenizer&) = delete;
    ~file_tokenizer() = default;

    // Precondition: the tokenizer stands on a chunk.
    const std::string_view& operator*() const;
    file_tokenizer& operator++();

    // Two tokenizers at the end are equal whatever their streams; two on a
    // chunk are equal when they read the same stream.
    bool operator==(const file_tokenizer& other) const;
    bool operator!=(const file_tokenizer& other) const { return !(*this == other); }

private:
    void advance();
    void advance_in_bulk();

    std::istream* stream;
    bool valid = false;
    unsigned char delimiter;
    char buffer[chunk_limit]{};
    // The chunk read through std::istream, which the view then shows.
    std::string token;
    std::string_view chunk;
    // The stream's own buffer when it is an input_buffer, whose bulk scan
    // replaces the byte-at-a-time std::istream::get; null otherwise.
    input_buffer* source;
};
