// The command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "renumber.hpp"

enum class run_mode {
    print,    // the renumbered document on standard output
    in_place, // -i: rewrite each FILE
    check,    // -c: only tell whether each FILE would change
    diff,     // -d: a unified diff from each FILE to its renumbered version
    // --filter: standard output by the rules of -i: what -i would refuse is
    // not written, what it would leave as it is is written unchanged
    filter,
    language_server, // --lsp: a language server on standard input and output
};

struct options {
    run_mode mode = run_mode::print;
    bool quiet = false;
    bool strict = false; // every warning is an error
    numbering_rules rules;
    // The name of standard input in messages and diffs.
    std::string stdin_name = "-";
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
    // A usage error, worded for the user; empty when the line is good.
    std::string error;
    // Options whose value was the word after them, by name.
    struct separate_value {
        std::string option;
        std::string value;
    };
    std::vector<separate_value> separate_values;
};

// Parses with getopt_long: options may come before or after the files, and
// "--" ends them.
options parse_options(int argc, char** argv);

// The names of every option the command line takes: the long name, and the
// letter of the short form or 0.
struct option_name {
    std::string name;
    char letter;
};
std::vector<option_name> known_options();

void print_usage_line(std::ostream& out);
void print_help(std::ostream& out);
void print_version(std::ostream& out);
