// One document from start to finish: open, renumber, write or replace or
// compare, report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "options.hpp"

// Exit statuses.
constexpr int status_ok = 0;
constexpr int status_failed = 1; // an error; with --check or --diff, "would change"
constexpr int status_usage = 2;  // a usage error; with --check or --diff, an error too

// What became of one document.
struct document_result {
    int status;
    // How many numbers its notes take (whether it was rewritten or not),
    // where it could be read to the end: where the next chapter of a book
    // goes on from.
    std::optional<std::uint64_t> numbers_taken;
};

// Renumbers the document at `path` ("-" for standard input) as `opts` says
// (its mode, rules, quiet, strict and the name of standard input; its files
// are not looked at). All messages have been written to standard error.
document_result run_document(const options& opts, const std::string& path);

// Where this thread's diffs go: standard output unless set otherwise (for
// documents diffed in parallel, a pipe to the thread that writes the diffs
// in the order of the FILEs).
void send_diffs_to(int descriptor);

// How many numbers the notes of the document at `path` take under `opts`,
// read for that alone; nothing when it cannot be read, and the reason in
// `why`.
std::optional<std::uint64_t> count_numbers(const options& opts, const std::string& path, std::string& why);
