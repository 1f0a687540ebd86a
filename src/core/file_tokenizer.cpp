/*
 * Cuts a stream into chunks, reading one per advance(). take_chunk() views them in place in an
 * input_buffer, or else copies into the tokenizer's own buffer and seeks back over the surplus.
 * Eofbit is set along with the last chunk, so the advance() after it ends the sequence.
 */
#include "file_tokenizer.hpp"

#include <cassert>
#include <istream>

#include "fd_buffer.hpp"

file_tokenizer::file_tokenizer(std::istream* stream, unsigned char delimiter)
    : stream(stream), delimiter(delimiter),
      source(stream ? dynamic_cast<input_buffer*>(stream->rdbuf()) : nullptr) {}

// The stream is shared, so the copy takes the next chunk from it, and the original never sees that
// one.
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

// Ended tokenizers are equal whatever their streams; others need only the same stream, not the
// same chunk.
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
    bool at_end = false;
    chunk = take_chunk(at_end);
    if (at_end)
        stream->setstate(std::ios::eofbit);
}

// One byte past the longest chunk tells whether the input ends right after
// it.
std::string_view file_tokenizer::take_chunk(bool& at_end) {
    const char delim = static_cast<char>(delimiter);
    if (source != nullptr) {
        const std::string_view ahead = source->look_ahead(chunk_limit + 1);
        const std::size_t size = chunk_size(ahead.data(), ahead.size(), delim);
        source->consume(size);
        // Asked after consume(), since exhausted() is true only once nothing is left unconsumed.
        at_end = source->exhausted();
        return ahead.substr(0, size);
    }
    std::streambuf* in = stream->rdbuf();
    const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in->sgetn(buffer, sizeof buffer), 0));
    const std::size_t size = chunk_size(buffer, got, delim);
    // With 10 bytes got and a chunk of 7, the stream goes back 3; where it cannot, failbit ends
    // the sequence at the next advance().
    const auto extra = static_cast<std::streamoff>(got - size);
    if (extra != 0 && in->pubseekoff(-extra, std::ios::cur, std::ios::in) == std::streampos(-1))
        stream->setstate(std::ios::failbit);
    at_end = got == size;
    return {buffer, size};
}
