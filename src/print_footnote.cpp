#include "print_footnote.hpp"

#include <cassert>
#include <charconv>
#include <istream>
#include <ostream>

print_footnote::print_footnote(footnote_index& index, std::istream* stream, std::ostream* out)
    : index(index), stream(stream), out(out) {}

void print_footnote::rewind() {
    stream->clear();
    stream->seekg(0, std::ios::beg);
}

// Reads and writes through the streams' buffers: a stream's sentry per call
// costs more than the copy of a short chunk. Errors of the buffers still
// propagate as exceptions; a short read is marked on the stream.
void print_footnote::operator()(const footnote_offset& record) {
    using traits = std::char_traits<char>;
    std::streambuf* in = stream->rdbuf();
    std::streambuf* sink = out->rdbuf();
    if (record.number != 0) {
        char text[16] = {'['};
        char* end = std::to_chars(text + 1, text + sizeof text - 1, index[record.number].new_number).ptr;
        *end++ = ']';
        const auto size = static_cast<std::size_t>(end - text);
        sink->sputn(text, static_cast<std::streamsize>(size));
        // The prefix is "[", digits and "]"; with leading zeros it may be as
        // long as a whole chunk, so it is skipped up to its "]" however long,
        // and compared with what replaced it on the way.
        std::size_t skipped = 0;
        bool same = true;
        for (auto c = in->sbumpc();; c = in->sbumpc()) {
            if (traits::eq_int_type(c, traits::eof())) {
                stream->setstate(std::ios::eofbit | std::ios::failbit);
                return;
            }
            same = same && skipped < size && traits::to_char_type(c) == text[skipped];
            ++skipped;
            if (traits::eq_int_type(c, traits::to_int_type(']')))
                break;
        }
        if (!same || skipped != size)
            ++rewritten;
    }
    assert(record.length <= sizeof buffer);
    const std::streamsize got = in->sgetn(buffer, record.length);
    if (got < record.length)
        stream->setstate(std::ios::eofbit | std::ios::failbit);
    sink->sputn(buffer, got);
}
