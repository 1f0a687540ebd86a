// Opening a document for the two passes.
#pragma once

#include <string>

#include <sys/stat.h>

#include "fd_buffer.hpp"

// Opens `path`, or standard input for "-", on `buffer`, and stores in
// `original` what the file (or standard input) was before anything was
// read. Input that cannot be rewound (a pipe, a FIFO, a terminal, standard
// input not at its start) is first copied to an unnamed temporary file in
// $TMPDIR, else /tmp, which the passes then read. Returns an empty string,
// or the reason it failed.
std::string open_document(const std::string& path, input_buffer& buffer, struct stat& original);
