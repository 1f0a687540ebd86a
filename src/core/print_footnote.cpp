#include "print_footnote.hpp"

#include "fd_buffer.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <istream>
#include <ostream>

print_footnote::print_footnote(footnote_index& index, std::istream* stream, std::ostream* out,
                               bool keep_undefined)
    : index(index), keep_undefined(keep_undefined), stream(stream), out(out),
      from(dynamic_cast<input_buffer*>(stream->rdbuf())), to(dynamic_cast<output_buffer*>(out->rdbuf())) {
    // The numbers of the index's pages, taken in at once where they are few
    // enough for the table to stay in the cache; with more, a prefix is
    // formatted each time, which costs less than a cache miss.
    if (index.range() <= cached_range)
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
        if (known->size == as_written)
            return 0;
        std::memcpy(text + 1, known->digits, sizeof known->digits);
        text[1 + known->size] = ']';
        return known->size + std::size_t{2};
    }
    const footnote* entry = index.entry_of(record.number);
    const std::uint32_t now = entry != nullptr ? entry->new_number : 0;
    if (now == 0 && keep_undefined) {
        if (known != nullptr)
            known->size = as_written;
        return 0;
    }
    char* end = std::to_chars(text + 1, text + prefix_room - 1, now).ptr;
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
void print_footnote::print_chunk(const footnote_offset& record) {
    using traits = std::char_traits<char>;
    std::streambuf* in = stream->rdbuf();
    std::streambuf* sink = out->rdbuf();
    if (from != nullptr && to != nullptr) {
        print_directly(record);
        return;
    }
    if (record.number != 0) {
        char text[prefix_room];
        const std::size_t size = new_prefix(record, text);
        sink->sputn(text, static_cast<std::streamsize>(size));
        // The prefix is "[", digits and "]"; with leading zeros it may be as
        // long as a whole chunk, so it is skipped (or copied, where it is
        // kept) up to its "]" however long.
        for (auto c = in->sbumpc();; c = in->sbumpc()) {
            if (traits::eq_int_type(c, traits::eof())) {
                stream->setstate(std::ios::eofbit | std::ios::failbit);
                return;
            }
            if (size == 0)
                sink->sputc(traits::to_char_type(c));
            if (traits::eq_int_type(c, traits::to_int_type(']')))
                break;
        }
    }
    // Text is recorded in pieces longer than the buffer.
    for (std::uint32_t left = record.length; left > 0;) {
        const auto want = static_cast<std::streamsize>(std::min<std::size_t>(left, sizeof buffer));
        const std::streamsize got = in->sgetn(buffer, want);
        sink->sputn(buffer, got);
        if (got < want) {
            stream->setstate(std::ios::eofbit | std::ios::failbit);
            return;
        }
        left -= static_cast<std::uint32_t>(got);
    }
}

// The same between the program's own buffers: the prefix skipped with one
// scan, the rest moved from the read buffer into the write buffer.
void print_footnote::print_directly(const footnote_offset& record) {
    if (record.number != 0) {
        char text[prefix_room];
        const std::size_t size = new_prefix(record, text);
        if (__builtin_expect(size != 0, 1)) {
            to->put_within<prefix_room>(text, size);
            if (!from->skip_past(']')) {
                stream->setstate(std::ios::eofbit | std::ios::failbit);
                return;
            }
        } else if (!from->copy_past(*to, ']')) {
            stream->setstate(std::ios::eofbit | std::ios::failbit);
            return;
        }
    }
    if (from->copy_to(*to, record.length) < record.length)
        stream->setstate(std::ios::eofbit | std::ios::failbit);
}

void print_footnote::print_rewritten(const footnote_offset& record, std::size_t old_size,
                                     const std::string& text) {
    std::streambuf* in = stream->rdbuf();
    out->rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    char skipped[512];
    const auto skip = static_cast<std::streamsize>(std::min(old_size, sizeof skipped));
    if (old_size > sizeof skipped || in->sgetn(skipped, skip) != skip) {
        stream->setstate(std::ios::eofbit | std::ios::failbit);
        return;
    }
    footnote_offset rest = record;
    rest.length -= static_cast<std::uint32_t>(old_size);
    (*this)(rest);
}
