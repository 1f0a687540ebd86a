// Names of files as the program writes them: quoted in messages where they
// hold control bytes or bytes that are not UTF-8, so that no name forges a
// line or reaches the terminal as an escape sequence; quoted in diff headers
// as diff -u quotes them, so that the real patch -p0 changes the right file.
#include "process.hpp"

using namespace process_test;

namespace {

class Names : public Process {
protected:
    // The first header line of the real diff -u from the file `name` to
    // another, up to the tab before its time.
    std::string real_diff_header(const std::string& name) {
        setenv("RENUMBER_TEST_NAME", name.c_str(), 1);
        std::string out;
        if (FILE* p = popen(("cd '" + dir + "' && diff -u -- \"$RENUMBER_TEST_NAME\" my").c_str(), "r")) {
            char buf[4096];
            std::size_t n = 0;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            pclose(p);
        }
        unsetenv("RENUMBER_TEST_NAME");
        return out.substr(0, out.find('\t'));
    }
};

const std::string unsorted = "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n";
const std::string sorted = "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n";

// Whether `text` holds a control byte other than its line breaks.
bool has_control_bytes(const std::string& text) {
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
            return true;
    return false;
}

} // namespace

// Names with spaces, tabs, quotes, a newline, an escape sequence, UTF-8 and
// bytes that are not: messages show each on one line, quoted where it must
// be; the diff's header names it as diff -u would, and patch -p0 changes
// that file and no other (not "my", where a header cut at the space would
// point).
TEST_F(Names, InMessagesAndDiffHeaders) {
    const bool have_patch = std::system("patch --version >/dev/null 2>&1") == 0;
    const struct {
        const char* what;
        std::string name;
        std::string shown; // in messages
        std::string diff;  // in the headers, without "--- "
    } cases[] = {
        {"space", "my thesis.txt", "my thesis.txt", R"("my thesis.txt")"},
        {"tab", "my\tthesis.txt", R"('my'$'\t''thesis.txt')", R"("my\tthesis.txt")"},
        {"quotes", "it's \"x\".txt", R"(it's "x".txt)", R"("it's \"x\".txt")"},
        {"backslash", R"(back\slash.txt)", R"(back\slash.txt)", R"("back\\slash.txt")"},
        {"newline", "my\nthesis.txt", R"('my'$'\n''thesis.txt')", R"("my\nthesis.txt")"},
        {"escape sequence", "my\033[31mthesis.txt", R"('my'$'\033''[31mthesis.txt')",
         R"("my\033[31mthesis.txt")"},
        {"UTF-8", "th\xc3\xa8se.txt", "th\xc3\xa8se.txt", R"("th\303\250se.txt")"},
        {"not UTF-8", "th\xe8se.txt", R"('th'$'\350''se.txt')", R"("th\350se.txt")"},
        {"a C1 control", "my\xc2\x9bthesis.txt", R"('my'$'\302\233''thesis.txt')",
         R"("my\302\233thesis.txt")"},
    };
    file("my", "decoy\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string doc = file(c.name, unsorted);
        const result check = run({"-c", c.name});
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.err, "renumber-footnotes: " + c.shown + ": would be renumbered\n");

        const result diff = run({"-d", c.name});
        EXPECT_EQ(diff.status, 1);
        EXPECT_EQ(diff.out.substr(0, diff.out.find('\t')), "--- " + c.diff);
        EXPECT_EQ(std::count(diff.out.begin(), diff.out.end(), '\n'), 10) << diff.out;
        if (std::system("diff --version >/dev/null 2>&1") == 0) {
            EXPECT_EQ(real_diff_header(c.name), "--- " + c.diff);
        }
        if (have_patch) {
            file(".std-patch", diff.out);
            EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s -f -p0 < .std-patch").c_str()), 0)
                << diff.out;
            EXPECT_EQ(slurp(doc), sorted);
            EXPECT_EQ(slurp(dir + "/my"), "decoy\n");
        }

        // Refused by -i: the command it suggests is one shell word for the
        // name, on the message's line.
        file(c.name, "a[9]\n@footnotes:\n");
        const result refused = run({"-i", c.name});
        EXPECT_EQ(refused.status, 1);
        EXPECT_FALSE(has_control_bytes(refused.err)) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 2) << refused.err;
        unlink(doc.c_str());
    }
}

// --stdin-filename names standard input in messages and diff headers with
// the same quoting.
TEST_F(Names, StdinFilename) {
    const result r = run({"--stdin-filename=a\nb"}, piped("a[2] b[9]\n@footnotes:\n[2] two\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.substr(0, 28), "'a'$'\\n''b':1:7: warning: fo");
    const result diff = run({"-d", "--stdin-filename=my thesis.txt"}, piped(unsorted));
    EXPECT_EQ(diff.out.substr(0, diff.out.find('\t')), "--- \"my thesis.txt\"");
}

// The diff of a symbolic link names its target, which -i would change:
// patch -p0 changes the target and leaves the link a link.
TEST_F(Names, DiffOfALinkNamesItsTarget) {
    if (std::system("patch --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no patch here (scripts/install-deps dev installs it)";
    mkdir((dir + "/notes").c_str(), 0755);
    const std::string doc = file("notes/doc.txt", unsorted);
    ASSERT_EQ(symlink("notes/doc.txt", (dir + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("doc.txt", (dir + "/notes/again.txt").c_str()), 0);
    // patch takes no ".." in a name: the header goes the short way.
    ASSERT_EQ(symlink("../notes/doc.txt", (dir + "/notes/back.txt").c_str()), 0);
    for (const char* link : {"link.txt", "notes/again.txt", "notes/back.txt"}) {
        SCOPED_TRACE(link);
        spit(doc, unsorted);
        const result diff = run({"-d", link});
        EXPECT_EQ(diff.out.substr(0, diff.out.find('\t')), "--- notes/doc.txt");
        file(".std-patch", diff.out);
        EXPECT_EQ(std::system(("cd '" + dir + "' && patch -s -f -p0 < .std-patch").c_str()), 0) << diff.out;
        EXPECT_EQ(slurp(doc), sorted);
        struct stat st {};
        EXPECT_EQ(lstat((dir + "/" + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}
