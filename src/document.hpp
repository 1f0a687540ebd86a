// Opening a document for the two passes.
#pragma once

#include <string>

#include "fd_buffer.hpp"

// Opens `path`, or standard input for "-", on `buffer`. Input that cannot be
// rewound (a pipe, a FIFO, a terminal, standard input not at its start) is
// first copied to an unnamed temporary file in $TMPDIR, else /tmp, which the
// passes then read. Returns an empty string, or the reason it failed.
std::string open_document(const std::string& path, input_buffer& buffer);
