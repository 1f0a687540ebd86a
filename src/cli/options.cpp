/*
 * Reads the command line into an options value, driven by one table, `rows`, that pairs an
 * option's names with the function that stores its value. parse_options builds getopt_long's
 * tables from it, applies the options in the order they come, then checks combinations that only
 * the whole line can show. Values from a settings file enter by name through apply_setting and the
 * same functions. A usage error is neither thrown nor printed: it is left in the options' `error`,
 * which a caller has to look at. Parsing works through getopt's global variables, so two calls
 * must not overlap.
 */
#include "options.hpp"

#include <getopt.h>

#include <cstdint>
#include <iterator>
#include <ostream>

#include "report.hpp"

#ifndef RENUMBER_VERSION
#error "RENUMBER_VERSION comes from the build"
#endif

namespace {

// The names are those of the options in `rows`, so that set_mode can put "--" before them in its
// message; a mode renamed there must be renamed here.
std::string mode_name(run_mode mode) {
    switch (mode) {
    case run_mode::in_place:
        return "in-place";
    case run_mode::check:
        return "check";
    case run_mode::diff:
        return "diff";
    case run_mode::filter:
        return "filter";
    case run_mode::language_server:
        return "lsp";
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

// No option sets print, so it stands for "no mode given yet". Repeating a mode is allowed: -i -i
// passes, while -i -c fails with "--in-place and --check cannot be combined". The mode is
// overwritten even then, so it means nothing once `error` is set.
void set_mode(options& parsed, run_mode wanted) {
    if (parsed.mode != run_mode::print && parsed.mode != wanted)
        fail(parsed, "--" + mode_name(parsed.mode) + " and --" + mode_name(wanted) + " cannot be combined");
    parsed.mode = wanted;
}

// The empty value of a command-line flag has to count as true, hence the test against "false"
// alone. Any other word turns the flag on too, so callers should hand over just the values named
// at option_row.
bool flag(const std::string& value) {
    return value != "false";
}

// Every option: its names, what value it takes, whether a settings file
// may give it too, and what it does to the options parsed so far. A flag's
// value is empty on the command line, and "true" or "false" in a settings
// file.
struct option_row {
    // The functions are plain pointers, so a lambda in the table must not capture anything; what
    // it needs comes through its parameters. A bad value is reported with fail(). `current` stays
    // null for options that belong to the command line alone, and setting_value tests for that.
    const char* name;
    char letter; // 0: no short form
    setting_kind value;
    bool in_settings;
    void (*apply)(options& parsed, const std::string& value);
    // Of one a settings file may give: its value, as the file would write it.
    std::string (*current)(const options& parsed) = nullptr;
};

// Spelled so that flag() reads it back to the same value.
std::string yes(bool b) {
    return b ? "true" : "false";
}

// Short names to keep the table narrow; `none` is an option that takes no value on the command
// line.
constexpr setting_kind none = setting_kind::flag;
constexpr setting_kind text = setting_kind::text;
constexpr setting_kind number = setting_kind::number;

// A row's position is its identity while parsing: getopt_long returns 256 plus it, so `check`, the
// second row, is 257. Rows can be moved or added freely, since the numbers are made afresh at each
// parse, but the order also shows in the lists of known names and in the message about an
// ambiguous option. Names and letters must be unique; of two rows sharing one, the loop in
// parse_options would apply the later and row_named would find the earlier.
const option_row rows[] = {
    {"in-place", 'i', none, false, [](options& o, const std::string&) { set_mode(o, run_mode::in_place); }},
    {"check", 'c', none, false, [](options& o, const std::string&) { set_mode(o, run_mode::check); }},
    {"diff", 'd', none, false, [](options& o, const std::string&) { set_mode(o, run_mode::diff); }},
    {"filter", 0, none, false, [](options& o, const std::string&) { set_mode(o, run_mode::filter); }},
    {"lsp", 0, none, false, [](options& o, const std::string&) { set_mode(o, run_mode::language_server); }},
    {"quiet", 'q', none, true, [](options& o, const std::string& v) { o.quiet = flag(v); },
     [](const options& o) { return yes(o.quiet); }},
    {"strict", 0, none, true, [](options& o, const std::string& v) { o.strict = flag(v); },
     [](const options& o) { return yes(o.strict); }},
    {"stdin-filename", 0, text, false,
     [](options& o, const std::string& v) {
         o.stdin_name = v;
         if (v.empty())
             fail(o, "--stdin-filename needs a name");
     }},
    {"definitions", 0, text, true,
     [](options& o, const std::string& v) {
         // Both words assign the flag, so the last one given wins: line-start followed by any
         // leaves it false. With a wrong word the rule stays as it was.
         if (v == "line-start" || v == "any")
             o.rules.line_start_definitions = v == "line-start";
         else
             fail(o, "--definitions takes 'any' or 'line-start', not '" + v + "'");
     },
     [](const options& o) { return std::string(o.rules.line_start_definitions ? "line-start" : "any"); }},
    {"order", 0, text, true,
     [](options& o, const std::string& v) {
         if (v == "cited" || v == "defined")
             o.rules.cited_order = v == "cited";
         else
             fail(o, "--order takes 'defined' or 'cited', not '" + v + "'");
     },
     [](const options& o) { return std::string(o.rules.cited_order ? "cited" : "defined"); }},
    {"syntax", 0, text, true,
     [](options& o, const std::string& v) {
         // The two branches assign outright rather than just switching Markdown on, so that
         // --syntax=plain can undo a markdown applied earlier.
         if (v == "markdown")
             o.rules.syntax = numbering_rules::syntax_type::markdown;
         else if (v == "plain")
             o.rules.syntax = numbering_rules::syntax_type::plain;
         else
             fail(o, "--syntax takes 'plain' or 'markdown', not '" + v + "'");
     },
     [](const options& o) {
         return std::string(o.rules.syntax == numbering_rules::syntax_type::markdown ? "markdown" : "plain");
     }},
    {"marker", 0, text, true,
     [](options& o, const std::string& v) {
         // Stored before it is checked, so a refused marker is still in the rules; `error` is what
         // tells. The limit counts bytes, not characters: a letter of two bytes in UTF-8 uses up
         // two of the 511.
         o.rules.marker = v;
         // The chunk that ends the marker holds at most 511 bytes of it.
         if (v.empty() || v.size() > 511)
             fail(o, "--marker takes a text of 1 to 511 bytes");
     },
     [](const options& o) { return o.rules.marker; }},
    {"keep-undefined", 0, none, true,
     [](options& o, const std::string& v) { o.rules.keep_undefined = flag(v); },
     [](const options& o) { return yes(o.rules.keep_undefined); }},
    {"renumber-groups", 0, none, true,
     [](options& o, const std::string& v) { o.rules.renumber_groups = flag(v); },
     [](const options& o) { return yes(o.rules.renumber_groups); }},
    {"first", 0, number, true,
     [](options& o, const std::string& v) {
         // At most ten digits are let in, so `n` reaches 9999999999 at most and cannot overflow 64
         // bits before it is compared with UINT32_MAX. Thus 4294967295 passes, 4294967296 is
         // refused, and so are 0, an empty value and "+5". Leading zeros count towards the ten:
         // "007" is 7.
         std::uint64_t n = 0;
         bool digits = !v.empty() && v.size() <= 10;
         for (const char d : v) {
             digits = digits && d >= '0' && d <= '9';
             // Once a byte is not a digit, `digits` stays false and `n` stops growing; "12x4"
             // leaves 12, which the test below then ignores.
             n = digits ? n * 10 + static_cast<std::uint64_t>(d - '0') : n;
         }
         if (digits && n >= 1 && n <= UINT32_MAX)
             o.rules.first = static_cast<std::uint32_t>(n);
         else
             fail(o, "--first takes a number from 1 to 4294967295, not '" + v + "'");
     },
     [](const options& o) { return std::to_string(o.rules.first); }},
    // A setting of the run, not of a document: the command line's alone.
    {"jobs", 'j', number, false,
     [](options& o, const std::string& v) {
         // The same reading as for --first, with two digits at most: `n` cannot pass 99, "08" is
         // 8, and "65" is refused by the range rather than by its length.
         unsigned n = 0;
         bool digits = !v.empty() && v.size() <= 2;
         for (const char d : v) {
             digits = digits && d >= '0' && d <= '9';
             n = digits ? n * 10 + static_cast<unsigned>(d - '0') : n;
         }
         if (digits && n >= 1 && n <= 64)
             o.jobs = n;
         else
             fail(o, "--jobs takes a number from 1 to 64, not '" + v + "'");
     }},
    // On the command line the FILEs are one book too; in a settings file
    // only the chapters of each file go on from one another.
    {"continue", 0, none, true,
     [](options& o, const std::string& v) { o.rules.continue_numbering = flag(v); },
     [](const options& o) { return yes(o.rules.continue_numbering); }},
    {"chapter", 0, text, true,
     [](options& o, const std::string& v) {
         // An empty text in the rules means that there are no chapters, which parse_options relies
         // on in its Markdown check. Giving one explicitly is therefore an error instead of a way
         // to say "none".
         o.rules.chapter = v;
         if (v.empty())
             fail(o, "--chapter needs the text that begins a chapter's first line");
     },
     [](const options& o) { return o.rules.chapter; }},
    {"config", 0, text, false,
     [](options& o, const std::string& v) {
         o.config = v;
         if (v.empty())
             fail(o, "--config needs a file");
     }},
    {"no-config", 0, none, false, [](options& o, const std::string&) { o.no_config = true; }},
    {"show-config", 0, none, false, [](options& o, const std::string&) { o.show_config = true; }},
    {"help", 'h', none, false, [](options& o, const std::string&) { o.help = true; }},
    {"version", 'V', none, false, [](options& o, const std::string&) { o.version = true; }},
};

// Takes the full long name only; abbreviations are getopt_long's affair and do not work for
// settings. The pointer is into the static table, so it stays valid, and it is null for an unknown
// name.
const option_row* row_named(const std::string& name) {
    for (const auto& r : rows)
        if (name == r.name)
            return &r;
    return nullptr;
}

// The usage error for what getopt_long did not take: `c` is '?' or ':'.
// A long option is always consumed whole; a short one may stand inside a
// group (-xq) that is not. getopt_long leaves optopt 0 for an unknown long
// option and sets it to the option for a known one given a value.
std::string not_taken(int c, const std::string& last) {
    // Cuts off a value: "--quiet=yes" becomes "--quiet". Without a '=', find gives npos and substr
    // keeps the whole word.
    const std::string name = last.substr(0, last.find('='));
    if (last.rfind("--", 0) != 0)
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    if (optopt != 0 && c == ':')
        return "option '" + name + "' needs a value";
    if (optopt != 0)
        return "option '" + name + "' takes no value";
    // getopt_long takes any unique abbreviation; one that several options
    // begin with is not unknown, and the writer is told which they are.
    std::string possibilities;
    // Counts the rows that begin with what was typed after the dashes. "--con" fits continue and
    // config, so both are listed; "--xyz" fits none and is unknown. The substr(2) cannot throw,
    // because the test above let through only words that begin with "--".
    int matches = 0;
    for (const auto& r : rows)
        if (std::string(r.name).rfind(name.substr(2), 0) == 0) {
            possibilities += std::string(" '--") + r.name + "'";
            ++matches;
        }
    if (matches > 1)
        return "option '" + name + "' is ambiguous; possibilities:" + possibilities;
    return "unknown option '" + name + "'";
}

} // namespace

// A letter of 0 is passed on as it is, so whoever reads the list must take it as "no short form".
std::vector<option_name> known_options() {
    std::vector<option_name> names;
    for (const auto& r : rows)
        names.push_back({r.name, r.letter});
    return names;
}

std::vector<setting_name> known_settings() {
    std::vector<setting_name> names;
    for (const auto& r : rows)
        if (r.in_settings)
            names.push_back({r.name, r.value});
    return names;
}

// The empty string answers for an unknown name and for an option with no `current`, but it is also
// the value of a setting such as `chapter` when none is set; the caller cannot tell these apart
// from the result.
std::string setting_value(const options& opts, const std::string& name) {
    const option_row* row = row_named(name);
    return row != nullptr && row->current != nullptr ? row->current(opts) : std::string();
}

// Returns what is wrong with the value, or an empty string when it was taken. A command-line
// option that a settings file may not give is reported as unknown, just like a misspelt name.
std::string apply_setting(options& opts, const std::string& name, const std::string& value) {
    const option_row* row = row_named(name);
    if (row == nullptr || !row->in_settings)
        return "unknown setting '" + name + "'";
    // fail() keeps the first error, so one already present would hide what this setting has to
    // say. It is set aside, the setting is applied to a clean slate, and the old error is put
    // back. With an earlier error in `opts`, first = "0" still returns its own message, and
    // `opts.error` ends as it began.
    const std::string before = opts.error;
    opts.error.clear();
    row->apply(opts, value);
    std::string why = opts.error;
    opts.error = before;
    return why;
}

// On a usage error parsing goes on to the end, and what is returned holds the options and files
// read all the same; test `error` before using them.
options parse_options(int argc, char** argv) {
    // getopt_long's tables, from the rows: a long option's value is its row
    // number from 256, a short one's its letter.
    std::vector<option> long_options;
    std::string short_options = ":"; // a missing value is ':' rather than '?'
    // For the table above, the short options come out as ":icdqj:hV", the colon after j saying
    // that it takes a value. The numbers for long options start at 256 to stay clear of the
    // letters and of '?' and ':', which getopt_long returns through the same int.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const bool takes_value = rows[i].value != setting_kind::flag;
        long_options.push_back({rows[i].name, takes_value ? required_argument : no_argument, nullptr,
                                256 + static_cast<int>(i)});
        if (rows[i].letter != 0)
            short_options += std::string(1, rows[i].letter) + (takes_value ? ":" : "");
    }
    // The row of zeros ends the table; getopt_long gets no length and would read past the vector
    // without it.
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
        // `&r - rows` is the row's position, which undoes the numbering above. Long and short
        // forms thus meet in one row and are handled alike from here on. The error returns '?' and
        // ':' match no row and leave `row` null.
        for (const auto& r : rows)
            if (c == 256 + (&r - rows) || (r.letter != 0 && c == r.letter))
                row = &r;
        if (row != nullptr) {
            // optarg is null for an option without a value, and a std::string must not be built
            // from a null pointer.
            const std::string value = optarg != nullptr ? optarg : "";
            row->apply(parsed, value);
            // Recorded under the long name, whichever form was typed: -q becomes "quiet" with an
            // empty value. It is recorded even if the value was refused.
            if (row->in_settings)
                parsed.given.push_back({row->name, value});
            // A value given as the next word, which may have been meant as
            // a FILE.
            if (row->value != setting_kind::flag && optarg == argv[optind - 1])
                parsed.separate_values.push_back({row->name, optarg});
            // Set here rather than in the row's function, because that one also runs for a
            // settings file, where the option must not join the FILEs into one book.
            if (std::string(row->name) == "continue")
                parsed.continue_files = true;
        } else
            fail(parsed, not_taken(c, optind > scanned ? argv[optind - 1] : ""));
        // Lets the next round see whether a whole word was used up. In -xq the unknown x leaves
        // optind standing at the same word, so not_taken gets an empty string and names the letter
        // from optopt. After an unknown long option optind has moved on, and the word before it is
        // the culprit.
        scanned = optind;
    }
    // glibc moves the words that are not options behind the others as it scans, so FILEs written
    // before or between options are found here too, in their order, as are those after "--". With
    // POSIXLY_CORRECT set, scanning stops at the first FILE and the rest are taken as FILEs.
    for (int i = optind; i < argc; ++i)
        parsed.files.emplace_back(argv[i]);
    // Checked after the loop because options may come in either order: --marker=X
    // --syntax=markdown has to fail like its reverse. The tests look at values, not at what was
    // typed, so naming the default marker or --definitions=any beside Markdown passes. fail()
    // keeps an earlier error, so these messages appear only when the options themselves were in
    // order.
    if (parsed.rules.syntax == numbering_rules::syntax_type::markdown) {
        // Markdown has neither a footnote section nor a marker, and its
        // labels are the whole file's: a chapter cannot number its own.
        if (parsed.rules.marker != numbering_rules().marker || parsed.rules.line_start_definitions)
            fail(parsed, "--marker and --definitions do not apply to --syntax=markdown");
        // Its undefined citations are already kept as written, and it has
        // no grouped citations.
        if (parsed.rules.keep_undefined || parsed.rules.renumber_groups)
            fail(parsed, "--keep-undefined and --renumber-groups do not apply to --syntax=markdown");
        if (!parsed.rules.chapter.empty())
            fail(parsed, "--chapter does not apply to --syntax=markdown: a Markdown file's labels are the "
                         "whole file's (number chapter files on from one another with --continue)");
    }
    return parsed;
}

// Ends with a newline, which print_help counts on when it adds the blank line after it.
void print_usage_line(std::ostream& out) {
    out << "usage: " << program_name << " [OPTION]... [FILE]\n"
        << "       " << program_name << " (-c | -d) [OPTION]... [FILE]...\n"
        << "       " << program_name << " -i [OPTION]... FILE...\n"
        << "       " << program_name << " --lsp [OPTION]...\n";
}

// This text is not made from `rows`: a new option needs its lines here as well, and limits and
// defaults repeated here, such as the 511 bytes of a marker, have to be changed together with the
// table.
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
           "                  untouched, and one whose renumbering would lose a note's\n"
           "                  text or change what a citation points at is refused\n"
           "  -c, --check     write nothing; exit 1 if -i would rewrite or refuse a FILE\n"
           "  -d, --diff      write a unified diff from each FILE to what -i would make\n"
           "                  of it; exit 1 if there is any\n"
           "      --filter    write to standard output by the rules of -i: a document\n"
           "                  that -i would refuse is not written at all (exit 1), one\n"
           "                  it would leave as it is is written unchanged; for editors\n"
           "                  that filter a buffer through the program\n"
           "      --lsp       serve as a language server on standard input and output\n"
           "                  (diagnostics, formatting, go to definition, ...); the other\n"
           "                  options given are the defaults of every document\n"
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
           "      --keep-undefined  leave a reference to a number that no note defines as\n"
           "                  written, instead of [0] (a year, [1932], in a note)\n"
           "      --renumber-groups  renumber the numbers in [1,2] and [3-5] as citations\n"
           "      --first=N   the first note takes the number N (default 1)\n"
           "      --continue  the FILEs are the chapters of one book, in the order given:\n"
           "                  each keeps its notes, and the numbers go on from one file\n"
           "                  to the next (also from one --chapter to the next)\n"
           "      --chapter=TEXT  a line that begins with TEXT starts a chapter with\n"
           "                  notes of its own, numbered from 1 (or on, with --continue)\n"
           "      --config=FILE  the settings file, instead of the .renumber-footnotes.toml\n"
           "                  found in the FILE's directory or the nearest above it\n"
           "      --no-config  read no settings file\n"
           "      --show-config  print the settings in force for each FILE, and where\n"
           "                  each comes from, and exit\n"
           "      --strict    every warning is an error: nothing is written, -i leaves\n"
           "                  the file as it is, and the exit status is 1\n"
           "  -j, --jobs=N    with several FILEs, -i, -c and -d work on N at once\n"
           "                  (default: the cores the program may use, at most 8);\n"
           "                  messages and diffs come in the order of the FILEs all\n"
           "                  the same; one large FILE is read by N threads where\n"
           "                  that gives what one gives\n"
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

// The version is a macro that the build must define; the check at the top stops compilation
// without it.
void print_version(std::ostream& out) {
    out << program_name << ' ' << RENUMBER_VERSION << '\n';
}
