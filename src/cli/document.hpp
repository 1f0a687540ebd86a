// Opening a document for the two passes.
#pragma once

#include <string>

#include <sys/stat.h>

#include "fd_buffer.hpp"

class file_place;

// What was opened.
struct opened_document {
    struct stat original {}; // the file, or standard input, before anything was read
    bool copied = false;     // the passes read a temporary copy of it
};

// Opens `path`, or standard input for "-", on `buffer`. Input that cannot
// be rewound (a pipe, a FIFO, a terminal, standard input not at its start)
// is first copied to an unnamed temporary file in $TMPDIR, else /tmp, which
// the passes then read. Returns an empty string, or the reason it failed.
std::string open_document(const std::string& path, input_buffer& buffer, opened_document& opened);

// Opens the regular file `place` names, relative to its directory and not
// following a link, on `buffer`: the very file that may then be replaced.
// Something else found under the name (a FIFO swapped in, which would
// otherwise wait for a writer) is refused. Returns an empty string, or the
// reason it failed.
std::string open_document_at(const file_place& place, input_buffer& buffer, struct stat& original);
