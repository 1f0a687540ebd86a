// Whether a document is already numbered, told by reading it once and
// keeping one bit per footnote number, without the records of the indexing
// pass. It knows only the plain syntax by the default rules, and says
// either "certainly unchanged" or "cannot tell": on the second, the caller
// renumbers the document as always.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "renumber.hpp"

class unchanged_judge {
public:
    // Whether documents numbered by `rules` can be judged at all; for other
    // rules unchanged() cannot tell.
    static bool judges(const numbering_rules& rules);

    explicit unchanged_judge(const numbering_rules& rules) : rules(rules) {}

    // True when renumbering by the rules would find the marker, write every
    // byte of `input` as it stands and find nothing to say about it (no
    // finding of any kind). False when it cannot tell: the document may
    // still be unchanged. Reads `input` through its buffer, which must be
    // the library's input_buffer (through any other it cannot tell), and
    // leaves it anywhere. Read errors of the buffer pass through.
    bool unchanged(std::istream& input);

    // After unchanged() said so: how many numbers the notes take, and the
    // size of the document as reading it to its end found it.
    std::uint64_t numbers_taken() const { return notes; }
    std::uint64_t document_size() const { return size; }

private:
    numbering_rules rules;
    std::uint64_t notes = 0;
    std::uint64_t size = 0;
};
