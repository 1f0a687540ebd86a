// What the program says about a document, as a process: every kind of
// warning with its exact text and place, the same under --strict as errors
// that stop the run, --stdin-filename, the diff applied by the real patch,
// and the messages read by the real Vim.
#include "process.hpp"

using namespace process_test;

namespace {

// Adds nothing to Process; the derived type only gives the tests below a suite name of their own,
// while their setup and helpers are inherited or come from process_test.
class Diagnostics : public Process {};

// Spelled once because several rows of the table join it into their expected text. It has to stay
// defined above that table: objects at namespace scope in one file are initialized in the order
// they stand, and the table's strings are built from this one at start-up.
const std::string marker_note = "\"@footnotes:\" marker";

// One row serves two tests. EveryKindOfWarning compares the warnings as they stand, and
// StrictMakesWarningsErrors derives the --strict text from them through as_errors, so a change of
// wording is made here once and reaches both. Both tests write the document as doc.txt, so the
// messages have to name that file.
struct diagnosed {
    const char* name;
    // They go before the file name and before whatever mode the test adds, such as -q, --strict or
    // -i. A row with an empty list runs with the defaults.
    std::vector<std::string> args; // the options it needs
    std::string doc;
    std::string warnings; // standard error, exactly, for doc.txt
};

// The shared tail of the messages about grouped references. It starts with its comma and carries
// no newline, so each message that uses it adds "\n" itself. Like marker_note it is needed when
// the table is initialized and so has to stand above it.
const std::string hint_groups = ", or renumber such groups with --renumber-groups";

// One document per kind of warning, each with a little of everything else
// right, so that the message stands alone.
const diagnosed kinds[] = {
    {"undefined footnote",
     {},
     "a[1] b[9]\n@footnotes:\n[1] one\n",
     "doc.txt:1:7: warning: footnote [9] has no definition after the " + marker_note +
         ": written as [0] (cited once)\n"},
    {"undefined footnote, kept",
     {"--keep-undefined"},
     "a[1] b[9]\n@footnotes:\n[1] one\n",
     "doc.txt:1:7: warning: footnote [9] has no definition after the " + marker_note +
         ": left as written (cited once)\n"},
    {"kept, and a note takes its number",
     {"--keep-undefined"},
     "a[2] b[5] c[6]\n@footnotes:\n[5] five\n[6] six\n",
     "doc.txt:1:2: warning: footnote [2] has no definition after the " + marker_note +
         ": left as written (cited once)\n"
         "doc.txt:1:2: warning: footnote [2] has no definition and is left as written, but note [6] is "
         "numbered 2: "
         "these citations point at that note; define [2] or write it without brackets\n"},
    {"a year inside a note",
     {},
     "a[1]\n@footnotes:\n[1] Huxley [1932].\n",
     "doc.txt:3:12: warning: reference [1932] in the footnote section does not begin a line and is cited "
     "nowhere before it: it took a number of its own (2) as a definition does, and lost its text; with "
     "--definitions=line-start --keep-undefined it stays as written\n"},
    {"cross-reference inside a note",
     {},
     "a[1] b[2]\n@footnotes:\n[1] one\n[2] two, as in [1]\n",
     "doc.txt:4:16: warning: reference [1] in the footnote section does not begin a line: it took a number "
     "of "
     "its own (3) as a definition does, and moved the notes after it; footnote [1] is defined at line 3, and "
     "--definitions=line-start reads this as a citation of it\n"},
    {"defined twice",
     {},
     "a[1] b[2]\n@footnotes:\n[1] one\n[2] two\n\t[1] uno\n",
     "doc.txt:5:2: warning: footnote [1] is defined 2 times, first at line 3: its citations point to this "
     "last definition, numbered 3\n"},
    {"never cited",
     {},
     "a[1]\n@footnotes:\n[1] one\n  [2] two\n",
     "doc.txt:4:3: warning: footnote [2] is defined but never cited outside the footnote section\n"},
    {"never cited, notes citing notes",
     {"--definitions=line-start"},
     "a[1]\n@footnotes:\n[1] one, see [3]\n  [2] two\n[3] three\n",
     "doc.txt:4:3: warning: footnote [2] is defined but never cited\n"},
    {"second marker",
     {},
     "a[1]\n\n@footnotes:\n[1] one @footnotes:\n",
     "doc.txt:4:9: warning: a second \"@footnotes:\" marker starts nothing: the footnote section began at "
     "line 3; where each chapter has notes of its own, number them with --chapter\n"},
    {"grouped references",
     {},
     "a[1,2] b[1, 2] c[3-5] d[3\xe2\x80\x93"
     "5] e[1][2][3]\n@footnotes:\n[1] one\n[2] two\n[3] three\n",
     "doc.txt:1:2: warning: \"[1,2]\" holds several numbers and is not renumbered; give each note brackets "
     "of "
     "its own" +
         hint_groups +
         "\n"
         "doc.txt:1:9: warning: \"[1, 2]\" holds several numbers and is not renumbered; give each note "
         "brackets "
         "of its own" +
         hint_groups +
         "\n"
         "doc.txt:1:17: warning: \"[3-5]\" holds several numbers and is not renumbered; give each note "
         "brackets "
         "of its own" +
         hint_groups +
         "\n"
         "doc.txt:1:24: warning: \"[3\xe2\x80\x93"
         "5]\" holds several numbers and is not renumbered; give each note brackets of its own" +
         hint_groups + "\n"},
    // Under cited order the last note's block moves, and with it text
    // that follows it after a blank line, which is most often no part of
    // the note; an indented paragraph is read as one.
    {"text after the notes, in cited order",
     {"--order=cited"},
     "See[2] and[1].\n@footnotes:\n[1] one\n[2] two\n\n    More of two.\n\nAppendix: the data.\n",
     "doc.txt:8:1: warning: \"Appendix: the data.\" after a blank line is read as part of the last note, at "
     "line 4, and "
     "moves with it among the notes; indent it if it belongs to the note, or put it before the "
     "\"@footnotes:\" marker\n"},
    // A bracket of numbers that is no list of notes cannot be renumbered;
    // it is an error with -i only where notes it may name change numbers.
    {"a bracket of numbers that is no list of notes",
     {},
     "A[1] B[2] see [2-1].\n@footnotes:\n[2] b\n[1] a\n",
     "doc.txt:1:15: warning: \"[2-1]\" is no list of notes (a range that runs backwards or spans more than "
     "1024 "
     "numbers, a 0, two ranges joined), and notes it may name are renumbered: it would then name others; "
     "write "
     "it as a list or a range of notes, or give each note brackets of its own\n"},
    // A group of numbers no note has is no citation; it is found only
    // where notes come to take its numbers.
    {"a group of numbers that notes come to take",
     {},
     "See [3-4] and[1] b[2] c[5][6].\n@footnotes:\n[1] a\n[2] b\n[5] c\n[6] d\n",
     "doc.txt:1:5: warning: \"[3-4]\" names no note, but renumbered notes take numbers it holds: it would "
     "then name them; write it without brackets, or mend its numbers\n"},
    {"a group that names other notes once renumbered",
     {},
     "a[2] b[1,3] c[1][3]\n@footnotes:\n[2] two\n[1] one\n[3] three\n",
     "doc.txt:1:7: warning: \"[1,3]\" is not renumbered and would then name other notes: with "
     "--renumber-groups it reads \"[2,3]\"\n"},
    {"a reference cut by the chunk limit",
     {},
     "a[1] [" + std::string(511, '0') + "\n@footnotes:\n[1] one\n",
     "doc.txt:1:6: warning: a bracket that starts like a reference runs past 512 bytes and is none: a "
     "reference holds at most 510 digits\n"},
    {"no marker",
     {},
     "a[1]\n[1] one\n",
     "renumber-footnotes: doc.txt: warning: no \"@footnotes:\" marker: every reference is written as [0]\n"},
    {"near miss",
     {},
     "a[1]\n@footnote:\n[1] one\n",
     "renumber-footnotes: doc.txt: warning: no \"@footnotes:\" marker: every reference is written as [0]\n"
     "doc.txt:2:1: warning: \"@footnote:\" is not the marker \"@footnotes:\"\n"},
    {"Markdown read as plain",
     {},
     "a[^1] b\n\n[^1]: one\n",
     "doc.txt:1:2: warning: \"[^1]\" looks like a Markdown footnote and there is no \"@footnotes:\" marker: "
     "for Markdown footnotes, use --syntax=markdown\n"},
    {"Markdown: undefined citation",
     {"--syntax=markdown"},
     "a[^1] b[^x] c[^x]\n\n[^1]: one\n",
     "doc.txt:1:8: warning: \"[^x]\" has no footnote definition: left as it is, a renderer shows it as "
     "text (cited 2 times)\n"},
    {"Markdown: label taken",
     {"--syntax=markdown"},
     "a[^5] b[^1]\n\n[^5]: five\n",
     "doc.txt:1:8: warning: \"[^1]\" has no footnote definition, and the note defined at line 3 is "
     "renumbered to its label: written as it is, it now cites that note; define it, or write it as "
     "\\[^1] to keep it as text\n"},
    {"Markdown: defined twice",
     {"--syntax=markdown"},
     "a[^1]\n\n[^1]: one\n[^1]: uno\n",
     "doc.txt:4:1: warning: footnote [^1] is defined 2 times, first at line 3: renderers use the first, "
     "which its citations may not mean; give each note a label of its own\n"},
    {"Markdown: cited nowhere",
     {"--syntax=markdown"},
     "a[^2]\n\n[^1]: one\n> [^2]: two\n",
     "doc.txt:3:1: warning: footnote [^1] is cited nowhere, and renderers leave it out; it is kept as note "
     "2, after the cited ones\n"},
    {"Markdown: a label over a line break",
     {"--syntax=markdown"},
     "a[^1] b[^1\n] c\n\n[^1]: one\n",
     "doc.txt:1:8: warning: \"[^1...\" runs over a line break, where a renderer reckons its label from its "
     "brackets' columns, not as written: join its lines to cite a note\n"},
    {"Markdown: a label over a line break whose note is renumbered",
     {"--syntax=markdown"},
     "a[^7] [^9] b[^2\n]\n\n[^2]: two\n[^7]: seven\n[^9]: nine\n",
     "doc.txt:1:13: warning: \"[^2...\" runs over a line break, where a renderer reckons its label from its "
     "brackets' columns, not as written, and the note its number names changes with the renumbering (defined "
     "at line 4): join its lines before "
     "renumbering\n"
     "doc.txt:4:1: warning: footnote [^2] is cited nowhere, and renderers leave it out; it is kept as note "
     "3, after the cited ones\n"},
    {"Markdown: a note renumbered to a link's label",
     {"--syntax=markdown"},
     "See[^3].\n\n[^3]: three\n\n[ ^1]: http://example.com/\n",
     "doc.txt:3:1: warning: footnote [^3] is renumbered to [^1], which a link reference definition defines "
     "as "
     "a link label: written so, its citations are links; give that link another label\n"},
    {"Markdown: no order holds, in cited order",
     {"--syntax=markdown", "--order=cited"},
     "x[^2]\n\n[^3]: n3 [^1]\n[^1]: n1 [^3] [^2]\n[^2]: n2 [^2]\n",
     "doc.txt:3:1: warning: the notes of this run of definitions are first cited by each other, so that no "
     "sorted order of them holds: they keep the order they stand in\n"},
};

// The first list is taken by value, so a row of a constant table can be passed and stays as it is
// for the next run. The order of the result is the order on the command line: first the given
// arguments, then the added ones, which usually end in the file name.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Warnings as errors: the same lines with "error:" and the program's own
// at the end.
std::string as_errors(const std::string& warnings, const std::string& last) {
    // The text is rebuilt line by line rather than by one replacement over the whole, because the
    // two forms of message change in different ways and one document can yield both: the "near
    // miss" row has a line from the program itself and then one with a place.
    std::string errors;
    std::size_t at = 0;
    while (at < warnings.size()) {
        // One past the newline, so that the piece cut out keeps its line end and the next round
        // starts on the next line. This relies on a newline at the end of the text: without one,
        // find gives npos, npos + 1 is 0, and the loop would begin again at the start.
        const std::size_t end = warnings.find('\n', at) + 1;
        std::string line = warnings.substr(at, end - at);
        // "FILE:L:C: warning: " becomes "FILE:L:C: error: ", and the
        // program's "warning: " goes.
        const bool placed = line.rfind("renumber-footnotes: ", 0) != 0;
        // The searched text is 11 characters long, the length replaced below. "doc.txt:1:7:
        // warning: footnote" turns into "doc.txt:1:7: error: footnote", while "renumber-footnotes:
        // doc.txt: warning: no" turns into "renumber-footnotes: doc.txt: no". Only the first match
        // in a line is replaced, and a line without one passes through as it is.
        const std::size_t k = line.find(": warning: ");
        if (k != std::string::npos)
            line.replace(k, 11, placed ? ": error: " : ": ");
        errors += line;
        at = end;
    }
    // The closing message is appended as given, after the loop, so it is not itself searched for a
    // warning to reword.
    return errors + last;
}

} // namespace

// Each warning names its place and what the program did; it changes
// neither output nor status, and -q drops it. A document without any of
// these says nothing.
TEST_F(Diagnostics, EveryKindOfWarning) {
    for (const auto& k : kinds) {
        // Names the row in a failure message; without it a failed comparison in this loop would
        // not say which document it was about.
        SCOPED_TRACE(k.name);
        file("doc.txt", k.doc);
        // Without -i the result goes to standard output and doc.txt stays as written, so the quiet
        // run below reads the same input and its output can be compared with this one.
        const result r = run(with(k.args, {"doc.txt"}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, k.warnings);
        const result quiet = run(with(k.args, {"-q", "doc.txt"}));
        EXPECT_EQ(quiet.err, "");
        // Comparing with the first run's output, not with a text in the table, checks that -q
        // alters only what is said, without the table having to hold each renumbered document.
        EXPECT_EQ(quiet.out, r.out);
    }
    // Citing notes out of order and indenting a definition are both ordinary: the notes stand as 1
    // and 2, so the default order has nothing to report even though [2] is cited first.
    file("doc.txt", "a[2] b[1]\n@footnotes:\n  [1] one\n[2] two\n");
    EXPECT_EQ(run({"doc.txt"}).err, "");
    // The Markdown counterpart: every label cited is defined once and every definition is cited,
    // so silence is expected although the citations come in another order than the definitions.
    file("doc.md", "a[^2] b[^1]\n\n[^1]: one\n[^2]: two\n");
    EXPECT_EQ(run({"--syntax=markdown", "doc.md"}).err, "");
}

// --strict: every warning is an error that writes nothing, leaves the file
// as it is with -i, and exits 1, also with -c and -d.
TEST_F(Diagnostics, StrictMakesWarningsErrors) {
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // The returned path is kept so that the document can be read back after each mode and
        // compared with what was written.
        const std::string doc = file("doc.txt", k.doc);
        // This run leaves out -q, so it is the one that can check the full text: each warning
        // reworded as an error, then the program's closing line.
        const result printed = run(with(k.args, {"--strict", "doc.txt"}));
        EXPECT_EQ(printed.status, 1);
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(printed.err,
                  as_errors(k.warnings,
                            "renumber-footnotes: doc.txt: not written: --strict makes every warning an "
                            "error\n"));
        // One document is written for all three modes, which works because none of them may change
        // it; the comparison at the end of each round would catch the mode that did.
        for (const char* mode : {"-i", "-c", "-d"}) {
            SCOPED_TRACE(mode);
            // With -q added as well, the run still has to fail and give its reason: quiet drops
            // warnings, and under --strict these findings are errors.
            const result r = run(with(k.args, {mode, "--strict", "-q", "doc.txt"}));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // mode[1] is the letter after the dash, so only "-i" expects ": left unchanged" before
            // the newline. The closing reason is searched for instead of comparing all of standard
            // error, because the findings above it need not be worded alike in every mode: -c has
            // sentences of its own for several of them, as MessagesInDocumentOrder shows.
            EXPECT_NE(r.err.find(std::string("--strict makes every warning an error") +
                                 (mode[1] == 'i' ? ": left unchanged" : "") + "\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(slurp(doc), k.doc);
        }
    }
    // The counterpart that keeps --strict from failing everything: the notes already stand as 1
    // and 2, so there is nothing to warn about, and -c finds the document in order too.
    file("good.txt", "a[2] b[1]\n@footnotes:\n[1] one\n[2] two\n");
    EXPECT_EQ(run({"--strict", "good.txt"}).status, 0);
    EXPECT_EQ(run({"--strict", "-c", "good.txt"}).status, 0);
}

// Standard input takes the name an editor gives it, in messages and diffs.
TEST_F(Diagnostics, StdinFilename) {
    // The name holds a space, which has to come through unchanged in the message. Piping the text
    // in while naming no file makes standard input the document.
    const result r = run({"--stdin-filename=chapter 1.txt"}, piped("a[2] b[9]\n@footnotes:\n[2] two\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "chapter 1.txt:1:7: warning: footnote [9] has no definition after the " + marker_note +
                         ": written as [0] (cited once)\n");
    // Here the name is an argument of its own instead of following "=", and "-" stands for
    // standard input. Status 1 is the answer of -d when there is a difference: the only note is
    // [2] and becomes [1].
    const result diff = run({"-d", "--stdin-filename", "ch.txt", "-"}, piped("a[2]\n@footnotes:\n[2] two\n"));
    EXPECT_EQ(diff.status, 1);
    // Each header line, "--- ch.txt" or "+++ ch.txt" with its newline, is 11 characters, so 22
    // takes in exactly the two. They are compared after without_header_times, since a time in the
    // header would differ from run to run.
    EXPECT_EQ(without_header_times(diff.out).substr(0, 22), "--- ch.txt\n+++ ch.txt\n");
    // An empty name after "=" and a missing argument, tried next, are two different mistakes with
    // two different messages: the first was given a value that is of no use, the second was given
    // none.
    EXPECT_EQ(run({"--stdin-filename="}).err,
              "renumber-footnotes: --stdin-filename needs a name\nTry 'renumber-footnotes --help' for more "
              "information.\n");
    EXPECT_EQ(
        run({"--stdin-filename"}).err,
        "renumber-footnotes: option '--stdin-filename' needs a value\nTry 'renumber-footnotes --help' for "
        "more information.\n");
    // The test never writes a file called x. Comparing the whole of standard error shows that the
    // clash of options is all that is reported, with nothing said about the file.
    EXPECT_EQ(
        run({"-d", "-i", "x"}).err,
        "renumber-footnotes: --diff and --in-place cannot be combined\nTry 'renumber-footnotes --help' for "
        "more information.\n");
}

// The diff is what -i would do: the real patch, applied to a copy of each
// document, gives exactly the file -i writes. Exit 1 when there is a diff,
// 0 and nothing written when there is none.
TEST_F(Diagnostics, DiffAppliedByPatchGivesWhatInPlaceGives) {
    // A status other than 0 means that the shell could not run patch. The test is then skipped
    // rather than failed, and GTEST_SKIP returns at once, so nothing below runs.
    if (std::system("patch --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no patch here (scripts/install-deps dev installs it)";
    std::string long_doc;
    for (int i = 0; i < 200; ++i)
        long_doc += i % 37 == 0 ? "cites [" + std::to_string(3 - i % 3) + "] here\n"
                                : "plain line " + std::to_string(i) + "\n";
    // The notes stand in the order 3, 1, 2 and so become 1, 2, 3. No number keeps its value: 3
    // turns into 1, 1 into 2 and 2 into 3, so every citing line above is a changed line.
    long_doc += "@footnotes:\n[3] three\n[1] one\n[2] two\n";
    // The rows vary what a diff can get wrong at the level of bytes: line ends, a last line
    // without a newline, whether changed or not, and NUL bytes. The row with NUL bytes passes a
    // length to std::string, as the literal alone would end at its first NUL. In the last row the
    // number stays 1 and only its spelling changes, from [01] to [1], which still counts as a
    // difference.
    const struct {
        const char* name;
        std::string doc;
    } docs[] = {
        {"short", "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n"},
        {"far apart, hunks", long_doc},
        {"CRLF", "a[2]\r\nb[1]\r\n@footnotes:\r\n[2] two\r\n[1] one\r\n"},
        {"no final newline", "a[2] b[1]\n@footnotes:\n[2] two\n[1] one"},
        {"no final newline, unchanged last line", "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\nend"},
        {"NUL bytes", std::string("a[2]\0 b[1]\n\0\n@footnotes:\n[2] t\0wo\n[1] one\n", 38)},
        {"leading zeros only", "a[01]\n@footnotes:\n[1] one\n"},
    };
    for (const auto& d : docs) {
        SCOPED_TRACE(d.name);
        file("doc.txt", d.doc);
        // Has to come before -i, which rewrites doc.txt: afterwards there would be no difference
        // left to print.
        const result diff = run({"-d", "doc.txt"});
        EXPECT_EQ(diff.status, 1) << diff.err;
        // Two header lines of 12 characters each, "--- doc.txt" and "+++ doc.txt" with their
        // newlines.
        EXPECT_EQ(without_header_times(diff.out).substr(0, 24), "--- doc.txt\n+++ doc.txt\n");
        file("patch.diff", diff.out);
        // A second copy of the original, so that patch and -i each start from the same bytes and
        // neither sees the other's result.
        file("copy.txt", d.doc);
        // Naming copy.txt on the command line makes patch change that file instead of the doc.txt
        // named in the header. The shell redirection is relative to the test directory, which is
        // why cd comes first, and the && keeps patch from running elsewhere if cd fails.
        EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s copy.txt < patch.diff").c_str()), 0) << diff.out;
        // ASSERT instead of EXPECT because the comparisons below mean nothing if the file was not
        // rewritten; a failure here ends the whole test.
        ASSERT_EQ(run({"-i", "doc.txt"}).status, 0);
        // EXPECT_TRUE with == is used so that a failure prints the diff in question, not two whole
        // documents, one of them over 200 lines long and one with NUL bytes.
        EXPECT_TRUE(slurp(dir + "/copy.txt") == slurp(dir + "/doc.txt")) << diff.out;
        // Once -i has run, the document is in its final form, so a further diff has to be empty
        // and end with 0.
        const result none = run({"-d", "doc.txt"});
        EXPECT_EQ(none.status, 0);
        EXPECT_EQ(none.out, "");
    }
}

// The diff's hunks: three lines of context, hunks that touch are one, a
// one-line range written as diff writes it, a run of changed lines as its
// old lines out and then its new lines in.
TEST_F(Diagnostics, DiffHunks) {
    std::string doc;
    for (int i = 1; i <= 20; ++i)
        doc += i == 1 ? "x[2]\n" : i == 9 ? "y[1]\n" : i == 20 ? "z[1]\n" : "l" + std::to_string(i) + "\n";
    file("doc.txt", doc + "@footnotes:\n[2] two\n[1] one\n");
    // The ranges follow from the places: 1 and its three lines after give 1,4; 9 with three on
    // either side gives 6,7; the last runs from 17, three before the change at 20, to the end at
    // 23, which is 17,7. Both notes change, so both old lines come out before both new ones go in.
    const result r = run({"-d", "doc.txt"});
    EXPECT_EQ(without_header_times(r.out),
              "--- doc.txt\n+++ doc.txt\n"
              "@@ -1,4 +1,4 @@\n-x[2]\n+x[1]\n l2\n l3\n l4\n"
              "@@ -6,7 +6,7 @@\n l6\n l7\n l8\n-y[1]\n+y[2]\n l10\n l11\n l12\n"
              "@@ -17,7 +17,7 @@\n l17\n l18\n l19\n-z[1]\n+z[2]\n @footnotes:\n-[2] two\n-[1] one\n"
              "+[1] two\n+[2] one\n");
}

// Vim's default 'errorformat' takes the messages into the quickfix list with
// file, line and column, so that :cnext jumps to each.
TEST_F(Diagnostics, VimQuickfixReadsTheMessages) {
    if (std::system("vim --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no vim here (scripts/install-deps dev installs it)";
    // Two findings, each with another line and column: [9] has no definition and stands at 1:7,
    // and [4], indented by two spaces, is defined at 4:3 but never cited.
    file("doc.txt", "a[1] b[9]\n@footnotes:\n[1] one\n  [4] four\n");
    // The filter keeps the entries in which Vim recognized a place, so lines without one, such as
    // the program's closing summary, do not reach qf.txt. Each entry is written as file, line,
    // column and the first run of letters in its text, here "error". The pattern is escaped twice
    // over: C++ reduces the four backslashes to two, and Vim's double-quoted string reduces those
    // to one, giving \a\+.
    file("qf.vim", "cexpr system('" + binary +
                       " --check doc.txt')\n"
                       "call writefile(map(filter(getqflist(), 'v:val.valid'), "
                       "'bufname(v:val.bufnr) . \":\" . v:val.lnum . \":\" . v:val.col . \":\" . "
                       "matchstr(v:val.text, \"\\\\a\\\\+\")'), 'qf.txt')\n"
                       "qa!\n");
    // -u NONE and -i NONE keep out the user's own settings and history, so 'errorformat' has its
    // default value, which is what is being tested. -es runs the script without a screen, and
    // input from /dev/null keeps Vim from waiting at a terminal.
    const std::string vim = "cd '" + dir + "' && vim -N -es -u NONE -i NONE -c 'source qf.vim' </dev/null";
    ASSERT_EQ(std::system(vim.c_str()), 0) << vim;
    EXPECT_EQ(slurp(dir + "/qf.txt"), "doc.txt:1:7:error\ndoc.txt:4:3:error\n");
}

// Cited order on the command line: -c passes only a document already in
// cited order, -i and -d do what standard output shows, a number defined
// twice is refused with both lines, and the options check their values.
TEST_F(Diagnostics, CitedOrderOnTheCommandLine) {
    // In the text [2] is cited first, so in cited order its note comes first and takes number 1:
    // "two" moves above "one" and the citations become [1] and [2]. Under the default order the
    // same document needs no change, as its notes already stand as 1 and 2.
    const std::string out_of_order = "a[2] b[1]\n@footnotes:\n[1] one\n[2] two\n";
    const std::string in_order = "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n";
    file("doc.txt", out_of_order);
    EXPECT_EQ(run({"--order=cited", "-c", "doc.txt"}).status, 1);
    EXPECT_EQ(run({"-c", "doc.txt"}).status, 0) << "numbered in definition order, it is fine by default";
    const result printed = run({"--order=cited", "doc.txt"});
    EXPECT_EQ(printed.out, in_order);
    // The run above only printed, so doc.txt still holds the original and the diff can be applied
    // to that very file.
    const result diff = run({"--order=cited", "-d", "doc.txt"});
    EXPECT_EQ(diff.status, 1);
    file("patch.diff", diff.out);
    EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s doc.txt < patch.diff").c_str()), 0);
    EXPECT_EQ(slurp(dir + "/doc.txt"), in_order);
    // The block now last ended in a blank line, which moves with the line
    // break to the block that ended the document: one line fewer.
    const std::string blank_last = "a[2] [1]\n@footnotes:\n[1] x\n\n[2] y";
    file("blank.txt", blank_last);
    const result shorter = run({"--order=cited", "-d", "blank.txt"});
    EXPECT_EQ(shorter.status, 1);
    file("patch.diff", shorter.out);
    // With --fuzz=0 patch accepts no hunk whose context fails to match exactly. By default it
    // would tolerate some mismatch and could hide wrong context at the end of the file, the very
    // place where the number of lines changes here.
    EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s --fuzz=0 blank.txt < patch.diff").c_str()), 0)
        << shorter.out;
    EXPECT_EQ(slurp(dir + "/blank.txt"), "a[1] [2]\n@footnotes:\n[1] y\n[2] x\n");
    // The patch above turned doc.txt into the finished document, so the original is put back
    // before -i is tried on it.
    file("doc.txt", out_of_order);
    EXPECT_EQ(run({"--order=cited", "-i", "doc.txt"}).status, 0);
    EXPECT_EQ(slurp(dir + "/doc.txt"), in_order);
    // The same check that failed at the start passes after -i: a document rewritten into cited
    // order counts as being in it.
    EXPECT_EQ(run({"--order=cited", "-c", "doc.txt"}).status, 0);

    // Note 1 has the texts "one" and "uno". In cited order this is an error even with --strict as
    // the only mode, whereas the default order only warns of a number defined twice.
    const std::string twice = "a[1] b[2]\n@footnotes:\n[1] one\n[2] two\n[1] uno\n";
    file("twice.txt", twice);
    for (const char* mode : {"-i", "-c", "--strict"}) {
        SCOPED_TRACE(mode);
        const result r = run({"--order=cited", mode, "twice.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Only the first line is compared, cut at its newline, because what follows it may depend
        // on the mode.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "twice.txt:5:1: error: footnote [1] is defined 2 "
                                                         "times, first at line 3: which text its citations "
                                                         "mean is ambiguous\n");
        EXPECT_EQ(slurp(dir + "/twice.txt"), twice);
    }

    const std::string try_help = "Try 'renumber-footnotes --help' for more information.\n";
    // Wrong uses of options, kept apart from findings in a document by their status: 2 here, where
    // a document that fails a check gives 1. The two --marker rows lie just outside the permitted
    // lengths, at 0 and at 512 bytes.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } bad[] = {
        {{"--order=random"},
         "renumber-footnotes: --order takes 'defined' or 'cited', not 'random'\n" + try_help},
        {{"--definitions=some"},
         "renumber-footnotes: --definitions takes 'any' or 'line-start', not 'some'\n" + try_help},
        {{"--marker="}, "renumber-footnotes: --marker takes a text of 1 to 511 bytes\n" + try_help},
        {{"--marker=" + std::string(512, 'm')},
         "renumber-footnotes: --marker takes a text of 1 to 511 bytes\n" + try_help},
    };
    for (const auto& b : bad) {
        // Cut to 20 characters so that the row with 512 letters does not fill the trace;
        // "--marker=" and eleven of them remain, which is enough to tell the rows apart.
        SCOPED_TRACE(b.args.front().substr(0, 20));
        const result r = run(b.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, b.err);
    }
    // A marker with a space in it, passed as a single argument. The notes under it stand as 2 and
    // then 1 and are renumbered just as they would be after the default marker.
    file("notes.txt", "a[2] b[1]\n## Notes\n[2] two\n[1] one\n");
    EXPECT_EQ(run({"--marker=## Notes", "notes.txt"}).out, "a[1] b[2]\n## Notes\n[1] two\n[2] one\n");
    // The longest length allowed, one less than the row refused above, and it has to work as a
    // marker, not merely be accepted as an option.
    const std::string long_marker(511, 'm');
    file("long.txt", "a[2] b[1]\n" + long_marker + "\n[2] two\n[1] one\n");
    EXPECT_EQ(run({"--marker=" + long_marker, "long.txt"}).out,
              "a[1] b[2]\n" + long_marker + "\n[1] two\n[2] one\n");
}

// With --syntax=markdown the modes agree: standard output is what -i
// writes, -c fails exactly when -i changes the file, the diff through the
// real patch gives what -i gives, and a second run changes nothing. A
// document that would make a citation mean another note is refused by -i,
// -c and -d alike and left as it is.
TEST_F(Diagnostics, MarkdownModesAgree) {
    if (std::system("patch --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no patch here (scripts/install-deps dev installs it)";
    // Five lines, 29 apart, cite labels from 7 to 9, while the three notes are numbered from 1, so
    // every citing line changes and the diff needs several hunks.
    std::string long_doc;
    for (int i = 0; i < 120; ++i)
        long_doc += i % 29 == 0 ? "cites [^" + std::to_string(9 - i % 3) + "] here\n"
                                : "line " + std::to_string(i) + "\n";
    long_doc += "\n[^9]: nine\n[^8]: eight\n[^7]: seven\n";
    // Nothing here says which rows change: the loop finds that out from the printed output. The
    // rows mix in what must not upset the modes' agreement, such as a bracket in a code span, a
    // label that is a word, spaces inside brackets, notes with indented lines, and "01" and "1" as
    // two labels.
    const struct {
        const char* name;
        std::string doc;
    } docs[] = {
        {"short", "a[^7] b[^3]\n\n[^3]: three\n[^7]: seven\n"},
        {"already numbered", "a[^1] b[^2]\n\n[^1]: one\n[^2]: two\n"},
        {"far apart, hunks", long_doc},
        {"CRLF", "a[^2]\r\nb[^intro] `[^9]`\r\n\r\n[^intro]: named\r\n[^2]:\ttwo\r\n    more [^2]\r\n"},
        {"no final newline", "a[^5] b[^ 4 ]\n\n[^4]: four\n[^5]: five"},
        {"no definitions", "a[^5] b\n"},
        {"leading zeros, a label of their own", "a[^01] b[^1]\n\n[^1]: one\n[^01]: zero one\n"},
        {"definitions that move", "a[^3] b[^1] c[^2]\n\n[^1]: one\n    more\n\n[^2]: two\n[^3]: three"},
    };
    // Each document runs under both orders. They can give different results, but within one order
    // all the modes have to agree.
    for (const auto& order : {"--order=defined", "--order=cited"})
        for (const auto& d : docs) {
            SCOPED_TRACE(std::string(d.name) + ", " + order);
            // The common options go in front, so a call names only its mode and its file. The list
            // is taken by value and can be extended in place, and -q keeps warnings out of the
            // comparisons.
            const auto md = [&](std::vector<std::string> args) {
                args.insert(args.begin(), {"--syntax=markdown", order, "-q"});
                return run(args);
            };
            file("doc.md", d.doc);
            // The reference for this row: the patched copy, the file -i writes and the second run
            // are all compared with this output. It is taken first, while doc.md still holds the
            // original.
            const result printed = md({"doc.md"});
            ASSERT_EQ(printed.status, 0) << printed.err;
            // Computed from the output, so the expected status of -c and -d follows from what the
            // program did and the table needs no column for it.
            const bool changes = printed.out != d.doc;
            EXPECT_EQ(md({"-c", "doc.md"}).status, changes ? 1 : 0);
            const result diff = md({"-d", "doc.md"});
            EXPECT_EQ(diff.status, changes ? 1 : 0);
            file("patch.diff", diff.out);
            file("copy.md", d.doc);
            // With no difference there is no diff to apply, and copy.md already holds the expected
            // text, since it was written from the same document.
            if (changes) {
                EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s copy.md < patch.diff").c_str()), 0)
                    << diff.out;
            }
            ASSERT_EQ(md({"-i", "doc.md"}).status, 0);
            EXPECT_EQ(slurp(dir + "/doc.md"), printed.out);
            EXPECT_EQ(slurp(dir + "/copy.md"), printed.out);
            EXPECT_EQ(md({"-c", "doc.md"}).status, 0) << "a second run changes it";
            EXPECT_EQ(md({"doc.md"}).out, printed.out);
        }

    // Each row holds the finding with its place and, apart from it, the reason the program gives
    // in its closing line. They are separate because -i is checked for both, but -c and -d only
    // for the finding.
    const struct {
        const char* name;
        std::string doc;
        std::string error;
        std::string why;
    } refused[] = {
        {"label taken", "a[^5] b[^1]\n\n[^5]: five\n",
         "doc.md:1:8: error: \"[^1]\" has no footnote definition, and the note defined at line 3 is "
         "renumbered to its label: it would become a citation of that note; define it, or write it as "
         "\\[^1] to keep it as text\n",
         "a citation of no note would become a citation of a renumbered note"},
        {"defined twice", "a[^3]\n\n[^3]: one\n[^3]: uno\n",
         "doc.md:4:1: error: footnote [^3] is defined 2 times, first at line 3: renderers use the first, "
         "which its citations may not mean; give each note a label of its own\n",
         "a footnote label is defined more than once"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const std::string path = file("doc.md", r.doc);
        const result in_place = run({"--syntax=markdown", "-i", "doc.md"});
        EXPECT_EQ(in_place.status, 1);
        // The whole of standard error under -i: the finding, then the closing line with the file's
        // name and the reason. No other message may come with them.
        EXPECT_EQ(in_place.err, r.error + "renumber-footnotes: doc.md: " + r.why + ": left unchanged\n");
        EXPECT_EQ(slurp(path), r.doc);
        // Both run on the document that -i has just left alone. Empty output matters most for -d:
        // a diff printed here could be applied and would make the change that -i refuses.
        for (const char* mode : {"-c", "-d"}) {
            SCOPED_TRACE(mode);
            const result other = run({"--syntax=markdown", mode, "doc.md"});
            EXPECT_EQ(other.status, 1);
            EXPECT_EQ(other.out, "");
            EXPECT_EQ(other.err.substr(0, r.error.size()), r.error);
        }
        // The same document without a mode goes to standard output with status 0. The refusal
        // belongs to the modes that check or propose a change to the file itself.
        EXPECT_EQ(run({"--syntax=markdown", "doc.md"}).status, 0)
            << "standard output writes it, with a warning";
    }
}

// Findings of many kinds, which the core gathers in an order of its own, are
// said in document order, those at one place in the order of the kinds'
// lists: a number's undefined citations in a group come in ascending order,
// definitions found by number in the order they stand, and a message may
// name a line below its own. Where a number is written with leading zeros,
// its first citation, and every place after it, stay where they are; a
// number cited before the footnote section only so written is cited there
// all the same. -q drops the warnings and keeps the errors in their order.
TEST_F(Diagnostics, MessagesInDocumentOrder) {
    // The bracketed numbers in the notes are counted off from 1, those inside a line too: [2]
    // takes 1, the [3] after "see" 2, [3] at its line start 3, [1932] 4, the second [3] 5, the
    // second [2] 6 and [5] 7. Citations follow the last definition, so 2 becomes 6. In the group
    // [8,2,7] both 8 and 7 have no note and become 0, which sorted gives the "[0,0,6]" of the
    // messages.
    const std::string kinds_doc =
        "a[3] b[8,2,7] c[9] d[2] e[9] f[6]\n@footnotes:\n[2] two, see [3]\n[3] three "
        "[1932]\n[3] three again\n[2] again\n  [5] five\n@footnotes:\n";
    // [0007] and [7] are one number cited twice, reported at the place of the first, 1:2. [0012]
    // inside a note is likewise a reference to 12. The [1932] in the same note draws no message of
    // a year that loses its text, because q[01932] cites that number before the notes, though only
    // with a leading zero.
    const std::string zeros_doc =
        "x[0007] y[7] w[0000000000000009] z[12] q[01932]\n@footnotes:\n[12] n [0012], as "
        "in  [1932]\n[5] five [05]\n";
    // Each document runs plain and with -c, which rewords the findings as errors and adds a
    // closing line with counts. --renumber-groups brings the members of the group into play: 7 and
    // 8 are then reported one by one at the group's place, 1:7, in ascending order, and the count
    // of numbers without a definition under -c rises from 2 to 4.
    const struct {
        const std::string& doc;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {kinds_doc,
         {},
         0,
         "doc.txt:1:7: warning: \"[8,2,7]\" is not renumbered and would then name other notes: with "
         "--renumber-groups it reads \"[0,0,6]\"\n"
         "doc.txt:1:16: warning: footnote [9] has no definition after the \"@footnotes:\" marker: written as "
         "[0] (cited 2 times)\n"
         "doc.txt:1:31: warning: footnote [6] has no definition after the \"@footnotes:\" marker: written as "
         "[0] (cited once)\n"
         "doc.txt:3:14: warning: reference [3] in the footnote section does not begin a line: it took a "
         "number of its own (2) as a definition does, and moved the notes after it; footnote [3] is defined "
         "at line 4, and --definitions=line-start reads this as a citation of it\n"
         "doc.txt:4:11: warning: reference [1932] in the footnote section does not begin a line and is cited "
         "nowhere before it: it took a number of its own (4) as a definition does, and lost its text; with "
         "--definitions=line-start --keep-undefined it stays as written\n"
         "doc.txt:5:1: warning: footnote [3] is defined 2 times, first at line 4: its citations point to "
         "this last definition, numbered 5\n"
         "doc.txt:6:1: warning: footnote [2] is defined 2 times, first at line 3: its citations point to "
         "this last definition, numbered 6\n"
         "doc.txt:7:3: warning: footnote [5] is defined but never cited outside the footnote section\n"
         "doc.txt:8:1: warning: a second \"@footnotes:\" marker starts nothing: the footnote section began "
         "at line 2; where each chapter has notes of its own, number them with --chapter\n"},
        {kinds_doc,
         {"-c"},
         1,
         "doc.txt:1:7: error: \"[8,2,7]\" is not renumbered and would then name other notes: with "
         "--renumber-groups it reads \"[0,0,6]\"\n"
         "doc.txt:1:16: error: footnote [9] has no definition after the \"@footnotes:\" marker (cited 2 "
         "times)\n"
         "doc.txt:1:31: error: footnote [6] has no definition after the \"@footnotes:\" marker (cited once)\n"
         "doc.txt:3:14: error: reference [3] in the footnote section does not begin a line: as a definition "
         "it would take a number of its own (2) and put the notes out of order; footnote [3] is defined at "
         "line 4, and --definitions=line-start reads this as a citation of it\n"
         "doc.txt:4:11: error: reference [1932] in the footnote section does not begin a line and is cited "
         "nowhere before it: as a definition it would take a number of its own (4) and lose its text; with "
         "--definitions=line-start --keep-undefined it stays as written\n"
         "doc.txt:5:1: error: footnote [3] is defined 2 times, first at line 4: its citations would all "
         "point to this last definition, numbered 5, and the others to none; give each note a number of its "
         "own\n"
         "doc.txt:6:1: error: footnote [2] is defined 2 times, first at line 3: its citations would all "
         "point to this last definition, numbered 6, and the others to none; give each note a number of its "
         "own\n"
         "doc.txt:7:3: error: footnote [5] is defined but never cited outside the footnote section: "
         "renumbering would write another number in its place; cite it or take it out, and if it is text of "
         "the note above that begins a line (a year), join it to that line\n"
         "doc.txt:8:1: warning: a second \"@footnotes:\" marker starts nothing: the footnote section began "
         "at line 2; where each chapter has notes of its own, number them with --chapter\n"
         "renumber-footnotes: doc.txt: 2 footnotes have no definition; a bracketed number in the notes would "
         "lose its text; a cross-reference between notes would put them out of order; 2 footnote numbers are "
         "defined more than once; a footnote is defined but never cited; a grouped citation would name other "
         "notes\n"},
        {kinds_doc,
         {"--renumber-groups"},
         0,
         "doc.txt:1:7: warning: footnote [7] has no definition after the \"@footnotes:\" marker: written as "
         "[0] (cited once)\n"
         "doc.txt:1:7: warning: footnote [8] has no definition after the \"@footnotes:\" marker: written as "
         "[0] (cited once)\n"
         "doc.txt:1:16: warning: footnote [9] has no definition after the \"@footnotes:\" marker: written as "
         "[0] (cited 2 times)\n"
         "doc.txt:1:31: warning: footnote [6] has no definition after the \"@footnotes:\" marker: written as "
         "[0] (cited once)\n"
         "doc.txt:3:14: warning: reference [3] in the footnote section does not begin a line: it took a "
         "number of its own (2) as a definition does, and moved the notes after it; footnote [3] is defined "
         "at line 4, and --definitions=line-start reads this as a citation of it\n"
         "doc.txt:4:11: warning: reference [1932] in the footnote section does not begin a line and is cited "
         "nowhere before it: it took a number of its own (4) as a definition does, and lost its text; with "
         "--definitions=line-start --keep-undefined it stays as written\n"
         "doc.txt:5:1: warning: footnote [3] is defined 2 times, first at line 4: its citations point to "
         "this last definition, numbered 5\n"
         "doc.txt:6:1: warning: footnote [2] is defined 2 times, first at line 3: its citations point to "
         "this last definition, numbered 6\n"
         "doc.txt:7:3: warning: footnote [5] is defined but never cited outside the footnote section\n"
         "doc.txt:8:1: warning: a second \"@footnotes:\" marker starts nothing: the footnote section began "
         "at line 2; where each chapter has notes of its own, number them with --chapter\n"},
        {kinds_doc,
         {"--renumber-groups", "-c"},
         1,
         "doc.txt:1:7: error: footnote [7] has no definition after the \"@footnotes:\" marker (cited once)\n"
         "doc.txt:1:7: error: footnote [8] has no definition after the \"@footnotes:\" marker (cited once)\n"
         "doc.txt:1:16: error: footnote [9] has no definition after the \"@footnotes:\" marker (cited 2 "
         "times)\n"
         "doc.txt:1:31: error: footnote [6] has no definition after the \"@footnotes:\" marker (cited once)\n"
         "doc.txt:3:14: error: reference [3] in the footnote section does not begin a line: as a definition "
         "it would take a number of its own (2) and put the notes out of order; footnote [3] is defined at "
         "line 4, and --definitions=line-start reads this as a citation of it\n"
         "doc.txt:4:11: error: reference [1932] in the footnote section does not begin a line and is cited "
         "nowhere before it: as a definition it would take a number of its own (4) and lose its text; with "
         "--definitions=line-start --keep-undefined it stays as written\n"
         "doc.txt:5:1: error: footnote [3] is defined 2 times, first at line 4: its citations would all "
         "point to this last definition, numbered 5, and the others to none; give each note a number of its "
         "own\n"
         "doc.txt:6:1: error: footnote [2] is defined 2 times, first at line 3: its citations would all "
         "point to this last definition, numbered 6, and the others to none; give each note a number of its "
         "own\n"
         "doc.txt:7:3: error: footnote [5] is defined but never cited outside the footnote section: "
         "renumbering would write another number in its place; cite it or take it out, and if it is text of "
         "the note above that begins a line (a year), join it to that line\n"
         "doc.txt:8:1: warning: a second \"@footnotes:\" marker starts nothing: the footnote section began "
         "at line 2; where each chapter has notes of its own, number them with --chapter\n"
         "renumber-footnotes: doc.txt: 4 footnotes have no definition; a bracketed number in the notes would "
         "lose its text; a cross-reference between notes would put them out of order; 2 footnote numbers are "
         "defined more than once; a footnote is defined but never cited\n"},
        {zeros_doc,
         {},
         0,
         "doc.txt:1:2: warning: footnote [7] has no definition after the \"@footnotes:\" marker: written as "
         "[0] (cited 2 times)\n"
         "doc.txt:1:15: warning: footnote [9] has no definition after the \"@footnotes:\" marker: written as "
         "[0] (cited once)\n"
         "doc.txt:3:8: warning: reference [12] in the footnote section does not begin a line: it took a "
         "number of its own (2) as a definition does, and moved the notes after it; footnote [12] is defined "
         "at line 3, and --definitions=line-start reads this as a citation of it\n"
         "doc.txt:4:1: warning: footnote [5] is defined but never cited outside the footnote section\n"
         "doc.txt:4:10: warning: reference [5] in the footnote section does not begin a line: it took a "
         "number of its own (5) as a definition does, and moved the notes after it; footnote [5] is defined "
         "at line 4, and --definitions=line-start reads this as a citation of it\n"},
        {zeros_doc,
         {"-c"},
         1,
         "doc.txt:1:2: error: footnote [7] has no definition after the \"@footnotes:\" marker (cited 2 "
         "times)\n"
         "doc.txt:1:15: error: footnote [9] has no definition after the \"@footnotes:\" marker (cited once)\n"
         "doc.txt:3:8: error: reference [12] in the footnote section does not begin a line: as a definition "
         "it would take a number of its own (2) and put the notes out of order; footnote [12] is defined at "
         "line 3, and --definitions=line-start reads this as a citation of it\n"
         "doc.txt:4:1: error: footnote [5] is defined but never cited outside the footnote section: "
         "renumbering would write another number in its place; cite it or take it out, and if it is text of "
         "the note above that begins a line (a year), join it to that line\n"
         "doc.txt:4:10: error: reference [5] in the footnote section does not begin a line: as a definition "
         "it would take a number of its own (5) and put the notes out of order; footnote [5] is defined at "
         "line 4, and --definitions=line-start reads this as a citation of it\n"
         "renumber-footnotes: doc.txt: 2 footnotes have no definition; 2 cross-references between notes "
         "would put them out of order; a footnote is defined but never cited\n"},
        {zeros_doc,
         {"--keep-undefined"},
         0,
         "doc.txt:1:2: warning: footnote [7] has no definition after the \"@footnotes:\" marker: left as "
         "written (cited 2 times)\n"
         "doc.txt:1:15: warning: footnote [9] has no definition after the \"@footnotes:\" marker: left as "
         "written (cited once)\n"
         "doc.txt:3:8: warning: reference [12] in the footnote section does not begin a line: it took a "
         "number of its own (2) as a definition does, and moved the notes after it; footnote [12] is defined "
         "at line 3, and --definitions=line-start reads this as a citation of it\n"
         "doc.txt:4:1: warning: footnote [5] is defined but never cited outside the footnote section\n"
         "doc.txt:4:10: warning: reference [5] in the footnote section does not begin a line: it took a "
         "number of its own (5) as a definition does, and moved the notes after it; footnote [5] is defined "
         "at line 4, and --definitions=line-start reads this as a citation of it\n"},
    };
    // Derives what -q should leave from the full text, so the table needs no second column. The
    // rows without -c come out empty. Under -c the errors and the closing line stay, but for the
    // first document the message on the second marker goes, as it remains a warning even there.
    const auto without_warnings = [](const std::string& err) {
        std::string kept;
        for (std::size_t at = 0; at < err.size();) {
            const std::size_t end = err.find('\n', at) + 1;
            if (err.substr(at, end - at).find(": warning: ") == std::string::npos)
                kept += err.substr(at, end - at);
            at = end;
        }
        return kept;
    };
    for (const auto& c : cases) {
        // The rows have no names, so the options identify them; those of the two documents can
        // look alike, and the message texts then tell them apart.
        SCOPED_TRACE(testing::PrintToString(c.args));
        file("doc.txt", c.doc);
        const result r = run(with(c.args, {"doc.txt"}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // The inner call adds the file name to the row's options and the outer one puts -q before
        // them all, the reverse of the usual order, where added arguments follow.
        const result quiet = run(with({"-q"}, with(c.args, {"doc.txt"})));
        EXPECT_EQ(quiet.status, c.status);
        EXPECT_EQ(quiet.err, without_warnings(c.err));
    }
}

// Tens of thousands of messages are said in the same words and order, with
// the same places, as a few: their places found as they are written, and
// the lines they name above and below them found first.
TEST_F(Diagnostics, ManyMessagesInDocumentOrder) {
    std::string doc;
    std::string expected;
    const int undefined = 20000;
    // Every number has six digits, from 100001 to 120000, and none meets the notes 1 to 3 below,
    // so each is undefined and cited once. Citation k stands on line k at column 2, which lets the
    // expected message be built along with the document.
    for (int k = 1; k <= undefined; ++k) {
        const std::string number = std::to_string(100000 + k);
        doc += "x[" + number + "]\n";
        expected += "doc.txt:" + std::to_string(k) + ":2: warning: footnote [" + number +
                    "] has no definition after the \"@footnotes:\" marker: written as [0] (cited once)\n";
    }
    doc += "@footnotes:\n[1] one, see [3]\n[2] two\n[3] three\n[2] again\n";
    expected +=
        "doc.txt:20002:1: warning: footnote [1] is defined but never cited outside the footnote section\n"
        "doc.txt:20002:14: warning: reference [3] in the footnote section does not begin a line: it took a "
        "number of its own (2) as a definition does, and moved the notes after it; footnote [3] is defined "
        "at "
        "line 20004, and --definitions=line-start reads this as a citation of it\n"
        "doc.txt:20003:1: warning: footnote [2] is defined but never cited outside the footnote section\n"
        "doc.txt:20004:1: warning: footnote [3] is defined but never cited outside the footnote section\n"
        "doc.txt:20005:1: warning: footnote [2] is defined 2 times, first at line 20003: its citations point "
        "to this last definition, numbered 5\n";
    file("doc.txt", doc);
    const result r = run({"doc.txt"});
    EXPECT_EQ(r.status, 0);
    // One comparison of the whole text, so a message missing, repeated or out of place among the
    // thousands is caught.
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(run({"-q", "doc.txt"}).err, "");
}

// A document's errors, which may come at every note, are written together
// as its warnings are, in writes of up to 64 KB, not one write each: at the
// second write to standard error all of them are there.
TEST_F(Diagnostics, ErrorsOfADocumentWrittenTogether) {
    // Every number from 1 to 100 is defined twice in a row and only 1 is cited in the text, so
    // nearly every note gives rise to a finding.
    std::string doc = "text[1]\n@footnotes:\n";
    for (int n = 1; n <= 100; ++n)
        doc += "[" + std::to_string(n) + "] first\n[" + std::to_string(n) + "] again\n";
    file("doc.txt", doc);
    for (const char* mode : {"-c", "-i"}) {
        SCOPED_TRACE(mode);
        setup how;
        // When the program comes to its second write to the file that takes its standard error,
        // the shell command copies what that file holds. If the errors were written one by one,
        // the copy would hold only the first.
        how.env = at_moments({moment("write", "/.stderr").nth(2).running("cp .stderr .stderr-seen")});
        const result r = run({mode, "doc.txt"}, how);
        EXPECT_EQ(r.status, 1);
        const std::string seen = slurp(dir + "/.stderr-seen");
        // Counts the errors in the copy: 100 for the numbers defined twice and 99 for those never
        // cited make 199.
        std::size_t errors = 0;
        for (std::size_t at = seen.find(": error: "); at != std::string::npos;
             at = seen.find(": error: ", at + 1))
            ++errors;
        // Each number defined twice, and all but 1 cited nowhere.
        EXPECT_EQ(errors, 199u) << seen.substr(0, 400);
        // What was copied has to be the exact beginning of the final text, so the early write
        // holds the messages as they finally stand and in their final order.
        EXPECT_EQ(r.err.compare(0, seen.size(), seen), 0);
        // Neither mode may touch a document with errors, -i included, and the second round of the
        // loop relies on finding it as written.
        EXPECT_EQ(slurp(dir + "/doc.txt"), doc);
    }
}
