// Footnote and link labels as a renderer compares them.
#pragma once

#include <string>
#include <string_view>

// `label` with each run of blanks and line breaks made one space, none at
// either end, and Unicode full case folding applied ("Straße" and "STRASSE"
// both become "strasse"). Bytes that are not UTF-8 are folded as U+FFFD.
std::string folded_label(std::string_view label);
