// One document from start to finish: open, renumber, write or replace or
// compare, report.
#pragma once

#include <string>

#include "options.hpp"

// Exit statuses.
constexpr int status_ok = 0;
constexpr int status_failed = 1; // an error; with --check, "would change"
constexpr int status_usage = 2;  // a usage error; with --check, an error too

// Renumbers the document at `path` ("-" for standard input) as `mode` says,
// each document numbered from 1. Returns its exit status; all messages have
// been written to standard error.
int run_document(run_mode mode, bool quiet, const std::string& path);
