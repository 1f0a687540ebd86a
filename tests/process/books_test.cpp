// Books: chapter files numbered on from one another (--continue, or a book
// in the settings file), chapters in one file (--chapter), --first, and the
// settings file every caller shares, as processes.
#include "process.hpp"

using namespace process_test;

namespace {

class Books : public Process {
protected:
    // The files of a book, written afresh.
    void write(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [name, text] : files)
            file(name, text);
    }
    std::string all(const std::vector<std::string>& names) {
        std::string text;
        for (const auto& n : names)
            text += slurp(dir + "/" + n);
        return text;
    }
};

const std::string ch1 = "Chapter one[2] and[1].\n@footnotes:\n[2] two\n[1] one\n";
const std::string ch1_out = "Chapter one[1] and[2].\n@footnotes:\n[1] two\n[2] one\n";
const std::string ch2 = "Chapter two[3] and[1].\n@footnotes:\n[1] uno\n[3] tres\n";
const std::string ch2_out = "Chapter two[4] and[3].\n@footnotes:\n[3] uno\n[4] tres\n";
const std::string no_notes = "An interlude, without notes.\n";
const std::string ch4 = "Chapter four[9].\n@footnotes:\n[9] nine\n";
const std::string twice = "Refused[1] twice[1].\n@footnotes:\n[1] first\n[1] second\n";

struct book_case {
    const char* name;
    std::vector<std::string> args; // before the files
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> after; // each file after -i, in order
    int in_place_status;
};

const book_case book_cases[] = {
    {"two chapters", {"--continue"}, {{"ch1.txt", ch1}, {"ch2.txt", ch2}}, {ch1_out, ch2_out}, 0},
    {"three chapters, one without notes",
     {"--continue"},
     {{"ch1.txt", ch1}, {"mid.txt", no_notes}, {"ch2.txt", ch2}},
     {ch1_out, no_notes, ch2_out},
     0},
    // The refused chapter keeps its text, and counts its two definitions.
    {"a chapter refused",
     {"--continue"},
     {{"ch1.txt", ch1}, {"twice.txt", twice}, {"ch4.txt", ch4}},
     {ch1_out, twice, "Chapter four[5].\n@footnotes:\n[5] nine\n"},
     1},
    {"from a first number of the writer's",
     {"--continue", "--first=41"},
     {{"ch1.txt", ch1}, {"ch2.txt", ch2}},
     {"Chapter one[41] and[42].\n@footnotes:\n[41] two\n[42] one\n",
      "Chapter two[44] and[43].\n@footnotes:\n[43] uno\n[44] tres\n"},
     0},
    // Markdown chapters go on from the notes of the ones before, named
    // notes counted.
    {"Markdown chapters",
     {"--syntax=markdown", "--continue"},
     {{"ch1.md", "One[^7] two[^3].\n\n[^3]: three\n[^7]: seven\n"},
      {"ch2.md", "Again[^intro] and[^1].\n\n[^1]: uno\n[^intro]: named\n"}},
     {"One[^1] two[^2].\n\n[^2]: three\n[^1]: seven\n",
      "Again[^intro] and[^4].\n\n[^4]: uno\n[^intro]: named\n"},
     0},
    {"each file from 1 without --continue",
     {},
     {{"ch1.txt", ch1}, {"ch2.txt", ch2}},
     {ch1_out, "Chapter two[2] and[1].\n@footnotes:\n[1] uno\n[2] tres\n"},
     0},
};

} // namespace

// Each book through -i (each file on its own), -c, -d (one diff over all
// the files, which patch applies) and standard output (the chapters one
// after the other, as cat would write them).
TEST_F(Books, ChapterFilesNumberedOn) {
    const bool have_patch = std::system("patch --version >/dev/null 2>&1") == 0;
    for (const auto& b : book_cases) {
        SCOPED_TRACE(b.name);
        std::vector<std::string> names;
        std::string before, expected;
        for (std::size_t i = 0; i < b.files.size(); ++i) {
            names.push_back(b.files[i].first);
            before += b.files[i].second;
            expected += b.after[i];
        }
        auto args = [&](std::vector<std::string> mode) {
            mode.insert(mode.end(), b.args.begin(), b.args.end());
            mode.insert(mode.end(), names.begin(), names.end());
            return mode;
        };
        const bool changes = expected != before;
        write(b.files);
        const result check = run(args({"-c"}));
        EXPECT_EQ(check.status, b.in_place_status != 0 || changes ? 1 : 0) << check.err;
        const result diff = run(args({"-d"}));
        EXPECT_EQ(diff.status, b.in_place_status != 0 || changes ? 1 : 0) << diff.err;
        // One book on standard output: every chapter, in order.
        const bool one_book = std::find(b.args.begin(), b.args.end(), "--continue") != b.args.end();
        if (one_book && b.in_place_status == 0) {
            EXPECT_EQ(run(args({})).out, expected);
        }
        if (have_patch && b.in_place_status == 0) {
            file("book.diff", diff.out);
            EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s -p0 --fuzz=0 < book.diff").c_str()), 0)
                << diff.out;
            EXPECT_EQ(all(names), expected);
            write(b.files);
        }
        const result in_place = run(args({"-i"}));
        EXPECT_EQ(in_place.status, b.in_place_status) << in_place.err;
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(slurp(dir + "/" + names[i]), b.after[i]) << names[i];
    }
}

// A file of chapters: each line that begins with the chapter text starts a
// chapter with a marker and notes of its own, numbered from 1 or on; the
// text before the first is a chapter too; a refusal in one chapter leaves
// the whole file; messages name the lines of the file.
TEST_F(Books, ChaptersInOneFile) {
    const std::string joined = "Front matter.\n# One\nText[2] and[1].\n@footnotes:\n[2] two\n[1] one\n"
                               "# Two\nMore[1] and[2].\n@footnotes:\n[2] b\n[1] a\n";
    const std::string each = "Front matter.\n# One\nText[1] and[2].\n@footnotes:\n[1] two\n[2] one\n"
                             "# Two\nMore[2] and[1].\n@footnotes:\n[1] b\n[2] a\n";
    const std::string on = "Front matter.\n# One\nText[1] and[2].\n@footnotes:\n[1] two\n[2] one\n"
                           "# Two\nMore[4] and[3].\n@footnotes:\n[3] b\n[4] a\n";
    const std::string doc = file("joined.txt", joined);
    EXPECT_EQ(run({"--chapter=# ", "joined.txt"}).out, each);
    EXPECT_EQ(run({"--chapter=# ", "--continue", "joined.txt"}).out, on);
    EXPECT_EQ(run({"--chapter", "# ", "-c", "joined.txt"}).status, 1);
    if (std::system("patch --version >/dev/null 2>&1") == 0) {
        file("joined.diff", run({"--chapter=# ", "-d", "joined.txt"}).out);
        EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s --fuzz=0 joined.txt < joined.diff").c_str()), 0);
        EXPECT_EQ(slurp(doc), each);
        spit(doc, joined);
    }
    const result in_place = run({"--chapter=# ", "-i", "joined.txt"});
    EXPECT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_EQ(slurp(doc), each);

    // A duplicate in the second chapter: the whole file stays, the message
    // names the line of the file.
    const std::string refused = "# One\nA[1].\n@footnotes:\n[1] a\n# Two\nB[1].\n@footnotes:\n[1] b\n[1] c\n";
    spit(doc, refused);
    const result r = run({"--chapter=# ", "-i", "joined.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err.substr(0, r.err.find('\n')),
        "joined.txt:9:1: error: footnote [1] is defined 2 times, first at line 8: its citations would all "
        "point to this last definition, numbered 2, and the others to none; give each note a number of its "
        "own");
    EXPECT_EQ(slurp(doc), refused);

    // A chapter with references and no marker of its own.
    spit(doc, "# One\nA[2].\n@footnotes:\n[2] a\n# Two\nNo marker[1].\n");
    const result without = run({"--chapter=# ", "-c", "joined.txt"});
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.err, "joined.txt:5:1: error: this chapter has references and no \"@footnotes:\" marker "
                           "of its own: each of "
                           "them would be written as [0]; give the chapter its notes\n"
                           "renumber-footnotes: joined.txt: a chapter has references and no marker\n");
    const result kept = run({"--chapter=# ", "--keep-undefined", "-c", "joined.txt"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err.substr(0, kept.err.find('\n')),
              "joined.txt:5:1: error: this chapter has references and no \"@footnotes:\" marker of its own: "
              "each of "
              "them would be left as written, citing no note; give the chapter its notes");
}

// Numbered on from one another, chapters end where the numbers do: a
// chapter whose numbers would start past 4294967295 is an error, not given
// the largest number again, whether it is a chapter of the file or a FILE.
TEST_F(Books, NumbersRunOutAcrossChapters) {
    const std::string joined =
        "# A\nA[1] B[2]\n@footnotes:\n[1] one\n[2] two\n# B\nC[1]\n@footnotes:\n[1] three\n";
    const std::string doc = file("joined.txt", joined);
    const result in_file = run({"--chapter=# ", "--continue", "--first=4294967294", "-i", "joined.txt"});
    EXPECT_EQ(in_file.status, 1);
    EXPECT_EQ(in_file.err,
              "joined.txt:9:1: error: this note would take a number past 4294967295 (the first note "
              "takes 4294967294)\n"
              "renumber-footnotes: joined.txt: footnote numbers would pass 4294967295: left unchanged\n");
    EXPECT_EQ(slurp(doc), joined);
    write({{"c1.txt", "A[1] B[2]\n@footnotes:\n[1] one\n[2] two\n"},
           {"c2.txt", "C[1]\n@footnotes:\n[1] three\n"}});
    const result files = run({"--continue", "--first=4294967294", "-i", "c1.txt", "c2.txt"});
    EXPECT_EQ(files.status, 1);
    EXPECT_EQ(files.err,
              "renumber-footnotes: c2.txt: not renumbered: its numbers would start past 4294967295, "
              "on from c1.txt: left unchanged\n");
    EXPECT_EQ(slurp(dir + "/c2.txt"), "C[1]\n@footnotes:\n[1] three\n");
    file(".renumber-footnotes.toml", "[[book]]\nchapters = [\"c1.txt\", \"c2.txt\"]\nfirst = 4294967294\n");
    const result book = run({"-c", "c2.txt"});
    EXPECT_EQ(book.status, 2);
    EXPECT_EQ(book.err,
              "renumber-footnotes: c2.txt: not renumbered: its numbers would start past 4294967295, "
              "on from the chapters before it\n");
}

// The settings file is found from the working directory up, applies to the
// documents its globs match, yields to the command line, and numbers a
// book's chapter on from the chapters before it even when it is named alone,
// or comes through standard input under its name.
TEST_F(Books, SettingsFile) {
    mkdir((dir + "/notes").c_str(), 0755);
    mkdir((dir + "/notes/deep").c_str(), 0755);
    file(".renumber-footnotes.toml", "definitions = \"line-start\"\n"
                                     "[[files]]\n"
                                     "glob = \"notes/**/*.txt\"\n"
                                     "order = \"cited\"\n"
                                     "[[book]]\n"
                                     "chapters = [\"ch1.txt\", \"ch2.txt\"]\n");
    const std::string xref = "a[1] b[2]\n@footnotes:\n[2] two, see [1]\n[1] one\n";
    file("xref.txt", xref);
    file("notes/deep/cited.txt", xref);
    file("ch1.txt", ch1);
    file("ch2.txt", ch2);
    setup below;
    below.cwd = dir + "/notes";
    // Found from a subdirectory: the cross-reference is a citation.
    EXPECT_EQ(run({"../xref.txt"}, below).out, "a[2] b[1]\n@footnotes:\n[1] two, see [2]\n[2] one\n");
    // Overridden on the command line: by the default rule it is refused.
    EXPECT_EQ(run({"--definitions=any", "-c", "xref.txt"}).status, 1);
    EXPECT_EQ(run({"--no-config", "-c", "xref.txt"}).status, 1);
    // The glob's order applies below notes/ only.
    EXPECT_EQ(run({"notes/deep/cited.txt"}).out, "a[1] b[2]\n@footnotes:\n[1] one\n[2] two, see [1]\n");
    // A chapter alone, and through standard input by its name.
    EXPECT_EQ(run({"ch2.txt"}).out, ch2_out);
    EXPECT_EQ(run({"--stdin-filename=ch2.txt"}, piped(ch2)).out, ch2_out);
    // Found from the document's directory, not from where the program runs:
    // the settings file of the current directory is not the chapter's.
    mkdir((dir + "/away").c_str(), 0755);
    file("away/.renumber-footnotes.toml", "order = \"cited\"\n");
    setup away;
    away.cwd = dir + "/away";
    EXPECT_EQ(run({"../ch2.txt"}, away).out, ch2_out);
    EXPECT_EQ(run({"--stdin-filename=../ch2.txt"},
                  [&] {
                      setup s = piped(ch2);
                      s.cwd = away.cwd;
                      return s;
                  }())
                  .out,
              ch2_out);
    const result in_place = run({"-i", "ch2.txt"});
    EXPECT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_EQ(slurp(dir + "/ch2.txt"), ch2_out);
    EXPECT_EQ(slurp(dir + "/ch1.txt"), ch1) << "only the FILE named is rewritten";
    // --config names another file.
    file("other.toml", "first = 7\n");
    EXPECT_EQ(run({"--config=other.toml", "ch1.txt"}).out,
              "Chapter one[7] and[8].\n@footnotes:\n[7] two\n[8] one\n");
    // The way out of a refusal names every option the settings gave, and
    // reads them no more.
    file("other.toml", "marker = \"## Notes\"\n");
    file("draft.txt", "Draft[1] and[7].\n## Notes\n[1] one\n");
    EXPECT_EQ(
        run({"--config=other.toml", "-i", "draft.txt"}).err,
        "draft.txt:1:13: error: footnote [7] has no definition after the \"## Notes\" marker (cited once)\n"
        "renumber-footnotes: draft.txt: a footnote has no definition: left unchanged (to write it anyway, "
        "with [0] for each: renumber-footnotes --no-config --marker='## Notes' 'draft.txt' > NEW-FILE; to "
        "leave such references as written: --keep-undefined)\n");
    // A chapter before the one named cannot be read: it is not guessed.
    unlink((dir + "/ch1.txt").c_str());
    const result missing = run({"-c", "ch2.txt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "renumber-footnotes: ch2.txt: not renumbered: chapter " + dir +
                  "/ch1.txt of its book, before it, cannot be read: No such file or directory\n");
}

// A settings file reads the Markdown files of a glob as Markdown, the others
// by the plain syntax; Markdown has no chapters within a file, which is said
// rather than guessed.
TEST_F(Books, MarkdownBySettings) {
    file(".renumber-footnotes.toml", "[[files]]\nglob = \"**/*.md\"\nsyntax = \"markdown\"\n");
    const std::string md = "See[^4] and[^2].\n\n[^2]: two\n[^4]: four\n";
    const std::string md_out = "See[^1] and[^2].\n\n[^2]: two\n[^1]: four\n";
    mkdir((dir + "/notes").c_str(), 0755);
    file("notes/a.md", md);
    file("ch1.txt", ch1);
    EXPECT_EQ(run({"-i", "notes/a.md", "ch1.txt"}).status, 0);
    EXPECT_EQ(slurp(dir + "/notes/a.md"), md_out);
    EXPECT_EQ(slurp(dir + "/ch1.txt"), ch1_out);
    EXPECT_EQ(run({"--stdin-filename=notes/b.md"}, piped(md)).out, md_out);
    const result shown = run({"--show-config", "notes/a.md"});
    EXPECT_NE(shown.out.find("syntax = \"markdown\"  # .renumber-footnotes.toml:3\n"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("marker = \"@footnotes:\"  # default; not used by Markdown\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(run({"--show-config", "ch1.txt"}).out.find("marker = \"@footnotes:\"  # default\n"),
              std::string::npos)
        << "a plain document uses it";
    EXPECT_EQ(run({"--syntax=plain", "notes/a.md"}).out, md_out) << "the plain syntax changes nothing";

    file(".renumber-footnotes.toml",
         "chapter = \"# \"\n[[files]]\nglob = \"**/*.md\"\nsyntax = \"markdown\"\n");
    file("notes/a.md", md);
    const result refused = run({"-i", "notes/a.md"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "renumber-footnotes: notes/a.md: not renumbered: 'chapter' (.renumber-footnotes.toml:1) "
              "does not apply to Markdown ('syntax', .renumber-footnotes.toml:4), whose labels are "
              "the whole file's: number chapter files on from one another with a [[book]] or "
              "--continue: left unchanged\n");
    EXPECT_EQ(slurp(dir + "/notes/a.md"), md);
    const result usage = run({"--syntax=markdown", "--chapter=# ", "notes/a.md"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(
        usage.err.substr(0, usage.err.find('\n')),
        "renumber-footnotes: --chapter does not apply to --syntax=markdown: a Markdown file's labels are "
        "the whole file's (number chapter files on from one another with --continue)");
}

// --show-config says what is in force for each FILE and where it comes from.
TEST_F(Books, ShowConfig) {
    file(".renumber-footnotes.toml", "order = \"cited\"\n[[book]]\nchapters = [\"ch1.txt\", \"ch2.txt\"]\n");
    file("ch1.txt", ch1);
    file("ch2.txt", ch2);
    const result r = run({"--show-config", "--quiet", "ch2.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "# ch2.txt\n# settings file: .renumber-footnotes.toml\n"
                     "quiet = true  # command line\n"
                     "strict = false  # default\n"
                     "definitions = \"any\"  # default\n"
                     "order = \"cited\"  # .renumber-footnotes.toml:1\n"
                     "syntax = \"plain\"  # default\n"
                     "marker = \"@footnotes:\"  # default\n"
                     "keep-undefined = false  # default\n"
                     "renumber-groups = false  # default\n"
                     "first = 3  # chapter 2 of the book at .renumber-footnotes.toml:2\n"
                     "continue = true  # chapter 2 of the book at .renumber-footnotes.toml:2\n"
                     "chapter = \"\"  # default\n");
    EXPECT_EQ(slurp(dir + "/ch2.txt"), ch2);
}

// Every kind of error in the settings file is a usage error, at its place.
TEST_F(Books, ErrorsInTheSettingsFile) {
    file("doc.txt", ch1);
    const struct {
        std::string toml;
        std::string err;
    } cases[] = {
        {"order = \"random\"\n",
         ".renumber-footnotes.toml:1:9: error: 'order' takes 'defined' or 'cited', not 'random'\n"},
        {"\norderr = \"cited\"\n", ".renumber-footnotes.toml:2:1: error: unknown setting 'orderr'\n"},
        {"order = 3\n", ".renumber-footnotes.toml:1:9: error: 'order' takes a text in quotes\n"},
        {"strict = \"yes\"\n", ".renumber-footnotes.toml:1:10: error: 'strict' takes true or false\n"},
        {"first = 0\n",
         ".renumber-footnotes.toml:1:9: error: 'first' takes a number from 1 to 4294967295, not '0'\n"},
        {"marker = \"\"\n",
         ".renumber-footnotes.toml:1:10: error: 'marker' takes a text of 1 to 511 bytes\n"},
        {"order = \n",
         ".renumber-footnotes.toml:1:9: error: Error while parsing key-value pair: expected value, saw "
         "'\\n'\n"},
        {"files = 3\n", ".renumber-footnotes.toml:1:9: error: 'files' is a list of tables: [[files]]\n"},
        {"[[files]]\norder = \"cited\"\n", ".renumber-footnotes.toml:1:1: error: [[files]] needs a glob\n"},
        {"[[files]]\nglob = 1\n", ".renumber-footnotes.toml:2:8: error: 'glob' takes a text in quotes\n"},
        {"[[book]]\nchapters = []\n",
         ".renumber-footnotes.toml:2:12: error: 'chapters' takes a list of files\n"},
        {"[[book]]\nchapters = [\"a\", 3]\n",
         ".renumber-footnotes.toml:2:18: error: a chapter is a file name in quotes\n"},
        {"[[book]]\nchapters = [\"a\", \"a\"]\n",
         ".renumber-footnotes.toml:2:18: error: 'a' is listed twice\n"},
        {"[[book]]\nchapters = [\"a\"]\n[[book]]\nchapters = [\"./a\"]\n",
         ".renumber-footnotes.toml:4:13: error: './a' is a chapter of another book\n"},
        {"[[book]]\nchapters = [\"a\"]\npages = 3\n",
         ".renumber-footnotes.toml:3:9: error: a book has 'chapters' and 'first', not 'pages'\n"},
        {"[[book]]\nfirst = 1\n", ".renumber-footnotes.toml:1:1: error: [[book]] needs its chapters\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        file(".renumber-footnotes.toml", c.toml);
        const result r = run({"-c", "doc.txt"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(run({"--no-config", "doc.txt"}).status, 0) << "--no-config reads none of it";
    }
    EXPECT_EQ(run({"--config=missing.toml", "doc.txt"}).err,
              "renumber-footnotes: missing.toml: No such file or directory\n");
}

// A settings file is trusted only where the caller could have written it:
// one that another user owns, found in a directory above (a shared /tmp),
// is not read; nor is one that is no regular file (a FIFO would wait for
// ever), nor a chapter that is none. Text from the file that a terminal
// would act on is shown escaped.
TEST_F(Books, SettingsFileThatCannotBeTrusted) {
    file("doc.txt", ch1);
    file(".renumber-footnotes.toml", "first = 1000\n");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir + "/.renumber-footnotes.toml").c_str(), 65534, 65534), 0);
        const result planted = run({"-i", "doc.txt"});
        EXPECT_EQ(planted.status, 2);
        EXPECT_EQ(planted.err,
                  "renumber-footnotes: .renumber-footnotes.toml: owned by another user (uid 65534): "
                  "not read; to read it, name it with --config, or read none with --no-config\n");
        EXPECT_EQ(slurp(dir + "/doc.txt"), ch1);
        EXPECT_EQ(run({"--config=.renumber-footnotes.toml", "doc.txt"}).out,
                  "Chapter one[1000] and[1001].\n@footnotes:\n[1000] two\n[1001] one\n")
            << "named, it is read";
        EXPECT_EQ(run({"--no-config", "doc.txt"}).out, ch1_out);
        // A link of another user's to a file of root's is the same plant.
        unlink((dir + "/.renumber-footnotes.toml").c_str());
        file("roots.toml", "first = 1000\n");
        ASSERT_EQ(symlink("roots.toml", (dir + "/.renumber-footnotes.toml").c_str()), 0);
        ASSERT_EQ(::lchown((dir + "/.renumber-footnotes.toml").c_str(), 65534, 65534), 0);
        EXPECT_EQ(
            run({"-c", "doc.txt"}).err,
            "renumber-footnotes: .renumber-footnotes.toml: owned by another user (uid 65534): not read; to "
            "read it, name it with --config, or read none with --no-config\n");
        unlink((dir + "/.renumber-footnotes.toml").c_str());
        // So is a file of root's in a directory every user may write.
        file(".renumber-footnotes.toml", "first = 1000\n");
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        EXPECT_EQ(
            run({"-c", "doc.txt"}).err,
            "renumber-footnotes: .renumber-footnotes.toml: in a directory every user may write: not read; "
            "to read it, name it with --config, or read none with --no-config\n");
        ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    }
    unlink((dir + "/.renumber-footnotes.toml").c_str());
    ASSERT_EQ(::mkfifo((dir + "/.renumber-footnotes.toml").c_str(), 0644), 0);
    const result fifo = run({"-c", "doc.txt"});
    EXPECT_EQ(fifo.status, 2);
    EXPECT_EQ(fifo.err, "renumber-footnotes: .renumber-footnotes.toml: not a regular file: not read\n");
    unlink((dir + "/.renumber-footnotes.toml").c_str());
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    file(".renumber-footnotes.toml", "[[book]]\nchapters = [\"fifo\", \"doc.txt\"]\n");
    const result chapter = run({"-c", "doc.txt"});
    EXPECT_EQ(chapter.status, 2);
    EXPECT_EQ(chapter.err, "renumber-footnotes: doc.txt: not renumbered: chapter " + dir +
                               "/fifo of its book, before it, cannot be read: not a regular file\n");
    file(".renumber-footnotes.toml", "marker = \"\\u001b]2;pwned\\u0007@fn:\"\n");
    EXPECT_EQ(
        run({"doc.txt"}).err,
        "renumber-footnotes: doc.txt: warning: no \"\\033]2;pwned\\007@fn:\" marker: every reference is "
        "written as [0]\n");
}
