// The printing pass: called once per footnote_offset, in list order, on the
// rewound input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "footnote.hpp"
#include "footnote_index.hpp"
#include "number_table.hpp"

class input_buffer;
class output_buffer;

class print_footnote {
public:
    // All three are the caller's and must outlive every copy of the printer.
    // With `keep_undefined`, a reference to a number that has no new number
    // is copied as it stands instead of written as [0].
    print_footnote(footnote_index& index, std::istream* stream, std::ostream* out,
                   bool keep_undefined = false);

    // Clears the end-of-input and failure conditions of the indexing pass and
    // goes back to the first byte.
    void rewind();

    // Copies one chunk from the stream to the output, its reference prefix
    // written with the new number, and leaves the stream at the next chunk.
    void operator()(const footnote_offset& record);

    // The same for a chunk without a prefix whose first `old_size` bytes are
    // written as `text` instead.
    void print_rewritten(const footnote_offset& record, std::size_t old_size, const std::string& text);

    // A hint that `record` is printed soon: its new prefix is fetched into
    // the cache meanwhile, or its entry where prefixes are not kept. Always
    // inlined, as footnote_index::prefetch() is.
    [[gnu::always_inline]] void expect(const footnote_offset& record) const {
        if (const prefix_text* known = prefixes.slot(record.number))
            __builtin_prefetch(known);
        else
            index.prefetch(record.number);
    }

private:
    // "[4294967295]" and room to spare.
    static constexpr std::size_t prefix_room = 16;
    // The new prefix in `text`, and its size; 0 where the prefix is kept as
    // it stands.
    std::size_t new_prefix(const footnote_offset& record, char (&text)[prefix_room]);
    void print_directly(const footnote_offset& record);

    // The digits of a new number, kept per number once formatted:
    // formatting them and reading the number's entry cost more than the
    // rest of a short chunk. Up to 9999999; size 0 where not known yet,
    // as_written where the prefix is copied as it stands.
    struct prefix_text {
        char digits[7];
        std::uint8_t size;
    };
    static constexpr std::uint8_t as_written = 0xFF;

    footnote_index& index;
    bool keep_undefined;
    std::istream* stream;
    std::ostream* out;
    char buffer[512]{};
    // Over the numbers of the index's pages, when they are at most
    // cached_range.
    static constexpr std::size_t cached_range = std::size_t{1} << 17;
    number_table<prefix_text> prefixes;
    // The streams' buffers when they are the program's own, between which
    // the bytes are copied directly instead of through `buffer`; null
    // otherwise.
    input_buffer* from;
    output_buffer* to;
};
