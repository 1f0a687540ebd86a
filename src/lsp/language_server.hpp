// renumber-footnotes --lsp: a language server on standard input and output.
#pragma once

#include <string>
#include <vector>

// Serves until the client says exit or closes standard input; returns the
// exit status. `arguments` are the words of the command line after the
// program's name: the options of every document, before those the client
// gives in initializationOptions.
int run_language_server(const std::vector<std::string>& arguments);
