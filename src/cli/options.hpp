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

// What value an option takes: none (a flag), a text, a number.
enum class setting_kind { flag, text, number };

struct options {
    run_mode mode = run_mode::print;
    bool quiet = false;
    bool strict = false; // every warning is an error
    numbering_rules rules;
    // The name of standard input in messages and diffs.
    std::string stdin_name = "-";
    bool help = false;
    bool version = false;
    // The FILEs are one book (--continue).
    bool continue_files = false;
    // The settings file: given, none, or the nearest found.
    std::string config;
    bool no_config = false;
    // A settings file gave options for the document (set per document).
    bool from_settings = false;
    bool show_config = false;
    // How many FILEs -i and -c work on at once; 0: as many as the cores the
    // process may run on, at most 8.
    unsigned jobs = 0;
    // Worked on beside other FILEs, each on a thread of its own: one
    // thread for this one.
    bool beside_other_files = false;
    std::vector<std::string> files;
    // A usage error, worded for the user; empty when the line is good.
    std::string error;
    // The options the command line gave that a settings file may give too,
    // in order, with their values: they override the file's.
    struct given_value {
        std::string option;
        std::string value;
    };
    std::vector<given_value> given;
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

// The options a settings file may give, and the kind of value each takes.
struct setting_name {
    std::string name;
    setting_kind kind;
};
std::vector<setting_name> known_settings();

// Gives `opts` the setting `name`, with `value` ("true" or "false" for a
// flag), as the option of that name would; returns the usage error, if any,
// in the option's own words.
std::string apply_setting(options& opts, const std::string& name, const std::string& value);

// The value of the setting `name` in `opts`, as a settings file would write
// it ("true" or "false" for a flag).
std::string setting_value(const options& opts, const std::string& name);
