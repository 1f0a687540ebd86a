// Whether a document is already numbered, told by reading it once and
// keeping one bit per footnote number, without the records of the indexing
// pass. It knows only the plain syntax by the default rules, and says
// either "certainly unchanged, with these findings" or "cannot tell": on the
// second, the caller renumbers the document as always.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "renumber.hpp"

class unchanged_judge {
public:
    // Whether documents numbered by `rules` can be judged at all; for other
    // rules unchanged() cannot tell.
    static bool judges(const numbering_rules& rules);

    explicit unchanged_judge(const numbering_rules& rules) : rules(rules) {}

    // True when renumbering by the rules would find the marker, write every
    // byte of `input` as it stands and find nothing to say about it but the
    // notes nothing cites (findings() has those), and reading it to its end
    // found `size` bytes, its size when it was opened. False when it cannot
    // tell: the document may still be unchanged. `input` stands at its first
    // byte and must be read through the library's input_buffer (through any
    // other it cannot tell); the buffer is left anywhere, and its read
    // errors pass through. Beyond 32 KiB, where it reads a descriptor, the
    // document's end is read by positioned reads beside the buffer, and a
    // failure of those is "cannot tell", left for the indexing pass to meet.
    bool unchanged(std::istream& input, std::uint64_t size);

    // After unchanged() said so: how many numbers the notes take, and the
    // findings the indexing pass makes, in document order.
    std::uint64_t numbers_taken() const { return notes; }
    const std::vector<finding>& findings() const { return found; }

private:
    numbering_rules rules;
    std::uint64_t notes = 0;
    std::vector<finding> found;
};
