#include "file_tokenizer.hpp"

#include <cassert>
#include <istream>

#include "fd_buffer.hpp"

file_tokenizer::file_tokenizer(std::istream* stream, unsigned char delimiter)
    : stream(stream), delimiter(delimiter),
      source(stream ? dynamic_cast<input_buffer*>(stream->rdbuf()) : nullptr) {}

file_tokenizer::file_tokenizer(const file_tokenizer& other)
    : stream(other.stream), valid(other.valid), delimiter(other.delimiter), source(other.source) {
    advance();
}

const std::string_view& file_tokenizer::operator*() const {
    assert(valid && "dereferencing a tokenizer that stands on no chunk");
    return chunk;
}

file_tokenizer& file_tokenizer::operator++() {
    advance();
    return *this;
}

bool file_tokenizer::operator==(const file_tokenizer& other) const {
    return valid == other.valid && (!valid || stream == other.stream);
}

void file_tokenizer::advance() {
    if (stream == nullptr || stream->fail()) {
        valid = false;
        return;
    }
    // The last chunk was read up to the end of input, which set eof; it has
    // been yielded, so the sequence ends only now.
    valid = !stream->eof();
    if (!valid)
        return;

    if (source != nullptr) {
        advance_in_bulk();
        return;
    }
    token.clear();
    const auto delim = std::char_traits<char>::to_int_type(static_cast<char>(delimiter));
    if (stream->peek() == delim) {
        stream->get();
        token.push_back(static_cast<char>(delimiter));
    }
    if (stream->peek() != delim) {
        // Room for the delimiter already in token plus 511 bytes keeps every
        // chunk within chunk_limit. get() stores a terminating NUL, hence the
        // full-size area; every byte read is kept, NUL bytes included.
        stream->get(buffer, chunk_limit, static_cast<char>(delimiter));
        token.append(buffer, static_cast<std::size_t>(stream->gcount()));
    }
    chunk = token;
}

// The same chunk as the peek, get and bounded get above, seen in the
// input_buffer without a copy, and the same end of the sequence: the end
// of input right after a chunk ends it at the next advance.
void file_tokenizer::advance_in_bulk() {
    bool at_end = false;
    chunk = source->take_chunk(static_cast<char>(delimiter), chunk_limit, at_end);
    if (at_end)
        stream->setstate(std::ios::eofbit);
}
