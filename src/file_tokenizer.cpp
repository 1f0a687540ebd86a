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

const std::string& file_tokenizer::operator*() const {
    assert(valid && "dereferencing a tokenizer that stands on no chunk");
    return token;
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

    token.clear();
    if (source != nullptr) {
        advance_in_bulk();
        return;
    }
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
}

// The same chunk and the same stream conditions as the peek, get and bounded
// get above, straight from the input_buffer: no sentry per call and a
// memchr scan in place of a call per byte.
void file_tokenizer::advance_in_bulk() {
    using traits = std::char_traits<char>;
    const char delim = static_cast<char>(delimiter);
    auto next = source->sgetc();
    if (traits::eq_int_type(next, traits::to_int_type(delim))) {
        source->sbumpc();
        token.push_back(delim);
        next = source->sgetc();
        if (traits::eq_int_type(next, traits::to_int_type(delim)))
            return;
    }
    if (traits::eq_int_type(next, traits::eof())) {
        // Where get() would have found the end first and then been refused.
        stream->setstate(std::ios::eofbit | std::ios::failbit);
        return;
    }
    bool at_end = false;
    // Straight into token, without a copy through buffer.
    source->get_until(token, chunk_limit - 1, delim, at_end);
    if (at_end)
        stream->setstate(std::ios::eofbit);
}
