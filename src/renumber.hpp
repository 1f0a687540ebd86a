// The whole filter: index the document, rewind, print it renumbered.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <vector>

#include "footnote.hpp"

// The input gave the printing pass other bytes than the indexing pass: it
// was cut short or grew while it was being read.
class input_changed_error : public std::runtime_error {
public:
    input_changed_error();
};

// A footnote number that is cited but given no new number: every citation of
// it is written as [0].
struct unnumbered_footnote {
    std::uint32_t number;
    std::uint64_t first_offset; // of the "[" of its first citation
    std::uint32_t citations;
};

// One document: the indexing pass runs on construction, the printing pass
// on request, so that a caller who only needs to know whether the document
// changes reads it once. Numbers are taken from footnote_counter(), which
// the caller sets to 0 before each document.
class renumbering {
public:
    // Indexes `input`, which stands at its first byte. Throws
    // footnote_number_error, before anything is written; exceptions of the
    // stream (set its exceptions() to see read errors) pass through.
    explicit renumbering(std::istream& input);
    renumbering(const renumbering&) = delete;
    renumbering& operator=(const renumbering&) = delete;

    bool has_marker() const { return marker_seen; }
    // Whether any chunk starts with a reference prefix other than [0].
    bool has_references() const { return !first_offsets.empty(); }
    // Whether the printed document would differ from the input by any byte.
    bool changes() const;
    // The numbers that would be written as [0], in order of first citation.
    std::vector<unnumbered_footnote> unnumbered() const;

    // The printing pass: rewinds the input and writes the renumbered
    // document to `output`. Throws input_changed_error when the input no
    // longer holds the bytes that were indexed (shorter, or longer at its
    // end); exceptions of the streams pass through.
    void print(std::ostream& output);

private:
    std::istream& input;
    offset_list offsets;
    footnote_index index;
    first_offset_map first_offsets;
    bool marker_seen = false;
    bool padded_prefix = false;
};

// The same in one call: both passes, `output` receives the document.
void renumber(std::istream& input, std::ostream& output);
