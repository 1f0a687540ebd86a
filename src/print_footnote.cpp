#include "print_footnote.hpp"

#include <charconv>
#include <istream>
#include <ostream>

#include "file_tokenizer.hpp"

print_footnote::print_footnote(footnote_index& index, std::istream* stream, std::ostream* out)
    : index(index), stream(stream), out(out), buffer{} {}

void print_footnote::rewind() {
    stream->clear();
    stream->seekg(0, std::ios::beg);
}

void print_footnote::operator()(const footnote_offset& record) {
    if (record.number != 0) {
        char text[16] = {'['};
        char* end = std::to_chars(text + 1, text + sizeof text - 1, index[record.number].new_number).ptr;
        *end++ = ']';
        out->write(text, end - text);
        // The prefix is "[", digits and "]" and may be as long as a whole
        // chunk when the digits carry leading zeros.
        stream->ignore(file_tokenizer::chunk_limit, ']');
    }
    stream->read(buffer, record.length);
    out->write(buffer, stream->gcount());
}
