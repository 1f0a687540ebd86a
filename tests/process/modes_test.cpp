// The modes as processes, by table: the exit status and every message of
// each mode on each kind of file and on several files; -q silencing exactly
// the warnings; standard output that is not what it seems (the file itself,
// /dev/null, a pipe, a terminal); and the command line's options as a
// writer types them.
#include <poll.h>
#include <termios.h>

#include <algorithm>

#include "process.hpp"

using namespace process_test;

namespace {

const std::string unsorted = "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n";
const std::string sorted = "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n";
const std::string try_help = "Try 'renumber-footnotes --help' for more information.\n";

class Modes : public Process {
protected:
    // A fresh set of files, one of each kind a mode judges.
    void files() {
        file("good.txt", sorted);
        file("bad.txt", unsorted);
        file("big.txt", "a[1] b[99999999999]\n@footnotes:\n[1] one\n");
        file("undef.txt", "a[1] b[9]\n@footnotes:\n[1] one\n");
        file("warn.txt", "a[1] b[2] c[1,2]\n@footnotes:\n[1] one\n[2] two\n");
        file("it's undef.txt", "a[1] b[9]\n@footnotes:\n[1] one\n");
        unlink((dir + "/linked.txt").c_str());
        unlink((dir + "/other.txt").c_str());
        file("linked.txt", unsorted);
        link((dir + "/linked.txt").c_str(), (dir + "/other.txt").c_str());
    }

    struct expected_run {
        std::vector<std::string> args;
        int status;
        std::string err; // exactly
        std::string out; // exactly
        // Files -i rewrote, with what they hold after.
        std::vector<std::pair<std::string, std::string>> rewritten = {};
    };

    void run_all(const std::vector<expected_run>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.args));
            files();
            const result r = run(c.args);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(without_header_times(r.out), c.out);
            for (const auto& [name, text] : c.rewritten)
                EXPECT_EQ(slurp(dir + "/" + name), text) << name;
            for (const char* name : {"good.txt", "bad.txt", "linked.txt"}) {
                if (std::none_of(c.rewritten.begin(), c.rewritten.end(),
                                 [&](const auto& w) { return w.first == name; })) {
                    EXPECT_EQ(slurp(dir + "/" + name), std::string(name) == "good.txt" ? sorted : unsorted)
                        << name << " was changed";
                }
            }
        }
    }
};

const std::string bad_diff =
    "--- bad.txt\n+++ bad.txt\n@@ -1,4 +1,4 @@\n-a[2] b[1]\n+a[1] b[2]\n @footnotes:\n"
    "-[2] two\n-[1] one\n+[1] two\n+[2] one\n";
const std::string too_large =
    "big.txt:1:7: error: footnote number [99999999999] is too large (the largest is "
    "4294967295)";
const std::string no_footnote =
    "; a bracketed number that is no footnote (an ISBN) is written without brackets";
const std::string undefined =
    "undef.txt:1:7: error: footnote [9] has no definition after the \"@footnotes:\" marker (cited once)\n";
const std::string grouped =
    "warn.txt:1:12: warning: \"[1,2]\" holds several numbers and is not renumbered; "
    "give each note brackets of its own, or renumber such groups with --renumber-groups\n";
const std::string missing = "renumber-footnotes: missing.txt: No such file or directory\n";

} // namespace

// Each mode on a missing file, a number too large and a footnote without
// definition: standard output and -i fail with 1, -c and -d with 2 where
// the file cannot be judged at all, and 1 where it is refused.
TEST_F(Modes, StatusOfEachModeOnEachFailure) {
    run_all({
        {{"missing.txt"}, 1, missing, ""},
        {{"-i", "missing.txt"}, 1, missing, ""},
        {{"-c", "missing.txt"}, 2, missing, ""},
        {{"-d", "missing.txt"}, 2, missing, ""},
        {{"big.txt"}, 1, too_large + no_footnote + "\n", ""},
        {{"-i", "big.txt"}, 1, too_large + ": left unchanged" + no_footnote + "\n", ""},
        {{"-c", "big.txt"}, 2, too_large + no_footnote + "\n", ""},
        {{"-d", "big.txt"}, 2, too_large + no_footnote + "\n", ""},
        {{"undef.txt"},
         0,
         "undef.txt:1:7: warning: footnote [9] has no definition after the \"@footnotes:\" marker: written "
         "as "
         "[0] (cited once)\n",
         "a[1] b[0]\n@footnotes:\n[1] one\n"},
        {{"-i", "undef.txt"},
         1,
         undefined +
             "renumber-footnotes: undef.txt: a footnote has no definition: left unchanged (to write it "
             "anyway, with [0] for each: renumber-footnotes 'undef.txt' > NEW-FILE; to leave such references "
             "as "
             "written: --keep-undefined)\n",
         ""},
        {{"-i", "it's undef.txt"},
         1,
         "it's undef.txt:1:7: error: footnote [9] has no definition after the \"@footnotes:\" marker (cited "
         "once)\n"
         "renumber-footnotes: it's undef.txt: a footnote has no definition: left unchanged (to write it "
         "anyway, with "
         "[0] for each: renumber-footnotes 'it'\\''s undef.txt' > NEW-FILE; to leave such references as "
         "written: "
         "--keep-undefined)\n",
         ""},
        {{"-c", "undef.txt"},
         1,
         undefined + "renumber-footnotes: undef.txt: a footnote has no definition\n",
         ""},
        {{"-d", "undef.txt"},
         1,
         undefined + "renumber-footnotes: undef.txt: a footnote has no definition\n",
         ""},
        {{"-c", "good.txt"}, 0, "", ""},
        {{"-d", "good.txt"}, 0, "", ""},
        {{"-c", "bad.txt"}, 1, "renumber-footnotes: bad.txt: would be renumbered\n", ""},
        {{"-d", "bad.txt"}, 1, "", bad_diff},
    });
}

// Several files: each is judged, in order, and the worst status wins; with
// --strict a warning in one file fails the run but not the others' work,
// and writing to standard output, a second FILE is itself an error.
TEST_F(Modes, WorstStatusOverSeveralFiles) {
    run_all({
        {{"-c", "good.txt", "bad.txt", "big.txt"},
         2,
         "renumber-footnotes: bad.txt: would be renumbered\n" + too_large + no_footnote + "\n",
         ""},
        {{"-c", "big.txt", "good.txt"}, 2, too_large + no_footnote + "\n", ""},
        {{"-c", "good.txt", "undef.txt", "good.txt"},
         1,
         undefined + "renumber-footnotes: undef.txt: a footnote has no definition\n",
         ""},
        {{"-d", "bad.txt", "missing.txt"}, 2, missing, bad_diff},
        {{"-d", "missing.txt", "good.txt"}, 2, missing, ""},
        {{"-i", "bad.txt", "big.txt", "good.txt"},
         1,
         too_large + ": left unchanged" + no_footnote + "\n",
         "",
         {{"bad.txt", sorted}}},
        {{"-i", "big.txt", "bad.txt"},
         1,
         too_large + ": left unchanged" + no_footnote + "\n",
         "",
         {{"bad.txt", sorted}}},
        {{"--strict", "-c", "good.txt", "warn.txt"},
         1,
         "warn.txt:1:12: error: \"[1,2]\" holds several numbers and is not renumbered; give each note "
         "brackets "
         "of its own, or renumber such groups with --renumber-groups\n"
         "renumber-footnotes: warn.txt: --strict makes every warning an error\n",
         ""},
        {{"--strict", "-d", "warn.txt", "bad.txt"},
         1,
         "warn.txt:1:12: error: \"[1,2]\" holds several numbers and is not renumbered; give each note "
         "brackets "
         "of its own, or renumber such groups with --renumber-groups\n"
         "renumber-footnotes: warn.txt: --strict makes every warning an error\n",
         bad_diff},
        {{"--strict", "-c", "good.txt", "bad.txt"},
         1,
         "renumber-footnotes: bad.txt: would be renumbered\n",
         ""},
        {{"--strict", "good.txt", "bad.txt"},
         1,
         "renumber-footnotes: bad.txt: ignored: only the first FILE is written to standard output (an error "
         "with --strict)\n",
         ""},
        {{"--strict", "-c", "missing.txt", "good.txt"}, 2, missing, ""},
    });
}

// -q drops every warning, the hard-link warning of -i among them, and never
// an error: the status and the output stay what they were.
TEST_F(Modes, QuietDropsExactlyTheWarnings) {
    run_all({
        {{"warn.txt"}, 0, grouped, "a[1] b[2] c[1,2]\n@footnotes:\n[1] one\n[2] two\n"},
        {{"-q", "warn.txt"}, 0, "", "a[1] b[2] c[1,2]\n@footnotes:\n[1] one\n[2] two\n"},
        {{"-q", "-c", "warn.txt"}, 0, "", ""},
        {{"-q", "undef.txt"}, 0, "", "a[1] b[0]\n@footnotes:\n[1] one\n"},
        {{"-q", "-c", "undef.txt"},
         1,
         undefined + "renumber-footnotes: undef.txt: a footnote has no definition\n",
         ""},
        {{"-q", "-d", "big.txt"}, 2, too_large + no_footnote + "\n", ""},
        {{"-q", "missing.txt"}, 1, missing, ""},
        {{"good.txt", "bad.txt"},
         0,
         "renumber-footnotes: bad.txt: warning: ignored: only the first FILE is written to standard output\n",
         sorted},
        {{"-q", "good.txt", "bad.txt"}, 0, "", sorted},
        {{"-q", "--strict", "good.txt", "bad.txt"},
         1,
         "renumber-footnotes: bad.txt: ignored: only the first FILE is written to standard output (an error "
         "with --strict)\n",
         ""},
        {{"-q", "--strict", "-c", "warn.txt"},
         1,
         "warn.txt:1:12: error: \"[1,2]\" holds several numbers and is not renumbered; give each note "
         "brackets "
         "of its own, or renumber such groups with --renumber-groups\n"
         "renumber-footnotes: warn.txt: --strict makes every warning an error\n",
         ""},
        {{"-i", "linked.txt"},
         0,
         "renumber-footnotes: linked.txt: warning: its other hard link keeps the old text\n",
         "",
         {{"linked.txt", sorted}, {"other.txt", unsorted}}},
        {{"-q", "-i", "linked.txt"}, 0, "", "", {{"linked.txt", sorted}, {"other.txt", unsorted}}},
        {{"-q", "--strict", "-i", "linked.txt"},
         1,
         "renumber-footnotes: linked.txt: --strict: its other hard links would keep the old text: left "
         "unchanged\n",
         ""},
    });
}

// Standard output that is the file itself is refused wherever the program
// would write to it (-d as well as printing), before anything is read or
// written; -c and -i write nothing there and go on.
TEST_F(Modes, StandardOutputIntoTheFile) {
    const struct {
        std::vector<std::string> args;
        int flags;
        int status;
        std::string err;
        std::string left; // in doc.txt afterwards
    } cases[] = {
        {{"-d", "doc.txt"},
         O_WRONLY | O_APPEND,
         2,
         "renumber-footnotes: doc.txt: input file is output file: nothing written\n",
         unsorted},
        {{"-d", "doc.txt"},
         O_RDWR,
         2,
         "renumber-footnotes: doc.txt: input file is output file: nothing written\n",
         unsorted},
        {{"-d", "good.txt", "doc.txt"},
         O_WRONLY | O_APPEND,
         2,
         "renumber-footnotes: doc.txt: input file is output file: nothing written\n",
         unsorted},
        {{"doc.txt"},
         O_WRONLY | O_APPEND,
         1,
         "renumber-footnotes: doc.txt: input file is output file: nothing written\n",
         unsorted},
        {{"-c", "doc.txt"},
         O_WRONLY | O_APPEND,
         1,
         "renumber-footnotes: doc.txt: would be renumbered\n",
         unsorted},
        {{"-i", "doc.txt"}, O_WRONLY | O_APPEND, 0, "", sorted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.flags & O_APPEND ? " >> doc.txt" : " 1<> doc.txt"));
        file("good.txt", sorted);
        setup how;
        how.out = file("doc.txt", unsorted);
        how.out_flags = c.flags;
        const result r = run(c.args, how);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(slurp(dir + "/doc.txt"), c.left);
    }
}

// /dev/null is no regular file: as standard output it is no copy of the
// input, not even when standard input is /dev/null too.
TEST_F(Modes, NullDevices) {
    file("doc.txt", unsorted);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, 0, ""},
        {{"-"}, 0, ""},
        {{"-c"}, 0, ""},
        {{"-d", "-"}, 0, ""},
        {{"doc.txt"}, 0, ""},
        {{"-d", "doc.txt"}, 1, ""},
        {{"--strict", "-"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args, output_to("/dev/null"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

// Standard output a pipe: the whole document comes through it, and the
// status is the program's.
TEST_F(Modes, StandardOutputAPipe) {
    std::string doc;
    for (int i = 0; i < 20000; ++i)
        doc += "line " + std::to_string(i) + " cites [2] and [1]\n";
    file("doc.txt", doc + "@footnotes:\n[2] two\n[1] one\n");
    const std::string expected = run({"doc.txt"}).out;
    ASSERT_GT(expected.size(), 400000u);
    for (const std::string mode : {"", "-d"}) {
        SCOPED_TRACE(mode);
        const std::string cmd =
            "cd '" + dir + "' && set -o pipefail && '" + binary + "' " + mode + " doc.txt | cat > piped.txt";
        const int status = std::system(("bash -c \"" + cmd + "\"").c_str());
        EXPECT_EQ(WEXITSTATUS(status), mode.empty() ? 0 : 1);
        EXPECT_TRUE(without_header_times(slurp(dir + "/piped.txt")) ==
                    without_header_times(mode.empty() ? expected : run({"-d", "doc.txt"}).out));
    }
}

namespace {

// Runs the program on a pseudo-terminal for standard input and output, as a
// writer at a shell would: `typed` is typed at it, then end-of-file (^D).
// The terminal neither echoes nor translates line ends. Returns the status
// and what the terminal shows; standard error goes to `err`.
result on_terminal(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
                   const std::string& typed) {
    result r{-1, "", ""};
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr)
        return r;
    const std::string slave_name = ptsname(master);
    const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    struct termios t {};
    tcgetattr(slave, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &t);
    const std::string err_path = dir + "/.stderr-terminal";
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int tty = open(slave_name.c_str(), O_RDWR);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(err, 2);
        for (int fd = 3; fd < 64; ++fd)
            close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        exec_program(binary, args);
    }
    write_all(master, typed + "\x04");
    // What the terminal shows until the program has ended, and what is left
    // after; the slave stays open here, so that the master never reads as
    // closed before the program has opened it. At most 10 s.
    char buf[4096];
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 10000; waited += 10) {
        ended = ended || waitpid(pid, &status, WNOHANG) == pid;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                r.out.append(buf, static_cast<std::size_t>(n));
        } else if (ended) {
            break;
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not finish on the terminal";
    }
    close(slave);
    close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = slurp(err_path);
    return r;
}

} // namespace

// A terminal as standard output shows the document; a terminal as both
// standard input and output is no file read into itself: "-" reads what is
// typed up to ^D and shows it renumbered.
TEST_F(Modes, StandardOutputATerminal) {
    if (!has_terminal())
        GTEST_SKIP() << "no pseudo-terminal here (/dev/pts not mounted?)";
    file("doc.txt", unsorted);
    const struct {
        std::vector<std::string> args;
        std::string typed;
        int status;
        std::string shown;
    } cases[] = {
        {{"doc.txt"}, "", 0, sorted},
        {{"-"}, unsorted, 0, sorted},
        {{"-d", "--stdin-filename=typed.txt", "-"},
         unsorted,
         1,
         "--- typed.txt\n+++ typed.txt\n@@ -1,4 +1,4 @@\n-a[2] b[1]\n+a[1] b[2]\n @footnotes:\n-[2] two\n"
         "-[1] one\n+[1] two\n+[2] one\n"},
        {{"-c", "-"}, sorted, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = on_terminal(binary, dir, c.args, c.typed);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(without_header_times(r.out), c.shown);
    }
}

// The options as a writer types them: a value as the next word, an empty
// value, the last of repeated options winning, abbreviations, an ambiguous
// abbreviation named as one, and POSIXLY_CORRECT ending the options at the
// first FILE.
TEST_F(Modes, OptionsAsTyped) {
    file("notes.txt", "a[2] b[1]\n## Notes\n[2] two\n[1] one\n");
    file("doc.txt", "a[2] b[1]\n@footnotes:\n[1] one\n[2] two\n");
    file("loose.txt", "a[1] b[2]\n@footnotes:\n[1] one, as [2]\n[2] two\n");
    file("-q", unsorted);
    const std::string notes_sorted = "a[1] b[2]\n## Notes\n[1] two\n[2] one\n";
    const std::string cited = "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n";
    const std::string loose_warning = "loose.txt:3:13: warning: reference [2] in the footnote section does "
                                      "not begin a line: it took a number "
                                      "of its own (2) as a definition does, and moved the notes after it; "
                                      "footnote [2] is defined at line 4, "
                                      "and --definitions=line-start reads this as a citation of it\n";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--marker", "## Notes", "notes.txt"}, {}, 0, notes_sorted, ""},
        {{"notes.txt", "--marker", "## Notes"}, {}, 0, notes_sorted, ""},
        {{"-c", "--marker", "## Notes", "notes.txt"},
         {},
         1,
         "",
         "renumber-footnotes: notes.txt: would be renumbered\n"},
        {{"--marker=", "notes.txt"},
         {},
         2,
         "",
         "renumber-footnotes: --marker takes a text of 1 to 511 bytes\n" + try_help},
        {{"--marker", "", "notes.txt"},
         {},
         2,
         "",
         "renumber-footnotes: --marker takes a text of 1 to 511 bytes\n" + try_help},
        {{"--marker=@x:", "--marker=## Notes", "notes.txt"}, {}, 0, notes_sorted, ""},
        {{"--order=cited", "--order=defined", "doc.txt"},
         {},
         0,
         "a[2] b[1]\n@footnotes:\n[1] one\n[2] two\n",
         ""},
        {{"--order=defined", "--order", "cited", "doc.txt"}, {}, 0, cited, ""},
        {{"--definitions=line-start", "loose.txt"},
         {},
         0,
         "a[1] b[2]\n@footnotes:\n[1] one, as [2]\n[2] two\n",
         ""},
        {{"--definitions=line-start", "--definitions=any", "loose.txt"},
         {},
         0,
         "a[1] b[3]\n@footnotes:\n[1] one, as [3]\n[3] two\n",
         loose_warning},
        {{"--ord=cited", "doc.txt"}, {}, 0, cited, ""},
        {{"--mark", "## Notes", "notes.txt"}, {}, 0, notes_sorted, ""},
        {{"--def=line-start", "loose.txt"}, {}, 0, "a[1] b[2]\n@footnotes:\n[1] one, as [2]\n[2] two\n", ""},
        {{"--che", "doc.txt"}, {}, 0, "", ""},
        {{"--q", "--stri", "doc.txt"}, {}, 0, "a[2] b[1]\n@footnotes:\n[1] one\n[2] two\n", ""},
        {{"--s", "doc.txt"},
         {},
         2,
         "",
         "renumber-footnotes: option '--s' is ambiguous; possibilities: '--strict' '--stdin-filename' "
         "'--syntax' '--show-config'\n" +
             try_help},
        {{"--d=x", "doc.txt"},
         {},
         2,
         "",
         "renumber-footnotes: option '--d' is ambiguous; possibilities: '--diff' '--definitions'\n" +
             try_help},
        {{"doc.txt", "-q", "extra.txt"}, {}, 0, "a[2] b[1]\n@footnotes:\n[1] one\n[2] two\n", ""},
        {{"doc.txt", "-q"},
         {"POSIXLY_CORRECT=1"},
         0,
         "a[2] b[1]\n@footnotes:\n[1] one\n[2] two\n",
         "renumber-footnotes: -q: warning: ignored: only the first FILE is written to standard output\n"},
        {{"--", "-q"}, {}, 0, sorted, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + testing::PrintToString(c.env));
        setup how;
        how.env = c.env;
        const result r = run(c.args, how);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The last --stdin-filename names standard input.
    const result named =
        run({"--stdin-filename=first.txt", "--stdin-filename=last.txt", "-c"}, piped(unsorted));
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "renumber-footnotes: last.txt: would be renumbered\n");
}
