// The program as a process, writing to standard output: exit status,
// standard output, standard error.
#include <regex>

#include "process.hpp"

using namespace process_test;

namespace {

class CommandLine : public Process {};

// A document of at least `body` bytes of text citing [2] and [1], whose two
// definitions stand out of order.
std::string out_of_order(std::size_t body) {
    std::string doc;
    while (doc.size() < body)
        doc += "Text[2] and more text[1].\n";
    return doc + "@footnotes:\n[2] two\n[1] one\n";
}

const std::string unsorted = "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n";
const std::string sorted = "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n";

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

} // namespace

// The bundled essay is the README's example; its output is pinned byte for byte.
TEST_F(CommandLine, ExampleMatchesGoldenFile) {
    const result r = run({EXAMPLES_DIR "/essay.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, slurp(EXAMPLES_DIR "/essay.expected.txt"));
}

// Each command line with what it must print and return. Failures are
// reported once, with the file and the reason, and leave no output that
// could pass for a result.
TEST_F(CommandLine, StatusOutputAndMessages) {
    file("doc.txt", unsorted);
    file("-i", unsorted);
    file("big.txt", "a[1] b[99999999999]\n@footnotes:\n[1] one\n");
    file("empty.txt", "");
    mkdir((dir + "/sub").c_str(), 0755);
    mkfifo((dir + "/fifo").c_str(), 0600);
    const std::string try_help = "Try 'renumber-footnotes --help' for more information.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err; // a regular expression for the whole of standard error
    } cases[] = {
        {{"doc.txt"}, 0, sorted, ""},
        {{"empty.txt"}, 0, "", ""},
        {{"doc.txt", "extra", "more"},
         0,
         sorted,
         "renumber-footnotes: extra: warning: ignored: only the first FILE is written to standard output\n"},
        {{"-q", "doc.txt", "extra"}, 0, sorted, ""},
        {{"doc.txt", "--quiet", "extra"}, 0, sorted, ""},
        {{"--", "-i"}, 0, sorted, ""},
        {{"missing.txt"}, 1, "", "renumber-footnotes: missing.txt: No such file or directory\n"},
        {{"sub"}, 1, "", "renumber-footnotes: sub: Is a directory\n"},
        {{"big.txt"},
         1,
         "",
         "big.txt:1:7: error: footnote number \\[99999999999\\] is too large \\(the largest is "
         "4294967295\\); a bracketed number that is no footnote \\(an ISBN\\) is written without brackets\n"},
        {{"-q", "big.txt"}, 1, "", "big.txt:1:7: error: footnote number .*\n"},
        {{"--bogus", "doc.txt"}, 2, "", "renumber-footnotes: unknown option '--bogus'\n" + try_help},
        {{"-x"}, 2, "", "renumber-footnotes: unknown option '-x'\n" + try_help},
        {{"-qx", "doc.txt"}, 2, "", "renumber-footnotes: unknown option '-x'\n" + try_help},
        {{"--help=yes"}, 2, "", "renumber-footnotes: option '--help' takes no value\n" + try_help},
        {{"--check=yes", "doc.txt"},
         2,
         "",
         "renumber-footnotes: option '--check' takes no value\n" + try_help},
        {{"--bogus=1"}, 2, "", "renumber-footnotes: unknown option '--bogus'\n" + try_help},
        {{"doc.txt", "--bogus"}, 2, "", "renumber-footnotes: unknown option '--bogus'\n" + try_help},
        {{"--quiet", "-xq"}, 2, "", "renumber-footnotes: unknown option '-x'\n" + try_help},
        {{"-i", "-c", "doc.txt"},
         2,
         "",
         "renumber-footnotes: --in-place and --check cannot be combined\n" + try_help},
        {{"-i"}, 2, "", "renumber-footnotes: --in-place needs a FILE\n" + try_help},
        {{"-i", "-"}, 2, "", "renumber-footnotes: --in-place cannot rewrite standard input\n" + try_help},
        {{"-c", "missing.txt"}, 2, "", "renumber-footnotes: missing.txt: No such file or directory\n"},
        {{"--version"}, 0, "renumber-footnotes " RENUMBER_VERSION "\n", ""},
        {{"-V"}, 0, "renumber-footnotes " RENUMBER_VERSION "\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(matches(r.err, c.err)) << r.err;
    }
    EXPECT_EQ(slurp(dir + "/doc.txt"), unsorted) << "printing never touches the file";
}

// --filter writes only what -i would write: a refused document not at all,
// one -i leaves as it is unchanged, and messages only to standard error.
TEST_F(CommandLine, FilterWritesWhatInPlaceWould) {
    const std::string undefined = "a[1] b[7]\n@footnotes:\n[1] one\n";
    const std::string no_marker = "a[2] b[1]\n[2] two\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err; // a regular expression for the whole of standard error
    } cases[] = {
        {"renumbered", {"--filter"}, unsorted, 0, sorted, ""},
        {"a note not yet written: nothing",
         {"--filter", "--stdin-filename=my doc.txt"},
         undefined,
         1,
         "",
         "my doc.txt:1:7: error: footnote \\[7\\] has no definition after the \"@footnotes:\" marker "
         "\\(cited "
         "once\\)\nrenumber-footnotes: my doc.txt: a footnote has no definition: nothing written\n"},
        {"the same with -q", {"--filter", "-q"}, undefined, 1, "", "-:1:7: error: .*\n.*nothing written\n"},
        {"no marker: as it was",
         {"--filter"},
         no_marker,
         0,
         no_marker,
         "renumber-footnotes: -: warning: no \"@footnotes:\" marker: left unchanged\n"},
        {"a number too large: nothing",
         {"--filter"},
         "a[99999999999]\n@footnotes:\n",
         1,
         "",
         "-:1:2: error: footnote number .* too large .*: nothing written; .*\n"},
        {"--strict",
         {"--filter", "--strict"},
         "a[1]\n@footnotes:\n[1] one\n[2] two\n",
         1,
         "",
         "-:4:1: error: footnote \\[2\\] is defined but never cited.*\n"
         "renumber-footnotes: -: not written: --strict makes every warning an error\n"},
        {"not with -i",
         {"--filter", "-i", "x"},
         "",
         2,
         "",
         "renumber-footnotes: --filter and --in-place cannot be combined\n.*\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const result r = run(c.args, piped(c.input));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(matches(r.err, c.err)) << r.err;
    }
}

// --help goes to standard output and names every option.
TEST_F(CommandLine, Help) {
    const result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* option : {"usage:", "--in-place", "--check", "--quiet", "--help", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// A full disk is a failure, not a success with lost output; so is a closed
// standard output, and the final flush of --help and --version counts too.
TEST_F(CommandLine, WriteErrorsAreReported) {
    file("doc.txt", unsorted);
    const struct {
        std::vector<std::string> args;
        setup how;
        std::string err;
    } cases[] = {
        {{"doc.txt"}, output_to("/dev/full"), "renumber-footnotes: write error: No space left on device\n"},
        {{"--help"}, output_to("/dev/full"), "renumber-footnotes: write error: No space left on device\n"},
        {{"--version"}, output_to("/dev/full"), "renumber-footnotes: write error: No space left on device\n"},
        {{"doc.txt"},
         [] {
             setup s;
             s.close_out = true;
             return s;
         }(),
         "renumber-footnotes: write error: Bad file descriptor\n"},
        // The copy of standard input is opened for writing: it must not take
        // the place of the closed standard output.
        {{},
         [] {
             setup s = piped(unsorted);
             s.close_out = true;
             return s;
         }(),
         "renumber-footnotes: write error: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args, c.how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// write() may take fewer bytes than asked, as pipes and sockets do; every
// byte must still come out, once and in order.
TEST_F(CommandLine, ShortWritesLoseNothing) {
    std::string doc, expected;
    for (int i = 0; i < 5000; ++i) {
        doc += "Line " + std::to_string(i) + " cites [" + std::to_string(2 - i % 2) + "].\n";
        expected += "Line " + std::to_string(i) + " cites [" + std::to_string(1 + i % 2) + "].\n";
    }
    file("doc.txt", doc + "@footnotes:\n[2] two\n[1] one\n");
    setup how;
    how.env = with_faults({"FAULT_WRITE_FD=1", "FAULT_WRITE_MAX=7"});
    const result r = run({"doc.txt"}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == expected + "@footnotes:\n[1] two\n[2] one\n");
}

// A read error is not the end of the document: in the indexing pass (before
// anything is written), in the printing pass, and while standard input is
// copied aside, it fails the run and is named.
TEST_F(CommandLine, ReadErrorsThroughTheRealReadPath) {
    const std::string doc = out_of_order(300000);
    file("doc.txt", doc);
    const struct {
        const char* name;
        std::vector<std::string> faults;
        setup how;
        bool output_expected;
    } cases[] = {
        {"indexing pass", {"FAULT_READ_PATH=/doc.txt", "FAULT_READ_AFTER=100000"}, {}, false},
        {"printing pass",
         {"FAULT_READ_PATH=/doc.txt", "FAULT_READ_AFTER=" + std::to_string(doc.size() + 100000)},
         {},
         true},
        {"copy of standard input", {"FAULT_READ_FD=0", "FAULT_READ_AFTER=100000"}, piped(doc), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup how = c.how;
        how.env = with_faults(c.faults);
        const result r = run(
            how.input == setup::pipe ? std::vector<std::string>{} : std::vector<std::string>{"doc.txt"}, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(matches(r.err, "renumber-footnotes: (doc.txt|-): Input/output error\n")) << r.err;
        if (!c.output_expected) {
            EXPECT_EQ(r.out.size(), 0u);
        }
    }
}

// Text appended while the document is printed was never indexed: the
// output would silently lack it.
TEST_F(CommandLine, GrowthWhilePrintingIsAnError) {
    const std::string doc = out_of_order(200000);
    file("doc.txt", doc);
    setup how;
    how.env =
        with_faults({"FAULT_READ_PATH=/doc.txt", "FAULT_APPEND_AFTER=" + std::to_string(doc.size() + 1000),
                     "FAULT_APPEND_TEXT=more[1]\n"});
    const result r = run({"doc.txt"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: the file changed while it was being read\n");
}

// Permission bits do not stop root, so as root the program runs as the
// unprivileged user.
TEST_F(CommandLine, UnreadableFileIsReported) {
    setup how;
    if (geteuid() == 0) {
        if (const auto why = reach_unprivileged())
            GTEST_SKIP() << *why;
        how.user = unprivileged;
    }
    chmod(file("secret.txt", "a[1]\n").c_str(), 0);
    const result r = run({"secret.txt"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "renumber-footnotes: secret.txt: Permission denied\n");
}

// Input that cannot be rewound is copied aside first: a pipe with no FILE or
// with "-", a FIFO, and standard input that is a regular file read from the
// middle give what the same bytes in a regular file give. The long document
// spans several reads of the copy.
TEST_F(CommandLine, StandardInputAndFifo) {
    std::string long_doc;
    for (int i = 300; i >= 1; --i)
        long_doc += "Text " + std::string(700, 'x') + " [" + std::to_string(i) + "]\n";
    long_doc += "@footnotes:\n";
    for (int i = 1; i <= 300; i += 2)
        long_doc += "[" + std::to_string(i) + "] note\n";
    for (int i = 2; i <= 300; i += 2)
        long_doc += "[" + std::to_string(i) + "] note\n";
    file("long.txt", long_doc);
    const std::string long_expected = run({"long.txt"}).out;
    ASSERT_TRUE(long_expected != long_doc);

    for (const auto& [doc, expected] : {std::pair{unsorted, sorted}, std::pair{long_doc, long_expected}}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-"}}) {
            SCOPED_TRACE(testing::PrintToString(args) + " of " + std::to_string(doc.size()) + " bytes");
            const result r = run(args, piped(doc));
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == expected);
            EXPECT_EQ(r.err, "");
        }
    }

    // { IFS= read -r title; renumber-footnotes; } < doc.txt
    const std::string title = "Title line\n";
    file("titled.txt", title + unsorted);
    setup rest;
    rest.input = setup::file;
    rest.path = dir + "/titled.txt";
    rest.offset = static_cast<off_t>(title.size());
    const result from_middle = run({}, rest);
    EXPECT_EQ(from_middle.status, 0);
    EXPECT_EQ(from_middle.out, sorted);

    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = start({"fifo"});
    // Opened without blocking, so that a program that never opens the FIFO
    // cannot hang the test.
    int fd = -1;
    for (int i = 0; i < 10000 && fd < 0; ++i) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(fd, 0) << "the program never opened the FIFO";
    fcntl(fd, F_SETFL, 0);
    write_all(fd, long_doc);
    close(fd);
    const result r = finish(pid);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == long_expected);
}

// The copy of standard input is made in $TMPDIR (/tmp where it is empty);
// where that cannot be done, the run fails before writing anything and names
// the directory. Where the directory takes no unnamed files the copy is
// named, and its name is gone before it is read.
TEST_F(CommandLine, StandardInputCopyGoesToTmpdir) {
    mkdir((dir + "/tmp").c_str(), 0755);
    const std::string not_a_directory = file("plain", "");
    const struct {
        std::string tmpdir;
        std::string err;
    } cases[] = {
        {dir + "/tmp", ""},
        {"", ""},
        {"/nonexistent-tmpdir", "renumber-footnotes: -: cannot create a temporary file in "
                                "/nonexistent-tmpdir: No such file or directory\n"},
        {not_a_directory, "renumber-footnotes: -: cannot create a temporary file in " + not_a_directory +
                              ": Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        setup how = piped(unsorted);
        how.env = {"TMPDIR=" + c.tmpdir};
        const result r = run({}, how);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.out, c.err.empty() ? sorted : "");
        EXPECT_EQ(r.err, c.err);
    }

    setup named = piped(out_of_order(300000));
    named.env = at_moments({moment("read", " (deleted)").running("ls -A tmp > .std-seen")},
                           {"FAULT_NO_TMPFILE=1", "TMPDIR=" + dir + "/tmp"});
    const result r = run({}, named);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir + "/.std-seen"), "") << "the copy still had its name while it was read";
    EXPECT_EQ(listing(dir + "/tmp"), std::vector<std::string>{});
}

// With no FILE and a terminal for input, the program does not wait for
// typing, and says why it stopped; where an option took the FILE as its
// value, it says that too.
TEST_F(CommandLine, NoFileFromTerminalIsUsageError) {
    if (!has_terminal())
        GTEST_SKIP() << "no pseudo-terminal here (/dev/pts not mounted?)";
    file("md.md", unsorted);
    setup how;
    how.input = setup::terminal;
    const result r = run({}, how);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(matches(r.err, "renumber-footnotes: no FILE given: standard input is a terminal\nusage: "
                               "renumber-footnotes [\\s\\S]*"))
        << r.err;
    const result swallowed = run({"--marker", "md.md"}, how);
    EXPECT_EQ(swallowed.status, 2);
    EXPECT_TRUE(matches(swallowed.err,
                        "renumber-footnotes: no FILE given: standard input is a terminal \\(--marker "
                        "took 'md.md', the word after it, as its value; write --marker=VALUE "
                        "FILE\\)\nusage: [\\s\\S]*"))
        << swallowed.err;
}

// Writing into the file being read would destroy it: `> f` (already emptied
// by the shell, which the message says, with the way to get it back), `>> f`
// and `1<> f` are refused before anything is written.
TEST_F(CommandLine, OutputIntoTheInputIsRefused) {
    const std::string emptied =
        "input file is output file, which the shell emptied before the program started "
        "(\"> FILE\"): get it back from a copy (git checkout, an editor's backup) and write "
        "to another file\n";
    const std::string kept = "input file is output file: nothing written\n";
    const struct {
        const char* name;
        int flags;
        std::string left; // what the file holds afterwards
        std::string why;
    } cases[] = {
        {"> f", O_WRONLY | O_CREAT | O_TRUNC, "", emptied},
        {">> f", O_WRONLY | O_CREAT | O_APPEND, unsorted, kept},
        {"1<> f", O_RDWR | O_CREAT, unsorted, kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = file("doc.txt", unsorted);
        setup how;
        how.out = doc;
        how.out_flags = c.flags;
        const result r = run({"doc.txt"}, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: " + c.why);
        EXPECT_EQ(slurp(doc), c.left);
        // The same file as standard input.
        how.input = setup::file;
        how.path = doc;
        spit(doc, unsorted);
        const result piped = run({}, how);
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.err, "renumber-footnotes: -: " + c.why);
    }
}

// Warnings name the file, line and column of the first citation, in the
// order of the document whatever the numbers, change neither the output nor
// the status, and -q silences them.
TEST_F(CommandLine, Warnings) {
    const std::string doc = "Intro[4].\nSee[9] and\nagain[9][4] [5].\n@footnotes:\n[4] four\n";
    const std::string doc_out = "Intro[1].\nSee[0] and\nagain[0][1] [0].\n@footnotes:\n[1] four\n";
    file("doc.txt", doc);
    file("nomarker.txt", "a[1] b[2]\n[1] one\n");
    file("once.txt", "x\n\n  [3] y\n@footnotes:\n");
    std::string lines;
    for (int i = 0; i < 70000; ++i)
        lines += "line\n";
    file("far.txt", lines + "x[7]\n@footnotes:\n");
    // The per-number tables change representation at 2^18.
    file("large.txt", "a[262143] b[262144] c[4294967295]\n@footnotes:\n[262143] x\n");
    const std::string no_def = " has no definition after the \"@footnotes:\" marker: written as [0] ";
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err; // exactly
    } cases[] = {
        {{"doc.txt"},
         doc_out,
         "doc.txt:2:4: warning: footnote [9]" + no_def +
             "(cited 2 times)\n"
             "doc.txt:3:13: warning: footnote [5]" +
             no_def + "(cited once)\n"},
        {{"-q", "doc.txt"}, doc_out, ""},
        {{"once.txt"},
         "x\n\n  [0] y\n@footnotes:\n",
         "once.txt:3:3: warning: footnote [3]" + no_def + "(cited once)\n"},
        {{"far.txt"},
         lines + "x[0]\n@footnotes:\n",
         "far.txt:70001:2: warning: footnote [7]" + no_def + "(cited once)\n"},
        {{"large.txt"},
         "a[1] b[0] c[0]\n@footnotes:\n[1] x\n",
         "large.txt:1:12: warning: footnote [262144]" + no_def +
             "(cited once)\n"
             "large.txt:1:22: warning: footnote [4294967295]" +
             no_def + "(cited once)\n"},
        {{"nomarker.txt"},
         "a[0] b[0]\n[0] one\n",
         "renumber-footnotes: nomarker.txt: warning: no \"@footnotes:\" marker: every reference is written "
         "as [0]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(run({}, piped(doc)).err.substr(0, 20), "-:2:4: warning: foot");
}

// Text that looks like the marker but is not it is named with its place, in
// every mode, when the document has no marker.
TEST_F(CommandLine, NearMissesOfTheMarker) {
    file("doc.txt", "a[1]\n\n@Footnotes:\n[1] one\n");
    file("blank.txt", "a[1] @footnotes :\n [1] one @ footnote: [2]\n");
    file("both.txt", "a[1] @Footnotes:\n@footnotes:\n[1] one\n");
    const std::string no_marker = "renumber-footnotes: doc.txt: warning: no \"@footnotes:\" marker: ";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"doc.txt"},
         no_marker + "every reference is written as [0]\n"
                     "doc.txt:3:1: warning: \"@Footnotes:\" is not the marker \"@footnotes:\"\n"},
        {{"-c", "doc.txt"},
         no_marker + "left unchanged\n"
                     "doc.txt:3:1: warning: \"@Footnotes:\" is not the marker \"@footnotes:\"\n"},
        {{"-q", "doc.txt"}, ""},
        {{"blank.txt"},
         "renumber-footnotes: blank.txt: warning: no \"@footnotes:\" marker: every reference is "
         "written as [0]\n"
         "blank.txt:1:6: warning: \"@footnotes :\" is not the marker \"@footnotes:\"\n"
         "blank.txt:2:10: warning: \"@ footnote:\" is not the marker \"@footnotes:\"\n"},
        {{"both.txt"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}
