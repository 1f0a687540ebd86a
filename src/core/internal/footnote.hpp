// The records through which the indexing pass and the printing pass talk.
#pragma once

#include <cstdint>

// One per chunk, in chunk order. The printing pass finds each chunk only by
// consuming the bytes of the chunks before it, so the lengths must add up to
// exactly the bytes of the input.
struct footnote_offset {
    std::uint32_t number; // value of the chunk's reference prefix; 0 when it has none
    std::uint32_t length; // bytes after the prefix; the whole chunk without one
};

// One per distinct number.
struct footnote {
    std::uint32_t occurrences; // chunks indexed under this number
    std::uint32_t new_number;  // written in place of every reference; 0 until assigned
};

// The next new number, shared by every builder in the thread; renumbering
// sets it to 0 before it indexes a document.
std::uint32_t& footnote_counter();
