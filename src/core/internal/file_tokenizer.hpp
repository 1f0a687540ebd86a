// Cuts an input stream into chunks, each running from one delimiter up to the
// next, at most chunk_limit bytes long.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <iterator>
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

    // The rule that cuts chunks, the only one: the size of the chunk that
    // starts at `at`, which is the delimiter (if `at` starts with it) and the
    // bytes up to the next delimiter, at most chunk_limit bytes in all, and
    // chunk_limit - 1 when it does not start with the delimiter. `available`
    // bytes are readable at `at`: all that is left of the input, or more than
    // a chunk can hold.
    static std::size_t chunk_size(const char* at, std::size_t available, char delimiter) {
        const std::size_t start = available > 0 && at[0] == delimiter ? 1 : 0;
        const std::size_t most = std::min(available, start + chunk_limit - 1);
        const void* hit = std::memchr(at + start, delimiter, most - start);
        return hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - at) : most;
    }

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
    // The next chunk, and whether the input ends right after it.
    std::string_view take_chunk(bool& at_end);

    std::istream* stream;
    bool valid = false;
    unsigned char delimiter;
    // A chunk and the byte after it, read through any stream buffer; the
    // bytes past the chunk are given back to the stream.
    char buffer[chunk_limit + 1]{};
    std::string_view chunk;
    // The stream's own buffer when it is an input_buffer, whose bytes are
    // looked at in place instead of copied into `buffer`; null otherwise.
    input_buffer* source;
};
