// The program: which documents, in which mode, and the exit status.
#pragma once

#include <string>
#include <vector>

// What --lsp starts: a language server given the arguments after the
// program's name, returning the exit status. The shell knows no server of
// its own; the executable hands it one.
using language_server = int (*)(const std::vector<std::string>& arguments);

// Runs the program on its command line and returns the exit status; every
// message has been written when it returns. Without `server`, --lsp is a
// usage error.
int run_program(int argc, char** argv, language_server server = nullptr);
