// The printing pass: called once per footnote_offset, in list order, on the
// rewound input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

#include "fd_buffer.hpp"
#include "footnote.hpp"
#include "footnote_index.hpp"
#include "number_table.hpp"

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
    // Inlined into the printing loop: most chunks are copied by
    // copy_buffered(), at the cost of a few moves.
    [[gnu::always_inline]] void operator()(const footnote_offset& record) {
        if (from == nullptr || to == nullptr || !copy_buffered(record))
            print_chunk(record);
    }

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
    void print_chunk(const footnote_offset& record);
    void print_directly(const footnote_offset& record);
    // The common case between the program's own buffers, done in place:
    // the chunk is all in the read buffer and its new prefix, if it has
    // one, formatted already. False, having done nothing, otherwise.
    [[gnu::always_inline]] bool copy_buffered(const footnote_offset& record);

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

inline bool print_footnote::copy_buffered(const footnote_offset& record) {
    const std::string_view in = from->buffered();
    const char* const at = in.data();
    std::size_t skip = 0; // the old prefix
    const prefix_text* known = nullptr;
    if (record.number != 0) {
        known = prefixes.slot(record.number);
        if (known == nullptr || known->size == 0 || known->size == as_written)
            return false;
        // The old prefix is "[", digits and "]"; one longer than the room
        // (leading zeros) is left to print_chunk(). Its "]" is found 8
        // bytes at a time, as a byte that is 0 once XORed with "]": the
        // lowest bit the test sets is that of the first.
        const auto closes = [](std::uint64_t word) {
            const std::uint64_t t = word ^ 0x5D5D5D5D5D5D5D5Du;
            return (t - 0x0101010101010101u) & ~t & 0x8080808080808080u;
        };
        std::uint64_t words[2];
        static_assert(sizeof words == prefix_room && prefix_room <= input_buffer::slack, "within the slack");
        std::memcpy(words, at, sizeof words);
        std::size_t close;
        if (const std::uint64_t first = closes(words[0]); first != 0)
            close = static_cast<std::size_t>(__builtin_ctzll(first)) / 8;
        else if (const std::uint64_t second = closes(words[1]); second != 0)
            close = 8 + static_cast<std::size_t>(__builtin_ctzll(second)) / 8;
        else
            return false;
        if (close >= in.size())
            return false;
        skip = close + 1;
    }
    const std::size_t length = record.length;
    if (in.size() - skip < length)
        return false;
    const std::size_t prefix = known != nullptr ? known->size + std::size_t{2} : 0;
    // Room for fixed-size moves: the prefix's digits as stored, and a short
    // text as `slack` bytes, which the read buffer has past its bytes.
    char* const out = to->room_for(prefix_room + std::max(length, input_buffer::slack));
    if (known != nullptr) {
        out[0] = '[';
        std::memcpy(out + 1, known, sizeof *known);
        out[prefix - 1] = ']';
    }
    if (length <= input_buffer::slack)
        std::memcpy(out + prefix, at + skip, input_buffer::slack);
    else
        std::memcpy(out + prefix, at + skip, length);
    to->advance(prefix + length);
    from->consume(skip + length);
    return true;
}
