// The whole filter: index the document, rewind, print it renumbered.
#pragma once

#include <iosfwd>
#include <stdexcept>

// The input gave fewer bytes in the printing pass than in the indexing pass:
// it changed while it was being read.
class input_changed_error : public std::runtime_error {
public:
    input_changed_error();
};

// Reads `input` twice, with a seek to its first byte between the passes, and
// writes the renumbered document to `output`. Numbers are taken from
// footnote_counter(), which the caller sets to 0 before each document.
//
// Throws footnote_number_error before anything is written; exceptions of the
// streams (set their exceptions() to see read and write errors) pass through;
// throws input_changed_error when the second pass runs short.
void renumber(std::istream& input, std::ostream& output);
