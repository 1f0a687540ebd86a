// -d as a process: the exact hunks for the shapes a diff gets wrong (a
// change near the top, a one-line document, contexts that touch, the lines
// of a cited-order move), each also applied strictly and by the real patch
// and compared with what -i writes.
#include "process.hpp"
#include "unified_patch.hpp"

using namespace process_test;

namespace {

class Diff : public Process {
protected:
    // The hunks of `diff` (from its first "@@"), after checking that its
    // headers name doc.txt.
    static std::string hunks_of(const std::string& diff) {
        const std::size_t first = diff.find("\n@@ ");
        EXPECT_EQ(diff.rfind("--- doc.txt", 0), 0u) << diff;
        EXPECT_NE(diff.find("\n+++ doc.txt"), std::string::npos) << diff;
        return first == std::string::npos ? diff : diff.substr(first + 1);
    }

    // -d of `doc` under `options`, checked against what -i then writes:
    // the diff applied strictly, and by patch --fuzz=0 where there is one,
    // gives the same text. Returns the hunks.
    std::string diffed(const std::string& doc, const std::vector<std::string>& options = {}) {
        file("doc.txt", doc);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-d", "doc.txt"});
        const result diff = run(args);
        EXPECT_EQ(diff.status, 1) << diff.err;
        args[args.size() - 2] = "-i";
        EXPECT_EQ(run(args).status, 0);
        const std::string written = slurp(dir + "/doc.txt");
        const unified_patch::outcome strict = unified_patch::apply(doc, diff.out, "doc.txt");
        EXPECT_TRUE(strict.text.has_value()) << strict.error << "\n" << diff.out;
        EXPECT_TRUE(strict.text == written) << diff.out;
        if (std::system("patch --version >/dev/null 2>&1") == 0) {
            file("copy.txt", doc);
            file("patch.diff", diff.out);
            EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s -f --fuzz=0 --no-backup-if-mismatch -r - " +
                                   "copy.txt < patch.diff >/dev/null 2>&1")
                                      .c_str()),
                      0)
                << diff.out;
            EXPECT_TRUE(slurp(dir + "/copy.txt") == written) << diff.out;
        }
        return hunks_of(diff.out);
    }
};

// `n` lines "lN", where line `at` cites [2] and the last [1]; the section
// swaps them.
std::string lines_citing_at(int n, int at) {
    std::string doc;
    for (int i = 1; i <= n; ++i)
        doc += "l" + std::to_string(i) + (i == at ? "[2]" : "") + (i == n ? "[1]" : "") + "\n";
    return doc + "@footnotes:\n[2] two\n[1] one\n";
}

} // namespace

// A change near the top: the hunk starts at line 1 while fewer than three
// lines stand before the change, and three lines before it from then on.
TEST_F(Diff, ChangeNearTheTop) {
    const struct {
        int line;
        std::string first_hunk;
    } cases[] = {
        {1, "@@ -1,4 +1,4 @@\n-l1[2]\n+l1[1]\n l2\n l3\n l4\n"},
        {2, "@@ -1,5 +1,5 @@\n l1\n-l2[2]\n+l2[1]\n l3\n l4\n l5\n"},
        {3, "@@ -1,6 +1,6 @@\n l1\n l2\n-l3[2]\n+l3[1]\n l4\n l5\n l6\n"},
        {4, "@@ -1,7 +1,7 @@\n l1\n l2\n l3\n-l4[2]\n+l4[1]\n l5\n l6\n l7\n"},
        {5, "@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5[2]\n+l5[1]\n l6\n l7\n l8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string hunks = diffed(lines_citing_at(20, c.line));
        EXPECT_EQ(hunks.substr(0, c.first_hunk.size()), c.first_hunk) << hunks;
    }
}

// One-line documents: a range of one line is written "1", as diff writes
// it, with and without a final line break.
TEST_F(Diff, OneLineDocuments) {
    const struct {
        std::string doc;
        std::string hunks;
    } cases[] = {
        {"x[2] y[1] @footnotes: [2] two [1] one\n",
         "@@ -1 +1 @@\n-x[2] y[1] @footnotes: [2] two [1] one\n+x[1] y[2] @footnotes: [1] two [2] one\n"},
        {"x[2] y[1] @footnotes: [2] two [1] one",
         "@@ -1 +1 @@\n-x[2] y[1] @footnotes: [2] two [1] one\n\\ No newline at end of file\n"
         "+x[1] y[2] @footnotes: [1] two [2] one\n\\ No newline at end of file\n"},
        {"x[02] @footnotes: [2] two\r\n",
         "@@ -1 +1 @@\n-x[02] @footnotes: [2] two\r\n+x[1] @footnotes: [1] two\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(diffed(c.doc), c.hunks);
    }
}

// Numbers billions apart: what the diff knows of each number is no table
// over the whole range between them, which would take half a gigabyte.
TEST_F(Diff, NumbersBillionsApart) {
#ifdef RENUMBER_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    file("doc.txt", "x[4000000000] y[5]\n@footnotes:\n[5] a\n[4000000000] b\n");
    setup how;
    how.address_space = 128u << 20;
    const result r = run({"--jobs=1", "-d", "doc.txt"}, how);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(
        r.out.substr(r.out.find("@@")),
        "@@ -1,4 +1,4 @@\n-x[4000000000] y[5]\n+x[2] y[1]\n @footnotes:\n-[5] a\n-[4000000000] b\n+[1] a\n"
        "+[2] b\n");
}

// Changes six lines apart have contexts that touch: one hunk, as diff -u
// makes it. Seven lines apart they are two hunks with a line between.
TEST_F(Diff, ContextsThatTouchAreOneHunk) {
    const struct {
        int second; // the line of the second change; the first is on line 1
        std::string hunks;
    } cases[] = {
        {8, "@@ -1,11 +1,11 @@\n-l1[2]\n+l1[1]\n l2\n l3\n l4\n l5\n l6\n l7\n-l8[2]\n+l8[1]\n l9\n l10\n "
            "l11\n"},
        {9, "@@ -1,4 +1,4 @@\n-l1[2]\n+l1[1]\n l2\n l3\n l4\n@@ -6,7 +6,7 @@\n l6\n l7\n l8\n-l9[2]\n+l9[1]\n"
            " l10\n l11\n l12\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        std::string doc;
        for (int i = 1; i <= 30; ++i)
            doc += "l" + std::to_string(i) + (i == 1 || i == c.second ? "[2]" : "") + (i == 30 ? "[1]" : "") +
                   "\n";
        const std::string hunks = diffed(doc + "@footnotes:\n[2] two\n[1] one\n");
        EXPECT_EQ(hunks.substr(0, c.hunks.size()), c.hunks) << hunks;
    }
}

// Under cited order the section from the first definition's line on is
// taken out and put in as one run, old lines first; a line break that moves
// to the block moved up from the end shows on both sides. When the block
// now written last ends in a blank line, that blank line gives its line
// break away: the new text has a line less, and ends in a line break.
TEST_F(Diff, LinesOfACitedOrderMove) {
    const struct {
        const char* name;
        std::string doc;
        std::string hunks;
    } cases[] = {
        {"with a final line break", "a[2] b[1]\nc\nd\ne\nf\ng\nh\ni\n@footnotes:\n[1] one\n[2] two\n",
         "@@ -1,4 +1,4 @@\n-a[2] b[1]\n+a[1] b[2]\n c\n d\n e\n"
         "@@ -7,5 +7,5 @@\n h\n i\n @footnotes:\n-[1] one\n-[2] two\n+[1] two\n+[2] one\n"},
        {"CRLF, no final line break", "a[2] b[1]\r\n@footnotes:\r\n[1] one\r\n[2] two",
         "@@ -1,4 +1,4 @@\n-a[2] b[1]\r\n+a[1] b[2]\r\n @footnotes:\r\n-[1] one\r\n-[2] two\n"
         "\\ No newline at end of file\n+[1] two\r\n+[2] one\n\\ No newline at end of file\n"},
        {"a heading and blank lines stay", "a[2] b[1]\n@footnotes:\nNotes\n\n[1] one\n\n[2] two\n\n",
         "@@ -1,8 +1,8 @@\n-a[2] b[1]\n+a[1] b[2]\n @footnotes:\n Notes\n \n-[1] one\n-\n-[2] two\n-\n"
         "+[1] two\n+\n+[2] one\n+\n"},
        {"the block written last gives its blank line's break away",
         "a[2] b[1]\n@footnotes:\n[1] one\n\n[2] two",
         "@@ -1,5 +1,4 @@\n-a[2] b[1]\n+a[1] b[2]\n @footnotes:\n-[1] one\n-\n-[2] two\n"
         "\\ No newline at end of file\n+[1] two\n+[2] one\n"},
        {"the same with CRLF", "a[2] b[1]\r\n@footnotes:\r\n[1] one\r\n\r\n[2] two",
         "@@ -1,5 +1,4 @@\n-a[2] b[1]\r\n+a[1] b[2]\r\n @footnotes:\r\n-[1] one\r\n-\r\n-[2] two\n"
         "\\ No newline at end of file\n+[1] two\r\n+[2] one\r\n"},
        {"a changed line right before the moved ones is one change with them",
         "x\n@footnotes: a[2] b[1]\n[1] one\n[2] two\n",
         "@@ -1,4 +1,4 @@\n x\n-@footnotes: a[2] b[1]\n-[1] one\n-[2] two\n+@footnotes: a[1] b[2]\n+[1] two\n"
         "+[2] one\n"},
        {"a move far from the text's change",
         "a[3] b[1] c[2]\n1\n2\n3\n4\n5\n6\n7\n@footnotes:\n[2] two\n[3] three\n[1] one\n",
         "@@ -1,4 +1,4 @@\n-a[3] b[1] c[2]\n+a[1] b[2] c[3]\n 1\n 2\n 3\n"
         "@@ -7,6 +7,6 @@\n 6\n 7\n @footnotes:\n-[2] two\n-[3] three\n-[1] one\n+[1] three\n+[2] one\n+[3] "
         "two\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diffed(c.doc, {"--order=cited"}), c.hunks);
    }
}

// Several files: one diff after another, each with its own headers, for
// the files that would change; patch applies the whole.
TEST_F(Diff, SeveralFiles) {
    const std::string unsorted = "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n";
    const std::string sorted = "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n";
    const std::string hunk = "@@ -1,4 +1,4 @@\n-a[2] b[1]\n+a[1] b[2]\n @footnotes:\n-[2] two\n-[1] one\n"
                             "+[1] two\n+[2] one\n";
    file("a.txt", unsorted);
    file("done.txt", sorted);
    file("b.txt", unsorted);
    const result r = run({"-d", "a.txt", "done.txt", "b.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_header_times(r.out), "--- a.txt\n+++ a.txt\n" + hunk + "--- b.txt\n+++ b.txt\n" + hunk);
    if (std::system("patch --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no patch here (scripts/install-deps dev installs it)";
    file("all.diff", r.out);
    EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s -p0 --fuzz=0 < all.diff").c_str()), 0);
    EXPECT_EQ(slurp(dir + "/a.txt"), sorted);
    EXPECT_EQ(slurp(dir + "/b.txt"), sorted);
    EXPECT_EQ(slurp(dir + "/done.txt"), sorted);
}

// Lines and stretches of text longer than the pieces the diff is read and
// made in: a changed line of more than a mebibyte, a line of two changes
// far apart, context lines longer than a read, hunks whose edges fall
// anywhere in the pieces, a long last line without a line break. The hunks
// are the real diff -u's, besides applying as -i writes.
TEST_F(Diff, TextLongerThanTheBuffers) {
    if (std::system("diff --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no diff here (Debian's diffutils)";
    const std::string section = "@footnotes:\n[2] two\n[1] one\n";
    std::string many_lines;
    for (int i = 1; i <= 30000; ++i)
        many_lines += "line " + std::to_string(i) + (i % 97 == 0 ? " [2]" : "") +
                      (i % 5000 == 0 ? " [1]" : "") + std::string(static_cast<std::size_t>(i % 13), '.') +
                      "\n";
    const struct {
        const char* name;
        std::string doc;
    } cases[] = {
        {"a changed line of 1.5 MB", "a [1]\n" + std::string(1500000, 'x') + "[2]\nb\n" + section},
        {"two changes 200 KB apart on one line",
         "a\n" + std::string(100000, 'c') + "\n[2]" + std::string(200000, 'y') + "[1]\nz\n" + section},
        {"30000 lines, a change every 97", many_lines + section},
        {"a long last line without a line break, changed",
         "a [1] b [2]\n" + std::string(150000, 'w') + " @footnotes: [2] two [1] one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hunks = diffed(c.doc);
        file("old.txt", c.doc);
        const std::string real = dir + "/real.diff";
        EXPECT_NE(std::system(("cd '" + dir + "' && diff -u old.txt doc.txt > real.diff").c_str()), -1);
        const std::string expected = slurp(real);
        const std::size_t first = expected.find("\n@@ ");
        ASSERT_NE(first, std::string::npos);
        EXPECT_TRUE(hunks == expected.substr(first + 1));
    }
}

// A full disk under -d is an error (status 2), whether the diff fails while
// the document is still being printed into it or at its last write, made
// beside the printing or, with --jobs=1, by the same thread.
TEST_F(Diff, WriteErrorsAreReported) {
    std::string long_doc;
    for (int i = 0; i < 60000; ++i)
        long_doc += "line " + std::to_string(i) + " cites [2] and [1], as the notes say.\n";
    const struct {
        const char* name;
        std::string doc;
    } cases[] = {
        {"a short diff", "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n"},
        {"a diff of several mebibytes", long_doc + "@footnotes:\n[2] two\n[1] one\n"},
    };
    for (const auto& c : cases)
        for (const char* jobs : {"--jobs=8", "--jobs=1"}) {
            SCOPED_TRACE(std::string(c.name) + " " + jobs);
            file("doc.txt", c.doc);
            const result r = run({jobs, "-d", "doc.txt"}, output_to("/dev/full"));
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "renumber-footnotes: write error: No space left on device\n");
        }
}

// The two sides of a diff come from two readings of the file: one changed
// at its size in between, in a line the diff shows as context, would give a
// diff that turns the other program's text back, passed as any other diff.
TEST_F(Diff, FileChangedWhileTheDiffIsMade) {
    std::string doc = "Intro [2] and [1].\n";
    for (int i = 0; i < 20000; ++i)
        doc += "filler line " + std::to_string(i) + "\n";
    const std::size_t last = doc.rfind("filler");
    doc += "\n@footnotes:\n[2] Two.\n[1] One.\n";
    file("doc.txt", doc);
    setup how;
    how.env = at_moments({moment("pread", "doc.txt")
                              .running("printf FILLER | dd of=doc.txt bs=1 seek=" + std::to_string(last) +
                                       " conv=notrunc status=none")});
    const result r = run({"-d", "doc.txt"}, how);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: the file changed while it was being read\n");
}
