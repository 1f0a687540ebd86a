// The whole filter: index the document, rewind, print it renumbered.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <vector>

// The input gave fewer bytes in the printing pass than in the indexing pass:
// it changed while it was being read.
class input_changed_error : public std::runtime_error {
public:
    input_changed_error();
};

// A footnote number that is cited but given no new number: every citation of
// it is written as [0].
struct unnumbered_footnote {
    std::uint32_t number;
    std::uint64_t first_offset; // of the chunk of its first citation
    std::uint64_t first_line;   // of that chunk's start, counted from 1
    std::uint32_t citations;
};

struct renumber_report {
    // The output differs from the input.
    bool changed = false;
    bool has_marker = false;
    // Whether any chunk starts with a reference prefix other than [0]; known
    // only when citations are tracked.
    bool has_references = false;
    // In order of first citation; filled only when citations are tracked
    // and the document has the marker.
    std::vector<unnumbered_footnote> unnumbered;
};

// Reads `input` twice, with a seek to its first byte between the passes, and
// writes the renumbered document to `output`. Numbers are taken from
// footnote_counter(), which the caller sets to 0 before each document.
// `track_citations` fills the report's references and unnumbered footnotes;
// their line numbers cost a third read, made only when there are any.
//
// Throws footnote_number_error before anything is written; exceptions of the
// streams (set their exceptions() to see read and write errors) pass through;
// throws input_changed_error when the second pass runs short.
renumber_report renumber(std::istream& input, std::ostream& output, bool track_citations = false);
