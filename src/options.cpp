#include "options.hpp"

#include <getopt.h>

#include <ostream>

#include "diagnostics.hpp"

#ifndef RENUMBER_VERSION
#error "RENUMBER_VERSION comes from the build"
#endif

options parse_options(int argc, char** argv) {
    static const option long_options[] = {
        {"in-place", no_argument, nullptr, 'i'}, {"check", no_argument, nullptr, 'c'},
        {"quiet", no_argument, nullptr, 'q'},    {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},  {nullptr, 0, nullptr, 0},
    };
    options parsed;
    // Messages are ours, named after the program rather than argv[0].
    opterr = 0;
    // 0 rather than 1 makes glibc start afresh, also on a second call.
    optind = 0;
    int c = 0;
    int scanned = 1; // where glibc starts once optind is 0
    while ((c = getopt_long(argc, argv, "icqhV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'i':
        case 'c': {
            const run_mode wanted = c == 'i' ? run_mode::in_place : run_mode::check;
            if (parsed.mode != run_mode::print && parsed.mode != wanted)
                parsed.error = "--in-place and --check cannot be combined";
            parsed.mode = wanted;
            break;
        }
        case 'q':
            parsed.quiet = true;
            break;
        case 'h':
            parsed.help = true;
            break;
        case 'V':
            parsed.version = true;
            break;
        default:
            if (parsed.error.empty()) {
                // A long option is always consumed whole; a short one may
                // stand inside a group (-xq) that is not. getopt_long leaves
                // optopt 0 for an unknown long option and sets it to the
                // option for a known one given a value.
                const std::string last = optind > scanned ? argv[optind - 1] : "";
                const std::string name = last.substr(0, last.find('='));
                if (last.rfind("--", 0) != 0)
                    parsed.error = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
                else if (optopt != 0)
                    parsed.error = "option '" + name + "' takes no value";
                else
                    parsed.error = "unknown option '" + name + "'";
            }
            break;
        }
        scanned = optind;
    }
    for (int i = optind; i < argc; ++i)
        parsed.files.emplace_back(argv[i]);
    return parsed;
}

void print_usage_line(std::ostream& out) {
    out << "usage: " << program_name << " [-q] [FILE]\n"
        << "       " << program_name << " -c [-q] [FILE]...\n"
        << "       " << program_name << " -i [-q] FILE...\n";
}

void print_help(std::ostream& out) {
    print_usage_line(out);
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
           "  -q, --quiet     no warnings (errors are still reported)\n"
           "  -h, --help      show this help and exit\n"
           "  -V, --version   show the version and exit\n"
           "\n"
           "Exit status: 0 done (with --check: nothing would change); 1 an error (with\n"
           "--check: a FILE would be renumbered); 2 a usage error (with --check: also an\n"
           "error).\n";
}

void print_version(std::ostream& out) {
    out << program_name << ' ' << RENUMBER_VERSION << '\n';
}
