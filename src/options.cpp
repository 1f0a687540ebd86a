/*
 * Turns the command line into an options value and writes the usage, help and version texts to a
 * stream the caller chooses. Parsing neither prints nor exits: it reads every argument through
 * getopt_long, keeps the first problem it meets as a message in the result's error, and leaves the
 * operands in files. A caller therefore has to look at error before acting on the other fields,
 * which may hold a rejected value.
 */
#include "options.hpp"

#include <getopt.h>

#include <ostream>

#include "diagnostics.hpp"

#ifndef RENUMBER_VERSION
#error "RENUMBER_VERSION comes from the build"
#endif

namespace {

// Gives the long option's name without its dashes, for the message about two modes that clash. The
// switch has no default, and print shares the return at the end, so every path yields a name.
std::string mode_name(run_mode mode) {
    switch (mode) {
    case run_mode::in_place:
        return "in-place";
    case run_mode::check:
        return "check";
    case run_mode::diff:
        return "diff";
    case run_mode::print:
        break;
    }
    return "print";
}

} // namespace

// Works on getopt's global variables, so two threads must not run it at once. glibc may also
// reorder argv, moving operands behind the options.
options parse_options(int argc, char** argv) {
    // Options without a short letter are numbered from 256, beyond any character, so that they
    // cannot collide with a letter, '?' or ':' in the switch below.
    enum { strict = 256, stdin_filename, definitions, order, marker };
    static const option long_options[] = {
        {"in-place", no_argument, nullptr, 'i'},
        {"check", no_argument, nullptr, 'c'},
        {"diff", no_argument, nullptr, 'd'},
        {"quiet", no_argument, nullptr, 'q'},
        {"strict", no_argument, nullptr, strict},
        {"stdin-filename", required_argument, nullptr, stdin_filename},
        {"definitions", required_argument, nullptr, definitions},
        {"order", required_argument, nullptr, order},
        {"marker", required_argument, nullptr, marker},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    options parsed;
    // Messages are ours, named after the program rather than argv[0].
    opterr = 0;
    // 0 rather than 1 makes glibc start afresh, also on a second call.
    optind = 0;
    int c = 0;
    int scanned = 1; // where glibc starts once optind is 0
    // The leading ":" makes a missing value ':' rather than '?'.
    while ((c = getopt_long(argc, argv, ":icdqhV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'i':
        case 'c':
        case 'd': {
            const run_mode wanted = c == 'i'   ? run_mode::in_place
                                    : c == 'c' ? run_mode::check
                                               : run_mode::diff;
            // The same mode given twice is accepted. With "-c -d", mode is already check when diff
            // arrives, and the error reads "--check and --diff cannot be combined"; a further -i
            // changes mode but not that message.
            if (parsed.mode != run_mode::print && parsed.mode != wanted && parsed.error.empty())
                parsed.error =
                    "--" + mode_name(parsed.mode) + " and --" + mode_name(wanted) + " cannot be combined";
            parsed.mode = wanted;
            break;
        }
        case strict:
            parsed.strict = true;
            break;
        case stdin_filename:
            parsed.stdin_name = optarg;
            // "--stdin-filename=" does have a value for getopt_long, an empty one, so it does not
            // arrive as ':' and has to be caught here.
            if (parsed.stdin_name.empty() && parsed.error.empty())
                parsed.error = "--stdin-filename needs a name";
            break;
        case definitions:
            if (std::string(optarg) == "line-start")
                parsed.rules.line_start_definitions = true;
            else if (std::string(optarg) != "any" && parsed.error.empty())
                parsed.error = "--definitions takes 'any' or 'line-start', not '" + std::string(optarg) + "'";
            break;
        case order:
            // Only cited_order is set: the renumbering constructor turns on line_start_definitions
            // for it.
            if (std::string(optarg) == "cited")
                parsed.rules.cited_order = true;
            else if (std::string(optarg) != "defined" && parsed.error.empty())
                parsed.error = "--order takes 'defined' or 'cited', not '" + std::string(optarg) + "'";
            break;
        case marker:
            parsed.rules.marker = optarg;
            // The chunk that ends the marker holds at most 511 bytes of it.
            if ((parsed.rules.marker.empty() || parsed.rules.marker.size() > 511) && parsed.error.empty())
                parsed.error = "--marker takes a text of 1 to 511 bytes";
            break;
        case 'q':
            parsed.quiet = true;
            break;
        // Help and version are only recorded and the scan goes on, so a bad option after them
        // still sets error.
        case 'h':
            parsed.help = true;
            break;
        case 'V':
            parsed.version = true;
            break;
        // Both '?' and ':' from getopt_long end up here.
        default:
            if (parsed.error.empty()) {
                // A long option is always consumed whole; a short one may
                // stand inside a group (-xq) that is not. getopt_long leaves
                // optopt 0 for an unknown long option and sets it to the
                // option for a known one given a value.
                const std::string last = optind > scanned ? argv[optind - 1] : "";
                // Cuts "--check=yes" to "--check", which then "takes no value". Without a "=",
                // find gives npos and substr keeps the whole argument.
                const std::string name = last.substr(0, last.find('='));
                if (last.rfind("--", 0) != 0)
                    parsed.error = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
                else if (optopt != 0 && c == ':')
                    parsed.error = "option '" + name + "' needs a value";
                else if (optopt != 0)
                    parsed.error = "option '" + name + "' takes no value";
                else
                    parsed.error = "unknown option '" + name + "'";
            }
            break;
        }
        // Lets the next round see whether an argument was finished. At the x of "-xq" optind has
        // not moved, so last stays empty and the message is built from optopt as '-x'.
        scanned = optind;
    }
    // What remains from optind on is operands: "a -q b" yields a and b. A lone "-" is one too and
    // is kept as it stands.
    for (int i = optind; i < argc; ++i)
        parsed.files.emplace_back(argv[i]);
    return parsed;
}

// The numbers of FILEs shown here are not enforced by parse_options, which accepts any number in
// every mode.
void print_usage_line(std::ostream& out) {
    out << "usage: " << program_name << " [OPTION]... [FILE]\n"
        << "       " << program_name << " (-c | -d) [OPTION]... [FILE]...\n"
        << "       " << program_name << " -i [OPTION]... FILE...\n";
}

void print_help(std::ostream& out) {
    print_usage_line(out);
    // The defaults and the limit of 511 bytes are repeated here as plain text, so a change to
    // numbering_rules or to the checks in parse_options has to be made here as well.
    out << "\n"
           "Renumbers the bracketed footnotes of a plain-text document: the definitions\n"
           "after the \"@footnotes:\" marker become [1], [2], [3], ... in order, and every\n"
           "reference [N] is rewritten to match. No other byte changes.\n"
           "\n"
           "With no FILE, or when FILE is -, reads standard input.\n"
           "\n"
           "  -i, --in-place  rewrite each FILE instead of writing to standard output;\n"
           "                  a FILE that is already numbered or has no marker is left\n"
           "                  untouched, and one with footnotes that have no definition\n"
           "                  is refused\n"
           "  -c, --check     write nothing; exit 1 if -i would rewrite or refuse a FILE\n"
           "  -d, --diff      write a unified diff from each FILE to what -i would make\n"
           "                  of it; exit 1 if there is any\n"
           "      --order=cited  number the notes in the order the text first cites\n"
           "                  them, and move the definitions to match (default:\n"
           "                  --order=defined, the order the definitions stand in)\n"
           "      --definitions=line-start  only a reference that begins a line in the\n"
           "                  footnote section is a definition; others are citations\n"
           "                  (default: any; implied by --order=cited; a one-line\n"
           "                  section such as \"@footnotes: [1] a [2] b\" needs the default)\n"
           "      --marker=TEXT  the text that starts the footnote section (default\n"
           "                  \"@footnotes:\"; at most 511 bytes)\n"
           "      --strict    every warning is an error: nothing is written, -i leaves\n"
           "                  the file as it is, and the exit status is 1\n"
           "      --stdin-filename=NAME\n"
           "                  call standard input NAME in messages and diffs\n"
           "  -q, --quiet     no warnings (errors are still reported)\n"
           "  -h, --help      show this help and exit\n"
           "  -V, --version   show the version and exit\n"
           "\n"
           "Exit status: 0 done (with --check or --diff: nothing would change); 1 an\n"
           "error (with --check or --diff: a FILE would change or is refused); 2 a usage\n"
           "error (with --check or --diff: also an error).\n";
}

void print_version(std::ostream& out) {
    out << program_name << ' ' << RENUMBER_VERSION << '\n';
}
