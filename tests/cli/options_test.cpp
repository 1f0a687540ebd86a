// The command line as parsed: arguments in, options or a usage error out.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.hpp"

namespace {

// Runs lists of arguments through parse_options and compares each outcome as one line of text.
// parsed builds the argv a real main would get, with the program name first and a null pointer
// after the last argument, which argc does not count; summary then flattens the resulting options
// into words. The pointers in argv lead into args, which is gone once parsed returns, so the
// options handed back must not refer to them. Further tests parse twice in one process and hold
// the help text against the list from known_options.
options parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "renumber-footnotes");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(args.size()), argv.data());
}

// What a parse comes to, in one comparable line.
std::string summary(const options& o) {
    // An error hides everything else, so a row that expects one says nothing about the mode, rules
    // or files parsed beside it.
    if (!o.error.empty())
        return "error: " + o.error;
    // Words come in the fixed order of the tests below, not in that of the arguments: --strict
    // --quiet gives "print quiet strict". A mode other than the three named here reads as "print".
    std::string s = o.mode == run_mode::in_place ? "in-place"
                    : o.mode == run_mode::check  ? "check"
                    : o.mode == run_mode::diff   ? "diff"
                                                 : "print";
    if (o.quiet)
        s += " quiet";
    if (o.strict)
        s += " strict";
    if (o.rules.cited_order)
        s += " cited";
    if (o.rules.line_start_definitions)
        s += " line-start";
    if (o.rules.keep_undefined)
        s += " keep-undefined";
    if (o.rules.renumber_groups)
        s += " renumber-groups";
    // Only a departure from the default is written, so a marker set to "@footnotes:" by hand looks
    // the same as none given.
    if (o.rules.marker != "@footnotes:")
        s += " marker=" + o.rules.marker;
    if (o.rules.syntax == numbering_rules::syntax_type::markdown)
        s += " markdown";
    if (o.stdin_name != "-")
        s += " stdin=" + o.stdin_name;
    if (o.help)
        s += " help";
    if (o.version)
        s += " version";
    // The angle brackets keep file names apart from values that hold spaces: "marker=## Notes
    // <doc.md>" is one marker and one file.
    for (const auto& f : o.files)
        s += " <" + f + ">";
    return s;
}

} // namespace

// Long and short forms, values joined or apart, the last of an option given
// twice, options after the files, "--", abbreviations, and each kind of
// usage error with the first one said.
TEST(Options, Parsing) {
    const struct {
        std::vector<std::string> args;
        // Defaults leave no word, so --order=cited followed by --order=defined must come back to a
        // bare "print". An abbreviation counts when a single option fits: --ord is enough for
        // --order, while --s fits four and the error lists them all. The marker of 512 bytes is
        // one past the limit, and -d -i -c names just the first pair that clashes.
        std::string expected;
    } cases[] = {
        {{}, "print"},
        {{"doc.txt"}, "print <doc.txt>"},
        {{"-i", "a", "b"}, "in-place <a> <b>"},
        {{"a", "--check", "b"}, "check <a> <b>"},
        {{"-d", "-q"}, "diff quiet"},
        {{"-qc"}, "check quiet"},
        {{"-i", "-i", "a"}, "in-place <a>"},
        {{"--strict", "--quiet"}, "print quiet strict"},
        {{"--order=cited"}, "print cited"},
        {{"--order=cited", "--order=defined"}, "print"},
        {{"--definitions=line-start", "--definitions=any"}, "print"},
        {{"--marker=a", "--marker=b"}, "print marker=b"},
        {{"--keep-undefined", "--renumber-groups"}, "print keep-undefined renumber-groups"},
        {{"--order", "cited"}, "print cited"},
        {{"--definitions=line-start"}, "print line-start"},
        {{"--marker", "## Notes", "doc.md"}, "print marker=## Notes <doc.md>"},
        {{"--marker=@notes:"}, "print marker=@notes:"},
        {{"--stdin-filename=ch 1.txt"}, "print stdin=ch 1.txt"},
        {{"--syntax=markdown", "-c"}, "check markdown"},
        {{"--syntax", "markdown", "--syntax=plain"}, "print"},
        {{"--syntax=markdown", "--order=cited"}, "print cited markdown"},
        {{"--syntax=rst"}, "error: --syntax takes 'plain' or 'markdown', not 'rst'"},
        {{"--syntax=markdown", "--marker=## Notes"},
         "error: --marker and --definitions do not apply to --syntax=markdown"},
        {{"--definitions=line-start", "--syntax=markdown"},
         "error: --marker and --definitions do not apply to --syntax=markdown"},
        {{"--syntax=markdown", "--keep-undefined"},
         "error: --keep-undefined and --renumber-groups do not apply to --syntax=markdown"},
        {{"--renumber-groups", "--syntax=markdown"},
         "error: --keep-undefined and --renumber-groups do not apply to --syntax=markdown"},
        {{"--ord=cited", "--stri"}, "print strict cited"},
        {{"--order=defined", "--order", "cited"}, "print cited"},
        {{"--marker=@a:", "--marker", "## Notes"}, "print marker=## Notes"},
        {{"--stdin-filename=a", "--stdin-filename=b"}, "print stdin=b"},
        {{"--s"},
         "error: option '--s' is ambiguous; possibilities: '--strict' '--stdin-filename' '--syntax' "
         "'--show-config'"},
        {{"--d=x"}, "error: option '--d' is ambiguous; possibilities: '--diff' '--definitions'"},
        {{"--", "-i"}, "print <-i>"},
        {{"-h"}, "print help"},
        {{"--version"}, "print version"},
        {{"-i", "-c"}, "error: --in-place and --check cannot be combined"},
        {{"-d", "-i", "-c"}, "error: --diff and --in-place cannot be combined"},
        {{"-x"}, "error: unknown option '-x'"},
        {{"-qx"}, "error: unknown option '-x'"},
        {{"--bogus"}, "error: unknown option '--bogus'"},
        {{"--bogus=1"}, "error: unknown option '--bogus'"},
        {{"--help=yes"}, "error: option '--help' takes no value"},
        {{"--marker"}, "error: option '--marker' needs a value"},
        {{"--marker="}, "error: --marker takes a text of 1 to 511 bytes"},
        {{"--marker=" + std::string(512, 'm')}, "error: --marker takes a text of 1 to 511 bytes"},
        {{"--order=random"}, "error: --order takes 'defined' or 'cited', not 'random'"},
        {{"--definitions=some"}, "error: --definitions takes 'any' or 'line-start', not 'some'"},
        {{"--stdin-filename="}, "error: --stdin-filename needs a name"},
        {{"--bogus", "-x"}, "error: unknown option '--bogus'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(summary(parsed(c.args)), c.expected);
    }
}

// A second parse in the same process starts afresh.
TEST(Options, ParsedTwice) {
    // This parse sets a mode and a file; if either outlived it, the next line would read
    // "in-place" or list <a> as well.
    EXPECT_EQ(summary(parsed({"-i", "a"})), "in-place <a>");
    EXPECT_EQ(summary(parsed({"b"})), "print <b>");
}

// --help names every option the command line takes, by its long name and
// its letter: a new option cannot be left out of it.
TEST(Options, HelpNamesEveryOption) {
    std::ostringstream help;
    print_help(help);
    const auto names = known_options();
    // The loop checks only what the list holds, so an empty list would pass it unnoticed without
    // this floor.
    EXPECT_GE(names.size(), 11u);
    for (const auto& o : names) {
        SCOPED_TRACE(o.name);
        EXPECT_NE(help.str().find("--" + o.name), std::string::npos);
        // A letter of 0 marks an option with a long name only; for the others the help must show
        // both forms joined, as in "-q, --quiet".
        if (o.letter != 0) {
            EXPECT_NE(help.str().find(std::string("-") + o.letter + ", --" + o.name), std::string::npos);
        }
    }
}
