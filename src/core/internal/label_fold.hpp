// Footnote and link labels as a renderer compares them.
#pragma once

#include <string>
#include <string_view>

// The blanks of a label: space, tab and the line ends; not form feed or
// vertical tab, which a renderer keeps as part of the label.
inline bool is_label_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// `label` with each run of blanks and line breaks made one space, none at
// either end, and Unicode full case folding applied ("Straße" and "STRASSE"
// both become "strasse"). Bytes that are not UTF-8 are folded as U+FFFD.
std::string folded_label(std::string_view label);
