#include "print_footnote.hpp"

#include "fd_buffer.hpp"

#include <cassert>
#include <charconv>
#include <cstring>
#include <istream>
#include <ostream>

print_footnote::print_footnote(footnote_index& index, std::istream* stream, std::ostream* out)
    : index(index), stream(stream), out(out), from(dynamic_cast<input_buffer*>(stream->rdbuf())),
      to(dynamic_cast<output_buffer*>(out->rdbuf())) {
    // The same numbers as the index's table, taken in at once.
    prefixes.cover(index.first(), index.range(), prefix_text{{}, 0});
}

void print_footnote::rewind() {
    stream->clear();
    stream->seekg(0, std::ios::beg);
}

// "[", the new number and "]" in `text`; returns the size.
std::size_t print_footnote::new_prefix(const footnote_offset& record, char (&text)[prefix_room]) {
    text[0] = '[';
    prefix_text* known = prefixes.slot(record.number);
    if (known != nullptr && known->size != 0) {
        std::memcpy(text + 1, known->digits, sizeof known->digits);
        text[1 + known->size] = ']';
        return known->size + std::size_t{2};
    }
    char* end = std::to_chars(text + 1, text + prefix_room - 1, index[record.number].new_number).ptr;
    const auto digits = static_cast<std::size_t>(end - (text + 1));
    *end = ']';
    if (known != nullptr && digits <= sizeof known->digits) {
        std::memcpy(known->digits, text + 1, digits);
        known->size = static_cast<std::uint8_t>(digits);
    }
    return digits + 2;
}

// Reads and writes through the streams' buffers: a stream's sentry per call
// costs more than the copy of a short chunk. Errors of the buffers still
// propagate as exceptions; a short read is marked on the stream.
void print_footnote::operator()(const footnote_offset& record) {
    using traits = std::char_traits<char>;
    std::streambuf* in = stream->rdbuf();
    std::streambuf* sink = out->rdbuf();
    if (from != nullptr && to != nullptr) {
        print_directly(record);
        return;
    }
    if (record.number != 0) {
        char text[prefix_room];
        sink->sputn(text, static_cast<std::streamsize>(new_prefix(record, text)));
        // The prefix is "[", digits and "]"; with leading zeros it may be as
        // long as a whole chunk, so it is skipped up to its "]" however long.
        for (auto c = in->sbumpc(); !traits::eq_int_type(c, traits::to_int_type(']')); c = in->sbumpc()) {
            if (traits::eq_int_type(c, traits::eof())) {
                stream->setstate(std::ios::eofbit | std::ios::failbit);
                return;
            }
        }
    }
    assert(record.length <= sizeof buffer);
    const std::streamsize got = in->sgetn(buffer, record.length);
    if (got < record.length)
        stream->setstate(std::ios::eofbit | std::ios::failbit);
    sink->sputn(buffer, got);
}

// The same between the program's own buffers: the prefix skipped with one
// scan, the rest moved from the read buffer into the write buffer.
void print_footnote::print_directly(const footnote_offset& record) {
    if (record.number != 0) {
        char text[prefix_room];
        to->put_within<prefix_room>(text, new_prefix(record, text));
        if (!from->skip_past(']')) {
            stream->setstate(std::ios::eofbit | std::ios::failbit);
            return;
        }
    }
    if (from->copy_to(*to, record.length) < record.length)
        stream->setstate(std::ios::eofbit | std::ios::failbit);
}
