// What the program says about a document, as a process, where it is easy
// to get wrong: messages of several kinds in document order, findings that
// stay right after the tables by number outgrow their first room, and the
// marker, its near misses and references just across the 64 KiB read
// boundary.
#include <cstdint>

#include "process.hpp"

using namespace process_test;

namespace {

class Findings : public Process {};

// Line and column of `offset`, counted here.
std::string place_of(const std::string& doc, std::size_t offset) {
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (doc[i] == '\n') {
            ++line;
            start = i + 1;
        }
    return std::to_string(line) + ":" + std::to_string(offset - start + 1);
}

// Text without "[" or "@" up to `offset`, in lines of 64 bytes.
void fill_to(std::string& doc, std::size_t offset) {
    while (doc.size() < offset) {
        const std::size_t left = offset - doc.size();
        doc += left > 64 ? std::string(63, 'x') + "\n" : std::string(left, 'y');
    }
}

const std::string no_def =
    " has no definition after the \"@footnotes:\" marker: written as [0] (cited once)\n";

} // namespace

// Messages of every kind that can mix come in the order of the places they
// name, not grouped by kind.
TEST_F(Findings, MessagesInDocumentOrder) {
    file("mix.txt",
         "a[1] b[1,2] c[9]\n@footnotes:\n[1] one, see [3]\n[2] two @footnotes:\n[1] uno\n  [5] five\n"
         "d[8]\n");
    const result r = run({"mix.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "a[4] b[1,2] c[0]\n@footnotes:\n[4] one, see [2]\n[3] two @footnotes:\n[4] uno\n  [5] five\n"
              "d[6]\n");
    const std::string took =
        "does not begin a line and is cited nowhere before it: it took a number of its own (";
    const std::string lost =
        ") as a definition does, and lost its text; with --definitions=line-start --keep-undefined it "
        "stays as written\n";
    EXPECT_EQ(
        r.err,
        "mix.txt:1:7: warning: \"[1,2]\" is not renumbered and would then name other notes: with "
        "--renumber-groups it reads \"[3,4]\"\n"
        "mix.txt:1:14: warning: footnote [9]" +
            no_def + "mix.txt:3:14: warning: reference [3] in the footnote section " + took + "2" + lost +
            "mix.txt:4:9: warning: a second \"@footnotes:\" marker starts nothing: the footnote section "
            "began at line 2; where each chapter has notes of its own, number them with --chapter\n"
            "mix.txt:5:1: warning: footnote [1] is defined 2 times, first at line 3: its citations point "
            "to this last definition, numbered 4\n"
            "mix.txt:6:3: warning: footnote [5] is defined but never cited outside the footnote section\n"
            "mix.txt:7:2: warning: reference [8] in the footnote section " +
            took + "6" + lost);
    // Without the marker: the document's message first, then each near miss
    // where it stands.
    // A number defined twice and cited nowhere: never cited at its first
    // definition, defined again at its last.
    file("twice.txt", "a[1]\n@footnotes:\n[1] one\n[2] two\n[2] deux\n");
    EXPECT_EQ(
        run({"twice.txt"}).err,
        "twice.txt:4:1: warning: footnote [2] is defined but never cited outside the footnote section\n"
        "twice.txt:5:1: warning: footnote [2] is defined 2 times, first at line 4: its citations point to "
        "this last definition, numbered 3\n");
    file("near.txt", "a[1] @Footnotes: b\n[1] x @ footnotes: y\n@footnote:\n");
    EXPECT_EQ(run({"near.txt"}).err,
              "renumber-footnotes: near.txt: warning: no \"@footnotes:\" marker: every reference is written "
              "as [0]\n"
              "near.txt:1:6: warning: \"@Footnotes:\" is not the marker \"@footnotes:\"\n"
              "near.txt:2:7: warning: \"@ footnotes:\" is not the marker \"@footnotes:\"\n"
              "near.txt:3:1: warning: \"@footnote:\" is not the marker \"@footnotes:\"\n");
}

// A number far from the others first goes where the tables by number do
// not reach; once the document has shown enough to widen them, it moves in
// with its count. Nothing of it may be lost on the way: no false "never
// cited", no false "no definition", the right new number everywhere.
TEST_F(Findings, NumbersOutsideTheTablesFirstRoom) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const struct {
        const char* name;
        std::string doc;
        std::string out;
    } cases[] = {
        {"a small number after a large one, then the table widens down",
         "[100000] [1] " + repeat("x[7] ", 50000) + "\n@footnotes:\n[7] seven\n[1] one\n[100000] big\n",
         "[3] [2] " + repeat("x[1] ", 50000) + "\n@footnotes:\n[1] seven\n[2] one\n[3] big\n"},
        {"a large number after a small one, then the table widens up",
         "[1] [300000] " + repeat("x[7] ", 50000) + repeat("y[150000] ", 200000) +
             "\n@footnotes:\n[300000] big\n[7] seven\n[150000] mid\n[1] one\n",
         "[4] [1] " + repeat("x[2] ", 50000) + repeat("y[3] ", 200000) +
             "\n@footnotes:\n[1] big\n[2] seven\n[3] mid\n[4] one\n"},
        {"numbers at both ends of 32 bits",
         "[4294967295] [1] [2147483648] " + repeat("x[2] ", 70000) +
             "\n@footnotes:\n[2] two\n[4294967295] max\n[1] one\n[2147483648] half\n",
         "[2] [3] [4] " + repeat("x[1] ", 70000) + "\n@footnotes:\n[1] two\n[2] max\n[3] one\n[4] half\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file("doc.txt", c.doc);
        const result r = run({"doc.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == c.out);
        EXPECT_EQ(run({"-c", "doc.txt"}).status, 1);
    }
}

// Near misses of the marker, each starting at another distance from a
// 64 KiB read boundary (from well before it, where the scan of one read
// stops, to just after it): each is named exactly once, with its place.
TEST_F(Findings, NearMissesAcrossTheReadBoundary) {
    const char* const misses[] = {"@Footnotes:", "@ footnotes :", "@footnote:", "@FOOTNOTES\t:"};
    std::string doc = "a[1]\n";
    std::string expected =
        "renumber-footnotes: doc.txt: warning: no \"@footnotes:\" marker: every reference is "
        "written as [0]\n";
    int n = 0;
    for (int shift = -140; shift <= 4; ++shift, ++n) {
        const std::string miss = misses[static_cast<std::size_t>(n) % std::size(misses)];
        fill_to(doc, static_cast<std::size_t>(std::int64_t{n + 1} * 65536 + shift));
        expected += "doc.txt:" + place_of(doc, doc.size()) + ": warning: \"" + miss +
                    "\" is not the marker \"@footnotes:\"\n";
        doc += miss;
    }
    doc += "\n";
    file("doc.txt", doc);
    const result r = run({"doc.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(run({"-c", "doc.txt"}).status, 0) << "no marker: left as it is";
}

// The marker, and a reference, cut by a 64 KiB read boundary at every
// place: the marker is found and the reference renumbered; a citation's
// place past the boundary is right.
TEST_F(Findings, MarkerAndReferenceAcrossTheReadBoundary) {
    const std::string marker = "@footnotes:";
    for (std::size_t cut = 0; cut <= marker.size(); ++cut) {
        SCOPED_TRACE("marker cut after " + std::to_string(cut) + " bytes");
        std::string doc = "a[2] b[1]\n";
        fill_to(doc, 65536 - cut);
        doc += marker + "\n[2] two\n[1] one\n";
        file("doc.txt", doc);
        const result r = run({"doc.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == "a[1] b[2]\n" + doc.substr(10, doc.size() - 26) + "[1] two\n[2] one\n");
    }
    const std::string reference = "[12345]";
    for (std::size_t cut = 0; cut <= reference.size(); ++cut) {
        SCOPED_TRACE("reference cut after " + std::to_string(cut) + " bytes");
        std::string doc = "a[9] b\r\n";
        fill_to(doc, 65536 - cut);
        const std::size_t at = doc.size();
        doc += reference + " [77]\r\n@footnotes:\r\n[12345] n\r\n[9] nine\r\n";
        file("doc.txt", doc);
        const result r = run({"doc.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out ==
                    "a[2] b\r\n" + doc.substr(8, at - 8) + "[1] [0]\r\n@footnotes:\r\n[1] n\r\n[2] nine\r\n");
        EXPECT_EQ(r.err, "doc.txt:" + place_of(doc, at + reference.size() + 1) + ": warning: footnote [77]" +
                             no_def);
    }
}

// More messages than are placed before the output are placed while they
// are written, by a reading of the document of its own: a file changed in
// between (here at the same size, so that no read comes up short) would
// give the later ones the lines of the new text, which was never indexed.
TEST_F(Findings, FileChangedBeforeLateMessagesArePlaced) {
    std::string doc = "Intro [1].\n";
    for (int i = 0; i < 20000; ++i)
        doc += "line " + std::to_string(i) + " cites [" + std::to_string(i + 2) + "] here\n";
    const std::size_t middle = doc.find("line 10000 ");
    doc += "\n@footnotes:\n[1] One.\n";
    file("doc.txt", doc);
    setup how;
    how.env =
        at_moments({moment("pread", "doc.txt").since_call("write").poking(std::to_string(middle) + ":\n")});
    const result r = run({"doc.txt"}, how);
    EXPECT_EQ(r.status, 1);
    const std::string last = "renumber-footnotes: doc.txt: the file changed while it was being read\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}
