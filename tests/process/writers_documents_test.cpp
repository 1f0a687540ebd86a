// Documents written the way writers write them (years in brackets inside
// notes, cross-references between notes, chapters joined into one file,
// grouped citations, notes not yet written), each through -i, -c, -d and
// standard output: -i either rewrites so that every note keeps its text and
// its citations, numbered without gaps, or refuses and leaves the file; -c
// and -d say exactly what -i would do; standard output keeps the numbering
// rules.
#include "process.hpp"

using namespace process_test;

namespace {

// Adds nothing to its base: it only gives the tests below a suite name of their own. The helpers
// they call (file, run, slurp, spit, dir) come in through process.hpp.
class WritersDocuments : public Process {};

// One row of the table below. Rows are brace-initialised by position, so a field added, dropped or
// moved here shifts the values of every row.
struct writers_document {
    const char* name;
    // Put before the mode and the file name in each run of the row, so that all four modes are
    // asked about the same numbering.
    std::vector<std::string> args;
    std::string doc;
    std::string rewritten;    // what -i leaves in the file: doc where it refuses or nothing changes
    // Drives more than the check on -i: a 1 also makes the test expect status 1 from -c and -d,
    // and an empty diff.
    int in_place_status;      // 1 where -i refuses
    // Compared whole, so the order of the messages, their line and column numbers and the final
    // line break all count.
    std::string in_place_err; // standard error of -i, exactly
    // Expected with status 0 even in rows where -i refuses; in rows that -i accepts it is the same
    // text as rewritten.
    std::string printed;      // standard output with the same options
};

// The notes stand in the reverse order of their citations, so there is always something to
// renumber. Read as definitions, the brackets count in turn: [2] takes 1, [1949] takes 2, [1]
// takes 3 and [1932] takes 4. That is why standard output cites Huxley as [3] and turns his year
// into [4].
const std::string year_doc =
    "A thesis cites Huxley.[1] And Orwell.[2]\n@footnotes:\n[2] Orwell, 1984 [1949].\n"
    "[1] Huxley, Brave New World [1932].\n";
// By default the [1] inside note 2 counts as one more definition: the notes take 1 and 2, this
// bracket 3, and note [3] takes 4. Citations follow the last definition of a number, so "First[1]"
// becomes "First[3]". Read by line starts it is a citation, the numbers already run 1, 2, 3, and
// nothing changes.
const std::string xref_doc =
    "First[1], second[2], third[3].\n@footnotes:\n[1] One.\n[2] Two; see note [1] above.\n[3] Three.\n";
// Only the first marker opens a section, so the second chapter's text and notes are all read as
// notes of the first. The six brackets after that marker count 1 to 6, the last two being the
// definitions that win, and so every [1] in the document becomes [5] and every [2] becomes [6].
const std::string joined_doc =
    "Chapter one.[1] More.[2]\n@footnotes:\n[1] Ch. 1, note 1.\n[2] Ch. 1, note 2.\n"
    "Chapter two.[1] More.[2]\n@footnotes:\n[1] Ch. 2, note 1.\n[2] Ch. 2, note 2.\n";
// Sparse numbers that close up: 12 becomes 1, 69 becomes 2 and 398 becomes 3. The group [69,398]
// therefore has to become [2,3], or it would no longer name the notes it was written for.
const std::string stale_doc = "As shown [12] before [69,398], and [398] [69].\n@footnotes:\n[12] x\n[69] "
                              "sixty-nine\n[398] three hundred\n";
// Three rows share this text. Note 7 has no definition: standard output writes [0] for it,
// --keep-undefined leaves [7], and plain -i refuses. The other two notes are defined in the order
// they are cited, so --order=cited --first=3 gives them 3 and 4 without moving a line.
const std::string draft_doc = "Draft[2] cites[1] and, later,[7].\n@footnotes:\n[2] two\n[1] one\n";
// Ends the summary line of a refusal by -i. The modes that write no file end the same line with a
// bare line break, as the second test shows.
const std::string left = ": left unchanged\n";
// Here each year begins a line, so --definitions=line-start cannot tell it from a note, as it can
// in year_doc. The four line starts of the section take 1 to 4 in turn, and Huxley's note, the
// third, is cited as [3].
const std::string wrapped_doc = "Huxley wrote it.[2] Orwell too.[1]\n@footnotes:\n"
                                "[1] Orwell, Nineteen Eighty-Four, first published in\n[1949] by Secker.\n"
                                "[2] Huxley, Brave New World, first published in\n[1932] by Chatto.\n";
// Follows "is defined but never cited: " and brings its own line break, so the next message can be
// appended straight after it.
const std::string uncited_hint =
    "renumbering would write another number in its place; cite it or take it out, "
    "and if it is text of the note above that begins a line (a year), join it to "
    "that line\n";
// Begins with a comma because it continues the message that says where the footnote is defined. It
// belongs to brackets whose number also has a definition at the start of a line, unlike the years
// in year_doc, which get other advice.
const std::string line_start_hint = ", and --definitions=line-start reads this as a citation of it\n";

// Notes 1 to 150, cited as one range, each defined before another note:
// renumbered, the range becomes the list 1,3,5,...,299, of over 512 bytes.
std::string long_range_doc(bool renumbered) {
    // The text as written cites notes 1 to 150 as a range. Its renumbered form opens a bracket
    // that the next loop fills with 150 odd numbers: 395 digits, 149 commas and two brackets make
    // 546 bytes, past the limit of 512.
    std::string text = renumbered ? "All: [" : "All: [1-150].";
    for (int k = 1; k <= 150 && renumbered; ++k)
        text += std::to_string(2 * k - 1) + (k < 150 ? "," : "].");
    text += " Others:";
    // Cites the notes in between one by one, 151 to 300 as written and 2 to 300 in even steps once
    // renumbered, so that none of them is left uncited.
    for (int k = 1; k <= 150; ++k)
        text += " [" + std::to_string(renumbered ? 2 * k : 150 + k) + "]";
    text += "\n@footnotes:\n";
    // The two kinds of note alternate, which is what breaks the range up. For k = 2 the text as
    // written defines [2] and then [152], the third and fourth definitions of the section, so they
    // become [3] and [4].
    for (int k = 1; k <= 150; ++k)
        text += "[" + std::to_string(renumbered ? 2 * k - 1 : k) + "] note\n[" +
                std::to_string(renumbered ? 2 * k : 150 + k) + "] other\n";
    return text;
}
// Built by a lambda called on the spot, so that the string can be const and ready before the table
// below copies it.
const std::string cut_group_doc = [] {
    std::string group = "[1";
    // Goes on until the group holds 600 bytes with no closing bracket yet, well past the 512
    // allowed. It ends at 177: 18 bytes up to 9, 270 more up to 99, then 78 numbers of four bytes
    // each, commas included.
    for (int k = 2; group.size() < 600; ++k)
        group += "," + std::to_string(k);
    // Notes 2 and 1 are defined in that order, so their single citations swap numbers on standard
    // output while the overlong bracket must come through as it was. "See " before the group puts
    // the error at column 5.
    return "See " + group + "] and[2] [1].\n@footnotes:\n[2] two\n[1] one\n";
}();

// Must stay below the strings it uses: objects in one source file are initialised in the order
// they are defined, and the rows copy and join those strings. To work out a row, number the
// definitions in the order they stand, or in citation order under --order=cited. In the row on
// ranges, 5, 4, 3, 9, 2 become 1 to 5, so [3-5] still covers [1-3], while 2 to 4 turns into 2, 3
// and 5 and has to be a list.
const writers_document documents[] = {
    {"years in brackets inside notes",
     {},
     year_doc,
     year_doc,
     1,
     "doc.txt:3:18: error: reference [1949] in the footnote section does not begin a line and is cited "
     "nowhere "
     "before it: as a definition it would take a number of its own (2) and lose its text; with "
     "--definitions=line-start --keep-undefined it stays as written\n"
     "doc.txt:4:29: error: reference [1932] in the footnote section does not begin a line and is cited "
     "nowhere "
     "before it: as a definition it would take a number of its own (4) and lose its text; with "
     "--definitions=line-start --keep-undefined it stays as written\n"
     "renumber-footnotes: doc.txt: 2 bracketed numbers in the notes would lose their text" +
         left,
     "A thesis cites Huxley.[3] And Orwell.[1]\n@footnotes:\n[1] Orwell, 1984 [2].\n"
     "[3] Huxley, Brave New World [4].\n"},
    {"years kept as written",
     {"--definitions=line-start", "--keep-undefined"},
     year_doc,
     "A thesis cites Huxley.[2] And Orwell.[1]\n@footnotes:\n[1] Orwell, 1984 [1949].\n"
     "[2] Huxley, Brave New World [1932].\n",
     0,
     "doc.txt:3:18: warning: footnote [1949] has no definition after the \"@footnotes:\" marker: left as "
     "written "
     "(cited once)\n"
     "doc.txt:4:29: warning: footnote [1932] has no definition after the \"@footnotes:\" marker: left as "
     "written "
     "(cited once)\n",
     "A thesis cites Huxley.[2] And Orwell.[1]\n@footnotes:\n[1] Orwell, 1984 [1949].\n"
     "[2] Huxley, Brave New World [1932].\n"},
    // Hard-wrapped notes: a year that a wrapped line puts at the start of a
    // line reads as a definition nobody cites, under either rule.
    {"years at the start of wrapped lines",
     {"--definitions=line-start", "--keep-undefined"},
     wrapped_doc,
     wrapped_doc,
     1,
     "doc.txt:4:1: error: footnote [1949] is defined but never cited: " + uncited_hint +
         "doc.txt:6:1: error: footnote [1932] is defined but never cited: " + uncited_hint +
         "renumber-footnotes: doc.txt: 2 footnotes are defined but never cited" + left,
     "Huxley wrote it.[3] Orwell too.[1]\n@footnotes:\n[1] Orwell, Nineteen Eighty-Four, first published in\n"
     "[2] by Secker.\n[3] Huxley, Brave New World, first published in\n[4] by Chatto.\n"},
    {"a cross-reference between notes",
     {},
     xref_doc,
     xref_doc,
     1,
     "doc.txt:4:19: error: reference [1] in the footnote section does not begin a line: as a definition it "
     "would take a number of its own (3) and put the notes out of order; footnote [1] is defined at line 3" +
         line_start_hint +
         "renumber-footnotes: doc.txt: a cross-reference between notes would put them out of order" + left,
     "First[3], second[2], third[4].\n@footnotes:\n[3] One.\n[2] Two; see note [3] above.\n[4] Three.\n"},
    {"the cross-reference read as a citation",
     {"--definitions=line-start"},
     xref_doc,
     xref_doc,
     0,
     "",
     xref_doc},
    {"a number defined twice",
     {},
     "A[3] B[3]\n@footnotes:\n[3] first\n[3] second\n",
     "A[3] B[3]\n@footnotes:\n[3] first\n[3] second\n",
     1,
     "doc.txt:4:1: error: footnote [3] is defined 2 times, first at line 3: its citations would all point to "
     "this last definition, numbered 2, and the others to none; give each note a number of its own\n"
     "renumber-footnotes: doc.txt: a footnote number is defined more than once" +
         left,
     "A[2] B[2]\n@footnotes:\n[2] first\n[2] second\n"},
    {"two chapters joined into one file",
     {},
     joined_doc,
     joined_doc,
     1,
     "doc.txt:5:13: error: reference [1] in the footnote section does not begin a line: as a definition it "
     "would take a number of its own (3) and put the notes out of order; footnote [1] is defined at line 3" +
         line_start_hint +
         "doc.txt:5:22: error: reference [2] in the footnote section does not begin a line: as a definition "
         "it "
         "would take a number of its own (4) and put the notes out of order; footnote [2] is defined at line "
         "4" +
         line_start_hint +
         "doc.txt:6:1: warning: a second \"@footnotes:\" marker starts nothing: the footnote section began "
         "at "
         "line 2; where each chapter has notes of its own, number them with --chapter\n"
         "doc.txt:7:1: error: footnote [1] is defined 2 times, first at line 3: its citations would all "
         "point to "
         "this last definition, numbered 5, and the others to none; give each note a number of its own\n"
         "doc.txt:8:1: error: footnote [2] is defined 2 times, first at line 4: its citations would all "
         "point to "
         "this last definition, numbered 6, and the others to none; give each note a number of its own\n"
         "renumber-footnotes: doc.txt: 2 cross-references between notes would put them out of order; 2 "
         "footnote "
         "numbers are defined more than once" +
         left,
     "Chapter one.[5] More.[6]\n@footnotes:\n[5] Ch. 1, note 1.\n[6] Ch. 1, note 2.\n"
     "Chapter two.[5] More.[6]\n@footnotes:\n[5] Ch. 2, note 1.\n[6] Ch. 2, note 2.\n"},
    {"a grouped citation that would go stale",
     {},
     stale_doc,
     stale_doc,
     1,
     "doc.txt:1:22: error: \"[69,398]\" is not renumbered and would then name other notes: with "
     "--renumber-groups it reads \"[2,3]\"\n"
     "renumber-footnotes: doc.txt: a grouped citation would name other notes" +
         left,
     "As shown [1] before [69,398], and [3] [2].\n@footnotes:\n[1] x\n[2] sixty-nine\n[3] three hundred\n"},
    {"the group renumbered",
     {"--renumber-groups"},
     stale_doc,
     "As shown [1] before [2,3], and [3] [2].\n@footnotes:\n[1] x\n[2] sixty-nine\n[3] three hundred\n",
     0,
     "",
     "As shown [1] before [2,3], and [3] [2].\n@footnotes:\n[1] x\n[2] sixty-nine\n[3] three hundred\n"},
    // The notes it names swap numbers: it names the same two notes.
    {"a group whose notes swap numbers",
     {},
     "See [1,2], [2] and [1].\n@footnotes:\n[2] two\n[1] one\n",
     "See [1,2], [1] and [2].\n@footnotes:\n[1] two\n[2] one\n",
     0,
     "doc.txt:1:5: warning: \"[1,2]\" holds several numbers and is not renumbered; give each note brackets "
     "of its "
     "own, or renumber such groups with --renumber-groups\n",
     "See [1,2], [1] and [2].\n@footnotes:\n[1] two\n[2] one\n"},
    // A bracket that grows past 512 bytes is no longer read as a group,
    // and would not be kept in step with its notes: -i writes none.
    {"a range that renumbered grows past 512 bytes",
     {"--renumber-groups"},
     long_range_doc(false),
     long_range_doc(false),
     1,
     "doc.txt:1:6: error: \"[1-150]\" renumbered would run past the 512 bytes a bracket holds and no longer "
     "be read as a group; split it, or give its notes brackets of their own\n"
     "renumber-footnotes: doc.txt: a grouped citation would grow past 512 bytes" +
         left,
     long_range_doc(true)},
    {"a group past 512 bytes",
     {"--renumber-groups"},
     cut_group_doc,
     cut_group_doc,
     1,
     "doc.txt:1:5: error: a bracket that starts like a reference runs past 512 bytes and is none: a "
     "reference holds at most 510 digits, and a group of notes at most 512 bytes; split it, or give its "
     "notes brackets of their own\n"
     "renumber-footnotes: doc.txt: a bracket runs past 512 bytes: what it names cannot be told" +
         left,
     "See " + cut_group_doc.substr(4, cut_group_doc.find("] and") - 4) +
         "] and[1] [2].\n@footnotes:\n[1] two\n[2] one\n"},
    // A range of one number stays a range: it is written as the writer
    // wrote it.
    {"ranges stay ranges where they can",
     {"--renumber-groups"},
     "See [3-5], [2\xe2\x80\x93"
     "4] and [2-4, 9]; [2-2].\n@footnotes:\n[5] five\n[4] four\n[3] three\n[9] nine\n[2] two\n",
     "See [1-3], [2,3,5] and [2, 3, 4, 5]; [5-5].\n@footnotes:\n[1] five\n[2] four\n[3] three\n[4] nine\n[5] "
     "two\n",
     0,
     "",
     "See [1-3], [2,3,5] and [2, 3, 4, 5]; [5-5].\n@footnotes:\n[1] five\n[2] four\n[3] three\n[4] nine\n[5] "
     "two\n"},
    // A document that renumbering leaves as it is is not rewritten, so what
    // a rewrite would do to it is no error: -i and -c pass it, and say
    // what standard output says.
    {"already numbered, with a bracketed number in a note",
     {},
     "A[1]\n@footnotes:\n[1] One, in [2].\n",
     "A[1]\n@footnotes:\n[1] One, in [2].\n",
     0,
     "doc.txt:3:13: warning: reference [2] in the footnote section does not begin a line and is cited "
     "nowhere before it: it took a number of its own (2) as a definition does, and lost its text; with "
     "--definitions=line-start --keep-undefined it stays as written\n",
     "A[1]\n@footnotes:\n[1] One, in [2].\n"},
    // A note of several paragraphs moves whole under cited order, the
    // indented ones with it.
    {"a note of two paragraphs, in cited order",
     {"--order=cited"},
     "See[2] and[1].\n@footnotes:\n[1] one\n[2] two\n\n    More of two.\n",
     "See[1] and[2].\n@footnotes:\n[1] two\n\n    More of two.\n[2] one\n",
     0,
     "",
     "See[1] and[2].\n@footnotes:\n[1] two\n\n    More of two.\n[2] one\n"},
    // A group of numbers that no note has is no citation: a range of
    // years is left alone, and said nothing of.
    {"a range of years",
     {},
     "War [1914-1918], peace[2] and[1].\n@footnotes:\n[2] two\n[1] one\n",
     "War [1914-1918], peace[1] and[2].\n@footnotes:\n[1] two\n[2] one\n",
     0,
     "",
     "War [1914-1918], peace[1] and[2].\n@footnotes:\n[1] two\n[2] one\n"},
    {"a range of years, where groups are renumbered",
     {"--renumber-groups"},
     "War [1914-1918], peace[2] and[1,2].\n@footnotes:\n[2] two\n[1] one\n",
     "War [1914-1918], peace[1] and[1,2].\n@footnotes:\n[1] two\n[2] one\n",
     0,
     "",
     "War [1914-1918], peace[1] and[1,2].\n@footnotes:\n[1] two\n[2] one\n"},
    {"a marker that holds a reference",
     {"--marker=Notes [1]:"},
     "Text[2] and[1].\nNotes [1]:\n[2] two\n[1] one\n",
     "Text[1] and[2].\nNotes [1]:\n[1] two\n[2] one\n",
     0,
     "",
     "Text[1] and[2].\nNotes [1]:\n[1] two\n[2] one\n"},
    {"a section on one line, under --strict",
     {"--strict"},
     "Text[2] and[1].\n@footnotes: [2] two [1] one\n",
     "Text[1] and[2].\n@footnotes: [1] two [2] one\n",
     0,
     "",
     "Text[1] and[2].\n@footnotes: [1] two [2] one\n"},
    {"a draft with a note not yet written",
     {},
     draft_doc,
     draft_doc,
     1,
     "doc.txt:1:30: error: footnote [7] has no definition after the \"@footnotes:\" marker (cited once)\n"
     "renumber-footnotes: doc.txt: a footnote has no definition: left unchanged (to write it anyway, with "
     "[0] "
     "for each: renumber-footnotes 'doc.txt' > NEW-FILE; to leave such references as written: "
     "--keep-undefined)\n",
     "Draft[1] cites[2] and, later,[0].\n@footnotes:\n[1] two\n[2] one\n"},
    // The way out names the options that numbered it, or it would number
    // the document otherwise.
    {"a draft numbered in cited order from 3",
     {"--order=cited", "--first=3"},
     draft_doc,
     draft_doc,
     1,
     "doc.txt:1:30: error: footnote [7] has no definition after the \"@footnotes:\" marker (cited once)\n"
     "renumber-footnotes: doc.txt: a footnote has no definition: left unchanged (to write it anyway, with "
     "[0] for each: renumber-footnotes --order=cited --first=3 'doc.txt' > NEW-FILE; to leave such "
     "references as written: --keep-undefined)\n",
     "Draft[3] cites[4] and, later,[0].\n@footnotes:\n[3] two\n[4] one\n"},
    {"the note not yet written kept as written",
     {"--keep-undefined"},
     draft_doc,
     "Draft[1] cites[2] and, later,[7].\n@footnotes:\n[1] two\n[2] one\n",
     0,
     "doc.txt:1:30: warning: footnote [7] has no definition after the \"@footnotes:\" marker: left as "
     "written "
     "(cited once)\n",
     "Draft[1] cites[2] and, later,[7].\n@footnotes:\n[1] two\n[2] one\n"},
    {"kept as written, where a note takes the number",
     {"--keep-undefined"},
     "Draft[5] cites[7] and[2].\n@footnotes:\n[5] five\n[7] seven\n",
     "Draft[5] cites[7] and[2].\n@footnotes:\n[5] five\n[7] seven\n",
     1,
     "doc.txt:1:22: warning: footnote [2] has no definition after the \"@footnotes:\" marker: left as "
     "written "
     "(cited once)\n"
     "doc.txt:1:22: error: footnote [2] has no definition and is left as written, but note [7] is to be "
     "numbered 2: these citations would point at that note; define [2] or write it without brackets\n"
     "renumber-footnotes: doc.txt: a reference left as written would point at another note" +
         left,
     "Draft[1] cites[2] and[2].\n@footnotes:\n[1] five\n[2] seven\n"},
};

} // namespace

TEST_F(WritersDocuments, EveryModeSaysWhatInPlaceDoes) {
    // Without patch installed, only the step that applies the diff is skipped; the status of -d is
    // still checked.
    const bool have_patch = std::system("patch --version >/dev/null 2>&1") == 0;
    for (const auto& d : documents) {
        SCOPED_TRACE(d.name);
        // Works on a copy of the row's options and appends the mode and file name, so d.args stays
        // as it was for the next run.
        auto args = [&](std::vector<std::string> more) {
            std::vector<std::string> all = d.args;
            all.insert(all.end(), more.begin(), more.end());
            return all;
        };
        // The program is given the bare name, since the expected messages begin with "doc.txt:";
        // slurp and spit take what file returns.
        const std::string doc = file("doc.txt", d.doc);
        const result in_place = run(args({"-i", "doc.txt"}));
        EXPECT_EQ(in_place.status, d.in_place_status);
        EXPECT_EQ(in_place.err, d.in_place_err);
        // Where -i refuses, rewritten equals doc, so this same comparison shows that the file was
        // left alone.
        EXPECT_EQ(slurp(doc), d.rewritten);
        // The status has to be asked as well: a refused row has equal texts, yet -c and -d must
        // still exit with 1. With year_doc and no options this is true; with xref_doc under
        // line-start it is false.
        const bool changes = d.in_place_status != 0 || d.rewritten != d.doc;

        // The run of -i may have rewritten the file, and the modes that follow have to judge the
        // text as first written.
        spit(doc, d.doc);
        const result check = run(args({"-c", "doc.txt"}));
        EXPECT_EQ(check.status, changes ? 1 : 0) << check.err;
        const result diff = run(args({"-d", "doc.txt"}));
        EXPECT_EQ(diff.status, changes ? 1 : 0) << diff.err;
        // A refusal must give no diff at all, as there is no rewrite to show. A row that neither
        // refuses nor changes is held to its status 0 only.
        if (d.in_place_status != 0) {
            EXPECT_EQ(diff.out, "");
        } else if (have_patch && changes) {
            file("patch.diff", diff.out);
            // With --fuzz=0 patch accepts no hunk whose context lines differ, so the diff has to
            // fit the original exactly. The cd is needed because both file names are relative.
            EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s --fuzz=0 doc.txt < patch.diff").c_str()), 0);
            EXPECT_EQ(slurp(doc), d.rewritten);
            // It was patch that changed the file here, not -d. Without putting the text back, the
            // next check would fail and standard output would be made from a document already
            // renumbered.
            spit(doc, d.doc);
        }
        EXPECT_EQ(slurp(doc), d.doc) << "-c and -d never touch the file";

        const result printed = run(args({"doc.txt"}));
        // Standard output succeeds even where -i refuses: the draft with no note 7 is still
        // printed, with [0] in its place.
        EXPECT_EQ(printed.status, 0);
        EXPECT_EQ(printed.out, d.printed);
    }
}

// A number defined twice cannot be moved into the order of citation: every
// mode refuses it, standard output too, and names both lines.
TEST_F(WritersDocuments, CitedOrderRefusesADuplicateEverywhere) {
    const std::string twice = "a[1] b[2]\n@footnotes:\n[1] one\n[2] two\n[1] uno\n";
    const std::string ambiguous = "doc.txt:5:1: error: footnote [1] is defined 2 times, first at line 3: "
                                  "which text its citations mean is "
                                  "ambiguous\n";
    // Left without an ending, because -i closes it with the words about the unchanged file and the
    // other modes with a line break alone.
    const std::string why =
        "renumber-footnotes: doc.txt: --order=cited cannot move a footnote that is defined "
        "more than once";
    const std::string doc = file("doc.txt", twice);
    // The --quiet row names none of -i, -c and -d, so it stands for standard output; its expected
    // text is the full one, as --quiet does not silence errors.
    const struct {
        const char* mode;
        std::string err;
    } cases[] = {
        {"-i", ambiguous + why + left},
        {"-c", ambiguous + why + "\n"},
        {"-d", ambiguous + why + "\n"},
        {"--quiet", ambiguous + why + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const result r = run({"--order=cited", c.mode, "doc.txt"});
        EXPECT_EQ(r.status, 1);
        // Nothing may be printed before the refusal, neither part of a document nor part of a
        // diff.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // The file is written once, ahead of the loop, so this also ensures that the next mode
        // starts from the same text.
        EXPECT_EQ(slurp(doc), twice);
    }
}
