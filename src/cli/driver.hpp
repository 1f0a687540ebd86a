// One document from start to finish: open, renumber, write or replace or
// compare, report.
#pragma once

#include <string>

#include "options.hpp"

// Exit statuses.
constexpr int status_ok = 0;
constexpr int status_failed = 1; // an error; with --check or --diff, "would change"
constexpr int status_usage = 2;  // a usage error; with --check or --diff, an error too

// Renumbers the document at `path` ("-" for standard input) as `opts` says
// (its mode, quiet, strict and the name of standard input; its files are
// not looked at), each document numbered from 1. Returns its exit status;
// all messages have been written to standard error.
int run_document(const options& opts, const std::string& path);
