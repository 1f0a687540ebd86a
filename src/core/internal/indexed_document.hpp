// What the indexing pass leaves for the passes after it, and the numbering
// in the order of citation, which works on it.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <vector>

#include "build_index.hpp"
#include "footnote_index.hpp"
#include "offset_list.hpp"
#include "renumber.hpp"

struct renumbering::indexed {
    numbering_rules rules;
    offset_list offsets;
    footnote_index index;
    index_notes notes;
    bool marker_seen = false;
    bool padded_prefix = false;
    // Under cited order, the definitions (indexes into notes.in_order) in
    // the order they are written.
    std::vector<std::size_t> block_order;
};

// Gives every defined note its number in the order a reader meets its
// first citation, and puts the definitions in that order.
void number_in_cited_order(renumbering::indexed& doc);

// Whether any definition's block is written elsewhere than it stands.
bool blocks_move(const renumbering::indexed& doc);

// The printing pass when blocks move: the text before the first definition,
// then each block in its new order.
void print_blocks(renumbering::indexed& doc, std::istream& input, std::ostream& output);
