#include "options.hpp"

#include <getopt.h>

#include <iterator>
#include <ostream>

#include "report.hpp"

#ifndef RENUMBER_VERSION
#error "RENUMBER_VERSION comes from the build"
#endif

namespace {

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

// The first usage error is the one said.
void fail(options& parsed, const std::string& why) {
    if (parsed.error.empty())
        parsed.error = why;
}

void set_mode(options& parsed, run_mode wanted) {
    if (parsed.mode != run_mode::print && parsed.mode != wanted)
        fail(parsed, "--" + mode_name(parsed.mode) + " and --" + mode_name(wanted) + " cannot be combined");
    parsed.mode = wanted;
}

// Every option: its names, whether it takes a value, and what it does to
// the options parsed so far.
struct option_row {
    const char* name;
    char letter; // 0: no short form
    bool takes_value;
    void (*apply)(options& parsed, const std::string& value);
};

const option_row rows[] = {
    {"in-place", 'i', false, [](options& o, const std::string&) { set_mode(o, run_mode::in_place); }},
    {"check", 'c', false, [](options& o, const std::string&) { set_mode(o, run_mode::check); }},
    {"diff", 'd', false, [](options& o, const std::string&) { set_mode(o, run_mode::diff); }},
    {"quiet", 'q', false, [](options& o, const std::string&) { o.quiet = true; }},
    {"strict", 0, false, [](options& o, const std::string&) { o.strict = true; }},
    {"stdin-filename", 0, true,
     [](options& o, const std::string& v) {
         o.stdin_name = v;
         if (v.empty())
             fail(o, "--stdin-filename needs a name");
     }},
    {"definitions", 0, true,
     [](options& o, const std::string& v) {
         if (v == "line-start")
             o.rules.line_start_definitions = true;
         else if (v != "any")
             fail(o, "--definitions takes 'any' or 'line-start', not '" + v + "'");
     }},
    {"order", 0, true,
     [](options& o, const std::string& v) {
         if (v == "cited")
             o.rules.cited_order = true;
         else if (v != "defined")
             fail(o, "--order takes 'defined' or 'cited', not '" + v + "'");
     }},
    {"syntax", 0, true,
     [](options& o, const std::string& v) {
         if (v == "markdown")
             o.rules.syntax = numbering_rules::syntax_type::markdown;
         else if (v == "plain")
             o.rules.syntax = numbering_rules::syntax_type::plain;
         else
             fail(o, "--syntax takes 'plain' or 'markdown', not '" + v + "'");
     }},
    {"marker", 0, true,
     [](options& o, const std::string& v) {
         o.rules.marker = v;
         // The chunk that ends the marker holds at most 511 bytes of it.
         if (v.empty() || v.size() > 511)
             fail(o, "--marker takes a text of 1 to 511 bytes");
     }},
    {"help", 'h', false, [](options& o, const std::string&) { o.help = true; }},
    {"version", 'V', false, [](options& o, const std::string&) { o.version = true; }},
};

// The usage error for what getopt_long did not take: `c` is '?' or ':'.
// A long option is always consumed whole; a short one may stand inside a
// group (-xq) that is not. getopt_long leaves optopt 0 for an unknown long
// option and sets it to the option for a known one given a value.
std::string not_taken(int c, const std::string& last) {
    const std::string name = last.substr(0, last.find('='));
    if (last.rfind("--", 0) != 0)
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    if (optopt != 0 && c == ':')
        return "option '" + name + "' needs a value";
    if (optopt != 0)
        return "option '" + name + "' takes no value";
    return "unknown option '" + name + "'";
}

} // namespace

std::vector<option_name> known_options() {
    std::vector<option_name> names;
    for (const auto& r : rows)
        names.push_back({r.name, r.letter});
    return names;
}

options parse_options(int argc, char** argv) {
    // getopt_long's tables, from the rows: a long option's value is its row
    // number from 256, a short one's its letter.
    std::vector<option> long_options;
    std::string short_options = ":"; // a missing value is ':' rather than '?'
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        long_options.push_back({rows[i].name, rows[i].takes_value ? required_argument : no_argument, nullptr,
                                256 + static_cast<int>(i)});
        if (rows[i].letter != 0)
            short_options += std::string(1, rows[i].letter) + (rows[i].takes_value ? ":" : "");
    }
    long_options.push_back({nullptr, 0, nullptr, 0});
    options parsed;
    // Messages are ours, named after the program rather than argv[0].
    opterr = 0;
    // 0 rather than 1 makes glibc start afresh, also on a second call.
    optind = 0;
    int c = 0;
    int scanned = 1; // where glibc starts once optind is 0
    while ((c = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) != -1) {
        const option_row* row = nullptr;
        for (const auto& r : rows)
            if (c == 256 + (&r - rows) || (r.letter != 0 && c == r.letter))
                row = &r;
        if (row != nullptr)
            row->apply(parsed, optarg != nullptr ? optarg : "");
        else
            fail(parsed, not_taken(c, optind > scanned ? argv[optind - 1] : ""));
        scanned = optind;
    }
    for (int i = optind; i < argc; ++i)
        parsed.files.emplace_back(argv[i]);
    if (parsed.rules.syntax == numbering_rules::syntax_type::markdown) {
        // Markdown has neither a footnote section nor a marker.
        if (parsed.rules.marker != numbering_rules().marker || parsed.rules.line_start_definitions)
            fail(parsed, "--marker and --definitions do not apply to --syntax=markdown");
    }
    return parsed;
}

void print_usage_line(std::ostream& out) {
    out << "usage: " << program_name << " [OPTION]... [FILE]\n"
        << "       " << program_name << " (-c | -d) [OPTION]... [FILE]...\n"
        << "       " << program_name << " -i [OPTION]... FILE...\n";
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
           "  -d, --diff      write a unified diff from each FILE to what -i would make\n"
           "                  of it; exit 1 if there is any\n"
           "      --order=cited  number the notes in the order the text first cites\n"
           "                  them, and move the definitions to match (default:\n"
           "                  --order=defined, the order the definitions stand in)\n"
           "      --definitions=line-start  only a reference that begins a line in the\n"
           "                  footnote section is a definition; others are citations\n"
           "                  (default: any; implied by --order=cited; a one-line\n"
           "                  section such as \"@footnotes: [1] a [2] b\" needs the default)\n"
           "      --syntax=markdown  read Markdown footnotes: citations [^LABEL] and\n"
           "                  definitions \"[^LABEL]:\", as GitHub Flavored Markdown does;\n"
           "                  notes with labels of digits are renumbered in the order\n"
           "                  a reader first meets them (default: --syntax=plain)\n"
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
